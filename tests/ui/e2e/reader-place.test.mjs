// The reader keeps its place and its labels true: view, zoom, fit and
// rotation changes keep the current page; the horizontal view starts on page
// 1; the zoom box, the text panel and the status line follow what is shown;
// a large compress shows its status before the request leaves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { PDFDocument } from 'pdf-lib';
import { openApp } from './harness.mjs';
import { openAndWait, readerSnapshot, callReader, settle } from './reader-harness.mjs';
import { colourPdf } from '../../fixtures/reader_pdfs.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;
const label = (page) => page.locator('#pageinfo').textContent();

// Where page `n` lies in the viewer's box: the share of the box it fills.
function pageInView(page, n) {
  return page.evaluate((p) => {
    const el = document.querySelector(`#viewer .page-slot[data-page="${p}"], #viewer canvas.page-canvas[data-page="${p}"]`);
    if (!el) return 0;
    const r = el.getBoundingClientRect();
    const box = document.getElementById('viewer-wrap').getBoundingClientRect();
    const w = Math.max(0, Math.min(r.right, box.right) - Math.max(r.left, box.left));
    const h = Math.max(0, Math.min(r.bottom, box.bottom) - Math.max(r.top, box.top));
    return (w * h) / Math.min(r.width * r.height, box.width * box.height);
  }, n);
}

// step name, reader call and arguments
const STEPS = [
  ['vertical', 'setViewMode', 'vertical'],
  ['zoom in (vertical)', 'zoomReaderBy', 0.5],
  ['fit width (vertical)', 'setFitMode', 'width'],
  ['zoom out (vertical)', 'zoomReaderBy', -0.3],
  ['rotate (vertical)', 'rotateReader', 90],
  ['grid', 'setViewMode', 'grid'],
  ['zoom in (grid)', 'zoomReaderBy', 0.4],
  ['horizontal', 'setViewMode', 'horizontal'],
  ['fit page (horizontal)', 'setFitMode', 'height'],
  ['zoom out (horizontal)', 'zoomReaderBy', -0.4],
  ['spread', 'setViewMode', 'spread'],
  ['single', 'setViewMode', 'single'],
  ['zoom in (single)', 'zoomReaderBy', 0.5],
  ['fit width (single)', 'setFitMode', 'width'],
  ['back to vertical', 'setViewMode', 'vertical'],
];

test('view, zoom, fit and rotation changes keep page 150 of 300', { timeout: 120000 }, async () => {
  const app = await openApp({ fixtures: { 'long.pdf': await colourPdf(300) } });
  const { page, dir } = app;
  try {
    await openAndWait(page, dir, 'long.pdf');
    await callReader(page, 'goToPage', 150);
    await settle(page);
    for (const [name, fn, arg] of STEPS) {
      await callReader(page, fn, arg);
      await settle(page);
      await page.waitForTimeout(60);
      const state = await readerSnapshot(page);
      assert.equal(state.curPage, 150, name);
      assert.ok(await pageInView(page, 150) > 0.4, `${name}: page 150 shown (${await pageInView(page, 150)})`);
      assert.match(await label(page), /(^|-)150 \/ 300$|^149-150 \/ 300$/, name);
    }
    // Halfway into a page in the vertical view, a zoom keeps the same point.
    await callReader(page, 'setFitMode', 'width');
    await callReader(page, 'rotateReader', -90);
    await settle(page);
    const into = () => page.evaluate(() => {
      const slot = document.querySelector('#viewer .page-slot[data-page="150"]').getBoundingClientRect();
      const box = document.getElementById('viewer-wrap').getBoundingClientRect();
      return (box.top - slot.top) / slot.height;
    });
    await page.evaluate(() => {
      const wrap = document.getElementById('viewer-wrap');
      const slot = document.querySelector('#viewer .page-slot[data-page="150"]');
      wrap.scrollTop += slot.getBoundingClientRect().top - wrap.getBoundingClientRect().top + slot.offsetHeight * 0.3;
    });
    await settle(page);
    const before = await into();
    await callReader(page, 'zoomReaderBy', 0.3);
    await settle(page);
    assert.ok(Math.abs((await into()) - before) < 0.02, `${before} -> ${await into()}`);
    assert.equal((await readerSnapshot(page)).curPage, 150);
  } finally {
    await app.close();
  }
});

