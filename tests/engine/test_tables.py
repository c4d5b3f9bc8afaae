import pdfplumber
import pytest
from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.platypus import SimpleDocTemplate, Table, TableStyle

from conftest import E, fake_page, pc, word

PAGE_AREA = 595.3 * 841.9


def grid_cells(xs, ys):
    return [(x0, y0, x1, y1) for y0, y1 in zip(ys, ys[1:]) for x0, x1 in zip(xs, xs[1:])]


def found(xs, ys, cells=None):
    return ((xs[0], ys[0], xs[-1], ys[-1]), cells if cells is not None else grid_cells(xs, ys))


def test_find_tables_keeps_real_grids_only():
    tables = [
        found([0, 590], [0, 840]),                                           # frame around the page
        found([0, 590], [0, 10, 830]),                                       # frame split once: one cell > half
        found([100, 200], [100, 120, 140, 160]),                             # one column
        found([100, 200, 300, 400], [500, 520, 540]),                        # a real grid
        found([100, 150, 200], [300, 310], [(100, 300, 150, 310), (150, 300, 150.3, 310)]),  # sliver cell
    ]
    kept = E.find_tables(fake_page(tables=tables), PAGE_AREA)
    assert [(t.xs, t.ys) for t in kept] == [([100, 200, 300, 400], [500, 520, 540])]


def test_find_tables_survives_a_failing_finder():
    assert E.find_tables(fake_page(tables=RuntimeError("bad page")), PAGE_AREA) == []


def test_find_tables_drops_overlapping_smaller_tables():
    big = found([100, 200, 300], [100, 200, 300])
    inner = found([150, 180, 210], [150, 180])
    aside = found([400, 450, 500], [100, 150])
    kept = E.find_tables(fake_page(tables=[inner, aside, big]), PAGE_AREA)
    assert [t.bbox for t in kept] == [big[0], aside[0]]


def table_of(xs, ys, cells=None):
    (tab,) = E.find_tables(fake_page(tables=[found(xs, ys, cells)]), PAGE_AREA)
    return tab


def test_attach_table_text_hands_characters_to_cells_and_merges():
    # the top row is one cell merged over both columns
    cells = [(100, 100, 300, 120), (100, 120, 200, 140), (200, 120, 300, 140)]
    tab = table_of([100, 200, 300], [100, 120, 140], cells)
    assert tab.xs == [100, 200, 300]
    chars = word("Title", 150, 105) + word("L", 110, 125) + word("R", 210, 125) + word("out", 400, 105)
    chars.append(pc(" ", 300.3, 300.6, 125, 135))  # blank on the table's edge, within 0.5
    free = E.attach_table_text([tab], chars)
    assert tab.grid == {(0, 0): 0, (0, 1): 0, (1, 0): 1, (1, 1): 2}
    assert ["".join(c.text for c in cc) for cc in tab.cell_chars] == ["Title", "L", "R "]
    assert "".join(c.text for c in free) == "out"
    assert tab.has_text and [it.lines[0].text for it in tab.items] == ["Title", "L", "R"]


def test_characters_in_an_unmapped_grid_place_are_free():
    cells = [(100, 100, 200, 120), (200, 100, 300, 120), (100, 120, 200, 140)]
    tab = table_of([100, 200, 300], [100, 120, 140], cells)
    free = E.attach_table_text([tab], word("x", 250, 125))
    assert [c.text for c in free] == ["x"] and not tab.items[2].lines


def stacked(x0, top, n, step=12.0, text="w"):
    return [c for i in range(n) for c in word(text, x0, top + i * step)]


def test_refine_rows_splits_item_lists():
    tab = table_of([100, 200, 300, 400], [100, 170])
    chars = stacked(110, 105, 5) + stacked(210, 105, 5) + stacked(310, 105, 5)
    E.attach_table_text([tab], chars)
    E.refine_table_rows(tab)
    assert len(tab.ys) == 6
    assert [round(y, 2) for y in tab.ys[1:-1]] == [116.0, 128.0, 140.0, 152.0]
    assert len(tab.items) == 15 and all(len(it.lines) == 1 for it in tab.items)


