// The reader of the read tab: five view modes over pdf.js canvases, a small
// canvas cache and a prioritised render queue, thumbnails, navigation by
// keys, wheel, swipe and thumbnails. `readerState` is read by every PDF tool.

import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { openPdfBytes } from './pdfopen.js';
import { byId } from './shell.js';
import {
  RenderCache, RenderQueue, fitScaleFor, spreadPages, spreadStart, pageLabel, steppedPage, clampPage,
  neighbourPages, renderCacheKey, canvasSizes, mostShownPage, placeInPage, scrollForPlace, resizeNeedsRender,
  wheelAction, swipeStep,
  clampZoom, clampGridCols, normaliseRotation, shownSize, zoomLabel, DEFAULT_DIMS, DRAG_START_PX,
  OVERFLOW_SLACK_PX, PIXEL_RATIO_CAP, CACHE_LIMIT, CACHE_PIXEL_BUDGET,
} from './reader_logic.js';

export const readerState = {
  pdfDoc: null,
  bytes: null,
  pdfPassword: null,
  pdfUnlocked: false,
  fitMode: 'height',
  viewMode: 'single',
  spreadDir: 'ltr',
  gridCols: 3,
  zoom: 1,
  curPage: 1,
  rotation: 0,
  flipH: false,
  pageDims: [],
};

const THUMB_SCALE = 0.2;
const SLOT_MARGIN = '300px';
const THUMB_MARGIN = '200px';
const MEASURE_FIRST = 5;
const MEASURE_BATCH = 6;
const MEASURE_FALLBACK_MS = 180;
const RESIZE_DEBOUNCE_MS = 160;
const THUMBS_DELAY_MS = 250;

function copyCanvas(source) {
  const canvas = document.createElement('canvas');
  canvas.className = source.className;
  canvas.width = source.width;
  canvas.height = source.height;
  canvas.style.width = source.style.width;
  canvas.style.height = source.style.height;
  Object.assign(canvas.dataset, source.dataset);
  const base = baseSizes.get(source);
  if (base) baseSizes.set(canvas, base);
  canvas.getContext('2d', { alpha: false }).drawImage(source, 0, 0);
  return canvas;
}

// The CSS size each page canvas was drawn for, so repeated zoom steps
// stretch from the drawn size, not from an earlier stretch.
const baseSizes = new WeakMap();

// An evicted canvas gives its pixel memory back at once, not when collected.
function releaseCanvas(canvas) {
  canvas.width = 0;
  canvas.height = 0;
}

// The page's runtime beside the shared state: cache, queue, counters, observers.
const reader = {
  cache: new RenderCache(CACHE_LIMIT, copyCanvas, {
    budget: CACHE_PIXEL_BUDGET,
    sizeOf: (canvas) => canvas.width * canvas.height,
    release: releaseCanvas,
  }),
  queue: new RenderQueue(),
  // Bumped by every load, so a load overtaken by a newer one stops.
  loadTicket: 0,
  // The working bytes of a document shown before its file was read whole.
  pendingBytes: null,
  // Pages of the paged views that keep their pdf.js resources: the shown
  // pages and their prefetched neighbours.
  keptPages: new Set(),
  layoutGeneration: 0,
  prefetchGeneration: 0,
  slotObserver: null,
  thumbObserver: null,
  lastWidth: 0,
  lastHeight: 0,
  // The view mode of the layout on screen, for the place a new layout keeps.
  shownMode: null,
  resizeTimer: 0,
  // Object URLs of the thumbnails shown, revoked with their list.
  thumbUrls: new Set(),
  wired: false,
};

export function enqueueRender(job, priority = 1, skip = null) {
  return reader.queue.enqueue(job, priority, skip);
}

function pageCount() {
  return readerState.pdfDoc ? readerState.pdfDoc.numPages : 0;
}

function boxSize() {
  const wrap = byId('viewer-wrap');
  const rect = wrap ? wrap.getBoundingClientRect() : { width: 0, height: 0 };
  return { width: rect.width, height: rect.height };
}

// The engine's scrollbar thickness (WebKitGTK's is wider than the fit
// rule's slack), measured once on a probe styled like the viewer.
let scrollbarThickness = null;
function scrollbarWidth() {
  if (scrollbarThickness !== null) return scrollbarThickness;
  const wrap = byId('viewer-wrap');
  if (!wrap) return 0;
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;visibility:hidden;top:0;left:0;width:100px;height:100px;overflow:scroll';
  wrap.appendChild(probe);
  const measured = Math.max(0, probe.offsetWidth - probe.clientWidth);
  // A hidden viewer measures nothing: measured again next time.
  if (probe.offsetWidth > 0) scrollbarThickness = measured;
  probe.remove();
  return measured;
}

