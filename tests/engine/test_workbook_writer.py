"""The workbook writer: sheet grouping, names, cells, styles, pictures and page set-up."""
import io
import re
import os
import stat
import zipfile

import openpyxl
import pytest
from PIL import Image

from wb_helpers import eng, layout, text_cell

XS5 = [0.0, 50.0, 100.0, 150.0, 200.0, 250.0]


@pytest.mark.parametrize("master,xs,shift", [
    (XS5, XS5, 0),
    (XS5, [51.0, 102.0, 148.0, 200.0, 252.0], 1),
    (XS5, [100.0, 150.0], 2),
    (XS5, [0.0, 50.0, 100.0, 150.0, 200.0, 250.0, 300.0], None),   # one column more
    (XS5, [0.0, 53.0, 100.0], None),
])
def test_column_shift(master, xs, shift):
    assert eng.column_shift(master, xs) == shift


def test_sheet_titles_are_unique_ignoring_case():
    used = {"3p"}
    one = [(layout(page_no=3), 0)]
    assert eng.sheet_title(one, used) == "3p (2)"
    assert eng.sheet_title(one, used) == "3p (3)"
    assert eng.sheet_title([(layout(page_no=4), 0), (layout(page_no=7), 0)], used) == "4-7p"
    assert used == {"3p", "3p (2)", "3p (3)", "4-7p"}


@pytest.mark.parametrize("text,expected", [
    ("a\x0cb\x00c", "abc"),
    ("tab\tline\ncr\r", "tab\tline\ncr\r"),
    ("bad\ud800surrogate\ufffe\uffff", "badsurrogate"),
    ("x" * 40000, "x" * 32000),
    ("한글 😀", "한글 😀"),
])
def test_sanitize_text(text, expected):
    assert eng.sanitize_text(text) == expected


def write(tmp_path, layouts, name="out.xlsx"):
    path = str(tmp_path / name)
    count = eng.write_workbook(layouts, path)
    return path, count


def xml(path, member):
    with zipfile.ZipFile(path) as z:
        return z.read(member).decode("utf-8")


def cell_xf(path, ref):
    """The fill and border XML of one cell, read from the file itself."""
    sheet, styles = xml(path, "xl/worksheets/sheet1.xml"), xml(path, "xl/styles.xml")
    index = int(re.search(r'<c r="%s" s="(\d+)"' % ref, sheet).group(1))

    def section(tag, item):
        body = styles[styles.index("<%s" % tag):styles.index("</%s>" % tag)]
        return re.findall(r"<%s>(.*?)</%s>|<%s />" % (item, item, item), body)

    xf = re.findall(r"<xf [^>]*>", styles[styles.index("<cellXfs"):])[index]
    fill_id = int(re.search(r'fillId="(\d+)"', xf).group(1))
    border_id = int(re.search(r'borderId="(\d+)"', xf).group(1))
    return {"fill": section("fills", "fill")[fill_id].replace("</patternFill>", ""),
            "border": section("borders", "border")[border_id]}


def test_pages_group_into_sheets(tmp_path):
    pages = [layout(page_no=n) for n in (3, 4, 6)]
    path, count = write(tmp_path, pages)
    wb = openpyxl.load_workbook(path)
    assert count == 2 and wb.sheetnames == ["3-4p", "6p"]


def test_continued_page_is_shifted_and_breaks_after_the_first(tmp_path):
    first = layout(page_no=1, xs=XS5, ys=[0.0, 20.0, 40.0, 60.0])
    first.cells[(0, 0)] = text_cell("title")
    second = layout(page_no=2, xs=XS5[1:], ys=[0.0, 20.0])
    second.col_widths = [30.0, 1.0, 1.0, 1.0]
    second.cells[(0, 0)] = text_cell("continued")
    wider = layout(page_no=3, xs=XS5 + [300.0])
    path, count = write(tmp_path, [first, second, wider])
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["1-2p", "3p"]
    ws = wb["1-2p"]
    assert ws["A1"].value == "title" and ws["B4"].value == "continued"
    assert [b.id for b in ws.row_breaks.brk] == [3]
    assert ws.column_dimensions["B"].width == 30.0
    assert ws.column_dimensions["A"].width == first.col_widths[0]


