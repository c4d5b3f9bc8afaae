import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  savedPercent, formatMegabytes, compressRows, replyBytes, hasPdfFile, defaultWorkbookName, workbookNameFor,
  pickedPages, excelInput, formatElapsed, jobProgress, excelResultText, EXCEL_FAILED,
} from '../../../ui/src/dialog_logic.js';
import { uiStrings } from '../../../ui/src/strings.js';
import { fillPlaceholders } from '../../../ui/src/helpers.js';

const tIn = (lang) => (key, values) => {
  const text = Object.hasOwn(uiStrings[lang], key) ? uiStrings[lang][key] : key;
  return values ? fillPlaceholders(text, values) : text;
};
const t = tIn('ko');

test('savedPercent: whole percent, halves upwards, never below 0', () => {
  const cases = [
    [1000, 500, 50],
    [1000, 1000, 0],
    [1000, 1200, 0],      // grown: shown as 0 %
    [1000, 995, 1],       // 0.5 % rounds up
    [1000, 994, 1],
    [1000, 996, 0],
    [200, 1, 100],        // 99.5 % rounds up
    [1000, 0, 100],
    [0, 10, 0],           // nothing to compare against
  ];
  for (const [before, after, saved] of cases) assert.equal(savedPercent(before, after), saved, `${before}->${after}`);
});

test('formatMegabytes: two decimals of MiB', () => {
  const cases = [[0, '0.00 MB'], [1048576, '1.00 MB'], [1572864, '1.50 MB'], [5242, '0.00 MB'], [10485, '0.01 MB'],
    [123456789, '117.74 MB']];
  for (const [bytes, text] of cases) assert.equal(formatMegabytes(bytes), text);
});

test('compressRows: before, after and the saved share in the current language', () => {
  assert.deepEqual(compressRows(2097152, 1048576, t), [
    { label: '이전', value: '2.00 MB' },
    { label: '이후', value: '1.00 MB' },
    { label: '절감', value: '50%', saved: true },
  ]);
  assert.equal(compressRows(10, 20, tIn('en'))[2].label, 'Saved');
  assert.equal(compressRows(10, 20, t)[2].value, '0%');
});

test('replyBytes takes arrays of numbers and buffers', () => {
  assert.deepEqual([...replyBytes([37, 80, 68, 70])], [37, 80, 68, 70]);
  assert.deepEqual([...replyBytes(new Uint8Array([1, 2]).buffer)], [1, 2]);
  const view = new Uint8Array([9, 8, 7]);
  assert.equal(replyBytes(view), view);
  assert.deepEqual([...replyBytes(new DataView(new Uint8Array([5, 6, 7, 8]).buffer, 1, 2))], [6, 7]);
  assert.throws(() => replyBytes({}));
});

test('default workbook names', () => {
  const ten = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
  const cases = [
    ['/home/u/report.pdf', ten, 10, 'report_tables.xlsx'],
    ['/home/u/report.pdf', [2, 5, 9], 10, 'report_tables_2-9p.xlsx'],
    ['/home/u/doc.PDF', [3, 5], 10, 'doc_tables_3-5p.xlsx'],
    ['C:\\Docs\\연간 보고서.Pdf', [4], 10, '연간 보고서_tables_4-4p.xlsx'],
    ['/x/archive.pdf.pdf', [1], 1, 'archive.pdf_tables.xlsx'],
    ['/x/notes.txt', [1], 1, 'notes.txt_tables.xlsx'],
    [null, [1, 2], 2, 'tarnel_tables.xlsx'],
    ['', [1], 3, 'tarnel_tables_1-1p.xlsx'],
  ];
  for (const [path, pages, count, name] of cases) assert.equal(defaultWorkbookName(path, pages, count), name, String(path));
});

test('a vault document has no file of its own: stem tarnel, bytes sent', () => {
  const vault = { type: 'pdf', path: 'secret.pdf', fromVault: true };
  assert.equal(hasPdfFile(vault), false);
  assert.equal(workbookNameFor(vault, [1], 1), 'tarnel_tables.xlsx');
  assert.equal(workbookNameFor({ path: '/a/b.pdf', fromVault: false }, [1], 2), 'b_tables_1-1p.xlsx');
  assert.equal(workbookNameFor({ path: null, fromVault: false }, [1], 1), 'tarnel_tables.xlsx');
});

test('pickedPages: finite numbers above 0, ascending', () => {
  assert.deepEqual(pickedPages(['10', '2', '1']), [1, 2, 10]);
  assert.deepEqual(pickedPages(['0', '-3', 'x', '', '4']), [4]);
  assert.deepEqual(pickedPages([]), []);
});

