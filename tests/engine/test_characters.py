import math

import pdfplumber
import pytest

from conftest import E, fake_page, raw_char
from pdfwriter import Page, text_op, write_pdf


@pytest.mark.parametrize("values, v, expected", [
    ([10, 20, 30], 5, 0), ([10, 20, 30], 35, 2), ([10, 20, 30], 15, 0), ([10, 20, 30], 15.01, 1),
    ([10, 20, 30], 20, 1), ([10], 99, 0),
])
def test_nearest_index(values, v, expected):
    assert E.nearest_index(values, v) == expected


@pytest.mark.parametrize("bounds, v, expected", [
    ([0, 10, 20], -5, 0), ([0, 10, 20], 0, 0), ([0, 10, 20], 10, 1), ([0, 10, 20], 19.9, 1),
    ([0, 10, 20], 20, 1), ([0, 10, 20], 99, 1),
])
def test_band_index(bounds, v, expected):
    assert E.band_index(bounds, v) == expected


def test_geometry_helpers():
    assert E.clamp(5, 0, 3) == 3 and E.clamp(-1, 0, 3) == 0 and E.clamp(2, 0, 3) == 2
    assert E.area((0, 0, 10, 5)) == 50 and E.area((10, 0, 0, 5)) == 0
    assert E.overlap_area((0, 0, 10, 10), (5, 5, 20, 20)) == 25
    assert E.overlap_area((0, 0, 10, 10), (10, 0, 20, 10)) == 0
    assert E.cluster_positions([10.5, 10, 30, 11.4, 31], 1.0) == [pytest.approx(10.633333, abs=1e-5), 30.5]


@pytest.mark.parametrize("value, space, expected", [
    (None, None, None),
    (0.5, None, (128, 128, 128)),
    ((0.5,), "DeviceGray", (128, 128, 128)),
    ((1, 0, 0), "DeviceRGB", (255, 0, 0)),
    ((0, 0, 0, 1), "DeviceCMYK", (0, 0, 0)),
    ((0, 1, 1, 0), "DeviceCMYK", (255, 0, 0)),
    ((1, 2), None, None),
    ("P1", "Pattern", None),
    ((float("nan"), 0, 0), None, None),
    ((2.0, -1, 0.5), None, (255, 0, 128)),
    # one-component colours that are tints or palette indexes are no grey
    ((0.7,), "Separation", None),
    ((3,), "Indexed", None),
    ((0.7,), "ICCBased", (178, 178, 178)),
])
def test_pdf_color_rgb(value, space, expected):
    assert E.pdf_color_rgb(value, space) == expected


def test_colour_predicates():
    assert E.rgb_hex((255, 0, 0)) == "FF0000"
    assert E.is_whiteish((248, 250, 255)) and not E.is_whiteish((247, 255, 255)) and not E.is_whiteish(None)
    assert E.is_black(None) and E.is_black((8, 8, 8)) and not E.is_black((9, 0, 0))


@pytest.mark.parametrize("name, expected", [
    ("ABCDEF+MalgunGothic-Bold", ("맑은 고딕", True, False, False)),
    ("Times-Roman", ("Times New Roman", False, False, True)),
    ("ArialBoldMT", ("Arial", True, False, False)),
    ("NotoSerifKR", ("Noto Serif KR", False, False, True)),
    ("NotoSansSerifish", (None, False, False, False)),
    ("Helvetica-Oblique", ("Arial", False, True, False)),
    ("Arial,BoldItalic", ("Arial", True, True, False)),
    ("Foo-It", (None, False, True, False)),
    ("Gulim-Bd", ("굴림", True, False, False)),
    ("HYGothic-Extra", ("HY견고딕", True, False, False)),
    ("Foo-Extra", (None, True, False, False)),
    ("MyFont-W7", (None, True, False, False)),
    ("MyFont-W3", (None, False, False, False)),
    ("HYGothicExtra", ("HY견고딕", False, False, False)),
    ("BatangChe", ("바탕체", False, False, True)),
])
def test_font_traits(name, expected):
    assert E.font_traits(name) == expected


