"""Lines and shapes painted in spot, DeviceN and indexed colours take the colour the page shows."""
import pdfplumber
import pypdfium2 as pdfium
import pytest

from conftest import E
from pdfwriter import Page, text_op, write_pdf

SPOT = ("[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0]"
        " /C1 [1 0.4 0 0] /N 1 >>]")
INDEXED = "[/Indexed /DeviceRGB 1 <FFFFFF1060A0>]"


def grid_and_band(space, stroke_op, fill_op):
    """A 3 x 2 ruled grid (x 100 to 400, y top-down 100 to 160) stroked in `stroke_op` and a band
    (y top-down 200 to 224) filled in `fill_op`, with text on both."""
    h = 841.9
    ops = ["/%s CS %s" % (space, stroke_op), "/%s cs %s" % (space, fill_op), "1 w"]
    for x in (100, 200, 300, 400):
        ops.append("%d %.1f m %d %.1f l S" % (x, h - 100, x, h - 160))
    for y in (100, 130, 160):
        ops.append("100 %.1f m 400 %.1f l S" % (h - y, h - y))
    ops.append("100 %.1f 300 24 re f" % (h - 224))
    ops.append("0 g")
    content = "\n".join(ops) + "\n"
    for r, y in enumerate((120, 150)):
        for k, x in enumerate((104, 204, 304)):
            content += text_op(x, h - y, "R%dC%d" % (r, k))
    content += text_op(110, h - 216, "On the band")
    return content


def layout_of(tmp_path, content, spaces):
    pdf = write_pdf(tmp_path / "spot.pdf", [Page(content, colorspaces=spaces)])
    rdoc = pdfium.PdfDocument(str(pdf))
    try:
        with pdfplumber.open(pdf) as doc:
            page = doc.pages[0]
            chars = E.load_chars(page)
            return E.build_page_layout(page, 1, chars, E.make_sampler(rdoc, 1, page, chars))
    finally:
        rdoc.close()


@pytest.mark.parametrize("space, spaces, stroke_op, fill_op", [
    ("CS1", {"CS1": SPOT}, "1 SCN", "1 scn"),
    ("CS1", {"CS1": SPOT}, "0.5 SCN", "0.5 scn"),
    ("CS2", {"CS2": INDEXED}, "1 SCN", "1 scn"),
], ids=["spot-full-tint", "spot-half-tint", "indexed"])
def test_spot_coloured_grid_and_band(tmp_path, space, spaces, stroke_op, fill_op):
    layout = layout_of(tmp_path, grid_and_band(space, stroke_op, fill_op), spaces)
    assert layout.table_count == 1
    cells = {item.text: pos for pos, item in layout.cells.items()}
    side = layout.borders[cells["R0C0"]]["bottom"]
    assert side[0] == "thin"
    colour = side[1]
    assert colour is not None
    r, g, b = (int(colour[i:i + 2], 16) for i in (0, 2, 4))
    assert b > r + 40 and min(r, g, b) < 200, colour  # blue, not the grey of a one-component reading
    band = layout.fills.get(cells["On the band"])
    assert band is not None
    assert band != "FFFFFF"


def test_device_gray_stays_grey(tmp_path):
    content = "0.2 G 0.6 g 1 w 100 700 m 400 700 l S 100 600 300 24 re f 0 g\n" + text_op(110, 608, "Grey band")
    pdf = write_pdf(tmp_path / "grey.pdf", [Page(content)])
    rdoc = pdfium.PdfDocument(str(pdf))
    try:
        with pdfplumber.open(pdf) as doc:
            page = doc.pages[0]
            chars = E.load_chars(page)
            sampler = E.make_sampler(rdoc, 1, page, chars)
            E.resolve_shape_colours(page, sampler)
            hs, _ = E.collect_rules(page)
            regions = E.text_regions(page, chars)
    finally:
        rdoc.close()
    assert [r.color for r in hs if r.width == 1] == [(51, 51, 51)]
    assert len(regions) == 1


@pytest.mark.parametrize("value, resolved", [
    ((0.5,), True), ((1, 2), True), (0.5, True),                     # may be tints: the page's colour
    ((0.1, 0.2, 0.3), False), ((0, 0, 0, 1), False),                  # RGB and CMYK tell their colour
    (None, False), ("P0", False), ((), False),                        # no colour, a pattern
])
def test_which_shape_colours_are_resolved(value, resolved):
    obj = {"x0": 10, "top": 10, "x1": 40, "bottom": 30, "fill": True, "stroke": True, "linewidth": 1,
           "non_stroking_color": value, "stroking_color": value, "pts": []}
    page = type("P", (), {"rects": [obj], "lines": [], "curves": []})()
    sampler = type("S", (), {"shape_colours": [((10.5, 9.8, 40.2, 30.4), (0, 126, 197), None, 1.0)]})()
    E.resolve_shape_colours(page, sampler)
    assert obj["non_stroking_color"] == ((0, 126 / 255, 197 / 255) if resolved else value)
    assert obj["stroking_color"] == value  # the path has no stroke colour to give
