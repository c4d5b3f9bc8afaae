// The reader's arithmetic and its two data structures (the canvas cache and
// the render queue), kept free of the page so node:test loads them directly.

export const CACHE_LIMIT = 32;
// Pixels all cached canvases may hold together (4 bytes each): a handful of
// zoomed pages at a high pixel ratio fill it long before the count does.
export const CACHE_PIXEL_BUDGET = 48 * 1024 * 1024;
export const MAX_RUNNING_RENDERS = 2;
export const PIXEL_RATIO_CAP = 2.5;
// Browsers refuse or silently blank canvases past a certain area, and a
// zoomed page would otherwise cost hundreds of megabytes: past this many
// pixels the pixel ratio goes down while the CSS size stays.
export const MAX_CANVAS_PIXELS = 16_777_216;
export const MAX_CANVAS_SIDE = 16_384;
export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 6;
export const GRID_MIN = 2;
export const GRID_MAX = 8;
export const DEFAULT_DIMS = { w: 600, h: 800 };
export const SWIPE_PX = 80;
export const DRAG_START_PX = 4;
export const OVERFLOW_SLACK_PX = 8;
export const VIEWER_SLACK_PX = 52;
export const VIEWER_PADDING_PX = 44;
export const SPREAD_GAP_PX = 8;
export const GRID_GAP_PX = 16;

export const round2 = (value) => Math.round(value * 100) / 100;
const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

export function clampZoom(value) {
  const zoom = round2(Number(value));
  return Number.isFinite(zoom) ? clamp(zoom, ZOOM_MIN, ZOOM_MAX) : 1;
}

export function clampGridCols(value) {
  const cols = Math.round(Number(value));
  return Number.isFinite(cols) ? clamp(cols, GRID_MIN, GRID_MAX) : 3;
}

export function normaliseRotation(value) {
  return ((Math.round(value) % 360) + 360) % 360;
}

export function clampPage(page, count) {
  const n = Math.max(1, count | 0);
  const p = Math.floor(Number(page));
  return Number.isFinite(p) ? clamp(p, 1, n) : 1;
}

// A page's size as shown: width and height swap at a quarter turn.
export function shownSize(dims, rotation) {
  const quarter = rotation === 90 || rotation === 270;
  return quarter ? { d: dims.h, u: dims.w } : { d: dims.w, u: dims.h };
}

// box: {width, height} of the scroll box; win: {innerWidth, innerHeight}.
// `scrollbar`: the engine's scrollbar thickness; the slack beyond the
// padding is at least that, so a scrollbar that comes with the new layout
// never makes it overflow the other way.
export function fitScaleFor(dims, { box, win, viewMode, fitMode, gridCols, zoom, rotation, scrollbar = 0 }) {
  const boxW = box.width <= 10 ? win.innerWidth - 260 : box.width;
  const boxH = box.height <= 10 ? win.innerHeight - 160 : box.height;
  const slack = VIEWER_SLACK_PX + Math.max(0, scrollbar - (VIEWER_SLACK_PX - VIEWER_PADDING_PX));
  const W = boxW - slack;
  const H = boxH - slack;
  const { d, u } = shownSize(dims, rotation);
  let s;
  if (viewMode === 'spread') {
    const g = W / (2 * d + SPREAD_GAP_PX);
    const v = H / u;
    if (fitMode === 'width') s = Math.min(g, v);
    else s = v * 2 * d > W ? g : v;
  } else if (viewMode === 'grid') {
    s = (W - GRID_GAP_PX * (gridCols - 1)) / (gridCols * d);
  } else if (fitMode === 'width') {
    s = W / d;
  } else {
    s = Math.min(W / d, H / u);
  }
  return Math.max(0.05, s * zoom);
}

// The first page of the spread that holds the page: 1-2, 3-4, ...
export function spreadStart(page) {
  return Math.max(1, page % 2 === 1 ? page : page - 1);
}

export function spreadPages(page, count) {
  const a = spreadStart(page);
  return a + 1 <= count ? [a, a + 1] : [a];
}

export function pageLabel(viewMode, page, count) {
  if (viewMode === 'spread') {
    const a = spreadStart(page);
    const b = Math.min(a + 1, count);
    return a === b ? `${a} / ${count}` : `${a}-${b} / ${count}`;
  }
  return `${page} / ${count}`;
}

export function steppedPage(viewMode, page, dir, count) {
  return clampPage(page + dir * (viewMode === 'spread' ? 2 : 1), count);
}

export function visiblePages(viewMode, page, count) {
  return viewMode === 'spread' ? spreadPages(page, count) : [clampPage(page, count)];
}

export function neighbourPages(viewMode, page, count) {
  let wanted;
  if (viewMode === 'spread') {
    const a = spreadStart(page);
    wanted = [a + 2, a + 3, a - 2, a - 1];
  } else {
    wanted = [page + 1, page - 1];
  }
  const shown = new Set(visiblePages(viewMode, page, count));
  const out = [];
  for (const p of wanted) {
    if (p < 1 || p > count || shown.has(p) || out.includes(p)) continue;
    out.push(p);
  }
  return out;
}

