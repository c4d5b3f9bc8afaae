// DOM-free rules of the compress and table-extraction dialogs: sizes and the
// saved share, the workbook's default name, the picked pages, the job clock,
// the progress line and the final message. node:test loads this as it is.

import { baseName, fillPlaceholders, isBytes, asUint8 } from './helpers.js';

export const COMPRESS_LEVELS = ['low', 'medium', 'high'];
export const DEFAULT_COMPRESS_LEVEL = 'medium';

// The share saved, in whole percent (halves upwards); 0 when the result grew.
export function savedPercent(before, after) {
  if (!(before > 0)) return 0;
  return Math.max(0, Math.round((1 - after / before) * 100));
}

// Bytes as mebibytes with two decimals: "1.50 MB".
export function formatMegabytes(bytes) {
  return `${(Number(bytes) / 1024 / 1024).toFixed(2)} MB`;
}

// The three result rows of a finished compression.
export function compressRows(before, after, t) {
  return [
    { label: t('compress.before'), value: formatMegabytes(before) },
    { label: t('compress.after'), value: formatMegabytes(after) },
    { label: t('compress.saved'), value: `${savedPercent(before, after)}%`, saved: true },
  ];
}

// A command's byte reply (an array of numbers, or a buffer) as a Uint8Array.
export function replyBytes(reply) {
  if (isBytes(reply)) return asUint8(reply);
  if (Array.isArray(reply)) return new Uint8Array(reply);
  throw new Error('unexpected reply');
}

const PDF_SUFFIX = /\.pdf$/i;

// A document counts as having a file of its own only when it came from disk
// with a ".pdf" path; a vault item's path is just its display name.
export function hasPdfFile(media) {
  return Boolean(media && !media.fromVault && typeof media.path === 'string' && PDF_SUFFIX.test(media.path));
}

// "<stem>_tables.xlsx" for every page, else "<stem>_tables_<first>-<last>p.xlsx".
export function defaultWorkbookName(path, pages, pageCount) {
  const stem = path ? baseName(path).replace(PDF_SUFFIX, '') : 'tarnel';
  const suffix = pages.length === pageCount ? 'tables' : `tables_${pages[0]}-${pages[pages.length - 1]}p`;
  return `${stem}_${suffix}.xlsx`;
}

// The workbook's suggested name for the open document; a vault item has no
// path of its own.
export function workbookNameFor(media, pages, pageCount) {
  return defaultWorkbookName(media && !media.fromVault ? media.path : null, pages, pageCount);
}

// Checkbox values as page numbers: finite, above 0, ascending.
export function pickedPages(values) {
  return [...values].map(Number).filter((n) => Number.isFinite(n) && n > 0).sort((a, b) => a - b);
}

// The input half of a job's arguments. A file on disk goes by its path; any
// other document goes as the reader's bytes. The password goes with both, so
// a protected document without a file of its own still opens in the engine.
export function excelInput(media, reader) {
  const password = reader?.pdfPassword ?? null;
  if (hasPdfFile(media)) return { data: null, inputPath: media.path, password };
  return { data: reader?.bytes ?? null, inputPath: null, password };
}

const two = (n) => String(n).padStart(2, '0');

// "mm:ss", the minutes not wrapped at 60.
export function formatElapsed(ms) {
  const s = Math.max(0, Math.floor(Number(ms) / 1000)) || 0;
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

// What the progress dialog shows for a job status: the step line and the
// bar's width in percent (null while the page count is unknown).
export function jobProgress(status, stepText) {
  const current = Number(status?.current) || 0;
  const total = Number(status?.total) || 0;
  const text = status?.message || stepText;
  if (!(total > 0)) return { text, percent: null };
  const done = Math.min(current, total);
  return {
    text: `${text} (${done} / ${total})`,
    percent: Math.max(2, Math.min(100, Math.round((done / total) * 100))),
  };
}

// The status line after a finished job, from the engine's report on the
// first line of `raw` when it is a success report, else the job's message.
export function excelResultText(status, t) {
  const raw = typeof status?.raw === 'string' ? status.raw : '';
  const line = raw.split('\n', 1)[0];
  let report = null;
  try {
    report = JSON.parse(line);
  } catch {
    report = null;
  }
  if (report && typeof report === 'object' && report.status === 'success'
      && typeof report.sheet_count === 'number' && Number.isFinite(report.sheet_count)) {
    const pages = Array.isArray(report.pages) ? report.pages.length : 0;
    let text = fillPlaceholders(t('pdfExcel.doneDetail'), { pages, sheets: report.sheet_count });
    const skipped = Array.isArray(report.skipped_pages) ? report.skipped_pages : [];
    if (skipped.length) text += fillPlaceholders(t('pdfExcel.skipped'), { pages: skipped.join(', ') });
    return text;
  }
  return status?.message || t('pdfExcel.done');
}

export const EXCEL_FAILED = 'PDF Excel 추출 실패';
