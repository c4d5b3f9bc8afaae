import io
import json
import subprocess
import threading
from pathlib import Path
from types import SimpleNamespace

import pytest

from conftest import E, hide, qpdf_encrypt, run_engine
from pdfwriter import Page, text_op, write_pdf

MSG_PASSWORD = "PDF 암호가 필요하거나 맞지 않습니다."


@pytest.fixture
def text_pdf(tmp_path):
    pages = [Page(text_op(100, 700, "Page %d" % n)) for n in range(1, 4)]
    pages.append(Page("0.5 g 100 100 200 200 re f\n"))  # a page without text
    return write_pdf(tmp_path / "text.pdf", pages)


def report_of(proc):
    assert proc.stdout.isascii(), proc.stdout
    assert not proc.stdout.endswith(b"\n")
    return json.loads(proc.stdout)


@pytest.mark.parametrize("args", [
    [],
    ["--input", "x.pdf", "--bogus"],
    ["--input", "x.pdf", "--start", "one"],
    ["--input", "x.pdf", "--end", "2.5"],
    ["--input", "x.pdf", "--engine", "lattice"],
    ["--input", "x.pdf", "stray"],
    ["--inp", "x.pdf"],
])
def test_command_line_errors_exit_2_without_report(args):
    proc = run_engine(args)
    assert proc.returncode == 2 and proc.stdout == b"" and b"usage" in proc.stderr


@pytest.mark.parametrize("args, message", [
    (["--input", "/nonexistent/in.pdf", "--output", "o.xlsx"], "input pdf not found"),
    (["--input", "{pdf}"], "--output is required"),
])
def test_reported_failures(text_pdf, args, message):
    proc = run_engine([a.format(pdf=text_pdf) for a in args])
    assert proc.returncode == 1 and report_of(proc) == {"status": "error", "message": message}


def test_text_less_pages_ask_for_ocr_and_the_report_is_ascii(tmp_path, text_pdf):
    progress = tmp_path / "progress.json"
    proc = run_engine(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx"), "--pages", "4",
                       "--progress", str(progress)])
    rep = report_of(proc)
    assert proc.returncode == 1 and b"\\uc120" in proc.stdout  # 선 escaped
    assert list(rep) == ["status", "message", "page_count", "selected_pages", "ocr_required"]
    assert rep["message"].startswith("선택한 페이지에서 추출 가능한 텍스트가 없습니다.")
    assert rep["page_count"] == 4 and rep["selected_pages"] == [4] and rep["ocr_required"] is True
    raw = progress.read_bytes().decode("utf-8")
    assert raw == '{"current": 0, "total": 1, "message": "1 / 1 페이지 분석 중..."}'
    assert not Path(str(progress) + ".tmp").exists()
    assert not (tmp_path / "o.xlsx").exists()


