import io

import pdfplumber
import pypdfium2 as pdfium
import pytest
from PIL import Image

from conftest import E, fake_page, pc, rect
from pdfwriter import Page, text_op, write_pdf

BLUE_BAND = "0.2 0.4 0.8 rg 100 600 200 40 re f\n"  # y 600..640: top 201.9 .. 241.9 on A4


def sampler_for(path, page_no=1):
    """(pdfplumber page, its characters, the sampler), as the page loop builds them."""
    pdf = pdfplumber.open(path)
    rdoc = pdfium.PdfDocument(str(path))
    page = pdf.pages[page_no - 1]
    chars = E.load_chars(page)
    return page, chars, E.make_sampler(rdoc, page_no, page, chars)


def test_flat_background_under_dark_text(tmp_path):
    path = write_pdf(tmp_path / "band.pdf", [Page(BLUE_BAND + "0 0 0 rg\n" + text_op(110, 612, "MMMMMMMMMMMM", size=24))])
    page, chars, s = sampler_for(path)
    assert isinstance(s, E.RasterSampler) and s.mask is None and s.scale == 2.0
    assert s.color((100, 201.9, 300, 241.9)) == (51, 102, 204)
    assert s.color((400, 100, 500, 150)) == (255, 255, 255)


def test_text_inside_a_form_object_is_masked(tmp_path):
    form = "0 0 0 rg\n" + text_op(110, 612, "MMMMMMMMMMMM", size=24)
    path = write_pdf(tmp_path / "form.pdf", [Page(BLUE_BAND + "/Fm1 Do\n", forms={"Fm1": ((0, 0, 595, 842), form)})])
    page, chars, s = sampler_for(path)
    assert chars and s.mask is not None
    assert s.color((100, 201.9, 300, 241.9)) == (51, 102, 204)


@pytest.mark.parametrize("size, width, matrix, bold", [
    (10, 0.5, None, True),
    (10, 0.1, None, False),
    (10, 0.16, None, True),
    (1, 0.1, (10, 0, 0, 10), False),   # size scaled by the object matrix: 0.1 < 0.15
    (1, 0.5, (10, 0, 0, 10), True),
])
def test_fill_and_stroke_text_is_marked_bold(tmp_path, size, width, matrix, bold):
    content = text_op(100, 700, "Heavy", size=size, mode=2, line_width=width, matrix=matrix)
    content += text_op(100, 500, "Plain", size=10, mode=0)
    path = write_pdf(tmp_path / "bold.pdf", [Page(content)])
    page, chars, s = sampler_for(path)
    marked = {c.text for c in chars if c.overprint}
    assert marked == (set("Heavy") if bold else set())


@pytest.mark.parametrize("mediabox, rotate", [((100, 100, 712, 892), 0), ((0, 0, 595.3, 841.9), 90),
                                              ((-50, 20, 545, 862), 270)])
def test_shifted_and_rotated_pages_keep_boxes_and_bold_marks_in_one_frame(tmp_path, mediabox, rotate):
    x0, y0 = mediabox[0], mediabox[1]
    content = "1 0 0 rg %g %g 100 50 re f\n" % (x0 + 150, y0 + 500)
    content += "0 0 0 rg\n" + text_op(x0 + 160, y0 + 520, "BOLD", size=12, mode=2, line_width=0.6)
    content += text_op(x0 + 160, y0 + 300, "thin", size=12, mode=0)
    path = write_pdf(tmp_path / "frame.pdf", [Page(content, mediabox=mediabox, rotate=rotate)])
    page, chars, s = sampler_for(path)
    (red,) = page.rects
    box = (red["x0"], red["top"], red["x1"], red["bottom"])
    assert s.color(box) == (255, 0, 0)
    assert {c.text for c in chars if c.overprint} == set("BOLD")


def test_huge_page_renders_at_a_lower_scale(tmp_path):
    content = "0 1 0 rg 1000 1000 2000 2000 re f\n"
    path = write_pdf(tmp_path / "huge.pdf", [Page(content + text_op(1100, 1100, "x"), mediabox=(0, 0, 5000, 7000))])
    page, chars, s = sampler_for(path)
    assert s.scale < 2.0 and s.width * s.height <= E.MAX_RENDER_PIXELS * 1.001
    # every pixel-to-point conversion uses the lowered scale
    assert s.color((1000, 7000 - 3000, 3000, 7000 - 1000)) == (0, 255, 0)
    assert s.color((3500, 100, 4500, 900)) == (255, 255, 255)


