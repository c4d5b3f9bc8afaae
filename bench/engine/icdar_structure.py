"""Structure accuracy on the public ICDAR 2013 table set: the cell-adjacency F1 of the engine's cells
against the -str.xml ground truth, beside pdfplumber's extract_tables() and camelot (lattice and
stream) in the same run.

Ground truth: one true table per (table, page) pair. A table wrapped into several column or row groups
on one page (several -str.xml regions) is joined into one grid through the regions' column and row
increments; its true area is the union of the table's -reg.xml boxes on that page.

Two modes:

- document (default): every contender on every page of every document, no region given, as a user
  meets the tool. A result cell counts when the centre of its source text lies inside a true area;
  relations are formed within each (result table, true table) pair. Scores are given micro (all
  relations pooled) and macro (precision, recall and F1 of each document, averaged).
- region: every contender told where each true table is, as in the competition's structure track,
  each through the input its own documentation gives for "the table is about here": the engine a crop
  of the page wider than the box (a box bounds the table's text, not its frame, so a tight crop cuts
  the outer rules), keeping the cells whose text lies in the box; pdfplumber find_tables() on the
  whole page, keeping the tables that overlap the box; camelot lattice table_regions=[box]; camelot
  stream table_areas=[box].

The engine's workbook numbers are compared as their number format shows them ("1,234", "50%",
"(4.3)"), as the ground truth holds the shown text. Seconds time the extraction alone (the engine
from its character loading to the finished page layout, pdfplumber find_tables() and extract() on a
page whose parse cache was flushed, camelot its own read_pdf() in one child process started once).

Run: .venv/bin/python bench/engine/icdar_structure.py [--mode document|region] [--data DIR]
         [--peer-python PY] [--limit N] [--worst N]
camelot runs in --peer-python (default: this interpreter when it imports camelot; see requirements.txt).
"""
from __future__ import annotations

import argparse
import bisect
import importlib.util
import json
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
from collections import Counter
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "engine"))
DEFAULT_DATA = ROOT.parent / "shared" / "bench-data" / "icdar2013"
PAD = 2.0          # slack around a region box for camelot's areas and the engine's text test
ENGINE_REACH = 12.0  # how far beyond a region box the engine's crop reaches, to keep the outer rules

CAMELOT_CHILD = r"""
import json, sys, time, warnings
warnings.filterwarnings("ignore")
import camelot
print(json.dumps({"version": camelot.__version__}), flush=True)
for line in sys.stdin:
    q = json.loads(line)
    start = time.perf_counter()
    try:
        extra = {q["option"]: [q["area"]]} if q.get("option") else {}
        tables = camelot.read_pdf(q["pdf"], pages=str(q["page"]), flavor=q["flavor"], **extra)
        out, error = [], ""
        for t in tables:
            rows = t.df.values.tolist()
            boxes = [[[c.x1, c.y1, c.x2, c.y2] for c in row] for row in t.cells]
            out.append({"rows": rows, "boxes": boxes, "bbox": list(t._bbox)})
    except Exception as exc:
        out, error = [], repr(exc)
    print(json.dumps({"tables": out, "seconds": time.perf_counter() - start, "error": error}), flush=True)
"""
# How each camelot flavor is told where the table is in region mode (see the module docstring).
CAMELOT_OPTION = {"lattice": "table_regions", "stream": "table_areas"}

# A result cell: grid span, shown text and the centre of its text in page space (x, top-down y).
Cell = tuple[int, int, int, int, str, float, float]


@dataclass
class TrueTable:
    doc: str
    page: int
    boxes: list[tuple[float, float, float, float]]   # PDF space: x1, y1, x2, y2 (y upward)
    truth: Counter
    got: Counter = field(default_factory=Counter)


def norm(text: str) -> str:
    return re.sub(r"\s+", "", text or "")


def relations(cells) -> Counter:
    """Each non-empty cell and its nearest non-empty neighbour to the right and below."""
    filled = [(c[0], c[1], c[2], c[3], norm(c[4])) for c in cells if norm(c[4])]
    out: Counter = Counter()
    for r0, c0, r1, c1, t in filled:
        right = [(b0, u) for a0, b0, a1, b1, u in filled if a0 <= r0 <= a1 and b0 > c1]
        below = [(a0, u) for a0, b0, a1, b1, u in filled if b0 <= c0 <= b1 and a0 > r1]
        if right:
            out[(t, min(right)[1], "h")] += 1
        if below:
            out[(t, min(below)[1], "v")] += 1
    return out


