// The table-extraction dialog against the real host and engine: page
// picking, the suggested workbook name, the progress dialog, the saved
// workbook read back with openpyxl, a protected document without a file of
// its own, and the failure and cancel roads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { openApp } from './harness.mjs';
import {
  tablePdf, protectedCopy, openInReader, isShown, statusText, answerPassword, venvPython,
} from './dialog-fixtures.mjs';

const PASSWORD = '표 암호 1';

// Every text cell of every sheet, in sheet order.
function workbookTexts(file) {
  const script = [
    'import json, sys, openpyxl',
    'wb = openpyxl.load_workbook(sys.argv[1])',
    'print(json.dumps({ws.title: [str(c.value) for row in ws.iter_rows() for c in row if c.value is not None]'
      + ' for ws in wb.worksheets}))',
  ].join('\n');
  return JSON.parse(execFileSync(venvPython, ['-c', script, file], { encoding: 'utf8' }));
}

// The arguments the page sent to the named host commands, in order, with
// the type they left as. A raw call's document (its body) is `data`.
function recordCommands(page, names) {
  const sent = [];
  page.on('request', (request) => {
    const route = new URL(request.url()).pathname;
    for (const name of names) {
      if (route !== `/ipc/${name}` && route !== `/svc/${name}`) continue;
      const type = request.headers()['content-type'];
      const body = type === 'application/octet-stream'
        ? { ...JSON.parse(decodeURIComponent(request.headers()['x-tarnel-args'])), data: [...request.postDataBuffer()] }
        : JSON.parse(request.postData() || '{}');
      sent.push({ name, type, body });
    }
  });
  return sent;
}

const pickerState = (page) => page.evaluate(() => ({
  items: [...document.querySelectorAll('#pdf-excel-page-list .pdf-excel-page-item')].map((item) => ({
    text: item.querySelector('span').textContent,
    checked: item.querySelector('input').checked,
    current: item.classList.contains('current'),
  })),
  summary: document.getElementById('pdf-excel-page-summary').textContent,
  runDisabled: document.getElementById('pdf-excel-pages-run').disabled,
}));

const checks = (state) => state.items.map((item) => item.checked);

// Marks when the progress dialog shows, so a wait for the end of a run
// cannot pass before the run began.
async function watchProgress(page) {
  await page.evaluate(() => {
    const modal = document.getElementById('pdf-excel-modal');
    window.__progressShown = false;
    window.__progressWatch?.disconnect();
    window.__progressWatch = new MutationObserver(() => {
      if (!modal.classList.contains('hidden')) window.__progressShown = true;
    });
    window.__progressWatch.observe(modal, { attributes: true, attributeFilter: ['class'] });
  });
}

async function waitFinished(page) {
  await page.waitForFunction(() => window.__progressShown
    && document.getElementById('pdf-excel-modal').classList.contains('hidden')
    && !document.getElementById('btn-pdf-excel').disabled, null, { timeout: 90000, polling: 100 });
}