def test_refine_rows_needs_two_multi_line_cells():
    tab = table_of([100, 200, 300, 400], [100, 170])
    E.attach_table_text([tab], stacked(110, 105, 5) + word("one", 210, 105))
    E.refine_table_rows(tab)
    assert tab.ys == [100, 170] and len(tab.items) == 3


def test_straddling_line_keeps_its_cell_whole():
    tab = table_of([100, 200, 300, 400], [100, 170])
    # the third cell's second line reaches up across the cut between the first two rows of text
    tall = word("t", 310, 105) + [pc("T", 310, 316, 112, 165, size=53)]
    E.attach_table_text([tab], stacked(110, 105, 5) + stacked(210, 105, 5) + tall)
    E.refine_table_rows(tab)
    assert tab.ys == [100, 116.0, 170]
    assert sum(1 for it in tab.items if it.bbox == (300, 100, 400, 170)) == 1
    assert len(tab.items) == 5


def test_split_item_assigns_by_centre():
    item = E.make_item((0, 0, 100, 30), [pc("a", 10, 16, 0, 10), pc("b", 10, 16, 10, 20), pc("c", 10, 16, 20, 30)])
    assert E.split_item(item, [15.0], "y") == [item]  # line b straddles 15
    pieces = E.split_item(item, [20.0], "y")
    assert [p.bbox for p in pieces] == [(0, 0, 100, 20), (0, 20, 100, 30)]
    assert ["".join(c.text for c in p.chars) for p in pieces] == ["ab", "c"]
    edge = E.make_item((0, 0, 100, 30), [pc("a", 10, 16, 25, 35)])  # centre exactly on the lower edge
    assert [len(p.chars) for p in E.split_item(edge, [15.0], "y")] == [0, 1]
    across = E.make_item((0, 0, 100, 10), word("abcdef", 10, 0))
    assert E.split_item(across, [20.0], "x") == [across]
    assert len(E.split_item(across, [80.0], "x")) == 2


def two_column_rows(n, a=(110, 140), b=(160, 190)):
    return [[a, b] for _ in range(n)]


@pytest.mark.parametrize("rows, lo, hi, support, expected", [
    (two_column_rows(3), 100, 200, 2, [150.5]),
    (two_column_rows(3), 100, 200, 4, []),
    (two_column_rows(3), 100, 104, 1, []),                               # range under 6 points
    ([[(110, 190)]] * 5, 100, 200, 1, []),                               # no row of two pieces
    (two_column_rows(2) + [[(105, 195), (196, 199)]], 100, 200, 1, [150.5]),   # one crossing row tolerated
    (two_column_rows(2) + [[(105, 195), (196, 199)]] * 2, 100, 200, 1, []),
    (two_column_rows(2) + [[(105, 195), (196, 199)]], 100, 200, 3, []),
    (two_column_rows(9) + [[(105, 195), (196, 199)]], 100, 200, 1, [150.5]),   # 10 rows tolerate 1
    (two_column_rows(8) + [[(105, 195), (196, 199)]] * 2, 100, 200, 1, []),
    ([[(101, 140), (150, 199)]] * 3, 100, 200, 1, [145.5]),
    ([[(100, 140), (150, 200)]] * 2 + [[(100, 140), (150, 200)]], 100, 200, 1, [145.5]),
    ([[(105, 140), (150, 160)]] * 3, 100, 200, 1, [145.5]),              # the gap to the right edge is no river
])
def test_text_rivers(rows, lo, hi, support, expected):
    assert E.text_rivers(rows, lo, hi, support) == expected


def test_two_rows_and_a_crossing_row_close_the_gap():
    rows = two_column_rows(2) + [[(105, 195), (196, 199)]]
    assert E.text_rivers(rows[:1] + rows[2:], 100, 200, 1) == []


