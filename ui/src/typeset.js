// The typeset tab: one page of the open PDF on a stage with text boxes laid
// over it (placed by a click, moved by dragging, resized by the corner),
// the floating box editor, the offered fonts and their bytes for saving, the
// face each box is drawn in (its own font, else one that holds its text),
// region selection for translation, and the page zoom.

import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { byId, setStatus, currentTab, showOpenFileName } from './shell.js';
import { readerState, drawPage } from './reader.js';
import { loadPdfWriting } from './entry.js';
import { openDocZoom } from './zoom_dialog.js';
import {
  FONT_DIR, CJK_FILE, DEFAULT_FONT, CJK_FONT, fontUrl, fontFaceRule, fontEntriesFrom, needsCjkProbe,
  isFontSignature, fontByFile as fontEntryByFile, createOverlayBox, collectOverlays as overlayMapOf,
  clampPage, stageFit, editorPosition, resizedBox, regionBetween, regionIsLarge, SYSTEM_FONT_DIR, systemFontEntry,
  drawnChars, missingChars, faceCandidates, chooseFace, fitBox, LINE_HEIGHT,
} from './typeset_logic.js';

const ZOOM_TITLE = '식자 · 번역 확대 보기';
const RESIZE_DEBOUNCE_MS = 120;
const NEW_BOX_W = 0.25;
const NEW_BOX_H = 0.06;

// The page shown on the stage, and its size in points as drawn there.
export const editState = { page: 1, pageW: 0, pageH: 0 };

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
  charSets: new Map(),    // file -> pending set of code points (null: holds nothing)
  installed: new Map(),   // installed font's file -> pending entry (null: no face here)
  faces: new Map(),       // font + text -> pending face
  settledFaces: new Map(),
  measurer: null,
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

// ---- the face a box is drawn in ------------------------------------------

const FACE_CACHE_LIMIT = 500;

// The code points a font holds ("" is Helvetica); null for a font that
// cannot be had or read.
function characterSetOf(file) {
  if (!typeset.charSets.has(file)) {
    typeset.charSets.set(file, (async () => {
      const bytes = file ? await loadFontBytes(file) : null;
      if (file && !bytes) {
        typeset.charSets.delete(file);
        return null;
      }
      return (await loadPdfWriting()).fontCharacterSet(bytes);
    })());
  }
  return typeset.charSets.get(file);
}

// The installed fonts the host finds holding every character of a text,
// and the characters no installed font holds.
async function installedFontsHolding(text) {
  try {
    const response = await fetch(`${SYSTEM_FONT_DIR}?text=${encodeURIComponent(drawnChars(text).join(''))}`,
      { cache: 'no-store' });
    if (!response.ok) return { fonts: [], missing: '' };
    const answer = await response.json();
    const fonts = Array.isArray(answer?.fonts) ? answer.fonts.filter((name) => typeof name === 'string') : [];
    return { fonts, missing: typeof answer?.missing === 'string' ? answer.missing : '' };
  } catch {
    return { fonts: [], missing: '' };
  }
}

// An installed font's entry with its face added to the page, or null when
// this engine refuses the file as a web font.
function installedEntry(name) {
  const entry = systemFontEntry(name);
  if (!typeset.installed.has(entry.file)) {
    typeset.installed.set(entry.file, (async () => {
      try {
        const face = new FontFace(entry.family, `url("${fontUrl(entry.file)}")`);
        document.fonts.add(await face.load());
        return entry;
      } catch {
        return null;
      }
    })());
  }
  return typeset.installed.get(entry.file);
}

export function fontFamilyOf(file) {
  if (String(file).startsWith(SYSTEM_FONT_DIR)) {
    return systemFontEntry(decodeURIComponent(String(file).slice(SYSTEM_FONT_DIR.length))).family;
  }
  return fontByFile(file).family;
}

async function firstHolding(text, files) {
  const held = await Promise.all(files.map((file) => characterSetOf(file)));
  return chooseFace(text, files.map((file, i) => ({ file, held: held[i] })));
}

async function findFace(text, chosen) {
  const own = await firstHolding(text, faceCandidates(chosen, typeset.fonts.filter((entry) => entry.file), []));
  if (own !== null) return { file: own, family: fontFamilyOf(own), missing: '' };
  const installed = await installedFontsHolding(text);
  // The first this engine draws, tried one at a time; the file is written
  // in the first that holds the text all the same when it draws none.
  for (const name of installed.fonts) {
    const entry = await installedEntry(name);
    if (entry && await firstHolding(text, [entry.file]) !== null) {
      return { file: entry.file, family: entry.family, missing: '' };
    }
  }
  const found = await firstHolding(text, installed.fonts.map((name) => systemFontEntry(name).file));
  if (found !== null) return { file: found, family: fontFamilyOf(found), missing: '' };
  const missing = installed.missing || missingChars(text, await characterSetOf(chosen)).join('');
  return { file: null, family: fontFamilyOf(chosen), missing };
}

