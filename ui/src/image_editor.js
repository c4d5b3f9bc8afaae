// The image editor tab: the open image turned, mirrored, colour-corrected,
// watermarked and resized on a canvas at its real output size, then encoded
// as JPEG, PNG, WebP or BMP and saved where the user picks.
//
// The colour stages run on the pixels themselves (the 2D context's `filter`
// does nothing in WebKitGTK), WebP is encoded by the host (WebKitGTK's
// canvas answers PNG for it) and BMP by a writer here (no engine's canvas
// writes BMP), so both engines write the same pixels in the same format.

import { currentMedia } from './entry.js';
import { saveDialog, dialogPathOf, writeFileBytes, callServiceBytes } from './bridge.js';
import { errorText, saveStart } from './helpers.js';
import { t } from './i18n.js';
import { provide } from './registry.js';
import { byId, setStatus } from './shell.js';
import {
  computeResizeLayout, clampCanvasLayout, drawTransform, watermarkRect, targetSide, outputFormat, extensionOf,
  turnedSize, fillsBackground,
  stemOf, editedName, sourceTypeOf, editorSourcePath, formatEstimate, linkedHeight, linkedWidth, colorStages, colorStagesNeutral,
  applyColorStages, encodeBmp, hasFormatMagic, percentOf, plainPercent,
} from './image_editor_logic.js';

const ESTIMATE_DELAY_MS = 150;
// Rows read back and written at a time: no second full copy of a big canvas.
const BAND_ROWS = 256;
const ENCODE_FAILED = '이미지 인코딩 실패: ';

export const editorState = {
  editorImage: null,
  editorBaseName: 'image',
  editorSource: null,  // {path, fromVault} of the loaded image: its saves start in its folder
  editorSourceExt: 'jpg',
  watermarkImage: null,
  watermarkUrl: null,  // the logo's object URL, kept while its thumbnail shows
  aspectLocked: true,
  aspectRatio: 1,
  sizeTyped: false,    // ieW/ieH follow the turned source until the user types one
  loadGeneration: 0,   // a newer load wins over a slower older one
  drawGeneration: 0,   // each drawing; an estimate of an older one is dropped
  estimateTimer: 0,
  estimateRunning: false,
  estimateAgain: false,
  layer: null,         // the offscreen canvas the colour stages run on
  fromVault: false,    // the image came decrypted from the vault
};

const value = (id) => byId(id)?.value ?? '';
const checked = (id) => Boolean(byId(id)?.checked);
const show = (id, visible) => byId(id)?.classList.toggle('hidden', !visible);

function rotationValue() {
  const picked = document.querySelector('input[name="ieRot"]:checked');
  return picked ? Number(picked.value) || 0 : 0;
}

// Every setting is read from the controls at each drawing.
function readSettings() {
  return {
    rotation: rotationValue(),
    flipH: checked('ieFlipH'),
    flipV: checked('ieFlipV'),
    color: {
      brightness: Number(value('ieBright')),
      contrast: Number(value('ieContrast')),
      saturate: Number(value('ieSaturate')),
      grayscale: checked('ieGray'),
      sepia: checked('ieSepia'),
    },
    wmPosition: value('ieWmPos'),
    wmScale: Number(value('ieWmScale')),
    wmOpacity: Number(value('ieWmOpacity')),
    wmX: Number(value('ieWmX')),
    wmY: Number(value('ieWmY')),
    mode: value('ieResizeMode'),
    targetW: targetSide(value('ieW'), NaN),
    targetH: targetSide(value('ieH'), NaN),
    upscale: checked('ieUpscale'),
    bgColor: value('ieBgColor') || '#FFFFFF',
    transparent: checked('ieTransparent'),
    format: outputFormat(value('ieFormat'), editorState.editorSourceExt, checked('ieTransparent')),
    quality: Number(value('ieQuality')),
  };
}

function drawSource(ctx, image, transform) {
  ctx.save();
  ctx.translate(transform.cx, transform.cy);
  ctx.rotate(transform.angle);
  ctx.scale(transform.sx, transform.sy);
  ctx.drawImage(image, -transform.w / 2, -transform.h / 2, transform.w, transform.h);
  ctx.restore();
}

// The part of the canvas the image covers, in whole pixels.
function coveredArea(layout) {
  const x0 = Math.max(0, Math.floor(layout.drawX));
  const y0 = Math.max(0, Math.floor(layout.drawY));
  const x1 = Math.min(layout.canvasW, Math.ceil(layout.drawX + layout.drawW));
  const y1 = Math.min(layout.canvasH, Math.ceil(layout.drawY + layout.drawH));
  return { x: x0, y: y0, w: Math.max(0, x1 - x0), h: Math.max(0, y1 - y0) };
}

