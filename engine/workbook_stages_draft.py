"""Grid, cells, styles and workbook stages, developed beside the engine file.

Everything between the two stage markers below moves into extract_table_v2.py
unchanged; the lines above the first marker only borrow the engine's names.
"""
from __future__ import annotations

import math
import os
import re
import sys
from dataclasses import dataclass, field
from typing import Any, NamedTuple, Optional, Sequence

import extract_table_v2 as _engine

globals().update({k: v for k, v in vars(_engine).items() if not k.startswith("__")})


# ==== grid, cells, styles and workbook stages ====

# ---- grid: row and column boundaries ----

PRI_TEXT = 1
PRI_SHAPE = 2
PRI_RULE = 3
PRI_TABLE = 4

TABLE_EDGE_PAD = 0.5
ROW_MERGE_TOL = 1.5
COL_MERGE_TOL = 2.0
THIN_ROW_PT = 2.0
MIN_RULE_ANCHOR_PT = 12.0
RULE_REACH_PT = 24.0
RIVER_CLEARANCE_PT = 10.0
MIN_PAGE_SIDE_PT = 1.0


class BoundaryAnchor(NamedTuple):
    position: float
    priority: int


@dataclass(slots=True)
class FreeBlock:
    parts: list[tuple[TextSegment, TextLine]]
    x0: float
    x1: float


@dataclass
class PageLayout:
    page_no: int
    width: float
    height: float
    xs: list[float]
    ys: list[float]
    cells: dict[tuple[int, int], "CellItem"] = field(default_factory=dict)
    merges: list[tuple[int, int, int, int]] = field(default_factory=list)
    fills: dict[tuple[int, int], str] = field(default_factory=dict)
    borders: dict[tuple[int, int], dict[str, tuple[str, Optional[str]]]] = field(default_factory=dict)
    col_widths: list[float] = field(default_factory=list)
    row_heights: list[float] = field(default_factory=list)
    content_box: Box = (0.0, 0.0, 0.0, 0.0)
    table_count: int = 0
    pictures: list[Picture] = field(default_factory=list)
    scale: float = 1.0

    @property
    def nrows(self) -> int:
        return len(self.ys) - 1

    @property
    def ncols(self) -> int:
        return len(self.xs) - 1


@dataclass(slots=True)
class PageContext:
    """What the grid, cell and style steps of one page share."""
    bbox: Box
    tables: list[RuledTable]
    hrules: list[RuleSegment]
    vrules: list[RuleSegment]
    regions: list[Box]
    row_lines: list[TextLine]
    side_lines: list[TextLine]
    runs: list[VerticalRun]
    sampler: Any
    scale: float
    bands: dict[int, list[FreeBlock]] = field(default_factory=dict)

    def in_table_rows(self, y: float) -> bool:
        return any(t.ys[0] - TABLE_EDGE_PAD <= y <= t.ys[-1] + TABLE_EDGE_PAD for t in self.tables)

    def in_table_box(self, x: float, y: float) -> bool:
        return any(t.bbox[0] - TABLE_EDGE_PAD <= x <= t.bbox[2] + TABLE_EDGE_PAD
                   and t.bbox[1] - TABLE_EDGE_PAD <= y <= t.bbox[3] + TABLE_EDGE_PAD
                   for t in self.tables)

    def inside_table_columns(self, x: float) -> bool:
        # Free text never splits a table's columns, wherever the text stands.
        return any(t.bbox[0] + 1.0 < x < t.bbox[2] - 1.0 for t in self.tables)


def merge_anchors(anchors: Sequence[BoundaryAnchor], tol: float) -> list[BoundaryAnchor]:
    merged: list[BoundaryAnchor] = []
    group: list[BoundaryAnchor] = []

    def close() -> None:
        top = max(a.priority for a in group)
        best = [a.position for a in group if a.priority == top]
        merged.append(BoundaryAnchor(sum(best) / len(best), top))

    for a in sorted(anchors, key=lambda a: (a.position, a.priority)):
        if group and a.position - group[-1].position > tol:
            close()
            group = []
        group.append(a)
    if group:
        close()
    return merged


def build_page_layout(page: Any, page_no: int, chars: list[PageChar], sampler: Any) -> Optional[PageLayout]:
    bbox = tuple(float(v) for v in page.bbox)
    bx0, btop, bx1, bbottom = bbox
    pw, ph = bx1 - bx0, bbottom - btop
    if pw < MIN_PAGE_SIDE_PT or ph < MIN_PAGE_SIDE_PT:
        return None

    tables = find_tables(page, pw * ph)
    free_chars = attach_table_text(tables, chars)
    tables = [t for t in tables if t.has_text]
    if not tables:
        free_chars = list(chars)
    for t in tables:
        refine_table_rows(t)
        refine_table_columns(t)

    hrules, vrules = collect_rules(page)
    barcodes, hrules, vrules = split_barcodes(page, hrules, vrules)
    regions = text_regions(page, chars)

    lines = group_lines(free_chars)
    attach_bullets(page, lines)
    runs = vertical_runs(free_chars)
    if not lines and not runs and not tables:
        return None

    ctx = PageContext(bbox, tables, hrules, vrules, regions, [], [], runs, sampler, page_scale(pw, ph))
    for ln in lines:
        (ctx.side_lines if ctx.in_table_rows(ln.cy) else ctx.row_lines).append(ln)

    pictures = page_pictures(page, sampler, bbox, barcodes)

    boxes = [(l.x0, l.top, l.x1, l.bottom) for l in lines]
    boxes += [(r.x0, r.top, r.x1, r.bottom) for r in runs]
    boxes += [t.bbox for t in tables]
    boxes += [p[0] for p in pictures]
    anchor_regions = [g for g in regions
                      if g[2] - g[0] < 0.9 * pw and g[2] - g[0] >= 10.0 and g[3] - g[1] >= 5.0
                      and all(overlap_area(g, t.bbox) <= 0.3 * area(g) for t in tables)]
    boxes += anchor_regions
    rng = [min(b[0] for b in boxes), max(b[2] for b in boxes),
           min(b[1] for b in boxes), max(b[3] for b in boxes)]

    ys = row_boundaries(ctx, rng, anchor_regions, pictures)
    xs = column_boundaries(ctx, rng, ys, anchor_regions)
    x_min, x_max, y_min, y_max = rng
    layout = PageLayout(
        page_no=page_no, width=pw, height=ph, xs=xs, ys=ys,
        content_box=(min(x_min, xs[0]) - bx0, min(y_min, ys[0]) - btop,
                     max(x_max, xs[-1]) - bx0, max(y_max, ys[-1]) - btop),
        table_count=len(tables), pictures=list(pictures), scale=ctx.scale)

    place_cells(layout, ctx)
    assign_fills(layout, ctx)
    free_rows = [not ctx.in_table_rows((ys[r] + ys[r + 1]) / 2) for r in range(layout.nrows)]
    layout.borders = assign_borders(xs, ys, hrules, vrules, free_rows, ctx.scale)
    assign_sizes(layout)
    return layout