def synthetic(width, height, pixel, mask=None):
    """A raster sampler over a bitmap drawn by `pixel(x, y) -> (r, g, b)`, one pixel per point."""
    s = object.__new__(E.RasterSampler)
    s.scale, s.width, s.height, s.channels, s.stride = 1.0, width, height, 3, width * 3
    data = bytearray()
    for y in range(height):
        for x in range(width):
            r, g, b = pixel(x, y)
            data += bytes((b, g, r))
    s.data, s.ox, s.oy, s.mask, s._image, s._keep = bytes(data), 0.0, 0.0, mask, None, None
    return s


def test_colour_majority_and_bucket_mean():
    two = synthetic(100, 20, lambda x, y: (200, 0, 0) if x < 60 else (0, 0, 200))
    assert two.color((0, 0, 100, 20)) == (200, 0, 0)
    gradient = synthetic(256, 20, lambda x, y: (x, 100, 100))
    # no colour reaches 35%: the mean of the first fullest 16-level bucket (x = 2, 8, 14 after
    # the 1.6-point border clearance, every 6th column)
    assert gradient.color((0, 0, 256, 20)) == (8, 100, 100)


def test_mask_skips_text_pixels_and_falls_back_when_all_masked():
    mask = bytearray(100 * 20)
    for y in range(20):
        for x in range(0, 70):
            mask[y * 100 + x] = 1
    s = synthetic(100, 20, lambda x, y: (0, 0, 0) if x < 70 else (0, 200, 0), mask)
    assert s.color((0, 0, 100, 20)) == (0, 200, 0)
    assert s.color((0, 0, 60, 20)) == (0, 0, 0)  # everything masked: sampled again without the mask
    assert s.uniformity((0, 0, 100, 20)) == pytest.approx(0.7, abs=0.05)


def test_tiny_box_samples_its_centre_pixel():
    s = synthetic(10, 10, lambda x, y: (x * 20, y * 20, 0))
    assert s.color((5.2, 3.2, 5.6, 3.6)) == (100, 60, 0)
    assert s.color((50, 50, 50.5, 50.5)) is None
    assert s.uniformity((50, 50, 50.5, 50.5)) == 1.0


def image_box(x0, top, x1, bottom):
    return {"x0": x0, "top": top, "x1": x1, "bottom": bottom}