export function fitScale(dims) {
  return fitScaleFor(dims, {
    scrollbar: scrollbarWidth(),
    box: boxSize(),
    win: { innerWidth: window.innerWidth, innerHeight: window.innerHeight },
    viewMode: readerState.viewMode,
    fitMode: readerState.fitMode,
    gridCols: readerState.gridCols,
    zoom: readerState.zoom,
    rotation: readerState.rotation,
  });
}

function dimsOf(page) {
  return readerState.pageDims[page] || readerState.pageDims[readerState.curPage] || DEFAULT_DIMS;
}

export function scaleForPage(page) {
  return fitScale(dimsOf(page));
}

// A canvas for a layout of w x h CSS pixels: pixel ratio capped (and lowered
// for huge pages), opaque context. Answers the canvas, its context and the ratio.
export function createPageCanvas(w, h, cap = PIXEL_RATIO_CAP) {
  const { ratio, pixelW, pixelH } = canvasSizes(w, h, window.devicePixelRatio || 1, cap);
  const canvas = document.createElement('canvas');
  canvas.width = pixelW;
  canvas.height = pixelH;
  canvas.style.width = `${w}px`;
  canvas.style.height = `${h}px`;
  const context = canvas.getContext('2d', { alpha: false });
  return { canvas, context, ratio };
}

// pdf.js resets the context's transform before drawing, so the pixel ratio
// travels as its `transform`. Answers the render task.
export function drawPage(page, viewport, context, ratio = 1) {
  const transform = ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined;
  return page.render({ canvasContext: context, viewport, transform });
}

// Frees what pdf.js keeps for a page (operator list, images, fonts) once it
// is out of view; pdf.js defers it while the page is still being drawn.
function releasePage(doc, pageNo) {
  if (!doc || readerState.pdfDoc !== doc) return;
  doc.getPage(pageNo).then((page) => { page.cleanup(); }).catch(() => {});
}

export async function renderPage(pageNo, scale, priority = 0, skip = null) {
  const doc = readerState.pdfDoc;
  if (!doc) return null;
  const key = renderCacheKey(pageNo, scale);
  const hit = reader.cache.take(key);
  if (hit) return hit;
  const canvas = await enqueueRender(async () => {
    if (readerState.pdfDoc !== doc) return null;
    const page = await doc.getPage(pageNo);
    const viewport = page.getViewport({ scale, rotation: (page.rotate + readerState.rotation) % 360 });
    const { canvas: out, context, ratio } = createPageCanvas(viewport.width, viewport.height);
    out.className = 'page-canvas';
    out.dataset.page = String(pageNo);
    out.dataset.renderScale = String(scale);
    baseSizes.set(out, { w: viewport.width, h: viewport.height });
    await drawPage(page, viewport, context, ratio).promise;
    return out;
  }, priority, skip);
  if (readerState.pdfDoc !== doc) return null;
  if (canvas) reader.cache.put(key, canvas);
  return canvas;
}

function redrawOverlays() {
  if (typeof window.__redrawOverlays === 'function') {
    try { window.__redrawOverlays(); } catch (err) { console.error(err); }
  }
}

function resetScrollWhenFits() {
  const wrap = byId('viewer-wrap');
  if (!wrap) return;
  if (wrap.scrollHeight <= wrap.clientHeight + 3) wrap.scrollTop = 0;
  if (wrap.scrollWidth <= wrap.clientWidth + 3) wrap.scrollLeft = 0;
}

function hideEmptyHint() {
  byId('empty-hint')?.classList.add('hidden');
}

export function updatePageLabel() {
  const info = byId('pageinfo');
  const n = pageCount();
  if (!info || !n) return;
  info.textContent = pageLabel(readerState.viewMode, readerState.curPage, n);
}

