// The image editor's rules without the page: output geometry, canvas limits,
// format and name rules, the size estimate text, the colour stages on
// straight RGBA, the BMP writer and the magic bytes of each format.

import { withoutCopyNumber } from './fav_vault_logic.js';

// Both engines lose a canvas above this many pixels; Chromium also above
// 65,535 on a side. libwebp allows 16,383 a side.
export const MAX_CANVAS_PIXELS = 268435456;
export const MAX_CANVAS_SIDE = 65535;
export const MAX_WEBP_SIDE = 16383;
// The host's WebP encoder takes at most 8192 x 8192 pixels.
export const MAX_WEBP_PIXELS = 8192 * 8192;

export const RESIZE_MODES = ['fit_padding', 'none', 'keep_ratio', 'fit_width', 'crop', 'stretch'];
export const OUTPUT_FORMATS = ['image/jpeg', 'image/png', 'image/webp', 'image/bmp'];

// A target side typed by the user: empty or not a number is the source's
// own side; below 1 counts as 1; above the canvas side limit is clamped.
export function targetSide(text, sourceSide) {
  const raw = String(text ?? '').trim();
  const value = raw === '' ? NaN : parseInt(raw, 10);
  if (!Number.isFinite(value)) return sourceSide;
  return Math.min(MAX_CANVAS_SIDE, Math.max(1, value));
}

export function isQuarterTurnSideways(rotation) {
  const turn = ((Number(rotation) % 360) + 360) % 360;
  return turn === 90 || turn === 270;
}

// The canvas and the rectangle the (rotated) image fills on it.
// `width`/`height` are the source's natural size before rotation.
export function computeResizeLayout({ width, height, rotation = 0, mode = 'fit_padding', targetW, targetH, upscale = true }) {
  const sideways = isQuarterTurnSideways(rotation);
  const w = sideways ? height : width;
  const h = sideways ? width : height;
  const W = Number.isFinite(targetW) ? targetW : w;
  const H = Number.isFinite(targetH) ? targetH : h;
  const cap = (s) => (upscale ? s : Math.min(1, s));
  const whole = (cw, ch) => ({ canvasW: cw, canvasH: ch, drawX: 0, drawY: 0, drawW: cw, drawH: ch });
  switch (mode) {
    case 'none':
      return whole(w, h);
    case 'stretch':
      return whole(W, H);
    case 'fit_width': {
      const s = cap(W / w);
      return whole(Math.round(w * s), Math.round(h * s));
    }
    case 'keep_ratio': {
      const s = cap(Math.min(W / w, H / h));
      return whole(Math.round(w * s), Math.round(h * s));
    }
    case 'crop': {
      const s = cap(Math.max(W / w, H / h));
      return centred(W, H, Math.round(w * s), Math.round(h * s));
    }
    default: {
      const s = cap(Math.min(W / w, H / h));
      return centred(W, H, Math.round(w * s), Math.round(h * s));
    }
  }
}

function centred(canvasW, canvasH, drawW, drawH) {
  return { canvasW, canvasH, drawX: (canvasW - drawW) / 2, drawY: (canvasH - drawH) / 2, drawW, drawH };
}

// Sides rounded and at least 1, then scaled down (aspect kept) to fit the
// canvas limits, or the WebP encoder's limits for WebP output. `limited`
// tells whether it had to shrink.
export function clampCanvasLayout(layout, format) {
  const canvasW = Math.max(1, Math.round(layout.canvasW));
  const canvasH = Math.max(1, Math.round(layout.canvasH));
  const webp = format === 'image/webp';
  const maxSide = webp ? MAX_WEBP_SIDE : MAX_CANVAS_SIDE;
  const maxPixels = webp ? MAX_WEBP_PIXELS : MAX_CANVAS_PIXELS;
  const scale = Math.min(1, maxSide / canvasW, maxSide / canvasH, Math.sqrt(maxPixels / (canvasW * canvasH)));
  if (scale >= 1) return { ...layout, canvasW, canvasH, limited: false };
  let w = Math.max(1, Math.floor(canvasW * scale));
  let h = Math.max(1, Math.floor(canvasH * scale));
  while (w * h > maxPixels) {
    if (w >= h) w -= 1; else h -= 1;
  }
  const sx = w / canvasW;
  const sy = h / canvasH;
  return {
    canvasW: w,
    canvasH: h,
    drawX: layout.drawX * sx,
    drawY: layout.drawY * sy,
    drawW: layout.drawW * sx,
    drawH: layout.drawH * sy,
    limited: true,
  };
}

