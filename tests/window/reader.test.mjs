// The reader in the real window, checked by the screen's pixels: pages and
// thumbnails keep their pictures after a tab and a fullscreen round trip,
// leaving fullscreen refits the page, and the frame's glyphs have ink.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { writeFixture } from '../ui/e2e/harness.mjs';
import { colourPdf, colourOf } from '../fixtures/reader_pdfs.mjs';
import { repoRoot, sleep, startWindow, waitFor, windowId, windowGeometry, xdotool } from './harness.mjs';

const python = path.join(repoRoot, '.venv', 'bin', 'python');

// How many screen pixels lie within `tolerance` of each colour.
function colourCounts(file, colours, tolerance = 24) {
  execFileSync(python, ['-c', `from PIL import ImageGrab; ImageGrab.grab().save(${JSON.stringify(file)})`]);
  const script = `
import json, sys
from PIL import Image
image = Image.open(sys.argv[1]).convert('RGB')
colours = json.loads(sys.argv[2])
tol = int(sys.argv[3])
counts = [0] * len(colours)
for (r, g, b), n in [(c[1], c[0]) for c in image.getcolors(1 << 24)]:
    for i, (cr, cg, cb) in enumerate(colours):
        if abs(r - cr) <= tol and abs(g - cg) <= tol and abs(b - cb) <= tol:
            counts[i] += n
print(json.dumps(counts))`;
  return JSON.parse(execFileSync(python, ['-c', script, file, JSON.stringify(colours), String(tolerance)]).toString());
}

async function openReader(root, pages = 3) {
  const files = path.join(root, 'files');
  mkdirSync(files, { recursive: true });
  const pdf = writeFixture(files, 'colours.pdf', await colourPdf(pages));
  const app = await startWindow([pdf], root);
  await app.mainLoaded();
  await waitFor(() => app.evalInPage(`
    const { readerState, readerInternals } = await import('/src/reader.js');
    const q = readerInternals();
    return readerState.pdfDoc?.numPages === ${pages} && !q.queued && !q.running
      && document.querySelectorAll('#thumbs li .thumb-slot img').length >= 3;`), 'the PDF and its first thumbnails');
  return app;
}

// The page (page 1, large) and the thumbnails of pages 2 and 3 show their colours.
async function assertInk(shot, what) {
  let counts = [];
  // A moment for the redraw to reach the screen.
  for (let i = 0; i < 20; i++) {
    counts = colourCounts(shot, [colourOf(1), colourOf(2), colourOf(3)]);
    if (counts[0] > 20000 && counts[1] > 500 && counts[2] > 500) return;
    await sleep(150);
  }
  assert.fail(`${what}: page and thumbnail colour counts ${JSON.stringify(counts)}`);
}

test('pages and thumbnails keep their pictures; leaving fullscreen refits the page', { timeout: 120000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-reader-'));
  const shot = path.join(root, 'screen.png');
  const app = await openReader(root);
  try {
    const id = windowId();
    xdotool('windowactivate', '--sync', id);
    await assertInk(shot, 'at first');

    await app.evalInPage(`
      document.querySelector('.tab[data-tab="organize"]').click();
      await new Promise((r) => setTimeout(r, 300));
      document.querySelector('.tab[data-tab="read"]').click();`);
    await assertInk(shot, 'after a tab round trip');

    const before = windowGeometry(id);
    xdotool('key', '--clearmodifiers', 'F11');
    await waitFor(() => app.evalInPage("return document.body.classList.contains('immersive-fullscreen');"), 'the mode');
    await sleep(600);
    xdotool('key', '--clearmodifiers', 'Escape');
    await waitFor(() => {
      const now = windowGeometry(id);
      return now.width === before.width && now.height === before.height;
    }, 'the earlier window size');
    await sleep(500);
    await assertInk(shot, 'after a fullscreen round trip');
    // Refitted: the whole page in view, no scrollbar, the document's status line.
    const fit = await app.evalInPage(`
      const wrap = document.getElementById('viewer-wrap');
      const canvas = document.querySelector('#viewer canvas.page-canvas').getBoundingClientRect();
      const box = wrap.getBoundingClientRect();
      return { over: wrap.scrollHeight - wrap.clientHeight, wide: wrap.scrollWidth - wrap.clientWidth,
        bottom: canvas.bottom <= box.bottom + 1, status: document.getElementById('status').textContent };`);
    assert.deepEqual(fit, { over: 0, wide: 0, bottom: true, status: 'colours.pdf' });

    // Fit width shows no horizontal scrollbar.
    const wide = await app.evalInPage(`
      document.querySelector('.fit-btn[data-fit="width"]').click();
      await new Promise((r) => setTimeout(r, 600));
      const wrap = document.getElementById('viewer-wrap');
      return wrap.scrollWidth - wrap.clientWidth;`);
    assert.equal(wide, 0);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

// Screen pixels that differ between two grabs.
function changedPixels(a, b) {
  const script = `
import sys
from PIL import Image, ImageChops
a = Image.open(sys.argv[1]).convert('RGB')
b = Image.open(sys.argv[2]).convert('RGB')
box = ImageChops.difference(a, b).convert('L').point(lambda v: 255 if v > 16 else 0)
print(box.histogram()[255])`;
  return Number(execFileSync(python, ['-c', script, a, b]).toString().trim());
}

const grab = (file) => execFileSync(python, ['-c', `from PIL import ImageGrab; ImageGrab.grab().save(${JSON.stringify(file)})`]);

test('the fullscreen glyph draws; at its minimum size the frame keeps one row and the close button', { timeout: 90000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-frame-'));
  const app = await openReader(root);
  try {
    const id = windowId();
    xdotool('windowactivate', '--sync', id);
    await sleep(300);
    // The glyph shown and hidden: the screen differs where it has ink.
    await app.evalInPage("document.getElementById('btn-fullscreen').scrollIntoView();");
    await sleep(200);
    const shown = path.join(root, 'shown.png');
    const hidden = path.join(root, 'hidden.png');
    grab(shown);
    await app.evalInPage(`document.querySelector('#fs-ic .glyph-svg').style.visibility = 'hidden';
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    await sleep(200);
    grab(hidden);
    const ink = changedPixels(shown, hidden);
    const svg = await app.evalInPage(`const r = document.querySelector('#fs-ic .glyph-svg').getBoundingClientRect();
      return { w: r.width, h: r.height, disabled: document.getElementById('btn-fullscreen').disabled };`);
    assert.ok(ink > 12, `the fullscreen glyph has ink (${ink} pixels, ${JSON.stringify(svg)})`);

    xdotool('windowsize', id, 480, 400);
    await waitFor(() => app.evalInPage('return window.innerWidth <= 490;'), 'the small window');
    await sleep(300);
    const frame = await app.evalInPage(`
      const close = document.getElementById('win-close').getBoundingClientRect();
      const bar = document.getElementById('titlebar').getBoundingClientRect();
      const tool = document.getElementById('toolbar').getBoundingClientRect();
      const tabs = [...document.querySelectorAll('#tb-center .tab')].map((t) => t.getBoundingClientRect().height);
      return { closeInside: close.right <= window.innerWidth + 0.5 && close.left >= 0, bar: Math.round(bar.height),
        tabsOneLine: tabs.every((h) => h < 36), toolbarOneRow: tool.height < 60,
        statusOneLine: document.getElementById('statusbar').getBoundingClientRect().height < 30 };`);
    assert.deepEqual(frame, { closeInside: true, bar: 40, tabsOneLine: true, toolbarOneRow: true, statusOneLine: true });
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