export function markActiveThumb(scroll = false) {
  const list = byId('thumbs');
  if (!list) return;
  let active = null;
  for (const item of list.children) {
    const on = Number(item.dataset.page) === readerState.curPage;
    item.classList.toggle('active', on);
    if (on) active = item;
  }
  if (scroll && active) active.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

const isPaged = () => readerState.viewMode === 'single' || readerState.viewMode === 'spread';

async function renderSingleOrSpread(generation) {
  const n = pageCount();
  const spread = readerState.viewMode === 'spread';
  const pages = spread ? spreadPages(readerState.curPage, n) : [clampPage(readerState.curPage, n)];
  const canvases = await Promise.all(pages.map((p) => renderPage(p, scaleForPage(p), 0)));
  if (generation !== reader.layoutGeneration) return;
  const viewer = byId('viewer');
  if (!viewer) return;
  const drawn = canvases.filter(Boolean);
  if (spread) {
    const pair = document.createElement('div');
    pair.className = readerState.spreadDir === 'rtl' ? 'spread rtl' : 'spread';
    pair.append(...drawn);
    viewer.replaceChildren(pair);
  } else {
    viewer.replaceChildren(...drawn);
  }
  resetScrollWhenFits();
  hideEmptyHint();
  updatePageLabel();
  markActiveThumb(true);
  prefetchNeighbours();
  keepOnlyPages([...pages, ...neighbourPages(readerState.viewMode, readerState.curPage, n)]);
  redrawOverlays();
}

function keepOnlyPages(pages) {
  const kept = new Set(pages);
  for (const page of reader.keptPages) {
    if (!kept.has(page)) releasePage(readerState.pdfDoc, page);
  }
  reader.keptPages = kept;
}

function renderContinuous(generation, place) {
  const viewer = byId('viewer');
  const wrap = byId('viewer-wrap');
  if (!viewer || !wrap) return;
  const n = pageCount();
  // Sizes are read before the viewer empties, so the scroll position survives.
  const slots = [];
  for (let p = 1; p <= n; p++) {
    const dims = readerState.pageDims[p] || DEFAULT_DIMS;
    const scale = fitScale(dims);
    const { d, u } = shownSize(dims, readerState.rotation);
    const slot = document.createElement('div');
    slot.className = 'page-slot';
    slot.dataset.page = String(p);
    slot.style.width = `${d * scale}px`;
    slot.style.height = `${u * scale}px`;
    slots.push(slot);
  }
  viewer.replaceChildren(...slots);
  hideEmptyHint();
  restorePlace(place);
  const tickets = new WeakMap();
  // Draws a slot's page at the priority and puts it in when it comes, unless
  // the slot was released or the layout replaced meanwhile.
  const fill = (slot, priority) => {
    const page = Number(slot.dataset.page);
    slot.dataset.rendered = '1';
    const ticket = (tickets.get(slot) || 0) + 1;
    tickets.set(slot, ticket);
    const live = () => slot.dataset.rendered === '1' && tickets.get(slot) === ticket
      && generation === reader.layoutGeneration;
    // A slot scrolled past before its turn gives its place in the queue up.
    renderPage(page, fitScale(readerState.pageDims[page] || DEFAULT_DIMS), priority, () => !live())
      .then((canvas) => { if (canvas && live()) slot.replaceChildren(canvas); })
      .catch(() => {});
  };
  // Slots drawn for a jump the scroll has not finished: kept until it has.
  const jumpTargets = new Set();
  const observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      const slot = entry.target;
      if (entry.isIntersecting && slot.dataset.rendered !== '1') {
        fill(slot, 1);
      } else if (!entry.isIntersecting && slot.dataset.rendered === '1' && !jumpTargets.has(slot)) {
        slot.replaceChildren();
        delete slot.dataset.rendered;
        releasePage(readerState.pdfDoc, Number(slot.dataset.page));
      }
    }
    trackCurrentPage();
  }, { root: wrap, rootMargin: SLOT_MARGIN });
  // A jump's target is drawn at once, ahead of the pages the scroll passes;
  // once the scroll settles, the observer looks at it afresh, so a target the
  // view never reached is released like any other slot.
  reader.fillJumpTarget = (slot) => {
    if (generation !== reader.layoutGeneration || slot.dataset.rendered === '1') return;
    fill(slot, 0);
    jumpTargets.add(slot);
    whenScrollSettles(wrap, () => {
      jumpTargets.delete(slot);
      if (generation !== reader.layoutGeneration) return;
      observer.unobserve(slot);
      observer.observe(slot);
    });
  };
  slots.forEach((slot) => observer.observe(slot));
  reader.slotObserver = observer;
  updatePageLabel();
  redrawOverlays();
}

// Every change of view mode, zoom, fit, rotation or size lays the pages out
// anew and keeps the reader's place: the current page stays in view, at the
// same point within it in the scrolling views.
export async function renderReader() {
  if (!readerState.pdfDoc) return;
  const place = currentPlace();
  const generation = ++reader.layoutGeneration;
  reader.slotObserver?.disconnect();
  reader.slotObserver = null;
  const viewer = byId('viewer');
  if (!viewer) return;
  const mode = readerState.viewMode;
  viewer.className = `mode-${mode}`;
  if (readerState.flipH) viewer.classList.add('flip-h');
  if (mode === 'grid') viewer.style.setProperty('--grid-cols', String(readerState.gridCols));
  if (mode === 'vertical' || mode === 'horizontal' || mode === 'grid') viewer.classList.add('grab');
  reader.shownMode = mode;
  if (isPaged()) {
    await renderSingleOrSpread(generation);
  } else {
    // The continuous views release pages by their slots leaving view.
    reader.keptPages.clear();
    renderContinuous(generation, place);
  }
}