@pytest.mark.parametrize("family, serif, text, expected", [
    ("Arial", True, "가", "Arial"),
    (None, False, "가나", "맑은 고딕"),
    (None, True, "가나", "바탕"),
    (None, False, "abc", "Arial"),
    (None, True, "abc", "Times New Roman"),
])
def test_excel_font_name(family, serif, text, expected):
    assert E.excel_font_name(family, serif, text) == expected


@pytest.mark.parametrize("matrix, skewed, rotation", [
    ((1, 0, 0, 1, 0, 0), False, 0),
    ((10, 0, 2, 10, 0, 0), True, 0),
    ((10, 0, 1, 10, 0, 0), False, 0),
    ((0, 1, -1, 0, 0, 0), False, 90),
    ((0, -1, 1, 0, 0, 0), False, 180),
    ((-1, 0, 0, -1, 0, 0), False, 0),
    (("x",), False, 0),
])
def test_matrix_traits(matrix, skewed, rotation):
    assert E.is_skewed(matrix) is skewed
    assert E.text_rotation(matrix) == rotation


@pytest.mark.parametrize("text, font, expected", [
    ("\uf0a7", "Wingdings-Regular", "▪"),
    ("\u00a7", "ABCDEF+Wingdings", "▪"),
    ("\uf0b7", "Symbol", "•"),
    ("\u00d7", "SymbolMT", "⋅"),
    ("ab", "Wingdings", None),
    ("\uf0a7", "Helvetica", None),
])
def test_symbol_text(text, font, expected):
    assert E.symbol_text(text, font) == expected


def test_style_key_and_dominant_style():
    from conftest import pc
    bold = pc("A", font="Arial-BoldMT", size=10.26)
    assert E.style_key(bold) == E.StyleKey("Arial", False, True, False, 10.5, None)
    assert E.style_key(pc("A", size=10.25)).size == 10.0  # half to even
    skewed = pc("A", matrix=(10, 0, 3, 10, 0, 0))
    assert E.style_key(skewed).italic
    assert E.style_key(pc("A", overprint=True)).bold
    chars = [pc("x", font="Arial"), pc("ab", font="Arial-Bold"), pc(" ", font="Times"), pc("y", font="Arial")]
    assert E.dominant_style(chars).bold is False  # 2 regular against 2 bold: the first met wins
    assert E.dominant_style([pc(" ")]) is None


@pytest.mark.parametrize("dx, dy, kept", [(0.5, 0.0, 1), (1.1, 1.1, 1), (-1.1, 0.5, 1), (1.19, -1.19, 1), (1.5, 0.0, 2), (0.0, 1.5, 2)])
def test_load_chars_folds_glyphs_printed_twice(dx, dy, kept):
    page = fake_page([raw_char("A", 100.9, 200.9), raw_char("A", 100.9 + dx, 200.9 + dy)])
    chars = E.load_chars(page)
    assert len(chars) == kept
    assert chars[0].overprint is (kept == 1)


def test_load_chars_fields_and_filters():
    page = fake_page([
        raw_char("", 10, 10),
        dict(raw_char("B", 10, 10), x0=None),
        raw_char("C", 700, 10),                      # centre beyond the page box
        raw_char("\uf0a7", 10, 10, fontname="Wingdings"),
        raw_char("D", 20, 10, size=0, bottom=20, upright=None, matrix=None, non_stroking_color=(1, 0, 0)),
        raw_char(" ", 30, 10), raw_char(" ", 30, 10),  # blanks are never folded
    ])
    chars = E.load_chars(page)
    assert [c.text for c in chars] == ["▪", "D", " ", " "]
    assert chars[0].font == ""
    d = chars[1]
    assert d.size == 10.0 and d.upright is True and d.matrix == E.IDENTITY and d.color == (255, 0, 0)