def test_cells_values_styles_and_merges(tmp_path):
    lay = layout(xs=[0.0, 100.0, 200.0, 300.0], ys=[0.0, 20.0, 40.0, 60.0])
    style = eng.StyleKey(None, False, True, True, 12.0, (255, 0, 0))
    merged = text_cell("병합된 제목", span=(0, 0, 0, 1), h="center", style=style)
    lay.cells[(0, 0)] = merged
    lay.merges.append((0, 0, 0, 1))
    lay.cells[(1, 0)] = text_cell("1,234", span=(1, 0, 1, 0), number=(1234, "#,##0"), h="right")
    lay.cells[(1, 1)] = text_cell("=SUM(A1:A2)", span=(1, 1, 1, 1))
    lay.cells[(1, 2)] = text_cell("\x0c\x01", span=(1, 2, 1, 2), h="left")
    plain = eng.StyleKey(None, False, False, False, 10.0, None)
    rich = text_cell("Bold rest", span=(2, 0, 2, 0), style=plain, indent=2, h="left", wrap=True,
                     runs=[(style, "Bold"), (plain, " rest")])
    lay.cells[(2, 0)] = rich
    lay.cells[(2, 1)] = text_cell("up", span=(2, 1, 2, 1), rotation=90, h="center")
    lay.fills = {(0, 0): "C8C8C8", (0, 1): "C8C8C8"}
    lay.borders = {(0, 0): {"top": ("double", None), "left": ("thin", "FF0000")},
                   (0, 1): {"top": ("double", None), "right": ("mediumDashed", None)},
                   (1, 0): {"bottom": ("dotted", "0000FF")}}
    path, _ = write(tmp_path, [lay])
    ws = openpyxl.load_workbook(path, rich_text=True)["1p"]

    assert [str(r) for r in ws.merged_cells.ranges] == ["A1:B1"]
    a1 = ws["A1"]
    assert a1.value == "병합된 제목" and a1.alignment.horizontal == "center"
    assert (a1.font.name, a1.font.sz, a1.font.b, a1.font.i, a1.font.color.rgb) == ("맑은 고딕", 12.0, True, True,
                                                                                  "00FF0000")
    assert ws["A2"].value == 1234 and ws["A2"].number_format == "#,##0"
    assert ws["B2"].value == "=SUM(A1:A2)" and ws["B2"].data_type == "s"
    assert ws["C2"].value is None
    assert [(bool(b.font.b), b.text) for b in ws["A3"].value] == [(True, "Bold"), (False, " rest")]
    assert ws["A3"].value[0].font.rFont == "Arial"
    assert (ws["A3"].alignment.indent, ws["A3"].alignment.wrap_text) == (2, True)
    assert ws["B3"].alignment.textRotation == 90
    assert ws["A1"].fill.fgColor.rgb == ws["A1"].fill.bgColor.rgb == "00C8C8C8"
    assert ws["A1"].fill.fill_type == "solid"
    assert ws["A1"].border.top.style == "double"
    assert ws["A1"].border.left.color.rgb == "00FF0000" and "<right" not in cell_xf(path, "A1")["border"]
    # openpyxl drops the styles of merged-over cells when it reads; the file keeps them
    b1 = cell_xf(path, "B1")
    assert b1["fill"] == '<patternFill patternType="solid"><fgColor rgb="00C8C8C8" /><bgColor rgb="00C8C8C8" />'
    assert '<right style="mediumDashed"' in b1["border"] and '<top style="double"' in b1["border"]
    assert ws["A2"].border.bottom.style == "dotted"
    assert [ws.row_dimensions[r].height for r in (1, 2, 3)] == [20.0, 20.0, 20.0]

    sheet = xml(path, "xl/worksheets/sheet1.xml")
    assert "<f>" not in sheet and "<t>=SUM(A1:A2)</t>" in sheet     # a string, not a formula
    assert 'showGridLines="0"' in sheet


def test_default_font_is_fixed(tmp_path):
    path, _ = write(tmp_path, [layout()])
    styles = xml(path, "xl/styles.xml")
    fonts = styles[styles.index("<fonts"):styles.index("</fonts>")]
    assert fonts.index('val="맑은 고딕"') < fonts.index("</font>")
    assert 'sz val="11"' in fonts[:fonts.index("</font>")]


def test_single_a4_page_fits_one_sheet(tmp_path):
    lay = layout(xs=[5.0, 590.0], ys=[5.0, 836.0], content_box=(5.0, 5.0, 590.3, 836.9))
    path, _ = write(tmp_path, [lay])
    ws = openpyxl.load_workbook(path)["1p"]
    ps = ws.page_setup
    assert (ps.paperSize, ps.orientation, ps.fitToWidth, ps.fitToHeight) == (9, "portrait", 1, 1)
    assert ws.sheet_properties.pageSetUpPr.fitToPage
    m = ws.page_margins
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (0.2, 0.2, 0.25, 0.25, 0.12, 0.12)