// WebKitGTK drops the pixels of a canvas that was hidden: when the reader is
// seen again (its tab, a restore from minimised, the page shown again) its
// pages are drawn anew, from the render cache where it still holds them.
export function showReaderAgain() {
  if (!readerState.pdfDoc || byId('read-view')?.classList.contains('hidden')) return undefined;
  return renderReader();
}

export function prefetchNeighbours() {
  const generation = ++reader.prefetchGeneration;
  if (!readerState.pdfDoc || !isPaged()) return;
  for (const page of neighbourPages(readerState.viewMode, readerState.curPage, pageCount())) {
    const scale = scaleForPage(page);
    if (reader.cache.has(renderCacheKey(page, scale))) continue;
    setTimeout(() => {
      if (generation !== reader.prefetchGeneration || !readerState.pdfDoc) return;
      renderPage(page, scale, 2).catch(() => {});
    }, 0);
  }
}

const isScrolling = (mode) => mode === 'vertical' || mode === 'horizontal' || mode === 'grid';

// A slot's start and extent along the view's main axis, in scroll units.
function slotSpan(slot, wrap, horizontal, w = wrap.getBoundingClientRect()) {
  const r = slot.getBoundingClientRect();
  return horizontal
    ? { page: Number(slot.dataset.page), start: r.left - w.left + wrap.scrollLeft, extent: r.width }
    : { page: Number(slot.dataset.page), start: r.top - w.top + wrap.scrollTop, extent: r.height };
}

export function trackCurrentPage() {
  const wrap = byId('viewer-wrap');
  const viewer = byId('viewer');
  if (!wrap || !viewer || !readerState.pdfDoc || isPaged()) return;
  // A hidden view (another tab) measures nothing and moves no page.
  if (!wrap.clientWidth || !wrap.clientHeight) return;
  const horizontal = readerState.viewMode === 'horizontal';
  const box = wrap.getBoundingClientRect();
  const slots = [...viewer.querySelectorAll('.page-slot')].map((slot) => slotSpan(slot, wrap, horizontal, box));
  const page = horizontal
    ? mostShownPage(slots, wrap.scrollLeft, wrap.clientWidth, readerState.curPage)
    : mostShownPage(slots, wrap.scrollTop, wrap.clientHeight, readerState.curPage);
  if (page && page !== readerState.curPage) {
    readerState.curPage = page;
    updatePageLabel();
    markActiveThumb(false);
  }
}

// The reader's place before a new layout: the current page and, when a
// scrolling view shows it, where the view's leading edge lies in it.
function currentPlace() {
  const place = { page: readerState.curPage, offset: 0 };
  const wrap = byId('viewer-wrap');
  const shown = reader.shownMode;
  if (!wrap || !isScrolling(shown)) return place;
  const slot = byId('viewer')?.querySelector(`.page-slot[data-page="${place.page}"]`);
  if (!slot) return place;
  const horizontal = shown === 'horizontal';
  place.offset = placeInPage(slotSpan(slot, wrap, horizontal), horizontal ? wrap.scrollLeft : wrap.scrollTop,
    horizontal ? wrap.clientWidth : wrap.clientHeight);
  return place;
}

// Scrolls the new layout of a scrolling view back to the place.
function restorePlace(place) {
  const wrap = byId('viewer-wrap');
  const slot = byId('viewer')?.querySelector(`.page-slot[data-page="${place.page}"]`);
  if (!wrap || !slot) return;
  const horizontal = readerState.viewMode === 'horizontal';
  const pos = scrollForPlace(slotSpan(slot, wrap, horizontal), place.offset);
  // Across the main axis (a zoomed grid is wider than the view) the page is
  // brought into view when it is not.
  const cross = slotSpan(slot, wrap, !horizontal);
  const crossPos = horizontal ? wrap.scrollTop : wrap.scrollLeft;
  const crossClient = horizontal ? wrap.clientHeight : wrap.clientWidth;
  const crossShown = cross.start >= crossPos && cross.start + cross.extent <= crossPos + crossClient;
  const crossTo = crossShown ? crossPos : Math.max(0, cross.start - Math.max(0, (crossClient - cross.extent) / 2));
  if (horizontal) {
    wrap.scrollLeft = pos;
    wrap.scrollTop = crossTo;
  } else {
    wrap.scrollTop = pos;
    wrap.scrollLeft = crossTo;
  }
}

// Runs `then` once the box has not scrolled for a while: a smooth scroll
// moves it every frame until it ends. (scrollend is no help: the event of an
// earlier scroll may still be on its way, and not every engine sends it.)
const SCROLL_IDLE_MS = 400;
function whenScrollSettles(box, then) {
  let timer = 0;
  const done = () => {
    box.removeEventListener('scroll', waitMore);
    then();
  };
  const waitMore = () => {
    clearTimeout(timer);
    timer = setTimeout(done, SCROLL_IDLE_MS);
  };
  box.addEventListener('scroll', waitMore);
  waitMore();
}