def row_boundaries(ctx: PageContext, rng: list[float], anchor_regions: list[Box],
                   pictures: Sequence[Picture]) -> list[float]:
    """Row boundaries; may grow the content range `rng` (x_min, x_max, y_min, y_max) to take in rules."""
    anchors: list[BoundaryAnchor] = []
    for t in ctx.tables:
        anchors += [BoundaryAnchor(y, PRI_TABLE) for y in t.ys]
    for ln in ctx.row_lines:
        pad = max(0.6, 0.12 * (ln.bottom - ln.top))
        anchors += [BoundaryAnchor(ln.top - pad, PRI_TEXT), BoundaryAnchor(ln.bottom + pad, PRI_TEXT)]
    for run in ctx.runs:
        if not ctx.in_table_rows((run.top + run.bottom) / 2):
            anchors += [BoundaryAnchor(run.top - 0.6, PRI_TEXT), BoundaryAnchor(run.bottom + 0.6, PRI_TEXT)]
    for rule in sorted(ctx.hrules, key=lambda r: r.position):
        y = rule.position
        if (rule.end - rule.start >= MIN_RULE_ANCHOR_PT and not ctx.in_table_rows(y)
                and rng[2] - RULE_REACH_PT <= y <= rng[3] + RULE_REACH_PT
                and rule.end > rng[0] and rule.start < rng[1]):
            anchors.append(BoundaryAnchor(y, PRI_RULE))
            rng[2], rng[3] = min(rng[2], y), max(rng[3], y)
    for box in list(anchor_regions) + [p[0] for p in pictures]:
        for y in (box[1], box[3]):
            if not ctx.in_table_rows(y):
                anchors.append(BoundaryAnchor(y, PRI_SHAPE))

    merged = merge_anchors(anchors, ROW_MERGE_TOL)
    merged = [a for a in merged
              if a.priority >= PRI_TABLE or not any(
                  ln.top + 0.3 * (ln.bottom - ln.top) < a.position < ln.bottom - 0.3 * (ln.bottom - ln.top)
                  for ln in ctx.row_lines)]

    centres = sorted([ln.cy for ln in ctx.row_lines] + [(r.top + r.bottom) / 2 for r in ctx.runs])
    removed = True
    while removed and len(merged) > 2:
        removed = False
        for i in range(len(merged) - 1):
            a, b = merged[i], merged[i + 1]
            if b.position - a.position >= THIN_ROW_PT:
                continue
            if any(a.position < c < b.position for c in centres):
                continue
            victim = i if a.priority < b.priority else i + 1
            if merged[victim].priority >= PRI_RULE:
                continue
            del merged[victim]
            removed = True
            break

    ys = [a.position for a in merged]
    if len(ys) < 2:
        y_min, y_max = rng[2], rng[3]
        ys = [y_min, y_max if y_max > y_min else y_min + 12.0]
    return ys


def free_blocks(ctx: PageContext, ys: list[float]) -> dict[int, list[FreeBlock]]:
    pairs: dict[int, list[tuple[TextSegment, TextLine]]] = {}
    for ln in ctx.row_lines + ctx.side_lines:
        band = band_index(ys, ln.cy)
        pairs.setdefault(band, []).extend((seg, ln) for seg in ln.segs)
    bands: dict[int, list[FreeBlock]] = {}
    for band, items in pairs.items():
        items.sort(key=lambda p: p[0].x0)
        blocks: list[FreeBlock] = []
        for seg, ln in items:
            cur = blocks[-1] if blocks else None
            if cur is not None and seg.x0 < cur.x1 - 1.0:
                cur.parts.append((seg, ln))
                cur.x1 = max(cur.x1, seg.x1)
            else:
                blocks.append(FreeBlock([(seg, ln)], seg.x0, seg.x1))
        bands[band] = blocks
    return dict(sorted(bands.items()))


def column_boundaries(ctx: PageContext, rng: list[float], ys: list[float],
                      anchor_regions: list[Box]) -> list[float]:
    x_min, x_max = rng[0], rng[1]
    hard = [BoundaryAnchor(x_min, PRI_TEXT), BoundaryAnchor(x_max, PRI_TEXT)]
    for t in ctx.tables:
        hard += [BoundaryAnchor(x, PRI_TABLE) for x in t.xs]
    for rule in ctx.vrules:
        if (rule.end - rule.start >= MIN_RULE_ANCHOR_PT and x_min - 2.0 <= rule.position <= x_max + 2.0
                and not ctx.in_table_box(rule.position, (rule.start + rule.end) / 2)):
            hard.append(BoundaryAnchor(rule.position, PRI_RULE))
    for rule in ctx.hrules:
        if rule.end - rule.start >= MIN_RULE_ANCHOR_PT and not ctx.in_table_rows(rule.position):
            hard += [BoundaryAnchor(x, PRI_RULE) for x in (rule.start, rule.end) if x_min - 2.0 <= x <= x_max + 2.0]
    for g in anchor_regions:
        hard += [BoundaryAnchor(g[0], PRI_SHAPE), BoundaryAnchor(g[2], PRI_SHAPE)]
    hard = merge_anchors(hard, COL_MERGE_TOL)

    ctx.bands = free_blocks(ctx, ys)
    rows = [[(b.x0, b.x1) for b in blocks] for blocks in ctx.bands.values()]
    for x in text_rivers(rows, x_min, x_max, 1):
        if ctx.inside_table_columns(x) or any(abs(x - a.position) <= RIVER_CLEARANCE_PT for a in hard):
            continue
        hard.append(BoundaryAnchor(x, PRI_TEXT))
    hard = merge_anchors(hard, COL_MERGE_TOL)
    xs = [a.position for a in hard]

    extra: list[BoundaryAnchor] = []
    for blocks in ctx.bands.values():
        for a, b in zip(blocks, blocks[1:]):
            mid = (a.x1 + b.x0) / 2
            if (b.x0 - a.x1 >= 2.0 and band_index(xs, a.x1 - 0.5) >= band_index(xs, b.x0 + 0.5)
                    and not ctx.inside_table_columns(mid)):
                extra.append(BoundaryAnchor(mid, PRI_TEXT))
    if extra:
        xs = [a.position for a in merge_anchors(hard + extra, COL_MERGE_TOL)]

    if len(xs) < 2:
        xs = [x_min, x_max if x_max > x_min else x_min + 40.0]
    return xs