// Where the source is drawn: the origin moved to the centre of the image
// rectangle, turned clockwise, mirrored on the source's own axes, and the
// source drawn centred with these sides (swapped when turned sideways).
export function drawTransform(layout, rotation, flipH, flipV) {
  const sideways = isQuarterTurnSideways(rotation);
  return {
    cx: layout.drawX + layout.drawW / 2,
    cy: layout.drawY + layout.drawH / 2,
    angle: (Number(rotation) * Math.PI) / 180,
    sx: flipH ? -1 : 1,
    sy: flipV ? -1 : 1,
    w: sideways ? layout.drawH : layout.drawW,
    h: sideways ? layout.drawW : layout.drawH,
  };
}

// The canvas point a point of the source lands on (u, v in 0..1 of the
// source's width and height), by the same steps as the drawing.
export function mapSourcePoint(transform, u, v) {
  const x = (u - 0.5) * transform.w * transform.sx;
  const y = (v - 0.5) * transform.h * transform.sy;
  const cos = Math.round(Math.cos(transform.angle) * 1e12) / 1e12;
  const sin = Math.round(Math.sin(transform.angle) * 1e12) / 1e12;
  return { x: transform.cx + x * cos - y * sin, y: transform.cy + x * sin + y * cos };
}

// The logo's rectangle: its width a share of the canvas width, its own
// aspect, a margin of 2 % of the canvas width both ways, then the offsets.
export function watermarkRect({ canvasW, canvasH, logoW, logoH, scale, position, offsetX, offsetY }) {
  const w = (canvasW * scale) / 100;
  const h = logoW > 0 ? (w * logoH) / logoW : 0;
  const margin = canvasW * 0.02;
  let x = margin;
  let y = margin;
  const pos = String(position);
  if (pos.includes('right')) x = canvasW - w - margin;
  if (pos.includes('bottom')) y = canvasH - h - margin;
  if (pos === 'center') {
    x = (canvasW - w) / 2;
    y = (canvasH - h) / 2;
  }
  return { x: x + (canvasW * offsetX) / 100, y: y + (canvasH * offsetY) / 100, w, h };
}

// The source's size once turned: the sides swap for a quarter turn.
export function turnedSize(width, height, rotation) {
  return isQuarterTurnSideways(rotation) ? { w: height, h: width } : { w: width, h: height };
}

// Whether files of the format keep transparency (the BMP writer keeps alpha).
export function keepsAlpha(format) {
  return format !== 'image/jpeg';
}

// The format to write: "auto" follows the source's extension, and is PNG
// while a transparent background is asked of a format that cannot hold it.
export function outputFormat(choice, sourceExt, transparent = false) {
  if (choice && choice !== 'auto') return choice;
  const ext = String(sourceExt || '').toLowerCase();
  let format = 'image/jpeg';
  if (ext === 'png') format = 'image/png';
  else if (ext === 'webp') format = 'image/webp';
  return transparent && !keepsAlpha(format) ? 'image/png' : format;
}

// Whether the canvas is filled with the padding colour first: a format
// without alpha is filled even when transparency is asked, so the preview
// shows what its encoder writes instead of a flattening onto black.
export function fillsBackground(transparent, format) {
  return !transparent || !keepsAlpha(format);
}

export function extensionOf(format) {
  const subtype = String(format).split('/')[1] || '';
  return subtype === 'jpeg' ? 'jpg' : subtype;
}