export function renderCacheKey(page, scale) {
  return `${page}@${Number(scale).toFixed(3)}`;
}

// The device pixel ratio capped, then lowered until the canvas stays within
// the pixel budget (the CSS size is not touched).
export function canvasPixelRatio(cssW, cssH, deviceRatio, cap = PIXEL_RATIO_CAP) {
  let ratio = Math.min(cap, deviceRatio > 0 ? deviceRatio : 1);
  const area = cssW * cssH;
  if (area > 0 && area * ratio * ratio > MAX_CANVAS_PIXELS) ratio = Math.sqrt(MAX_CANVAS_PIXELS / area);
  const side = Math.max(cssW, cssH);
  if (side > 0 && side * ratio > MAX_CANVAS_SIDE) ratio = MAX_CANVAS_SIDE / side;
  return ratio;
}

// Pixel and CSS sizes of a canvas holding a layout of w x h CSS pixels.
export function canvasSizes(w, h, deviceRatio, cap = PIXEL_RATIO_CAP) {
  const ratio = canvasPixelRatio(w, h, deviceRatio, cap);
  return {
    ratio,
    pixelW: Math.max(1, Math.floor(w * ratio)),
    pixelH: Math.max(1, Math.floor(h * ratio)),
    cssW: w,
    cssH: h,
  };
}

// Pixels a page may lack at its edges and still count as wholly in view.
const WHOLE_PAGE_SLACK = 2;

// The page most in view along the main axis: the slot with the longest
// visible stretch; of slots shown alike (several whole pages, a grid row)
// the current page when it is one of them, else the first in page order.
// A current page (nearly) wholly in view stays current even beside a larger
// page that shows more (a portrait page beside a landscape one).
// slots: [{page, start, extent}] in page order.
export function mostShownPage(slots, scrollPos, clientExtent, current = null) {
  const end = scrollPos + clientExtent;
  const shownOf = (slot) => Math.min(end, slot.start + slot.extent) - Math.max(scrollPos, slot.start);
  const whole = slots.find((slot) => slot.page === current && slot.extent > 0);
  if (whole && shownOf(whole) >= whole.extent - WHOLE_PAGE_SLACK) return current;
  let best = null;
  let bestShown = 0;
  for (const slot of slots) {
    const shown = shownOf(slot);
    if (shown > bestShown + 1) {
      bestShown = shown;
      best = slot.page;
    }
  }
  const kept = slots.find((slot) => slot.page === current);
  if (kept && best !== null && shownOf(kept) >= bestShown - 1) return current;
  // Nothing shown (a hidden view measures nothing): the current page stays.
  if (best === null && kept) return current;
  return best ?? (slots.length ? slots[0].page : null);
}

// Where the view's leading edge lies in a page, in page lengths (negative
// while the page starts further on), and back. A page out of view
// (`clientExtent` given) is placed at its start.
export function placeInPage(slot, scrollPos, clientExtent = Infinity) {
  if (!(slot.extent > 0)) return 0;
  if (slot.start >= scrollPos + clientExtent || slot.start + slot.extent <= scrollPos) return 0;
  return (scrollPos - slot.start) / slot.extent;
}

export function scrollForPlace(slot, offset) {
  return Math.max(0, slot.start + offset * slot.extent);
}

// Which of the two box extents matter for a re-render after a resize.
export function resizeNeedsRender(viewMode, fitMode, widthChanged, heightChanged) {
  if (viewMode === 'spread' || viewMode === 'grid') return widthChanged || heightChanged;
  return fitMode === 'width' ? widthChanged : heightChanged;
}

// What a wheel event does in the reader: {action: 'zoom'|'page'|'sideways'|'scroll', step?, prevent}.
// m: {deltaX, deltaY, ctrl, scrollTop, clientHeight, scrollHeight}
export function wheelAction(viewMode, m) {
  if (m.ctrl) return { action: 'zoom', step: m.deltaY < 0 ? 0.1 : -0.1, prevent: true };
  if (viewMode === 'single' || viewMode === 'spread') {
    if (!m.deltaY) return { action: 'scroll', prevent: false };
    const overflow = m.scrollHeight > m.clientHeight + OVERFLOW_SLACK_PX;
    const down = m.deltaY > 0;
    if (overflow) {
      const atBottom = m.scrollTop + m.clientHeight >= m.scrollHeight - 1;
      const atTop = m.scrollTop <= 0;
      if (down && atBottom) return { action: 'page', step: 1, prevent: true };
      if (!down && atTop) return { action: 'page', step: -1, prevent: true };
      return { action: 'scroll', prevent: false };
    }
    return { action: 'page', step: down ? 1 : -1, prevent: true };
  }
  if (viewMode === 'horizontal') return { action: 'sideways', prevent: true };
  return { action: 'scroll', prevent: false };
}