# ---- cells: placement, alignment and cell values ----

CELL_PAD_PT = 2.4
INDENT_PT = 11.52
MAX_INDENT = 15
EDGE_SHARE_PT = 2.0
CENTER_ROOM_PT = 4.0
MAX_NUMBER_CHARS = 24
MAX_NUMBER_DIGITS = 15
MAX_PLAIN_DIGITS = 9

NUMBER_RE = re.compile(
    r"(?P<open>\()?(?P<cur>[\u20a9$\u20ac\u00a3\u00a5])?(?P<sign>[-+\u2212])?"
    r"(?P<int>\d{1,3}(?:,\d{3})+|\d+)(?:\.(?P<dec>\d+))?(?P<suffix>%|\uc6d0)?(?P<close>\))?")


@dataclass(slots=True)
class BlockLine:
    """One line of a free block: the block's segments that lie on one text line."""
    x0: float
    x1: float
    top: float
    bottom: float
    text: str
    all_chars: list[PageChar]


@dataclass
class CellItem:
    kind: str
    text: str
    chars: list[PageChar]
    lines: list[Any]
    char_lines: Optional[list[list[PageChar]]]
    bbox: Box
    h: Optional[str]
    v: str
    wrap: bool
    rotation: int
    gap: float = 0.0
    span: tuple[int, int, int, int] = (0, 0, 0, 0)
    indent: int = 0
    style: Optional[StyleKey] = None
    number: Optional[tuple[Any, Optional[str]]] = None
    runs: Optional[list[tuple[StyleKey, str]]] = None


def side_align(a: float, b: float, ratio: float = 0.25, tight: float = 1.5) -> Optional[str]:
    if a <= tight and b <= tight:
        return None
    if abs(a - b) <= max(2.0, ratio * (a + b)):
        return "center"
    return "left" if a < b else "right"


def block_alignment(lines: Sequence[Any], box: Box) -> tuple[Optional[str], str]:
    counts: dict[Optional[str], int] = {}
    for ln in lines:
        k = side_align(ln.x0 - box[0], box[2] - ln.x1)
        counts[k] = counts.get(k, 0) + 1
    best = max(counts.values())
    h = next(k for k, n in counts.items() if n == best)
    vert = side_align(lines[0].top - box[1], box[3] - lines[-1].bottom)
    v = {"left": "top", "right": "bottom"}.get(vert, "center")
    return h, v


def stacked_alignment(lines: Sequence[Any]) -> Optional[str]:
    def spread(vals: list[float]) -> float:
        return max(vals) - min(vals)

    left = spread([ln.x0 for ln in lines])
    right = spread([ln.x1 for ln in lines])
    mid = spread([(ln.x0 + ln.x1) / 2 for ln in lines])
    if mid <= 1.5 and left > 1.5:
        return "center"
    if left <= 1.5 and right > 1.5:
        return "left"
    if right <= 1.5 and left > 1.5:
        return "right"
    return None


def indent_for(gap: float) -> int:
    return int(clamp(round((gap - CELL_PAD_PT) / INDENT_PT), 0, MAX_INDENT))


def table_cell_item(item: TableItem) -> CellItem:
    box = item.bbox
    if item.lines:
        h, v = block_alignment(item.lines, box)
        if h == "left":
            gap = min(ln.x0 for ln in item.lines) - box[0]
        elif h == "right":
            gap = box[2] - max(ln.x1 for ln in item.lines)
        else:
            gap = 0.0
        return CellItem("table", "\n".join(ln.text for ln in item.lines),
                        [c for ln in item.lines for c in ln.chars], list(item.lines),
                        [list(ln.all_chars) for ln in item.lines], box, h, v,
                        len(item.lines) > 1, 0, gap)
    if item.runs:
        return CellItem("table", " ".join(r.text for r in item.runs), [c for r in item.runs for c in r.chars],
                        [], None, box, "center", "center", False, item.runs[0].rotation)
    return CellItem("table", "", [], [], None, box, None, "center", False, 0)


def free_block_item(block: FreeBlock) -> CellItem:
    parts = sorted(block.parts, key=lambda p: (p[1].cy, p[0].x0))
    recs: list[BlockLine] = []
    last_line = None
    texts: list[list[str]] = []
    for seg, ln in parts:
        if recs and ln is last_line:
            r = recs[-1]
            r.x1 = max(r.x1, seg.x1)
            r.top = min(r.top, seg.top)
            r.bottom = max(r.bottom, seg.bottom)
            r.all_chars.extend(seg.all_chars)
            texts[-1].append(seg.text)
        else:
            recs.append(BlockLine(seg.x0, seg.x1, seg.top, seg.bottom, "", list(seg.all_chars)))
            texts.append([seg.text])
        last_line = ln
    for r, t in zip(recs, texts):
        r.text = " ".join(t)
    box = (block.x0, min(r.top for r in recs), block.x1, max(r.bottom for r in recs))
    return CellItem("free", "\n".join(r.text for r in recs), [c for seg, _ in parts for c in seg.chars],
                    recs, [r.all_chars for r in recs], box, None, "center", len(recs) > 1, 0, 0.0)


