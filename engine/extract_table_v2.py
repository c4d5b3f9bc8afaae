#!/usr/bin/env python3
"""Table engine: the chosen pages of a PDF become one .xlsx workbook that
reproduces each page's layout; in unlock mode an unprotected copy of the PDF
goes to standard output.

The file is laid out in pipeline stages (characters, lines, rules, tables,
sampler, grid, cells, styles, workbook); each stage is a set of functions over
plain records, its constants at its top. The command line is at the end.
Geometry is in PDF points, origin at the page's top-left corner, `top` and
`bottom` growing downward; a box is (x0, top, x1, bottom).
"""
from __future__ import annotations

import argparse
import ctypes
import io
import json
import math
import os
import re
import subprocess
import sys
import traceback
from bisect import bisect_left, bisect_right
from collections import Counter
from dataclasses import dataclass, field, replace
from functools import lru_cache
from itertools import chain, compress
from typing import Any, Callable, Iterable, Iterator, NamedTuple, Optional, Sequence, TypedDict

try:
    import pdfplumber
except Exception:  # pragma: no cover - reported as a failure by main
    pdfplumber = None

try:
    import openpyxl
except Exception:  # pragma: no cover - reported as a failure by main
    openpyxl = None

try:
    import pypdfium2 as pdfium
except Exception:  # optional: no rendering, vector fills, no pictures
    pdfium = None

try:
    import pypdfium2.raw as pdfium_c
except Exception:  # optional: no text removal before rendering
    pdfium_c = None

try:
    from PIL import Image
except Exception:  # optional: no picture crops
    Image = None

try:
    import PyPDF2
except Exception:  # optional: one page-count source less
    PyPDF2 = None

Box = tuple[float, float, float, float]
RGB = tuple[int, int, int]
Matrix = tuple[float, float, float, float, float, float]


# ==== characters: geometry, colours, fonts, page characters ====

WHITE_LIMIT = 248
FOLD_TOL = 1.2  # a glyph repeated this close is one glyph printed twice (synthetic bold)
IDENTITY: Matrix = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)

# Colour spaces whose single component is a tint or a palette index, not a grey level.
TINT_SPACES = ("Separation", "Indexed")

SUBSET_PREFIX = re.compile(r"^[A-Z]{6}\+")
BOLD_HINT = re.compile(
    r"bold|black|heavy|semibold|demibold|extrabold|ultrabold|demi\b|[-,]bd\b|w[6-9]\b|-extra\b", re.I)
ITALIC_HINT = re.compile(r"italic|oblique|kursiv|[-,]it\b", re.I)
SERIF_HINT = re.compile(
    r"myeongjo|batang|serif|times|mincho|song|ming|garamond|georgia|roman|bodoni|cambria", re.I)
STYLE_TAIL = (
    "bold", "black", "heavy", "semibold", "demibold", "extrabold", "ultrabold", "semilight", "light",
    "thin", "medium", "regular", "book", "italic", "oblique", "psmt", "mt", "ps", "std", "pro", "lt",
    "it", "bd",
)
STYLE_TAIL_DIGIT = re.compile(r"w\d$")
HANGUL = re.compile("[\u1100-\u11FF\u3130-\u318F\uAC00-\uD7A3]")

_SELF_NAMED_FONTS = (
    "Noto Sans KR", "Noto Sans CJK KR", "Noto Serif KR", "Noto Sans", "Apple SD Gothic Neo", "Arial",
    "Arial Narrow", "Times New Roman", "Courier New", "Calibri", "Cambria", "Candara", "Consolas",
    "Constantia", "Corbel", "Tahoma", "Verdana", "Georgia", "Segoe UI", "Trebuchet MS", "Garamond",
    "Book Antiqua", "Century Gothic", "Lucida Console", "Symbol", "Wingdings", "MS Gothic", "MS PGothic",
    "MS Mincho", "Meiryo", "Yu Gothic", "SimSun", "SimHei", "Microsoft YaHei", "MingLiU",
)
FONT_FAMILIES: dict[str, str] = {name.lower().replace(" ", ""): name for name in _SELF_NAMED_FONTS}
FONT_FAMILIES.update({
    "malgungothic": "맑은 고딕", "gulim": "굴림", "gulimche": "굴림체", "dotum": "돋움",
    "dotumche": "돋움체", "batang": "바탕", "batangche": "바탕체", "gungsuh": "궁서",
    "gungsuhche": "궁서체", "nanumgothic": "나눔고딕", "nanumbarungothic": "나눔바른고딕",
    "nanummyeongjo": "나눔명조", "nanumsquare": "나눔스퀘어", "nanumgothiccoding": "나눔고딕코딩",
    "hcrdotum": "함초롬돋움", "hcrbatang": "함초롬바탕", "hygothicextra": "HY견고딕",
    "hygothicmedium": "HY중고딕", "hygraphicmedium": "HY그래픽", "hysmyeongjomedium": "HY신명조",
    "hyheadlinemedium": "HY헤드라인M", "helvetica": "Arial", "helveticaneue": "Arial",
    "times": "Times New Roman", "timesroman": "Times New Roman", "courier": "Courier New",
})

SYMBOL_GLYPHS: dict[str, dict[int, str]] = {
    "wingdings": {
        0x9F: "•", 0xA7: "▪", 0x6C: "●", 0x6E: "■", 0x6F: "□", 0x71: "❑", 0x75: "◆", 0x76: "❖",
        0xA8: "◻", 0xD8: "➢", 0xE8: "➔", 0xF0: "⇨", 0xFC: "✓", 0xFB: "✗", 0xFE: "☑", 0xA1: "○",
        0x77: "⬥", 0xA4: "◉", 0x9E: "\u00b7",
    },
    "symbol": {
        0xB7: "•", 0xA8: "♦", 0xAE: "→", 0xAC: "←", 0xAD: "↑", 0xAF: "↓", 0xB4: "×", 0xB1: "±",
        0xA3: "≤", 0xB3: "≥", 0xB0: "°", 0xD6: "√", 0xA5: "∞", 0xB9: "≠", 0xBB: "≈", 0xD7: "\u22c5",
        0xE0: "◊",
    },
}

BULLETS = frozenset("•▪●■□❑◆❖◻➢➔⇨✓✗☑○⬥◉\u00b7♦→◦‣⁃※")


@dataclass(slots=True)
class PageChar:
    text: str
    x0: float
    x1: float
    top: float
    bottom: float
    size: float
    font: str
    color: Optional[RGB]
    upright: bool = True
    matrix: Matrix = IDENTITY
    overprint: bool = False


class StyleKey(NamedTuple):
    family: Optional[str]
    serif: bool
    bold: bool
    italic: bool
    size: float
    color: Optional[RGB]


def _is_number(v: Any) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool) and not math.isnan(v)


def clamp(v: float, lo: float, hi: float) -> float:
    if v < lo:
        return lo
    if v > hi:
        return hi
    return v


def area(box: Sequence[float]) -> float:
    return max(0.0, box[2] - box[0]) * max(0.0, box[3] - box[1])


def overlap_area(a: Sequence[float], b: Sequence[float]) -> float:
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    if w <= 0 or h <= 0:
        return 0.0
    return w * h


def cluster_positions(values: Iterable[float], tol: float) -> list[float]:
    out: list[float] = []
    group: list[float] = []
    for v in sorted(values):
        if group and v - group[-1] > tol:
            out.append(sum(group) / len(group))
            group = []
        group.append(v)
    if group:
        out.append(sum(group) / len(group))
    return out


def nearest_index(values: Sequence[float], v: float) -> int:
    i = bisect_left(values, v)
    if i <= 0:
        return 0
    if i >= len(values):
        return len(values) - 1
    return i - 1 if v - values[i - 1] <= values[i] - v else i


def band_index(bounds: Sequence[float], v: float) -> int:
    last = max(0, len(bounds) - 2)
    return int(clamp(bisect_right(bounds, v) - 1, 0, last))


def pdf_color_rgb(value: Any, space: Optional[str] = None) -> Optional[RGB]:
    """RGB of a reader colour value; `space` is the colour space name when the reader gives one."""
    if value is None:
        return None
    if _is_number(value):
        comps = [value]
    elif isinstance(value, (list, tuple)):
        comps = list(value)
        if not all(_is_number(c) for c in comps):
            return None
    else:
        return None
    if len(comps) == 1 and space in TINT_SPACES:
        return None
    comps = [clamp(float(c), 0.0, 1.0) for c in comps]
    if len(comps) == 1:
        rgb = (comps[0],) * 3
    elif len(comps) == 3:
        rgb = tuple(comps)
    elif len(comps) == 4:
        c, m, y, k = comps
        rgb = ((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k))
    else:
        return None
    return tuple(int(round(ch * 255)) for ch in rgb)  # type: ignore[return-value]


def rgb_hex(rgb: RGB) -> str:
    return "%02X%02X%02X" % tuple(rgb)


def is_whiteish(rgb: Optional[RGB]) -> bool:
    return rgb is not None and all(ch >= WHITE_LIMIT for ch in rgb)


def is_black(rgb: Optional[RGB]) -> bool:
    return rgb is None or all(ch <= 8 for ch in rgb)


def _strip_style_tail(key: str) -> str:
    best = ""
    for word in STYLE_TAIL:
        if key.endswith(word) and len(word) > len(best):
            best = word
    if len(best) < 2 and STYLE_TAIL_DIGIT.search(key):
        best = key[-2:]
    return key[: len(key) - len(best)] if best else key


@lru_cache(maxsize=None)
def font_traits(name: str) -> tuple[Optional[str], bool, bool, bool]:
    """(family or none, bold, italic, serif) of a PDF font name."""
    base = SUBSET_PREFIX.sub("", name or "")
    bold = bool(BOLD_HINT.search(base))
    italic = bool(ITALIC_HINT.search(base))
    lower = base.lower()
    serif = bool(SERIF_HINT.search(base)) and "sans" not in lower
    full_key = re.sub(r"[^a-z0-9]", "", lower)
    short_key = re.sub(r"[^a-z0-9]", "", re.split(r"[-,+]", lower, maxsplit=1)[0])
    family = FONT_FAMILIES.get(full_key) or FONT_FAMILIES.get(short_key)
    while family is None and short_key:
        shorter = _strip_style_tail(short_key)
        if shorter == short_key:
            break
        short_key = shorter
        family = FONT_FAMILIES.get(short_key)
    return family, bold, italic, serif


def excel_font_name(family: Optional[str], serif: bool, text: str) -> str:
    if family:
        return family
    if HANGUL.search(text or ""):
        return "바탕" if serif else "맑은 고딕"
    return "Times New Roman" if serif else "Arial"


def _matrix4(matrix: Any) -> Optional[tuple[float, float, float, float]]:
    try:
        a, b, c, d = (float(v) for v in list(matrix)[:4])
    except Exception:
        return None
    if any(math.isnan(v) for v in (a, b, c, d)):
        return None
    return a, b, c, d


def is_skewed(matrix: Any) -> bool:
    m = _matrix4(matrix)
    if m is None:
        return False
    _, b, c, d = m
    return abs(b) < 1e-6 and abs(d) > 1e-6 and abs(c / d) > 0.15


def text_rotation(matrix: Any) -> int:
    m = _matrix4(matrix)
    if m is None:
        return 0
    angle = math.degrees(math.atan2(m[1], m[0]))
    if 45 <= angle <= 135:
        return 90
    if -135 <= angle <= -45:
        return 180
    return 0


def half_point(size: float) -> float:
    # round() rounds halves to even, as Excel-bound sizes need
    return round(size * 2) / 2


@lru_cache(maxsize=4096)
def _skewed4(a: float, b: float, c: float, d: float) -> bool:
    return is_skewed((a, b, c, d))


def style_key(ch: PageChar) -> StyleKey:
    family, bold, italic, serif = font_traits(ch.font)
    m = ch.matrix
    return StyleKey(family, serif, bold or ch.overprint, italic or _skewed4(m[0], m[1], m[2], m[3]),
                    half_point(ch.size), ch.color)