function layerContext(width, height) {
  if (!editorState.layer) editorState.layer = document.createElement('canvas');
  const layer = editorState.layer;
  if (layer.width !== width || layer.height !== height) {
    layer.width = width;
    layer.height = height;
  } else {
    layer.getContext('2d', { willReadFrequently: true }).clearRect(0, 0, width, height);
  }
  return layer.getContext('2d', { willReadFrequently: true });
}

function releaseLayer() {
  if (editorState.layer) {
    editorState.layer.width = 0;
    editorState.layer.height = 0;
    editorState.layer = null;
  }
}

// The source drawn on its own layer, colour-corrected band by band, then
// laid over the fill; the fill and the watermark stay as they are.
function drawFilteredSource(ctx, image, transform, layout, color) {
  const lctx = layerContext(layout.canvasW, layout.canvasH);
  drawSource(lctx, image, transform);
  const area = coveredArea(layout);
  const stages = colorStages(color);
  for (let y = area.y; area.w > 0 && y < area.y + area.h; y += BAND_ROWS) {
    const rows = Math.min(BAND_ROWS, area.y + area.h - y);
    const band = lctx.getImageData(area.x, y, area.w, rows);
    applyColorStages(band.data, stages);
    lctx.putImageData(band, area.x, y);
  }
  ctx.drawImage(editorState.layer, 0, 0);
}

export function renderEditedImage() {
  const image = editorState.editorImage;
  const canvas = byId('ie-canvas');
  if (!image || !canvas) return;
  editorState.drawGeneration += 1;
  const s = readSettings();
  const layout = clampCanvasLayout(computeResizeLayout({
    width: image.naturalWidth,
    height: image.naturalHeight,
    rotation: s.rotation,
    mode: s.mode,
    targetW: s.targetW,
    targetH: s.targetH,
    upscale: s.upscale,
  }), s.format);
  canvas.width = layout.canvasW;
  canvas.height = layout.canvasH;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, layout.canvasW, layout.canvasH);
  if (fillsBackground(s.transparent, s.format)) {
    ctx.fillStyle = s.bgColor;
    ctx.fillRect(0, 0, layout.canvasW, layout.canvasH);
  }
  const transform = drawTransform(layout, s.rotation, s.flipH, s.flipV);
  if (colorStagesNeutral(s.color)) {
    releaseLayer();
    drawSource(ctx, image, transform);
  } else {
    drawFilteredSource(ctx, image, transform, layout, s.color);
  }
  const logo = editorState.watermarkImage;
  if (logo) {
    const rect = watermarkRect({
      canvasW: layout.canvasW,
      canvasH: layout.canvasH,
      logoW: logo.naturalWidth,
      logoH: logo.naturalHeight,
      scale: s.wmScale,
      position: s.wmPosition,
      offsetX: s.wmX,
      offsetY: s.wmY,
    });
    ctx.globalAlpha = s.wmOpacity;
    ctx.drawImage(logo, rect.x, rect.y, rect.w, rect.h);
    ctx.globalAlpha = 1;
  }
  byId('ie-out-dim').textContent = `${layout.canvasW} x ${layout.canvasH}`;
  if (layout.limited) setStatus(t('ie.sizeLimited', { w: layout.canvasW, h: layout.canvasH }));
  scheduleEstimate();
}

function canvasBlob(canvas, format, quality) {
  return new Promise((resolve) => {
    canvas.toBlob((blob) => resolve(blob), format, quality);
  });
}

// The canvas's straight RGBA, `rows` rows from row y.
function bandReader(canvas) {
  const ctx = canvas.getContext('2d');
  return (y, rows) => ctx.getImageData(0, y, canvas.width, rows).data;
}

async function encodeWebpOnHost(canvas, quality) {
  const read = bandReader(canvas);
  const parts = [];
  for (let y = 0; y < canvas.height; y += BAND_ROWS) parts.push(read(y, Math.min(BAND_ROWS, canvas.height - y)));
  return callServiceBytes('codec', 'encode', new Blob(parts), {
    'x-image-type': 'image/webp',
    'x-image-width': String(canvas.width),
    'x-image-height': String(canvas.height),
    'x-image-quality': String(quality),
  });
}

// The canvas's bytes in `format`, each format by the encoder that really
// writes it; bytes that do not begin as that format are a failed encode.
export async function exportEditedImage(format, quality) {
  const canvas = byId('ie-canvas');
  const failed = `${ENCODE_FAILED}${extensionOf(format).toUpperCase()}`;
  let bytes;
  try {
    if (format === 'image/bmp') {
      bytes = encodeBmp(canvas.width, canvas.height, bandReader(canvas), BAND_ROWS);
    } else if (format === 'image/webp') {
      bytes = await encodeWebpOnHost(canvas, quality);
    } else {
      const blob = await canvasBlob(canvas, format, quality);
      bytes = blob ? new Uint8Array(await blob.arrayBuffer()) : null;
    }
  } catch (err) {
    throw `${failed} (${errorText(err)})`;
  }
  if (!(bytes instanceof Uint8Array) || !hasFormatMagic(bytes, format)) throw failed;
  return bytes;
}