def numeric_value(text: str) -> Optional[tuple[Any, Optional[str]]]:
    from decimal import Decimal

    s = text.strip()
    if not s or len(s) > MAX_NUMBER_CHARS or "\n" in s:
        return None
    m = NUMBER_RE.fullmatch(s)
    if not m:
        return None
    opened, closed, sign = bool(m["open"]), bool(m["close"]), m["sign"]
    if opened != closed or (opened and sign):
        return None
    grouped = "," in m["int"]
    digits = m["int"].replace(",", "")
    dec = m["dec"] or ""
    if grouped:
        # A first group with a leading zero ("0,123") is no grouped number.
        if int(m["int"][0]) == 0:
            return None
    else:
        if len(digits) > 1 and int(digits[0]) == 0:
            return None
        if len(digits) > MAX_PLAIN_DIGITS and not dec:
            return None
    if len(digits) + len(dec) > MAX_NUMBER_DIGITS:
        return None
    negative = sign in ("-", "\u2212") or opened
    if dec:
        num = Decimal(str(int(digits)) + "." + "".join(str(int(d)) for d in dec))
    else:
        num = Decimal(int(digits))
    if negative:
        num = -num
    suffix = m["suffix"]
    if suffix == "%":
        num = num / 100
    value: Any = int(num) if not dec and suffix != "%" else float(num)

    body = "#,##0" if grouped else "0"
    if dec:
        body += "." + "0" * len(dec)
    if suffix == "%":
        body += "%"
    elif suffix:
        body += '"' + suffix + '"'
    if m["cur"]:
        body = '"' + m["cur"] + '"' + body
    if opened:
        fmt: Optional[str] = body + ";(" + body + ")"
    elif sign == "+":
        fmt = "+" + body + ";-" + body + ";" + body
    elif sign == "\u2212":
        fmt = body + ';"\u2212"' + body
    else:
        fmt = None if body == "0" else body
    return value, fmt


def clean_cell(text: str, wrap: bool) -> str:
    t = text.replace("\r\n", "\n").replace("\r", "\n")
    t = re.sub(r"[ \t]+", " ", t)
    t = re.sub(r"\n+", "\n", t)
    t = t.strip()
    if not wrap:
        t = t.replace("\n", " ")
    return t


def style_runs(char_lines: Sequence[Sequence[PageChar]]) -> list[tuple[StyleKey, str]]:
    runs: list[list[Any]] = []
    for i, line in enumerate(char_lines):
        if i and runs:
            runs[-1][1] += "\n"
        prev: Optional[PageChar] = None
        pending = False
        for ch in line:
            if is_blank(ch.text):
                pending = True
                continue
            piece = ch.text
            if prev is not None and (pending or ch.x0 - prev.x1 > 0.22 * max(prev.size, ch.size, 1.0)):
                piece = " " + piece
            key = style_key(ch)
            if runs and runs[-1][0] == key:
                runs[-1][1] += piece
            else:
                runs.append([key, piece])
            prev, pending = ch, False
    return [(k, t) for k, t in runs]


def place(layout: PageLayout, owner: dict[tuple[int, int], tuple[int, int]], item: CellItem,
          span: tuple[int, int, int, int]) -> None:
    r0, c0, r1, c1 = span
    item.span = span
    layout.cells[(r0, c0)] = item
    for r in range(r0, r1 + 1):
        for c in range(c0, c1 + 1):
            owner[(r, c)] = (r0, c0)
    if r1 > r0 or c1 > c0:
        layout.merges.append(span)


def append_text(layout: PageLayout, owner: dict[tuple[int, int], tuple[int, int]], cell: tuple[int, int],
                item: CellItem) -> None:
    if not item.text:
        return
    host = layout.cells[owner[cell]]
    host.text = (host.text + " " + item.text).strip() if host.text else item.text
    host.chars = host.chars + item.chars
    host.char_lines = None


def center_range(owner: dict[tuple[int, int], tuple[int, int]], xs: list[float], row: int, ca: int, cb: int,
                 x0: float, x1: float) -> tuple[int, int]:
    ncols = len(xs) - 1
    need = (x1 - x0) + CENTER_ROOM_PT
    centre = (x0 + x1) / 2
    best: Optional[tuple[int, int]] = None
    best_dist = math.inf
    a = ca
    while a >= 0 and (row, a) not in owner:
        if all((row, c) not in owner for c in range(a, cb + 1)) and cb < ncols:
            b = cb
            while b < ncols and (row, b) not in owner:
                if xs[b + 1] - xs[a] >= need:
                    dist = abs((xs[a] + xs[b + 1]) / 2 - centre)
                    if best is None or dist < best_dist - 0.01:
                        best, best_dist = (a, b), dist
                b += 1
        a -= 1
    if best is None:
        c = band_index(xs, centre)
        return c, c
    return best


