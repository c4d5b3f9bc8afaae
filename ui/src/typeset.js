// The typeset tab: one page of the open PDF on a stage with text boxes laid
// over it (placed by a click, moved by dragging, resized by the corner),
// the floating box editor, the offered fonts and their bytes for saving,
// region selection for translation, and the page zoom.

import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { byId, setStatus, currentTab, showOpenFileName } from './shell.js';
import { readerState, drawPage } from './reader.js';
import { openDocZoom } from './zoom_dialog.js';
import {
  FONT_DIR, CJK_FILE, DEFAULT_FONT, CJK_FONT, fontUrl, fontFaceRule, fontEntriesFrom, needsCjkProbe,
  isFontSignature, fontByFile as fontEntryByFile, createOverlayBox, collectOverlays as overlayMapOf,
  clampPage, stageFit, editorPosition, resizedBox, regionBetween, regionIsLarge,
} from './typeset_logic.js';

const ZOOM_TITLE = '식자 · 번역 확대 보기';
const RESIZE_DEBOUNCE_MS = 120;
const NEW_BOX_W = 0.25;
const NEW_BOX_H = 0.06;

// The page shown on the stage.
export const editState = { page: 1 };

// Page number (1-based) -> that page's boxes in creation order. Its epoch
// counts the clears (another PDF, the compressed copy), so work begun before
// one knows its boxes no longer have a page.
class OverlayPages extends Map {
  epoch = 0;

  clear() {
    this.epoch += 1;
    super.clear();
    closeBoxEditor();
  }
}
export const overlayBoxes = new OverlayPages();

const typeset = {
  nextId: 1,              // never reset during a run
  fonts: [DEFAULT_FONT],  // overlayFonts
  fontBytes: new Map(),   // file -> pending or settled bytes
  selectedBox: null,
  placingBox: false,
  selectingRegion: false,
  regionStart: null,
  region: null,
  drag: null,
  renderTask: null,
  renderTicket: 0,
  resizeTimer: 0,
};

export const overlayFonts = () => typeset.fonts;
export const selectedBox = () => typeset.selectedBox;

// ---- fonts ---------------------------------------------------------------

export function registerFontFace(entry) {
  const style = document.createElement('style');
  style.textContent = fontFaceRule(entry.family, fontUrl(entry.file));
  document.head.appendChild(style);
}

