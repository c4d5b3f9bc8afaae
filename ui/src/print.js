// The print chunk: every page of a PDF rendered to a picture, the pictures
// laid out in a print-only layer over the page, and the web view's own print
// dialog. Its texts are fixed Korean in both languages.

import { getDocument } from './pdf-engine.js';
import { withEventsClosed } from './bridge.js';

const RENDER_SCALE = 2;
const JPEG_QUALITY = 0.92;
const SETTLE_MS = 300;
const CLEANUP_AFTER_MS = 60000;
const LAYER_ID = 'print-layer';

// The layer of the print being prepared or shown and its clean-up, so a newer
// print or a failure can take it down, and the number of the newest print.
const current = { cleanup: null, generation: 0 };

// Page pictures are JPEG data URLs: held as blobs instead they took more of
// the browser's memory, not less (bench/organizer compares the two).
export const printSettings = { pictures: 'data' };

function canvasJpeg(canvas) {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('JPEG export failed'))), 'image/jpeg', JPEG_QUALITY);
  });
}

function loaded(img) {
  if (img.complete) return Promise.resolve();
  return new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  });
}

async function renderPageImage(doc, n, urls) {
  const page = await doc.getPage(n);
  const viewport = page.getViewport({ scale: RENDER_SCALE });
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  const context = canvas.getContext('2d', { alpha: false });
  context.fillStyle = '#ffffff';
  context.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvasContext: context, viewport }).promise;
  let url;
  if (printSettings.pictures === 'data') {
    url = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  } else {
    url = URL.createObjectURL(await canvasJpeg(canvas));
    urls.push(url);
  }
  canvas.width = 0;
  canvas.height = 0;
  page.cleanup();
  const box = document.createElement('div');
  box.className = 'print-page';
  const img = document.createElement('img');
  img.alt = '';
  img.src = url;
  box.append(img);
  return box;
}

function takeDown(layer, urls) {
  layer.remove();
  for (const url of urls) URL.revokeObjectURL(url);
  urls.length = 0;
}

export async function printPdfBytes(bytes, setStatus = () => {}, password = null) {
  const status = typeof setStatus === 'function' ? setStatus : () => {};
  // A newer print supersedes this one: it stops at its next step, quietly.
  current.generation += 1;
  const generation = current.generation;
  status('인쇄 준비 중...');
  const task = getDocument(password != null ? { data: bytes.slice(), password } : { data: bytes.slice() });
  let doc;
  try {
    doc = await task.promise;
  } catch (err) {
    task.destroy().catch(() => {});
    if (generation !== current.generation) return;
    throw err;
  }
  if (generation !== current.generation) {
    doc.destroy().catch(() => {});
    return;
  }
  current.cleanup?.();
  document.getElementById(LAYER_ID)?.remove();
  const layer = document.createElement('div');
  layer.id = LAYER_ID;
  document.body.append(layer);
  const urls = [];

  let timer = null;
  let done = false;
  const cleanup = () => {
    if (done) return;
    done = true;
    document.body.classList.remove('printing');
    takeDown(layer, urls);
    window.removeEventListener('afterprint', cleanup);
    clearTimeout(timer);
    if (current.cleanup === cleanup) current.cleanup = null;
    status('');
  };
  current.cleanup = cleanup;

  try {
    const total = doc.numPages;
    for (let n = 1; n <= total && !done; n++) {
      status(`인쇄 준비 중... (${n}/${total})`);
      const box = await renderPageImage(doc, n, urls);
      if (done) break;
      layer.append(box);
    }
  } catch (err) {
    const superseded = done;
    done = true;
    takeDown(layer, urls);
    if (current.cleanup === cleanup) current.cleanup = null;
    if (superseded) return;
    throw err;
  } finally {
    doc.destroy().catch(() => {});
  }
  // Blob URLs made by a page that finished after this print was superseded.
  if (done) {
    takeDown(layer, urls);
    return;
  }
  status('인쇄 창을 엽니다...');
  await Promise.all([...layer.querySelectorAll('img')].map(loaded));
  if (done) return;
  document.body.classList.add('printing');
  await new Promise((resolve) => { setTimeout(resolve, SETTLE_MS); });
  if (done) return;

  window.addEventListener('afterprint', cleanup);
  try {
    withEventsClosed(() => window.print());
  } catch (err) {
    cleanup();
    throw err;
  }
  if (!done) {
    timer = setTimeout(() => {
      if (document.body.classList.contains('printing')) cleanup();
    }, CLEANUP_AFTER_MS);
  }
}