def test_refine_columns_adds_a_boundary_in_a_common_gap():
    tab = table_of([100, 300, 400], [100, 120, 140])
    chars = word("aaa", 110, 105) + word("bbb", 160, 105) + word("ccc", 110, 125) + word("ddd", 160, 125)
    chars += word("zz", 310, 105)
    E.attach_table_text([tab], chars)
    E.refine_table_columns(tab)
    assert [round(x, 1) for x in tab.xs] == [100, 144.5, 300, 400]
    assert len(tab.items) == 6


def test_refine_columns_ignores_gaps_at_the_band_edge():
    tab = table_of([100, 300, 400], [100, 120])
    E.attach_table_text([tab], word("a", 102, 105) + word("b", 290, 105))
    E.refine_table_columns(tab)
    assert tab.xs == [100, 300, 400]


def test_ruled_grid_with_a_merge_from_a_generated_pdf(tmp_path):
    path = tmp_path / "merged.pdf"
    doc = SimpleDocTemplate(str(path), pagesize=A4)
    data = [["Merged head", "", "C"], ["a", "b", "c"], ["d", "e", "f"]]
    table = Table(data, colWidths=[80, 80, 80])
    table.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.black), ("SPAN", (0, 0), (1, 0))]))
    doc.build([table])
    with pdfplumber.open(path) as pdf:
        page = pdf.pages[0]
        chars = E.load_chars(page)
        (tab,) = E.find_tables(page, page.width * page.height)
        free = E.attach_table_text([tab], chars)
    assert len(tab.xs) == 4 and len(tab.ys) == 4 and free == []
    head = tab.grid[(0, 0)]
    assert tab.grid[(0, 1)] == head and tab.items[head].lines[0].text == "Merged head"
    assert sorted(it.lines[0].text for it in tab.items if it.lines) == sorted(
        ["Merged head", "C", "a", "b", "c", "d", "e", "f"])


def table_from_pdf(path):
    """The one ruled table on the first page of a generated PDF, its text attached."""
    with pdfplumber.open(path) as pdf:
        page = pdf.pages[0]
        chars = E.load_chars(page)
        (tab,) = E.find_tables(page, page.width * page.height)
        E.attach_table_text([tab], chars)
    return tab


def rule_grid(c, xs, tops, page_h):
    """Vertical rules at xs and horizontal rules at tops (measured down from the top edge)."""
    for x in xs:
        c.line(x, page_h - tops[0], x, page_h - tops[-1])
    for y in tops:
        c.line(xs[0], page_h - y, xs[-1], page_h - y)


def test_fills_that_cannot_be_seen_open_no_rows_or_columns(tmp_path):
    from reportlab.pdfgen import canvas

    path = tmp_path / "unseen.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    xs, tops = [100, 200, 300, 400], [100, 120, 140, 160]
    c.setFillColorRGB(0.8, 0.8, 0.8)
    c.rect(100, h - 120, 300, 20, stroke=0, fill=1)          # grey header row
    c.rect(300, h - 120, 50, 20, stroke=0, fill=1)           # an inner fill of the same grey
    c.setFillColorRGB(1, 1, 1)
    c.rect(100, h - 130, 100, 10, stroke=0, fill=1)          # a white box in the upper half of a white cell
    rule_grid(c, xs, tops, h)
    c.setFillColorRGB(0, 0, 0)
    for r, y in enumerate(tops[:-1]):
        for k, x in enumerate(xs[:-1]):
            c.drawString(x + 5, h - y - 14, "r%dc%d" % (r, k))
    c.save()
    tab = table_from_pdf(path)
    assert [round(x) for x in tab.xs] == xs and [round(y) for y in tab.ys] == tops


