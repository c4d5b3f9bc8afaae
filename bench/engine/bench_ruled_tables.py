"""Seconds per page and peak memory of the table engine on a generated 50-page ruled-table PDF,
beside pdfplumber's own extract_tables() and camelot's lattice mode on the same file.

Run: .venv/bin/python bench/engine/bench_ruled_tables.py [--pages N] [--keep DIR] [--camelot-python PY]
camelot is a heavy peer (OpenCV, pandas) kept out of the project environment: install it into a
virtual environment of its own (pip install -r bench/engine/requirements.txt) and name that
interpreter with --camelot-python.
Each contender runs in a child process of its own, so its peak RSS is its own.
"""
from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
ENGINE = ROOT / "engine" / "extract_table_v2.py"


def make_pdf(path: Path, pages: int) -> None:
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.platypus import PageBreak, SimpleDocTemplate, Table, TableStyle

    story = []
    for p in range(pages):
        data = [["No", "Item", "Qty", "Price", "Amount", "Note"]]
        data += [[str(r + 1), "Item %d-%d" % (p + 1, r), str(r % 7 + 1), "{:,}".format(1000 + r * 37),
                  "{:,}".format((r % 7 + 1) * (1000 + r * 37)), "ok" if r % 3 else ""] for r in range(30)]
        table = Table(data, colWidths=[30, 150, 40, 70, 80, 80])
        table.setStyle(TableStyle([
            ("GRID", (0, 0), (-1, -1), 0.5, colors.black),
            ("BACKGROUND", (0, 0), (-1, 0), colors.HexColor("#DDEEFF")),
            ("SPAN", (4, 30), (5, 30)),
        ]))
        story += [table, PageBreak()]
    SimpleDocTemplate(str(path), pagesize=A4).build(story)


STAGES = r"""
import importlib.util, sys
spec = importlib.util.spec_from_file_location("engine", sys.argv[1]); e = importlib.util.module_from_spec(spec)
sys.modules["engine"] = e
spec.loader.exec_module(e)
import pdfplumber, pypdfium2
rdoc = pypdfium2.PdfDocument(sys.argv[2])
with pdfplumber.open(sys.argv[2]) as pdf:
    for n, root in enumerate(pdf.pages, 1):
        page = e.visible_part(root)
        chars = e.load_chars(page)
        tables = e.find_tables(page, page.width * page.height)
        free = e.attach_table_text(tables, chars)
        for t in tables:
            e.refine_table_rows(t); e.refine_table_columns(t)
        hs, vs = e.collect_rules(page)
        boxes, hs, vs = e.split_barcodes(page, hs, vs)
        e.text_regions(page, chars)
        lines = e.group_lines(free); e.attach_bullets(page, lines); e.vertical_runs(free)
        sampler = e.make_sampler(rdoc, n, page, chars)
        for t in tables:
            for cell in t.cells:
                sampler.color(cell)
        e.page_pictures(page, sampler, page.bbox, boxes)
        root.close()
"""

PLUMBER = r"""
import sys, pdfplumber
with pdfplumber.open(sys.argv[1]) as pdf:
    for page in pdf.pages:
        page.extract_tables()
        page.close()
"""

CAMELOT = r"""
import sys, camelot
camelot.read_pdf(sys.argv[1], pages="all", flavor="lattice")
"""


def run_child(args: list[str]) -> tuple[float, float, int]:
    """(seconds, peak RSS in MiB, exit code) of one child process."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace").strip() if proc.stderr else ""
    if proc.returncode != 0 and err:
        print("   " + err.splitlines()[-1], file=sys.stderr)
    return seconds, usage.ru_maxrss / 1024.0, proc.returncode


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=50)
    ap.add_argument("--keep", default="")
    ap.add_argument("--camelot-python", default=sys.executable)
    opts = ap.parse_args()
    work = Path(opts.keep or tempfile.mkdtemp(prefix="engine-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    pdf = work / "ruled.pdf"
    make_pdf(pdf, opts.pages)
    py = sys.executable
    contenders = [
        ("pdfplumber extract_tables()", [py, "-c", PLUMBER, str(pdf)]),
        ("engine stages (chars..sampler)", [py, "-c", STAGES, str(ENGINE), str(pdf)]),
        ("engine command line", [py, str(ENGINE), "--input", str(pdf), "--output", str(work / "out.xlsx"),
                                 "--start", "1", "--end", "0", "--engine", "auto"]),
    ]
    probe = subprocess.run([opts.camelot_python, "-c", "import camelot"], capture_output=True)
    if probe.returncode == 0:
        contenders.append(("camelot lattice", [opts.camelot_python, "-c", CAMELOT, str(pdf)]))
    else:
        print("camelot is not importable by %s; see --camelot-python" % opts.camelot_python)
    print("%d pages, %s" % (opts.pages, pdf))
    print("%-32s %10s %10s %10s %6s" % ("contender", "s/page", "peak MiB", "x plumber", "exit"))
    base = None
    for name, args in contenders:
        seconds, rss, code = run_child(args)
        per_page = seconds / opts.pages
        base = base or per_page
        print("%-32s %10.4f %10.1f %10.2f %6d" % (name, per_page, rss, per_page / base, code))
    return 0


if __name__ == "__main__":
    sys.exit(main())