def ground_truth(doc: Path) -> list[TrueTable]:
    reg = ET.parse(str(doc) + "-reg.xml").getroot()
    st = ET.parse(str(doc) + "-str.xml").getroot()
    boxes: dict[tuple[str, int], list] = {}
    for t in reg.iter("table"):
        for r in t.iter("region"):
            bb = r.find("bounding-box")
            boxes.setdefault((t.get("id"), int(r.get("page"))), []).append(
                tuple(float(bb.get(k)) for k in ("x1", "y1", "x2", "y2")))
    joined: dict[tuple[str, int], list] = {}
    for t in st.iter("table"):
        for r in t.iter("region"):
            dr, dc = int(r.get("row-increment") or 0), int(r.get("col-increment") or 0)
            cells = joined.setdefault((t.get("id"), int(r.get("page"))), [])
            for c in r.iter("cell"):
                r0, c0 = int(c.get("start-row")), int(c.get("start-col"))
                r1, c1 = int(c.get("end-row", r0)), int(c.get("end-col", c0))
                cells.append((r0 + dr, c0 + dc, r1 + dr, c1 + dc, c.findtext("content") or ""))
    return [TrueTable(doc.name, key[1], boxes[key], relations(cells))
            for key, cells in joined.items() if key in boxes]


# ---- where a cell's text lies ----

class CharIndex:
    """Non-blank character centres of a page (top-down y), for the centre of the text inside a box."""

    def __init__(self, chars) -> None:
        pts = sorted(((c["x0"] + c["x1"]) / 2, (c["top"] + c["bottom"]) / 2, c["x0"], c["x1"], c["top"], c["bottom"])
                     for c in chars if (c.get("text") or "").strip())
        self.pts = pts
        self.xs = [p[0] for p in pts]

    def centre(self, x0: float, top: float, x1: float, bottom: float) -> tuple[float, float]:
        lo, hi = bisect.bisect_left(self.xs, x0), bisect.bisect_right(self.xs, x1)
        inside = [p for p in self.pts[lo:hi] if top <= p[1] <= bottom]
        if not inside:
            return (x0 + x1) / 2, (top + bottom) / 2
        return ((min(p[2] for p in inside) + max(p[3] for p in inside)) / 2,
                (min(p[4] for p in inside) + max(p[5] for p in inside)) / 2)


def inside(true: TrueTable, x: float, y: float, height: float, pad: float = 0.0) -> bool:
    """Whether a point (top-down y) lies in one of the true table's boxes."""
    py = height - y
    return any(b[0] - pad <= x <= b[2] + pad and b[1] - pad <= py <= b[3] + pad for b in true.boxes)


def credit(true: TrueTable, tables: list[list[Cell]], height: float, pad: float = 0.0) -> None:
    """The relations of the result tables over a true table. A contender that returns several
    overlapping copies of one table is charged for each relation once: per true table, each
    relation counts as often as in the result table holding it most (a multiset union)."""
    for cells in tables:
        kept = [c for c in cells if inside(true, c[5], c[6], height, pad)]
        true.got |= relations(kept)


# ---- the engine ----

def shown(value, fmt) -> str:
    """A number as a spreadsheet shows it through one of the engine's number formats."""
    if fmt is None:
        return str(value)
    sections, cur, quoted = [], "", False
    for ch in fmt:
        if ch == '"':
            quoted = not quoted
        if ch == ";" and not quoted:
            sections.append(cur)
            cur = ""
        else:
            cur += ch
    sections.append(cur)
    if value < 0:
        section, value = (sections[1] if len(sections) > 1 else "-" + sections[0]), -value
    elif value == 0 and len(sections) > 2:
        section = sections[2]
    else:
        section = sections[0]
    if "%" in section:
        value = value * 100
    out = ""
    for lit, body in re.findall(r'"([^"]*)"|([#0,.]+|.)', section):
        if lit:
            out += lit
        elif body and body[0] in "#0":
            decimals = len(body.split(".")[1]) if "." in body else 0
            out += ("{:,.%df}" if "," in body else "{:.%df}") .replace("%d", str(decimals)).format(value)
        else:
            out += body
    return out


