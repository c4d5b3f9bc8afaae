import pytest

from conftest import E, fake_page, line, rect

R = E.RuleSegment


def test_stroked_and_filled_rectangle_gives_outline_and_thin_fill():
    hs, vs = E.collect_rules(fake_page(rects=[rect(100, 200, 200, 202, fill=True, stroke=True,
                                                   fill_color=(1,), lw=0.5)]))
    assert hs == [R(200, 100, 200, 0.5, (0, 0, 0), 0.0), R(201, 100, 200, 2, (255, 255, 255), 0.0),
                  R(202, 100, 200, 0.5, (0, 0, 0), 0.0)]
    assert vs == [R(100, 200, 202, 0.5, (0, 0, 0), 0.0), R(200, 200, 202, 0.5, (0, 0, 0), 0.0)]


def test_hairline_rectangle_is_one_rule():
    hs, vs = E.collect_rules(fake_page(rects=[rect(100, 200, 200, 200.5, fill=False, stroke=True)]))
    assert hs == [R(200.25, 100, 200, 1.0, (0, 0, 0), 0.0)] and vs == []


@pytest.mark.parametrize("obj, expected", [
    (line(10, 50, 110, 50.5, lw=0), ("h", R(50.25, 10, 110, 0.3, (0, 0, 0), 0.0))),
    (line(10, 50, 110, 50, lw="x"), ("h", R(50, 10, 110, 1.0, (0, 0, 0), 0.0))),
    (line(10, 50, 110, 50, dash=([3, 2], 0)), ("h", R(50, 10, 110, 1.0, (0, 0, 0), 3.0))),
    (line(10, 50, 110, 50, dash=([0, 2], 0)), ("h", R(50, 10, 110, 1.0, (0, 0, 0), 0.01))),
    (line(10, 50, 110, 50, dash=([0, 0], 0)), ("h", R(50, 10, 110, 1.0, (0, 0, 0), 0.0))),
    (line(10, 50, 110, 50, dash=("bad",)), ("h", R(50, 10, 110, 1.0, (0, 0, 0), 0.0))),
    (line(30, 10, 30.4, 90, color=(1, 0, 0)), ("v", R(30.2, 10, 90, 1.0, (255, 0, 0), 0.0))),
    (line(10, 50, 110, 60), None),          # slanted
    (line(10, 50, 11, 50), None),           # too short
])
def test_line_pieces(obj, expected):
    hs, vs = E.collect_rules(fake_page(lines=[obj]))
    if expected is None:
        assert hs == [] and vs == []
    else:
        assert (hs if expected[0] == "h" else vs) == [expected[1]]


def test_curve_path_walk():
    curve = {"stroke": True, "fill": False, "linewidth": 1, "stroking_color": (0,), "dash": None,
             "x0": 0, "top": 0, "x1": 100, "bottom": 100,
             "path": [("m", (10, 10)), ("l", (60, 10)), ("c", (70, 10), (80, 20), (80, 30)),
                      ("l", (80, 90)), ("h",)]}
    hs, vs = E.collect_rules(fake_page(curves=[curve]))
    assert hs == [R(10, 10, 60, 1, (0, 0, 0), 0.0)]
    assert vs == [R(80, 30, 90, 1, (0, 0, 0), 0.0)]  # the close from (80, 90) to (10, 10) is slanted


def test_rules_without_colour_sort_beside_coloured_ones():
    hs, _ = E.collect_rules(fake_page(lines=[line(10, 50, 110, 50, color="P0"), line(10, 50, 110, 50)]))
    assert len(hs) == 2 and {h.color for h in hs} == {None, (0, 0, 0)}


def bars(n, step, x=100.0, top=100.0, h=80.0, w=1.0):
    return [rect(x + i * step, top, x + i * step + w, top + h, fill_color=(0,)) for i in range(n)]


@pytest.mark.parametrize("objs, nboxes", [
    (bars(9, 3), 1),
    (bars(9, 9.5), 1),
    (bars(9, 12), 0),
    (bars(7, 3), 0),
])
def test_barcode_regions(objs, nboxes):
    boxes, _, _ = E.split_barcodes(fake_page(rects=objs), [], [])
    assert len(boxes) == nboxes


def test_barcode_box_and_rule_removal():
    page = fake_page(rects=bars(9, 3))
    hs = [R(140, 110, 120, 1, None, 0), R(140, 0, 500, 1, None, 0), R(140, 105, 118, 1, None, 0)]
    boxes, h_left, _ = E.split_barcodes(page, hs, [])
    (box,) = boxes
    assert box == pytest.approx((99.5, 100, 125.5, 180))
    # a rule whose midpoint lies in the box goes, one that only crosses it stays whole
    assert h_left == [hs[1]]


def test_guard_bar_and_joined_halves():
    objs = bars(9, 3) + [rect(109.6, 95, 110.4, 190, fill_color=(0,))] + bars(9, 3, x=135)
    boxes, _, _ = E.split_barcodes(fake_page(rects=objs), [], [])
    (box,) = boxes
    assert box[1] == pytest.approx(95) and box[3] == pytest.approx(190)
    assert box[0] == pytest.approx(99.5) and box[2] == pytest.approx(160.5)


def test_no_barcode_keeps_lists():
    hs, vs = [R(1, 0, 100, 1, None, 0)], [R(1, 0, 100, 1, None, 0)]
    boxes, h2, v2 = E.split_barcodes(fake_page(), hs, vs)
    assert boxes == [] and h2 is hs and v2 is vs
