"""Page scale, border styles, border assignment and cell sizes."""
import pytest

from wb_helpers import eng, rule, text_cell, layout, word


@pytest.mark.parametrize("w,h,scale", [
    (595.3, 841.9, 1.0),
    (1700.0, 1250.0, 1.0),
    (2000.0, 2828.0, 595.3 / 2000.0),
    (2828.0, 2000.0, 595.3 / 2000.0),
    (2000.0, 3000.0, 841.9 / 3000.0),
    (1800.0, 2329.4, 612.0 / 1800.0),  # Letter proportions
])
def test_page_scale(w, h, scale):
    assert eng.page_scale(w, h) == pytest.approx(scale)


# (width, dash, double, pieces, cover, length, scale) -> style
STYLE_CASES = [
    ((0.5, 0.0, False, 1, 1.0, 100.0, 1.0), "thin"),
    ((1.05, 0.0, False, 1, 1.0, 100.0, 1.0), "thin"),
    ((1.5, 0.0, False, 1, 1.0, 100.0, 1.0), "medium"),
    ((2.1, 0.0, False, 1, 1.0, 100.0, 1.0), "medium"),
    ((3.0, 0.0, False, 1, 1.0, 100.0, 1.0), "thick"),
    ((0.5, 0.0, True, 1, 1.0, 100.0, 1.0), "double"),
    ((0.5, 1.0, False, 1, 1.0, 100.0, 1.0), "dotted"),
    ((0.5, 4.0, False, 1, 1.0, 100.0, 1.0), "dashed"),
    ((1.5, 4.0, False, 1, 1.0, 100.0, 1.0), "mediumDashed"),
    ((0.5, 0.0, False, 5, 0.4, 100.0, 1.0), "dashed"),      # five strokes of 8 points
    ((0.5, 0.0, False, 40, 0.4, 100.0, 1.0), "dotted"),     # forty strokes of 1 point
    ((0.5, 0.0, False, 3, 0.9, 100.0, 1.0), "thin"),        # pieces covering 90% are solid
    ((3.0, 0.0, False, 1, 1.0, 100.0, 0.3), "thin"),        # a large page's rule at print size
]


@pytest.mark.parametrize("args,style", STYLE_CASES)
def test_border_style(args, style):
    width, dash, double, pieces, cover, length, scale = args
    assert eng.border_style(rule(0, 0, 100, width, None, dash), double, pieces, cover, length, scale)[0] == style


@pytest.mark.parametrize("color,expected", [(None, None), ((0, 0, 0), None), ((5, 8, 2), None),
                                            ((255, 0, 0), "FF0000"), ((0, 128, 255), "0080FF")])
def test_border_colour(color, expected):
    assert eng.border_style(rule(0, 0, 10, 0.5, color), False, 1, 1.0, 10.0, 1.0)[1] == expected


XS = [0.0, 100.0, 200.0]
YS = [0.0, 20.0, 40.0]


def borders(h=(), v=(), xs=XS, ys=YS, free=None, scale=1.0):
    free = [True] * (len(ys) - 1) if free is None else free
    return eng.assign_borders(xs, ys, list(h), list(v), free, scale)


def test_grid_line_borders_both_adjoining_cells():
    b = borders(h=[rule(20.0, 0, 200, 0.5)], v=[rule(100.0, 0, 40, 0.5)])
    for cell in [(0, 0), (0, 1)]:
        assert b[cell]["bottom"] == ("thin", None)
    for cell in [(1, 0), (1, 1)]:
        assert b[cell]["top"] == ("thin", None)
    assert b[(0, 0)]["right"] == b[(0, 1)]["left"] == ("thin", None)
    assert "left" not in b[(0, 0)]


def test_outer_edges_touch_only_inner_cells():
    b = borders(h=[rule(0.0, 0, 200, 0.5), rule(40.0, 0, 200, 0.5)], v=[rule(0.0, 0, 40), rule(200.0, 0, 40)])
    assert b[(0, 0)]["top"] and b[(1, 1)]["bottom"] and b[(1, 0)]["left"] and b[(0, 1)]["right"]
    assert set(b) == {(0, 0), (0, 1), (1, 0), (1, 1)}


def test_thick_outline_over_a_grid_line_wins():
    b = borders(h=[rule(20.0, 0, 200, 0.5), rule(20.3, 0, 80, 1.5)])
    assert b[(0, 0)]["bottom"] == ("medium", None)   # 80 of 100 covered: at least 60% of the best
    assert b[(0, 1)]["bottom"] == ("thin", None)