// The page step a released drag makes (0 for none).
export function swipeStep(viewMode, { moved, dx, horizontalOverflow, rtl }) {
  if (viewMode !== 'single' && viewMode !== 'spread') return 0;
  if (!moved || horizontalOverflow || Math.abs(dx) <= SWIPE_PX) return 0;
  const step = dx < 0 ? 1 : -1;
  return viewMode === 'spread' && rtl ? -step : step;
}

// The ordered canvas cache: use order, a hit moves to the end. After each
// insertion the oldest entries go until at most `limit` are left and their
// sizes (`sizeOf`) add up to no more than `budget`; `release` is handed each
// entry that leaves. `copy` makes the stored and handed out copies, so a
// cached canvas is never the one shown.
export class RenderCache {
  constructor(limit = CACHE_LIMIT, copy = (value) => value, { budget = Infinity, sizeOf = () => 0, release = () => {} } = {}) {
    this.limit = limit;
    this.copy = copy;
    this.budget = budget;
    this.sizeOf = sizeOf;
    this.release = release;
    this.map = new Map();
    this.total = 0;
  }

  get size() { return this.map.size; }

  has(key) { return this.map.has(key); }

  keys() { return [...this.map.keys()]; }

  take(key) {
    if (!this.map.has(key)) return null;
    const entry = this.map.get(key);
    this.map.delete(key);
    this.map.set(key, entry);
    return this.copy(entry.value);
  }

  put(key, value) {
    this.delete(key);
    const stored = this.copy(value);
    const size = this.sizeOf(stored);
    this.map.set(key, { value: stored, size });
    this.total += size;
    while (this.map.size > this.limit || (this.total > this.budget && this.map.size > 0)) {
      this.delete(this.map.keys().next().value);
    }
  }

  delete(key) {
    const entry = this.map.get(key);
    if (!entry) return;
    this.map.delete(key);
    this.total -= entry.size;
    this.release(entry.value);
  }

  clear() {
    for (const key of this.keys()) this.delete(key);
    this.total = 0;
  }
}

// Jobs by priority (lower first), then by sequence; at most `maxRunning` at
// once. A job's `skip` predicate, checked when its turn comes, lets a job
// that is no longer wanted answer null at once instead of occupying a slot.
export class RenderQueue {
  constructor(maxRunning = MAX_RUNNING_RENDERS, now = () => Date.now(), random = Math.random) {
    this.maxRunning = maxRunning;
    this.now = now;
    this.random = random;
    this.jobs = [];
    this.running = 0;
  }

  enqueue(job, priority = 1, skip = null) {
    return new Promise((resolve) => {
      this.jobs.push({ job, resolve, priority, skip, sequence: this.now() + this.random() });
      this.jobs.sort((a, b) => a.priority - b.priority || a.sequence - b.sequence);
      this.pump();
    });
  }

  pump() {
    while (this.running < this.maxRunning && this.jobs.length > 0) {
      const entry = this.jobs.shift();
      if (entry.skip && entry.skip()) {
        entry.resolve(null);
        continue;
      }
      this.running += 1;
      Promise.resolve()
        .then(() => entry.job())
        .then((result) => entry.resolve(result ?? null), () => entry.resolve(null))
        .finally(() => {
          this.running -= 1;
          this.pump();
        });
    }
  }
}

// The text of every page: a separator line per page, then its text.
export function joinPageTexts(pages) {
  let out = '';
  pages.forEach((text, index) => {
    out += `── ${index + 1} ──\n${text}\n\n`;
  });
  return out.trim();
}

export function pageTextOf(items) {
  return items.map((item) => item.str ?? '').join(' ');
}

// The whole percentage of a "recognizing text" progress message, else null.
export function ocrProgressPercent(message) {
  if (!message || message.status !== 'recognizing text') return null;
  return Math.round((Number(message.progress) || 0) * 100);
}

// The header value that carries a password: its UTF-8 bytes percent-encoded,
// only letters, digits and - _ . ! ~ * ' ( ) left as they are.
export function passwordHeaderValue(password) {
  return encodeURIComponent(String(password));
}

export function zoomLabel(zoom) {
  return `${Math.round(zoom * 100)}%`;
}

// Zoom dialog arithmetic.
export const DOC_ZOOM_MIN = 0.25;
export const DOC_ZOOM_MAX = 5;

export function clampDocZoom(value) {
  return clamp(round2(value), DOC_ZOOM_MIN, DOC_ZOOM_MAX);
}

export function docZoomScale(pageW, pageH, bodyW, bodyH, factor) {
  const availW = Math.max(240, bodyW - 40);
  const availH = Math.max(240, bodyH - 40);
  const fit = Math.min(availW / pageW, availH / pageH);
  return Math.max(0.05, fit * factor);
}

// From this size on a file on disk is read by pdf.js through the host's
// local-file route, in ranges as the pages need them while one stream
// brings the rest, so its first page does not wait for the whole file. Each
// range is a request of its own: below this size reading the file whole
// shows the first page as soon or sooner.
export const RANGED_OPEN_MIN_BYTES = 128 * 1024 * 1024;