def engine_module():
    import extract_table_v2
    return extract_table_v2


def engine_cells(eng, page, page_no: int, rdoc) -> list[Cell]:
    chars = eng.load_chars(page)
    if not any(not eng.is_blank(c.text) for c in chars):
        return []
    layout = eng.build_page_layout(page, page_no, chars, eng.make_sampler(rdoc, page_no, page, chars))
    if layout is None:
        return []
    cells = []
    for item in layout.cells.values():
        text = shown(*item.number) if item.number else item.text
        ink = [c for c in item.chars if not eng.is_blank(c.text)]
        if ink:
            cx = (min(c.x0 for c in ink) + max(c.x1 for c in ink)) / 2
            cy = (min(c.top for c in ink) + max(c.bottom for c in ink)) / 2
        else:
            cx, cy = (item.bbox[0] + item.bbox[2]) / 2, (item.bbox[1] + item.bbox[3]) / 2
        cells.append(item.span + (text, cx, cy))
    return cells


def crop(page, box, reach: float):
    x1, y1, x2, y2 = box
    h = float(page.height)
    top, bottom = h - y2, h - y1
    bb = page.bbox
    return page.crop((max(bb[0], x1 - reach), max(bb[1], top - reach), min(bb[2], x2 + reach),
                      min(bb[3], bottom + reach)), strict=False)


# ---- pdfplumber ----

def pdfplumber_tables(page, index: CharIndex) -> list[list[Cell]]:
    out = []
    for table in page.find_tables():
        cells = []
        for r, (row, texts) in enumerate(zip(table.rows, table.extract())):
            for c, (box, text) in enumerate(zip(row.cells, texts)):
                if box is not None and text:
                    cells.append((r, c, r, c, str(text)) + index.centre(*box))
        out.append(cells)
    return out


# ---- camelot ----