export function goToPage(page) {
  if (!readerState.pdfDoc) return undefined;
  readerState.curPage = clampPage(page, pageCount());
  markActiveThumb(true);
  let done;
  if (isPaged()) {
    const wrap = byId('viewer-wrap');
    if (wrap) wrap.scrollTop = 0;
    done = renderReader();
  } else {
    const slot = byId('viewer')?.querySelector(`.page-slot[data-page="${readerState.curPage}"]`);
    if (slot) reader.fillJumpTarget?.(slot);
    slot?.scrollIntoView({ behavior: 'smooth', block: 'center', inline: 'center' });
  }
  updatePageLabel();
  return done;
}

export function stepPage(dir) {
  if (!readerState.pdfDoc) return undefined;
  return goToPage(steppedPage(readerState.viewMode, readerState.curPage, dir, pageCount()));
}

export function setViewMode(mode) {
  readerState.viewMode = mode;
  reader.cache.clear();
  return renderReader();
}

export function setFitMode(mode) {
  readerState.fitMode = mode;
  reader.cache.clear();
  return renderReader();
}

export function setGridCols(cols) {
  readerState.gridCols = clampGridCols(cols);
  if (readerState.viewMode === 'grid') {
    reader.cache.clear();
    renderReader();
  }
  return readerState.gridCols;
}

export function rotateReader(step) {
  readerState.rotation = normaliseRotation(readerState.rotation + step);
  reader.cache.clear();
  return renderReader();
}

export function toggleReaderFlip() {
  readerState.flipH = !readerState.flipH;
  renderReader();
  return readerState.flipH;
}

export function toggleSpreadDir() {
  readerState.spreadDir = readerState.spreadDir === 'ltr' ? 'rtl' : 'ltr';
  if (readerState.viewMode === 'spread') renderReader();
  return readerState.spreadDir;
}

// Stretches the shown canvases to the new scale at once; the sharp render follows.
export function rescaleShownCanvases() {
  const viewer = byId('viewer');
  if (!viewer || !isPaged()) return;
  for (const canvas of viewer.querySelectorAll('canvas.page-canvas')) {
    const base = baseSizes.get(canvas);
    const drawnAt = Number(canvas.dataset.renderScale);
    if (!base || !drawnAt) continue;
    const factor = scaleForPage(Number(canvas.dataset.page)) / drawnAt;
    canvas.style.width = `${base.w * factor}px`;
    canvas.style.height = `${base.h * factor}px`;
  }
  resetScrollWhenFits();
}

// The zoom box always reads the scale in use.
function showZoom() {
  const label = byId('zoom-val');
  if (label) label.textContent = zoomLabel(readerState.zoom);
}

function applyZoom(zoom) {
  readerState.zoom = zoom;
  showZoom();
  rescaleShownCanvases();
  reader.cache.clear();
  return renderReader();
}

export function zoomReaderBy(step) {
  return applyZoom(clampZoom(readerState.zoom + step));
}

export function setReaderZoom(value) {
  return applyZoom(clampZoom(value));
}

function scrollRoot() {
  // The list scrolls inside the sidebar; that box decides what is visible.
  const list = byId('thumbs');
  let el = list?.parentElement;
  while (el && el !== document.body) {
    const style = getComputedStyle(el);
    if (/(auto|scroll)/.test(style.overflowY)) return el;
    el = el.parentElement;
  }
  return list;
}

// A drawn canvas as a PNG object URL (null when the engine gives no blob).
function canvasUrl(canvas) {
  return new Promise((resolve) => {
    canvas.toBlob((blob) => resolve(blob ? URL.createObjectURL(blob) : null), 'image/png');
  });
}

// Thumbnails are kept as images of a blob, not as canvases: WebKitGTK drops
// the pixels of a canvas that was hidden (a tab change, fullscreen), and a
// thumbnail is drawn only once.
function renderThumbnail(doc, pageNo, item, skip) {
  return enqueueRender(async () => {
    if (readerState.pdfDoc !== doc) return null;
    const page = await doc.getPage(pageNo);
    const viewport = page.getViewport({ scale: THUMB_SCALE });
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.floor(viewport.width));
    canvas.height = Math.max(1, Math.floor(viewport.height));
    const context = canvas.getContext('2d', { alpha: false });
    try {
      await drawPage(page, viewport, context).promise;
    } finally {
      page.cleanup();
    }
    const url = await canvasUrl(canvas);
    releaseCanvas(canvas);
    return { url };
  }, 3, skip).then((drawn) => {
    // null: skipped before its turn (or the document changed).
    if (!drawn) return null;
    const { url } = drawn;
    if (!url) return false;
    const slot = item.querySelector('.thumb-slot');
    if (readerState.pdfDoc !== doc || !slot) {
      URL.revokeObjectURL(url);
      return false;
    }
    reader.thumbUrls.add(url);
    const image = new Image();
    image.className = 'thumb-img';
    image.alt = '';
    image.draggable = false;
    image.src = url;
    // Put in once decoded, so the slot never shows a half-loaded picture.
    image.decode().catch(() => {}).then(() => {
      if (readerState.pdfDoc !== doc) return;
      slot.replaceChildren(image);
      slot.style.paddingTop = '0';
    });
    return true;
  });
}

