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

import json
import math
import os
import re
import subprocess
import sys
import traceback
from dataclasses import dataclass, field, replace
from typing import Any, Iterable, Iterator, NamedTuple, Optional, Sequence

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
IDENTITY: Matrix = (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)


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


# ==== lines: segments, text lines, vertical runs ====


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


# ==== rules: straight strokes and barcodes ====


class RuleSegment(NamedTuple):
    position: float
    start: float
    end: float
    width: float
    color: Optional[RGB]
    dash: float


# ==== tables: ruled tables and their text ====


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


# ==== sampler: page rendering, fills, pictures, coloured regions ====

RASTER_SCALE = 2.0
MAX_PICTURES = 80

Picture = tuple[Box, bytes]


# ==== grid, cells, styles and workbook stages ====
# ==== end of grid, cells, styles and workbook stages ====


# ==== command line ====


def main(argv: Optional[Sequence[str]] = None) -> int:
    return 1


if __name__ == "__main__":
    sys.exit(main())