// The source's stem: its last path segment without its last extension.
export function stemOf(path) {
  const text = String(path ?? '');
  const name = text.slice(Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\')) + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function editedName(baseName, format) {
  return `${baseName}_edited.${extensionOf(format)}`;
}

// The path the editor takes its extension and name from. A vault file's path
// is its display name, and a second copy there reads "a.png (1)": it is
// still a PNG.
export function editorSourcePath(media) {
  const path = media?.path;
  return path && media.fromVault ? withoutCopyNumber(path) : path;
}

// The source extension and its blob type ("jpg" as image/jpeg).
export function sourceTypeOf(path) {
  const name = path ? String(path) : 'img.jpg';
  const dot = name.lastIndexOf('.');
  const ext = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  return { ext, type: `image/${ext === 'jpg' ? 'jpeg' : ext}` };
}

// Above 1,024 KB in megabytes with two decimals, else whole kilobytes.
export function formatEstimate(byteCount) {
  const kb = byteCount / 1024;
  if (kb > 1024) return `${(kb / 1024).toFixed(2)} MB`;
  return `${Math.round(kb)} KB`;
}

// Aspect lock: the other side from the typed one (empty counts as 0).
export function linkedHeight(widthText, ratio) {
  return Math.round((Number(widthText) || 0) / ratio);
}

export function linkedWidth(heightText, ratio) {
  return Math.round((Number(heightText) || 0) * ratio);
}

// Range values shown as labels.
export const percentOf = (value) => `${Math.round(Number(value) * 100)}%`;
export const plainPercent = (value) => `${value}%`;

// Colour stages, as the Filter Effects definitions on sRGB values:
// brightness and contrast per channel, saturate, grayscale and sepia as
// matrices, each clamped to 0..255 before the next.
const SEPIA = [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131];
const GRAYSCALE = [0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722];

function saturateMatrix(s) {
  return [
    0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  ];
}

const clamp255 = (v) => (v < 0 ? 0 : v > 255 ? 255 : v);

export function colorStagesNeutral({ brightness, contrast, saturate, grayscale, sepia }) {
  return brightness === 1 && contrast === 1 && saturate === 1 && !grayscale && !sepia;
}

// The stages to run, prepared once per drawing. Brightness then contrast is
// a per-channel table; the first matrix is folded into it as nine tables
// (one per matrix factor), so the common case costs nine look-ups a pixel.
//   lut:   a byte table, when there is no matrix
//   fused: the nine tables of table-then-first-matrix, when there is one
//   rest:  the matrices after the first, each clamped before the next
export function colorStages({ brightness = 1, contrast = 1, saturate = 1, grayscale = false, sepia = false }) {
  let table = null;
  if (brightness !== 1 || contrast !== 1) {
    table = new Float64Array(256);
    const intercept = 255 * (0.5 - 0.5 * contrast);
    for (let v = 0; v < 256; v += 1) table[v] = clamp255(clamp255(v * brightness) * contrast + intercept);
  }
  const chain = [];
  if (saturate !== 1) chain.push(saturateMatrix(saturate));
  if (grayscale) chain.push(GRAYSCALE);
  if (sepia) chain.push(SEPIA);
  const matrices = mergeMatrices(chain);
  if (matrices.length === 0) return { lut: table ? Uint8ClampedArray.from(table) : null, fused: null, rest: [] };
  const first = matrices[0];
  const fused = new Float64Array(9 * 256);
  for (let k = 0; k < 9; k += 1) {
    for (let v = 0; v < 256; v += 1) fused[k * 256 + v] = first[k] * (table ? table[v] : v);
  }
  return { lut: null, fused, rest: matrices.slice(1) };
}

// A matrix with no negative factor and rows summing to at most 1 keeps
// values in 0..255, so the clamp after it changes nothing and it can be
// folded into the next stage: the same result in fewer passes.
function keepsRange(m) {
  for (let row = 0; row < 3; row += 1) {
    const a = m[row * 3];
    const b = m[row * 3 + 1];
    const c = m[row * 3 + 2];
    if (a < 0 || b < 0 || c < 0 || a + b + c > 1 + 1e-9) return false;
  }
  return true;
}

// `second` applied after `first`.
function multiply(second, first) {
  const out = new Array(9);
  for (let r = 0; r < 3; r += 1) {
    for (let c = 0; c < 3; c += 1) {
      out[r * 3 + c] = second[r * 3] * first[c] + second[r * 3 + 1] * first[3 + c] + second[r * 3 + 2] * first[6 + c];
    }
  }
  return out;
}

function mergeMatrices(chain) {
  const merged = [];
  let current = null;
  for (const m of chain) {
    if (current && keepsRange(current)) current = multiply(m, current);
    else {
      if (current) merged.push(current);
      current = m;
    }
  }
  if (current) merged.push(current);
  return merged;
}

// Runs the stages in place over straight RGBA (a Uint8ClampedArray, whose
// stores clamp and round); alpha is left alone. One loop per shape of work.
export function applyColorStages(data, stages) {
  const { lut, fused: f, rest } = stages;
  const n = data.length;
  if (lut) {
    for (let i = 0; i < n; i += 4) {
      data[i] = lut[data[i]];
      data[i + 1] = lut[data[i + 1]];
      data[i + 2] = lut[data[i + 2]];
    }
    return;
  }
  if (!f) return;
  if (rest.length === 0) {
    for (let i = 0; i < n; i += 4) {
      const r = data[i];
      const g = data[i + 1];
      const b = data[i + 2];
      data[i] = f[r] + f[256 + g] + f[512 + b];
      data[i + 1] = f[768 + r] + f[1024 + g] + f[1280 + b];
      data[i + 2] = f[1536 + r] + f[1792 + g] + f[2048 + b];
    }
    return;
  }
  for (let i = 0; i < n; i += 4) {
    const r0 = data[i];
    const g0 = data[i + 1];
    const b0 = data[i + 2];
    let r = clamp255(f[r0] + f[256 + g0] + f[512 + b0]);
    let g = clamp255(f[768 + r0] + f[1024 + g0] + f[1280 + b0]);
    let b = clamp255(f[1536 + r0] + f[1792 + g0] + f[2048 + b0]);
    for (let k = 0; k < rest.length; k += 1) {
      const m = rest[k];
      const nr = clamp255(m[0] * r + m[1] * g + m[2] * b);
      const ng = clamp255(m[3] * r + m[4] * g + m[5] * b);
      const nb = clamp255(m[6] * r + m[7] * g + m[8] * b);
      r = nr;
      g = ng;
      b = nb;
    }
    data[i] = r;
    data[i + 1] = g;
    data[i + 2] = b;
  }
}

// BMP: 24-bit bottom-up rows padded to 4 bytes when every pixel is opaque,
// else 32-bit BGRA with a BITMAPV4HEADER, BI_BITFIELDS and an alpha mask.
// `readBand(y, rows)` answers the straight RGBA of `rows` rows from row y;
// the picture is read in bands so no second full copy is held.
const FILE_HEADER = 14;
const INFO_HEADER = 40;
const V4_HEADER = 108;
const BI_RGB = 0;
const BI_BITFIELDS = 3;
const LCS_SRGB = 0x73524742;
const PIXELS_PER_METRE = 2835; // 72 dpi

export function bmpRowBytes(width, opaque) {
  return opaque ? Math.ceil((width * 3) / 4) * 4 : width * 4;
}

export function encodeBmp(width, height, readBand, bandRows = 256) {
  let opaque = true;
  for (let y = 0; y < height && opaque; y += bandRows) {
    const band = readBand(y, Math.min(bandRows, height - y));
    for (let i = 3; i < band.length; i += 4) {
      if (band[i] !== 255) { opaque = false; break; }
    }
  }
  const header = opaque ? INFO_HEADER : V4_HEADER;
  const offset = FILE_HEADER + header;
  const rowBytes = bmpRowBytes(width, opaque);
  const imageBytes = rowBytes * height;
  const out = new Uint8Array(offset + imageBytes);
  const view = new DataView(out.buffer);
  out[0] = 0x42; // "BM"
  out[1] = 0x4d;
  view.setUint32(2, out.length, true);
  view.setUint32(10, offset, true);
  view.setUint32(14, header, true);
  view.setInt32(18, width, true);
  view.setInt32(22, height, true); // positive: bottom-up
  view.setUint16(26, 1, true);
  view.setUint16(28, opaque ? 24 : 32, true);
  view.setUint32(30, opaque ? BI_RGB : BI_BITFIELDS, true);
  view.setUint32(34, imageBytes, true);
  view.setInt32(38, PIXELS_PER_METRE, true);
  view.setInt32(42, PIXELS_PER_METRE, true);
  if (!opaque) {
    view.setUint32(54, 0x00ff0000, true); // red mask
    view.setUint32(58, 0x0000ff00, true); // green
    view.setUint32(62, 0x000000ff, true); // blue
    view.setUint32(66, 0xff000000, true); // alpha
    view.setUint32(70, LCS_SRGB, true);
  }
  for (let y = 0; y < height; y += bandRows) {
    const rows = Math.min(bandRows, height - y);
    const band = readBand(y, rows);
    for (let r = 0; r < rows; r += 1) {
      let o = offset + (height - 1 - (y + r)) * rowBytes;
      let i = r * width * 4;
      if (opaque) {
        for (let x = 0; x < width; x += 1, i += 4, o += 3) {
          out[o] = band[i + 2];
          out[o + 1] = band[i + 1];
          out[o + 2] = band[i];
        }
      } else {
        for (let x = 0; x < width; x += 1, i += 4, o += 4) {
          out[o] = band[i + 2];
          out[o + 1] = band[i + 1];
          out[o + 2] = band[i];
          out[o + 3] = band[i + 3];
        }
      }
    }
  }
  return out;
}

const MAGIC = {
  'image/jpeg': [[0, [0xff, 0xd8, 0xff]]],
  'image/png': [[0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]]],
  'image/webp': [[0, [0x52, 0x49, 0x46, 0x46]], [8, [0x57, 0x45, 0x42, 0x50]]],
  'image/bmp': [[0, [0x42, 0x4d]]],
};

// Whether the bytes begin as a file of that format does.
export function hasFormatMagic(bytes, format) {
  const parts = MAGIC[format];
  if (!parts || !bytes) return false;
  return parts.every(([at, expected]) => expected.every((byte, k) => bytes[at + k] === byte));
}