@pytest.mark.parametrize("rects, unseen", [
    ([dict(fill=True, stroke=False, non_stroking_color=(1, 1, 1))], {0}),                  # white on the page
    ([dict(fill=True, stroke=False, non_stroking_color=(0, 0, 0, 0.02))], {0}),            # CMYK near white
    ([dict(fill=True, stroke=True, non_stroking_color=(1, 1, 1))], set()),                  # its outline shows
    ([dict(fill=True, stroke=False, non_stroking_color=(1,))], set()),                      # a tint: not judged
    ([dict(fill=True, stroke=False, non_stroking_color=(0.5, 0.5, 0.5)),
      dict(fill=True, stroke=False, non_stroking_color=(0.51, 0.5, 0.5), x0=20, x1=30)], {1}),
    ([dict(fill=True, stroke=False, non_stroking_color=(0.5, 0.5, 0.5)),
      dict(fill=True, stroke=False, non_stroking_color=(1, 1, 1), x0=20, x1=30)], set()),  # white on grey
    ([dict(fill=True, stroke=False, non_stroking_color=(1, 1, 1)),                         # the later of two
      dict(fill=True, stroke=False, non_stroking_color=(0.5, 0.5, 0.5)),                    # equal boxes covers
      dict(fill=True, stroke=False, non_stroking_color=(0.5, 0.5, 0.5), x0=20, x1=30)], {0, 2}),
    ([dict(fill=True, stroke=False, non_stroking_color=(0.5, 0.5, 0.5), x1=0),
      dict(fill=True, stroke=False, non_stroking_color=(0.5, 0.5, 0.5), x0=0, x1=0)], {1}),  # no area
])
def test_unseen_fills(rects, unseen):
    base = dict(x0=0, top=0, x1=100, bottom=50)
    assert E.unseen_fills([dict(base, **r) for r in rects]) == unseen


BODY = [("Austria", "86.2", "13.8", "3,375"), ("Belgium", "71.0", "29.0", "1,210"), ("Cyprus", "9.5", "0.5", "88")]


def _draw_body_table(path, style):
    """A header and three body rows of four columns at x 100, 200, 280, 360 to 440; the columns are
    marked only in the header: ruled with separators there ("rules") or filled cell by cell ("zebra")."""
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    xs, tops = [100, 200, 280, 360, 440], [100, 120, 140, 160, 180]
    if style == "rules":
        for x in xs:
            c.line(x, h - tops[0], x, h - tops[1])
        for x in (xs[0], xs[-1]):
            c.line(x, h - tops[0], x, h - tops[-1])
        for y in tops:
            c.line(xs[0], h - y, xs[-1], h - y)
    else:
        for k, (x0, x1) in enumerate(zip(xs, xs[1:])):
            c.setFillColorRGB(0.2, 0.3, 0.6 + 0.1 * (k % 2))
            c.rect(x0, h - tops[1], x1 - x0, 20, stroke=0, fill=1)
        for r, (t0, t1) in enumerate(zip(tops[1:], tops[2:])):
            c.setFillColorRGB(*((0.85, 0.85, 0.85) if r % 2 == 0 else (0.93, 0.95, 1.0)))
            c.rect(xs[0], h - t1, xs[-1] - xs[0], t1 - t0, stroke=0, fill=1)
    c.setFillColorRGB(0, 0, 0)
    rows = [("Country", "Share A", "Share B", "Cases")] + BODY
    for (t0, row) in zip(tops, rows):
        for k, text in enumerate(row):
            c.drawString(xs[k] + 4, h - t0 - 14, text)
    c.save()


@pytest.mark.parametrize("style", ["rules", "zebra"])
def test_rows_marked_only_between_them_keep_the_header_columns(tmp_path, style):
    path = tmp_path / (style + ".pdf")
    _draw_body_table(path, style)
    tab = table_from_pdf(path)
    E.refine_table_rows(tab)
    E.refine_table_columns(tab)
    assert [round(x) for x in tab.xs] == [100, 200, 280, 360, 440]
    texts = {(round(it.bbox[1]), round(it.bbox[0])): " ".join(ln.text for ln in it.lines) for it in tab.items}
    for top, row in zip((120, 140, 160), BODY):
        assert [texts.get((top, x)) for x in (100, 200, 280, 360)] == list(row)


