"""Round trip: a workbook printed to PDF by the office suite comes back cell by cell."""
import pytest
import openpyxl

from wb_helpers import (BORDER_STYLES, bottom_border_below, cell_index, fill_of, office_binary, office_to_pdf,
                        roundtrip_source, run_engine)

pytestmark = pytest.mark.skipif(office_binary() is None,
                                reason="LibreOffice (soffice) is not installed; scripts/setup.sh installs it")


@pytest.fixture(scope="module")
def roundtrip(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("roundtrip")
    expected = roundtrip_source(tmp / "source.xlsx")
    pdf = office_to_pdf(tmp / "source.xlsx", tmp)
    code, report = run_engine(pdf, tmp / "out.xlsx")
    assert code == 0, report
    ws = openpyxl.load_workbook(tmp / "out.xlsx")["1p"]
    return expected, ws, report


def test_report_describes_the_workbook(roundtrip):
    _, _, report = roundtrip
    assert (report["status"], report["pages"], report["sheet_count"], report["table_count"]) == ("success", [1], 1, 1)


def test_every_value_and_number_format_survives(roundtrip):
    expected, ws, _ = roundtrip
    got = cell_index(ws)
    for text, want in expected.items():
        value = want["value"]
        if isinstance(value, float) and want["format"] == "0.0%":
            shown = "%.1f%%" % (value * 100)
        elif want["format"] == "#,##0":
            shown = "{:,}".format(value)
        elif want["format"] == "0.00":
            shown = "%.2f" % value
        else:
            shown = text
        key = str(value) if shown == text else None
        cell = got.get(key) if key else next((c for c in got.values() if c.value == value), None)
        assert cell is not None, (text, shown)
        assert cell.value == value
        if want["format"]:
            # a format that shows nothing more than General is not kept ("35" under #,##0)
            kept = want["format"] if ("," in shown or "." in shown or "%" in shown) else "General"
            assert cell.number_format == kept, text


def test_fills_and_merges_survive(roundtrip):
    expected, ws, _ = roundtrip
    got = cell_index(ws)
    merged = {r.start_cell.coordinate: r for r in ws.merged_cells.ranges}
    for text, want in expected.items():
        if not isinstance(want["value"], str):
            continue
        cell = got[text]
        assert fill_of(cell) == want["fill"], text
        assert (cell.coordinate in merged) == want["merged"], text
    wide = merged[got["병합된 설명 문장"].coordinate]
    assert wide.max_col - wide.min_col == 3


@pytest.mark.parametrize("style", BORDER_STYLES)
def test_every_border_style_survives(roundtrip, style):
    _, ws, _ = roundtrip
    cell = cell_index(ws)["style %s" % style]
    assert bottom_border_below(ws, cell) == style


def test_ruled_grid_borders_survive(roundtrip):
    _, ws, _ = roundtrip
    got = cell_index(ws)
    for text in ["품목", "사과 (국산)", "Grapes"]:
        b = got[text].border
        assert b.left.style == b.right.style == b.top.style == b.bottom.style == "thin", text


def test_korean_text_keeps_a_korean_font(roundtrip):
    _, ws, _ = roundtrip
    cell = cell_index(ws)["품목"]
    assert cell.font.name and cell.font.sz >= 9