def dominant_style(chars: Iterable[PageChar]) -> Optional[StyleKey]:
    weights: dict[StyleKey, int] = {}
    for ch in chars:
        if is_blank(ch.text):
            continue
        key = style_key(ch)
        weights[key] = weights.get(key, 0) + len(ch.text)
    if not weights:
        return None
    return max(weights.items(), key=lambda kv: kv[1])[0]


def is_blank(text: str) -> bool:
    return not text.strip()


def symbol_text(text: str, font: str) -> Optional[str]:
    lower = (font or "").lower()
    if "wingding" in lower:
        table = SYMBOL_GLYPHS["wingdings"]
    elif "symbol" in lower:
        table = SYMBOL_GLYPHS["symbol"]
    else:
        return None
    if len(text) != 1:
        return None
    code = ord(text)
    if 0xF020 <= code <= 0xF0FF:
        code -= 0xF000
    return table.get(code)


def _char_matrix(value: Any) -> Matrix:
    try:
        vals = tuple(float(v) for v in value)
    except Exception:
        return IDENTITY
    if len(vals) != 6 or any(math.isnan(v) for v in vals):
        return IDENTITY
    return vals  # type: ignore[return-value]


def turned_size(matrix: Matrix, width: float, height: float, size: float) -> float:
    """Font size of a glyph that is not upright. The reader takes a glyph's box height for its size,
    which for a glyph turned a quarter is its advance: such a glyph takes its box width. At other
    angles the glyph's own height is solved from its box and the matrix's angle, where that is well
    defined (away from the diagonals); elsewhere the reader's size stays."""
    a, b = matrix[0], matrix[1]
    norm = math.hypot(a, b)
    if norm <= 1e-9:
        return size
    cos, sin = abs(a) / norm, abs(b) / norm
    if cos <= 1e-6:
        return width if width > 0 else size
    det = sin * sin - cos * cos
    if abs(det) < 0.5:
        return size
    glyph = (width * sin - height * cos) / det
    return glyph if glyph > 0 else size


def is_bold_twin(earlier: PageChar, x0: float, top: float) -> bool:
    """Whether a repeat of `earlier`'s glyph at (x0, top) is the same glyph printed again to look bold:
    such a twin sits a fraction of a point away, less than half the glyph's advance, while the next
    letter of a double "ll" at a small size lies a full advance away, which may be under FOLD_TOL."""
    dx, dt = abs(earlier.x0 - x0), abs(earlier.top - top)
    return dx <= FOLD_TOL and dt <= FOLD_TOL and max(dx, dt) < 0.5 * (earlier.x1 - earlier.x0)


def _char_colour(value: Any, space: Any, known: dict[Any, Optional[RGB]]) -> Optional[RGB]:
    """`pdf_color_rgb` of a character's colour, through the page's table of colours met so far
    (a page repeats a few colours over thousands of characters)."""
    try:
        key = (type(value), value, space)  # the type too: True and 1 are equal keys
        return known[key]
    except KeyError:
        rgb = known[key] = pdf_color_rgb(value, space)
        return rgb
    except TypeError:  # a value that cannot be a key
        return pdf_color_rgb(value, space)


def load_chars(page: Any) -> list[PageChar]:
    """The page's characters as `PageChar` records; a glyph printed twice becomes one bold one."""
    bx0, btop, bx1, bbottom = (float(v) for v in page.bbox)
    out: list[PageChar] = []
    seen: dict[tuple[str, int, int], list[PageChar]] = {}
    colours: dict[Any, Optional[RGB]] = {}
    for raw in page.chars:
        text = raw.get("text") or ""
        if not isinstance(text, str) or not text:
            continue
        coords = [raw.get(k) for k in ("x0", "x1", "top", "bottom")]
        if not all(_is_number(v) for v in coords):
            continue
        x0, x1, top, bottom = (float(v) for v in coords)
        cx, cy = (x0 + x1) / 2, (top + bottom) / 2
        if cx < bx0 - 1 or cx > bx1 + 1 or cy < btop - 1 or cy > bbottom + 1:
            continue
        size = raw.get("size")
        if not _is_number(size) or size <= 0:
            size = max(bottom - top, 1.0)
        font = raw.get("fontname")
        font = font if isinstance(font, str) else ""
        mapped = symbol_text(text, font)
        if mapped is not None:
            text, font = mapped, ""
        upright = True if raw.get("upright") is None else bool(raw.get("upright"))
        matrix = _char_matrix(raw.get("matrix"))
        if not upright:
            size = turned_size(matrix, x1 - x0, bottom - top, float(size))
        ch = PageChar(text, x0, x1, top, bottom, float(size), font,
                      _char_colour(raw.get("non_stroking_color"), raw.get("ncs"), colours), upright, matrix)
        if not is_blank(text):
            # cells as wide as the tolerance: a twin within it is always in one of the nine around
            kx, kt = math.floor(x0 / FOLD_TOL), math.floor(top / FOLD_TOL)
            twin = None
            for dx in (-1, 0, 1):
                for dt in (-1, 0, 1):
                    for earlier in seen.get((text, kx + dx, kt + dt), ()):
                        if is_bold_twin(earlier, x0, top):
                            twin = earlier
                            break
                    if twin:
                        break
                if twin:
                    break
            if twin is not None:
                twin.overprint = True
                continue
            seen.setdefault((text, kx, kt), []).append(ch)
        out.append(ch)
    return out


# ==== lines: segments, text lines, vertical runs ====

SPACE_GAP_RATIO = 0.22
SPLIT_MIN_GAP = 3.5
SPLIT_GAP_RATIO = 0.9
FILLED_GAP_RATIO = 2.2
BULLET_GAP_RATIO = 3.5
LINE_JOIN_RATIO = 0.45
BLANK_JOIN_RATIO = 0.6
MONO_HINT = re.compile(r"courier|mono|consol|typewriter|fixed|lucidaconsole|ocr-?b", re.I)
MONO_SPLIT_BLANKS = 2  # blanks that part columns of typewriter text
LEADER_DOTS = 4  # dots that end a leader, whose gap then parts its columns
BULLET_MARK_MIN, BULLET_MARK_MAX = 1.5, 7.0
BULLET_MARK_REACH = 18.0


@dataclass(slots=True)
class TextSegment:
    x0: float
    x1: float
    top: float
    bottom: float
    chars: list[PageChar]
    all_chars: list[PageChar]
    text: str


@dataclass(slots=True)
class TextLine:
    x0: float
    x1: float
    top: float
    bottom: float
    cy: float
    h: float
    chars: list[PageChar]
    all_chars: list[PageChar]
    segs: list[TextSegment]
    text: str


@dataclass(slots=True)
class VerticalRun:
    x0: float
    x1: float
    top: float
    bottom: float
    chars: list[PageChar]
    text: str
    rotation: int


def chars_text(chars: Iterable[PageChar]) -> str:
    parts: list[str] = []
    prev: Optional[PageChar] = None
    pending = False
    for ch in sorted(chars, key=lambda c: c.x0):
        if is_blank(ch.text):
            pending = True
            continue
        if prev is not None:
            gap = ch.x0 - prev.x1
            if pending or gap > SPACE_GAP_RATIO * max(ch.size, prev.size, 1.0):
                parts.append(" ")
        parts.append(ch.text)
        prev = ch
        pending = False
    return "".join(parts)


def make_segment(chars: list[PageChar]) -> Optional[TextSegment]:
    solid = [c for c in chars if not is_blank(c.text)]
    if not solid:
        return None
    return TextSegment(min(c.x0 for c in solid), max(c.x1 for c in solid), min(c.top for c in solid),
                       max(c.bottom for c in solid), solid, list(chars), chars_text(chars))


@lru_cache(maxsize=None)
def is_monospace(font: str) -> bool:
    return bool(MONO_HINT.search(font or ""))


def _leader_end(group: Sequence[PageChar]) -> bool:
    """Whether the group's text ends in a leader of dots."""
    dots = 0
    for c in reversed(group):
        if is_blank(c.text):
            continue
        if c.text != ".":
            break
        dots += 1
    return dots >= LEADER_DOTS


def split_segments(chars: Sequence[PageChar]) -> list[TextSegment]:
    """Segments of one line's characters (by x0, blanks included)."""
    groups: list[list[PageChar]] = []
    group: list[PageChar] = []
    right: Optional[float] = None
    blank_span: Optional[tuple[float, float]] = None
    blanks = 0
    last: Optional[PageChar] = None  # the group's last non-blank character
    for ch in chars:
        if is_blank(ch.text):
            if group:
                group.append(ch)
                blanks += 1
                blank_span = (ch.x0, ch.x1) if blank_span is None else (
                    min(blank_span[0], ch.x0), max(blank_span[1], ch.x1))
            continue
        if right is not None:
            size = max(ch.size, 1.0)
            gap = ch.x0 - right
            filled = (blank_span is not None and blank_span[0] <= right + 1.0
                      and blank_span[1] >= ch.x0 - 1.0)
            bullet = not groups and all(c.text in BULLETS for c in group if not is_blank(c.text))
            # Typewriter columns are parted by two blanks, and a leader's dots end at its column.
            parted = ((blanks >= MONO_SPLIT_BLANKS and last is not None and is_monospace(last.font))
                      or (filled and ch.text != "." and _leader_end(group)))
            if parted or (gap > max(SPLIT_MIN_GAP, SPLIT_GAP_RATIO * size)
                          and not (filled and gap <= FILLED_GAP_RATIO * size)
                          and not (bullet and gap <= BULLET_GAP_RATIO * size)):
                groups.append(group)
                group = []
                right = None
        group.append(ch)
        right = ch.x1 if right is None else max(right, ch.x1)
        blank_span = None
        blanks = 0
        last = ch
    if group:
        groups.append(group)
    return [seg for seg in map(make_segment, groups) if seg is not None]


def group_lines(chars: Iterable[PageChar]) -> list[TextLine]:
    """Text lines of the upright characters, ordered by vertical centre."""
    upright = [c for c in chars if c.upright]
    solid = sorted((c for c in upright if not is_blank(c.text)), key=lambda c: (c.top + c.bottom) / 2)
    rows: list[list[Any]] = []  # [cy, h, chars, blanks]
    for ch in solid:
        cy = (ch.top + ch.bottom) / 2
        h = max(ch.bottom - ch.top, 0.5)
        if rows and abs(cy - rows[-1][0]) <= LINE_JOIN_RATIO * max(h, rows[-1][1]):
            row = rows[-1]
            row[2].append(ch)
            row[0] += (cy - row[0]) / len(row[2])
            row[1] = max(row[1], h)
        else:
            rows.append([cy, h, [ch], []])
    if rows:
        for ch in upright:
            if not is_blank(ch.text):
                continue
            cy = (ch.top + ch.bottom) / 2
            best = min(rows, key=lambda r: abs(cy - r[0]))
            if abs(cy - best[0]) <= BLANK_JOIN_RATIO * best[1]:
                best[3].append(ch)
    lines: list[TextLine] = []
    for cy, h, solid_chars, blanks in rows:
        all_chars = sorted(solid_chars + blanks, key=lambda c: c.x0)
        segs = split_segments(all_chars)
        if not segs:
            continue
        ordered = sorted(solid_chars, key=lambda c: c.x0)
        lines.append(TextLine(min(c.x0 for c in ordered), max(c.x1 for c in ordered),
                              min(c.top for c in ordered), max(c.bottom for c in ordered), cy, h,
                              ordered, all_chars, segs, " ".join(s.text for s in segs)))
    lines.sort(key=lambda ln: ln.cy)
    return lines


def _filled_shapes(page: Any) -> Iterator[dict]:
    for obj in list(getattr(page, "rects", ())) + list(getattr(page, "curves", ())):
        if obj.get("fill"):
            yield obj


def _obj_box(obj: dict) -> Optional[Box]:
    try:
        box = tuple(float(obj[k]) for k in ("x0", "top", "x1", "bottom"))
    except Exception:
        return None
    if any(math.isnan(v) for v in box):
        return None
    return box  # type: ignore[return-value]