def place_cells(layout: PageLayout, ctx: PageContext) -> None:
    xs, ys = layout.xs, layout.ys
    owner: dict[tuple[int, int], tuple[int, int]] = {}

    for t in ctx.tables:
        for ti in t.items:
            item = table_cell_item(ti)
            x0, top, x1, bottom = ti.bbox
            c0, c1 = nearest_index(xs, x0), nearest_index(xs, x1) - 1
            r0, r1 = nearest_index(ys, top), nearest_index(ys, bottom) - 1
            if c1 < c0 or r1 < r0:
                if not item.text:
                    continue
                cell = (band_index(ys, (top + bottom) / 2), band_index(xs, (x0 + x1) / 2))
                if cell in owner:
                    append_text(layout, owner, cell, item)
                else:
                    place(layout, owner, item, (cell[0], cell[1], cell[0], cell[1]))
                continue
            taken = next(((r, c) for r in range(r0, r1 + 1) for c in range(c0, c1 + 1) if (r, c) in owner), None)
            if taken is not None:
                append_text(layout, owner, taken, item)
            else:
                place(layout, owner, item, (r0, c0, r1, c1))

    # Columns of every free block, and the edges that blocks of one column share.
    entries: list[tuple[int, FreeBlock, int, int]] = []
    lefts: dict[int, list[float]] = {}
    rights: dict[int, list[float]] = {}
    for band, blocks in ctx.bands.items():
        for b in blocks:
            ca = band_index(xs, b.x0 + 0.5)
            cb = max(ca, band_index(xs, b.x1 - 0.5))
            entries.append((band, b, ca, cb))
            lefts.setdefault(ca, []).append(b.x0)
            rights.setdefault(cb, []).append(b.x1)

    def shared(edges: list[float], x: float) -> int:
        n = sum(1 for e in edges if abs(e - x) <= EDGE_SHARE_PT)
        return n if n >= 2 else 0

    bx0, _, bx1, _ = ctx.bbox
    pw = bx1 - bx0
    centre_tol = max(8.0, 0.06 * pw)
    entries.sort(key=lambda e: (e[0], e[1].x0))
    for band, block, ca, cb in entries:
        item = free_block_item(block)
        target = (ca, ca)
        on_left = shared(lefts[ca], block.x0)
        on_right = shared(rights[cb], block.x1)
        if on_left and on_left == on_right and numeric_value(item.text) is not None:
            on_left = 0
        dl, dr = block.x0 - bx0, bx1 - block.x1
        h: Optional[str] = stacked_alignment(item.lines) if item.wrap else None
        if h is None:
            if on_left and on_left >= on_right:
                h = "left"
            elif on_right:
                h, target = "right", (cb, cb)
            elif abs(dl - dr) <= centre_tol and min(dl, dr) >= 0.12 * pw:
                h = "center"
            elif ca == cb:
                h = side_align(block.x0 - xs[ca], xs[ca + 1] - block.x1, ratio=0.1) or "left"
                if h == "right":
                    target = (cb, cb)
            else:
                h = "left"
        item.h = h
        if h == "center":
            target = center_range(owner, xs, band, ca, cb, block.x0, block.x1)
            if item.wrap and xs[target[1] + 1] - xs[target[0]] < block.x1 - block.x0:
                target = (ca, cb)
        elif item.wrap:
            target = (ca, cb)
        if (band, target[0]) in owner:
            append_text(layout, owner, (band, target[0]), item)
            continue
        if any((band, c) in owner for c in range(target[0], target[1] + 1)):
            target = (target[0], target[0])
        if h == "left":
            item.gap = block.x0 - xs[target[0]]
        elif h == "right":
            item.gap = xs[target[1] + 1] - block.x1
        place(layout, owner, item, (band, target[0], band, target[1]))

    for run in ctx.runs:
        item = CellItem("free", run.text, [c for c in run.chars if not is_blank(c.text)], [], None,
                        (run.x0, run.top, run.x1, run.bottom), "center", "center", False, run.rotation)
        col = band_index(xs, (run.x0 + run.x1) / 2)
        row = band_index(ys, (run.top + run.bottom) / 2)
        r0, r1 = band_index(ys, run.top + 0.5), band_index(ys, run.bottom - 0.5)
        if r1 > r0 and all((r, col) not in owner for r in range(r0, r1 + 1)):
            place(layout, owner, item, (r0, col, r1, col))
        elif (row, col) not in owner:
            place(layout, owner, item, (row, col, row, col))
        else:
            append_text(layout, owner, (row, col), item)

    for item in layout.cells.values():
        finish_cell(item, layout.scale)


def finish_cell(item: CellItem, scale: float) -> None:
    item.indent = indent_for(item.gap * scale)
    item.text = clean_cell(item.text, item.wrap)
    item.style = dominant_style(item.chars)
    item.number = numeric_value(item.text) if item.text and not item.wrap else None
    item.runs = None
    if item.char_lines and item.number is None:
        runs = style_runs(item.char_lines)
        if len({k for k, _ in runs}) > 1 and "".join(t for _, t in runs) == item.text:
            item.runs = runs


# ---- styles: page scale, fills, borders and sizes ----

PAPER_SIZES: tuple[tuple[float, float, int], ...] = (
    (595.3, 841.9, 9),     # A4
    (612.0, 792.0, 1),     # Letter
    (612.0, 1008.0, 5),    # Legal
    (841.9, 1190.6, 8),    # A3
    (419.5, 595.3, 11),    # A5
    (728.5, 1031.8, 12),   # B4
    (515.9, 728.5, 13),    # B5
)
MAX_PLAIN_LONG_PT = 1700.0
MAX_PLAIN_SHORT_PT = 1250.0
PAPER_RATIO_TOL = 0.03
FALLBACK_LONG_PT = 841.9
BORDER_MIN_COVER = 0.6
DOTTED_MIN_COVER = 0.25
SNAP_ROW_MAX_PT = 40.0
DOUBLE_GAP_PT = (1.0, 4.5)
EXCEL_CHAR_PT = 6.12
MAX_ROW_PT = 409.0
MIN_ROW_PT = 1.5
MIN_COL_UNITS = 0.4

BorderSide = tuple[str, Optional[str]]


def page_scale(width: float, height: float) -> float:
    long_side, short_side = max(width, height), min(width, height)
    if long_side <= MAX_PLAIN_LONG_PT and short_side <= MAX_PLAIN_SHORT_PT:
        return 1.0
    ratio = long_side / short_side
    for p_short, p_long, _ in PAPER_SIZES:
        if abs(p_long / p_short - ratio) <= PAPER_RATIO_TOL:
            return p_short / short_side
    return FALLBACK_LONG_PT / long_side


def fill_for(box: Box, is_table: bool, sampler: Any, regions: Sequence[Box]) -> Optional[str]:
    if sampler is None:
        return None
    if not is_table:
        own = max(area(box), 1e-6)
        if not any(overlap_area(box, g) >= 0.5 * own for g in regions):
            return None
    rgb = sampler.color(box)
    if rgb is None or is_whiteish(rgb):
        return None
    return rgb_hex(rgb)


def assign_fills(layout: PageLayout, ctx: PageContext) -> None:
    xs, ys = layout.xs, layout.ys

    def in_table(r: int, c: int) -> bool:
        return ctx.in_table_box((xs[c] + xs[c + 1]) / 2, (ys[r] + ys[r + 1]) / 2)

    done: set[tuple[int, int]] = set()
    for r0, c0, r1, c1 in layout.merges:
        item = layout.cells.get((r0, c0))
        is_table = in_table(r0, c0) or (item is not None and item.kind == "table")
        colour = fill_for((xs[c0], ys[r0], xs[c1 + 1], ys[r1 + 1]), is_table, ctx.sampler, ctx.regions)
        for r in range(r0, r1 + 1):
            for c in range(c0, c1 + 1):
                done.add((r, c))
                if colour:
                    layout.fills[(r, c)] = colour
    for r in range(layout.nrows):
        for c in range(layout.ncols):
            if (r, c) in done:
                continue
            colour = fill_for((xs[c], ys[r], xs[c + 1], ys[r + 1]), in_table(r, c), ctx.sampler, ctx.regions)
            if colour:
                layout.fills[(r, c)] = colour


