// Tables to Excel: the page picker, the save dialog for the workbook, the
// background job on the host polled every 500 ms, and its progress dialog
// with a bar, a clock and a hint for long runs.

import { currentMedia, invokeCommand, invokeCommandWithDocument } from './entry.js';
import { errorText, saveStart } from './helpers.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { byId, setStatus, saveDialog, dialogPathOf } from './shell.js';
import {
  pickedPages, workbookNameFor, excelInput, formatElapsed, jobProgress, excelResultText, EXCEL_FAILED,
} from './dialog_logic.js';

export const excelState = {
  excelProgressTimer: null,
  excelProgressStart: 0,
  excelSelectedPages: [],
};

const POLL_MS = 500;
const CLOCK_MS = 250;
const LONG_STEP_MS = 15000;
const SEND_DELAY_MS = 30;

export const delay = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

const reader = () => features.readerState;

export function openPageCount() {
  return reader()?.pdfDoc?.numPages ?? 0;
}

function currentPage() {
  return reader()?.curPage || 1;
}

const pageBoxes = () => [...document.querySelectorAll('#pdf-excel-page-list input[type="checkbox"]')];

export function checkedPages() {
  return pickedPages(pageBoxes().filter((box) => box.checked).map((box) => box.value));
}

export function checkedPageCount() {
  return pageBoxes().filter((box) => box.checked).length;
}

export function updatePageSummary() {
  const summary = byId('pdf-excel-page-summary');
  const selected = checkedPageCount();
  if (summary) summary.textContent = t('pdfExcel.pageSummary', { total: openPageCount(), selected });
  const run = byId('pdf-excel-pages-run');
  if (run) run.disabled = selected === 0;
}

export function setPageChecks(which) {
  const current = String(currentPage());
  for (const box of pageBoxes()) {
    box.checked = which === 'all' || (which === 'current' && box.value === current);
  }
  updatePageSummary();
}

function pageItem(page, current) {
  const item = document.createElement('label');
  item.className = current ? 'pdf-excel-page-item current' : 'pdf-excel-page-item';
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.value = String(page);
  box.checked = true;
  box.addEventListener('change', updatePageSummary);
  const text = document.createElement('span');
  text.textContent = `${page}p`;
  item.append(box, text);
  return item;
}

export function openPagePicker() {
  const count = openPageCount();
  if (count === 0) {
    setStatus(t('pdfExcel.needPdf'));
    return;
  }
  const list = byId('pdf-excel-page-list');
  if (list) {
    const current = currentPage();
    const items = [];
    for (let page = 1; page <= count; page++) items.push(pageItem(page, page === current));
    list.replaceChildren(...items);
  }
  updatePageSummary();
  byId('pdf-excel-pages-modal')?.classList.remove('hidden');
}

export function closePagePicker() {
  byId('pdf-excel-pages-modal')?.classList.add('hidden');
}

function onExcelButton() {
  const state = reader();
  // A file on disk goes to the engine by its path: its bytes need not be in.
  if (!state?.pdfDoc) {
    setStatus(t('pdfExcel.needPdf'));
    return;
  }
  openPagePicker();
}

function onPickerRun() {
  excelState.excelSelectedPages = checkedPages();
  if (excelState.excelSelectedPages.length === 0) {
    setStatus(t('pdfExcel.noPageSelected'));
    return;
  }
  closePagePicker();
  runExcelExtraction(excelState.excelSelectedPages);
}

function stopClock() {
  if (excelState.excelProgressTimer !== null) clearInterval(excelState.excelProgressTimer);
  excelState.excelProgressTimer = null;
}

function setClock(ms) {
  const clock = byId('pdf-excel-elapsed');
  if (clock) clock.textContent = formatElapsed(ms);
}

