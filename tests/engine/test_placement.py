"""Placing text into cells: alignment from shared edges and the page, ranges for centred text,
appended text and vertical runs."""
import pytest

from conftest import E, fake_page, pc, word

UP = (0.0, 1.0, -1.0, 0.0, 0.0, 0.0)


def turned(text, x0, bottom, size=10.0, advance=6.0):
    """A run of characters turned a quarter (reading upward), stacked from `bottom` up."""
    return [pc(ch, x0, x0 + size, bottom - (i + 1) * advance, bottom - i * advance, size, upright=False,
               matrix=UP) for i, ch in enumerate(text)]


def laid_out(*groups, page=(0, 0, 595.3, 841.9)):
    chars = [c for g in groups for c in g]
    layout = E.build_page_layout(fake_page(bbox=page), 1, chars, None)
    return layout, {item.text: item for item in layout.cells.values()}


def right_aligned(text, x1, top):
    return word(text, x1 - 6.0 * len(text), top)


@pytest.mark.parametrize("groups, expect", [
    # two lines of one column whose left edges line up: both left, whatever their right edges
    ((word("Alpha beta", 60, 100), word("Gamma", 61.5, 114), word("x" * 30, 60, 300)),
     {"Alpha beta": ("left", None), "Gamma": ("left", None)}),
    # amounts whose left and right edges both line up go right and are numbers
    ((word("Item one", 60, 100), right_aligned("1,234", 400, 100),
      word("Item two", 60, 114), right_aligned("5,678", 400, 114)),
     {"1,234": ("right", (1234, "#,##0")), "5,678": ("right", (5678, "#,##0"))}),
    # a lone line in the page's middle with equal margins is centred
    ((word("Annual report", 258, 100), word("left note", 60, 200), word("right note", 480, 300)),
     {"Annual report": ("center", None)}),
], ids=["shared-left-edges", "amounts-go-right", "page-centre"])
def test_free_block_alignment(groups, expect):
    _, cells = laid_out(*groups)
    for text, (h, number) in expect.items():
        assert (cells[text].h, cells[text].number) == (h, number), text


def test_centred_title_takes_a_free_range_or_overflows():
    xs = [0.0, 100.0, 200.0, 300.0, 400.0]
    # free neighbours: the narrowest range around the text's centre that holds it with room
    assert E.center_range({}, xs, 0, 1, 2, 150.0, 260.0) == (1, 2)
    assert E.center_range({}, xs, 0, 1, 1, 120.0, 260.0) == (1, 2)
    assert E.center_range({}, xs, 0, 1, 1, 110.0, 190.0) == (1, 1)
    # neighbours taken: the one column of the centre, so the text overflows visibly
    assert E.center_range({(0, 2): (0, 2)}, xs, 0, 1, 1, 120.0, 260.0) == (0, 1)  # room to the left
    taken = {(0, 0): (0, 0), (0, 2): (0, 2)}
    assert E.center_range(taken, xs, 0, 1, 1, 120.0, 260.0) == (1, 1)
    assert E.center_range({(0, 1): (0, 1)}, xs, 0, 1, 2, 150.0, 260.0) == (2, 2)


def test_appended_text_drops_its_runs():
    layout = E.PageLayout(page_no=1, width=595.3, height=841.9, xs=[0.0, 100.0], ys=[0.0, 20.0])
    owner = {}
    bold = word("Head", 10, 5, font="Helvetica-Bold")
    host = E.CellItem("free", "Head", bold, [], [bold], (10, 5, 40, 15), "left", "center", False, 0)
    E.place(layout, owner, host, (0, 0, 0, 0))
    guest = E.CellItem("free", "tail", word("tail", 50, 5), [], None, (50, 5, 74, 15), "left", "center", False, 0)
    E.append_text(layout, owner, (0, 0), guest)
    E.append_text(layout, owner, (0, 0), E.CellItem("free", "", [], [], None, (0, 0, 0, 0), None, "center",
                                                      False, 0))
    assert layout.cells[(0, 0)] is host
    assert (host.text, host.char_lines, len(host.chars)) == ("Head tail", None, 8)
    E.finish_cell(host, 1.0)
    assert host.runs is None


def test_free_block_item_joins_the_segments_of_each_line():
    line_a, line_b = E.group_lines(word("Total", 100, 100) + word("amount", 140, 100) + word("due now", 100, 114))
    block = E.FreeBlock([(line_b.segs[0], line_b)] + [(s, line_a) for s in reversed(line_a.segs)], 100, 182)
    item = E.free_block_item(block)
    assert item.text == "Total amount\ndue now" and item.wrap and item.kind == "free"
    assert [r.text for r in item.lines] == ["Total amount", "due now"]
    assert item.bbox == (100, 100, 182, 124)


@pytest.mark.parametrize("busy, span, text", [
    (None, (1, 1, 3, 1), "SIDE"),           # its rows free in its column: merged over them
    (45.0, (2, 1, 2, 1), "Busy SIDE"),      # the row of its centre taken: appended there
    (25.0, (2, 1, 2, 1), "SIDE"),           # another of its rows taken: its own grid cell
], ids=["free-rows-merged", "centre-taken", "a-row-taken"])
def test_vertical_run_merged_over_free_rows(busy, span, text):
    layout = E.PageLayout(page_no=1, width=595.3, height=841.9, xs=[0.0, 100.0, 200.0],
                          ys=[0.0, 20.0, 40.0, 60.0, 80.0])
    (run,) = E.vertical_runs(turned("SIDE", 150, 78, advance=14.0))
    bands = {}
    if busy is not None:
        (line,) = E.group_lines(word("Busy", 130, busy))
        bands[E.band_index(layout.ys, line.cy)] = [E.FreeBlock([(line.segs[0], line)], line.x0, line.x1)]
    ctx = E.PageContext((0.0, 0.0, 595.3, 841.9), [], [], [], [], [], [], [run], None, 1.0, bands)
    E.place_cells(layout, ctx)
    cell = next(item for item in layout.cells.values() if "SIDE" in item.text)
    assert (cell.span, cell.text) == (span, text)