def test_a_merged_label_of_one_piece_stays_merged():
    tab = table_of([100, 200, 300, 400], [100, 120, 140])
    tab.cells = [(100, 100, 200, 120), (200, 100, 300, 120), (300, 100, 400, 120), (100, 120, 400, 140)]
    E.attach_table_text([tab], word("aa", 110, 105) + word("bb", 210, 105) + word("cc", 310, 105)
                        + word("Total across all", 150, 125))
    E.refine_table_columns(tab)
    assert len(tab.items) == 4 and tab.items[3].bbox == (100, 120, 400, 140)


def _draw_row_band(path, columns, centred=False):
    """One ruled row (x 100, 250, 400, 460; y 100 to 160) whose cells hold the given lines, 12 points
    apart, with no rule between them; set flush left or centred in their cells."""
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    xs, tops = [100, 250, 400, 460], [80, 100, 160]
    rule_grid(c, xs, tops, h)
    for k, text in enumerate(("Item", "Notes", "Count")):
        c.drawString(xs[k] + 4, h - 94, text)
    for x0, x1, lines in zip(xs, xs[1:], columns):
        for i, text in enumerate(lines):
            if centred:
                c.drawCentredString((x0 + x1) / 2, h - 114 - 12 * i, text)
            else:
                c.drawString(x0 + 4, h - 114 - 12 * i, text)
    c.save()


def wrapped(text):
    from reportlab.lib.utils import simpleSplit

    return simpleSplit(text, "Helvetica", 10, 150 - 2 * 4)


SENTENCES = (wrapped("The survey covered all regions of the country during the whole of that year."),
             wrapped("Figures for the last quarter are provisional and may change."), ["12"])


@pytest.mark.parametrize("columns, centred, rows", [
    # sentences wrapped to the cell's width stay in their cell
    (SENTENCES, False, 2),
    (SENTENCES, True, 2),
    # an item list still gets one row per item, lower-case items and bullets alike
    ((["apples", "pears", "plums"], ["\u2022 first", "\u2022 second", "\u2022 third"], ["1", "2", "3"]), False, 4),
    ((["1. Survey", "2. Census", "3. Register"], ["yearly", "every ten years", "monthly"], ["1", "2", "3"]), False, 4),
    # short centred items lie far from the cell's edges, yet the next one would have fitted
    ((["apples", "pears", "plums"], ["low", "high", "medium"], ["1", "2", "3"]), True, 4),
    # one record whose cells hold stacked lines beside a one-line label stays one row
    ((["Alpha"], ["North region", "South region"], ["12", "14"]), False, 2),
    ((["Total: 18.1%"], ["Bfpridel (4.4%)", "Plain (13.5%)"], ["A", "B"]), True, 2),
    # a label broken after a joining word runs on, though its next word would have fitted
    ((["Travel and", "miscellaneous costs"], ["If you live on campus, travel.", "Other costs are low."],
      ["1", "2"]), False, 2),
    # an item list whose label column holds one item a line still splits
    ((["Alpha", "Beta"], ["North region", "South region"], ["12", "14"]), False, 3),
], ids=["wrapped-sentences", "centred-wrapped-sentences", "lower-case-items", "numbered-items",
        "centred-lower-case-items", "record-beside-a-label", "stacked-list-beside-a-label", "label-run-on",
        "items-with-labels"])
def test_row_cuts_keep_wrapped_text_and_split_item_lists(tmp_path, columns, centred, rows):
    path = tmp_path / "band.pdf"
    _draw_row_band(path, columns, centred)
    tab = table_from_pdf(path)
    E.refine_table_rows(tab)
    assert len(tab.ys) - 1 == rows


