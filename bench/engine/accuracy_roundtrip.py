"""Cell-level accuracy on the office round-trip set: a workbook made with openpyxl (fills, a ruled grid,
merges, number formats, Korean text, every border style) is printed to PDF by LibreOffice headless and
read back. The engine's workbook is scored on text, number formats, fills, merges and borders; pdfplumber's
extract_tables() and camelot (lattice and stream) on text only, since they keep nothing else. Also seconds
per page of each, in the same run.

Run: .venv/bin/python bench/engine/accuracy_roundtrip.py [--peer-python PY]
"""
from __future__ import annotations

import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "engine"))

from wb_helpers import (BORDER_STYLES, bottom_border_below, cell_index, fill_of, office_binary,  # noqa: E402
                        office_to_pdf, roundtrip_source, run_engine)

CAMELOT_CHILD = r"""
import json, sys, time, warnings
warnings.filterwarnings("ignore")
import camelot
start = time.perf_counter()
tables = camelot.read_pdf(sys.argv[1], pages="1", flavor=sys.argv[2])
print(json.dumps({"tables": [t.df.values.tolist() for t in tables], "seconds": time.perf_counter() - start}))
"""


def shown(value, fmt):
    if fmt == "#,##0":
        return "{:,}".format(value)
    if fmt == "0.00":
        return "%.2f" % value
    if fmt == "0.0%":
        return "%.1f%%" % (value * 100)
    return str(value)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer-python", default="")
    args = ap.parse_args()
    if office_binary() is None:
        print("LibreOffice (soffice) is required")
        return 1
    import openpyxl
    import pdfplumber

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        expected = roundtrip_source(tmp / "source.xlsx")
        pdf = office_to_pdf(tmp / "source.xlsx", tmp)
        texts = {shown(w["value"], w["format"]) for w in expected.values()}

        start = time.perf_counter()
        code, report = run_engine(pdf, tmp / "out.xlsx")
        engine_s = time.perf_counter() - start
        ws = openpyxl.load_workbook(tmp / "out.xlsx")["1p"]
        got = cell_index(ws)
        merged = {r.start_cell.coordinate for r in ws.merged_cells.ranges}
        by_value = {}
        for cell in got.values():
            by_value.setdefault(cell.value, cell)
        checks = {"text": [0, 0], "format": [0, 0], "fill": [0, 0], "merge": [0, 0], "border": [0, 0]}
        for text, want in expected.items():
            cell = by_value.get(want["value"])
            checks["text"][1] += 1
            checks["text"][0] += cell is not None
            if want["format"]:
                keep = want["format"] if any(ch in shown(want["value"], want["format"]) for ch in ",.%") else "General"
                checks["format"][1] += 1
                checks["format"][0] += cell is not None and cell.number_format == keep
            checks["fill"][1] += 1
            checks["fill"][0] += cell is not None and fill_of(cell) == want["fill"]
            checks["merge"][1] += 1
            checks["merge"][0] += cell is not None and (cell.coordinate in merged) == want["merged"]
            if want["bottom"]:
                checks["border"][1] += 1
                checks["border"][0] += cell is not None and bottom_border_below(ws, cell) == want["bottom"]

        peers = {}
        start = time.perf_counter()
        with pdfplumber.open(str(pdf)) as doc:
            found = {str(v).strip() for t in doc.pages[0].extract_tables() for row in t for v in row if v}
        peers["pdfplumber"] = (len(texts & found), time.perf_counter() - start)
        if args.peer_python:
            for flavor in ("lattice", "stream"):
                # camelot times read_pdf() itself: its interpreter start and import are not its page time
                proc = subprocess.run([args.peer_python, "-c", CAMELOT_CHILD, str(pdf), flavor], capture_output=True)
                if proc.returncode:
                    print("camelot %s failed: %s" % (flavor, proc.stderr.decode(errors="replace").strip()[-300:]),
                          file=sys.stderr)
                reply = json.loads(proc.stdout.decode()) if proc.returncode == 0 else {"tables": [], "seconds": 0.0}
                found = {str(v).strip() for t in reply["tables"] for row in t for v in row if v}
                peers["camelot-" + flavor] = (len(texts & found), reply["seconds"])

    print("office round trip: %d source cells, %d border styles" % (len(expected), len(BORDER_STYLES)))
    print("%-16s %-8s %-8s %-8s %-8s %-8s %8s" % ("contender", "text", "format", "fill", "merge", "border", "s/page"))
    print("%-16s %-8s %-8s %-8s %-8s %-8s %8.3f" % (("engine",) + tuple("%d/%d" % tuple(checks[k]) for k in
                                                    ("text", "format", "fill", "merge", "border")) + (engine_s,)))
    for name, (hits, secs) in peers.items():
        print("%-16s %-8s %-8s %-8s %-8s %-8s %8.3f" % (name, "%d/%d" % (hits, len(texts)), "-", "-", "-", "-", secs))
    print("(engine seconds include starting its process, camelot's its read_pdf() call only; peers keep text only)")
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
