"""Sideways pages: a table set with its text running up or down is read from a copy turned upright."""
import math

import openpyxl
import pytest
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

from wb_helpers import eng, run_engine

VALUES = [["R%dC%d" % (r, k) for k in range(4)] for r in range(5)]


def sideways_table(c, angle, rows=VALUES):
    """A ruled 4 x 5 table turned by `angle` degrees about a point in the page's middle."""
    c.saveState()
    c.translate(300, 420)
    c.rotate(angle)
    xs = [-160 + 80 * k for k in range(5)]
    ys = [60 - 24 * r for r in range(len(rows) + 1)]
    c.setLineWidth(0.5)
    for x in xs:
        c.line(x, ys[0], x, ys[-1])
    for y in ys:
        c.line(xs[0], y, xs[-1], y)
    c.setFont("Helvetica", 10)
    for r, row in enumerate(rows):
        for k, text in enumerate(row):
            c.drawString(xs[k] + 6, ys[r] - 16, text)
    c.restoreState()


def sheet_rows(path):
    wb = openpyxl.load_workbook(path)
    (ws,) = wb.worksheets
    rows = [[cell.value for cell in row if cell.value is not None] for row in ws.iter_rows()]
    return ws, [r for r in rows if r]


@pytest.mark.parametrize("angle, page_rotate", [(90, 0), (-90, 0), (90, 180)],
                         ids=["up", "down", "up-on-a-turned-page"])
def test_sideways_table_reads_upright(tmp_path, angle, page_rotate):
    path = tmp_path / "sideways.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    if page_rotate:
        c.setPageRotation(page_rotate)
    sideways_table(c, angle)
    c.showPage()
    c.save()
    code, report = run_engine(path, tmp_path / "out.xlsx")
    assert code == 0, report
    assert report["pages"] == [1] and report["table_count"] == 1
    ws, rows = sheet_rows(tmp_path / "out.xlsx")
    assert ws.title == "1p"
    assert rows == VALUES
    assert ws.page_setup.orientation == "landscape"


def test_one_turned_label_leaves_the_page_as_it_stands(tmp_path):
    path = tmp_path / "label.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    c.setFont("Helvetica", 10)
    for k in range(6):
        c.drawString(60, 700 - 14 * k, "An upright line of body text %d" % k)
    c.saveState()
    c.translate(300, 400)
    c.rotate(90)
    c.drawString(0, 0, "UPWARD")
    c.restoreState()
    c.showPage()
    c.save()
    code, report = run_engine(path, tmp_path / "out.xlsx")
    assert code == 0, report
    ws, rows = sheet_rows(tmp_path / "out.xlsx")
    assert ws.page_setup.orientation == "portrait"
    assert ["An upright line of body text 0"] in rows
    turned = next(cell for row in ws.iter_rows() for cell in row if cell.value == "UPWARD")
    assert turned.alignment.textRotation == 90 and turned.font.sz == 10


def chars_turning(n, up, down):
    m_up, m_down = (0.0, 1.0, -1.0, 0.0, 0.0, 0.0), (0.0, -1.0, 1.0, 0.0, 0.0, 0.0)
    out = [eng.PageChar("x", 0, 1, 0, 1, 10, "", None) for _ in range(n)]
    out += [eng.PageChar("x", 0, 1, 0, 1, 10, "", None, False, m_up) for _ in range(up)]
    out += [eng.PageChar("x", 0, 1, 0, 1, 10, "", None, False, m_down) for _ in range(down)]
    out += [eng.PageChar(" ", 0, 1, 0, 1, 10, "", None, False, m_up) for _ in range(50)]  # blanks: no vote
    return out


@pytest.mark.parametrize("upright, up, down, turn", [
    (0, 20, 0, 90), (0, 0, 20, 270), (0, 19, 0, 0),          # at least 20 turned characters
    (13, 20, 0, 90), (14, 20, 0, 0),                          # and at least 60 % of the page's
    (0, 30, 10, 90), (0, 24, 20, 0),                          # running one way
    (0, 0, 0, 0),
])
def test_page_turn(upright, up, down, turn):
    assert eng.page_turn(chars_turning(upright, up, down)) == turn


@pytest.fixture
def sideways_pdf(tmp_path):
    path = tmp_path / "sideways.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    c.drawString(60, 780, "First page")
    c.showPage()
    sideways_table(c, 90)
    c.showPage()
    c.save()
    return path


def test_a_copy_that_fails_leaves_the_page_as_it_stands(sideways_pdf, monkeypatch):
    def broken(*args):
        raise ValueError("damaged")

    monkeypatch.setattr(eng, "turned_copy", broken)
    loop = eng.extract_layouts(str(sideways_pdf), [2], "", None)
    (layout,) = loop.layouts
    assert layout.page_no == 2 and layout.width < layout.height  # laid out as it stands: portrait
    assert all(item.rotation for item in layout.cells.values() if item.text)


def test_an_encrypted_sideways_page_keeps_its_number(sideways_pdf, tmp_path):
    import subprocess

    locked = tmp_path / "locked.pdf"
    subprocess.run(["qpdf", "--encrypt", "pw", "owner-secret", "256", "--", str(sideways_pdf), str(locked)],
                   check=True)
    progress = tmp_path / "progress.json"
    proc = subprocess.run([eng.sys.executable, str(eng.__file__), "--input", str(locked), "--output",
                           str(tmp_path / "out.xlsx"), "--pages", "2", "--progress", str(progress),
                           "--password-stdin"], input=b"pw\n", capture_output=True, timeout=120)
    import json

    report = json.loads(proc.stdout.decode("ascii"))
    assert proc.returncode == 0, report
    assert report["pages"] == [2]
    ws, rows = sheet_rows(tmp_path / "out.xlsx")
    assert ws.title == "2p" and rows == VALUES
    assert progress.read_text(encoding="utf-8") == '{"current": 1, "total": 1, "message": "완료"}'