def _draw_striped_labels(path, values):
    """A ruled table (x 100, 200, 400) whose label column is ruled line by line (tops 100 to 156,
    14 points apart) beside one tall cell holding the given (text, baseline below the top) lines."""
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    tops = [100, 114, 128, 142, 156]
    for x in (100, 200, 400):
        c.line(x, h - tops[0], x, h - tops[-1])
    for y in tops:
        c.line(100, h - y, 200 if y not in (tops[0], tops[-1]) else 400, h - y)
    for k, label in enumerate(("Name:", "Phone:", "Mobile:", "Mail:")):
        c.drawString(104, h - tops[k] - 10, label)
    for text, baseline in values:
        c.drawString(204, h - baseline, text)
    c.save()


@pytest.mark.parametrize("values, pieces", [
    # one value beside each striped label: the tall cell is cut at each stripe
    ([("Ann Lee", 110), ("555 0100", 124), ("555 0199", 138), ("ann@example.org", 152)],
     [(100, 114, ["Ann Lee"]), (114, 128, ["555 0100"]), (128, 142, ["555 0199"]),
      (142, 156, ["ann@example.org"])]),
    # a line standing across a stripe keeps the cell whole there
    ([("Ann Lee", 110), ("555 0100", 132), ("ann@example.org", 152)],
     [(100, 114, ["Ann Lee"]), (114, 142, ["555 0100"]), (142, 156, ["ann@example.org"])]),
], ids=["a-value-a-stripe", "a-line-across-a-stripe"])
def test_tall_cells_beside_striped_labels_are_cut_at_the_stripes(tmp_path, values, pieces):
    path = tmp_path / "striped.pdf"
    _draw_striped_labels(path, values)
    tab = table_from_pdf(path)
    E.refine_table_rows(tab)
    right = sorted((it for it in tab.items if it.bbox[0] > 150), key=lambda it: it.bbox[1])
    got = [(round(it.bbox[1]), round(it.bbox[3]), [ln.text for ln in it.lines]) for it in right]
    assert got == pieces


def _draw_framed_listing(path, listing, parted=True):
    """A form: a head ruled into three columns (x 100, 220, 340, 460; y 100 to 120) above one wide
    ruled cell (y 120 to 240) holding an unruled listing, 14 points a line."""
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    for x in (100, 220, 340, 460):
        c.line(x, h - 100, x, h - 120)
    for x in (100, 460):
        c.line(x, h - 120, x, h - 240)
    for y in (100, 120, 240):
        c.line(100, h - y, 460, h - y)
    for k, text in enumerate(("Date", "Account", "Amount")):
        c.drawString(104 + 120 * k, h - 114, text)
    for i, row in enumerate(listing):
        for k, text in enumerate(row if parted else [" ".join(row)]):
            c.drawString(110 + 120 * k, h - 136 - 14 * i, text)
    c.save()


LISTING = [["2024-01-%02d" % d, "Account %d" % d, "%d,000" % d] for d in range(1, 6)]


@pytest.mark.parametrize("parted, table_count", [(True, 0), (False, 1)],
                         ids=["listing-in-columns", "paragraph-lines"])
def test_a_listing_in_a_ruled_frame_is_laid_out_as_free_text(tmp_path, parted, table_count):
    path = tmp_path / "form.pdf"
    _draw_framed_listing(path, LISTING, parted)
    (layout,) = E.extract_layouts(str(path), [1], "", None).layouts
    assert layout.table_count == table_count
    texts = {item.text for item in layout.cells.values()}
    if parted:
        # every value of the listing stands in a cell of its own
        assert {v for row in LISTING for v in row} <= texts
    else:
        assert not texts & {v for row in LISTING for v in row}