def attach_bullets(page: Any, lines: list[TextLine]) -> None:
    """Puts drawn bullet marks (small filled squares or dots) in front of the lines they lead."""
    marks = []
    for obj in _filled_shapes(page):
        box = _obj_box(obj)
        if box is None:
            continue
        w, h = box[2] - box[0], box[3] - box[1]
        if (BULLET_MARK_MIN <= w <= BULLET_MARK_MAX and BULLET_MARK_MIN <= h <= BULLET_MARK_MAX
                and abs(w - h) <= 1.0):
            marks.append((tuple(round(v, 1) for v in box), pdf_color_rgb(obj.get("non_stroking_color"))))
    if not marks:
        return
    for line in lines:
        first = line.segs[0]
        for (mx0, mtop, mx1, mbottom), color in marks:
            mcy = (mtop + mbottom) / 2
            if mx1 <= first.x0 + 0.5 and first.x0 - mx1 <= BULLET_MARK_REACH and line.top <= mcy <= line.bottom:
                base = first.chars[0]
                bullet = replace(base, text="•", x0=mx0, x1=mx1, color=color, overprint=False)
                blank = replace(base, text=" ", x0=mx1, x1=first.x0)
                first.chars.insert(0, bullet)
                first.all_chars[0:0] = [bullet, blank]
                first.text = "• " + first.text
                line.text = "• " + line.text
                first.x0 = mx0
                line.x0 = mx0
                break


def vertical_runs(chars: Iterable[PageChar]) -> list[VerticalRun]:
    """Runs of characters that are not upright (rotated text), one per column of glyphs."""
    solid = [c for c in chars if not c.upright and not is_blank(c.text)]
    solid.sort(key=lambda c: ((c.x0 + c.x1) / 2, c.top))
    groups: list[list[Any]] = []  # [reference centre, lowest bottom, chars]
    for ch in solid:
        cx = (ch.x0 + ch.x1) / 2
        if (groups and abs(cx - groups[-1][0]) <= 0.5 * max(ch.x1 - ch.x0, 1.0)
                and ch.top - groups[-1][1] <= 1.5 * max(ch.size, 1.0)):
            groups[-1][2].append(ch)
            groups[-1][1] = max(groups[-1][1], ch.bottom)
        else:
            groups.append([cx, ch.bottom, [ch]])
    runs = []
    for _, _, members in groups:
        rotation = text_rotation(members[0].matrix)
        ordered = sorted(members, key=lambda c: c.top, reverse=rotation == 90)
        runs.append(VerticalRun(min(c.x0 for c in members), max(c.x1 for c in members),
                                min(c.top for c in members), max(c.bottom for c in members),
                                ordered, "".join(c.text for c in ordered), rotation))
    return runs


# ==== rules: straight strokes and barcodes ====

AXIS_TOL = 0.8
MIN_RULE_LEN = 1.5
THIN_FILL_MIN, THIN_FILL_MAX, THIN_FILL_LONG = 0.05, 2.6, 3.0
BAR_MIN_LEN = 8.0
BAR_MAX_WIDTH = 6.0
BAR_GROUP_TOL = 1.5
BAR_MAX_STEP = 10.0
BARCODE_MIN_BARS = 8
BARCODE_MAX_SPAN = 400.0
BARCODE_JOIN_GAP = 12.0
BAR_BOX_TOL = 1.0  # how far a bar may reach beyond its barcode's box


class RuleSegment(NamedTuple):
    position: float
    start: float
    end: float
    width: float
    color: Optional[RGB]
    dash: float


def rule_sort_key(rule: RuleSegment) -> tuple[float, float, float, float]:
    # colours take no part: a rule without colour must sort beside one with
    return rule.position, rule.start, rule.end, rule.width


def _stroke_width(obj: dict) -> float:
    w = obj.get("linewidth")
    if not _is_number(w):
        return 1.0
    return 0.3 if w <= 0 else float(w)


def _stroke_dash(obj: dict) -> float:
    dash = obj.get("dash")
    if not dash:
        return 0.0
    try:
        array = list(dash[0])
        if not any(float(v) > 0 for v in array):
            return 0.0
        return max(float(array[0]), 0.01)
    except Exception:
        return 0.0


def _piece(xa: float, ya: float, xb: float, yb: float, width: float, color: Optional[RGB], dash: float,
           hs: list[RuleSegment], vs: list[RuleSegment]) -> None:
    if abs(ya - yb) <= AXIS_TOL and abs(xb - xa) >= MIN_RULE_LEN:
        hs.append(RuleSegment((ya + yb) / 2, min(xa, xb), max(xa, xb), width, color, dash))
    elif abs(xa - xb) <= AXIS_TOL and abs(yb - ya) >= MIN_RULE_LEN:
        vs.append(RuleSegment((xa + xb) / 2, min(ya, yb), max(ya, yb), width, color, dash))


def _thin_fill(obj: dict, hs: list[RuleSegment], vs: list[RuleSegment]) -> None:
    box = _obj_box(obj)
    if box is None:
        return
    x0, top, x1, bottom = box
    w, h = x1 - x0, bottom - top
    small, large = min(w, h), max(w, h)
    if not (THIN_FILL_MIN < small <= THIN_FILL_MAX and large >= THIN_FILL_LONG):
        return
    color = pdf_color_rgb(obj.get("non_stroking_color"))
    if h <= w:
        hs.append(RuleSegment((top + bottom) / 2, x0, x1, small, color, 0.0))
    else:
        vs.append(RuleSegment((x0 + x1) / 2, top, bottom, small, color, 0.0))


def _points(obj: dict) -> list[tuple[float, float]]:
    pts = obj.get("pts")
    out = []
    for pt in pts or ():
        try:
            out.append((float(pt[0]), float(pt[1])))
        except Exception:
            continue
    return out


def collect_rules(page: Any) -> tuple[list[RuleSegment], list[RuleSegment]]:
    """Every straight horizontal and vertical stroke of the page, whatever object draws it."""
    hs: list[RuleSegment] = []
    vs: list[RuleSegment] = []
    for obj in getattr(page, "lines", ()):
        width, dash = _stroke_width(obj), _stroke_dash(obj)
        color = pdf_color_rgb(obj.get("stroking_color"))
        pts = _points(obj)
        if len(pts) < 2:
            box = _obj_box(obj)
            if box is None:
                continue
            pts = [(box[0], box[1]), (box[2], box[3])]
        for (xa, ya), (xb, yb) in zip(pts, pts[1:]):
            _piece(xa, ya, xb, yb, width, color, dash, hs, vs)
    for obj in getattr(page, "rects", ()):
        box = _obj_box(obj)
        if box is None:
            continue
        x0, top, x1, bottom = box
        if obj.get("stroke"):
            width, dash = _stroke_width(obj), _stroke_dash(obj)
            color = pdf_color_rgb(obj.get("stroking_color"))
            if bottom - top <= AXIS_TOL:
                cy = (top + bottom) / 2
                _piece(x0, cy, x1, cy, width, color, dash, hs, vs)
            elif x1 - x0 <= AXIS_TOL:
                cx = (x0 + x1) / 2
                _piece(cx, top, cx, bottom, width, color, dash, hs, vs)
            else:
                _piece(x0, top, x1, top, width, color, dash, hs, vs)
                _piece(x0, bottom, x1, bottom, width, color, dash, hs, vs)
                _piece(x0, top, x0, bottom, width, color, dash, hs, vs)
                _piece(x1, top, x1, bottom, width, color, dash, hs, vs)
        if obj.get("fill"):
            _thin_fill(obj, hs, vs)
    for obj in getattr(page, "curves", ()):
        if obj.get("stroke"):
            width, dash = _stroke_width(obj), _stroke_dash(obj)
            color = pdf_color_rgb(obj.get("stroking_color"))
            path = obj.get("path")
            if path:
                start = cur = None
                for cmd in path:
                    try:
                        op = cmd[0]
                        pts = [(float(p[0]), float(p[1])) for p in cmd[1:]]
                    except Exception:
                        continue
                    if op == "m" and pts:
                        start = cur = pts[-1]
                    elif op == "l" and pts:
                        if cur is not None:
                            _piece(cur[0], cur[1], pts[-1][0], pts[-1][1], width, color, dash, hs, vs)
                        cur = pts[-1]
                    elif op in ("c", "v", "y") and pts:
                        cur = pts[-1]
                    elif op == "h":
                        if cur is not None and start is not None:
                            _piece(cur[0], cur[1], start[0], start[1], width, color, dash, hs, vs)
                        cur = start
            else:
                pts = _points(obj)
                for (xa, ya), (xb, yb) in zip(pts, pts[1:]):
                    _piece(xa, ya, xb, yb, width, color, dash, hs, vs)
        if obj.get("fill"):
            _thin_fill(obj, hs, vs)
    hs.sort(key=rule_sort_key)
    vs.sort(key=rule_sort_key)
    return hs, vs


def _bar_regions(bars: list[tuple[float, float, float, float]]) -> list[tuple[float, float, float, float]]:
    """(position lo, position hi, start, end) of every barcode-like run of parallel bars."""
    unique = sorted(set(tuple(round(v, 2) for v in bar) for bar in bars), key=lambda b: (b[1], b[2]))
    groups: list[list[tuple[float, ...]]] = []
    for bar in unique:
        for group in groups:
            if abs(group[0][1] - bar[1]) <= BAR_GROUP_TOL and abs(group[0][2] - bar[2]) <= BAR_GROUP_TOL:
                group.append(bar)
                break
        else:
            groups.append([bar])
    regions = []
    for group in groups:
        group.sort(key=lambda b: b[0])
        runs = [[group[0]]]
        for bar in group[1:]:
            if bar[0] - runs[-1][-1][0] > BAR_MAX_STEP:
                runs.append([bar])
            else:
                runs[-1].append(bar)
        for run in runs:
            if len(run) >= BARCODE_MIN_BARS and run[-1][0] - run[0][0] <= BARCODE_MAX_SPAN:
                regions.append((run[0][0] - run[0][3], run[-1][0] + run[-1][3],
                                min(b[1] for b in run), max(b[2] for b in run)))
    return regions


def split_barcodes(page: Any, hrules: list[RuleSegment], vrules: list[RuleSegment]
                   ) -> tuple[list[Box], list[RuleSegment], list[RuleSegment]]:
    """Takes barcode bars out of the rule lists; answers (barcode boxes, horizontal, vertical rules)."""
    vbars: list[tuple[float, float, float, float]] = []
    hbars: list[tuple[float, float, float, float]] = []
    for obj in getattr(page, "rects", ()):
        if not obj.get("fill"):
            continue
        box = _obj_box(obj)
        if box is None:
            continue
        x0, top, x1, bottom = box
        w, h = x1 - x0, bottom - top
        if 0.1 < w <= BAR_MAX_WIDTH and h >= BAR_MIN_LEN and h >= 3 * w:
            vbars.append(((x0 + x1) / 2, top, bottom, w))
        if 0.1 < h <= BAR_MAX_WIDTH and w >= BAR_MIN_LEN and w >= 3 * h:
            hbars.append(((top + bottom) / 2, x0, x1, h))
    vbars += [(r.position, r.start, r.end, r.width) for r in vrules if r.end - r.start >= BAR_MIN_LEN]
    hbars += [(r.position, r.start, r.end, r.width) for r in hrules if r.end - r.start >= BAR_MIN_LEN]
    regions: list[list[float]] = [[p0, s, p1, e] for p0, p1, s, e in _bar_regions(vbars)]
    regions += [[s, p0, e, p1] for p0, p1, s, e in _bar_regions(hbars)]
    if not regions:
        return [], hrules, vrules
    for region in regions:
        for pos, start, end, w in vbars:
            if (region[0] - 1 <= pos <= region[2] + 1 and start <= region[3] and end >= region[1]):
                region[0] = min(region[0], pos - w / 2)
                region[2] = max(region[2], pos + w / 2)
                region[1] = min(region[1], start)
                region[3] = max(region[3], end)
    regions.sort(key=lambda r: (r[0], r[1], r[2], r[3]))
    boxes: list[list[float]] = []
    for r in regions:
        if boxes:
            prev = boxes[-1]
            if r[0] <= prev[2] + BARCODE_JOIN_GAP and r[1] < prev[3] and r[3] > prev[1]:
                boxes[-1] = [min(prev[0], r[0]), min(prev[1], r[1]), max(prev[2], r[2]), max(prev[3], r[3])]
                continue
        boxes.append(list(r))
    out = [tuple(b) for b in boxes]

    def inside(x: float, y: float) -> bool:
        return any(b[0] - 1 <= x <= b[2] + 1 and b[1] - 1 <= y <= b[3] + 1 for b in out)

    h_left = [r for r in hrules if not inside((r.start + r.end) / 2, r.position)]
    v_left = [r for r in vrules if not inside(r.position, (r.start + r.end) / 2)]
    return out, h_left, v_left  # type: ignore[return-value]


