// Helpers for the reader's end-to-end tests, on top of harness.mjs.
import path from 'node:path';

// Starts opening a path through the file opener without waiting for it.
export async function startOpen(page, dir, name) {
  await page.evaluate((file) => {
    window.__opening = import('/src/shell.js').then((m) => m.openPathSmart(file));
  }, path.join(dir, name));
}

export async function openAndWait(page, dir, name) {
  await startOpen(page, dir, name);
  await page.evaluate(() => window.__opening);
}

// A snapshot of the reader's shared state (without the document itself).
export function readerSnapshot(page) {
  return page.evaluate(async () => {
    const { readerState: s } = await import('/src/reader.js');
    return {
      open: s.pdfDoc !== null, pages: s.pdfDoc?.numPages ?? 0, password: s.pdfPassword, unlocked: s.pdfUnlocked,
      byteLength: s.bytes?.byteLength ?? 0, head: s.bytes ? String.fromCharCode(...s.bytes.slice(0, 5)) : '',
      curPage: s.curPage, viewMode: s.viewMode, zoom: s.zoom, rotation: s.rotation,
    };
  });
}

export function callReader(page, name, ...args) {
  return page.evaluate(async ([fn, list]) => {
    const reader = await import('/src/reader.js');
    const out = await reader[fn](...list);
    return out === undefined ? null : out;
  }, [name, args]);
}

// Waits until the reader's queue is idle and no slot awaits its canvas.
export async function settle(page, timeout = 10000) {
  await page.waitForFunction(async () => {
    const { readerInternals } = await import('/src/reader.js');
    const q = readerInternals();
    if (q.queued || q.running) return false;
    const waiting = [...document.querySelectorAll('.page-slot[data-rendered="1"]')].some((s) => !s.querySelector('canvas'));
    return !waiting;
  }, null, { timeout, polling: 50 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Colours [r, g, b] of the screenshot at page coordinates.
export async function pixelsAt(page, points) {
  const png = await page.screenshot();
  return page.evaluate(async ([b64, list]) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return list.map(([x, y]) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data.slice(0, 3)]);
  }, [png.toString('base64'), points]);
}

export function near(actual, expected, tolerance = 24) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

// Centre points of the shown page canvases (or slots), in page order.
export function boxesOf(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].map((el) => {
    const r = el.getBoundingClientRect();
    return { page: Number(el.dataset.page), x: r.left, y: r.top, w: r.width, h: r.height };
  }), selector);
}