def test_page_pictures_filters_and_limit():
    s = synthetic(300, 300, lambda x, y: ((x * 7) % 256, (y * 13) % 256, (x * y) % 256))
    page = fake_page(images=[image_box(0, 0, 5, 100), image_box(0, 0, 260, 260), image_box(10, 10, 60, 60)])
    pics = E.page_pictures(page, s, (0, 0, 300, 300), [(100, 100, 120, 130)])
    assert [box for box, _ in pics] == [(10, 10, 60, 60), (100, 100, 120, 130)]
    assert all(data[:8] == b"\x89PNG\r\n\x1a\n" for _, data in pics)
    many = fake_page(images=[image_box(i % 20 * 14, i // 20 * 14, i % 20 * 14 + 10, i // 20 * 14 + 10)
                             for i in range(90)])
    assert len(E.page_pictures(many, s, (0, 0, 300, 300))) == E.MAX_PICTURES


def test_photo_is_jpeg_and_one_colour_image_no_picture():
    s = synthetic(300, 300, lambda x, y: ((x * 7) % 256, (y * 13) % 256, (x * y) % 256))
    (pic,) = E.page_pictures(fake_page(images=[image_box(0, 0, 200, 230)]), s, (0, 0, 300, 300))
    assert pic[1][:2] == b"\xff\xd8"
    flat = synthetic(100, 100, lambda x, y: (10, 120, 10))
    assert E.page_pictures(fake_page(images=[image_box(10, 10, 60, 60)]), flat, (0, 0, 100, 100)) == []


def test_vector_sampler_has_no_pictures_and_takes_the_smallest_shape():
    page = fake_page(rects=[rect(0, 0, 400, 400, fill_color=(0, 0, 1)), rect(100, 100, 200, 150, fill_color=(1, 0, 0)),
                            rect(100, 100, 102, 400, fill_color=(0, 1, 0)), rect(0, 0, 50, 50, fill_color="P0")])
    v = E.VectorSampler(page)
    assert v.color((110, 110, 190, 140)) == (255, 0, 0)
    assert v.color((150, 120, 300, 300)) == (0, 0, 255)  # centre outside the red one
    assert v.color((500, 500, 510, 510)) is None
    assert E.page_pictures(page, v, (0, 0, 595, 842)) == []
    assert isinstance(E.make_sampler(None, 1, page, []), E.VectorSampler)


def test_text_regions():
    chars = [pc("a", 110, 116, 110, 120), pc(" ", 310, 316, 110, 120)]
    page = fake_page(rects=[rect(100, 100, 200, 130, fill_color=(0.9,)), rect(100, 100, 200, 130, fill_color=(1,)),
                            rect(300, 100, 400, 130), rect(100, 100, 105, 130), rect(100, 100, 120, 150, fill=False)],
                     images=[image_box(90, 90, 150, 150)])
    assert E.text_regions(page, chars) == [(100, 100, 200, 130), (90, 90, 150, 150)]


def test_crop_of_a_rendered_image_only_page(tmp_path):
    w, h = 64, 64
    rgb = bytes(v for y in range(h) for x in range(w) for v in ((x * 4) % 256, (y * 4) % 256, 128))
    path = write_pdf(tmp_path / "image.pdf", [Page("q 128 0 0 128 100 600 cm /Im1 Do Q\n", images={"Im1": (w, h, rgb)})])
    page, chars, s = sampler_for(path)
    assert chars == []
    box = (100, 841.9 - 728, 228, 841.9 - 600)
    img = s.crop(box)
    assert isinstance(img, Image.Image) and abs(img.size[0] - 256) <= 1 and abs(img.size[1] - 256) <= 1
    pics = E.page_pictures(page, s, page.bbox)
    assert len(pics) == 1 and Image.open(io.BytesIO(pics[0][1])).size == img.size


def loop_collect(s, box, use_mask):
    """The pixel walk that `_collect` answers for: every sampled pixel in row order."""
    c0, c1, r0, r1 = s._pixel_range(box)
    if c1 <= c0 or r1 <= r0:
        px = int(((box[0] + box[2]) / 2 - s.ox) * s.scale)
        py = int(((box[1] + box[3]) / 2 - s.oy) * s.scale)
        if not (0 <= px < s.width and 0 <= py < s.height):
            return {}
        c0, c1, r0, r1 = px, px + 1, py, py + 1
    cstep, rstep = max(1, (c1 - c0) // E.SAMPLE_COLS), max(1, (r1 - r0) // E.SAMPLE_ROWS)
    mask = s.mask if use_mask else None
    counts = {}
    for y in range(r0, r1, rstep):
        for x in range(c0, c1, cstep):
            if mask is not None and mask[y * s.width + x]:
                continue
            o = y * s.stride + x * s.channels
            key = (s.data[o + 2], s.data[o + 1], s.data[o])
            counts[key] = counts.get(key, 0) + 1
    return counts


@pytest.mark.parametrize("channels", [3, 4])
def test_sliced_sampling_equals_the_pixel_walk(channels):
    import random

    rnd = random.Random(7)
    width, height = 173, 91
    stride = width * channels + 5  # rows padded, as renderers do
    palette = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(6)]
    data = bytearray(stride * height)
    for y in range(height):
        for x in range(width):
            r, g, b = palette[(x // 7 + y // 5 + rnd.randrange(2)) % len(palette)]
            o = y * stride + x * channels
            data[o:o + 3] = bytes((b, g, r))
            if channels == 4:
                data[o + 3] = rnd.randrange(256)  # the fourth byte is ignored
    mask = bytearray(rnd.randrange(4) == 0 for _ in range(width * height))
    s = synthetic(1, 1, lambda x, y: (0, 0, 0), mask)
    s.scale, s.width, s.height, s.channels, s.stride, s.data = 1.0, width, height, channels, stride, bytes(data)
    for _ in range(300):
        x0, y0 = rnd.uniform(-10, width), rnd.uniform(-10, height)
        box = (x0, y0, x0 + rnd.choice([0.3, 2, 15, 60, 400]), y0 + rnd.choice([0.4, 3, 20, 120]))
        for use_mask in (True, False):
            got = s._collect(box, use_mask)
            want = loop_collect(s, box, use_mask)
            assert list(got.items()) == list(want.items()), box  # counts and first-met order alike