def border_style(rule: RuleSegment, double: bool, pieces: int, cover: float, length: float,
                 scale: float) -> BorderSide:
    colour = None if is_black(rule.color) else rgb_hex(rule.color)
    width, dash, length = rule.width * scale, rule.dash * scale, length * scale
    if double:
        return "double", colour
    if dash > 0 or (pieces >= 3 and cover < 0.85):
        painted = dash if dash > 0 else cover * length / pieces
        if painted <= max(1.2, 2 * width + 0.5):
            return "dotted", colour
        return ("mediumDashed" if width > 1.2 else "dashed"), colour
    if width <= 1.05:
        return "thin", colour
    return ("medium" if width <= 2.1 else "thick"), colour


def _edge_pieces(rules: Sequence[RuleSegment], bounds: list[float], cross: list[float],
                 snap_rows: Optional[list[bool]]) -> dict[tuple[int, int], list[tuple[float, float, RuleSegment]]]:
    """Pieces of rules per edge (boundary index, crossing band), in rule order."""
    edges: dict[tuple[int, int], list[tuple[float, float, RuleSegment]]] = {}
    nbands = len(cross) - 1
    for rule in rules:
        pos = rule.position
        i = nearest_index(bounds, pos)
        tol = max(2.6, rule.width / 2 + 1.0)
        if abs(pos - bounds[i]) > tol:
            if snap_rows is None:
                continue
            row = next((r for r in range(len(bounds) - 1) if bounds[r] < pos < bounds[r + 1]), None)
            if row is None or not snap_rows[row] or bounds[row + 1] - bounds[row] > SNAP_ROW_MAX_PT:
                continue
            # An underline inside a text row becomes that row's border.
            i = row if pos - bounds[row] < bounds[row + 1] - pos else row + 1
        k = band_index(cross, rule.start)
        while k < nbands and cross[k] < rule.end:
            a, b = max(rule.start, cross[k]), min(rule.end, cross[k + 1])
            if b - a > 0.3:
                edges.setdefault((i, k), []).append((a, b, rule))
            k += 1
    return edges


def _edge_side(pieces: list[tuple[float, float, RuleSegment]], length: float, scale: float) -> Optional[BorderSide]:
    pieces = sorted(pieces, key=lambda p: p[0])
    joined: list[list[float]] = []
    for a, b, _ in pieces:
        if joined and a <= joined[-1][1] + 0.6:
            joined[-1][1] = max(joined[-1][1], b)
        else:
            joined.append([a, b])
    count = len(joined)
    cover = sum(b - a for a, b in joined) / length
    if cover < BORDER_MIN_COVER and not (count >= 3 and cover >= DOTTED_MIN_COVER):
        return None
    per_rule: dict[int, list[Any]] = {}
    for a, b, rule in pieces:
        entry = per_rule.setdefault(id(rule), [rule, 0.0])
        entry[1] += b - a
    best = max(n for _, n in per_rule.values())
    main: Optional[RuleSegment] = None
    for rule, n in per_rule.values():
        if n >= 0.6 * best and (main is None or rule.width > main.width):
            main = rule
    positions = sorted({round(rule.position, 1) for rule, n in per_rule.values() if n >= 0.6 * length})
    double = len(positions) >= 2 and DOUBLE_GAP_PT[0] <= positions[-1] - positions[0] <= DOUBLE_GAP_PT[1]
    return border_style(main, double, count, min(cover, 1.0), length, scale)


def assign_borders(xs: list[float], ys: list[float], hrules: Sequence[RuleSegment], vrules: Sequence[RuleSegment],
                   free_rows: list[bool], scale: float) -> dict[tuple[int, int], dict[str, BorderSide]]:
    nrows, ncols = len(ys) - 1, len(xs) - 1
    borders: dict[tuple[int, int], dict[str, BorderSide]] = {}
    if nrows < 1 or ncols < 1:
        return borders

    def put(cell: tuple[int, int], side: str, value: BorderSide) -> None:
        borders.setdefault(cell, {})[side] = value

    for (i, k), pieces in _edge_pieces(hrules, ys, xs, free_rows).items():
        length = xs[k + 1] - xs[k]
        side = _edge_side(pieces, length, scale) if length > 0 else None
        if side is None:
            continue
        if i > 0:
            put((i - 1, k), "bottom", side)
        if i < nrows:
            put((i, k), "top", side)
    for (i, k), pieces in _edge_pieces(vrules, xs, ys, None).items():
        length = ys[k + 1] - ys[k]
        side = _edge_side(pieces, length, scale) if length > 0 else None
        if side is None:
            continue
        if i > 0:
            put((k, i - 1), "right", side)
        if i < ncols:
            put((k, i), "left", side)
    return borders


def assign_sizes(layout: PageLayout) -> None:
    scale = layout.scale
    xs, ys = layout.xs, layout.ys
    widths = [xs[c + 1] - xs[c] for c in range(layout.ncols)]
    heights = [(ys[r + 1] - ys[r]) * scale for r in range(layout.nrows)]
    for item in layout.cells.values():
        if not item.text or item.style is None:
            continue
        r0, c0, r1, c1 = item.span
        size = item.style.size * scale
        if r0 == r1 and not item.rotation:
            lines = item.text.count("\n") + 1
            factor = 1.5 if HANGUL.search(item.text) else 1.3
            heights[r0] = max(heights[r0], lines * size * factor + 1.5)
        if item.number is not None and c0 == c1 and item.lines:
            widest = max(ln.x1 - ln.x0 for ln in item.lines)
            need = (max(1.2 * widest, len(item.text) * item.style.size * 0.62)
                    + (6.0 + item.indent * INDENT_PT) / scale)
            widths[c0] = max(widths[c0], need)
    layout.col_widths = [max(MIN_COL_UNITS, round(w * scale / EXCEL_CHAR_PT, 2)) for w in widths]
    layout.row_heights = [round(clamp(h, MIN_ROW_PT, MAX_ROW_PT), 2) for h in heights]


