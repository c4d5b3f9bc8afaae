// The typeset tab's rules, free of the page: the offered fonts and the face
// a box is drawn in, text boxes and their page map, the one rule that lays a
// box's text out (on the stage and in the file), the stage's fit, the
// editor's place, drag limits, and the geometry that turns OCR results and
// dragged regions into boxes.

export const FONT_DIR = '/fonts/';
// Installed fonts the host found through fontconfig, served like the user's.
export const SYSTEM_FONT_DIR = '/system-fonts/';
export const CJK_FILE = 'cjk.ttf';
export const DEFAULT_FONT = Object.freeze({ name: '기본 (Helvetica)', file: '', family: 'Helvetica, Arial, sans-serif' });
export const CJK_FONT = Object.freeze({ name: 'CJK (cjk.ttf)', file: CJK_FILE, family: 'ovfont_cjk' });

export const STAGE_MARGIN_PX = 40;
export const MIN_BOX_W_PX = 30;
export const MIN_BOX_H_PX = 20;
export const EDITOR_RIGHT_ROOM_PX = 300;
export const EDITOR_BOTTOM_ROOM_PX = 200;
export const EDITOR_GAP_PX = 6;
export const MIN_REGION_PX = 10;
export const MIN_BUBBLE_W = 0.1;
export const MIN_BUBBLE_H = 0.03;

// One "_" for each character that is no ASCII letter or digit (a character
// beyond the first plane is one character, not two code units).
export function fontFamilyFor(file) {
  return `ovfont_${String(file).replace(/[^A-Za-z0-9]/gu, '_')}`;
}

// Every fetch and font-face source names the file percent-encoded; an
// installed font's key is its address already.
export function fontUrl(file, dir = FONT_DIR) {
  if (String(file).startsWith(SYSTEM_FONT_DIR)) return String(file);
  return dir + encodeURIComponent(file);
}

// The entry of an installed font the host named: its key is its address,
// which no user font (one plain file name) can have.
export function systemFontEntry(name) {
  return {
    name: String(name),
    file: SYSTEM_FONT_DIR + encodeURIComponent(name),
    family: `ovsys_${String(name).replace(/[^A-Za-z0-9]/gu, '_')}`,
  };
}

// The font-face rule of one entry; the family is derived (letters, digits,
// "_") and the address percent-encoded, so neither can leave its quotes.
export function fontFaceRule(family, url) {
  return `@font-face { font-family: "${family}"; src: url("${url}"); font-display: swap; }`;
}

// The entries of a parsed fonts.json, in file order: an entry without a text
// `file` is skipped, one without a text `name` is labelled by its file.
export function fontEntriesFrom(list) {
  if (!Array.isArray(list)) return [];
  const entries = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const { file, name } = item;
    if (typeof file !== 'string' || file === '' || file.includes('/')) continue;
    entries.push({ name: typeof name === 'string' && name ? name : file, file, family: fontFamilyFor(file) });
  }
  return entries;
}

// Whether the first bytes are those of a font file (TrueType, OpenType,
// a collection, or WOFF).
const FONT_SIGNATURES = ['\x00\x01\x00\x00', 'OTTO', 'true', 'typ1', 'ttcf', 'wOFF', 'wOF2'];
export function isFontSignature(bytes) {
  if (!bytes || bytes.length < 4) return false;
  const head = String.fromCharCode(bytes[0], bytes[1], bytes[2], bytes[3]);
  return FONT_SIGNATURES.includes(head);
}

export function needsCjkProbe(entries) {
  return !entries.some((entry) => entry.file === CJK_FILE);
}

export function fontByFile(fonts, file) {
  return fonts.find((entry) => entry.file === file) || DEFAULT_FONT;
}

// ---- the face a box is drawn in ------------------------------------------

// The distinct characters a font must hold to draw a text (line breaks and
// tabs are never drawn).
export function drawnChars(text) {
  return [...new Set([...String(text ?? '')].filter((c) => c !== '\n' && c !== '\r' && c !== '\t'))];
}

// The characters of a text missing from a font's set of code points (null:
// a font that holds nothing, such as one that could not be read).
export function missingChars(text, held) {
  return drawnChars(text).filter((c) => !held || !held.has(c.codePointAt(0)));
}

