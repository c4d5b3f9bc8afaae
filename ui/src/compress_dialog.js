// The compress dialog of the read tab: the host re-encodes the open PDF's
// images at the chosen strength, the dialog shows the sizes before and after,
// and the smaller (or, rarely, larger) copy becomes the reader's document.
// The file on disk stays as it was until the user saves.

import { currentMedia, invokeCommandWithDocument } from './entry.js';
import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { byId, setStatus, clearOverlayBoxes, afterPaint, reportFileFailure } from './shell.js';
import { compressRows, replyBytes, DEFAULT_COMPRESS_LEVEL } from './dialog_logic.js';

function chosenLevel() {
  const checked = document.querySelector('#compress-modal input[name="clevel"]:checked');
  return checked ? checked.value : DEFAULT_COMPRESS_LEVEL;
}

function showResult(rows) {
  const box = byId('compress-result');
  if (!box) return;
  box.replaceChildren(...rows);
  box.classList.remove('hidden');
}

function resultRow({ label, value, saved = false }) {
  const row = document.createElement('div');
  row.className = saved ? 'compress-row saved' : 'compress-row';
  const name = document.createElement('span');
  name.className = 'k';
  name.textContent = label;
  const shown = document.createElement('span');
  shown.className = 'v';
  shown.textContent = value;
  row.append(name, shown);
  return row;
}

function errorRow(text) {
  const row = document.createElement('div');
  row.className = 'compress-row error';
  row.textContent = text;
  return row;
}

export function openCompressDialog() {
  byId('compress-result')?.classList.add('hidden');
  byId('compress-modal')?.classList.remove('hidden');
}

export function closeCompressDialog() {
  byId('compress-modal')?.classList.add('hidden');
}

// The organizer's cards and every typesetting box belong to the old bytes.
function forgetPageWork() {
  if (features.clearOrganize) features.clearOrganize();
  else if (Array.isArray(features.organizeState?.items)) features.organizeState.items.length = 0;
  clearOverlayBoxes();
}

// A result is only for the document it was made from: one opened (or
// closed) meanwhile keeps the reader, and the result is dropped.
export async function runCompress() {
  const reader = features.readerState;
  const doc = reader?.pdfDoc;
  let bytes;
  try {
    bytes = await features.readerBytes?.();
  } catch (err) {
    // The file could not be read to its end: it is named.
    reportFileFailure(currentMedia.path, 'status.openFailed', err);
    return;
  }
  if (!bytes || !bytes.byteLength || reader.pdfDoc !== doc) return;
  const stillOpen = () => reader.pdfDoc === doc && reader.bytes === bytes;
  const run = byId('compress-run');
  if (run) run.disabled = true;
  const level = chosenLevel();
  setStatus(t('status.compressing'));
  const before = bytes.byteLength;
  let loading = false;
  try {
    await afterPaint();
    if (!stillOpen()) return;
    // The result comes back raw too: a large one parsed as JSON text on
    // the page's thread would hold the window for seconds.
    const out = replyBytes(await invokeCommandWithDocument('compress_pdf_cmd', bytes, { level }, {
      headers: { accept: 'application/octet-stream' },
    }));
    if (!stillOpen()) return;
    const { pdfPassword, pdfUnlocked } = reader;
    loading = true;
    if (!await features.loadPdfIntoReader(out, '')) return;
    const rows = compressRows(before, out.byteLength, t);
    showResult(rows.map(resultRow));
    reader.pdfPassword = pdfPassword;
    reader.pdfUnlocked = pdfUnlocked;
    forgetPageWork();
    setStatus(`${t('compress.saved')} ${rows[2].value}`);
  } catch (err) {
    if (!loading && !stillOpen()) return;
    showResult([errorRow(errorText(err))]);
    setStatus('error');
  } finally {
    if (run) run.disabled = false;
  }
}

let wired = false;

export function wireCompressDialog() {
  if (wired) return;
  wired = true;
  byId('btn-compress')?.addEventListener('click', openCompressDialog);
  byId('compress-run')?.addEventListener('click', () => { runCompress(); });
  byId('compress-cancel')?.addEventListener('click', closeCompressDialog);
}

provide({ openCompressDialog, runCompress });