def start_camelot(python: str):
    """One camelot child for the whole run, so neither interpreter start nor import is timed."""
    proc = subprocess.Popen([python, "-c", CAMELOT_CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    hello = proc.stdout.readline()
    if not hello:
        proc.wait()
        raise RuntimeError("camelot is not importable by %s" % python)
    return proc, json.loads(hello)["version"]


def ask_camelot(child, pdf, page_no: int, flavor: str, area: str = "") -> tuple[list[dict], float]:
    query = {"pdf": str(pdf), "page": page_no, "flavor": flavor}
    if area:
        query.update(option=CAMELOT_OPTION[flavor], area=area)
    child.stdin.write(json.dumps(query) + "\n")
    child.stdin.flush()
    reply = json.loads(child.stdout.readline())
    if reply["error"]:
        raise RuntimeError(reply["error"])
    return reply["tables"], reply["seconds"]


def camelot_cells(table: dict, index: CharIndex, height: float) -> list[Cell]:
    cells = []
    for r, (row, boxes) in enumerate(zip(table["rows"], table["boxes"])):
        for c, (text, (x1, y1, x2, y2)) in enumerate(zip(row, boxes)):
            if text:
                cells.append((r, c, r, c, str(text)) + index.centre(x1, height - y2, x2, height - y1))
    return cells


# ---- scoring ----

def prf(hit: int, got: int, truth: int) -> tuple[float, float, float]:
    p = hit / got if got else 0.0
    r = hit / truth if truth else 0.0
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def score(tables: list[TrueTable]) -> tuple[int, int, int]:
    hit = sum(sum((t.truth & t.got).values()) for t in tables)
    return hit, sum(sum(t.got.values()) for t in tables), sum(sum(t.truth.values()) for t in tables)


class Contender:
    def __init__(self, name: str) -> None:
        self.name = name
        self.seconds = 0.0
        self.failures = 0
        self.per_doc: dict[str, list[TrueTable]] = {}

    def timed(self, label: str, fn):
        start = time.perf_counter()
        try:
            got = fn()
        except Exception as exc:
            print("%s failed on %s: %s" % (self.name, label, exc), file=sys.stderr)
            self.failures += 1
            got = None
        spent = time.perf_counter() - start
        if isinstance(got, tuple):  # camelot times read_pdf() in its own process
            got, spent = got
        self.seconds += spent
        return got

    def micro(self) -> tuple[float, float, float]:
        return prf(*score([t for ts in self.per_doc.values() for t in ts]))

    def doc_scores(self) -> dict[str, tuple[float, float, float]]:
        return {d: prf(*score(ts)) for d, ts in self.per_doc.items()}

    def macro(self) -> tuple[float, float, float]:
        rows = list(self.doc_scores().values())
        return tuple(sum(r[i] for r in rows) / max(len(rows), 1) for i in range(3))  # type: ignore[return-value]


def fresh_truth(truths: list[TrueTable]) -> list[TrueTable]:
    return [TrueTable(t.doc, t.page, t.boxes, t.truth) for t in truths]


def run_document(doc: Path, truths: list[TrueTable], contenders: dict[str, Contender], eng, child) -> int:
    import pdfplumber
    import pypdfium2 as pdfium

    pdf_path = doc.with_suffix(".pdf")
    mine = {n: fresh_truth(truths) for n in contenders}
    rdoc = pdfium.PdfDocument(str(pdf_path))
    try:
        rdoc.init_forms()
    except Exception:
        pass
    pages = 0
    with pdfplumber.open(str(pdf_path)) as pdf:
        for page_no, root in enumerate(pdf.pages, 1):
            pages += 1
            label = "%s page %d" % (doc.name, page_no)
            height = float(root.height)
            on_page = {n: [t for t in mine[n] if t.page == page_no] for n in contenders}
            found: dict[str, list[list[Cell]]] = {}
            got = contenders["engine"].timed(label, lambda: engine_cells(eng, eng.visible_part(root), page_no, rdoc))
            found["engine"] = [got or []]
            index = CharIndex(root.chars)
            root.close()  # pdfplumber parses the page afresh, as extract_tables() on it would
            if "pdfplumber" in contenders:
                got = contenders["pdfplumber"].timed(label, lambda: pdfplumber_tables(root, index))
                found["pdfplumber"] = got or []
            for flavor in ("lattice", "stream"):
                name = "camelot-" + flavor
                if name in contenders:
                    got = contenders[name].timed(label, lambda: ask_camelot(child, pdf_path, page_no, flavor))
                    found[name] = [camelot_cells(t, index, height) for t in (got or [])]
            for n, tables in found.items():
                for true in on_page[n]:
                    credit(true, tables, height)
            root.close()
    rdoc.close()
    for n, c in contenders.items():
        c.per_doc[doc.name] = mine[n]
    return pages


def overlaps(bbox, box) -> bool:
    """Whether a found table and the region (both x1, y1, x2, y2 in PDF space) share more than half
    of the smaller of the two."""
    w = min(bbox[2], box[2]) - max(bbox[0], box[0])
    h = min(bbox[3], box[3]) - max(bbox[1], box[1])
    smaller = min((bbox[2] - bbox[0]) * (bbox[3] - bbox[1]), (box[2] - box[0]) * (box[3] - box[1]))
    return w > 0 and h > 0 and smaller > 0 and w * h > smaller / 2


def run_regions(doc: Path, truths: list[TrueTable], contenders: dict[str, Contender], eng, child) -> int:
    import pdfplumber
    import pypdfium2 as pdfium

    pdf_path = doc.with_suffix(".pdf")
    mine = {n: fresh_truth(truths) for n in contenders}
    rdoc = pdfium.PdfDocument(str(pdf_path))
    regions = 0
    with pdfplumber.open(str(pdf_path)) as pdf:
        for k, base in enumerate(truths):
            root = pdf.pages[base.page - 1]
            height = float(root.height)
            index = CharIndex(root.chars)
            for box in base.boxes:
                regions += 1
                label = "%s page %d" % (doc.name, base.page)
                own = TrueTable(base.doc, base.page, [box], Counter())
                cells = contenders["engine"].timed(
                    label, lambda: engine_cells(eng, crop(root, box, ENGINE_REACH), base.page, rdoc))
                credit(own, [cells or []], height, PAD)
                mine["engine"][k].got += own.got
                own.got = Counter()
                tables = contenders["pdfplumber"].timed(label, lambda: [
                    t for t in root.find_tables()
                    if overlaps((t.bbox[0], height - t.bbox[3], t.bbox[2], height - t.bbox[1]), box)
                ]) if "pdfplumber" in contenders else []
                for t in tables or []:
                    mine["pdfplumber"][k].got += relations(
                        [(r, c, r, c, str(v or "")) for r, row in enumerate(t.extract()) for c, v in enumerate(row)])
                x1, y1, x2, y2 = box
                area = "%g,%g,%g,%g" % (x1 - PAD, y2 + PAD, x2 + PAD, y1 - PAD)
                for flavor in ("lattice", "stream"):
                    name = "camelot-" + flavor
                    if name in contenders:
                        found = contenders[name].timed(label, lambda: ask_camelot(child, pdf_path, base.page, flavor,
                                                                                  area))
                        for t in found or []:
                            if overlaps(t["bbox"], box):
                                mine[name][k].got += relations(camelot_cells(t, index, height))
    rdoc.close()
    for n, c in contenders.items():
        c.per_doc[doc.name] = mine[n]
    return regions


def camelot_python(arg: str) -> str:
    if arg:
        return arg
    return sys.executable if importlib.util.find_spec("camelot") else ""


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", choices=("document", "region"), default="document")
    ap.add_argument("--data", default=str(DEFAULT_DATA))
    ap.add_argument("--peer-python", default="")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--only", default="", help="comma-separated document names")
    ap.add_argument("--worst", type=int, default=10, help="list the engine's N worst documents")
    ap.add_argument("--engine-only", action="store_true", help="leave the peers out (quick looks)")
    args = ap.parse_args()
    import pdfplumber

    eng = engine_module()
    docs = sorted(p.with_suffix("") for p in Path(args.data).glob("*/*.pdf"))
    if args.only:
        wanted = set(args.only.split(","))
        docs = [d for d in docs if d.name in wanted]
    if args.limit:
        docs = docs[:args.limit]
    python = "" if args.engine_only else camelot_python(args.peer_python)
    child, camelot_version = start_camelot(python) if python else (None, "")
    names = ["engine"] + ([] if args.engine_only else ["pdfplumber"])
    names += ["camelot-lattice", "camelot-stream"] if child else []
    contenders = {n: Contender(n) for n in names}
    units = 0
    tables = 0
    for doc in docs:
        try:
            truths = ground_truth(doc)
        except Exception as exc:
            print("skip %s: %s" % (doc.name, exc), file=sys.stderr)
            continue
        tables += len(truths)
        run = run_document if args.mode == "document" else run_regions
        units += run(doc, truths, contenders, eng, child)
    if child:
        child.stdin.close()
        child.wait()
    unit = "page" if args.mode == "document" else "region"
    print("ICDAR 2013 structure, %s mode: %d documents, %d %ss, %d true tables (cell adjacency)"
          % (args.mode, len(docs), units, unit, tables))
    print("pdfplumber %s%s" % (pdfplumber.__version__, ", camelot %s" % camelot_version if child else ""))
    print("%-16s %7s %7s %7s   %7s %7s %7s %9s %9s %8s" % ("contender", "macro P", "R", "F1", "micro P", "R", "F1",
                                                         "s/" + unit, "F1 ratio", "failures"))
    base = None
    for n, c in contenders.items():
        mp, mr, mf = c.macro()
        up, ur, uf = c.micro()
        base = (mf, uf) if base is None else base
        ratio = "-" if n == "engine" else "%.2f/%.2f" % (base[0] / mf if mf else float("inf"),
                                                         base[1] / uf if uf else float("inf"))
        print("%-16s %7.3f %7.3f %7.3f   %7.3f %7.3f %7.3f %9.3f %9s %8d"
              % (n, mp, mr, mf, up, ur, uf, c.seconds / max(units, 1), ratio, c.failures))
    print("(F1 ratio: the engine's macro/micro F1 divided by the contender's)")
    if args.worst:
        scores = contenders["engine"].doc_scores()
        print("engine's worst documents (P, R, F1):")
        for d, (p, r, f) in sorted(scores.items(), key=lambda kv: kv[1][2])[:args.worst]:
            print("  %-10s %.3f %.3f %.3f" % (d, p, r, f))
    return 0


if __name__ == "__main__":
    sys.exit(main())
