"""Cell values: numbers and their formats, text cleaning, alignment helpers, rich-text runs."""
import pytest

from wb_helpers import char, eng, word

NUMBER_CASES = [
    ("1,234", (1234, "#,##0")),
    ("0.50", (0.5, "0.00")),
    ("50%", (0.5, "0%")),
    ("(1,234)", (-1234, "#,##0;(#,##0)")),
    ("1,000원", (1000, '#,##0"원"')),
    ("₩1,000", (1000, '"₩"#,##0')),
    ("−5", (-5, '0;"−"0')),
    ("-5", (-5, None)),
    ("+5", (5, "+0;-0;0")),
    ("0", (0, None)),
    ("1234567890.5", (1234567890.5, "0.0")),
    ("$1,234.50", (1234.5, '"$"#,##0.00')),
    ("  42  ", (42, None)),
    ("12.5%", (0.125, "0.0%")),
    ("007", None),
    ("1234567890", None),
    ("(-5)", None),
    ("(5", None),
    ("5)", None),
    ("0,123", None),
    ("012,345", None),
    ("1,23", None),
    ("1234567890123456.5", None),
    ("", None),
    ("12\n34", None),
    ("1" * 25, None),
    ("abc", None),
    ("5 %", None),
    # one blank that lines decimals up is no part of the number
    ("2,345 .7", (2345.7, "#,##0.0")),
    ("(1,234 .5)", (-1234.5, "#,##0.0;(#,##0.0)")),
    ("12 .5%", (0.125, "0.0%")),
    ("2,345 . 7", None),
    ("A .5", None),
    ("1 .5 2", None),
]


@pytest.mark.parametrize("text,expected", NUMBER_CASES)
def test_numeric_value(text, expected):
    got = eng.numeric_value(text)
    assert got == expected
    if got is not None:
        assert type(got[0]) is type(expected[0])


CLEAN_CASES = [
    ("a\r\nb\rc", True, "a\nb\nc"),
    ("  a \t  b  ", False, "a b"),
    ("a\n\n\nb", True, "a\nb"),
    ("a\nb", False, "a b"),
    ("\n a \n", True, "a"),
]


@pytest.mark.parametrize("text,wrap,expected", CLEAN_CASES)
def test_clean_cell(text, wrap, expected):
    assert eng.clean_cell(text, wrap) == expected


@pytest.mark.parametrize("gap,indent", [(1.0, 0), (16.0, 1), (2.4 + 11.52 * 2.5, 2), (2.4 + 11.52 * 3.5, 4),
                                        (1000.0, 15), (-30.0, 0)])
def test_indent_for(gap, indent):
    assert eng.indent_for(gap) == indent


@pytest.mark.parametrize("a,b,ratio,expected", [
    (1.0, 1.5, 0.25, None), (10.0, 11.0, 0.25, "center"), (1.0, 30.0, 0.25, "left"),
    (30.0, 1.0, 0.25, "right"), (10.0, 14.0, 0.25, "center"), (10.0, 14.0, 0.1, "left"),
])
def test_side_align(a, b, ratio, expected):
    assert eng.side_align(a, b, ratio=ratio) == expected


class L:
    def __init__(self, x0, x1, top=0.0, bottom=10.0):
        self.x0, self.x1, self.top, self.bottom = x0, x1, top, bottom


@pytest.mark.parametrize("lines,expected", [
    ([L(100, 200), L(80, 220)], "center"),
    ([L(100, 200), L(100, 150)], "left"),
    ([L(100, 200), L(150, 200)], "right"),
    ([L(100, 200), L(100, 200)], None),
    ([L(100, 200), L(90, 260)], None),
])
def test_stacked_alignment(lines, expected):
    assert eng.stacked_alignment(lines) == expected


def test_block_alignment_of_a_ruled_cell():
    box = (0.0, 0.0, 100.0, 30.0)
    assert eng.block_alignment([L(1.0, 70.0, 10, 20)], box) == ("left", "center")
    assert eng.block_alignment([L(1.0, 99.0, 1.0, 29.0)], box) == (None, "center")
    assert eng.block_alignment([L(40.0, 60.0, 1.0, 11.0)], box) == ("center", "top")


def test_style_runs_split_bold_word_from_regular_rest():
    bold = word("Total", 0, 0, font="Helvetica-Bold")
    rest = word("sum", 40, 0)
    runs = eng.style_runs([bold + [char(" ", 27.5, 0)] + rest, word("next", 0, 12)])
    assert [t for _, t in runs] == ["Total", " sum\nnext"]
    assert runs[0][0].bold and not runs[1][0].bold