function scheduleEstimate() {
  clearTimeout(editorState.estimateTimer);
  editorState.estimateTimer = setTimeout(estimateOutputSize, ESTIMATE_DELAY_MS);
}

// One encode at a time; a drawing made meanwhile asks for another run, and
// the result of an older drawing is not shown.
export async function estimateOutputSize() {
  if (!editorState.editorImage) return;
  if (editorState.estimateRunning) {
    editorState.estimateAgain = true;
    return;
  }
  editorState.estimateRunning = true;
  const generation = editorState.drawGeneration;
  const s = readSettings();
  let text = '-';
  try {
    text = formatEstimate((await exportEditedImage(s.format, s.quality)).length);
  } catch (err) {
    console.debug('size estimate failed', err);
  }
  editorState.estimateRunning = false;
  if (generation === editorState.drawGeneration) byId('ie-out-filesize').textContent = text;
  if (editorState.estimateAgain || generation !== editorState.drawGeneration) {
    editorState.estimateAgain = false;
    scheduleEstimate();
  }
}

// An image decoded through an object URL that is revoked once it settles.
function decodeImage(blob) {
  const url = URL.createObjectURL(blob);
  return decodeUrl(url).finally(() => URL.revokeObjectURL(url));
}

function decodeUrl(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => (image.naturalWidth > 0 && image.naturalHeight > 0 ? resolve(image) : reject(new Error('empty image')));
    image.onerror = () => reject(new Error('image decode failed'));
    image.src = url;
  });
}

export async function loadImageIntoEditor() {
  if (currentMedia.type !== 'image' || !currentMedia.bytes) {
    // The tab shows again what it held; a hidden canvas lost its pixels.
    renderEditedImage();
    return false;
  }
  const path = editorSourcePath(currentMedia);
  const { ext, type } = sourceTypeOf(path);
  const generation = ++editorState.loadGeneration;
  let image;
  try {
    image = await decodeImage(new Blob([currentMedia.bytes], { type }));
  } catch (err) {
    console.debug('editor image decode failed', err);
    if (generation === editorState.loadGeneration) renderEditedImage();
    return false;
  }
  if (generation !== editorState.loadGeneration) return false;
  // Only a decoded image renames the output.
  editorState.editorSourceExt = ext;
  if (path) editorState.editorBaseName = stemOf(path);
  editorState.editorSource = { path: currentMedia.path, fromVault: currentMedia.fromVault };
  editorState.editorImage = image;
  editorState.fromVault = Boolean(currentMedia.fromVault);
  editorState.sizeTyped = false;
  followTurnedSource();
  show('ie-empty', false);
  show('ie-canvas-wrap', true);
  show('ie-info', true);
  renderEditedImage();
  return true;
}

// Until the user types a size, the target and the lock's ratio are the
// source's size as turned.
function followTurnedSource() {
  const image = editorState.editorImage;
  if (!image || editorState.sizeTyped) return;
  const { w, h } = turnedSize(image.naturalWidth, image.naturalHeight, rotationValue());
  byId('ieW').value = String(w);
  byId('ieH').value = String(h);
  editorState.aspectRatio = w / h;
}

const PERCENT_LABELS = ['ieBright', 'ieContrast', 'ieSaturate', 'ieWmOpacity', 'ieQuality'];
const PLAIN_LABELS = ['ieWmScale', 'ieWmX', 'ieWmY'];

export function updateEditorLabels() {
  for (const id of PERCENT_LABELS) {
    const label = byId(`${id}V`);
    if (label) label.textContent = percentOf(value(id));
  }
  for (const id of PLAIN_LABELS) {
    const label = byId(`${id}V`);
    if (label) label.textContent = plainPercent(value(id));
  }
}

export function hasEditorImage() {
  return editorState.editorImage !== null;
}

// The editor as it starts: no image, its pixels wiped.
export function clearImageEditor() {
  editorState.loadGeneration += 1;
  editorState.drawGeneration += 1;
  editorState.editorImage = null;
  editorState.fromVault = false;
  const canvas = byId('ie-canvas');
  if (canvas) {
    canvas.width = 0;
    canvas.height = 0;
  }
  show('ie-empty', true);
  show('ie-canvas-wrap', false);
  show('ie-info', false);
}