# ==== tables: ruled tables and their text ====

TABLE_SETTINGS = {
    "vertical_strategy": "lines",
    "horizontal_strategy": "lines",
    "snap_tolerance": 3,
    "join_tolerance": 3,
    "intersection_tolerance": 3,
    "edge_min_length": 3,
}
MIN_CELL_SIDE = 0.5
FRAME_CELL_SHARE = 0.5
TABLE_OVERLAP_SHARE = 0.3
EDGE_CLUSTER_TOL = 1.0
BAND_MEMBER_TOL = 1.0
WRAP_SPACE_EM = 0.25  # the width of a word space, in font sizes, for the fit test of wrapped text
# Words and marks that never end a phrase: a line ending in one runs on below.
RUN_ON_WORDS = frozenset(("and", "or", "of", "the", "a", "an", "to", "for", "in", "on", "with", "by", "&"))
RUN_ON_MARKS = frozenset(",-\u2010\u2013")
WRAP_PAD_EM = 1.0  # the most a cell's inner padding is taken to be, in font sizes, for the same test
UNSEEN_FILL_TOL = 8  # per RGB channel: a fill this close to what lies behind it cannot be seen
FILL_CONTAIN_TOL = 0.5
# A ruled frame around an unruled listing: its wide cell's lines, their share of the table's and
# the share of them that fall into several segments.
LISTING_MIN_LINES = 4
LISTING_LINE_SHARE = 0.4
LISTING_PARTED_SHARE = 0.3
WHITE: RGB = (255, 255, 255)


@dataclass(slots=True)
class TableItem:
    bbox: Box
    chars: list[PageChar]
    lines: list[TextLine]
    runs: list[VerticalRun]


@dataclass(slots=True)
class RuledTable:
    bbox: Box
    cells: list[Box]
    xs: list[float]
    ys: list[float]
    grid: dict[tuple[int, int], int] = field(default_factory=dict)
    cell_chars: list[list[PageChar]] = field(default_factory=list)
    items: list[TableItem] = field(default_factory=list)
    has_text: bool = False


def make_item(bbox: Box, chars: list[PageChar]) -> TableItem:
    return TableItem(tuple(bbox), chars, group_lines(chars), vertical_runs(chars))  # type: ignore[arg-type]


def _fill_rgb(obj: dict) -> Optional[RGB]:
    """The RGB of a shape's fill when it is given in three or four components (one-component
    colours may be spot tints, whose look the value does not tell)."""
    value = obj.get("non_stroking_color")
    if not isinstance(value, (list, tuple)) or len(value) not in (3, 4):
        return None
    return pdf_color_rgb(value)


def unseen_fills(rects: Sequence[dict]) -> set[int]:
    """Indexes of the filled, unstroked rectangles whose colour matches what lies behind them
    (the white page, or the smallest earlier filled rectangle that contains them, the last drawn
    of equal ones, as it covers the others): they draw nothing a reader sees, so they must not
    open rows or columns."""
    behind: list[tuple[Box, float, Optional[RGB]]] = []  # earlier filled rectangles
    unseen: set[int] = set()
    for idx, obj in enumerate(rects):
        if not obj.get("fill"):
            continue
        box = _obj_box(obj)
        if box is None:
            continue
        own = _fill_rgb(obj)
        if own is not None and not obj.get("stroke"):
            x0, top, x1, bottom = box
            under: Optional[RGB] = WHITE
            smallest = math.inf
            for (bx0, btop, bx1, bbottom), size, rgb in behind:
                if (size <= smallest and bx0 - FILL_CONTAIN_TOL <= x0 and x1 <= bx1 + FILL_CONTAIN_TOL
                        and btop - FILL_CONTAIN_TOL <= top and bottom <= bbottom + FILL_CONTAIN_TOL):
                    smallest, under = size, rgb
            if under is not None and all(abs(a - b) <= UNSEEN_FILL_TOL for a, b in zip(own, under)):
                unseen.add(idx)
        behind.append((box, area(box), pdf_color_rgb(obj.get("non_stroking_color"))))
    return unseen


def _finder_settings(page: Any, barcodes: Sequence[Box] = ()) -> dict:
    """The finder's settings; when some fills cannot be seen or the page holds barcodes, the
    page's edges without those of the unseen fills and of the barcodes' bars."""
    rects = list(getattr(page, "rects", ()) or ())
    unseen = unseen_fills(rects)
    if (not unseen and not barcodes) or pdfplumber is None:
        return TABLE_SETTINGS
    from pdfplumber.utils import curve_to_edges, line_to_edge, rect_to_edges

    def seen(obj: dict) -> bool:
        box = _obj_box(obj)
        return box is None or not any(
            b[0] - BAR_BOX_TOL <= box[0] and box[2] <= b[2] + BAR_BOX_TOL
            and b[1] - BAR_BOX_TOL <= box[1] and box[3] <= b[3] + BAR_BOX_TOL for b in barcodes)

    edges = [line_to_edge(obj) for obj in getattr(page, "lines", ()) if seen(obj)]
    edges += [e for i, obj in enumerate(rects) if i not in unseen and seen(obj) for e in rect_to_edges(obj)]
    edges += [e for obj in getattr(page, "curves", ()) if seen(obj) for e in curve_to_edges(obj)]
    edges = [e for e in edges if e.get("width" if e["orientation"] == "h" else "height", 0) >= 1]
    return dict(TABLE_SETTINGS, vertical_strategy="explicit", horizontal_strategy="explicit",
                explicit_vertical_lines=[e for e in edges if e["orientation"] == "v"],
                explicit_horizontal_lines=[e for e in edges if e["orientation"] == "h"])


def _holds_text(box: Box, chars: Iterable[PageChar]) -> bool:
    """Whether characters stand among the bars of a barcode box: then the bars are a table's rows
    or columns ruled close together, not a barcode, and the finder keeps their edges."""
    return any(box[0] <= (c.x0 + c.x1) / 2 <= box[2] and box[1] <= (c.top + c.bottom) / 2 <= box[3]
               for c in chars if not is_blank(c.text))


def find_tables(page: Any, page_area: float, barcodes: Sequence[Box] = ()) -> list[RuledTable]:
    """The ruled tables of the page that count as tables, largest first; the bars of the
    barcode boxes give the finder no edges."""
    try:
        settings = _finder_settings(page, barcodes)
    except Exception:  # shapes the filter cannot read: the finder judges them as drawn
        settings = TABLE_SETTINGS
    try:
        found = page.find_tables(settings)
    except Exception:
        return []
    tables = []
    for table in found:
        cells = []
        for cell in table.cells:
            try:
                box = tuple(float(v) for v in cell)
            except Exception:
                continue
            if box[2] - box[0] >= MIN_CELL_SIDE and box[3] - box[1] >= MIN_CELL_SIDE:
                cells.append(box)
        if len(cells) < 2 or max(area(c) for c in cells) > FRAME_CELL_SHARE * page_area:
            continue
        xs = cluster_positions([c[0] for c in cells] + [c[2] for c in cells], EDGE_CLUSTER_TOL)
        ys = cluster_positions([c[1] for c in cells] + [c[3] for c in cells], EDGE_CLUSTER_TOL)
        if len(xs) < 3 or len(ys) < 2:
            continue
        tables.append(RuledTable(tuple(float(v) for v in table.bbox), cells, xs, ys))  # type: ignore[arg-type]
    tables.sort(key=lambda t: -area(t.bbox))
    kept: list[RuledTable] = []
    for table in tables:
        own = area(table.bbox)
        if all(overlap_area(table.bbox, k.bbox) <= TABLE_OVERLAP_SHARE * own for k in kept):
            kept.append(table)
    return kept


def attach_table_text(tables: list[RuledTable], chars: Iterable[PageChar]) -> list[PageChar]:
    """Hands each character to its table cell; answers the characters outside every cell."""
    for table in tables:
        table.grid = {}
        for idx, (x0, top, x1, bottom) in enumerate(table.cells):
            c0, c1 = nearest_index(table.xs, x0), nearest_index(table.xs, x1)
            r0, r1 = nearest_index(table.ys, top), nearest_index(table.ys, bottom)
            for r in range(r0, r1):
                for c in range(c0, c1):
                    table.grid[(r, c)] = idx
        table.cell_chars = [[] for _ in table.cells]
    free: list[PageChar] = []
    for ch in chars:
        cx, cy = (ch.x0 + ch.x1) / 2, (ch.top + ch.bottom) / 2
        for table in tables:
            bx0, btop, bx1, bbottom = table.bbox
            if bx0 - 0.5 <= cx <= bx1 + 0.5 and btop - 0.5 <= cy <= bbottom + 0.5:
                idx = table.grid.get((band_index(table.ys, cy), band_index(table.xs, cx)))
                if idx is None:
                    free.append(ch)
                else:
                    table.cell_chars[idx].append(ch)
                break
        else:
            free.append(ch)
    for table in tables:
        table.items = [make_item(cell, cc) for cell, cc in zip(table.cells, table.cell_chars)]
        table.has_text = any(item.lines or item.runs for item in table.items)
    return free


def is_framed_listing(table: RuledTable) -> bool:
    """Whether the table is a frame around an unruled listing: one cell spanning an inner column
    line holds most of the table's lines, and many of them fall into several segments. Such a
    table is given up, its text laid out as free text."""
    total = sum(len(it.lines) for it in table.items)
    for item in table.items:
        x0, x1 = item.bbox[0], item.bbox[2]
        n = len(item.lines)
        if (n < LISTING_MIN_LINES or n < LISTING_LINE_SHARE * total
                or not any(x0 + BAND_MEMBER_TOL < x < x1 - BAND_MEMBER_TOL for x in table.xs)):
            continue
        parted = sum(1 for ln in item.lines if len(ln.segs) >= 2)
        if parted >= LISTING_MIN_LINES and parted >= LISTING_PARTED_SHARE * n:
            return True
    return False


def split_item(item: TableItem, cuts: Sequence[float], axis: str) -> list[TableItem]:
    """Pieces of an item cut at ascending positions along "x" or "y"; whole when text straddles a cut."""
    x0, top, x1, bottom = item.bbox
    if axis == "y":
        for line in item.lines:
            if any(line.top + 0.5 < y < line.bottom - 0.5 for y in cuts):
                return [item]
        edges = [top, *cuts, bottom]
    else:
        for line in item.lines:
            for seg in line.segs:
                if any(seg.x0 + 0.5 < x < seg.x1 - 0.5 for x in cuts):
                    return [item]
        edges = [x0, *cuts, x1]
    buckets: list[list[PageChar]] = [[] for _ in range(len(edges) - 1)]
    last = len(buckets) - 1
    for ch in item.chars:
        c = (ch.top + ch.bottom) / 2 if axis == "y" else (ch.x0 + ch.x1) / 2
        for i in range(len(buckets)):
            if edges[i] <= c < edges[i + 1] or (i == last and c == edges[i + 1]):
                buckets[i].append(ch)
                break
    pieces = []
    for i, members in enumerate(buckets):
        box = (x0, edges[i], x1, edges[i + 1]) if axis == "y" else (edges[i], top, edges[i + 1], bottom)
        pieces.append(make_item(box, members))
    return pieces


def _replace_members(items: list[TableItem], replaced: dict[int, list[TableItem]]) -> list[TableItem]:
    out: list[TableItem] = []
    for item in items:
        out.extend(replaced.get(id(item), [item]))
    return out