// The order in which fonts are tried for a box: its own, then the user's
// fonts in offer order, then the installed ones; each once.
export function faceCandidates(chosen, offered, installed) {
  const order = [chosen ?? ''];
  for (const file of [...offered.map((entry) => entry.file), ...installed]) {
    if (file !== '' && !order.includes(file)) order.push(file);
  }
  return order;
}

// The first of the candidates ({file, held}) holding every character of the
// text, or null.
export function chooseFace(text, candidates) {
  for (const candidate of candidates) {
    if (missingChars(text, candidate.held).length === 0) return candidate.file;
  }
  return null;
}

export function createOverlayBox(id, xPct, yPct, wPct, hPct, text = '') {
  return {
    id, xPct, yPct, wPct, hPct, text: text ?? '',
    size: 18, color: '#000000', align: 'left', bg: true, bgColor: '#ffffff', font: '',
  };
}

// The OverlayMap of a page map: pages that hold boxes, keyed by page number,
// with the page's own list.
export function collectOverlays(boxes) {
  const out = {};
  for (const [page, list] of boxes) {
    if (Array.isArray(list) && list.length > 0) out[page] = list;
  }
  return out;
}

// ---- the layout of a box's text ------------------------------------------
// One rule for the stage and the file. Everything is in points: `size` is
// the type size, the box is wPct x hPct of the page and its ground covers
// exactly that. Lines break at the measured widths within the insets; text
// that does not fit is set at the largest smaller size that does (in half
// points, down to 6 pt), and what still does not fit is cut at the box's edge.
// `measure(text, size)` answers a width in points.

export const TEXT_INSET_PT = 3;
export const LINE_HEIGHT = 1.25;
export const DEFAULT_TEXT_SIZE = 14;
export const FIT_STEP_PT = 0.5;
export const FIT_FLOOR_PT = 6;

// Lines of `text` within `maxWidth`: paragraphs at "\n", tokens that alternate
// between word runs and whitespace runs, a word never split.
export function wrapLines(text, measure, size, maxWidth) {
  const lines = [];
  for (const paragraph of String(text ?? '').split('\n')) {
    const tokens = paragraph.match(/\s+|\S+/gu) || [];
    let current = '';
    for (const token of tokens) {
      const candidate = current + token;
      if (measure(candidate, size) > maxWidth && current !== '') {
        lines.push(current.trimEnd());
        current = token;
      } else {
        current = candidate;
      }
    }
    lines.push(current.trimEnd());
  }
  return lines;
}

// The height `count` lines at `size` take with the insets.
export function linesHeight(count, size) {
  return 2 * TEXT_INSET_PT + count * LINE_HEIGHT * size;
}

function lineOffset(align, w, width) {
  if (align === 'center') return (w - width) / 2;
  if (align === 'right') return w - width - TEXT_INSET_PT;
  return TEXT_INSET_PT;
}

// The box's text laid out in a box of w x h points: the size used, and each
// line with its x and baseline from the box's top left; `cut` when even the
// smallest size overflows.
export function fitBox(box, w, h, measure) {
  const wanted = Number(box?.size) || DEFAULT_TEXT_SIZE;
  const text = String(box?.text ?? '');
  if (text.trim() === '') return { size: wanted, lines: [], cut: false };
  const maxWidth = w - 2 * TEXT_INSET_PT;
  const layout = (size) => {
    const lines = wrapLines(text, measure, size, maxWidth).map((line) => ({ text: line, width: measure(line, size) }));
    const fits = linesHeight(lines.length, size) <= h + 1e-6 && lines.every((line) => line.width <= maxWidth + 1e-6);
    return { size, lines, fits };
  };
  let result = layout(wanted);
  for (let step = 1; !result.fits; step += 1) {
    const size = wanted - step * FIT_STEP_PT;
    if (size < FIT_FLOOR_PT) break;
    result = layout(size);
  }
  const { size } = result;
  return {
    size,
    cut: !result.fits,
    lines: result.lines.map((line, i) => ({
      text: line.text,
      width: line.width,
      x: lineOffset(box?.align, w, line.width),
      baseline: TEXT_INSET_PT + i * LINE_HEIGHT * size + size,
    })),
  };
}

