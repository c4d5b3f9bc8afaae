"""Structure accuracy on the public ICDAR 2013 table set: the cell-adjacency F1 of the engine's cells
against the -str.xml ground truth, beside pdfplumber's extract_tables() and camelot (lattice and
stream) in the same run. Every contender gets the same table regions (from -reg.xml), as in the
competition's structure track, each through the input its own documentation gives for "the table is
about here":

- the engine: the page cropped to the region (plus PAD);
- pdfplumber: find_tables() on the whole page (what extract_tables() runs), keeping the tables that
  overlap the region;
- camelot lattice: table_regions=[region], the rough area it searches for ruled tables;
- camelot stream: table_areas=[region], the exact bounds it lays text rows and columns out in.

A region box bounds the table's text, not its frame: the outer rules of a ruled table often lie a few
points outside it. Line-based finders (pdfplumber's default line strategy, camelot lattice) lose those
rules when the region is forced on them as the table's exact edge (a crop drops them; lattice's
table_areas puts its outer grid lines on the box, no rule meets them, and every cell becomes one tall
span), so they get the region as a search hint and find the table's edges themselves. Tables found
are kept when they overlap the region by more than half the smaller of the two boxes.

Seconds per region time the extraction call alone for everyone: the PDF is opened once per document
for the engine and pdfplumber, and camelot answers from one child process started (and imported)
once, timing read_pdf() itself, which opens the file on every call.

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
import json, sys, time, warnings
warnings.filterwarnings("ignore")
import camelot
print(json.dumps({"version": camelot.__version__}), flush=True)
for line in sys.stdin:
    q = json.loads(line)
    start = time.perf_counter()
    try:
        tables = camelot.read_pdf(q["pdf"], pages=str(q["page"]), flavor=q["flavor"], **{q["option"]: [q["area"]]})
        out, error = [{"rows": t.df.values.tolist(), "bbox": list(t._bbox)} for t in tables], ""
    except Exception as exc:
        out, error = [], repr(exc)
    print(json.dumps({"tables": out, "seconds": time.perf_counter() - start, "error": error}), flush=True)
"""
# How each camelot flavor is told where the table is (see the module docstring).
CAMELOT_OPTION = {"lattice": "table_regions", "stream": "table_areas"}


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


def overlaps(bbox, box) -> bool:
    """Whether a found table and the region (both x1, y1, x2, y2 in PDF space) share more than half
    of the smaller of the two."""
    w = min(bbox[2], box[2]) - max(bbox[0], box[0])
    h = min(bbox[3], box[3]) - max(bbox[1], box[1])
    smaller = min((bbox[2] - bbox[0]) * (bbox[3] - bbox[1]), (box[2] - box[0]) * (box[3] - box[1]))
    return w > 0 and h > 0 and smaller > 0 and w * h > smaller / 2


def run_pdfplumber(page, box):
    out: Counter = Counter()
    h = float(page.height)
    for table in page.find_tables():
        x0, top, x1, bottom = table.bbox
        if overlaps((x0, h - bottom, x1, h - top), box):
            out += relations(grid_cells(table.extract()))
    return out


def start_camelot(python: str):
    """One camelot child for the whole run, so neither interpreter start nor import is timed."""
    proc = subprocess.Popen([python, "-c", CAMELOT_CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True)
    hello = proc.stdout.readline()
    if not hello:
        proc.wait()
        raise RuntimeError("camelot is not importable by %s" % python)
    return proc, json.loads(hello)["version"]


def run_camelot(child, pdf, page_no, box, flavor) -> tuple[Counter, float]:
    x1, y1, x2, y2 = box
    area = "%g,%g,%g,%g" % (x1 - PAD, y2 + PAD, x2 + PAD, y1 - PAD)
    child.stdin.write(json.dumps({"pdf": str(pdf), "page": page_no, "flavor": flavor,
                                  "option": CAMELOT_OPTION[flavor], "area": area}) + "\n")
    child.stdin.flush()
    reply = json.loads(child.stdout.readline())
    if reply["error"]:
        raise RuntimeError(reply["error"])
    out: Counter = Counter()
    for table in reply["tables"]:
        if overlaps(table["bbox"], box):
            out += relations(grid_cells(table["rows"]))
    return out, reply["seconds"]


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
    child, camelot_version = start_camelot(args.peer_python) if args.peer_python else (None, "")
    names = ["engine", "pdfplumber"] + (["camelot-lattice", "camelot-stream"] if child else [])
    totals = {n: [0, 0, 0] for n in names}
    seconds = {n: 0.0 for n in names}
    failures = Counter()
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
                        "camelot-lattice": lambda: run_camelot(child, pdf_path, t["page"], t["box"], "lattice"),
                        "camelot-stream": lambda: run_camelot(child, pdf_path, t["page"], t["box"], "stream")}
                for n in names:
                    start = time.perf_counter()
                    try:
                        got = runs[n]()
                    except Exception as exc:
                        print("%s failed on %s page %d: %s" % (n, doc.name, t["page"], exc), file=sys.stderr)
                        failures[n] += 1
                        got = Counter()
                    spent = time.perf_counter() - start
                    if isinstance(got, tuple):  # camelot times read_pdf() in its own process
                        got, spent = got
                    seconds[n] += spent
                    for i, v in enumerate(score(t["truth"], got)):
                        totals[n][i] += v
        rdoc.close()
    if child:
        child.stdin.close()
        child.wait()
    print("ICDAR 2013 structure, %d documents, %d table regions (cell adjacency, micro-averaged)" % (len(docs), regions))
    print("pdfplumber %s%s" % (pdfplumber.__version__, ", camelot %s" % camelot_version if child else ""))
    print("%-16s %9s %9s %9s %12s %10s %9s" % ("contender", "precision", "recall", "F1", "s/region", "F1 ratio",
                                             "failures"))
    base = None
    for n in names:
        hit, got, truth = totals[n]
        p = hit / got if got else 0.0
        r = hit / truth if truth else 0.0
        f = 2 * p * r / (p + r) if p + r else 0.0
        base = f if base is None else base
        ratio = (base / f) if f else float("inf")
        print("%-16s %9.3f %9.3f %9.3f %12.3f %10s %9d" % (n, p, r, f, seconds[n] / max(regions, 1),
                                                         "-" if n == "engine" else "%.2fx" % ratio, failures[n]))
    print("(F1 ratio: the engine's F1 divided by the contender's; camelot lattice's published F1 is 0.778)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