export function editorHoldsVaultImage() {
  return editorState.editorImage !== null && editorState.fromVault;
}

function redrawWhenShown() {
  const view = byId('imgedit-view');
  if (view && !view.classList.contains('hidden')) renderEditedImage();
}

function setAspectLock(locked) {
  editorState.aspectLocked = locked;
  const button = byId('ieLock');
  button.classList.toggle('on', locked);
  button.textContent = locked ? '🔗' : '🔓';
}

function dropWatermark() {
  if (editorState.watermarkUrl) URL.revokeObjectURL(editorState.watermarkUrl);
  editorState.watermarkUrl = null;
  editorState.watermarkImage = null;
  byId('ieWmImg').removeAttribute('src');
  show('ieWmThumb', false);
  show('ieWmSettings', false);
}

// A logo that does not decode changes nothing.
async function pickWatermark(file) {
  if (!file) return;
  const url = URL.createObjectURL(file);
  let logo;
  try {
    logo = await decodeUrl(url);
  } catch (err) {
    URL.revokeObjectURL(url);
    console.debug('logo decode failed', err);
    return;
  }
  dropWatermark();
  editorState.watermarkImage = logo;
  editorState.watermarkUrl = url;
  byId('ieWmImg').src = url;
  show('ieWmThumb', true);
  show('ieWmSettings', true);
  renderEditedImage();
}

function resetFilter() {
  byId('ieBright').value = '1';
  byId('ieContrast').value = '1';
  byId('ieSaturate').value = '1';
  byId('ieGray').checked = false;
  byId('ieSepia').checked = false;
  updateEditorLabels();
  renderEditedImage();
}

export async function saveEditedImage() {
  if (!editorState.editorImage) {
    setStatus(t('ie.noImage'));
    return;
  }
  const s = readSettings();
  try {
    const bytes = await exportEditedImage(s.format, s.quality);
    const ext = extensionOf(s.format);
    const chosen = await saveDialog({
      ...saveStart(editorState.editorSource, editedName(editorState.editorBaseName, s.format)),
      filters: [{ name: 'Image', extensions: [ext] }],
    });
    const path = dialogPathOf(chosen);
    if (!path) return;
    await writeFileBytes(path, bytes);
    setStatus(t('ie.saved'));
  } catch (err) {
    setStatus(errorText(err));
  }
}

const RANGE_IDS = ['ieBright', 'ieContrast', 'ieSaturate', 'ieWmScale', 'ieWmOpacity', 'ieWmX', 'ieWmY', 'ieQuality'];
const CHANGE_IDS = ['ieFlipH', 'ieFlipV', 'ieGray', 'ieSepia', 'ieWmPos', 'ieResizeMode', 'ieUpscale', 'ieTransparent', 'ieFormat'];

function wireImageEditor() {
  const redraw = () => {
    updateEditorLabels();
    renderEditedImage();
  };
  for (const id of RANGE_IDS) byId(id)?.addEventListener('input', redraw);
  byId('ieBgColor')?.addEventListener('input', redraw);
  for (const id of CHANGE_IDS) byId(id)?.addEventListener('change', redraw);
  document.querySelectorAll('input[name="ieRot"]').forEach((radio) => radio.addEventListener('change', () => {
    followTurnedSource();
    redraw();
  }));
  byId('ieW')?.addEventListener('input', () => {
    editorState.sizeTyped = true;
    if (editorState.aspectLocked) byId('ieH').value = String(linkedHeight(value('ieW'), editorState.aspectRatio));
    renderEditedImage();
  });
  byId('ieH')?.addEventListener('input', () => {
    editorState.sizeTyped = true;
    if (editorState.aspectLocked) byId('ieW').value = String(linkedWidth(value('ieH'), editorState.aspectRatio));
    renderEditedImage();
  });
  byId('ieLock')?.addEventListener('click', () => setAspectLock(!editorState.aspectLocked));
  byId('ieWmPick')?.addEventListener('click', () => byId('ieWmFile').click());
  byId('ieWmFile')?.addEventListener('change', (event) => {
    const input = event.target;
    const file = input.files?.[0];
    input.value = '';
    pickWatermark(file);
  });
  byId('ieWmDel')?.addEventListener('click', () => {
    dropWatermark();
    renderEditedImage();
  });
  byId('ieResetFilter')?.addEventListener('click', resetFilter);
  byId('ieSave')?.addEventListener('click', () => { saveEditedImage(); });
  // A canvas that was hidden may have lost its pixels (WebKitGTK).
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') redrawWhenShown();
  });
}

wireImageEditor();
provide({
  loadImageIntoEditor, updateEditorLabels, hasEditorImage, redrawImageEditor: redrawWhenShown, clearImageEditor,
  editorHoldsVaultImage,
});