def _split_bands(table: RuledTable, axis: str,
                 band_cuts: Callable[[list[TableItem], float, float], list[float]]) -> None:
    """Cuts each band of the table (rows for "y", columns for "x") where `band_cuts`
    finds room: the band's members are split there and the cuts join the boundaries."""
    edges = table.ys if axis == "y" else table.xs
    first, last = (1, 3) if axis == "y" else (0, 2)
    replaced: dict[int, list[TableItem]] = {}
    all_cuts: list[float] = []
    for lo, hi in zip(edges, edges[1:]):
        members = [it for it in table.items
                   if abs(it.bbox[first] - lo) < BAND_MEMBER_TOL and abs(it.bbox[last] - hi) < BAND_MEMBER_TOL]
        cuts = band_cuts(members, lo, hi)
        if not cuts:
            continue
        all_cuts += cuts
        for m in members:
            replaced.setdefault(id(m), split_item(m, cuts, axis))
    if all_cuts:
        table.items = _replace_members(table.items, replaced)
        merged = sorted(set(edges) | set(all_cuts))
        if axis == "y":
            table.ys = merged
        else:
            table.xs = merged


def _row_cuts(members: list[TableItem], band_top: float, band_bottom: float) -> list[float]:
    multi = [m for m in members if len(m.lines) >= 2]
    if len(multi) < 2:
        return []
    # A record's first cell (its label) has text on both sides of every row cut: beside a
    # one-line label the other cells' lines are wrapped text or a stacked list of one record.
    first = min((m for m in members if m.lines), key=lambda m: m.bbox[0])
    lines = sorted((ln for m in members for ln in m.lines), key=lambda ln: ln.cy)
    slots: list[list[TextLine]] = []
    for ln in lines:
        if slots and ln.cy - slots[-1][-1].cy <= 0.5 * max(ln.h, slots[-1][-1].h):
            slots[-1].append(ln)
        else:
            slots.append([ln])
    cuts = []
    for upper, lower in zip(slots, slots[1:]):
        lo = max(ln.bottom for ln in upper)
        hi = min(ln.top for ln in lower)
        if hi < lo - 0.5:
            continue
        y = (lo + hi) / 2
        support = sum(1 for m in multi if _text_both_sides(m, y))
        if (support >= 2 and _text_both_sides(first, y)
                and not any(_wraps_across(m, y) for m in multi)):
            cuts.append(y)
    return cuts


def _text_both_sides(item: TableItem, y: float) -> bool:
    return any(ln.cy < y for ln in item.lines) and any(ln.cy > y for ln in item.lines)


def _runs_on(text: str) -> bool:
    """Whether a line ends where no phrase ends: in a joining word ("Travel and") or mark (a comma,
    a hyphen), so that the line below carries on its text even where it would have fitted."""
    words = text.rstrip().split()
    if not words:
        return False
    last = words[-1]
    return (len(last) > 1 and last[-1] in RUN_ON_MARKS) or (len(words) > 1 and last in RUN_ON_WORDS)


def _first_word_width(line: TextLine) -> float:
    start = prev = line.chars[0]
    end = start.x1
    for ch in line.all_chars:  # by x0, blanks included
        if ch is start or ch.x0 < start.x0:
            continue
        if is_blank(ch.text) or ch.x0 - end > SPACE_GAP_RATIO * max(ch.size, prev.size, 1.0):
            break
        end, prev = max(end, ch.x1), ch
    return end - start.x0


def _wraps_across(item: TableItem, y: float) -> bool:
    """Whether the item's text runs on as one paragraph across y: the line below starts with a
    lower-case letter and its first word would not have fitted at the end of the line above
    within the cell's width (the line's left padding, up to one font size, taken for its right
    one too: centred text shows no padding of its own). Item lists (bullets, numbers, capitals,
    words that would have fitted) and scripts without letter case are never taken for wrapped
    text."""
    above = [ln for ln in item.lines if ln.cy < y]
    below = [ln for ln in item.lines if ln.cy > y]
    if not above or not below:
        return False
    upper, lower = max(above, key=lambda ln: ln.cy), min(below, key=lambda ln: ln.cy)
    if not lower.chars or not lower.chars[0].text[:1].islower():
        return False
    if _runs_on(upper.text):
        return True
    x0, _, x1, _ = item.bbox
    size = max(lower.chars[0].size, 1.0)
    right = x1 - clamp(upper.x0 - x0, 0.0, WRAP_PAD_EM * size)
    return upper.x1 + WRAP_SPACE_EM * size + _first_word_width(lower) > right


def _tall_cell_cuts(item: TableItem, items: Sequence[TableItem], ys: Sequence[float]) -> list[float]:
    """The table's row boundaries inside a cell of several lines where a text-bearing cell beside
    it starts, no line of it crosses and it has text on both sides (labels striped line by line
    beside cells that span many stripes)."""
    if len(item.lines) < 2 or item.runs:
        return []
    x0, top, x1, bottom = item.bbox
    starts = [o.bbox[1] for o in items
              if o is not item and o.lines
              and (o.bbox[2] <= x0 + BAND_MEMBER_TOL or o.bbox[0] >= x1 - BAND_MEMBER_TOL)]
    return [y for y in ys
            if top + BAND_MEMBER_TOL < y < bottom - BAND_MEMBER_TOL
            and any(abs(s - y) < BAND_MEMBER_TOL for s in starts)
            and not any(ln.top + 0.5 < y < ln.bottom - 0.5 for ln in item.lines)
            and _text_both_sides(item, y)]


def split_tall_cells(table: RuledTable) -> None:
    """Cuts cells that span several table rows at the rows their neighbours start."""
    replaced: dict[int, list[TableItem]] = {}
    for item in table.items:
        cuts = _tall_cell_cuts(item, table.items, table.ys)
        if cuts:
            replaced[id(item)] = split_item(item, cuts, "y")
    if replaced:
        table.items = _replace_members(table.items, replaced)


def refine_table_rows(table: RuledTable) -> None:
    """Splits rows that the drawing does not separate (item lists ruled only vertically, and tall
    cells beside rows striped line by line)."""
    split_tall_cells(table)
    _split_bands(table, "y", _row_cuts)


def text_rivers(rows: Sequence[Sequence[tuple[float, float]]], lo: float, hi: float,
                min_support: int) -> list[float]:
    """x positions of vertical white gaps shared by many rows of text extents."""
    counted = [row for row in rows if len(row) >= 2]
    n = len(counted)
    if n == 0 or hi - lo < 6:
        return []
    ncells = math.ceil(hi - lo) + 1
    diff = [0] * (ncells + 1)
    for row in counted:
        spans = sorted((max(0, math.floor(x0 - lo)), min(ncells, math.ceil(x1 - lo) + 1)) for x0, x1 in row)
        cur_a, cur_b = None, None
        for a, b in spans:
            if b <= a:
                continue
            if cur_b is not None and a <= cur_b:
                cur_b = max(cur_b, b)
                continue
            if cur_b is not None:
                diff[cur_a] += 1
                diff[cur_b] -= 1
            cur_a, cur_b = a, b
        if cur_b is not None:
            diff[cur_a] += 1
            diff[cur_b] -= 1
    occ = []
    running = 0
    for i in range(ncells):
        running += diff[i]
        occ.append(running)
    tol = int(0.15 * n) if n >= 7 else (1 if n >= 3 else 0)
    rivers = []
    i = 0
    while i < ncells:
        if occ[i] > tol:
            i += 1
            continue
        s = i
        while i < ncells and occ[i] <= tol:
            i += 1
        e = i
        low = min(occ[s:e])
        k = s
        while k < e:
            if occ[k] != low:
                k += 1
                continue
            m = k
            while m < e and occ[m] == low:
                m += 1
            if k > 0 and m < ncells and m - k >= 3:
                xa, xb = lo + k, lo + m
                support = sum(1 for row in counted
                              if any(x1 <= xa + 1 for _, x1 in row) and any(x0 >= xb - 1 for x0, _ in row))
                if support >= min_support:
                    rivers.append((xa + xb) / 2)
            k = m
    return sorted(rivers)


def _column_cuts(members: list[TableItem], left: float, right: float) -> list[float]:
    rows = [[(s.x0, s.x1) for s in ln.segs] for m in members for ln in m.lines]
    return [x for x in text_rivers(rows, left, right, 2) if left + 2 < x < right - 2]


def _spanning_cuts(item: TableItem, xs: Sequence[float]) -> list[float]:
    """The table's column boundaries inside a cell that spans several columns, when the cell's text
    lies in pieces in different columns with no piece across a boundary (a row ruled only above and
    below, a stripe); none for a merged label of one piece."""
    if item.runs:
        return []
    inner = [x for x in xs if item.bbox[0] + BAND_MEMBER_TOL < x < item.bbox[2] - BAND_MEMBER_TOL]
    segs = [seg for ln in item.lines for seg in ln.segs]
    if not inner or len(segs) < 2:
        return []
    if any(seg.x0 + 0.5 < x < seg.x1 - 0.5 for seg in segs for x in inner):
        return []
    if len({bisect_left(inner, (seg.x0 + seg.x1) / 2) for seg in segs}) < 2:
        return []
    return inner


def split_spanning_cells(table: RuledTable) -> None:
    """Cuts cells that span several of the table's columns at those columns where their text shows
    one value per column."""
    replaced: dict[int, list[TableItem]] = {}
    for item in table.items:
        cuts = _spanning_cuts(item, table.xs)
        if cuts:
            replaced[id(item)] = split_item(item, cuts, "x")
    if replaced:
        table.items = _replace_members(table.items, replaced)


def refine_table_columns(table: RuledTable) -> None:
    """Splits columns that the drawing separates only by white space, and cells that span columns
    the drawing marks elsewhere in the table."""
    split_spanning_cells(table)
    _split_bands(table, "x", _column_cuts)


# ==== sampler: page rendering, fills, pictures, coloured regions ====

RASTER_SCALE = 2.0
# A page far larger than paper is rendered at a lower scale so the bitmap stays bounded.
MAX_RENDER_PIXELS = 24_000_000
MAX_PICTURES = 80
BOLD_STROKE_MIN, BOLD_STROKE_RATIO = 0.1, 0.015
FILL_STROKE_MODES = (2, 6)
MAX_FORM_DEPTH = 15
MASK_PAD = 0.8
BORDER_CLEARANCE, CLEARANCE_MIN_SIDE = 1.6, 4.2
DOMINANT_SHARE = 0.35
SAMPLE_COLS, SAMPLE_ROWS = 40, 16
PICTURE_MIN_SIDE = 6.0
PICTURE_MAX_SHARE = 0.6
PICTURE_UNIFORM = 0.9
PHOTO_PIXELS, PHOTO_COLORS, JPEG_QUALITY = 40_000, 4096, 88
REGION_MIN_W, REGION_MIN_H = 6.0, 4.0

Picture = tuple[Box, bytes]
UNMASK = bytes([1]) + bytes(255)  # byte table: 0 (not masked) to 1, anything else to 0


def render_scale(width_pt: float, height_pt: float) -> float:
    """`RASTER_SCALE`, lowered when the page would take more than `MAX_RENDER_PIXELS` pixels."""
    pixels = max(width_pt, 1.0) * max(height_pt, 1.0) * RASTER_SCALE * RASTER_SCALE
    if pixels <= MAX_RENDER_PIXELS:
        return RASTER_SCALE
    return RASTER_SCALE * math.sqrt(MAX_RENDER_PIXELS / pixels)


def _text_objects_left(container: Any, count: Any, get: Any, depth: int) -> bool:
    n = count(container)
    for i in range(n):
        obj = get(container, i)
        kind = pdfium_c.FPDFPageObj_GetType(obj)
        if kind == pdfium_c.FPDF_PAGEOBJ_TEXT:
            return True
        if kind == pdfium_c.FPDF_PAGEOBJ_FORM and depth < MAX_FORM_DEPTH:
            if _text_objects_left(obj, pdfium_c.FPDFFormObj_CountObjects, pdfium_c.FPDFFormObj_GetObject,
                                  depth + 1):
                return True
    return False


def _is_outline_bold(obj: Any) -> bool:
    """Text drawn with fill and stroke whose stroke is wide enough to show as bold."""
    width, size = ctypes.c_float(0), ctypes.c_float(0)
    if not pdfium_c.FPDFPageObj_GetStrokeWidth(obj, ctypes.byref(width)):
        return False
    if not pdfium_c.FPDFTextObj_GetFontSize(obj, ctypes.byref(size)):
        return False
    # The font size is in text space while the pen is in user space (the text matrix
    # does not widen it), so the size is scaled by the object matrix before comparing.
    m = pdfium_c.FS_MATRIX()
    scale = 1.0
    if pdfium_c.FPDFPageObj_GetMatrix(obj, ctypes.byref(m)):
        scale = math.sqrt(abs(m.a * m.d - m.b * m.c)) or 1.0
    return width.value >= max(BOLD_STROKE_MIN, BOLD_STROKE_RATIO * size.value * scale)


