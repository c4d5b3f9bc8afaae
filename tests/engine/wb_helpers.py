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