function forgetThumbnails() {
  for (const url of reader.thumbUrls) URL.revokeObjectURL(url);
  reader.thumbUrls.clear();
}

export function buildThumbnails() {
  reader.thumbObserver?.disconnect();
  reader.thumbObserver = null;
  byId('image-folder-bar')?.classList.add('hidden');
  const list = byId('thumbs');
  if (!list) return;
  list.replaceChildren();
  forgetThumbnails();
  const doc = readerState.pdfDoc;
  if (!doc) return;
  const items = [];
  for (let p = 1; p <= doc.numPages; p++) {
    const dims = readerState.pageDims[p] || DEFAULT_DIMS;
    const item = document.createElement('li');
    item.dataset.page = String(p);
    const slot = document.createElement('div');
    slot.className = 'thumb-slot';
    slot.style.paddingTop = `${(dims.h / dims.w) * 100}%`;
    const badge = document.createElement('span');
    badge.className = 'pno';
    badge.textContent = String(p);
    item.append(slot, badge);
    item.addEventListener('click', () => goToPage(p));
    items.push(item);
  }
  list.append(...items);
  // A thumbnail is queued when it comes into view; one that left the view
  // before its turn gives its place up (the ones in view come first) and is
  // queued again when it comes back.
  const inView = new Set();
  let observer = null;
  const queue = (item) => {
    if (item.dataset.done === '1' || item.dataset.queued === '1') return;
    item.dataset.queued = '1';
    renderThumbnail(doc, Number(item.dataset.page), item, () => !inView.has(item)).then((drawn) => {
      delete item.dataset.queued;
      if (drawn) {
        item.dataset.done = '1';
        observer?.unobserve(item);
        inView.delete(item);
      } else if (drawn === null && inView.has(item) && readerState.pdfDoc === doc) {
        queue(item);
      }
    }).catch(() => { delete item.dataset.queued; });
  };
  observer = new IntersectionObserver((entries) => {
    for (const entry of entries) {
      if (entry.isIntersecting) {
        inView.add(entry.target);
        queue(entry.target);
      } else {
        inView.delete(entry.target);
      }
    }
  }, { root: scrollRoot(), rootMargin: THUMB_MARGIN });
  items.forEach((item) => observer.observe(item));
  reader.thumbObserver = observer;
  markActiveThumb(false);
}

function whenIdle(callback) {
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(callback);
  else setTimeout(callback, MEASURE_FALLBACK_MS);
}

// Page sizes other than page 1's, measured once per page, in idle time
// after the first few; continuous views are re-laid out when one differs.
export function measurePages(doc = readerState.pdfDoc) {
  if (!doc) return Promise.resolve();
  const n = doc.numPages;
  const base = readerState.pageDims[1] || DEFAULT_DIMS;
  const stillOpen = () => readerState.pdfDoc === doc;
  const measure = async (p) => {
    try {
      const page = await doc.getPage(p);
      const { width, height } = page.getViewport({ scale: 1 });
      if (!stillOpen()) return false;
      if (Math.abs(width - base.w) > 1 || Math.abs(height - base.h) > 1) {
        readerState.pageDims[p] = { w: width, h: height };
        return true;
      }
    } catch { /* a page that does not load keeps page 1's size */ }
    return false;
  };
  const rerenderIfChanged = (changed) => {
    if (changed && stillOpen() && !isPaged()) renderReader();
  };
  return (async () => {
    let changed = false;
    for (let p = 2; p <= Math.min(MEASURE_FIRST, n); p++) {
      if (!stillOpen()) return;
      changed = (await measure(p)) || changed;
    }
    rerenderIfChanged(changed);
    let next = MEASURE_FIRST + 1;
    await new Promise((resolve) => {
      const batch = async () => {
        if (!stillOpen() || next > n) { resolve(); return; }
        let batchChanged = false;
        const end = Math.min(n, next + MEASURE_BATCH - 1);
        for (; next <= end; next++) {
          if (!stillOpen()) { resolve(); return; }
          batchChanged = (await measure(next)) || batchChanged;
        }
        rerenderIfChanged(batchChanged);
        whenIdle(batch);
      };
      whenIdle(batch);
    });
  })();
}

