"""Structure accuracy on the public ICDAR 2013 table set: the cell-adjacency F1 of the engine's cells
against the -str.xml ground truth, beside pdfplumber's extract_tables() and camelot (lattice and
stream) in the same run. Every contender gets the same table regions (from -reg.xml), as in the
competition's structure track.

Run: .venv/bin/python bench/engine/icdar_structure.py [--data DIR] [--peer-python PY] [--limit N]
camelot runs in --peer-python (a venv with bench/engine/requirements.txt); without it, it is left out.
"""
from __future__ import annotations

import argparse
import json
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "engine"))
DEFAULT_DATA = ROOT.parent / "shared" / "bench-data" / "icdar2013"
PAD = 2.0

CAMELOT_CHILD = r"""
import json, sys, camelot
pdf, page, area, flavor = sys.argv[1:5]
tables = camelot.read_pdf(pdf, pages=page, flavor=flavor, table_areas=[area])
print(json.dumps([t.df.values.tolist() for t in tables]))
"""


def norm(text: str) -> str:
    return re.sub(r"\s+", "", text or "")


def relations(cells: list[tuple[int, int, int, int, str]]) -> Counter:
    """Each non-empty cell and its nearest non-empty neighbour to the right and below."""
    filled = [(r0, c0, r1, c1, norm(t)) for r0, c0, r1, c1, t in cells if norm(t)]
    out: Counter = Counter()
    for r0, c0, r1, c1, t in filled:
        right = [(b0, u) for a0, b0, a1, b1, u in filled if a0 <= r0 <= a1 and b0 > c1]
        below = [(a0, u) for a0, b0, a1, b1, u in filled if b0 <= c0 <= b1 and a0 > r1]
        if right:
            out[(t, min(right)[1], "h")] += 1
        if below:
            out[(t, min(below)[1], "v")] += 1
    return out


def ground_truth(doc: Path) -> list[dict]:
    reg = ET.parse(str(doc) + "-reg.xml").getroot()
    st = ET.parse(str(doc) + "-str.xml").getroot()
    tables = []
    for t_reg, t_str in zip(reg.iter("table"), st.iter("table")):
        for r_reg, r_str in zip(t_reg.iter("region"), t_str.iter("region")):
            bb = r_reg.find("bounding-box")
            cells = []
            for c in r_str.iter("cell"):
                r0, c0 = int(c.get("start-row")), int(c.get("start-col"))
                r1, c1 = int(c.get("end-row", r0)), int(c.get("end-col", c0))
                cells.append((r0, c0, r1, c1, c.findtext("content") or ""))
            tables.append({"page": int(r_reg.get("page")),
                           "box": tuple(float(bb.get(k)) for k in ("x1", "y1", "x2", "y2")),
                           "truth": relations(cells)})
    return tables


def grid_cells(rows: list[list]) -> list[tuple[int, int, int, int, str]]:
    return [(r, c, r, c, str(v or "")) for r, row in enumerate(rows) for c, v in enumerate(row)]


def crop(page, box):
    x1, y1, x2, y2 = box
    h = float(page.height)
    top, bottom = h - y2, h - y1
    bb = page.bbox
    return page.crop((max(bb[0], x1 - PAD), max(bb[1], top - PAD), min(bb[2], x2 + PAD), min(bb[3], bottom + PAD)),
                     strict=False)


def run_engine(page, box, rdoc, page_no):
    import extract_table_v2 as eng
    part = crop(page, box)
    chars = eng.load_chars(part)
    layout = eng.build_page_layout(part, page_no, chars, eng.make_sampler(rdoc, page_no, part, chars))
    if layout is None:
        return Counter()
    return relations([item.span + (item.text,) for item in layout.cells.values()])


def run_pdfplumber(page, box):
    out: Counter = Counter()
    for rows in crop(page, box).extract_tables():
        out += relations(grid_cells(rows))
    return out


def run_camelot(python, pdf, page_no, box, flavor):
    x1, y1, x2, y2 = box
    area = "%g,%g,%g,%g" % (x1 - PAD, y2 + PAD, x2 + PAD, y1 - PAD)
    proc = subprocess.run([python, "-c", CAMELOT_CHILD, str(pdf), str(page_no), area, flavor],
                          capture_output=True, timeout=300)
    if proc.returncode:
        return Counter()
    out: Counter = Counter()
    for rows in json.loads(proc.stdout.decode() or "[]"):
        out += relations(grid_cells(rows))
    return out


def score(truth: Counter, got: Counter) -> tuple[int, int, int]:
    hit = sum((truth & got).values())
    return hit, sum(got.values()), sum(truth.values())


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", default=str(DEFAULT_DATA))
    ap.add_argument("--peer-python", default="")
    ap.add_argument("--limit", type=int, default=0)
    args = ap.parse_args()
    import pdfplumber
    import pypdfium2 as pdfium

    docs = sorted(p.with_suffix("") for p in Path(args.data).glob("*/*.pdf"))
    if args.limit:
        docs = docs[:args.limit]
    names = ["engine", "pdfplumber"] + (["camelot-lattice", "camelot-stream"] if args.peer_python else [])
    totals = {n: [0, 0, 0] for n in names}
    seconds = {n: 0.0 for n in names}
    regions = 0
    for doc in docs:
        pdf_path = doc.with_suffix(".pdf")
        try:
            tables = ground_truth(doc)
        except Exception as exc:
            print("skip %s: %s" % (doc.name, exc), file=sys.stderr)
            continue
        rdoc = pdfium.PdfDocument(str(pdf_path))
        with pdfplumber.open(str(pdf_path)) as pdf:
            for t in tables:
                page = pdf.pages[t["page"] - 1]
                regions += 1
                runs = {"engine": lambda: run_engine(page, t["box"], rdoc, t["page"]),
                        "pdfplumber": lambda: run_pdfplumber(page, t["box"]),
                        "camelot-lattice": lambda: run_camelot(args.peer_python, pdf_path, t["page"], t["box"], "lattice"),
                        "camelot-stream": lambda: run_camelot(args.peer_python, pdf_path, t["page"], t["box"], "stream")}
                for n in names:
                    start = time.perf_counter()
                    try:
                        got = runs[n]()
                    except Exception as exc:
                        print("%s failed on %s: %s" % (n, doc.name, exc), file=sys.stderr)
                        got = Counter()
                    seconds[n] += time.perf_counter() - start
                    for i, v in enumerate(score(t["truth"], got)):
                        totals[n][i] += v
        rdoc.close()
    print("ICDAR 2013 structure, %d documents, %d table regions (cell adjacency, micro-averaged)" % (len(docs), regions))
    print("%-16s %9s %9s %9s %12s %10s" % ("contender", "precision", "recall", "F1", "s/region", "F1 ratio"))
    base = None
    for n in names:
        hit, got, truth = totals[n]
        p = hit / got if got else 0.0
        r = hit / truth if truth else 0.0
        f = 2 * p * r / (p + r) if p + r else 0.0
        base = f if base is None else base
        ratio = (base / f) if f else float("inf")
        print("%-16s %9.3f %9.3f %9.3f %12.3f %10s" % (n, p, r, f, seconds[n] / max(regions, 1),
                                                     "-" if n == "engine" else "%.2fx" % ratio))
    print("(F1 ratio: the engine's F1 divided by the contender's; camelot lattice's published F1 is 0.778)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
