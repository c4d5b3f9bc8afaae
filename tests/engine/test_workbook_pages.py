"""End to end on generated PDFs: page grouping, free text, formulas kept as text, degenerate pages."""
import openpyxl
import pytest
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

from wb_helpers import eng, run_engine


def ruled_page(c, rows, top=100.0, xs=(60.0, 200.0, 340.0, 480.0), title=None):
    w, h = A4
    if title:
        c.setFont("Helvetica-Bold", 14)
        c.drawString(60, h - 60, title)
    ys = [top + 24 * i for i in range(len(rows) + 1)]
    c.setLineWidth(0.5)
    for x in xs:
        c.line(x, h - ys[0], x, h - ys[-1])
    for y in ys:
        c.line(xs[0], h - y, xs[-1], h - y)
    c.setFont("Helvetica", 10)
    for r, row in enumerate(rows):
        for k, text in enumerate(row):
            c.drawString(xs[k] + 4, h - ys[r] - 16, text)
    c.showPage()


@pytest.fixture
def three_pages(tmp_path):
    path = tmp_path / "pages.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    ruled_page(c, [["Item", "Qty", "Amount"], ["a", "1", "1,000"]], title="Stock list")
    ruled_page(c, [["b", "2", "2,000"], ["c", "3", "=3000"]])
    c.setFont("Helvetica", 10)
    c.drawString(60, 700, "A page of free text only")
    c.showPage()
    c.save()
    return path


def test_consecutive_pages_with_one_column_structure_share_a_sheet(three_pages, tmp_path):
    code, report = run_engine(three_pages, tmp_path / "out.xlsx")
    assert code == 0, report
    assert (report["pages"], report["sheet_count"], report["table_count"]) == ([1, 2, 3], 2, 2)
    wb = openpyxl.load_workbook(tmp_path / "out.xlsx")
    assert wb.sheetnames == ["1-2p", "3p"]
    ws = wb["1-2p"]
    values = [[c.value for c in row if c.value is not None] for row in ws.iter_rows()]
    values = [v for v in values if v]
    assert values == [["Stock list"], ["Item", "Qty", "Amount"], ["a", 1, 1000], ["b", 2, 2000], ["c", 3, "=3000"]]
    assert len(ws.row_breaks.brk) == 1
    formula_like = next(c for row in ws.iter_rows() for c in row if c.value == "=3000")
    assert formula_like.data_type == "s"
    assert wb["3p"]["A1"].value == "A page of free text only"
    assert not wb["3p"].sheet_view.showGridLines
    assert wb["3p"].page_setup.paperSize == 9


def test_report_and_progress_describe_the_workbook(three_pages, tmp_path):
    progress = tmp_path / "progress.json"
    code, report = run_engine(three_pages, tmp_path / "out.xlsx", "--pages", "2-3", "--progress", str(progress))
    assert code == 0
    assert report["message"] == "PDF 2쪽을 Excel 시트 2개로 추출했습니다. 셀 색·테두리·글꼴·병합은 원본을 따릅니다."
    assert report["selected_pages"] == [2, 3] and report["table_count"] == 1
    assert progress.read_text(encoding="utf-8") == '{"current": 2, "total": 2, "message": "완료"}'


class DegeneratePage:
    bbox = (0.0, 0.0, 0.5, 800.0)


def test_degenerate_page_is_skipped():
    assert eng.build_page_layout(DegeneratePage(), 1, [], None) is None


def test_settled_cells_give_the_same_workbook(tmp_path, monkeypatch):
    """Pages kept for the writer without their characters and lines give the workbook that the
    full cells give: values, number formats, rich text, fonts, fills, borders and sizes."""
    import zipfile

    path = tmp_path / "ruled.pdf"
    c = canvas.Canvas(str(path), pagesize=A4)
    for p in range(3):
        c.setFillColorRGB(0.85, 0.9, 1.0)
        c.rect(60, A4[1] - 124, 420, 24, stroke=0, fill=1)
        c.setFillColorRGB(0, 0, 0)
        ruled_page(c, [["Item", "Qty", "Amount"]] + [["row %d" % r, str(r), "%d,%03d.5" % (p + 1, r)]
                                                     for r in range(8)], title="Stock %d" % p)
    c.save()
    settled = tmp_path / "settled.xlsx"
    code, _ = run_engine(path, settled)
    assert code == 0
    kept = eng.extract_layouts(str(path), [1, 2, 3], "", None).layouts
    assert not any(item.chars or item.lines or item.char_lines for layout in kept for item in layout.cells.values())
    monkeypatch.setattr(eng, "settle_cells", lambda layout: None)
    loop = eng.extract_layouts(str(path), [1, 2, 3], "", None)
    assert all(item.chars for layout in loop.layouts for item in layout.cells.values() if item.text)
    full = tmp_path / "full.xlsx"
    eng.write_workbook(loop.layouts, str(full))

    def parts(book):
        with zipfile.ZipFile(book) as z:
            return {n: z.read(n) for n in z.namelist() if n.startswith("xl/")}

    assert parts(settled) == parts(full)
