// The text panel: every page's text from the PDF's text layer, or the shown
// page read by OCR; copy and close. `runOcr` is how the program runs OCR.

import { loadOcr } from './entry.js';
import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { provide } from './registry.js';
import { byId, setStatus, showOpenFileName } from './shell.js';
import { readerState, createPageCanvas, drawPage } from './reader.js';
import { joinPageTexts, pageTextOf, ocrProgressPercent } from './reader_logic.js';

// Thrown when the reader's document changed while its text was being read:
// the text belongs to a document no longer shown and is dropped.
class DocumentChangedError extends Error {
  constructor() {
    super('document changed');
    this.name = 'DocumentChangedError';
  }
}

function checkStillOpen(doc) {
  if (readerState.pdfDoc !== doc) throw new DocumentChangedError();
}

export async function extractAllText() {
  const doc = readerState.pdfDoc;
  if (!doc) return '';
  const texts = [];
  try {
    for (let p = 1; p <= doc.numPages; p++) {
      const page = await doc.getPage(p);
      checkStillOpen(doc);
      const content = await page.getTextContent();
      checkStillOpen(doc);
      texts.push(pageTextOf(content.items));
    }
  } catch (err) {
    // A replaced document is destroyed, so its reads fail: that is a change too.
    checkStillOpen(doc);
    throw err;
  }
  return joinPageTexts(texts);
}

// One worker per call, ended after it whatever the outcome.
export async function runOcr(image, langs, progress) {
  const chunk = await loadOcr();
  const logger = progress
    ? (message) => {
      const percent = ocrProgressPercent(message);
      if (percent !== null) progress(percent);
    }
    : undefined;
  const worker = await chunk.createOcrWorker(langs, logger);
  try {
    const { data } = await worker.recognize(image);
    return data;
  } finally {
    await worker.terminate().catch(() => {});
  }
}

// OCR reads small type badly at screen scale: the page is drawn off screen
// at twice its 100% size at least (more when it is shown larger), within
// the canvas cap, whatever the zoom.
const OCR_MIN_SCALE = 2;

async function ocrPicture(doc, pageNo) {
  const page = await doc.getPage(pageNo);
  const shown = byId('viewer')?.querySelector(`canvas.page-canvas[data-page="${pageNo}"]`);
  const scale = Math.max(OCR_MIN_SCALE, Number(shown?.dataset.renderScale) || 0);
  const viewport = page.getViewport({ scale, rotation: (page.rotate + readerState.rotation) % 360 });
  const { canvas, context, ratio } = createPageCanvas(viewport.width, viewport.height, 1);
  await drawPage(page, viewport, context, ratio).promise;
  return canvas;
}

export async function ocrShownPage(progress) {
  const doc = readerState.pdfDoc;
  if (!doc) return '';
  let canvas;
  try {
    canvas = await ocrPicture(doc, readerState.curPage);
  } catch (err) {
    // A replaced document is destroyed, so its reads fail: that is a change too.
    checkStillOpen(doc);
    throw err;
  }
  checkStillOpen(doc);
  try {
    const data = await runOcr(canvas, 'kor+eng', progress);
    checkStillOpen(doc);
    return data.text ?? '';
  } finally {
    // Its pixel memory back at once.
    canvas.width = 0;
    canvas.height = 0;
  }
}

function showText(text) {
  const out = byId('text-out');
  if (out) out.value = text;
}

// Another document is open (or none): the panel holds no text of the last one.
export function clearPageText() {
  showText('');
}

async function onTextButton() {
  byId('text-panel')?.classList.remove('hidden');
  setStatus(t('status.textracting'));
  try {
    showText(await extractAllText());
    showOpenFileName();
  } catch (err) {
    if (!(err instanceof DocumentChangedError)) setStatus(errorText(err));
  }
}

async function onOcrButton() {
  setStatus('OCR...');
  try {
    const doc = readerState.pdfDoc;
    const text = await ocrShownPage((percent) => { if (readerState.pdfDoc === doc) setStatus(`OCR ${percent}%`); });
    showText(text);
    showOpenFileName();
  } catch (err) {
    if (!(err instanceof DocumentChangedError)) setStatus(errorText(err));
  }
}

let wired = false;

export function initTextPanel() {
  if (wired) return;
  wired = true;
  byId('btn-text')?.addEventListener('click', onTextButton);
  byId('btn-ocr')?.addEventListener('click', onOcrButton);
  byId('btn-text-copy')?.addEventListener('click', () => {
    const text = byId('text-out')?.value ?? '';
    Promise.resolve(navigator.clipboard?.writeText(text)).catch(() => {});
  });
  byId('text-close')?.addEventListener('click', () => byId('text-panel')?.classList.add('hidden'));
}

provide({ runOcr, extractAllText, clearPageText });

initTextPanel();
