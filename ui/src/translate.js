// The typeset tab's translation actions: the shown page's text layer, a
// dragged region read by OCR, every recognised line of the page (bubbles),
// and the text of the box in the editor. Each run keeps the document, page
// and stage size it began on and adds nothing once another PDF is open.

import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { provide } from './registry.js';
import { byId, setStatus, openFileStatus } from './shell.js';
import { readerState, createPageCanvas, drawPage } from './reader.js';
import { runOcr } from './text_panel.js';
import { translateText } from './ai_settings.js';
import {
  editState, overlayBoxes, addOverlayBox, selectedBox, applyBoxEdit, redrawOverlayBoxes, stageCanvas, measureForText,
} from './typeset.js';
import {
  bubbleBoxes, pageItemsText, regionFractions, regionSource, ocrScale, translationBoxHeight,
} from './typeset_logic.js';

const OCR_LANGS = 'jpn+eng+kor';
// A page's translation: x, y and width fixed, the height its text needs.
const PAGE_BOX = { xPct: 0.05, yPct: 0.05, wPct: 0.6 };
// A new box's size.
const PAGE_TEXT_SIZE = 18;

function beginRun() {
  const stage = byId('edit-stage');
  const doc = readerState.pdfDoc;
  const epoch = overlayBoxes.epoch;
  return {
    doc,
    page: editState.page,
    stageW: stage?.clientWidth || 0,
    stageH: stage?.clientHeight || 0,
    current: () => doc !== null && readerState.pdfDoc === doc && overlayBoxes.epoch === epoch,
  };
}

function copyOf(source, sx, sy, sw, sh, outW, outH) {
  const canvas = document.createElement('canvas');
  canvas.width = outW;
  canvas.height = outH;
  canvas.getContext('2d').drawImage(source, sx, sy, sw, sh, 0, 0, outW, outH);
  return canvas;
}

// OCR reads small type badly at the stage's scale: the run's page is drawn
// off screen at twice its 100% size at least (more when the stage shows it
// larger), within the canvas cap.
async function ocrPicture(run) {
  const page = await run.doc.getPage(run.page);
  const base = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: ocrScale(stageCanvas()?.width || 0, base.width) });
  const { canvas, context, ratio } = createPageCanvas(viewport.width, viewport.height, 1);
  await drawPage(page, viewport, context, ratio).promise;
  return canvas;
}

function release(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

// The part of the run's page under a region of the stage, from the picture.
export async function ocrRegion(region, run = beginRun()) {
  const picture = await ocrPicture(run);
  const part = regionSource(region, picture.width, picture.height, run.stageW, run.stageH);
  const copy = copyOf(picture, part.sx, part.sy, part.sw, part.sh, part.outW, part.outH);
  release(picture);
  try {
    const data = await runOcr(copy, OCR_LANGS);
    return data?.text ?? '';
  } finally {
    release(copy);
  }
}

export async function translatePageText(status = setStatus) {
  const run = beginRun();
  if (!run.doc) return;
  const page = await run.doc.getPage(run.page);
  const content = await page.getTextContent();
  if (!run.current()) return;
  const text = pageItemsText(content.items);
  if (!text) {
    status(t('edit.noText'));
    return;
  }
  status(t('edit.translating'));
  const translation = await translateText(text);
  if (!run.current()) return;
  const { width, height } = page.getViewport({ scale: 1 });
  const measure = await measureForText(translation);
  if (!run.current()) return;
  const hPct = translationBoxHeight(translation, measure, PAGE_TEXT_SIZE, PAGE_BOX.wPct * width, height);
  addOverlayBox(PAGE_BOX.xPct, PAGE_BOX.yPct, PAGE_BOX.wPct, hPct, translation, run.page);
  status(openFileStatus());
}

export async function translateRegion(region, status = setStatus) {
  const run = beginRun();
  if (!run.doc || !run.stageW || !run.stageH) return;
  status('OCR...');
  const text = await ocrRegion(region, run);
  if (!run.current()) return;
  if (!text.trim()) {
    status(t('edit.noText'));
    return;
  }
  status(t('edit.translating'));
  const translation = await translateText(text);
  if (!run.current()) return;
  const at = regionFractions(region, run.stageW, run.stageH);
  addOverlayBox(at.xPct, at.yPct, at.wPct, at.hPct, translation, run.page);
  status(openFileStatus());
}

// One translated box over every recognised line, one request at a time; a
// failure ends the loop and keeps the boxes made so far.
export async function translateBubbles(status = setStatus) {
  const run = beginRun();
  if (!run.doc) return;
  status('OCR...');
  const picture = await ocrPicture(run);
  const { width, height } = picture;
  let data;
  try {
    data = await runOcr(picture, OCR_LANGS, (percent) => { if (run.current()) status(`OCR ${percent}%`); });
  } finally {
    release(picture);
  }
  if (!run.current()) return;
  const lines = bubbleBoxes(data?.lines, width, height);
  status(`${t('edit.translating')} (${lines.length})`);
  for (const line of lines) {
    const translation = await translateText(line.text);
    if (!run.current()) return;
    addOverlayBox(line.xPct, line.yPct, line.wPct, line.hPct, translation, run.page);
  }
  status(openFileStatus());
}

// The box the editor shows when pressed gets the translation; the editor's
// field only while that box is still the selected one.
export async function translateSelectedBox(status = setStatus) {
  const box = selectedBox();
  if (!box || !String(box.text).trim()) return;
  status(t('edit.translating'));
  const translation = await translateText(box.text);
  box.text = translation;
  if (selectedBox() === box) {
    byId('ov-text').value = translation;
    applyBoxEdit();
  } else {
    redrawOverlayBoxes();
  }
  status(openFileStatus());
}

function trigger(action) {
  return () => {
    Promise.resolve().then(() => action(setStatus)).catch((err) => setStatus(errorText(err)));
  };
}

let wired = false;

export function wireTranslate() {
  if (wired) return;
  wired = true;
  byId('btn-translate-page')?.addEventListener('click', trigger(translatePageText));
  byId('btn-translate-bubble')?.addEventListener('click', trigger(translateBubbles));
  byId('ov-translate')?.addEventListener('click', trigger(translateSelectedBox));
}

provide({ translatePageText, translateRegion, translateBubbles, ocrRegion });