# ---- workbook: sheets, styles, pictures, page set-up ----

BASE_FONT = "맑은 고딕"
BASE_FONT_SIZE = 11
PX_PER_PT = 96.0 / 72.0
EMU_PER_PX = 9525
MAX_CELL_CHARS = 32000
SHIFT_TOL_PT = 2.5
MIN_FONT_PT = 1.0
MAX_FONT_PT = 409.0
PAPER_MATCH_PT = 12.0
SIDE_MARGIN_IN = (0.2, 1.2)
END_MARGIN_IN = (0.25, 1.2)
PRINT_ROOM = 97

# Characters XML 1.0 does not allow: controls other than tab, line feed and carriage
# return, lone surrogates and the non-characters U+FFFE and U+FFFF.
_ILLEGAL_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")

SheetGroup = list[tuple[PageLayout, int]]


def sanitize_text(text: str) -> str:
    return _ILLEGAL_XML.sub("", text)[:MAX_CELL_CHARS]


class StyleCache:
    """One shared style object per distinct key, for the whole workbook."""

    _INLINE = "inline"

    def __init__(self) -> None:
        from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
        from openpyxl.cell.text import InlineFont

        self._Alignment, self._Border, self._Font = Alignment, Border, Font
        self._PatternFill, self._Side, self._InlineFont = PatternFill, Side, InlineFont
        self.fonts: dict[tuple, Any] = {}
        self.fills: dict[str, Any] = {}
        self.sides: dict[BorderSide, Any] = {}
        self.borders: dict[tuple, Any] = {}
        self.alignments: dict[tuple, Any] = {}

    @staticmethod
    def font_key(style: StyleKey, text: str, scale: float) -> tuple:
        size = clamp(half_point(style.size * scale), MIN_FONT_PT, MAX_FONT_PT)
        colour = None if is_black(style.color) else rgb_hex(style.color)
        return excel_font_name(style.family, style.serif, text), size, style.bold, style.italic, colour

    def font(self, style: StyleKey, text: str, scale: float) -> Any:
        key = self.font_key(style, text, scale)
        if key not in self.fonts:
            name, size, bold, italic, colour = key
            self.fonts[key] = self._Font(name=name, size=size, bold=bold, italic=italic, color=colour)
        return self.fonts[key]

    def inline_font(self, style: StyleKey, piece: str, scale: float) -> Any:
        key = (self._INLINE,) + self.font_key(style, piece, scale)
        if key not in self.fonts:
            _, name, size, bold, italic, colour = key
            self.fonts[key] = self._InlineFont(rFont=name, sz=size, b=True if bold else None,
                                               i=True if italic else None, color=colour)
        return self.fonts[key]

    def fill(self, colour: str) -> Any:
        if colour not in self.fills:
            self.fills[colour] = self._PatternFill(fill_type="solid", fgColor=colour, bgColor=colour)
        return self.fills[colour]

    def side(self, value: BorderSide) -> Any:
        if value not in self.sides:
            self.sides[value] = self._Side(style=value[0], color=value[1])
        return self.sides[value]

    def border(self, sides: dict[str, BorderSide]) -> Any:
        key = tuple(sides.get(n) for n in ("left", "right", "top", "bottom"))
        if key not in self.borders:
            self.borders[key] = self._Border(**{n: self.side(v) for n, v in sides.items()})
        return self.borders[key]

    def alignment(self, h: Optional[str], v: Optional[str], wrap: bool, rotation: int, indent: int) -> Any:
        key = (h, v, bool(wrap), rotation or 0, indent or 0)
        if key not in self.alignments:
            self.alignments[key] = self._Alignment(horizontal=h, vertical=v, wrap_text=True if wrap else None,
                                                   text_rotation=rotation or 0, indent=indent or 0)
        return self.alignments[key]


def column_shift(master: Sequence[float], xs: Sequence[float]) -> Optional[int]:
    for k in range(len(master) - len(xs) + 1):
        if all(abs(x - master[k + j]) <= SHIFT_TOL_PT for j, x in enumerate(xs)):
            return k
    return None


def sheet_title(group: SheetGroup, used: set[str]) -> str:
    first, last = group[0][0].page_no, group[-1][0].page_no
    base = "%dp" % first if len(group) == 1 else "%d-%dp" % (first, last)
    name, n = base, 2
    while name.lower() in used:
        name = "%s (%d)" % (base, n)
        n += 1
    used.add(name.lower())
    return name


def write_layout(ws: Any, layout: PageLayout, offset: int, shift: int, cache: StyleCache) -> None:
    from openpyxl.cell.rich_text import CellRichText, TextBlock

    def at(r: int, c: int) -> Any:
        return ws.cell(row=offset + r + 1, column=shift + c + 1)

    for r0, c0, r1, c1 in layout.merges:
        ws.merge_cells(start_row=offset + r0 + 1, start_column=shift + c0 + 1,
                       end_row=offset + r1 + 1, end_column=shift + c1 + 1)
    for r, height in enumerate(layout.row_heights):
        ws.row_dimensions[offset + r + 1].height = height
    for (r, c), colour in layout.fills.items():
        at(r, c).fill = cache.fill(colour)
    for (r, c), sides in layout.borders.items():
        if sides:
            at(r, c).border = cache.border(sides)
    for (r, c), item in layout.cells.items():
        text = sanitize_text(item.text)
        if not text:
            continue
        cell = at(r, c)
        if item.number is not None:
            cell.value = item.number[0]
            if item.number[1]:
                cell.number_format = item.number[1]
        elif item.runs and text == item.text:
            cell.value = CellRichText([TextBlock(cache.inline_font(k, piece, layout.scale), piece)
                                       for k, piece in item.runs])
        else:
            cell.value = text
            if text.startswith("="):
                cell.data_type = "s"  # a text, never a formula
        if item.style is not None:
            cell.font = cache.font(item.style, text, layout.scale)
        cell.alignment = cache.alignment(item.h, item.v, item.wrap, item.rotation, item.indent)
    add_pictures(ws, layout, offset, shift)