// The document a dialog or panel was showing is gone: it is closed with it.
function forgetDocument(doc) {
  if (!doc) return;
  features.closeDocZoomFor?.(doc);
  doc.destroy().catch(() => {});
}

// Answers whether the document is still the reader's when its first page is
// shown (false when a newer load or a close overtook it).
export async function loadPdfIntoReader(source, fileName = '') {
  const ticket = ++reader.loadTicket;
  let record = source;
  if (!record || record.prepared !== true) {
    const bytes = record instanceof Uint8Array || record instanceof ArrayBuffer ? record : record?.bytes;
    record = await openPdfBytes(bytes instanceof ArrayBuffer ? new Uint8Array(bytes) : bytes, fileName);
    if (ticket !== reader.loadTicket) {
      record.doc.destroy().catch(() => {});
      return false;
    }
  }
  const previous = readerState.pdfDoc;
  readerState.bytes = record.bytes;
  readerState.pdfPassword = record.password ?? null;
  readerState.pdfUnlocked = Boolean(record.unlocked);
  reader.cache.clear();
  readerState.rotation = 0;
  readerState.flipH = false;
  readerState.zoom = 1;
  showZoom();
  readerState.pdfDoc = record.doc;
  awaitWorkingBytes(record);
  readerState.curPage = 1;
  reader.shownMode = null;
  reader.keptPages.clear();
  // The text panel showed the previous document's text.
  features.clearPageText?.();
  const doc = record.doc;
  if (previous !== doc) forgetDocument(previous);
  let first;
  try {
    first = await doc.getPage(1);
  } catch (err) {
    // A newer load destroyed this document meanwhile.
    if (readerState.pdfDoc !== doc) return false;
    throw err;
  }
  if (readerState.pdfDoc !== doc) return false;
  const { width, height } = first.getViewport({ scale: 1 });
  readerState.pageDims = Array.from({ length: doc.numPages + 1 }, (_, i) => (i === 0 ? undefined : { w: width, h: height }));
  await renderReader();
  if (readerState.pdfDoc !== doc) return false;
  setTimeout(() => { if (readerState.pdfDoc === doc) buildThumbnails(); }, THUMBS_DELAY_MS);
  measurePages(doc);
  return true;
}

// A document opened from its path has its bytes once pdf.js has read the
// whole file: they become the working bytes if it is still the open one.
function awaitWorkingBytes(record) {
  const doc = record.doc;
  reader.pendingBytes = record.bytes == null && record.bytesReady ? record.bytesReady : null;
  const pending = reader.pendingBytes;
  pending?.then((bytes) => {
    if (readerState.pdfDoc !== doc) return;
    readerState.bytes = bytes;
    if (reader.pendingBytes === pending) reader.pendingBytes = null;
  }, () => {});
}

// The working bytes of the open document, waiting for them while its file
// is still being read; null without a document or when another one was
// opened meanwhile. Rejects when the file could not be read whole.
export async function readerBytes() {
  const doc = readerState.pdfDoc;
  if (!doc) return null;
  if (readerState.bytes) return readerState.bytes;
  if (!reader.pendingBytes) return null;
  const bytes = await reader.pendingBytes;
  return readerState.pdfDoc === doc ? bytes : null;
}

export function closePdf() {
  reader.loadTicket += 1;
  const doc = readerState.pdfDoc;
  if (!doc) return;
  reader.layoutGeneration += 1;
  reader.prefetchGeneration += 1;
  reader.slotObserver?.disconnect();
  reader.slotObserver = null;
  reader.thumbObserver?.disconnect();
  reader.thumbObserver = null;
  reader.cache.clear();
  reader.keptPages.clear();
  readerState.pdfDoc = null;
  reader.shownMode = null;
  features.clearPageText?.();
  forgetDocument(doc);
  readerState.bytes = null;
  reader.pendingBytes = null;
  readerState.pdfPassword = null;
  readerState.pdfUnlocked = false;
  byId('thumbs')?.replaceChildren();
  forgetThumbnails();
  const info = byId('pageinfo');
  if (info) info.textContent = '';
}