test('excelInput: path with its password, else bytes, the password always going along', () => {
  const bytes = new Uint8Array([37, 80, 68, 70]);
  const reader = { bytes, pdfPassword: '암호', pdfUnlocked: false };
  const cases = [
    [{ path: '/d/a.pdf', fromVault: false }, { data: null, inputPath: '/d/a.pdf', password: '암호' }],
    [{ path: '/d/A.PDF', fromVault: false }, { data: null, inputPath: '/d/A.PDF', password: '암호' }],
    [{ path: null, fromVault: false }, { data: bytes, inputPath: null, password: '암호' }],
    [{ path: 'merged', fromVault: false }, { data: bytes, inputPath: null, password: '암호' }],
    [{ path: 'v.pdf', fromVault: true }, { data: bytes, inputPath: null, password: '암호' }],
  ];
  for (const [media, expected] of cases) assert.deepEqual(excelInput(media, reader), expected, String(media.path));
  assert.deepEqual(excelInput({ path: null }, { bytes, pdfPassword: null }), { data: bytes, inputPath: null, password: null });
});

test('formatElapsed', () => {
  const cases = [[0, '00:00'], [999, '00:00'], [1000, '00:01'], [59999, '00:59'], [60000, '01:00'],
    [6000000, '100:00'], [-5000, '00:00'], [NaN, '00:00'], [3723000, '62:03']];
  for (const [ms, text] of cases) assert.equal(formatElapsed(ms), text, String(ms));
});

test('jobProgress: counts and bar only with a known total', () => {
  const step = '표 구조 분석 중...';
  const cases = [
    [{ message: '3쪽 분석 중', current: 1, total: 4 }, { text: '3쪽 분석 중 (1 / 4)', percent: 25 }],
    [{ message: 'x', current: 0, total: 40 }, { text: 'x (0 / 40)', percent: 2 }],
    [{ message: 'x', current: 9, total: 4 }, { text: 'x (4 / 4)', percent: 100 }],
    [{ message: 'x', current: 2, total: 0 }, { text: 'x', percent: null }],
    [{ message: '', current: 1, total: 3 }, { text: `${step} (1 / 3)`, percent: 33 }],
    [{}, { text: step, percent: null }],
  ];
  for (const [status, expected] of cases) assert.deepEqual(jobProgress(status, step), expected);
});

test('excelResultText: the engine report, else the job message', () => {
  const report = (fields) => JSON.stringify({ status: 'success', ...fields });
  const cases = [
    [{ raw: `${report({ pages: [1, 2, 3], sheet_count: 2, skipped_pages: [] })}\nmore`, message: 'm' },
      'Excel 추출 완료: PDF 3쪽 → 시트 2개. 셀 색·테두리·글꼴·병합은 원본을 따릅니다.'],
    [{ raw: report({ pages: [1, 4, 7], sheet_count: 1, skipped_pages: [4, 7] }), message: 'm' },
      'Excel 추출 완료: PDF 3쪽 → 시트 1개. 셀 색·테두리·글꼴·병합은 원본을 따릅니다. 글자가 없는 4, 7쪽(스캔 이미지)은 건너뛰었습니다.'],
    [{ raw: report({ sheet_count: 0 }), message: 'm' },
      'Excel 추출 완료: PDF 0쪽 → 시트 0개. 셀 색·테두리·글꼴·병합은 원본을 따릅니다.'],
    [{ raw: `warning: x\n${report({ pages: [1], sheet_count: 1 })}`, message: '완료됨' }, '완료됨'],
    [{ raw: report({ pages: [1], sheet_count: '1' }), message: '완료됨' }, '완료됨'],
    [{ raw: JSON.stringify({ status: 'error', sheet_count: 1 }), message: '' }, 'Excel 추출 완료'],
    [{ message: '' }, 'Excel 추출 완료'],
  ];
  for (const [status, text] of cases) assert.equal(excelResultText(status, t), text);
  assert.equal(excelResultText({ raw: report({ pages: [2], sheet_count: 1, skipped_pages: [2] }) }, tIn('en')),
    'Excel extraction completed: 1 PDF page(s) → 1 sheet(s), keeping the original cell colors, borders, fonts and merges.'
    + ' Skipped page(s) 2 with no text (scanned images).');
  assert.equal(EXCEL_FAILED, 'PDF Excel 추출 실패');
});