// Whether the file's first bytes are a font's; reads one chunk only.
async function looksLikeFont(file) {
  const response = await fetch(fontUrl(file), { cache: 'no-store' });
  if (!response.ok || !response.body) return false;
  const reader = response.body.getReader();
  const head = new Uint8Array(4);
  let filled = 0;
  try {
    while (filled < head.length) {
      const { value, done } = await reader.read();
      if (done) break;
      const part = value.subarray(0, head.length - filled);
      head.set(part, filled);
      filled += part.length;
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  return filled === head.length && isFontSignature(head);
}

async function offerFont(fonts, entry) {
  try {
    if (!await looksLikeFont(entry.file)) return;
  } catch {
    return;
  }
  fonts.push(entry);
  registerFontFace(entry);
}

// Builds the offered fonts once at start-up; every failure only leaves the
// list shorter.
export async function loadOverlayFonts() {
  const fonts = [DEFAULT_FONT];
  typeset.fonts = fonts;
  let entries = [];
  try {
    const response = await fetch(`${FONT_DIR}fonts.json`, { cache: 'no-store' });
    if (response.ok) entries = fontEntriesFrom(await response.json());
  } catch { /* no list */ }
  for (const entry of entries) await offerFont(fonts, entry);
  if (needsCjkProbe(entries)) {
    try {
      const probe = await fetch(fontUrl(CJK_FILE), { method: 'HEAD', cache: 'no-store' });
      if (probe.ok) await offerFont(fonts, { ...CJK_FONT });
    } catch { /* no CJK font */ }
  }
  return fonts;
}

export function fillFontSelect(select = byId('ov-font')) {
  if (!select) return;
  select.replaceChildren(...typeset.fonts.map((entry) => {
    const option = document.createElement('option');
    option.value = entry.file;
    option.textContent = entry.name;
    option.style.fontFamily = entry.family;
    return option;
  }));
}

export function fontByFile(file) {
  return fontEntryByFile(typeset.fonts, file);
}

// The font file's bytes for embedding, cached for the run; null for the
// default font or a failed fetch (which is tried again next time).
export function loadFontBytes(file) {
  if (!file) return Promise.resolve(null);
  const known = typeset.fontBytes.get(file);
  if (known) return known;
  const pending = fetch(fontUrl(file)).then(async (response) => {
    if (!response.ok) throw new Error(`font ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
  }).catch(() => {
    typeset.fontBytes.delete(file);
    return null;
  });
  typeset.fontBytes.set(file, pending);
  return pending;
}

// ---- boxes ---------------------------------------------------------------

function pageBoxes(page) {
  let list = overlayBoxes.get(page);
  if (!list) {
    list = [];
    overlayBoxes.set(page, list);
  }
  return list;
}

export function collectOverlays() {
  return overlayMapOf(overlayBoxes);
}

// Appends a box with the default style to a page (the shown one unless
// given) and answers it.
export function addOverlayBox(xPct, yPct, wPct, hPct, text = '', page = editState.page) {
  const box = createOverlayBox(typeset.nextId++, xPct, yPct, wPct, hPct, text);
  pageBoxes(page).push(box);
  if (page === editState.page) redrawOverlayBoxes();
  return box;
}

function stageSize() {
  const stage = byId('edit-stage');
  return { w: stage?.clientWidth || 0, h: stage?.clientHeight || 0 };
}

function boxElement(box, W, H) {
  const el = document.createElement('div');
  el.className = 'ov-box';
  el.dataset.id = String(box.id);
  const style = el.style;
  style.left = `${box.xPct * W}px`;
  style.top = `${box.yPct * H}px`;
  style.width = `${box.wPct * W}px`;
  style.minHeight = `${box.hPct * H}px`;
  style.background = box.bg ? box.bgColor : 'transparent';
  style.color = box.color;
  style.fontSize = `${box.size}px`;
  style.textAlign = box.align;
  style.fontFamily = fontByFile(box.font).family;
  el.textContent = box.text;
  const handle = document.createElement('div');
  handle.className = 'ov-handle';
  el.appendChild(handle);
  return el;
}

export function redrawOverlayBoxes() {
  const layer = byId('overlay-layer');
  if (!layer) return;
  const { w, h } = stageSize();
  const list = overlayBoxes.get(editState.page) || [];
  layer.replaceChildren(...list.map((box) => boxElement(box, w, h)));
}

function boxById(id) {
  return (overlayBoxes.get(editState.page) || []).find((box) => box.id === id) || null;
}

function elementOfBox(box) {
  return byId('overlay-layer')?.querySelector(`.ov-box[data-id="${box.id}"]`) || null;
}

// ---- the stage -----------------------------------------------------------

export function updateEditPageInfo() {
  const info = byId('edit-pageinfo');
  const total = readerState.pdfDoc?.numPages || 1;
  if (info) info.textContent = `${editState.page} / ${total}`;
}

function isCancelled(err) {
  return err?.name === 'RenderingCancelledException';
}

// Draws the shown page so that it fits the stage area, in device pixels.
export async function renderEditPage() {
  const doc = readerState.pdfDoc;
  if (!doc) return false;
  const ticket = ++typeset.renderTicket;
  const page = await doc.getPage(editState.page);
  if (ticket !== typeset.renderTicket || readerState.pdfDoc !== doc) return false;
  const base = page.getViewport({ scale: 1 });
  const wrap = byId('edit-stage-wrap');
  const fit = stageFit(base.width, base.height, wrap?.clientWidth ?? 0, wrap?.clientHeight ?? 0,
    window.devicePixelRatio || 1);
  if (!fit) return false;
  const canvas = byId('edit-canvas');
  typeset.renderTask?.cancel();
  canvas.width = fit.pixelW;
  canvas.height = fit.pixelH;
  for (const el of [canvas, byId('edit-stage'), byId('overlay-layer')]) {
    if (!el) continue;
    el.style.width = `${fit.cssW}px`;
    el.style.height = `${fit.cssH}px`;
  }
  const task = drawPage(page, page.getViewport({ scale: fit.scale }), canvas.getContext('2d'), fit.ratio);
  typeset.renderTask = task;
  try {
    await task.promise;
  } catch (err) {
    if (isCancelled(err)) return false;
    throw err;
  } finally {
    if (typeset.renderTask === task) typeset.renderTask = null;
  }
  return ticket === typeset.renderTicket;
}

export async function showEditPage(n) {
  const doc = readerState.pdfDoc;
  if (!doc) return;
  const page = clampPage(n, doc.numPages);
  if (page !== editState.page) closeBoxEditor();
  editState.page = page;
  pageBoxes(page);
  updateEditPageInfo();
  // The new page's boxes at once; placed again once the page has its fit.
  redrawOverlayBoxes();
  await renderEditPage();
  redrawOverlayBoxes();
  updateEditPageInfo();
}

// The canvas the shown page is drawn on.
export function stageCanvas() {
  return byId('edit-canvas');
}

function editViewShown() {
  const view = byId('edit-view');
  return Boolean(view && !view.classList.contains('hidden'));
}

// A hidden canvas loses its pixels in the window's engine, and a new window
// size needs a new fit: the stage is drawn again when it shows once more.
function refreshStageSoon() {
  clearTimeout(typeset.resizeTimer);
  typeset.resizeTimer = setTimeout(() => {
    if (editViewShown() && readerState.pdfDoc && !document.hidden) {
      showEditPage(editState.page).catch((err) => console.debug('stage redraw failed', err));
    }
  }, RESIZE_DEBOUNCE_MS);
}

function stagePoint(event) {
  const rect = byId('edit-stage').getBoundingClientRect();
  return { x: event.clientX - rect.left, y: event.clientY - rect.top };
}

function setStageMode(mode) {
  typeset.placingBox = mode === 'place';
  typeset.selectingRegion = mode === 'region';
}

function showRegion(region) {
  const el = byId('region-select');
  if (!el) return;
  Object.assign(el.style, {
    left: `${region.x}px`, top: `${region.y}px`, width: `${region.w}px`, height: `${region.h}px`,
  });
  el.classList.remove('hidden');
}

function onStagePress(event) {
  if (event.button !== 0 || !readerState.pdfDoc) return;
  if (event.target instanceof Element && event.target.closest('.ov-box')) return;
  const point = stagePoint(event);
  if (typeset.placingBox) {
    event.preventDefault();
    setStageMode(null);
    const { w, h } = stageSize();
    addOverlayBox(point.x / w, point.y / h, NEW_BOX_W, NEW_BOX_H, '');
    showOpenFileName();
  } else if (typeset.selectingRegion) {
    event.preventDefault();
    typeset.regionStart = point;
    typeset.region = { x: point.x, y: point.y, w: 0, h: 0 };
    showRegion(typeset.region);
  }
}

function onStageMove(event) {
  if (!typeset.regionStart) return;
  typeset.region = regionBetween(typeset.regionStart, stagePoint(event));
  showRegion(typeset.region);
}

function endRegion() {
  const region = typeset.region;
  byId('region-select')?.classList.add('hidden');
  typeset.regionStart = null;
  typeset.region = null;
  setStageMode(null);
  if (!region || !regionIsLarge(region) || !features.translateRegion) return;
  Promise.resolve(features.translateRegion(region, setStatus)).catch((err) => setStatus(errorText(err)));
}

// ---- moving and resizing -------------------------------------------------

function onBoxPress(event) {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  const el = event.target.closest('.ov-box');
  if (!el) return;
  const box = boxById(Number(el.dataset.id));
  if (!box) return;
  // The stage below neither places nor selects on a press meant for a box.
  event.stopPropagation();
  event.preventDefault();
  const start = { x: event.clientX, y: event.clientY };
  if (event.target.closest('.ov-handle')) {
    typeset.drag = { kind: 'resize', box, start, w: el.offsetWidth, h: el.offsetHeight };
  } else {
    typeset.drag = { kind: 'move', box, start, left: el.offsetLeft, top: el.offsetTop };
    openBoxEditor(box, el);
  }
}

function onDragMove(event) {
  const drag = typeset.drag;
  if (!drag) return;
  const el = elementOfBox(drag.box);
  const { w: W, h: H } = stageSize();
  if (!el || !W || !H) return;
  const dx = event.clientX - drag.start.x;
  const dy = event.clientY - drag.start.y;
  if (drag.kind === 'move') {
    const left = drag.left + dx;
    const top = drag.top + dy;
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    drag.box.xPct = left / W;
    drag.box.yPct = top / H;
  } else {
    const size = resizedBox(drag.w, drag.h, dx, dy);
    el.style.width = `${size.w}px`;
    el.style.minHeight = `${size.h}px`;
    drag.box.wPct = size.w / W;
    drag.box.hPct = size.h / H;
  }
}

function wireBoxDrag() {
  byId('overlay-layer')?.addEventListener('mousedown', onBoxPress);
  window.addEventListener('mousemove', onDragMove);
  window.addEventListener('mouseup', () => {
    typeset.drag = null;
    if (typeset.regionStart) endRegion();
  });
}

// ---- the box editor ------------------------------------------------------

const EDITOR_FIELDS = ['ov-text', 'ov-size', 'ov-color', 'ov-align', 'ov-bgon', 'ov-bgcolor', 'ov-font'];

export function openBoxEditor(box, el = elementOfBox(box)) {
  const editor = byId('ov-editor');
  if (!editor) return;
  typeset.selectedBox = box;
  byId('ov-text').value = box.text;
  byId('ov-size').value = String(box.size);
  byId('ov-color').value = box.color;
  byId('ov-align').value = box.align;
  byId('ov-bgon').checked = Boolean(box.bg);
  byId('ov-bgcolor').value = box.bgColor;
  byId('ov-font').value = fontByFile(box.font).file;
  const rect = el ? el.getBoundingClientRect() : { left: 0, bottom: 0 };
  const place = editorPosition(rect, window.innerWidth, window.innerHeight);
  editor.style.left = `${place.left}px`;
  editor.style.top = `${place.top}px`;
  editor.classList.remove('hidden');
}

export function applyBoxEdit() {
  const box = typeset.selectedBox;
  if (!box) return;
  box.text = byId('ov-text').value;
  box.size = Number(byId('ov-size').value);
  box.color = byId('ov-color').value;
  box.align = byId('ov-align').value;
  box.bg = byId('ov-bgon').checked;
  box.bgColor = byId('ov-bgcolor').value;
  box.font = byId('ov-font').value;
  redrawOverlayBox(box);
}

// One box drawn again in its place (a keystroke in the editor touches only
// its own box); the whole page when the box is not shown.
function redrawOverlayBox(box) {
  const el = elementOfBox(box);
  if (!el) {
    redrawOverlayBoxes();
    return;
  }
  const { w, h } = stageSize();
  el.replaceWith(boxElement(box, w, h));
}

export function closeBoxEditor() {
  byId('ov-editor')?.classList.add('hidden');
  typeset.selectedBox = null;
}

export function deleteSelectedBox() {
  const box = typeset.selectedBox;
  const list = overlayBoxes.get(editState.page);
  if (box && list) {
    const at = list.findIndex((item) => item.id === box.id);
    if (at >= 0) list.splice(at, 1);
  }
  closeBoxEditor();
  redrawOverlayBoxes();
}

// ---- zoom and wiring -----------------------------------------------------

function openStageZoom() {
  const doc = readerState.pdfDoc;
  if (!doc) return undefined;
  return openDocZoom({ doc, page: editState.page || 1, total: doc.numPages, title: ZOOM_TITLE });
}

function onStageDoubleClick(event) {
  if (currentTab !== 'edit' || !readerState.pdfDoc) return;
  const onBox = event.target instanceof Element && event.target.closest('.ov-box');
  if (onBox && !(event.ctrlKey || event.metaKey)) return;
  openStageZoom();
}

function onEditorDoubleClick(event) {
  if (currentTab !== 'edit' || !readerState.pdfDoc || !(event.ctrlKey || event.metaKey)) return;
  openStageZoom();
}

function onClick(id, handler) {
  byId(id)?.addEventListener('click', handler);
}

let wired = false;

export function wireTypeset() {
  if (wired) return;
  wired = true;
  const stage = byId('edit-stage');
  stage?.addEventListener('mousedown', onStagePress);
  stage?.addEventListener('mousemove', onStageMove);
  stage?.addEventListener('dblclick', onStageDoubleClick);
  byId('ov-editor')?.addEventListener('dblclick', onEditorDoubleClick);
  wireBoxDrag();
  fillFontSelect();
  for (const id of EDITOR_FIELDS) {
    byId(id)?.addEventListener('input', applyBoxEdit);
    byId(id)?.addEventListener('change', applyBoxEdit);
  }
  onClick('ov-done', closeBoxEditor);
  onClick('ov-delete', deleteSelectedBox);
  onClick('btn-add-box', () => {
    setStageMode('place');
    setStatus(t('edit.clickToPlace'));
  });
  onClick('btn-translate-region', () => {
    setStageMode('region');
    setStatus(t('edit.dragRegion'));
  });
  onClick('btn-edit-zoom', openStageZoom);
  onClick('btn-prev-page', () => showEditPage(editState.page - 1));
  onClick('btn-next-page', () => showEditPage(editState.page + 1));
  window.addEventListener('resize', refreshStageSoon);
  document.addEventListener('visibilitychange', refreshStageSoon);
  window.__redrawOverlays = () => {
    if (editViewShown()) redrawOverlayBoxes();
  };
}

provide({
  overlayBoxes, editState, showEditPage, closeBoxEditor, collectOverlays, loadFontBytes, addOverlayBox,
  redrawOverlayBoxes, openBoxEditor, applyBoxEdit,
});