def _object_bounds(obj: Any) -> Optional[tuple[float, float, float, float]]:
    vals = [ctypes.c_float(0) for _ in range(4)]
    if not pdfium_c.FPDFPageObj_GetBounds(obj, *(ctypes.byref(v) for v in vals)):
        return None
    return tuple(v.value for v in vals)  # type: ignore[return-value]


def strip_text_objects(rpage: Any) -> tuple[bool, list[tuple[float, float, float, float]]]:
    """Removes the page's top-level text; answers (text left, bold boxes in PDF space (l, b, r, t))."""
    if pdfium_c is None:
        return True, []
    bold: list[tuple[float, float, float, float]] = []
    try:
        raw = rpage.raw
        texts = []
        for i in range(pdfium_c.FPDFPage_CountObjects(raw)):
            obj = pdfium_c.FPDFPage_GetObject(raw, i)
            if pdfium_c.FPDFPageObj_GetType(obj) == pdfium_c.FPDF_PAGEOBJ_TEXT:
                texts.append(obj)
        for obj in texts:
            try:
                if pdfium_c.FPDFTextObj_GetTextRenderMode(obj) in FILL_STROKE_MODES and _is_outline_bold(obj):
                    bounds = _object_bounds(obj)
                    if bounds is not None:
                        bold.append(bounds)
            except Exception:
                pass
            if pdfium_c.FPDFPage_RemoveObject(raw, obj):
                pdfium_c.FPDFPageObj_Destroy(obj)
        left = _text_objects_left(raw, pdfium_c.FPDFPage_CountObjects, pdfium_c.FPDFPage_GetObject, 0)
        return left, bold
    except Exception:
        return True, bold


ShapeColour = tuple[Box, Optional[RGB], Optional[RGB], float]  # page box, fill, stroke, stroke width


def _pdfium_rgb(getter: Any, obj: Any) -> Optional[RGB]:
    r, g, b, a = (ctypes.c_uint(0) for _ in range(4))
    if not getter(obj, *(ctypes.byref(v) for v in (r, g, b, a))):
        return None
    return int(r.value), int(g.value), int(b.value)


def path_colours(rpage: Any) -> list[ShapeColour]:
    """(bounds in PDF space (l, b, r, t), fill, stroke, stroke width) of the page's top-level path
    objects, their colours as the page shows them (spot, DeviceN and indexed colours through
    their alternate or base space)."""
    if pdfium_c is None:
        return []
    out = []
    raw = rpage.raw
    for i in range(pdfium_c.FPDFPage_CountObjects(raw)):
        obj = pdfium_c.FPDFPage_GetObject(raw, i)
        if pdfium_c.FPDFPageObj_GetType(obj) != pdfium_c.FPDF_PAGEOBJ_PATH:
            continue
        bounds = _object_bounds(obj)
        if bounds is None:
            continue
        width = ctypes.c_float(0)
        if not pdfium_c.FPDFPageObj_GetStrokeWidth(obj, ctypes.byref(width)):
            width.value = 0.0
        out.append((bounds, _pdfium_rgb(pdfium_c.FPDFPageObj_GetFillColor, obj),
                    _pdfium_rgb(pdfium_c.FPDFPageObj_GetStrokeColor, obj), float(width.value)))
    return out