def test_pdf_glyphs_twice_separation_colour_and_shifted_box(tmp_path):
    content = (
        text_op(100, 700, "B") + text_op(100.4, 700, "B")
        + "/CS1 cs 0.8 scn\n" + text_op(200, 700, "S") + "0 0 1 rg\n" + text_op(300, 700, "R")
    )
    pdf = write_pdf(tmp_path / "chars.pdf", [
        Page(content, colorspaces={"CS1": "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1]"
                                          " /C0 [0 0 0 0] /C1 [0 1 0 0] /N 1 >>]"}),
        Page(text_op(150, 800, "Q"), mediabox=(100, 100, 712, 892)),
    ])
    with pdfplumber.open(pdf) as doc:
        chars = E.load_chars(doc.pages[0])
        assert [(c.text, c.overprint) for c in chars] == [("B", True), ("S", False), ("R", False)]
        assert chars[1].color is None and chars[2].color == (0, 0, 255)
        page = doc.pages[1]
        (q,) = E.load_chars(page)
        bx0, btop, bx1, bbottom = page.bbox
        # the glyph sits 92 points below the top edge and 50 right of the left edge, in the page's own frame
        assert q.x0 - bx0 == pytest.approx(50, abs=0.5)
        assert btop < q.top < bbottom and math.isclose(q.bottom - btop, 92 + 2.2, abs_tol=1.5)


@pytest.mark.parametrize("content, text, bold", [
    # 6.5 pt Helvetica squeezed to 80 %: "l" is about 1.15 points wide, so the two of "ll" lie closer
    # than the fold's reach yet a full advance apart
    ("BT /F1 6.5 Tf 80 Tz 100 700 Td (will all) Tj ET\n", "will all", False),
    (text_op(100, 700, "bold", size=6.5) + text_op(100.3, 700, "bold", size=6.5), "bold", True),
], ids=["narrow-double-letters-kept", "bold-twin-folded"])
def test_fold_keeps_narrow_double_letters_and_folds_bold_twins(tmp_path, content, text, bold):
    pdf = write_pdf(tmp_path / "fold.pdf", [Page(content)])
    with pdfplumber.open(pdf) as doc:
        chars = E.load_chars(doc.pages[0])
    assert E.chars_text(chars) == text
    assert all(c.overprint is bold for c in chars if not E.is_blank(c.text))


def test_zero_width_glyphs_repeated_in_place_are_kept():
    page = fake_page([raw_char("i", 100, 200, x1=100), raw_char("i", 100, 200, x1=100)])
    assert [c.overprint for c in E.load_chars(page)] == [False, False]


@pytest.mark.parametrize("matrix, text", [((0, 1, -1, 0), "UPWARD"), ((0, -1, 1, 0), "DOWN")],
                         ids=["up", "down"])
def test_turned_labels_keep_their_font_size(tmp_path, matrix, text):
    content = text_op(300, 400, text, size=10, matrix=matrix) + text_op(100, 700, "Upright", size=10)
    pdf = write_pdf(tmp_path / "turned.pdf", [Page(content)])
    with pdfplumber.open(pdf) as doc:
        chars = E.load_chars(doc.pages[0])
    turned = [c for c in chars if not c.upright]
    assert E.chars_text([c for c in chars if c.upright]) == "Upright"
    assert len(turned) == len(text)
    assert all(c.size == pytest.approx(10, abs=0.05) for c in chars)
    (run,) = E.vertical_runs(chars)
    assert E.dominant_style(run.chars).size == 10


@pytest.mark.parametrize("matrix, width, height, size, expected", [
    ((0, 1, -1, 0, 0, 0), 10.0, 6.7, 6.7, 10.0),       # a quarter turn: the box width
    ((0, -1, 1, 0, 0, 0), 10.0, 9.4, 9.4, 10.0),
    ((1, 0, 0, 1, 0, 0), 6.0, 10.0, 10.0, 10.0),        # no turn: the reader's size
    ((0.7071, 0.7071, -0.7071, 0.7071, 0, 0), 12.0, 12.0, 12.0, 12.0),  # the diagonal: kept
    ((0, 0, 0, 0, 0, 0), 0.0, 0.0, 4.0, 4.0),           # a degenerate matrix, a zero-width glyph
    ((0, 1, -1, 0, 0, 0), 0.0, 6.7, 6.7, 6.7),
])
def test_turned_size(matrix, width, height, size, expected):
    assert E.turned_size(matrix, width, height, size) == pytest.approx(expected, abs=0.01)