// Pointer, wheel and resize on the page area.
function initViewerPointer() {
  const wrap = byId('viewer-wrap');
  const viewer = byId('viewer');
  if (!wrap || !viewer) return;
  let drag = null;
  wrap.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('.ov-box')) return;
    drag = { x: event.clientX, y: event.clientY, left: wrap.scrollLeft, top: wrap.scrollTop, moved: false };
    viewer.classList.add('grabbing');
  });
  window.addEventListener('pointermove', (event) => {
    if (!drag) return;
    const dx = event.clientX - drag.x;
    const dy = event.clientY - drag.y;
    if (Math.abs(dx) > DRAG_START_PX || Math.abs(dy) > DRAG_START_PX) drag.moved = true;
    if (wrap.scrollWidth > wrap.clientWidth + OVERFLOW_SLACK_PX) wrap.scrollLeft = drag.left - dx;
    if (wrap.scrollHeight > wrap.clientHeight + OVERFLOW_SLACK_PX) wrap.scrollTop = drag.top - dy;
  });
  window.addEventListener('pointerup', (event) => {
    if (!drag) return;
    const ended = drag;
    drag = null;
    viewer.classList.remove('grabbing');
    if (!readerState.pdfDoc) return;
    const step = swipeStep(readerState.viewMode, {
      moved: ended.moved,
      dx: event.clientX - ended.x,
      horizontalOverflow: wrap.scrollWidth > wrap.clientWidth + OVERFLOW_SLACK_PX,
      rtl: readerState.spreadDir === 'rtl',
    });
    if (step) stepPage(step);
  });
  wrap.addEventListener('wheel', (event) => {
    if (!readerState.pdfDoc) return;
    const action = wheelAction(readerState.viewMode, {
      deltaX: event.deltaX,
      deltaY: event.deltaY,
      ctrl: event.ctrlKey,
      scrollTop: wrap.scrollTop,
      clientHeight: wrap.clientHeight,
      scrollHeight: wrap.scrollHeight,
    });
    if (action.prevent) event.preventDefault();
    if (action.action === 'zoom') zoomReaderBy(action.step);
    else if (action.action === 'page') stepPage(action.step);
    else if (action.action === 'sideways') wrap.scrollLeft += event.deltaY;
  }, { passive: false });
  window.addEventListener('resize', () => {
    clearTimeout(reader.resizeTimer);
    reader.resizeTimer = setTimeout(onResized, RESIZE_DEBOUNCE_MS);
  });
}

function onResized() {
  if (!readerState.pdfDoc) return;
  const { width, height } = boxSize();
  const widthChanged = Math.abs(width - reader.lastWidth) > 1;
  const heightChanged = Math.abs(height - reader.lastHeight) > 1;
  if (!resizeNeedsRender(readerState.viewMode, readerState.fitMode, widthChanged, heightChanged)) return;
  reader.lastWidth = width;
  reader.lastHeight = height;
  reader.cache.clear();
  renderReader();
}

function showDirLabel() {
  const label = byId('dir-toggle')?.querySelector('[data-i18n]');
  if (!label) return;
  const key = readerState.spreadDir === 'rtl' ? 'dir.rtl' : 'dir.ltr';
  label.dataset.i18n = key;
  label.textContent = t(key);
}

function initViewControls() {
  const modeButtons = [...document.querySelectorAll('.mode-btn')];
  for (const button of modeButtons) {
    button.addEventListener('click', () => {
      modeButtons.forEach((b) => b.classList.remove('active'));
      button.classList.add('active');
      const mode = button.dataset.mode;
      if (mode === 'spread') byId('read-view')?.classList.add('sidebar-collapsed');
      byId('dir-toggle')?.classList.toggle('hidden', mode !== 'spread');
      byId('grid-cols-wrap')?.classList.toggle('hidden', mode !== 'grid');
      setViewMode(mode);
    });
  }
  byId('dir-toggle')?.addEventListener('click', () => {
    toggleSpreadDir();
    showDirLabel();
  });
  const showCols = (value) => {
    const label = byId('grid-cols-val');
    if (label) label.textContent = String(value);
  };
  byId('grid-minus')?.addEventListener('click', () => showCols(setGridCols(readerState.gridCols - 1)));
  byId('grid-plus')?.addEventListener('click', () => showCols(setGridCols(readerState.gridCols + 1)));
}

export function initReader() {
  if (reader.wired) return;
  reader.wired = true;
  initViewControls();
  initViewerPointer();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') showReaderAgain();
  });
}

// For tests and benchmarks: the cache's keys in use order and the queue's load.
export function readerInternals() {
  return {
    cacheKeys: reader.cache.keys(),
    queued: reader.queue.jobs.length,
    running: reader.queue.running,
    layoutGeneration: reader.layoutGeneration,
    prefetchGeneration: reader.prefetchGeneration,
  };
}

provide({
  readerState, readerBytes, loadPdfIntoReader, closePdf, renderReader, goToPage, stepPage, setViewMode, setFitMode,
  setGridCols, zoomReaderBy, setReaderZoom, rotateReader, toggleReaderFlip, toggleSpreadDir, updatePageLabel,
  renderPage, enqueueRender, fitScale, buildThumbnails, drawPage, showReaderAgain,
});

initReader();