def test_start_beyond_the_last_page_processes_nothing(tmp_path, text_pdf):
    proc = run_engine(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx"), "--start", "9"])
    rep = report_of(proc)
    assert rep["message"].startswith("표를 추출하지 못했습니다.")
    assert rep["selected_pages"] == [] and rep["ocr_required"] is False


@pytest.mark.parametrize("text, count, expected", [
    ("5-3, 3, 0, x, 9", 6, [3, 4, 5]),
    ("7-9", 6, []),
    ("", 6, []),
    (" 2 ,, 2, 1-2 ", 6, [1, 2]),
    ("-3, 4-, a-b, 6-10", 6, [6]),
])
def test_parse_page_selection(text, count, expected):
    assert E.parse_page_selection(text, count) == expected


@pytest.mark.parametrize("start, end, pages, expected", [
    (1, 0, "", [1, 2, 3, 4, 5, 6]),
    (0, 3, "", [1, 2, 3]),
    (-4, 0, "", [1, 2, 3, 4, 5, 6]),
    (4, 2, "", [4, 5, 6]),
    (2, 99, "", [2, 3, 4, 5, 6]),
    (9, 0, "", []),
    (1, 2, "7-9", [1, 2]),
    (1, 2, "5-3,3", [3, 4, 5]),
])
def test_select_pages(start, end, pages, expected):
    assert E.select_pages(start, end, pages, 6) == expected


class _Stdin:
    def __init__(self, data):
        self.buffer = io.BytesIO(data)


@pytest.mark.parametrize("data, expected", [
    (b"secret\r\n", "secret"),
    (b"secret\r\r\n\nrest", "secret"),
    (b"\n", ""),
    (b"", ""),
    (b"\xff\xfeab\n", "\ufffd\ufffdab"),
    ("비밀\n".encode(), "비밀"),
])
def test_read_password(data, expected):
    assert E.read_password(_Stdin(data)) == expected


def test_read_password_without_a_byte_stream():
    assert E.read_password(SimpleNamespace()) is None


def test_progress_file_is_never_half_read(tmp_path):
    path = str(tmp_path / "progress.json")
    E.write_progress(path, 0, 1, "start")
    seen, stop = [], threading.Event()

    def reader():
        while not stop.is_set():
            with open(path, encoding="utf-8") as fh:
                seen.append(json.loads(fh.read()))

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        for i in range(300):
            E.write_progress(path, i, 300, "페이지 %d " % i + "x" * 2000)
    finally:
        stop.set()
        thread.join()
    assert seen and all(list(p) == ["current", "total", "message"] for p in seen)
    E.write_progress("", 1, 1, "ignored")
    E.write_progress(str(tmp_path / "missing" / "p.json"), 1, 1, "ignored")  # failures are ignored


@pytest.fixture
def protected(tmp_path, text_pdf):
    return qpdf_encrypt(text_pdf, tmp_path / "protected.pdf", "pa ss")


def qpdf_check(data, tmp_path):
    out = tmp_path / "unlocked.pdf"
    out.write_bytes(data)
    return subprocess.run(["qpdf", "--check", str(out)], capture_output=True, text=True)


@pytest.mark.parametrize("line", [b"pa ss\r\n", b"pa ss\n", b"pa ss"])
def test_unlock_writes_only_the_unprotected_pdf(tmp_path, protected, line):
    proc = run_engine(["--unlock", "--input", str(protected), "--password-stdin"], stdin=line)
    assert proc.returncode == 0 and proc.stdout.startswith(b"%PDF")
    check = qpdf_check(proc.stdout, tmp_path)
    assert check.returncode == 0 and "not encrypted" in check.stdout
    assert sorted(p.name for p in tmp_path.iterdir()) == ["protected.pdf", "text.pdf", "unlocked.pdf"]


@pytest.mark.parametrize("args, stdin, code, message", [
    (["--password-stdin"], b"wrong\r\n", "password", "PDF 암호가 맞지 않습니다."),
    ([], b"", "password", "PDF 암호가 맞지 않습니다."),
])
def test_unlock_failures(protected, args, stdin, code, message):
    proc = run_engine(["--unlock", "--input", str(protected), *args], stdin=stdin)
    assert proc.returncode == 1
    assert report_of(proc) == {"status": "error", "code": code, "message": message}


def test_unlock_of_a_file_that_is_no_pdf(tmp_path):
    junk = tmp_path / "junk.pdf"
    junk.write_bytes(b"hello")
    rep = report_of(run_engine(["--unlock", "--input", str(junk)]))
    assert rep["code"] == "open" and rep["message"].startswith("PDF를 열지 못했습니다: ")


def test_unlock_with_an_empty_user_password(tmp_path, text_pdf):
    owner_only = qpdf_encrypt(text_pdf, tmp_path / "owner.pdf", "")
    proc = run_engine(["--unlock", "--input", str(owner_only), "--password-stdin"], stdin=b"\r\n")
    assert proc.returncode == 0 and qpdf_check(proc.stdout, tmp_path).returncode == 0


def test_extraction_with_a_wrong_password(tmp_path, protected):
    proc = run_engine(["--input", str(protected), "--output", str(tmp_path / "o.xlsx"), "--password-stdin"],
                      stdin=b"nope\n")
    assert proc.returncode == 1
    assert report_of(proc) == {"status": "error", "code": "password", "message": MSG_PASSWORD}


def test_extraction_with_the_password_reads_the_pages(tmp_path, protected):
    proc = run_engine(["--input", str(protected), "--output", str(tmp_path / "o.xlsx"), "--password-stdin",
                       "--pages", "4"], stdin=b"pa ss\r\n")
    assert report_of(proc)["ocr_required"] is True


NOISE = """
import os, sys, pdfplumber
_open = pdfplumber.open
def noisy_open(*a, **kw):
    print("library chatter")
    os.write(1, b"raw chatter")
    return _open(*a, **kw)
pdfplumber.open = noisy_open
"""


def test_standard_output_is_guarded_against_library_prints(tmp_path, text_pdf):
    proc = run_engine(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx"), "--pages", "4"],
                      prelude=NOISE)
    assert report_of(proc)["ocr_required"] is True
    assert b"library chatter" in proc.stderr and b"raw chatter" in proc.stderr


@pytest.mark.parametrize("hidden, code_or_message", [
    (("pdfplumber",), "pdfplumber and openpyxl are required"),
    (("openpyxl",), "pdfplumber and openpyxl are required"),
])
def test_required_libraries(tmp_path, text_pdf, hidden, code_or_message):
    proc = run_engine(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx")], prelude=hide(*hidden))
    assert proc.returncode == 1 and report_of(proc)["message"] == code_or_message
    # The host tells missing libraries from a document the engine could not read.
    assert report_of(proc)["code"] == "libraries"


@pytest.mark.parametrize("hidden", [("pypdfium2",), ("pypdfium2", "PyPDF2"), ("pypdfium2", "PIL")])
def test_optional_libraries_degrade(tmp_path, text_pdf, hidden):
    proc = run_engine(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx"), "--pages", "4"],
                      prelude=hide(*hidden))
    rep = report_of(proc)
    assert rep["page_count"] == 4 and rep["ocr_required"] is True


def test_unlock_without_the_renderer(protected):
    proc = run_engine(["--unlock", "--input", str(protected)], prelude=hide("pypdfium2"))
    assert proc.returncode == 1 and report_of(proc) == {"status": "error", "message": "pypdfium2 is required"}


def test_page_count_sources(text_pdf):
    assert E.page_count(str(text_pdf), None) == (4, False)


def test_visible_part_crops_to_the_cropbox(tmp_path):
    import pdfplumber
    path = write_pdf(tmp_path / "crop.pdf", [Page(text_op(150, 700, "in") + text_op(20, 20, "out"),
                                                  cropbox=(100, 100, 400, 800)),
                                             Page(text_op(150, 700, "x"), cropbox=(0.2, 0, 595.3, 841.9))])
    with pdfplumber.open(path) as pdf:
        cropped = E.visible_part(pdf.pages[0])
        assert tuple(round(v, 1) for v in cropped.bbox) == (100, 41.9, 400, 741.9)
        assert "".join(c.text for c in E.load_chars(cropped)) == "in"
        whole = pdf.pages[1]
        assert E.visible_part(whole) is whole


def fake_layout(page_no, tables):
    return SimpleNamespace(page_no=page_no, table_count=tables)


def test_success_report_with_the_later_stages(monkeypatch, tmp_path, text_pdf):
    calls = {}

    def build_page_layout(page, page_no, chars, sampler):
        calls.setdefault("samplers", []).append(type(sampler).__name__)
        return None if page_no == 2 else fake_layout(page_no, page_no)

    def write_workbook(layouts, path):
        calls["written"] = [l.page_no for l in layouts]
        Path(path).write_bytes(b"PK")
        return 2

    monkeypatch.setattr(E, "build_page_layout", build_page_layout, raising=False)
    monkeypatch.setattr(E, "write_workbook", write_workbook, raising=False)
    out = io.BytesIO()
    progress = tmp_path / "p.json"
    code = E.run(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx"), "--progress", str(progress)],
                 _Stdin(b""), out)
    rep = json.loads(out.getvalue())
    assert code == 0 and calls["written"] == [1, 3] and calls["samplers"] == ["RasterSampler"] * 3
    assert list(rep) == ["status", "message", "output", "pages", "skipped_pages", "methods", "table_count",
                         "sheet_count", "page_count", "selected_pages"]
    assert rep["message"] == ("PDF 2쪽을 Excel 시트 2개로 추출했습니다. 셀 색·테두리·글꼴·병합은 원본을 따릅니다."
                              " 글자가 없는 2, 4쪽(스캔 이미지)은 건너뛰었습니다.")
    assert rep["pages"] == [1, 3] and rep["skipped_pages"] == [2, 4] and rep["methods"] == ["layout", "layout"]
    assert rep["table_count"] == 4 and rep["sheet_count"] == 2 and rep["page_count"] == 4
    assert rep["selected_pages"] == [1, 2, 3, 4] and rep["output"] == str(tmp_path / "o.xlsx")
    assert json.loads(progress.read_text(encoding="utf-8"))["message"] == "완료"


def test_a_failing_stage_becomes_a_report_with_a_trace(monkeypatch, tmp_path, text_pdf):
    def build_page_layout(page, page_no, chars, sampler):
        raise ValueError("broken page")

    monkeypatch.setattr(E, "build_page_layout", build_page_layout, raising=False)
    out = io.BytesIO()
    assert E.run(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx")], _Stdin(b""), out) == 1
    rep = json.loads(out.getvalue())
    assert list(rep) == ["status", "message", "trace"] and rep["message"] == "broken page"
    assert "ValueError" in rep["trace"]


def test_without_a_workbook_writer_no_workbook_is_claimed(monkeypatch, tmp_path, text_pdf):
    monkeypatch.setattr(E, "build_page_layout", lambda p, n, c, s: fake_layout(n, 0), raising=False)
    monkeypatch.delattr(E, "write_workbook", raising=False)
    out = io.BytesIO()
    assert E.run(["--input", str(text_pdf), "--output", str(tmp_path / "o.xlsx")], _Stdin(b""), out) == 1
    assert json.loads(out.getvalue())["status"] == "error" and not (tmp_path / "o.xlsx").exists()
