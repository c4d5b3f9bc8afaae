// DOM-free rules of the image viewer, the folder list and the video player:
// number clamps, the folder's sort orders, time and A-B texts, subtitles and
// the player's key table. node:test loads this module as it is.

export const IMAGE_ZOOM_MIN = 0.1;
export const IMAGE_ZOOM_MAX = 8;
export const RATE_MIN = 0.25;
export const RATE_MAX = 4;
export const IMAGE_SORTS = ['name_asc', 'name_desc', 'modified_desc', 'modified_asc'];
export const IMAGE_SORT_KEY = 'tarnel.imageSort';

const round2 = (value) => Math.round(value * 100) / 100;
const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

export function nextImageZoom(zoom, step) {
  return clamp(round2(Number(zoom) + Number(step)), IMAGE_ZOOM_MIN, IMAGE_ZOOM_MAX);
}

// Clockwise degrees kept in 0..359.
export function nextRotation(rotation, degrees) {
  return (((Number(rotation) + Number(degrees)) % 360) + 360) % 360;
}

// The margin kept around a picture, in CSS px.
export const IMAGE_MARGIN = 22;

// Where the shown image goes in a view of boxW x boxH. The layout box is the
// picture as turned (boxWidth x boxHeight), centred in the view while it is
// smaller, IMAGE_MARGIN from the edges when larger; the content is exactly
// the view then, so nothing scrolls. The image element keeps its unturned
// sides (width x height) centred on the box and is turned by `transform`.
// "height" fits the whole picture but never enlarges past 1:1; "width"
// fills the width. `scale` is what one image pixel is shown at.
export function imageLayout({ boxW, boxH, natW, natH, fit, zoom, rotation, flipH }) {
  const availW = boxW - 2 * IMAGE_MARGIN;
  const availH = boxH - 2 * IMAGE_MARGIN;
  const turned = rotation === 90 || rotation === 270;
  const w = turned ? natH : natW;
  const h = turned ? natW : natH;
  let fitScale = fit === 'width' ? availW / w : Math.min(availW / w, availH / h, 1);
  if (!Number.isFinite(fitScale) || !(fitScale > 0)) fitScale = 1;
  const scale = fitScale * (Number(zoom) || 1);
  const boxWidth = w * scale;
  const boxHeight = h * scale;
  // Whole pixels, and the view itself when a rounding error is all above it.
  const extent = (size, view) => (size <= view + 0.5 ? view : Math.ceil(size));
  const contentW = extent(boxWidth + 2 * IMAGE_MARGIN, boxW);
  const contentH = extent(boxHeight + 2 * IMAGE_MARGIN, boxH);
  const left = (contentW - boxWidth) / 2;
  const top = (contentH - boxHeight) / 2;
  const width = natW * scale;
  const height = natH * scale;
  return {
    scale, width, height, boxWidth, boxHeight, left, top, contentW, contentH,
    imageX: left + (boxWidth - width) / 2,
    imageY: top + (boxHeight - height) / 2,
    transform: `rotate(${rotation}deg) scaleX(${flipH ? -1 : 1})`,
  };
}

// The scroll offsets that keep the picture's point under the cursor there
// from one layout to the next; `cursor` is relative to the corner of the
// view, whose size is `view` {w, h}; offsets stay within the content.
export function anchoredScroll(before, after, cursor, scroll, view) {
  const along = (start, size, newStart, newSize, at, offset, most) => {
    const fraction = size > 0 ? (offset + at - start) / size : 0.5;
    return Math.min(Math.max(0, most), Math.max(0, newStart + fraction * newSize - at));
  };
  return {
    left: along(before.left, before.boxWidth, after.left, after.boxWidth, cursor.x, scroll.left, after.contentW - view.w),
    top: along(before.top, before.boxHeight, after.top, after.boxHeight, cursor.y, scroll.top, after.contentH - view.h),
  };
}

// "100%": the scale one image pixel is shown at.
export const imageZoomText = (scale) => `${Math.round(scale * 100)}%`;

// Linux names are case-sensitive and may hold "\": a path names one file exactly.
export function pathKey(path) {
  return path == null ? '' : String(path);
}

export function storedImageSort(value) {
  return IMAGE_SORTS.includes(value) ? value : 'name_asc';
}