def test_two_close_parallel_rules_make_a_double_line():
    b = borders(h=[rule(19.0, 0, 200, 0.5), rule(21.0, 0, 200, 0.5)])
    assert b[(0, 0)]["bottom"][0] == "double" and b[(1, 1)]["top"][0] == "double"


@pytest.mark.parametrize("pieces,expected", [
    ([(0, 50)], None),                                               # half of the edge
    ([(0, 70)], "thin"),
    ([(0, 8), (20, 28), (40, 48), (60, 68), (80, 88)], "dashed"),     # five strokes, 40%
    ([(0, 8), (50, 58)], None),                                      # two strokes are no line
])
def test_edge_cover(pieces, expected):
    b = borders(h=[rule(20.0, a, e, 0.5) for a, e in pieces])
    got = b.get((0, 0), {}).get("bottom")
    assert (got[0] if got else None) == expected


# rows 0..20 and 20..40; the rule lies inside row 1, farther than 2.6 from both boundaries
@pytest.mark.parametrize("pos,row_free,sides", [
    (35.0, True, {((1, 0), "bottom")}),                      # low in the row: its bottom
    (25.0, True, {((1, 0), "top"), ((0, 0), "bottom")}),     # high in the row: its top
    (30.0, True, {((1, 0), "bottom")}),                      # halfway: the lower boundary
    (35.0, False, set()),                                    # rows of a ruled table never snap
])
def test_short_rule_snaps_inside_a_free_row(pos, row_free, sides):
    b = borders(h=[rule(pos, 10, 90, 0.5)], free=[True, row_free])
    assert {(cell, side) for cell, got in b.items() for side in got} == sides


def test_rule_in_a_tall_free_row_does_not_snap():
    b = borders(h=[rule(30.0, 0, 100, 0.5)], ys=[0.0, 60.0])
    assert not b


def test_sizes_grow_rows_for_text_and_columns_for_numbers():
    lay = layout(xs=[0.0, 30.0, 200.0], ys=[0.0, 10.0, 20.0, 520.0, 521.0])
    ko = text_cell("한글 셀", span=(0, 1, 0, 1))
    ko.style = eng.StyleKey(None, False, False, False, 10.0, None)
    latin = text_cell("a\nb\nc", span=(1, 1, 1, 1), wrap=True)
    latin.style = ko.style
    num = text_cell("1,234,567", span=(1, 0, 1, 0), number=(1234567, "#,##0"))
    num.style = ko.style
    num.lines = [type("Line", (), {"x0": 0.0, "x1": 40.0})()]
    lay.cells = {(0, 1): ko, (1, 1): latin, (1, 0): num}
    eng.assign_sizes(lay)
    assert lay.row_heights == [16.5, 40.5, 409.0, 1.5]
    needed = max(1.2 * 40.0, 9 * 10.0 * 0.62) + 6.0
    assert lay.col_widths == [round(needed / 6.12, 2), round(170 / 6.12, 2)]


def test_sizes_follow_the_page_scale():
    lay = layout(xs=[0.0, 2000.0], ys=[0.0, 100.0], width=2000.0, height=2828.0)
    lay.scale = eng.page_scale(2000.0, 2828.0)
    eng.assign_sizes(lay)
    assert lay.col_widths == [round(2000.0 * lay.scale / 6.12, 2)]
    assert lay.row_heights == [round(100.0 * lay.scale, 2)]


class FakeSampler:
    def __init__(self, colour):
        self.colour = colour

    def color(self, box):
        return self.colour


@pytest.mark.parametrize("colour,is_table,regions,expected", [
    ((200, 200, 200), True, [], "C8C8C8"),
    ((200, 200, 200), False, [], None),                       # outside tables only text regions fill
    ((200, 200, 200), False, [(0, 0, 60, 20)], "C8C8C8"),     # the region covers more than half
    ((200, 200, 200), False, [(0, 0, 40, 20)], None),
    ((248, 250, 255), True, [], None),                        # whitish never fills
    (None, True, [], None),
])
def test_fill_for(colour, is_table, regions, expected):
    assert eng.fill_for((0, 0, 100, 20), is_table, FakeSampler(colour), regions) == expected


def test_no_sampler_no_fill():
    assert eng.fill_for((0, 0, 100, 20), True, None, []) is None