test('picked pages become a workbook through the background job', async () => {
  const app = await openApp({ fixtures: { 'report.pdf': await tablePdf(4) } });
  const { page, dir } = app;
  try {
    const sent = recordCommands(page, ['dialog/save', 'start_pdf_excel_job', 'get_pdf_excel_job_status']);
    await openInReader(page, path.join(dir, 'report.pdf'));
    await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      await features.goToPage(2);
    });

    await page.click('#btn-pdf-excel');
    assert.equal(await isShown(page, 'pdf-excel-pages-modal'), true);
    let state = await pickerState(page);
    assert.deepEqual(state.items, [
      { text: '1p', checked: true, current: false }, { text: '2p', checked: true, current: true },
      { text: '3p', checked: true, current: false }, { text: '4p', checked: true, current: false },
    ]);
    assert.equal(state.summary, '총 4페이지 중 4페이지 선택');
    assert.equal(state.runDisabled, false);

    await page.click('#pdf-excel-clear-all');
    state = await pickerState(page);
    assert.deepEqual([checks(state), state.summary, state.runDisabled],
      [[false, false, false, false], '총 4페이지 중 0페이지 선택', true]);
    await page.click('#pdf-excel-current-only');
    assert.deepEqual(checks(await pickerState(page)), [false, true, false, false]);
    await page.click('#pdf-excel-select-all');
    assert.deepEqual(checks(await pickerState(page)), [true, true, true, true]);
    // Cancel hides the picker; opening again starts with every page checked.
    await page.click('#pdf-excel-clear-all');
    await page.click('#pdf-excel-pages-cancel');
    assert.equal(await isShown(page, 'pdf-excel-pages-modal'), false);
    await page.click('#btn-pdf-excel');
    assert.deepEqual(checks(await pickerState(page)), [true, true, true, true]);

    // Pages 2 and 4, picked by hand.
    await page.click('#pdf-excel-clear-all');
    await page.check('#pdf-excel-page-list input[value="4"]');
    await page.check('#pdf-excel-page-list input[value="2"]');
    assert.equal((await pickerState(page)).summary, '총 4페이지 중 2페이지 선택');

    const saved = path.join(dir, 'picked.xlsx');
    await app.test('dialog', [saved]);
    await watchProgress(page);
    await page.click('#pdf-excel-pages-run');
    assert.equal(await isShown(page, 'pdf-excel-pages-modal'), false);
    await page.waitForFunction(() => !document.getElementById('pdf-excel-modal').classList.contains('hidden'));
    assert.equal(await page.locator('#btn-pdf-excel').isDisabled(), true);
    assert.match(await statusText(page), /^선택한 2페이지를 Excel로 추출 중\.\.\.$/);
    assert.match(await page.locator('#pdf-excel-elapsed').textContent(), /^\d\d:\d\d$/);
    await waitFinished(page);

    const sheets = workbookTexts(saved);
    assert.equal(await statusText(page),
      `Excel 추출 완료: PDF 2쪽 → 시트 ${Object.keys(sheets).length}개. 셀 색·테두리·글꼴·병합은 원본을 따릅니다.`);
    const save = sent.find((s) => s.name === 'dialog/save');
    // The dialog starts in the document's folder with the proposed name.
    assert.deepEqual(save.body, {
      defaultPath: path.join(dir, 'report_tables_2-4p.xlsx'), filters: [{ name: 'Excel', extensions: ['xlsx'] }],
    });
    const start = sent.find((s) => s.name === 'start_pdf_excel_job').body;
    assert.deepEqual(start, {
      data: null, inputPath: path.join(dir, 'report.pdf'), outputPath: saved, startPage: 1, endPage: 0, pages: [2, 4],
      engine: 'auto', password: null,
    });
    const polls = sent.filter((s) => s.name === 'get_pdf_excel_job_status');
    assert.ok(polls.length >= 1 && polls.every((p) => typeof p.body.jobId === 'string' && p.body.jobId.startsWith('pdf_excel_')));
    // The step line lost its job mark when the dialog closed.
    assert.equal(await page.evaluate(() => 'jobMessage' in document.getElementById('pdf-excel-step').dataset), false);

    const texts = Object.values(sheets).flat();
    for (const cell of ['P2A', 'P2B', 'P4A', 'P4B']) assert.ok(texts.includes(cell), `${cell} in ${texts}`);
    for (const cell of ['P1A', 'P3A']) assert.ok(!texts.includes(cell), `${cell} not in ${texts}`);

    // Every page: the name drops the range.
    await page.click('#btn-pdf-excel');
    await app.test('dialog', [null]);
    await page.click('#pdf-excel-pages-run');
    while (sent.filter((s) => s.name === 'dialog/save').length < 2) await page.waitForTimeout(50);
    await page.waitForTimeout(300);
    const names = sent.filter((s) => s.name === 'dialog/save').map((s) => s.body.defaultPath);
    assert.deepEqual(names, [path.join(dir, 'report_tables_2-4p.xlsx'), path.join(dir, 'report_tables.xlsx')]);
    // Cancelled: no job, no progress, the button stays enabled.
    assert.equal(sent.filter((s) => s.name === 'start_pdf_excel_job').length, 1);
    assert.equal(await isShown(page, 'pdf-excel-modal'), false);
    assert.equal(await page.locator('#btn-pdf-excel').isEnabled(), true);
  } finally {
    await app.close();
  }
});

test('a protected document without a file of its own is sent as bytes with its password', async () => {
  const locked = protectedCopy(await tablePdf(2), PASSWORD);
  const app = await openApp({ fixtures: { 'locked.pdf': locked } });
  const { page, dir } = app;
  try {
    const sent = recordCommands(page, ['dialog/save', 'start_pdf_excel_job']);
    // The host's unprotected copy is refused, so the reader keeps the
    // protected bytes and the password, as when unlocking fails.
    await page.route('**/ipc/unlock_pdf', (route) => route.fulfill({
      status: 400, contentType: 'application/json', body: JSON.stringify('unlock refused'),
    }));
    // As the vault panel opens an item: bytes with a display name only.
    const opening = page.evaluate(async (bytes) => {
      const { currentMedia } = await import('/src/entry.js');
      const { features } = await import('/src/registry.js');
      const shell = await import('/src/shell.js');
      const opened = await features.openPdfBytes(new Uint8Array(bytes), 'secret.pdf');
      Object.assign(currentMedia, { type: 'pdf', path: 'secret.pdf', bytes: null, fromVault: true });
      await features.loadPdfIntoReader(opened, 'secret.pdf');
      shell.enablePdfTools();
      shell.setDocTools(true);
    }, [...locked]);
    await answerPassword(page, PASSWORD);
    await opening;

    const saved = path.join(dir, 'vault tables.xlsx');
    await app.test('dialog', [saved]);
    await page.click('#btn-pdf-excel');
    await watchProgress(page);
    await page.click('#pdf-excel-pages-run');
    await waitFinished(page);
    assert.match(await statusText(page), /^Excel 추출 완료: PDF 2쪽 → 시트 \d+개\./);

    assert.equal(sent.find((s) => s.name === 'dialog/save').body.defaultPath, 'tarnel_tables.xlsx');
    const started = sent.find((s) => s.name === 'start_pdf_excel_job');
    // The document leaves as itself, never as JSON text.
    assert.equal(started.type, 'application/octet-stream');
    const start = started.body;
    assert.equal(start.inputPath, null);
    assert.equal(start.password, PASSWORD);
    assert.deepEqual(start.data.slice(0, 5), [37, 80, 68, 70, 45]);
    assert.equal(start.data.length, locked.length);
    const texts = Object.values(workbookTexts(saved)).flat();
    for (const cell of ['P1A', 'P2B']) assert.ok(texts.includes(cell), `${cell} in ${texts}`);
  } finally {
    await app.close();
  }
});

