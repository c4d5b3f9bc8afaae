// The image viewer of the read tab: one image scaled to the viewer with zoom,
// two fit modes, quarter turns, a mirror, wheel zoom and drag panning. It
// loads with the entry module, so a launched image shows before the main
// module is in.

import { currentMedia, stopVideo } from './entry.js';
import { assetUrl, readFileBytes } from './bridge.js';
import { baseName } from './helpers.js';
import { nextImageZoom, nextRotation, imageLayout, anchoredScroll, imageZoomText } from './media_logic.js';
import { provide } from './registry.js';

export const imageView = {
  zoom: 1,
  fit: 'height',
  el: null,
  natW: 0,
  natH: 0,
  rotation: 0,
  flipH: false,
  layout: null,   // the last layout applied: the shown scale and box
};

// The object URL of the shown bytes, released when the next image replaces it.
const shown = { objectUrl: null };

const byId = (id) => document.getElementById(id);

function showZoom() {
  const label = byId('zoom-val');
  if (label && imageView.layout) label.textContent = imageZoomText(imageView.layout.scale);
}

export function isImageShown() {
  return currentMedia.type === 'image' && imageView.el != null && imageView.el.isConnected;
}

function layoutFor(wrap) {
  return imageLayout({
    boxW: wrap.clientWidth, boxH: wrap.clientHeight, natW: imageView.natW, natH: imageView.natH,
    fit: imageView.fit, zoom: imageView.zoom, rotation: imageView.rotation, flipH: imageView.flipH,
  });
}

function applyLayout(el, layout) {
  const stage = el.parentElement;
  stage.style.width = `${layout.contentW}px`;
  stage.style.height = `${layout.contentH}px`;
  Object.assign(el.style, {
    left: `${layout.imageX}px`, top: `${layout.imageY}px`,
    width: `${layout.width}px`, height: `${layout.height}px`, transform: layout.transform,
  });
  imageView.layout = layout;
}

export function layoutImage() {
  const el = imageView.el;
  const wrap = byId('viewer-wrap');
  if (!el || !wrap || !el.parentElement) return null;
  let layout = layoutFor(wrap);
  applyLayout(el, layout);
  // A scroll bar that came or went changes the view's size: once more.
  const again = layoutFor(wrap);
  if (again.contentW !== layout.contentW || again.contentH !== layout.contentH) {
    layout = again;
    applyLayout(el, layout);
  }
  if (isImageShown()) showZoom();
  return layout;
}

function showImageSource(url, alt) {
  stopVideo();
  const viewer = byId('viewer');
  if (!viewer) return;
  if (shown.objectUrl && shown.objectUrl !== url) {
    URL.revokeObjectURL(shown.objectUrl);
    shown.objectUrl = null;
  }
  viewer.className = 'media-image';
  viewer.replaceChildren();
  // The stage is the scrolled content; the picture sits on it where its
  // layout puts it.
  const stage = document.createElement('div');
  stage.className = 'media-stage';
  const img = document.createElement('img');
  img.className = 'media-img grab';
  img.draggable = false;
  if (alt) img.alt = alt;
  stage.append(img);
  Object.assign(imageView, {
    el: img, zoom: 1, fit: 'height', rotation: 0, flipH: false, natW: 0, natH: 0, layout: null,
  });
  img.addEventListener('load', () => {
    if (imageView.el !== img) return;
    imageView.natW = img.naturalWidth;
    imageView.natH = img.naturalHeight;
    layoutImage();
  });
  img.src = url;
  viewer.appendChild(stage);
  layoutImage();
  byId('empty-hint')?.classList.add('hidden');
}

// `bytes`, when given, are the file's bytes read already.
export async function showImageFile(path, bytes = null) {
  Object.assign(currentMedia, { type: 'image', path, fromVault: false, bytes: null });
  showImageSource(assetUrl(path), baseName(path));
  const read = bytes ?? await readFileBytes(path);
  if (currentMedia.type === 'image' && currentMedia.path === path) currentMedia.bytes = read;
}

export function showImageBytes(bytes, extension) {
  currentMedia.type = 'image';
  currentMedia.bytes = bytes;
  const ext = String(extension ?? '').toLowerCase();
  const url = URL.createObjectURL(new Blob([bytes], { type: `image/${ext === 'jpg' ? 'jpeg' : ext}` }));
  showImageSource(url, '');
  shown.objectUrl = url;
}

// `cursor` (relative to the view's corner) keeps the picture's point under
// it in place; without one the view keeps its scroll offsets.
export function zoomImage(step, cursor = null) {
  const wrap = byId('viewer-wrap');
  const before = imageView.layout;
  const scroll = wrap ? { left: wrap.scrollLeft, top: wrap.scrollTop } : null;
  imageView.zoom = nextImageZoom(imageView.zoom, step);
  const after = layoutImage();
  if (cursor && before && after && wrap) {
    const next = anchoredScroll(before, after, cursor, scroll, { w: wrap.clientWidth, h: wrap.clientHeight });
    wrap.scrollLeft = next.left;
    wrap.scrollTop = next.top;
  }
}

export function fitImage(mode) {
  imageView.fit = mode === 'width' ? 'width' : 'height';
  imageView.zoom = 1;
  layoutImage();
}

export function rotateImage(degrees) {
  imageView.rotation = nextRotation(imageView.rotation, degrees);
  layoutImage();
}

export function flipImage() {
  imageView.flipH = !imageView.flipH;
  layoutImage();
}

let panZoomInstalled = false;

// Wheel zoom (no modifier needed) and drag panning inside the viewer box.
export function initImagePanZoom() {
  if (panZoomInstalled) return;
  panZoomInstalled = true;
  const insideViewer = (target) => target instanceof Element && target.closest('#viewer-wrap') != null;
  document.addEventListener('wheel', (event) => {
    if (!isImageShown() || !insideViewer(event.target)) return;
    event.preventDefault();
    const view = byId('viewer-wrap').getBoundingClientRect();
    zoomImage(event.deltaY < 0 ? 0.1 : -0.1, { x: event.clientX - view.left, y: event.clientY - view.top });
  }, { passive: false });
  let drag = null;
  document.addEventListener('mousedown', (event) => {
    if (!isImageShown() || !insideViewer(event.target)) return;
    const wrap = byId('viewer-wrap');
    drag = { x: event.clientX, y: event.clientY, left: wrap.scrollLeft, top: wrap.scrollTop, wrap };
    imageView.el.classList.add('grabbing');
  });
  document.addEventListener('mousemove', (event) => {
    if (!drag) return;
    drag.wrap.scrollLeft = drag.left - (event.clientX - drag.x);
    drag.wrap.scrollTop = drag.top - (event.clientY - drag.y);
  });
  document.addEventListener('mouseup', () => {
    if (!drag) return;
    drag = null;
    imageView.el?.classList.remove('grabbing');
  });
  window.addEventListener('resize', () => { if (isImageShown()) layoutImage(); });
}

// The viewer without its image; the object URL of shown bytes is released.
export function closeImage() {
  if (shown.objectUrl) {
    URL.revokeObjectURL(shown.objectUrl);
    shown.objectUrl = null;
  }
  imageView.el?.remove();
  imageView.el = null;
}

provide({
  closeImage, imageView, showImageFile, showImageBytes, isImageShown, zoomImage, fitImage, rotateImage, flipImage, layoutImage,
});

initImagePanZoom();