def add_pictures(ws: Any, layout: PageLayout, offset: int, shift: int) -> None:
    if not layout.pictures or Image is None:
        return
    try:
        import io
        from openpyxl.drawing.image import Image as SheetImage
        from openpyxl.drawing.spreadsheet_drawing import AnchorMarker, OneCellAnchor
        from openpyxl.drawing.xdr import XDRPositiveSize2D
    except Exception:
        return
    xs, ys = layout.xs, layout.ys
    for box, data in layout.pictures:
        try:
            c, r = band_index(xs, box[0]), band_index(ys, box[1])
            col_px = layout.col_widths[c] * EXCEL_CHAR_PT * PX_PER_PT
            row_px = layout.row_heights[r] * PX_PER_PT
            dx = clamp((box[0] - xs[c]) / max(xs[c + 1] - xs[c], 0.1), 0.0, 1.0) * col_px
            dy = clamp((box[1] - ys[r]) / max(ys[r + 1] - ys[r], 0.1), 0.0, 1.0) * row_px
            w_px = (box[2] - box[0]) * PX_PER_PT * layout.scale
            h_px = (box[3] - box[1]) * PX_PER_PT * layout.scale
            img = SheetImage(io.BytesIO(data))
            img.anchor = OneCellAnchor(
                _from=AnchorMarker(col=shift + c, colOff=int(dx * EMU_PER_PX),
                                   row=offset + r, rowOff=int(dy * EMU_PER_PX)),
                ext=XDRPositiveSize2D(int(w_px * EMU_PER_PX), int(h_px * EMU_PER_PX)))
            ws.add_image(img)
        except Exception:
            continue


def apply_page_setup(ws: Any, layout: PageLayout, page_heights: Sequence[float],
                     col_widths: Sequence[float]) -> None:
    ws.sheet_view.showGridLines = False
    k = layout.scale
    w, h = layout.width * k, layout.height * k
    short_side, long_side = min(w, h), max(w, h)
    for p_short, p_long, code in PAPER_SIZES:
        if abs(p_short - short_side) <= PAPER_MATCH_PT and abs(p_long - long_side) <= PAPER_MATCH_PT:
            ws.page_setup.paperSize = code
            short_side, long_side = p_short, p_long
            break
    landscape = w > h
    ws.page_setup.orientation = "landscape" if landscape else "portrait"

    cl, ct, cr, cbm = (v * k for v in layout.content_box)
    left = clamp(cl / 72, *SIDE_MARGIN_IN)
    right = clamp((w - cr) / 72, *SIDE_MARGIN_IN)
    top = clamp(ct / 72, *END_MARGIN_IN)
    bottom = clamp((h - cbm) / 72, *END_MARGIN_IN)
    m = ws.page_margins
    m.left, m.right, m.top, m.bottom = (round(v, 2) for v in (left, right, top, bottom))
    m.header, m.footer = round(min(0.15, top / 2), 2), round(min(0.15, bottom / 2), 2)

    if len(page_heights) <= 1:
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        ws.page_setup.fitToWidth = 1
        ws.page_setup.fitToHeight = 1
        return
    paper_w, paper_h = (long_side, short_side) if landscape else (short_side, long_side)
    fit_w = (paper_w - (left + right) * 72) / max(sum(col_widths) * EXCEL_CHAR_PT, 1.0)
    fit_h = (paper_h - (top + bottom) * 72) / max(max(page_heights), 1.0)
    ws.page_setup.scale = int(clamp(int(PRINT_ROOM * min(fit_w, fit_h, 1.0)), 10, 100))


def group_layouts(layouts: Sequence[PageLayout]) -> list[SheetGroup]:
    groups: list[SheetGroup] = []
    for layout in layouts:
        if groups and layout.page_no == groups[-1][-1][0].page_no + 1:
            shift = column_shift(groups[-1][0][0].xs, layout.xs)
            if shift is not None:
                groups[-1].append((layout, shift))
                continue
        groups.append([(layout, 0)])
    return groups


def new_workbook() -> Any:
    from openpyxl.styles import Font
    from openpyxl.utils.indexed_list import IndexedList

    wb = openpyxl.Workbook()
    base = Font(name=BASE_FONT, size=BASE_FONT_SIZE)
    # Excel's column-width unit is a digit of the default font: keep that font fixed.
    wb._fonts = IndexedList([base])
    try:
        wb._named_styles["Normal"].font = base
    except Exception:
        pass
    wb.remove(wb.active)
    return wb


def save_workbook_atomic(wb: Any, path: str) -> None:
    """Saves beside the target and renames, so a failure never leaves a partial file."""
    folder = os.path.dirname(os.path.abspath(path))
    base = os.path.basename(path)
    for n in range(100):
        tmp = os.path.join(folder, ".%s.%d.%d.tmp" % (base, os.getpid(), n))
        try:
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)  # the umask decides the mode
        except FileExistsError:
            continue
        os.close(fd)
        break
    else:
        raise OSError("cannot create a temporary file beside " + path)
    try:
        wb.save(tmp)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def write_workbook(layouts: Sequence[PageLayout], path: str) -> int:
    from openpyxl.utils import get_column_letter
    from openpyxl.worksheet.pagebreak import Break

    groups = group_layouts(layouts)
    wb = new_workbook()
    cache = StyleCache()
    used: set[str] = set()
    for group in groups:
        ws = wb.create_sheet(title=sheet_title(group, used))
        offset = 0
        widths = list(group[0][0].col_widths)
        for n, (layout, shift) in enumerate(group):
            if n:
                ws.row_breaks.append(Break(id=offset))
            write_layout(ws, layout, offset, shift, cache)
            offset += layout.nrows
            for c, w in enumerate(layout.col_widths):
                j = shift + c
                if j >= len(widths):
                    widths.extend([0.0] * (j + 1 - len(widths)))
                widths[j] = max(widths[j], w)
        for j, w in enumerate(widths):
            ws.column_dimensions[get_column_letter(j + 1)].width = w
        apply_page_setup(ws, group[0][0], [sum(l.row_heights) for l, _ in group], widths)
    save_workbook_atomic(wb, path)
    return len(groups)


# ==== end of grid, cells, styles and workbook stages ====
