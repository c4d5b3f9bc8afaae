// The page zoom dialog: one page fitted into most of the window with its own
// zoom and page stepping, drawn straight from the document it is given.

import { currentMedia, isImageShown } from './entry.js';
import { provide } from './registry.js';
import { byId, currentTab } from './shell.js';
import { readerState, createPageCanvas, drawPage } from './reader.js';
import { clampDocZoom, clampPage, docZoomScale, zoomLabel } from './reader_logic.js';

const DEFAULT_TITLE = '문서 확대 보기';
const READER_TITLE = '읽기 확대 보기';
const PIXEL_RATIO_CAP = 2;

export const docZoomState = {
  doc: null,
  page: 1,
  total: 0,
  scaleFactor: 1,
  title: DEFAULT_TITLE,
};

const isShown = () => {
  const modal = byId('doc-zoom-modal');
  return Boolean(modal && !modal.classList.contains('hidden'));
};

// The running draw, so the next one can stop it first: pdf.js refuses a
// second render into a canvas that is still being drawn.
let renderTask = null;
let renderSerial = 0;

function updateHead() {
  const title = byId('doc-zoom-title');
  if (title) title.textContent = docZoomState.title || DEFAULT_TITLE;
  const info = byId('doc-zoom-info');
  if (info) info.textContent = `${docZoomState.page} / ${docZoomState.total}`;
  const prev = byId('doc-zoom-prev');
  if (prev) prev.disabled = docZoomState.page <= 1;
  const next = byId('doc-zoom-next');
  if (next) next.disabled = docZoomState.page >= docZoomState.total;
  const scale = byId('doc-zoom-scale');
  if (scale) scale.textContent = zoomLabel(docZoomState.scaleFactor);
}

export async function renderDocZoom() {
  const { doc } = docZoomState;
  const shown = byId('doc-zoom-canvas');
  const body = byId('doc-zoom-body');
  if (!doc || !shown || !body) return;
  const serial = ++renderSerial;
  if (renderTask) {
    renderTask.cancel();
    renderTask = null;
  }
  try {
    const page = await doc.getPage(docZoomState.page);
    if (serial !== renderSerial) return;
    const base = page.getViewport({ scale: 1 });
    const scale = docZoomScale(base.width, base.height, body.clientWidth, body.clientHeight, docZoomState.scaleFactor);
    const viewport = page.getViewport({ scale });
    // Drawn off screen and swapped in, so a cancelled draw never shows half a page.
    const { canvas, context, ratio } = createPageCanvas(viewport.width, viewport.height, PIXEL_RATIO_CAP);
    const task = drawPage(page, viewport, context, ratio);
    renderTask = task;
    await task.promise;
    if (renderTask === task) renderTask = null;
    if (serial !== renderSerial) return;
    shown.width = canvas.width;
    shown.height = canvas.height;
    shown.style.width = canvas.style.width;
    shown.style.height = canvas.style.height;
    shown.getContext('2d', { alpha: false }).drawImage(canvas, 0, 0);
    updateHead();
  } catch (err) {
    // A failed or superseded draw leaves the dialog as it is.
    if (err?.name !== 'RenderingCancelledException') console.debug('zoom render failed', err);
  }
}

export function openDocZoom({ doc = readerState.pdfDoc, page = 1, total, title = DEFAULT_TITLE } = {}) {
  const modal = byId('doc-zoom-modal');
  if (!modal || !doc) return Promise.resolve();
  docZoomState.doc = doc;
  docZoomState.total = total || doc.numPages || 1;
  docZoomState.page = clampPage(page || 1, docZoomState.total);
  docZoomState.scaleFactor = 1;
  docZoomState.title = title;
  modal.classList.remove('hidden');
  updateHead();
  return renderDocZoom();
}

export function closeDocZoom() {
  byId('doc-zoom-modal')?.classList.add('hidden');
  renderSerial += 1;
  renderTask?.cancel();
  renderTask = null;
  docZoomState.doc = null;
}

// Closes the dialog when it shows the given document (one being replaced).
export function closeDocZoomFor(doc) {
  if (doc && docZoomState.doc === doc) closeDocZoom();
}

export function zoomDocZoomBy(step) {
  const next = clampDocZoom(docZoomState.scaleFactor + step);
  if (next === docZoomState.scaleFactor) return Promise.resolve();
  docZoomState.scaleFactor = next;
  return renderDocZoom();
}

function resetDocZoom() {
  docZoomState.scaleFactor = 1;
  return renderDocZoom();
}

export function stepDocZoomPage(dir) {
  const next = clampPage(docZoomState.page + dir, docZoomState.total);
  if (next === docZoomState.page) return Promise.resolve();
  docZoomState.page = next;
  return renderDocZoom();
}

const KEY_ACTIONS = {
  Escape: () => closeDocZoom(),
  ArrowLeft: () => stepDocZoomPage(-1),
  PageUp: () => stepDocZoomPage(-1),
  ArrowRight: () => stepDocZoomPage(1),
  PageDown: () => stepDocZoomPage(1),
  '+': () => zoomDocZoomBy(0.25),
  '=': () => zoomDocZoomBy(0.25),
  '-': () => zoomDocZoomBy(-0.25),
  _: () => zoomDocZoomBy(-0.25),
  0: () => resetDocZoom(),
};

let wired = false;

export function initDocZoom() {
  if (wired) return;
  wired = true;
  const on = (id, handler) => byId(id)?.addEventListener('click', handler);
  on('doc-zoom-in', () => zoomDocZoomBy(0.25));
  on('doc-zoom-out', () => zoomDocZoomBy(-0.25));
  on('doc-zoom-fit', () => resetDocZoom());
  on('doc-zoom-prev', () => stepDocZoomPage(-1));
  on('doc-zoom-next', () => stepDocZoomPage(1));
  on('doc-zoom-close', () => closeDocZoom());
  const modal = byId('doc-zoom-modal');
  modal?.addEventListener('click', (event) => { if (event.target === modal) closeDocZoom(); });
  // Hidden by another route (Escape closing every dialog): let go of the document too.
  if (modal) {
    new MutationObserver(() => { if (!isShown() && docZoomState.doc) closeDocZoom(); })
      .observe(modal, { attributes: true, attributeFilter: ['class'] });
  }
  window.addEventListener('resize', () => { if (isShown()) renderDocZoom(); });
  window.addEventListener('keydown', (event) => {
    if (!isShown()) return;
    const action = KEY_ACTIONS[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  });
  byId('viewer-wrap')?.addEventListener('dblclick', (event) => {
    if (currentTab !== 'read' || !readerState.pdfDoc || isImageShown() || currentMedia.type === 'video') return;
    const canvas = event.target instanceof Element ? event.target.closest('canvas') : null;
    if (!canvas) return;
    const page = Number(canvas.dataset.page) || readerState.curPage || 1;
    openDocZoom({ doc: readerState.pdfDoc, page, total: readerState.pdfDoc.numPages, title: READER_TITLE });
  });
}

provide({ openDocZoom, closeDocZoom, closeDocZoomFor, renderDocZoom, docZoomState });

initDocZoom();
