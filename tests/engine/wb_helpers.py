"""Shared helpers of the grid, cell, style and workbook tests."""
from __future__ import annotations

import importlib
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ENGINE_DIR = ROOT / "engine"
ENGINE_SCRIPT = ENGINE_DIR / "extract_table_v2.py"
if str(ENGINE_DIR) not in sys.path:
    sys.path.insert(0, str(ENGINE_DIR))

eng = importlib.import_module("extract_table_v2")


def char(text, x0, top, size=10.0, width=None, font="Helvetica", color=None, **kw):
    w = width if width is not None else size * 0.55
    return eng.PageChar(text=text, x0=x0, x1=x0 + w, top=top, bottom=top + size, size=size, font=font,
                        color=color, **kw)


def word(text, x0, top, size=10.0, **kw):
    """Characters of one word, each 0.55 x size wide, with blanks as blank characters."""
    out, x = [], x0
    for t in text:
        out.append(char(t, x, top, size, **kw))
        x += size * 0.55
    return out


def rule(position, start, end, width=0.5, color=None, dash=0.0):
    return eng.RuleSegment(position, start, end, width, color, dash)


def layout(page_no=1, xs=(0.0, 100.0, 200.0), ys=(0.0, 20.0, 40.0), width=595.3, height=841.9, **kw):
    lay = eng.PageLayout(page_no=page_no, width=width, height=height, xs=list(xs), ys=list(ys), **kw)
    if not lay.col_widths:
        lay.col_widths = [round((b - a) / eng.EXCEL_CHAR_PT, 2) for a, b in zip(lay.xs, lay.xs[1:])]
    if not lay.row_heights:
        lay.row_heights = [b - a for a, b in zip(lay.ys, lay.ys[1:])]
    if lay.content_box == (0.0, 0.0, 0.0, 0.0):
        lay.content_box = (lay.xs[0], lay.ys[0], lay.xs[-1], lay.ys[-1])
    return lay


def text_cell(text, span=(0, 0, 0, 0), **kw):
    item = eng.CellItem(kind=kw.pop("kind", "free"), text=text, chars=[], lines=[], char_lines=None,
                        bbox=(0, 0, 0, 0), h=kw.pop("h", None), v=kw.pop("v", "center"),
                        wrap=kw.pop("wrap", False), rotation=kw.pop("rotation", 0), span=span, **kw)
    return item


# ---- round trip: a workbook made with openpyxl, printed to PDF by the office suite ----

import json
import os
import shutil
import subprocess

BORDER_STYLES = ("thin", "medium", "thick", "dashed", "mediumDashed", "dotted", "double")


def office_binary():
    return shutil.which("soffice") or shutil.which("libreoffice")


def office_to_pdf(xlsx, outdir):
    """Converts with a private office profile, so parallel runs do not share one."""
    profile = os.path.join(str(outdir), "office-profile")
    subprocess.run([office_binary(), "-env:UserInstallation=file://" + profile, "--headless",
                    "--convert-to", "pdf", "--outdir", str(outdir), str(xlsx)],
                   check=True, capture_output=True, timeout=180)
    pdf = os.path.join(str(outdir), os.path.splitext(os.path.basename(str(xlsx)))[0] + ".pdf")
    if not os.path.exists(pdf):
        raise RuntimeError("the office suite wrote no PDF")
    return pdf


def run_engine(pdf, out, *extra):
    proc = subprocess.run([sys.executable, str(ENGINE_SCRIPT), "--input", str(pdf), "--output", str(out),
                           "--start", "1", "--end", "0", "--engine", "auto", *extra],
                          capture_output=True, timeout=300)
    return proc.returncode, json.loads(proc.stdout.decode("ascii"))


def roundtrip_source(path):
    """A source workbook: a filled header, a ruled grid, merges, number formats, Korean text and one
    cell for every border style. Answers the expected cells: text -> (value, format, fill, merged, border)."""
    from openpyxl import Workbook
    from openpyxl.styles import Border, PatternFill, Side

    wb = Workbook()
    ws = wb.active
    ws.title = "source"
    thin = Side(style="thin")
    grid = Border(left=thin, right=thin, top=thin, bottom=thin)
    expected = {}

    def put(ref, value, fmt=None, fill=None, border=None, merged=False, bottom=None):
        cell = ws[ref]
        cell.value = value
        if fmt:
            cell.number_format = fmt
        if fill:
            cell.fill = PatternFill("solid", fgColor="FF" + fill)
        if border:
            cell.border = border
        if bottom:
            cell.border = Border(bottom=Side(style=bottom))
        expected[str(value)] = {"value": value, "format": fmt, "fill": fill, "merged": merged, "bottom": bottom}

    header = ["품목", "수량", "단가", "비율"]
    for col, text in zip("ABCD", header):
        put(col + "1", text, fill="CCE6FF", border=grid)
    rows = [("사과 (국산)", 1200, 0.75, 0.25), ("배", 35, 12.5, 0.5), ("Grapes", 4100, 3.25, 0.125)]
    for r, (name, qty, price, share) in enumerate(rows, start=2):
        put("A%d" % r, name, border=grid)
        put("B%d" % r, qty, fmt="#,##0", border=grid)
        put("C%d" % r, price, fmt="0.00", border=grid)
        put("D%d" % r, share, fmt="0.0%", border=grid)
    # a merged row inside the ruled grid, and a filled note outside it
    for col in "BCD":
        ws[col + "5"].border = grid
    ws.merge_cells("A5:D5")
    put("A5", "병합된 설명 문장", merged=True, fill="FFF2CC", border=grid)
    put("A7", "채워진 메모", fill="E2EFDA")
    for i, style in enumerate(BORDER_STYLES):
        put("B%d" % (9 + 2 * i), "style %s" % style, bottom=style)
    for col in "ABCD":
        ws.column_dimensions[col].width = 16
    wb.save(str(path))
    return expected


def cell_index(ws):
    """Non-empty output cells by their shown text."""
    index = {}
    for row in ws.iter_rows():
        for cell in row:
            if cell.value is not None:
                index[str(cell.value)] = cell
    return index


def bottom_border_below(ws, cell, limit=3):
    """The border under a text cell: its own bottom, or a rule row just below it."""
    for dr in range(0, limit + 1):
        here = ws.cell(row=cell.row + dr, column=cell.column)
        if dr and here.value is not None:
            break
        side = here.border.bottom
        if side is not None and side.style:
            return side.style
        below = ws.cell(row=cell.row + dr + 1, column=cell.column).border.top
        if below is not None and below.style:
            return below.style
    return None


def fill_of(cell):
    if cell.fill is None or cell.fill.fill_type != "solid":
        return None
    return cell.fill.fgColor.rgb[-6:]