export function showExcelProgress() {
  excelState.excelProgressStart = Date.now();
  setClock(0);
  const step = byId('pdf-excel-step');
  if (step) step.textContent = t('pdfExcel.step');
  const bar = byId('pdf-excel-progress-bar');
  if (bar) {
    bar.classList.remove('determinate');
    bar.style.removeProperty('width');
  }
  byId('pdf-excel-modal')?.classList.remove('hidden');
  stopClock();
  excelState.excelProgressTimer = setInterval(() => {
    const elapsed = Date.now() - excelState.excelProgressStart;
    setClock(elapsed);
    const line = byId('pdf-excel-step');
    if (line && elapsed > LONG_STEP_MS && !line.dataset.jobMessage) line.textContent = t('pdfExcel.stepLong');
  }, CLOCK_MS);
}

export function applyJobStatus(status) {
  if (Number.isFinite(status?.elapsed_ms)) setClock(status.elapsed_ms);
  const { text, percent } = jobProgress(status, t('pdfExcel.step'));
  const step = byId('pdf-excel-step');
  if (step) {
    step.dataset.jobMessage = '1';
    step.textContent = text;
  }
  const bar = byId('pdf-excel-progress-bar');
  if (bar && percent !== null) {
    bar.classList.add('determinate');
    bar.style.width = `${percent}%`;
  }
}

export function hideExcelProgress() {
  stopClock();
  const step = byId('pdf-excel-step');
  if (step) delete step.dataset.jobMessage;
  byId('pdf-excel-modal')?.classList.add('hidden');
}

export async function pollExcelJob(jobId) {
  for (;;) {
    const status = await invokeCommand('get_pdf_excel_job_status', { jobId });
    applyJobStatus(status);
    if (status?.state === 'done') return status;
    if (status?.state === 'error') throw new Error(status.message || EXCEL_FAILED);
    await delay(POLL_MS);
  }
}

export async function runExcelExtraction(pages) {
  const state = reader();
  const name = workbookNameFor(currentMedia, pages, openPageCount());
  let chosen;
  try {
    chosen = await saveDialog({
      ...saveStart(currentMedia, name), filters: [{ name: 'Excel', extensions: ['xlsx'] }],
    });
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  if (chosen == null) return;
  const outputPath = dialogPathOf(chosen);
  const button = byId('btn-pdf-excel');
  if (button) button.disabled = true;
  setStatus(t('pdfExcel.selectedRunning', { count: pages.length }));
  showExcelProgress();
  try {
    const { inputPath, password } = excelInput(currentMedia, state);
    // A document without a file of its own goes as its working bytes.
    const data = inputPath ? null : await features.readerBytes?.();
    await delay(SEND_DELAY_MS);
    const args = { inputPath, outputPath, startPage: 1, endPage: 0, pages, engine: 'auto', password };
    // Bytes held in the page travel raw; a file on disk is named by its path.
    const start = data
      ? await invokeCommandWithDocument('start_pdf_excel_job', data, args)
      : await invokeCommand('start_pdf_excel_job', { data, ...args });
    const final = await pollExcelJob(start.job_id);
    setStatus(excelResultText(final, t));
  } catch (err) {
    setStatus(errorText(err));
  } finally {
    hideExcelProgress();
    if (button) button.disabled = false;
  }
}

let wired = false;

export function wirePdfExcelDialog() {
  if (wired) return;
  wired = true;
  byId('btn-pdf-excel')?.addEventListener('click', onExcelButton);
  byId('pdf-excel-pages-close')?.addEventListener('click', closePagePicker);
  byId('pdf-excel-pages-cancel')?.addEventListener('click', closePagePicker);
  byId('pdf-excel-pages-run')?.addEventListener('click', onPickerRun);
  byId('pdf-excel-select-all')?.addEventListener('click', () => setPageChecks('all'));
  byId('pdf-excel-clear-all')?.addEventListener('click', () => setPageChecks('none'));
  byId('pdf-excel-current-only')?.addEventListener('click', () => setPageChecks('current'));
}

provide({ openPagePicker, runExcelExtraction });