export function nameCollator() {
  return new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
}

// A sorted copy; equal items keep the host's order (Array#sort is stable).
export function sortImageItems(items, sort, collator = nameCollator()) {
  const byName = (a, b) => collator.compare(String(a?.name ?? ''), String(b?.name ?? ''));
  const time = (item) => Number(item?.modified_ms) || 0;
  const compare = {
    name_desc: (a, b) => -byName(a, b),
    modified_desc: (a, b) => time(b) - time(a) || byName(a, b),
    modified_asc: (a, b) => time(a) - time(b) || byName(a, b),
  }[sort] ?? byName;
  return [...(Array.isArray(items) ? items : [])].sort(compare);
}

// "b.png (2/5)"
export function folderPositionText(name, index, count) {
  return `${name} (${index + 1}/${count})`;
}

// The neighbour's index for a step, clamped to the list (no wrap-around).
export function steppedIndex(index, delta, count) {
  return clamp(index + delta, 0, count - 1);
}

export function formatVideoTime(seconds) {
  const value = Number(seconds);
  if (seconds == null || Number.isNaN(value)) return '0:00';
  const whole = Math.floor(Math.max(0, value));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function abInfoText({ a, b }) {
  return `A ${formatVideoTime(a ?? 0)} ~ B ${formatVideoTime(b ?? 0)}`;
}

// setA / setB: the new point, and the other one cleared when it is no longer on its side.
export function setAbPoint(points, which, time) {
  const next = { ...points, [which]: time };
  if (which === 'a' && next.b != null && !(next.b > time)) next.b = null;
  if (which === 'b' && next.a != null && !(time > next.a)) next.a = null;
  return next;
}

export function nextRate(rate, step) {
  return clamp(round2(Number(rate) + Number(step)), RATE_MIN, RATE_MAX);
}

export function nextVolume(volume, step) {
  return clamp(round2(Number(volume) + Number(step)), 0, 1);
}

export function seekTarget(current, offset, duration) {
  if (!Number.isFinite(duration)) return null;
  return clamp(Number(current) + offset, 0, duration);
}

// "1.5×"
export function rateLabel(rate) {
  return `${Number(rate).toFixed(1)}×`;
}

// A subtitle file's text: UTF-8 (a BOM is dropped) when the bytes are valid
// UTF-8, else the Korean legacy code page (CP949, which WHATWG names euc-kr).
// Any bytes decode; what CP949 cannot map becomes U+FFFD.
export function decodeSubtitle(bytes) {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder('euc-kr').decode(bytes);
  }
}

// Line ends first (CR LF and a lone CR become LF), then the mark, then the
// comma of every time stamp.
export function srtToVtt(text) {
  const body = String(text)
    .replace(/\r\n?/g, '\n')
    .replace(/^\uFEFF/, '')
    .replace(/(\d{2}:\d{2}:\d{2}),(\d{3})/g, '$1.$2');
  return `WEBVTT\n\n${body}`;
}

export const RECORDER_TYPES = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'];

// The first type the recorder takes, or null when it takes none of them.
export function recorderType(isTypeSupported) {
  if (typeof isTypeSupported !== 'function') return null;
  return RECORDER_TYPES.find((type) => {
    try { return isTypeSupported(type); } catch { return false; }
  }) ?? null;
}

// The player's keys: [action, argument] or null for a key it leaves alone.
export function videoKeyAction(key, { ctrl = false, shift = false } = {}) {
  const name = String(key ?? '').toLowerCase();
  if (name === 'arrowleft' || name === 'arrowright') {
    const seconds = ctrl ? 30 : shift ? 60 : 5;
    return ['seek', name === 'arrowleft' ? -seconds : seconds];
  }
  if (ctrl || shift) return null;
  switch (name) {
    case ' ': return ['togglePlay'];
    case 'arrowup': return ['volume', 0.05];
    case 'arrowdown': return ['volume', -0.05];
    case 'm': return ['mute'];
    case 'x': return ['rate', -0.1];
    case 'c': return ['rate', 0.1];
    case 'z': return ['normalRate'];
    case 'backspace': return ['start'];
    case 'enter': return ['fullscreen'];
    default: return null;
  }
}