test('a tab round trip keeps the page of a scrolling view', { timeout: 90000 }, async () => {
  const app = await openApp({ fixtures: { 'long.pdf': await colourPdf(60) } });
  const { page, dir } = app;
  try {
    await openAndWait(page, dir, 'long.pdf');
    for (const mode of ['vertical', 'horizontal', 'grid']) {
      await callReader(page, 'setViewMode', mode);
      await callReader(page, 'goToPage', 40);
      // The scroll to the page is a smooth one: until it stops.
      await page.waitForFunction(() => {
        const wrap = document.getElementById('viewer-wrap');
        const at = `${wrap.scrollLeft},${wrap.scrollTop}`;
        const still = window.__lastScroll === at;
        window.__lastScroll = at;
        return still;
      }, null, { timeout: 15000, polling: 300 });
      await settle(page);
      assert.equal((await readerSnapshot(page)).curPage, 40, `${mode}: before`);
      await page.click('.tab[data-tab="organize"]');
      await page.waitForTimeout(200);
      assert.equal((await readerSnapshot(page)).curPage, 40, `${mode}: while hidden`);
      await page.click('.tab[data-tab="read"]');
      await settle(page);
      await page.waitForTimeout(100);
      assert.equal((await readerSnapshot(page)).curPage, 40, `${mode}: after`);
      assert.ok(await pageInView(page, 40) > 0.4, `${mode}: page 40 shown (${await pageInView(page, 40)})`);
    }
  } finally {
    await app.close();
  }
});

test('labels: the horizontal view starts on page 1, the zoom box after compress, the text panel after a new file',
  { timeout: 90000 }, async () => {
    const app = await openApp({
      fixtures: { 'long.pdf': await colourPdf(300), 'other.pdf': await colourPdf(2) },
    });
    const { page, dir } = app;
    try {
      await openAndWait(page, dir, 'long.pdf');
      await callReader(page, 'setViewMode', 'horizontal');
      await settle(page);
      await page.waitForTimeout(100);
      assert.equal(await label(page), '1 / 300');

      await callReader(page, 'setViewMode', 'single');
      await callReader(page, 'setReaderZoom', 3);
      await settle(page);
      assert.equal(await page.locator('#zoom-val').textContent(), '300%');
      await page.evaluate(async () => (await import('/src/compress_dialog.js')).runCompress());
      await settle(page);
      assert.equal((await readerSnapshot(page)).zoom, 1);
      assert.equal(await page.locator('#zoom-val').textContent(), '100%');

      await page.evaluate(async () => {
        document.getElementById('btn-text').click();
      });
      await page.waitForFunction(() => document.getElementById('text-out').value.length > 0);
      await openAndWait(page, dir, 'other.pdf');
      assert.equal(await page.evaluate(() => document.getElementById('text-out').value), '');
    } finally {
      await app.close();
    }
  });

// A PDF of about 2 MB: a colour page and an unused stream of random bytes.
async function largePdf() {
  const doc = await PDFDocument.load(await colourPdf(1));
  doc.context.register(doc.context.stream(randomBytes(2 * 1024 * 1024)));
  return Buffer.from(await doc.save());
}

test('a 300-character status stays one line; a large compress shows its status before the request leaves',
  { timeout: 90000 }, async () => {
    const app = await openApp({ fixtures: { 'large.pdf': await largePdf() } });
    const { page, dir } = app;
    try {
      await openAndWait(page, dir, 'large.pdf');
      const line = await page.evaluate(async () => {
        const { setStatus } = await import('/src/shell.js');
        const before = document.getElementById('statusbar').getBoundingClientRect().height;
        setStatus('오류: '.concat('긴 실패 문구 '.repeat(50)).slice(0, 300));
        const bar = document.getElementById('statusbar').getBoundingClientRect().height;
        const status = document.getElementById('status');
        const info = document.getElementById('pageinfo').getBoundingClientRect();
        return { same: bar === before, cut: status.scrollWidth > status.clientWidth, title: status.title.length,
          infoOneLine: info.height < 20, infoText: document.getElementById('pageinfo').textContent };
      });
      assert.deepEqual(line, { same: true, cut: true, title: 300, infoOneLine: true, infoText: '1 / 1' });

      const timing = await page.evaluate(async () => {
        const seen = { frames: [], status: null, sent: null, raw: false };
        const status = document.getElementById('status');
        new MutationObserver(() => {
          if (seen.status === null && status.textContent.startsWith('용량 줄이는 중')) seen.status = performance.now();
        }).observe(status, { childList: true, characterData: true, subtree: true });
        const frame = (t) => { seen.frames.push(t); if (seen.sent === null) requestAnimationFrame(frame); };
        requestAnimationFrame(frame);
        const original = window.fetch;
        window.fetch = (input, init) => {
          if (String(input).includes('/ipc/compress_pdf_cmd')) {
            seen.sent = performance.now();
            seen.raw = init?.body instanceof Uint8Array
              && init.headers?.['content-type'] === 'application/octet-stream'
              && init.headers?.accept === 'application/octet-stream';
          }
          return original(input, init);
        };
        try {
          await (await import('/src/compress_dialog.js')).runCompress();
        } finally {
          window.fetch = original;
        }
        return seen;
      });
      assert.ok(timing.status !== null && timing.sent !== null, JSON.stringify(timing));
      assert.ok(timing.frames.some((t) => t >= timing.status && t <= timing.sent),
        `a frame painted between the status (${timing.status}) and the request (${timing.sent})`);
      // The document leaves raw and the smaller copy is asked for raw.
      assert.equal(timing.raw, true);
      await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('절감'));
    } finally {
      await app.close();
    }
  });