// The face a box's text is drawn in, on the stage and in the file: its own
// font when that holds every character, else the first of the user's fonts
// (in offer order), else an installed font that does; `file` is null and
// `missing` names the characters when none does.
export function boxFace(box) {
  const chosen = box?.font ? String(box.font) : '';
  const text = String(box?.text ?? '');
  const key = `${chosen}\u0000${text}`;
  if (!typeset.faces.has(key)) {
    if (typeset.faces.size > FACE_CACHE_LIMIT) {
      typeset.faces.clear();
      typeset.settledFaces.clear();
    }
    typeset.faces.set(key, findFace(text, chosen).then(async (face) => {
      await document.fonts.load(`16px ${face.family}`).catch(() => {});
      typeset.settledFaces.set(key, face);
      return face;
    }));
  }
  return typeset.faces.get(key);
}

function settledFace(box) {
  return typeset.settledFaces.get(`${box?.font ? String(box.font) : ''}\u0000${String(box?.text ?? '')}`) || null;
}

// The page's boxes with each font replaced by the face it is drawn in, and
// the characters no font holds (then nothing is to be written).
export async function overlaysForWriting() {
  const map = overlayMapOf(overlayBoxes);
  const out = {};
  const missing = new Set();
  for (const [page, boxes] of Object.entries(map)) {
    out[page] = await Promise.all(boxes.map(async (box) => {
      const face = await boxFace(box);
      for (const c of face.missing) missing.add(c);
      return { ...box, font: face.file ?? box.font };
    }));
  }
  return { map: out, missing: [...missing].join('') };
}

// Widths in points at a size, measured by the web view in a family: the
// same advance widths the writer reads from the font (no kerning).
const MEASURE_PX = 100;
function measurerContext() {
  if (!typeset.measurer) {
    typeset.measurer = document.createElement('canvas').getContext('2d');
  }
  return typeset.measurer;
}

export function textMeasure(family) {
  const ctx = measurerContext();
  return (text, size) => {
    ctx.font = `${MEASURE_PX}px ${family}`;
    if ('fontKerning' in ctx) ctx.fontKerning = 'none';
    return (ctx.measureText(text).width * size) / MEASURE_PX;
  };
}

// The ascent and descent of a family per px of size.
function familyMetrics(family) {
  const ctx = measurerContext();
  ctx.font = `${MEASURE_PX}px ${family}`;
  const m = ctx.measureText('Hg');
  const ascent = Number.isFinite(m.fontBoundingBoxAscent) ? m.fontBoundingBoxAscent : 0.8 * MEASURE_PX;
  const descent = Number.isFinite(m.fontBoundingBoxDescent) ? m.fontBoundingBoxDescent : 0.2 * MEASURE_PX;
  return { ascent: ascent / MEASURE_PX, descent: descent / MEASURE_PX };
}

// A measure for a text box's text in the face it will be drawn in.
export async function measureForText(text, font = '') {
  const face = await boxFace({ text, font });
  return textMeasure(face.family);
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

// The shown page's size in points (the stage's pixels before it is known)
// and the stage's pixels per point each way.
function stagePoints(W, H) {
  const known = editState.pageW > 0 && editState.pageH > 0;
  const pageW = known ? editState.pageW : W;
  const pageH = known ? editState.pageH : H;
  return { pageW, pageH, kx: W / pageW, ky: H / pageH };
}

// A box as the typeset rule lays it out: the ground over exactly the box,
// each line placed at its baseline in the face the box is drawn in.
function boxElement(box, W, H) {
  const el = document.createElement('div');
  el.className = 'ov-box';
  el.dataset.id = String(box.id);
  const style = el.style;
  style.left = `${box.xPct * W}px`;
  style.top = `${box.yPct * H}px`;
  style.width = `${box.wPct * W}px`;
  style.height = `${box.hPct * H}px`;
  style.background = box.bg ? box.bgColor : 'transparent';
  style.color = box.color;
  const face = settledFace(box);
  const family = face?.family ?? fontByFile(box.font).family;
  style.fontFamily = family;
  const { pageW, pageH, kx: k, ky } = stagePoints(W, H);
  const fit = fitBox(box, box.wPct * pageW, box.hPct * pageH, textMeasure(family));
  el.dataset.size = String(fit.size);
  const metrics = familyMetrics(family);
  const px = fit.size * k;
  const lineHeight = LINE_HEIGHT * px;
  const toTop = (lineHeight - (metrics.ascent + metrics.descent) * px) / 2 + metrics.ascent * px;
  const lines = document.createElement('div');
  lines.className = 'ov-lines';
  el.appendChild(lines);
  for (const line of fit.lines) {
    const row = document.createElement('div');
    row.className = 'ov-line';
    Object.assign(row.style, {
      left: `${line.x * k}px`, top: `${line.baseline * ky - toTop}px`, fontSize: `${px}px`, lineHeight: `${lineHeight}px`,
    });
    row.textContent = line.text;
    lines.appendChild(row);
  }
  const handle = document.createElement('div');
  handle.className = 'ov-handle';
  el.appendChild(handle);
  // Drawn again in its face once that is known (and loaded).
  if (!face) {
    boxFace(box).then(() => {
      if (elementOfBox(box) && settledFace(box)) redrawOverlayBox(box);
    }).catch(() => {});
  }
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
  editState.pageW = base.width;
  editState.pageH = base.height;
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
    drag.box.wPct = size.w / W;
    drag.box.hPct = size.h / H;
    redrawOverlayBox(drag.box);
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
  redrawOverlayBoxes, openBoxEditor, applyBoxEdit, overlaysForWriting,
});