test('a refused start and a failed job end in the status line; no PDF asks for one; the progress clock and bar', async () => {
  const app = await openApp({ fixtures: { 'report.pdf': await tablePdf(1) } });
  const { page, dir } = app;
  try {
    await page.evaluate(() => document.getElementById('btn-pdf-excel').removeAttribute('disabled'));
    await page.click('#btn-pdf-excel');
    assert.equal(await statusText(page), 'PDF를 먼저 열어주세요.');
    assert.equal(await isShown(page, 'pdf-excel-pages-modal'), false);

    await openInReader(page, path.join(dir, 'report.pdf'));
    // A blank path from the save dialog (the scripted one always adds ".xlsx").
    await page.route('**/svc/dialog/save', (route) => route.fulfill({
      status: 200, contentType: 'application/json', body: JSON.stringify('   '),
    }));
    await page.click('#btn-pdf-excel');
    await watchProgress(page);
    await page.click('#pdf-excel-pages-run');
    await waitFinished(page);
    assert.equal(await statusText(page), '저장 경로가 비어 있습니다.');
    assert.equal(await page.locator('#btn-pdf-excel').isEnabled(), true);

    // A job that ends in "error" without a message.
    await page.unroute('**/svc/dialog/save');
    await page.route('**/ipc/get_pdf_excel_job_status', (route) => route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({ job_id: 'x', state: 'error', message: '', output: '', raw: '', current: 0, total: 1, elapsed_ms: 5 }),
    }));
    await app.test('dialog', [path.join(dir, 'failed.xlsx')]);
    await page.click('#btn-pdf-excel');
    await watchProgress(page);
    await page.click('#pdf-excel-pages-run');
    await waitFinished(page);
    assert.equal(await statusText(page), 'PDF Excel 추출 실패');

    // The dialog's pieces driven directly: the bar follows the counts, the
    // clock the host's elapsed time, and the long-step hint waits for 15 s
    // without a status.
    const seen = await page.evaluate(async () => {
      const m = await import('/src/pdf_excel_dialog.js');
      const step = () => document.getElementById('pdf-excel-step').textContent;
      const bar = document.getElementById('pdf-excel-progress-bar');
      const out = {};
      m.showExcelProgress();
      out.start = [step(), bar.className, bar.style.width, document.getElementById('pdf-excel-elapsed').textContent];
      m.applyJobStatus({ message: '분석 중', current: 0, total: 40, elapsed_ms: 61000 });
      out.first = [step(), bar.className, bar.style.width, document.getElementById('pdf-excel-elapsed').textContent];
      m.applyJobStatus({ message: '분석 중', current: 3, total: 0 });
      out.noTotal = [step(), bar.style.width];
      m.hideExcelProgress();
      m.showExcelProgress();
      m.excelState.excelProgressStart = Date.now() - 16000;
      await new Promise((r) => setTimeout(r, 400));
      out.long = [step(), document.getElementById('pdf-excel-elapsed').textContent];
      m.hideExcelProgress();
      out.hidden = document.getElementById('pdf-excel-modal').classList.contains('hidden');
      out.timer = m.excelState.excelProgressTimer;
      return out;
    });
    assert.deepEqual(seen, {
      start: ['표 구조 분석 중...', '', '', '00:00'],
      first: ['분석 중 (0 / 40)', 'determinate', '2%', '01:01'],
      noTotal: ['분석 중', '2%'],
      long: ['표가 많은 PDF입니다. 계속 처리 중...', '00:16'],
      hidden: true,
      timer: null,
    });
  } finally {
    await app.close();
  }
});
