import pytest

from conftest import E, fake_page, pc, rect, word


def gap_line(gap, blanks=0, size=10.0, first="A", second="B"):
    a = pc(first, 100, 106, 100, 110, size)
    b = pc(second, 106 + gap, 112 + gap, 100, 110, size)
    step = gap / blanks if blanks else 0
    spaces = [pc(" ", 106 + i * step, 106 + (i + 1) * step, 100, 110, size) for i in range(blanks)]
    return sorted([a, *spaces, b], key=lambda c: c.x0)


@pytest.mark.parametrize("gap, blanks, size, texts", [
    (20, 3, 10, ["A B"]),           # filled with blanks, 20 <= 22
    (20, 0, 10, ["A", "B"]),
    (23, 3, 10, ["A", "B"]),        # filled, but wider than 2.2 sizes
    (3.5, 0, 1, ["A B"]),           # never split at exactly 3.5
    (10.8, 0, 12, ["A B"]),         # 0.9 x 12 is the threshold, strictly greater splits
    (10.81, 0, 12, ["A", "B"]),
])
def test_split_segments(gap, blanks, size, texts):
    assert [s.text for s in E.split_segments(gap_line(gap, blanks, size))] == texts


def test_bullet_stays_with_its_text_only_before_the_first_split():
    assert [s.text for s in E.split_segments(gap_line(30, 0, 10, "•", "T"))] == ["• T"]
    assert [s.text for s in E.split_segments(gap_line(36, 0, 10, "•", "T"))] == ["•", "T"]
    chars = word("xy", 0) + [pc("•", 100, 106)] + [pc("T", 136, 142)]
    assert [s.text for s in E.split_segments(chars)] == ["xy", "•", "T"]


def test_split_blanks_stay_with_the_earlier_segment():
    first, second = E.split_segments([pc(" ", 90, 95), pc("A", 100, 106), pc(" ", 106, 110), pc("B", 150, 156)])
    assert [c.text for c in first.all_chars] == ["A", " "]
    assert first.text == "A" and second.text == "B"


@pytest.mark.parametrize("chars, text", [
    ([pc("a", 0, 5), pc("b", 5, 10)], "ab"),
    ([pc("a", 0, 5), pc("b", 7.3, 12)], "a b"),           # gap 2.3 > 2.2
    ([pc("a", 0, 5), pc(" ", 5, 6), pc(" ", 6, 7), pc("b", 7, 12)], "a b"),
    ([pc(" ", 0, 5), pc("a", 5, 10), pc(" ", 10, 12)], "a"),
    ([pc("b", 7, 12), pc("a", 0, 5)], "ab"),
])
def test_chars_text(chars, text):
    assert E.chars_text(chars) == text


@pytest.mark.parametrize("second_top, nlines", [(4.5, 1), (5.0, 2)])
def test_group_lines_by_centre(second_top, nlines):
    lines = E.group_lines([pc("a", 0, 5, 100, 110), pc("b", 10, 15, 100 + second_top, 110 + second_top)])
    assert len(lines) == nlines


def test_group_lines_record():
    chars = word("ab", 10, 200) + [pc(" ", 22, 40, 200, 210), pc(" ", 22, 25, 230, 240)] + word("cd", 40, 200)
    chars += word("zz", 10, 100) + [pc("r", 300, 305, 100, 110, upright=False)]
    lines = E.group_lines(chars)
    assert [ln.text for ln in lines] == ["zz", "ab cd"]
    ab = lines[1]
    assert (ab.x0, ab.x1, ab.top, ab.bottom, ab.h) == (10, 52, 200, 210, 10)
    assert len(ab.all_chars) == 5 and len(ab.chars) == 4  # the far blank is dropped
    assert [s.text for s in ab.segs] == ["ab cd"]


def test_attach_bullets():
    lines = E.group_lines(word("Item", 100, 100))
    far = E.group_lines(word("Far", 100, 200))
    page = fake_page(rects=[rect(90, 103, 94, 107, fill_color=(1, 0, 0)), rect(76, 203, 80, 207)])
    E.attach_bullets(page, lines + far)
    (line,), (far_line,) = lines, far
    assert line.text == "• Item" and line.x0 == 90
    seg = line.segs[0]
    assert seg.text == "• Item" and seg.x0 == 90
    assert seg.chars[0].text == "•" and seg.chars[0].color == (255, 0, 0) and not seg.chars[0].overprint
    assert [c.text for c in seg.all_chars[:2]] == ["•", " "]
    assert seg.all_chars[1].x0 == 94 and seg.all_chars[1].x1 == 100
    assert far_line.text == "Far"


def test_attach_bullets_ignores_marks_that_are_no_bullets():
    lines = E.group_lines(word("Item", 100, 100))
    E.attach_bullets(fake_page(rects=[rect(80, 103, 90, 107), rect(90, 103, 94, 107, fill=False)]), lines)
    assert lines[0].text == "Item"


@pytest.mark.parametrize("matrix, text, rotation", [
    ((0, 1, -1, 0, 0, 0), "cba", 90),
    ((0, -1, 1, 0, 0, 0), "abc", 180),
])
def test_vertical_runs(matrix, text, rotation):
    chars = [pc(t, 50, 60, 100 + 10 * i, 110 + 10 * i, upright=False, matrix=matrix) for i, t in enumerate("abc")]
    chars.append(pc("x", 200, 210, 100, 110, upright=False, matrix=matrix))
    runs = E.vertical_runs(chars + [pc("u", 0, 5)])
    assert [(r.text, r.rotation) for r in runs] == [(text, rotation), ("x", rotation)]
    assert (runs[0].top, runs[0].bottom) == (100, 130)


def test_vertical_runs_break_on_a_vertical_gap():
    chars = [pc("a", 50, 60, 100, 110, upright=False), pc("b", 50, 60, 126, 136, upright=False)]
    assert len(E.vertical_runs(chars)) == 2


def _pdf_line_segments(tmp_path, text, font):
    import pdfplumber

    from pdfwriter import Page, text_op, write_pdf

    pdf = write_pdf(tmp_path / "line.pdf", [Page(text_op(60, 700, text, font=font, size=10))],
                    fonts={"F1": "Helvetica", "F6": "Courier"})
    with pdfplumber.open(pdf) as doc:
        (line,) = E.group_lines(E.load_chars(doc.pages[0]))
    return [s.text for s in line.segs]


@pytest.mark.parametrize("text, font, texts", [
    # typewriter columns: two or three blanks part them, one blank does not
    ("96  104   112 120", "F6", ["96", "104", "112 120"]),
    # leader dots end at their column, in any font
    ("Net sales ........ 800", "F6", ["Net sales ........", "800"]),
    ("Net sales ........ 800", "F1", ["Net sales ........", "800"]),
    ("Net sales ... 800", "F1", ["Net sales ... 800"]),
    ("0.99 ........ .5", "F1", ["0.99 ........ .5"]),
    # a proportional line with double blanks stays one segment
    ("Total for  the  year", "F1", ["Total for the year"]),
], ids=["courier-blanks", "courier-leader", "proportional-leader", "three-dots", "dot-after-leader",
        "proportional-double-blanks"])
def test_typewriter_columns_and_leaders(tmp_path, text, font, texts):
    assert _pdf_line_segments(tmp_path, text, font) == texts


@pytest.mark.parametrize("font, mono", [("Courier-Bold", True), ("ABCDEF+LucidaConsole", True),
                                        ("OCR-B", True), ("DejaVuSansMono", True), ("Consolas", True),
                                        ("Helvetica", False), ("", False)])
def test_is_monospace(font, mono):
    assert E.is_monospace(font) is mono
