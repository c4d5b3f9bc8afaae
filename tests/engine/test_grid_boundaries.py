"""Row and column boundaries of the page grid."""
import pytest

from wb_helpers import eng, rule, word

A = eng.BoundaryAnchor


@pytest.mark.parametrize("anchors,tol,expected", [
    ([A(10.0, 1), A(11.0, 1)], 1.5, [A(10.5, 1)]),
    ([A(10.0, 1), A(11.0, 3), A(12.0, 3)], 1.5, [A(11.5, 3)]),       # chained, strongest wins
    ([A(10.0, 4), A(11.6, 1)], 1.5, [A(10.0, 4), A(11.6, 1)]),
    ([A(12.0, 2), A(10.0, 1), A(13.0, 2)], 2.0, [A(12.5, 2)]),
    ([], 2.0, []),
])
def test_merge_anchors(anchors, tol, expected):
    got = eng.merge_anchors(anchors, tol)
    assert [(round(a.position, 6), a.priority) for a in got] == [(e.position, e.priority) for e in expected]


def context(lines=(), hrules=(), vrules=(), tables=(), runs=(), regions=()):
    return eng.PageContext((0.0, 0.0, 595.3, 841.9), list(tables), list(hrules), list(vrules), list(regions),
                           list(lines), [], list(runs), None, 1.0)


def lines_of(*words):
    chars = [c for w in words for c in w]
    return eng.group_lines(chars)


def content(lines):
    return [min(l.x0 for l in lines), max(l.x1 for l in lines),
            min(l.top for l in lines), max(l.bottom for l in lines)]


@pytest.mark.parametrize("second_top,expected", [
    (114.0, [98.8, 111.2, 125.2]),     # 111.2 and 112.8 are 1.6 apart: 112.8 goes as a thin row
    (113.0, [98.8, 111.5, 124.2]),     # 111.2 and 111.8 merge into their mean
])
def test_two_free_lines(second_top, expected):
    lines = lines_of(word("first", 50, 100.0), word("second", 50, second_top))
    ctx = context(lines)
    ys = eng.row_boundaries(ctx, content(lines), [], [])
    assert [round(y, 3) for y in ys] == expected


def test_rule_through_a_line_is_dropped_but_a_rule_beside_text_stays():
    lines = lines_of(word("text", 50, 100.0))
    ctx = context(lines, hrules=[rule(105.0, 40, 120), rule(125.0, 40, 120), rule(126.0, 40, 120)])
    ys = eng.row_boundaries(ctx, content(lines), [], [])
    # 105 cuts the line's middle; 125 and 126 merge into one rule boundary
    assert [round(y, 2) for y in ys] == [98.8, 111.2, 125.5]


@pytest.mark.parametrize("rules,expected_rules", [
    ([130.0], [130.0]),                      # 20 points below the content
    ([140.0], []),                           # 30 points below
    ([130.0, 150.0, 170.0], [130.0, 150.0, 170.0]),    # a ladder below is taken whole
    ([40.0, 60.0, 80.0], [80.0]),            # above, only the nearest
])
def test_rules_near_the_content(rules, expected_rules):
    lines = lines_of(word("text", 50, 100.0))
    ctx = context(lines, hrules=[rule(y, 40, 120) for y in rules])
    ys = eng.row_boundaries(ctx, content(lines), [], [])
    assert [round(y, 2) for y in ys if round(y, 2) not in (98.8, 111.2)] == expected_rules


def test_short_rules_and_rules_beside_the_content_are_no_boundaries():
    lines = lines_of(word("text", 50, 100.0))
    ctx = context(lines, hrules=[rule(120.0, 50, 60), rule(122.0, 300, 400)])
    assert [round(y, 2) for y in eng.row_boundaries(ctx, content(lines), [], [])] == [98.8, 111.2]


def test_one_short_line_gives_its_own_box():
    lines = lines_of(word("only", 50, 100.0))
    ctx = context(lines)
    rng = content(lines)
    ys = eng.row_boundaries(ctx, rng, [], [])
    xs = eng.column_boundaries(ctx, rng, ys, [])
    assert len(ys) == 2 and xs == pytest.approx([50.0, 50.0 + 4 * 5.5])


def test_underline_ends_become_column_boundaries():
    lines = lines_of(word("Date: 2024-01-01", 50, 100.0), word("x" * 40, 50, 130.0))
    ctx = context(lines, hrules=[rule(112.0, 100, 200)])
    rng = content(lines)
    ys = eng.row_boundaries(ctx, rng, [], [])
    xs = eng.column_boundaries(ctx, rng, ys, [])
    assert 100.0 in xs and 200.0 in xs


def two_column_page(gap_x=300.0, rows=6):
    words = []
    for i in range(rows):
        words.append(word("left%d" % i, 50, 100.0 + 14 * i))
        words.append(word("right%d" % i, gap_x, 100.0 + 14 * i))
    return lines_of(*words)


def test_common_gap_of_two_text_columns_gets_one_boundary():
    lines = two_column_page()
    ctx = context(lines)
    rng = content(lines)
    xs = eng.column_boundaries(ctx, rng, eng.row_boundaries(ctx, rng, [], []), [])
    inner = [x for x in xs if rng[0] + 1 < x < rng[1] - 1]
    assert len(inner) == 1 and 50 + 5 * 5.5 < inner[0] < 300.0


def test_gap_next_to_a_rule_boundary_adds_none():
    lines = two_column_page()
    ctx = context(lines, vrules=[rule(182.0, 95, 190)])
    rng = content(lines)
    xs = eng.column_boundaries(ctx, rng, eng.row_boundaries(ctx, rng, [], []), [])
    assert [x for x in xs if rng[0] + 1 < x < rng[1] - 1] == [182.0]


def test_two_close_blocks_of_one_column_get_an_extra_boundary():
    # one band, two blocks 12 points apart whose gap lies too near a rule to be a column gap
    a_end = 50 + 5 * 5.5
    lines = lines_of(word("alpha", 50, 100.0) + word("beta", a_end + 12.0, 100.0),
                     word("a much longer line of text", 50, 114.0))
    ctx = context(lines, vrules=[rule(75.0, 130, 160)])
    rng = content(lines)
    xs = eng.column_boundaries(ctx, rng, eng.row_boundaries(ctx, rng, [], []), [])
    assert [round(x, 2) for x in xs] == [50.0, 75.0, round(a_end + 6.0, 2), 193.0]


@pytest.mark.parametrize("words, pair, apart", [
    # 9 pt table rows beside 11 pt body text whose line stands across their gap: two rows
    ([word("Body text of the other column", 60, 95, size=11), word("runs on across the gap", 60, 108, size=11),
      word("West Virginia 1,144", 300, 104, size=9), word("Michigan 2,000", 300, 114.5, size=9)],
     ("West Virginia 1,144", "Michigan 2,000"), True),
    # a value centred on a two-line label of its own size stays with the label
    ([word("Travel and", 60, 100), word("expenses", 60, 112), word("1,234", 300, 106)],
     ("Travel and", "expenses"), False),
], ids=["smaller-rows-beside-body-text", "value-centred-on-a-two-line-label"])
def test_row_gaps_beside_a_line_across_them(words, pair, apart):
    lines = lines_of(*words)
    ys = eng.row_boundaries(context(lines), content(lines), [], [])
    band = {ln.text: eng.band_index(ys, ln.cy) for ln in lines}
    assert (band[pair[0]] != band[pair[1]]) is apart