class RasterSampler:
    """Colours read from a rendering of the page with its text removed."""

    def __init__(self, rpage: Any, ox: float, oy: float, chars: Sequence[PageChar], read_paths: bool = False):
        paths = []
        if read_paths:  # only pages with colours the reader does not tell pay for the walk
            try:
                paths = path_colours(rpage)
            except Exception:  # colours then stay as the reader gives them
                paths = []
        text_left, bold_boxes = strip_text_objects(rpage)
        width_pt, height_pt = rpage.get_size()
        self.scale = render_scale(width_pt, height_pt)
        bitmap = rpage.render(scale=self.scale, may_draw_forms=True, fill_color=(255, 255, 255, 255))
        self.width, self.height = int(bitmap.width), int(bitmap.height)
        self.stride = int(bitmap.stride)
        self.channels = int(bitmap.n_channels)
        self.data = bytes(bitmap.buffer)
        self.ox, self.oy = float(ox), float(oy)
        self._image: Any = None
        posconv = bitmap.get_posconv(rpage)
        self.shape_colours: list[ShapeColour] = [
            (self._page_box(posconv, bounds), fill, stroke, width) for bounds, fill, stroke, width in paths]
        if bold_boxes:
            self._mark_bold(posconv, bold_boxes, chars)
        self.mask: Optional[bytearray] = None
        self._keep: Optional[bytes] = None
        if text_left:
            self.mask = bytearray(self.width * self.height)
            for ch in chars:
                if is_blank(ch.text):
                    continue
                c0, c1, r0, r1 = self._pixel_range((ch.x0 - MASK_PAD, ch.top - MASK_PAD,
                                                    ch.x1 + MASK_PAD, ch.bottom + MASK_PAD))
                if c1 > c0:
                    run = b"\x01" * (c1 - c0)
                    for row in range(r0, r1):
                        self.mask[row * self.width + c0: row * self.width + c1] = run

    def _page_box(self, posconv: Any, bounds: tuple[float, float, float, float]) -> Box:
        """A PDFium box (l, b, r, t) in the page's own frame, through the bitmap (rotation and
        box offsets included)."""
        l, b, r, t = bounds
        corners = [posconv.to_bitmap(x, y) for x in (l, r) for y in (b, t)]
        px = [c[0] / self.scale + self.ox for c in corners]
        py = [c[1] / self.scale + self.oy for c in corners]
        return min(px), min(py), max(px), max(py)

    def _mark_bold(self, posconv: Any, bold_boxes: list[tuple[float, float, float, float]],
                   chars: Sequence[PageChar]) -> None:
        # Both the PDFium bounds and the characters are taken to bitmap pixels, the bounds
        # through the bitmap's own conversion, so rotation and box offsets agree.
        pixel_boxes = []
        for l, b, r, t in bold_boxes:
            corners = [posconv.to_bitmap(x, y) for x in (l - 0.5, r + 0.5) for y in (b - 0.5, t + 0.5)]
            xs = [c[0] for c in corners]
            ys = [c[1] for c in corners]
            pixel_boxes.append((min(xs), min(ys), max(xs), max(ys)))
        for ch in chars:
            px = ((ch.x0 + ch.x1) / 2 - self.ox) * self.scale
            py = ((ch.top + ch.bottom) / 2 - self.oy) * self.scale
            if any(x0 <= px <= x1 and y0 <= py <= y1 for x0, y0, x1, y1 in pixel_boxes):
                ch.overprint = True

    def _pixel_range(self, box: Sequence[float]) -> tuple[int, int, int, int]:
        s = self.scale
        c0 = max(0, math.ceil((box[0] - self.ox) * s))
        c1 = min(self.width, math.floor((box[2] - self.ox) * s))
        r0 = max(0, math.ceil((box[1] - self.oy) * s))
        r1 = min(self.height, math.floor((box[3] - self.oy) * s))
        return c0, c1, r0, r1

    def _collect(self, box: Sequence[float], use_mask: bool) -> dict[RGB, int]:
        c0, c1, r0, r1 = self._pixel_range(box)
        if c1 <= c0 or r1 <= r0:
            px = int(((box[0] + box[2]) / 2 - self.ox) * self.scale)
            py = int(((box[1] + box[3]) / 2 - self.oy) * self.scale)
            if not (0 <= px < self.width and 0 <= py < self.height):
                return {}
            c0, c1, r0, r1 = px, px + 1, py, py + 1
        cstep = max(1, (c1 - c0) // SAMPLE_COLS)
        rstep = max(1, (r1 - r0) // SAMPLE_ROWS)
        keep = self._unmasked() if use_mask and self.mask is not None else None
        data, stride, n, w = self.data, self.stride, self.channels, self.width
        # Each sampled row is cut into its blue, green and red channels by strided slices and its
        # colours counted by Counter, all in C; rows and pixels are met in the same order as a
        # pixel walk, so ties between colours fall the same way.
        pstep = n * cstep
        count = (c1 - c0 + cstep - 1) // cstep

        def row(y: int) -> Iterable[RGB]:
            o = y * stride + c0 * n
            end = o + count * pstep
            pixels = zip(data[o + 2:end:pstep], data[o + 1:end:pstep], data[o:end:pstep])
            if keep is not None:
                return compress(pixels, keep[y * w + c0:y * w + c1:cstep])
            return pixels

        return Counter(chain.from_iterable(map(row, range(r0, r1, rstep))))

    def _unmasked(self) -> bytes:
        """One byte per pixel, non-zero where sampling may look (the mask inverted), made once."""
        if self._keep is None:
            self._keep = bytes(self.mask).translate(UNMASK)  # type: ignore[arg-type]
        return self._keep

    def color(self, box: Sequence[float]) -> Optional[RGB]:
        x0, top, x1, bottom = box
        if x1 - x0 > CLEARANCE_MIN_SIDE:
            x0, x1 = x0 + BORDER_CLEARANCE, x1 - BORDER_CLEARANCE
        if bottom - top > CLEARANCE_MIN_SIDE:
            top, bottom = top + BORDER_CLEARANCE, bottom - BORDER_CLEARANCE
        inner = (x0, top, x1, bottom)
        counts = self._collect(inner, True) if self.mask is not None else {}
        if not counts:
            counts = self._collect(inner, False)
        if not counts:
            return None
        total = sum(counts.values())
        best, best_n = max(counts.items(), key=lambda kv: kv[1])
        if best_n >= DOMINANT_SHARE * total:
            return best
        buckets: dict[tuple[int, int, int], list[int]] = {}
        for (r, g, b), k in counts.items():
            acc = buckets.setdefault((r >> 4, g >> 4, b >> 4), [0, 0, 0, 0])
            acc[0] += r * k
            acc[1] += g * k
            acc[2] += b * k
            acc[3] += k
        acc = max(buckets.values(), key=lambda a: a[3])
        return acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3]

    def uniformity(self, box: Sequence[float]) -> float:
        counts = self._collect(box, False)
        if not counts:
            return 1.0
        return max(counts.values()) / sum(counts.values())

    def crop(self, box: Sequence[float]) -> Any:
        if Image is None:
            return None
        c0, c1, r0, r1 = self._pixel_range(box)
        if c1 - c0 < 2 or r1 - r0 < 2:
            return None
        if self._image is None:
            raw_mode = "BGR" if self.channels == 3 else "BGRX"
            self._image = Image.frombuffer("RGB", (self.width, self.height), self.data, "raw",
                                           raw_mode, self.stride, 1)
        return self._image.crop((c0, r0, c1, r1))


class VectorSampler:
    """Colours read from the page's filled shapes, when the page cannot be rendered."""

    def __init__(self, page: Any):
        shapes = []
        for obj in _filled_shapes(page):
            box = _obj_box(obj)
            color = pdf_color_rgb(obj.get("non_stroking_color"))
            if box is None or color is None:
                continue
            if box[2] - box[0] > THIN_FILL_MAX and box[3] - box[1] > THIN_FILL_MAX:
                shapes.append((area(box), box, color))
        shapes.sort(key=lambda s: s[0])
        self.shapes = shapes

    def color(self, box: Sequence[float]) -> Optional[RGB]:
        cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        need = 0.5 * max(area(box), 1e-6)
        for _, sbox, color in self.shapes:
            if sbox[0] <= cx <= sbox[2] and sbox[1] <= cy <= sbox[3] and overlap_area(box, sbox) >= need:
                return color
        return None


Sampler = Any  # RasterSampler or VectorSampler


def make_sampler(rdoc: Any, page_no: int, page: Any, chars: Sequence[PageChar]) -> Sampler:
    """A raster sampler of the rendered page, or the vector sampler when rendering is not possible."""
    if rdoc is None:
        return VectorSampler(page)
    rpage = None
    try:
        rpage = rdoc[page_no - 1]
        return RasterSampler(rpage, float(page.bbox[0]), float(page.bbox[1]), chars, has_untold_colours(page))
    except Exception:
        return VectorSampler(page)
    finally:
        if rpage is not None:
            try:
                rpage.close()
            except Exception:
                pass


def _encode_picture(img: Any) -> bytes:
    buf = io.BytesIO()
    w, h = img.size
    if w * h > PHOTO_PIXELS and img.getcolors(maxcolors=PHOTO_COLORS) is None:
        img.save(buf, format="JPEG", quality=JPEG_QUALITY)
    else:
        img.save(buf, format="PNG", optimize=True)
    return buf.getvalue()


def page_pictures(page: Any, sampler: Sampler, visible: Sequence[float],
                  extra_boxes: Iterable[Box] = ()) -> list[Picture]:
    """Logos, stamps, photos and barcodes cut from the rendering."""
    if not hasattr(sampler, "crop"):
        return []
    vx0, vtop, vx1, vbottom = visible
    visible_area = area(visible)
    candidates: list[Box] = []
    for img in getattr(page, "images", ()):
        box = _obj_box(img)
        if box is None:
            continue
        box = (max(box[0], vx0), max(box[1], vtop), min(box[2], vx1), min(box[3], vbottom))
        if box[2] - box[0] < PICTURE_MIN_SIDE or box[3] - box[1] < PICTURE_MIN_SIDE:
            continue
        if area(box) > PICTURE_MAX_SHARE * visible_area:
            continue
        if sampler.uniformity(box) >= PICTURE_UNIFORM:
            continue
        candidates.append(box)
    candidates.extend(tuple(b) for b in extra_boxes)  # type: ignore[misc]
    pictures: list[Picture] = []
    for box in candidates:
        if len(pictures) >= MAX_PICTURES:
            break
        try:
            img = sampler.crop(box)
            if img is None:
                continue
            pictures.append((box, _encode_picture(img)))
        except Exception:
            continue
    return pictures


def text_regions(page: Any, chars: Iterable[PageChar]) -> list[Box]:
    """Boxes of coloured shapes and images that hold text."""
    centres = sorted(((c.x0 + c.x1) / 2, (c.top + c.bottom) / 2) for c in chars if not is_blank(c.text))
    cx_list = [c[0] for c in centres]
    objects = [obj for obj in _filled_shapes(page)
               if not is_whiteish(pdf_color_rgb(obj.get("non_stroking_color")))]
    objects += list(getattr(page, "images", ()))
    regions = []
    for obj in objects:
        box = _obj_box(obj)
        if box is None or box[2] - box[0] < REGION_MIN_W or box[3] - box[1] < REGION_MIN_H:
            continue
        lo = bisect_left(cx_list, box[0])
        hi = bisect_right(cx_list, box[2])
        if any(box[1] <= centres[i][1] <= box[3] for i in range(lo, hi)):
            regions.append(box)
    return regions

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
SHAPE_MATCH_TOL = 1.0  # how far a path's bounds may lie from the reader's box of its shape
SHAPE_CELL_PT = 4.0  # the cells that index paths by their corner: matches reach one cell around
GAP_CROSS_PT = 0.5  # how far the lines beside a row gap may reach across it
GAP_BESIDE_SIZE = 0.85  # the lines beside a row gap are smaller than the line across it by this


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


def _untold_colour(value: Any) -> bool:
    """Whether a reader colour value may not tell what the page shows: one or two components, or
    more than four, may be a spot tint, a palette index or a DeviceN colour, which the reader
    gives without its colour space."""
    comps = [value] if _is_number(value) else value
    return isinstance(comps, (list, tuple)) and len(comps) not in (0, 3, 4)


def _shapes(page: Any) -> list[dict]:
    return (list(getattr(page, "lines", ())) + list(getattr(page, "rects", ()))
            + list(getattr(page, "curves", ())))


def has_untold_colours(page: Any) -> bool:
    return any(_untold_colour(obj.get(k)) for obj in _shapes(page)
               for k in ("non_stroking_color", "stroking_color"))


def _shown_colour(box: Box, lw: float, fill: bool,
                  index: dict[tuple[int, int], list[tuple[int, ShapeColour]]]) -> Optional[RGB]:
    """The colour the renderer gives the shape drawn over `box`: the first drawn path object whose
    bounds match the box within half the stroke and a point."""
    kx, kt = int(box[0] // SHAPE_CELL_PT), int(box[1] // SHAPE_CELL_PT)
    best: Optional[tuple[int, RGB]] = None
    for dx in (-1, 0, 1):
        for dt in (-1, 0, 1):
            for order, (sbox, sfill, sstroke, swidth) in index.get((kx + dx, kt + dt), ()):
                rgb = sfill if fill else sstroke
                tol = SHAPE_MATCH_TOL + max(lw, swidth) / 2
                if (rgb is not None and (best is None or order < best[0])
                        and all(abs(a - b) <= tol for a, b in zip(box, sbox))):
                    best = order, rgb
    return best[1] if best else None


def resolve_shape_colours(page: Any, sampler: Any) -> None:
    """Gives the page's lines, rectangles and curves whose reader colour does not tell what the
    page shows the renderer's colour of their path (spot and DeviceN colours through their
    alternate space, palette indexes through their base); DeviceGray comes back grey from it."""
    shapes = getattr(sampler, "shape_colours", None)
    if not shapes:
        return
    index: dict[tuple[int, int], list[tuple[int, ShapeColour]]] = {}
    for order, shape in enumerate(shapes):
        box = shape[0]
        index.setdefault((int(box[0] // SHAPE_CELL_PT), int(box[1] // SHAPE_CELL_PT)), []).append((order, shape))
    for obj in _shapes(page):
        box = _obj_box(obj)
        if box is None:
            continue
        for key, fill in (("non_stroking_color", True), ("stroking_color", False)):
            if _untold_colour(obj.get(key)):
                rgb = _shown_colour(box, _stroke_width(obj), fill, index)
                if rgb is not None:
                    obj[key] = tuple(ch / 255 for ch in rgb)


def build_page_layout(page: Any, page_no: int, chars: list[PageChar], sampler: Any) -> Optional[PageLayout]:
    bbox = tuple(float(v) for v in page.bbox)
    bx0, btop, bx1, bbottom = bbox
    pw, ph = bx1 - bx0, bbottom - btop
    if pw < MIN_PAGE_SIDE_PT or ph < MIN_PAGE_SIDE_PT:
        return None

    resolve_shape_colours(page, sampler)
    hrules, vrules = collect_rules(page)
    barcodes, hrules, vrules = split_barcodes(page, hrules, vrules)
    tables = find_tables(page, pw * ph, [b for b in barcodes if not _holds_text(b, chars)])
    free_chars = attach_table_text(tables, chars)
    listings = {id(t) for t in tables if t.has_text and is_framed_listing(t)}
    free_chars += [c for t in tables if id(t) in listings for cc in t.cell_chars for c in cc]
    tables = [t for t in tables if t.has_text and id(t) not in listings]
    if not tables:
        free_chars = list(chars)
    for t in tables:
        refine_table_rows(t)
        refine_table_columns(t)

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
                  and not _gap_beside(ln, a.position, ctx.row_lines)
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


def _gap_beside(cut: TextLine, y: float, lines: Sequence[TextLine]) -> bool:
    """Whether the gap at y between two lines of smaller text beside a line that stands across it
    (a table's rows beside body text of another page column) is a row gap of its own: a line
    ending just above y and one starting just below it, each within its own height of y and
    crossing it by at most `GAP_CROSS_PT`, overlapping in x, wholly left or right of the crossing
    line and both under `GAP_BESIDE_SIZE` of its height."""
    height = cut.bottom - cut.top

    def beside(ln: TextLine) -> bool:
        return ((ln.x1 <= cut.x0 or ln.x0 >= cut.x1)
                and ln.bottom - ln.top < GAP_BESIDE_SIZE * height)

    above = [ln for ln in lines if beside(ln) and -GAP_CROSS_PT <= y - ln.bottom <= ln.bottom - ln.top]
    if not above:
        return False
    below = [ln for ln in lines if beside(ln) and -GAP_CROSS_PT <= ln.top - y <= ln.bottom - ln.top]
    return any(a.x0 < b.x1 and b.x0 < a.x1 for a in above for b in below)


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

# A blank that lines decimals up ("2,345 .7"): between a digit and a final "." plus digits.
DECIMAL_GAP_RE = re.compile(r"(?<=\d) (\.\d+[)%]?)$")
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

    s = DECIMAL_GAP_RE.sub(r"\1", text.strip(), count=1)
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


# ==== command line ====

ENGINE_CHOICES = ("auto", "pdfplumber", "camelot", "text")
PDFINFO = "/usr/bin/pdfinfo"
CROP_MIN_SIDE, CROP_DIFF = 1.0, 0.5
# A page whose text mostly runs up or down is read from a copy turned upright.
TURN_MIN_CHARS = 20
TURN_SHARE = 0.6

MSG_START = "PDF 표 구조 분석을 시작합니다."
MSG_PAGE = "{} / {} 페이지 분석 중..."
MSG_SAVING = "Excel 파일 저장 중..."
MSG_DONE = "완료"
MSG_PASSWORD = "PDF 암호가 필요하거나 맞지 않습니다."
MSG_UNLOCK_PASSWORD = "PDF 암호가 맞지 않습니다."
MSG_UNLOCK_OPEN = "PDF를 열지 못했습니다: "
MSG_NO_TEXT = ("선택한 페이지에서 추출 가능한 텍스트가 없습니다. 이 PDF는 스캔/이미지 PDF로 보이며, "
               "현재 PDF Excel 추출은 텍스트 기반 PDF 표를 대상으로 합니다. "
               "스캔 PDF는 OCR 표 인식 기능이 추가되어야 추출할 수 있습니다.")
MSG_NO_TABLE = ("표를 추출하지 못했습니다. 표 구조 정보가 부족하거나 "
                "선택한 페이지에 인식 가능한 표가 없을 수 있습니다.")
MSG_SUCCESS = "PDF {}쪽을 Excel 시트 {}개로 추출했습니다. 셀 색·테두리·글꼴·병합은 원본을 따릅니다."
MSG_SKIPPED = " 글자가 없는 {}쪽(스캔 이미지)은 건너뛰었습니다."


class EngineProgress(TypedDict):
    current: int
    total: int
    message: str


EngineReport = dict  # keys in the order the host reads them; see `report_json`


@dataclass(slots=True)
class PageLoopResult:
    layouts: list[Any]
    skipped: list[int]
    # pages skipped because they hold no visible character (the rest had text but gave no layout)
    textless: list[int]


class UsageError(Exception):
    pass


class _ArgParser(argparse.ArgumentParser):
    def error(self, message: str) -> None:  # type: ignore[override]
        raise UsageError(message)


def parse_args(argv: Sequence[str]) -> argparse.Namespace:
    parser = _ArgParser(prog="extract_table_v2", add_help=False, allow_abbrev=False)
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", default="")
    parser.add_argument("--start", type=int, default=1)
    parser.add_argument("--end", type=int, default=0)
    parser.add_argument("--pages", default="")
    parser.add_argument("--engine", choices=ENGINE_CHOICES, default="auto")
    parser.add_argument("--progress", default="")
    parser.add_argument("--password-stdin", action="store_true")
    parser.add_argument("--unlock", action="store_true")
    return parser.parse_args(list(argv))


USAGE = ("usage: extract_table_v2 --input PDF [--output XLSX] [--start N] [--end N] [--pages LIST]\n"
         "       [--engine auto|pdfplumber|camelot|text] [--progress FILE] [--password-stdin] [--unlock]")


def read_password(stdin: Any) -> Optional[str]:
    """The first line of standard input, without its line end; none when it cannot be read."""
    try:
        line = stdin.buffer.readline() if hasattr(stdin, "buffer") else stdin.readline()
    except Exception:
        return None
    if not isinstance(line, (bytes, bytearray)):
        return None
    return bytes(line).decode("utf-8", errors="replace").rstrip("\r\n")


def report_json(report: dict) -> str:
    # ASCII only (\u escapes, surrogate pairs beyond U+FFFF), default spacing, no line end
    return json.dumps(report, ensure_ascii=True)


def write_progress(path: str, current: int, total: int, message: str) -> None:
    if not path:
        return
    try:
        progress: EngineProgress = {"current": current, "total": total, "message": message}
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as fh:
            fh.write(json.dumps(progress, ensure_ascii=False))
        os.replace(tmp, path)
    except Exception:
        pass


def _open_error_text(exc: BaseException) -> str:
    return str(exc) or exc.__class__.__name__


def page_count(path: str, password: Optional[str]) -> tuple[int, bool]:
    """(page count, wrong password) from the first source that reads the document."""
    wrong_password = False
    if pdfium is not None:
        try:
            doc = pdfium.PdfDocument(path, password=password)
            try:
                return len(doc), False
            finally:
                doc.close()
        except Exception as exc:
            wrong_password = "password" in str(exc).lower()
    if PyPDF2 is not None:
        try:
            reader = PyPDF2.PdfReader(path)
            if reader.is_encrypted:
                reader.decrypt(password or "")
            return len(reader.pages), wrong_password
        except Exception:
            pass
    if pdfplumber is not None:
        try:
            with pdfplumber.open(path, password=password or "") as pdf:
                return len(pdf.pages), wrong_password
        except Exception:
            pass
    try:
        # an absolute path can never be taken for one of the program's options
        proc = subprocess.run([PDFINFO, os.path.abspath(path)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
        match = re.search(r"^Pages:\s+(\d+)", proc.stdout.decode("utf-8", errors="ignore"), re.M)
        if match:
            return int(match.group(1)), wrong_password
    except Exception:
        pass
    return 0, wrong_password


def parse_page_selection(text: str, count: int) -> list[int]:
    pages: set[int] = set()
    for part in (text or "").split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            a_text, b_text = part.split("-", 1)
            try:
                a, b = int(a_text.strip()), int(b_text.strip())
            except ValueError:
                continue
            if a > b:
                a, b = b, a
            pages.update(range(max(a, 1), min(b, count) + 1))
        else:
            try:
                n = int(part)
            except ValueError:
                continue
            if 1 <= n <= count:
                pages.add(n)
    return sorted(pages)


def select_pages(start: int, end: int, pages_text: str, count: int) -> list[int]:
    first = max(start, 1)
    last = end if end != 0 and end >= first else count
    last = min(last, count)
    chosen = parse_page_selection(pages_text, count)
    return chosen or list(range(first, last + 1))


def visible_part(page: Any) -> Any:
    """The page cropped to its CropBox, so coordinates match what the renderer draws."""
    try:
        crop = tuple(float(v) for v in page.cropbox)
        full = tuple(float(v) for v in page.bbox)
        if (crop[2] - crop[0] >= CROP_MIN_SIDE and crop[3] - crop[1] >= CROP_MIN_SIDE
                and any(abs(a - b) >= CROP_DIFF for a, b in zip(crop, full))):
            return page.crop(crop, strict=False)
    except Exception:
        pass
    return page


def _stage(name: str) -> Any:
    # later stages are looked up by name, so the engine runs even while one is missing
    fn = globals().get(name)
    return fn if callable(fn) else None


def settle_cells(layout: Any) -> None:
    """Drops what a page's cells were built from (their characters and text lines) once the page
    is laid out: the workbook needs only their texts, values and styles, so a long document's
    pages wait for the writer without their characters."""
    for item in getattr(layout, "cells", {}).values():
        item.chars, item.lines, item.char_lines = [], [], None


def page_turn(chars: Sequence[PageChar]) -> int:
    """Degrees to add to a page's /Rotate so that its text reads upright: 90 when most of its
    text runs up, 270 when it runs down, else 0."""
    solid = [c for c in chars if not is_blank(c.text)]
    up = sum(1 for c in solid if not c.upright and c.matrix[1] > 0)
    down = sum(1 for c in solid if not c.upright and c.matrix[1] < 0)
    most = max(up, down)
    if most < TURN_MIN_CHARS or most < TURN_SHARE * len(solid):
        return 0
    return 90 if up >= down else 270


def copy_reader(path: str, password: Optional[str]) -> Any:
    """The document opened for page copies, decrypted with the password."""
    reader = PyPDF2.PdfReader(path)
    if reader.is_encrypted and not reader.decrypt(password or ""):
        raise ValueError("the page copy cannot be decrypted")
    return reader


def turned_copy(reader: Any, page_no: int, turn: int) -> bytes:
    """A one-page PDF of the page, turned by `turn` degrees more; kept in memory only."""
    writer = PyPDF2.PdfWriter()
    writer.add_page(reader.pages[page_no - 1]).rotate(turn)
    buf = io.BytesIO()
    writer.write(buf)
    return buf.getvalue()


def _layout_of(page: Any, page_no: int, chars: list[PageChar], rdoc: Any, render_no: int, build: Any) -> Any:
    return build(page, page_no, chars, make_sampler(rdoc, render_no, page, chars))


def turned_layout(reader: Any, page_no: int, turn: int, build: Any) -> Any:
    """The layout of a sideways page read from its turned copy; raises when the copy fails."""
    data = turned_copy(reader, page_no, turn)
    rdoc = None
    if pdfium is not None:
        try:
            rdoc = pdfium.PdfDocument(data)
        except Exception:
            rdoc = None
    try:
        with pdfplumber.open(io.BytesIO(data)) as pdf:
            page = visible_part(pdf.pages[0])
            return _layout_of(page, page_no, load_chars(page), rdoc, 1, build)
    finally:
        if rdoc is not None:
            rdoc.close()


def extract_layouts(path: str, pages: Sequence[int], progress: str, password: Optional[str]) -> PageLoopResult:
    build = _stage("build_page_layout")
    result = PageLoopResult([], [], [])
    reader: Any = None  # the document for turned page copies, opened at the first sideways page
    rdoc = None
    if pdfium is not None:
        try:
            rdoc = pdfium.PdfDocument(path, password=password)
            try:
                rdoc.init_forms()
            except Exception:
                pass
        except Exception:
            rdoc = None
    try:
        with pdfplumber.open(path, password=password or "") as pdf:
            total = len(pages)
            for k, page_no in enumerate(pages, 1):
                write_progress(progress, k - 1, total, MSG_PAGE.format(k, total))
                root = pdf.pages[page_no - 1]
                try:
                    page = visible_part(root)
                    chars = load_chars(page)
                    if not any(not is_blank(c.text) for c in chars):
                        result.skipped.append(page_no)
                        result.textless.append(page_no)
                        continue
                    layout = None
                    turn = page_turn(chars) if PyPDF2 is not None else 0
                    if build is not None and turn:
                        try:
                            reader = reader or copy_reader(path, password)
                            layout = turned_layout(reader, page_no, turn, build)
                        except Exception:  # a copy that fails: the page as it stands
                            turn = 0
                    if build is not None and not turn:
                        layout = _layout_of(page, page_no, chars, rdoc, page_no, build)
                    if layout is None:
                        result.skipped.append(page_no)
                    else:
                        settle_cells(layout)
                        result.layouts.append(layout)
                finally:
                    try:
                        root.close()
                    except Exception:
                        pass
    finally:
        if rdoc is not None:
            try:
                rdoc.close()
            except Exception:
                pass
    return result


def run_extraction(args: argparse.Namespace, password: Optional[str]) -> tuple[dict, int]:
    if not args.output:
        return {"status": "error", "message": "--output is required"}, 1
    if pdfplumber is None or openpyxl is None:
        return {"status": "error", "code": "libraries", "message": "pdfplumber and openpyxl are required"}, 1
    count, wrong_password = page_count(args.input, password)
    if count < 1:
        if wrong_password:
            return {"status": "error", "code": "password", "message": MSG_PASSWORD}, 1
        return {"status": "error", "message": "cannot determine page count"}, 1
    pages = select_pages(args.start, args.end, args.pages, count)
    total = len(pages)
    try:
        write_progress(args.progress, 0, total, MSG_START)
        loop = extract_layouts(args.input, pages, args.progress, password)
        if not loop.layouts:
            # "without text" only when every page was skipped for holding no characters
            textless = bool(loop.textless) and len(loop.textless) == total
            return {"status": "error", "message": MSG_NO_TEXT if textless else MSG_NO_TABLE,
                    "page_count": count, "selected_pages": list(pages), "ocr_required": textless}, 1
        writer = _stage("write_workbook")
        if writer is None:
            raise RuntimeError("workbook writer is not available")
        write_progress(args.progress, total, total, MSG_SAVING)
        sheets = int(writer(loop.layouts, args.output))
        write_progress(args.progress, total, total, MSG_DONE)
        written = sorted(layout.page_no for layout in loop.layouts)
        skipped = sorted(loop.skipped)
        message = MSG_SUCCESS.format(len(written), sheets)
        if skipped:
            message += MSG_SKIPPED.format(", ".join(str(p) for p in skipped))
        report = {
            "status": "success",
            "message": message,
            "output": args.output,
            "pages": written,
            "skipped_pages": skipped,
            "methods": ["layout"] * len(written),
            "table_count": sum(int(getattr(layout, "table_count", 0) or 0) for layout in loop.layouts),
            "sheet_count": sheets,
            "page_count": count,
            "selected_pages": list(pages),
        }
        return report, 0
    except Exception as exc:
        return {"status": "error", "message": _open_error_text(exc), "trace": traceback.format_exc()}, 1


def unlock_to_stdout(path: str, password: Optional[str], out: Any) -> int:
    """Writes the unprotected PDF bytes, or an error report, to `out`; never to a file."""
    if pdfium is None or pdfium_c is None:
        out.write(report_json({"status": "error", "message": "pypdfium2 is required"}).encode("ascii"))
        return 1
    try:
        doc = pdfium.PdfDocument(path, password=password)
    except Exception as exc:
        text = _open_error_text(exc)
        if "password" in text.lower():
            report = {"status": "error", "code": "password", "message": MSG_UNLOCK_PASSWORD}
        else:
            report = {"status": "error", "code": "open", "message": MSG_UNLOCK_OPEN + text}
        out.write(report_json(report).encode("ascii"))
        return 1
    try:
        buf = io.BytesIO()
        try:
            doc.save(buf, flags=pdfium_c.FPDF_REMOVE_SECURITY)
        finally:
            doc.close()
        data = buf.getvalue()
    except Exception:
        traceback.print_exc(file=sys.stderr)
        return 1
    out.flush()
    out.write(data)
    out.flush()
    return 0


def run(argv: Sequence[str], stdin: Any, out: Optional[Any]) -> int:
    """The engine on an argument list, a standard input and a byte stream for standard output."""
    try:
        args = parse_args(argv)
    except UsageError as exc:
        print(USAGE, file=sys.stderr)
        print("extract_table_v2: error: %s" % exc, file=sys.stderr)
        return 2
    password = read_password(stdin) if args.password_stdin else None

    def emit(report: dict) -> None:
        if out is not None:
            out.write(report_json(report).encode("ascii"))
            out.flush()

    if not os.path.exists(args.input):
        emit({"status": "error", "message": "input pdf not found"})
        return 1
    if args.unlock:
        if out is None:
            return 1
        return unlock_to_stdout(args.input, password, out)
    report, code = run_extraction(args, password)
    emit(report)
    return code


def guard_stdout() -> Optional[Any]:
    """Keeps the real standard output for the report alone; anything else printed goes to stderr."""
    try:
        sys.stdout.flush()
    except Exception:
        pass
    try:
        real = os.dup(1)
    except OSError:
        return None
    try:
        os.dup2(2, 1)
    except OSError:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)
    sys.stdout = sys.stderr if sys.stderr is not None else open(os.devnull, "w")
    return os.fdopen(real, "wb")


def main(argv: Optional[Sequence[str]] = None) -> int:
    out = guard_stdout()
    try:
        return run(sys.argv[1:] if argv is None else argv, sys.stdin, out)
    finally:
        if out is not None:
            try:
                out.flush()
            except Exception:
                pass


if __name__ == "__main__":
    sys.exit(main())