def test_framed_listing_rule():
    tab = table_of([100, 220, 340, 460], [100, 120, 240],
                   cells=[(100, 100, 220, 120), (220, 100, 340, 120), (340, 100, 460, 120), (100, 120, 460, 240)])
    chars = [c for k, text in enumerate(("Date", "Account", "Amount")) for c in word(text, 104 + 120 * k, 104)]
    for i in range(4):
        chars += word("a%d" % i, 110, 130 + 14 * i) + word("b%d" % i, 250, 130 + 14 * i)
    E.attach_table_text([tab], chars)
    assert E.is_framed_listing(tab)
    E.attach_table_text([tab], [c for c in chars if c.top < 160 or c.x0 < 200])  # two parted lines
    assert not E.is_framed_listing(tab)


def _draw_barcode_page(path, table=True):
    """A Code 128 barcode (x 180 to 361) above a ruled two-column table whose middle line
    (x 236) lies in the bars' x range."""
    from reportlab.graphics.barcode import code128
    from reportlab.pdfgen import canvas

    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    code128.Code128("TARNEL-0042", barHeight=30, barWidth=1.0).drawOn(c, 180, h - 140)
    if table:
        xs, tops = (120, 236, 360), [160, 180, 200, 220]
        c.setLineWidth(0.5)
        for x in xs:
            c.line(x, h - tops[0], x, h - tops[-1])
        for y in tops:
            c.line(xs[0], h - y, xs[-1], h - y)
        for r, (a, b) in enumerate([("Name", "Value"), ("Width", "12"), ("Height", "30")]):
            c.drawString(124, h - tops[r] - 14, a)
            c.drawString(240, h - tops[r] - 14, b)
    else:
        c.drawString(120, h - 170, "Parcel label")
    c.save()


def _page_layout(path):
    with pdfplumber.open(path) as pdf:
        page = pdf.pages[0]
        chars = E.load_chars(page)
        return E.build_page_layout(page, 1, chars, E.VectorSampler(page))


def test_a_barcode_above_a_table_moves_none_of_its_lines(tmp_path):
    path = tmp_path / "barcode.pdf"
    _draw_barcode_page(path)
    layout = _page_layout(path)
    assert layout.xs == pytest.approx([120, 236, 360], abs=0.5)
    rows = {}
    for (r, c), item in layout.cells.items():
        rows.setdefault(r, {})[c] = item.text
    assert [rows[r] for r in sorted(rows)] == [{0: "Name", 1: "Value"}, {0: "Width", 1: "12"}, {0: "Height", 1: "30"}]
    assert all(layout.borders[(r, 0)]["right"] == ("thin", None) for r in rows)


def test_a_barcode_without_a_table(tmp_path):
    path = tmp_path / "label.pdf"
    _draw_barcode_page(path, table=False)
    layout = _page_layout(path)
    assert layout.table_count == 0
    assert [item.text for item in layout.cells.values()] == ["Parcel label"]


@pytest.mark.parametrize("text, runs_on", [
    ("Travel and", True), ("Books or", True), ("Cost of", True), ("Apples,", True), ("well-", True),
    ("and", False), ("-", False), ("apples", False), ("Travel", False), ("", False), ("Total:", False),
    ("Vitamin A", False),
])
def test_runs_on(text, runs_on):
    assert E._runs_on(text) is runs_on


def test_rows_ruled_close_together_are_no_barcode_to_the_finder(tmp_path):
    """Twelve row rules 9 points apart look like the bars of a barcode; the text between them
    shows a table, whose lines the finder keeps."""
    from reportlab.pdfgen import canvas

    path = tmp_path / "tight.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    h = A4[1]
    tops = [100 + 9 * r for r in range(12)]
    c.setLineWidth(0.3)
    for x in (100, 200, 300, 400):
        c.line(x, h - tops[0], x, h - tops[-1])
    for y in tops:
        c.line(100, h - y, 400, h - y)
    c.setFont("Helvetica", 6)
    for r, y in enumerate(tops[:-1]):
        for k in range(3):
            c.drawString(104 + 100 * k, h - y - 7, "r%dc%d" % (r, k))
    c.save()
    layout = _page_layout(path)
    assert layout.table_count == 1
    assert sum(1 for item in layout.cells.values() if item.kind == "table" and item.text) == 33