def test_wide_margins_and_landscape(tmp_path):
    lay = layout(width=841.9, height=595.3, content_box=(144.0, 36.0, 741.9, 505.3))
    path, _ = write(tmp_path, [lay])
    ws = openpyxl.load_workbook(path)["1p"]
    m = ws.page_margins
    assert ws.page_setup.orientation == "landscape" and ws.page_setup.paperSize == 9
    assert (m.left, m.right, m.top, m.bottom, m.header, m.footer) == (1.2, 1.2, 0.5, 1.2, 0.15, 0.15)


def test_several_pages_get_a_print_scale(tmp_path):
    pages = []
    for n in (1, 2, 3):
        lay = layout(page_no=n, xs=[36.0, 300.0, 560.0], ys=[36.0, 436.0, 806.0],
                     content_box=(36.0, 36.0, 560.0, 806.0))
        pages.append(lay)
    path, count = write(tmp_path, pages)
    ws = openpyxl.load_workbook(path)["1-3p"]
    assert count == 1 and [b.id for b in ws.row_breaks.brk] == [2, 4]
    assert not ws.sheet_properties.pageSetUpPr.fitToPage
    left, right, top, bottom = 0.5, (595.3 - 560.0) / 72, 0.5, (841.9 - 806.0) / 72
    fit_w = (595.3 - (left + right) * 72) / (sum(pages[0].col_widths) * 6.12)
    fit_h = (841.9 - (top + bottom) * 72) / 770.0
    expected = int(97 * min(fit_w, fit_h, 1.0))
    assert ws.page_setup.scale == expected <= 97


def test_unknown_paper_writes_no_paper_code(tmp_path):
    lay = layout(width=500.0, height=500.0, content_box=(36.0, 36.0, 464.0, 464.0))
    path, _ = write(tmp_path, [lay, layout(page_no=2, width=500.0, height=500.0)])
    ws = openpyxl.load_workbook(path)["1-2p"]
    assert ws.page_setup.paperSize is None
    assert 'paperSize' not in xml(path, "xl/worksheets/sheet1.xml")
    assert 10 <= ws.page_setup.scale <= 97


def png(w, h, colour=(200, 10, 10)):
    buf = io.BytesIO()
    Image.new("RGB", (w, h), colour).save(buf, "PNG")
    return buf.getvalue()


def test_pictures_are_anchored_to_one_cell(tmp_path):
    lay = layout(xs=[0.0, 100.0, 200.0], ys=[0.0, 50.0, 100.0])
    lay.pictures = [((150.0, 75.0, 190.0, 95.0), png(40, 20)), ((0.0, 0.0, 10.0, 10.0), b"not an image")]
    path, _ = write(tmp_path, [lay])
    drawing = xml(path, "xl/drawings/drawing1.xml")
    assert drawing.count("<oneCellAnchor>") == 1
    got = {k: int(v) for k, v in re.findall(r"<(colOff|rowOff)>(\d+)<", drawing)}
    got.update(zip(("cx", "cy"), map(int, re.search(r'cx="(\d+)" cy="(\d+)"', drawing).groups())))
    col_px = lay.col_widths[1] * 6.12 * 96 / 72
    expected = {"colOff": 0.5 * col_px * 9525, "rowOff": 0.5 * 50 * 96 / 72 * 9525,
                "cx": 40 * 96 / 72 * 9525, "cy": 20 * 96 / 72 * 9525}
    assert all(abs(got[k] - v) <= 1 for k, v in expected.items()), got
    assert "<col>1</col>" in drawing and "<row>1</row>" in drawing


def test_saved_file_has_the_usual_mode_and_no_leftovers(tmp_path):
    old = os.umask(0o022)
    try:
        path, _ = write(tmp_path, [layout()])
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o644
    assert os.listdir(tmp_path) == ["out.xlsx"]


def test_failed_save_leaves_the_old_file_and_no_partial_one(tmp_path, monkeypatch):
    target = tmp_path / "out.xlsx"
    target.write_bytes(b"old")

    def broken_save(self, filename):
        with open(filename, "wb") as f:
            f.write(b"partial")
        raise OSError("disk full")

    monkeypatch.setattr(openpyxl.Workbook, "save", broken_save)
    with pytest.raises(OSError):
        eng.write_workbook([layout()], str(target))
    assert target.read_bytes() == b"old" and os.listdir(tmp_path) == ["out.xlsx"]