// A page translation's box: the height its text needs at its size over the
// given width, as a fraction of the page between 0.2 and 0.9.
export const PAGE_BOX_MIN_H = 0.2;
export const PAGE_BOX_MAX_H = 0.9;
export function translationBoxHeight(text, measure, size, wPt, pageHPt) {
  const lines = wrapLines(text, measure, size, wPt - 2 * TEXT_INSET_PT);
  const need = linesHeight(lines.length, size) / pageHPt;
  return Math.min(PAGE_BOX_MAX_H, Math.max(PAGE_BOX_MIN_H, need));
}

export function clampPage(page, total) {
  const n = Math.floor(Number(page)) || 1;
  return Math.min(Math.max(n, 1), Math.max(1, total));
}

// The stage's size for a page of pageW x pageH: the whole page fits into the
// wrap less its margin; the canvas holds device pixels.
export function stageFit(pageW, pageH, wrapW, wrapH, deviceRatio) {
  const ratio = deviceRatio > 0 ? deviceRatio : 1;
  const availW = wrapW - STAGE_MARGIN_PX;
  const availH = wrapH - STAGE_MARGIN_PX;
  if (!(availW > 0 && availH > 0 && pageW > 0 && pageH > 0)) return null;
  const scale = Math.min(availW / pageW, availH / pageH);
  const cssW = pageW * scale;
  const cssH = pageH * scale;
  return {
    scale, ratio, cssW, cssH,
    pixelW: Math.max(1, Math.floor(cssW * ratio)),
    pixelH: Math.max(1, Math.floor(cssH * ratio)),
  };
}

// Where the editor opens below a box (a DOMRect-like), kept on the window.
export function editorPosition(boxRect, windowW, windowH) {
  return {
    left: Math.min(boxRect.left, windowW - EDITOR_RIGHT_ROOM_PX),
    top: Math.min(boxRect.bottom + EDITOR_GAP_PX, windowH - EDITOR_BOTTOM_ROOM_PX),
  };
}

export function resizedBox(startW, startH, dx, dy) {
  return { w: Math.max(MIN_BOX_W_PX, startW + dx), h: Math.max(MIN_BOX_H_PX, startH + dy) };
}

// The rectangle between two stage points.
export function regionBetween(a, b) {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(b.x - a.x), h: Math.abs(b.y - a.y) };
}

export function regionIsLarge(region) {
  return region.w > MIN_REGION_PX && region.h > MIN_REGION_PX;
}

// A region in stage pixels as page fractions.
export function regionFractions(region, stageW, stageH) {
  return { xPct: region.x / stageW, yPct: region.y / stageH, wPct: region.w / stageW, hPct: region.h / stageH };
}

// The part of a canvas of canvasW x canvasH under a region of a stage shown
// at stageW x stageH, and the size of its copy (at least 1 px each way).
export function regionSource(region, canvasW, canvasH, stageW, stageH) {
  const fx = canvasW / stageW;
  const fy = canvasH / stageH;
  return {
    sx: region.x * fx, sy: region.y * fy, sw: region.w * fx, sh: region.h * fy,
    outW: Math.max(1, Math.round(region.w * fx)), outH: Math.max(1, Math.round(region.h * fy)),
  };
}

// OCR's picture of a page: at least twice its 100% size, or the stage's
// own pixels per point when it shows the page larger.
export const OCR_MIN_SCALE = 2;
export function ocrScale(stagePixelW, pageW) {
  const shown = pageW > 0 ? stagePixelW / pageW : 0;
  return Math.max(OCR_MIN_SCALE, Number.isFinite(shown) ? shown : 0);
}

// One box per recognised line longer than one character, in the
// recogniser's order, placed over the line's bounding box.
export function bubbleBoxes(lines, canvasW, canvasH) {
  const out = [];
  for (const line of Array.isArray(lines) ? lines : []) {
    const text = String(line?.text ?? '').trim();
    const box = line?.bbox;
    if ([...text].length <= 1 || !box) continue;
    out.push({
      text,
      xPct: box.x0 / canvasW,
      yPct: box.y0 / canvasH,
      wPct: Math.max(MIN_BUBBLE_W, (box.x1 - box.x0) / canvasW),
      hPct: Math.max(MIN_BUBBLE_H, (box.y1 - box.y0) / canvasH),
    });
  }
  return out;
}

// The text of a page's text items, joined by blanks and trimmed.
export function pageItemsText(items) {
  return (Array.isArray(items) ? items : []).map((item) => item?.str ?? '').join(' ').trim();
}
