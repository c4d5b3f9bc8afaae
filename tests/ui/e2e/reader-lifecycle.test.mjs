// What the reader lets go of and when: documents and their worker, opens
// overtaken by newer ones, results of tools that finish after the document
// changed, the zoom dialog's document, page resources and OCR workers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp, pngBytes } from './harness.mjs';
import { startOpen, openAndWait, readerSnapshot, settle, callReader } from './reader-harness.mjs';
import { colourPdf, protectPdf, textPdf } from '../../fixtures/reader_pdfs.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const statusText = (page) => page.locator('#status').textContent();
const pdfWorkers = (page) => page.workers().filter((w) => w.url().includes('pdf.worker')).length;
const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Each document the reader took, so the test can ask later whether it was freed.
async function keepReaderDoc(page) {
  await page.evaluate(async () => {
    const { readerState } = await import('/src/reader.js');
    (window.__docs ??= []).push(readerState.pdfDoc);
  });
}

const destroyedDocs = (page) => page.evaluate(() => window.__docs.map((doc) => doc.loadingTask.destroyed));

// Reads of the named file wait for the returned release().
async function holdRead(page, name) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  await page.route('**/svc/fs/read_file', async (route) => {
    if (route.request().postData()?.includes(name)) await released;
    await route.continue();
  });
  return release;
}

test('replaced, closed and unparsable documents are destroyed; one pdf.js worker serves them all', async () => {
  const fixtures = { 'broken-1.pdf': Buffer.from('%PDF-1.4\nnot really\n'), 'broken-2.pdf': Buffer.from('garbage'), 'p.png': pngBytes() };
  for (let i = 1; i <= 5; i++) fixtures[`doc-${i}.pdf`] = await colourPdf(i);
  const app = await openApp({ fixtures });
  const { page, dir } = app;
  try {
    for (let i = 1; i <= 5; i++) {
      await openAndWait(page, dir, `doc-${i}.pdf`);
      assert.equal((await readerSnapshot(page)).pages, i);
      await keepReaderDoc(page);
    }
    for (const name of ['broken-1.pdf', 'broken-2.pdf']) {
      await openAndWait(page, dir, name);
      assert.notEqual(await statusText(page), name);
    }
    // The last good document stays open after the two failures.
    assert.equal((await readerSnapshot(page)).pages, 5);
    assert.deepEqual(await destroyedDocs(page), [true, true, true, true, false]);
    assert.equal(pdfWorkers(page), 1);

    // Opening an image closes the PDF, and the document goes with it.
    await openAndWait(page, dir, 'p.png');
    assert.equal((await readerSnapshot(page)).open, false);
    assert.deepEqual(await destroyedDocs(page), [true, true, true, true, true]);
    // The shared worker is still good for the next document.
    await openAndWait(page, dir, 'doc-2.pdf');
    assert.equal((await readerSnapshot(page)).pages, 2);
    assert.equal(pdfWorkers(page), 1);
  } finally {
    await app.close();
  }
});

test('the newest open wins, whichever finishes first; the Open button waits its turn', async () => {
  const app = await openApp({
    fixtures: { 'a.pdf': await colourPdf(2), 'b.pdf': await colourPdf(3), 'c.pdf': await colourPdf(4) },
  });
  const { page, dir } = app;
  try {
    // A's read is slow; B starts 200 ms later and is done first.
    const releaseA = await holdRead(page, 'a.pdf');
    await page.evaluate((file) => {
      window.__openingA = import('/src/shell.js').then((m) => m.openPathSmart(file));
    }, path.join(dir, 'a.pdf'));
    await delay(200);
    await openAndWait(page, dir, 'b.pdf');
    assert.equal((await readerSnapshot(page)).pages, 3);
    releaseA();
    await page.evaluate(() => window.__openingA);
    await settle(page);
    assert.equal((await readerSnapshot(page)).pages, 3);
    assert.equal(await statusText(page), 'b.pdf');
    assert.equal(await page.title(), 'b.pdf - Tarnel');
    assert.equal(await page.locator('#pageinfo').textContent(), '1 / 3');
    await page.unroute('**/svc/fs/read_file');

    // A launched or dropped file still opening goes first, then the chosen one.
    const releaseC = await holdRead(page, 'c.pdf');
    await page.evaluate((file) => {
      window.__titles = [];
      const label = document.getElementById('window-title');
      new MutationObserver(() => window.__titles.push(label.textContent))
        .observe(label, { childList: true, characterData: true, subtree: true });
      window.__queued = import('/src/entry.js').then((m) => m.queueOpen(file));
    }, path.join(dir, 'c.pdf'));
    await app.test('dialog', [path.join(dir, 'a.pdf')]);
    await page.click('#btn-open');
    await delay(300);
    releaseC();
    await page.waitForFunction(() => document.title === 'a.pdf - Tarnel');
    await settle(page);
    const titles = (await page.evaluate(() => window.__titles)).filter((title, i, all) => title !== all[i - 1]);
    assert.deepEqual(titles, ['c.pdf', 'a.pdf']);
    assert.equal((await readerSnapshot(page)).pages, 2);
  } finally {
    await app.close();
  }
});

test('a second password prompt takes the dialog over; the first open ends quietly', async () => {
  const app = await openApp({
    fixtures: {
      'a.pdf': protectPdf(await colourPdf(2), 'aaa'),
      'b.pdf': protectPdf(await colourPdf(3), 'bbb'),
    },
  });
  const { page, dir } = app;
  try {
    await page.evaluate((file) => {
      window.__openingA = import('/src/shell.js').then((m) => m.openPathSmart(file));
    }, path.join(dir, 'a.pdf'));
    await page.waitForFunction(() => document.getElementById('pdf-password-file').textContent === 'a.pdf');
    await startOpen(page, dir, 'b.pdf');
    await page.waitForFunction(() => document.getElementById('pdf-password-file').textContent === 'b.pdf');
    assert.equal(await page.locator('#pdf-password-modal').isVisible(), true);
    // A is answered with a cancel at once and says nothing.
    await page.evaluate(() => window.__openingA);
    assert.notEqual(await statusText(page), uiStrings.ko['pdfPassword.cancelled']);
    await page.fill('#pdf-password-input', 'bbb');
    await page.click('#pdf-password-ok');
    await page.evaluate(() => window.__opening);
    const state = await readerSnapshot(page);
    assert.deepEqual([state.pages, state.password], [3, 'bbb']);
    assert.equal(await statusText(page), 'b.pdf');
    assert.equal(await page.locator('#pdf-password-modal').isVisible(), false);
  } finally {
    await app.close();
  }
});

test('compress and page text drop results for a document no longer open', async () => {
  const app = await openApp({
    fixtures: {
      'first.pdf': await textPdf([['first one'], ['first two'], ['first three']]),
      'second.pdf': await colourPdf(4),
    },
  });
  const { page, dir } = app;
  try {
    await openAndWait(page, dir, 'first.pdf');
    // The host's compressed copy arrives after another document opened.
    let releaseCompress;
    const compressHeld = new Promise((resolve) => { releaseCompress = resolve; });
    await page.route('**/ipc/compress_pdf_cmd', async (route) => {
      await compressHeld;
      await route.continue();
    });
    await page.click('#btn-compress');
    await page.click('#compress-run');
    assert.equal(await page.locator('#compress-run').isDisabled(), true);
    await openAndWait(page, dir, 'second.pdf');
    releaseCompress();
    await page.waitForFunction(() => !document.getElementById('compress-run').disabled, null, { timeout: 30000 });
    await settle(page);
    assert.equal((await readerSnapshot(page)).pages, 4);
    assert.equal(await statusText(page), 'second.pdf');
    assert.equal(await page.locator('#compress-result').isVisible(), false);
    await page.click('#compress-cancel');

    // Page text read from a slow document that is replaced half way.
    await openAndWait(page, dir, 'first.pdf');
    const outcome = await page.evaluate(async (file) => {
      const { readerState } = await import('/src/reader.js');
      const { extractAllText } = await import('/src/text_panel.js');
      const { openPathSmart } = await import('/src/shell.js');
      const doc = readerState.pdfDoc;
      const getPage = doc.getPage.bind(doc);
      doc.getPage = async (n) => { await new Promise((r) => setTimeout(r, 150)); return getPage(n); };
      const reading = extractAllText().then((text) => ['text', text], (err) => ['failed', err.name]);
      document.getElementById('btn-text').click();
      await openPathSmart(file);
      return reading;
    }, path.join(dir, 'second.pdf'));
    assert.deepEqual(outcome, ['failed', 'DocumentChangedError']);
    await delay(800);
    assert.equal(await page.inputValue('#text-out'), '');
    assert.equal(await statusText(page), 'second.pdf');
  } finally {
    await app.close();
  }
});

test('the zoom dialog lets its document go when closed and closes when it is replaced', async () => {
  const app = await openApp({ fixtures: { 'a.pdf': await colourPdf(3), 'b.pdf': await colourPdf(2) } });
  const { page, dir } = app;
  const zoomDoc = () => page.evaluate(async () => {
    const { docZoomState } = await import('/src/zoom_dialog.js');
    const { readerState } = await import('/src/reader.js');
    return docZoomState.doc === null ? 'none' : docZoomState.doc === readerState.pdfDoc ? 'reader' : 'other';
  });
  const openZoom = () => page.evaluate(async () => (await import('/src/zoom_dialog.js')).openDocZoom({ page: 2 }));
  const zoomShown = () => page.locator('#doc-zoom-modal').isVisible();
  try {
    await openAndWait(page, dir, 'a.pdf');
    for (const close of [() => page.click('#doc-zoom-close'), () => page.keyboard.press('Escape'),
      () => page.evaluate(async () => (await import('/src/modals.js')).hideAllDialogs())]) {
      await openZoom();
      assert.equal(await zoomDoc(), 'reader');
      await close();
      await page.waitForFunction(async () => (await import('/src/zoom_dialog.js')).docZoomState.doc === null);
      assert.equal(await zoomShown(), false);
    }
    await openZoom();
    await openAndWait(page, dir, 'b.pdf');
    assert.equal(await zoomShown(), false);
    assert.equal(await zoomDoc(), 'none');
  } finally {
    await app.close();
  }
});

test('pages out of view give their pdf.js resources back', async () => {
  const app = await openApp({ fixtures: { 'warm.pdf': await colourPdf(1), 'six.pdf': await colourPdf(6) } });
  const { page, dir } = app;
  try {
    await openAndWait(page, dir, 'warm.pdf');
    // Count cleanups on the page class itself, for the next document's pages.
    await page.evaluate(async () => {
      const { readerState } = await import('/src/reader.js');
      const proto = Object.getPrototypeOf(await readerState.pdfDoc.getPage(1));
      const cleanup = proto.cleanup;
      window.__cleaned = [];
      proto.cleanup = function counted(...args) {
        window.__cleaned.push(this.pageNumber);
        return cleanup.apply(this, args);
      };
    });
    await openAndWait(page, dir, 'six.pdf');
    await page.waitForFunction(() => document.querySelector('#thumbs li[data-page="1"] img'));
    await settle(page);
    const thumbs = await page.evaluate(() => [...document.querySelectorAll('#thumbs li')]
      .filter((li) => li.querySelector('canvas')).map((li) => Number(li.dataset.page)));
    const cleaned = await page.evaluate(() => window.__cleaned.splice(0));
    for (const p of thumbs) assert.ok(cleaned.includes(p), `thumbnail ${p}: ${cleaned}`);

    // Single page view: page 1 and its neighbour are left behind by a jump to 5.
    await callReader(page, 'goToPage', 5);
    await settle(page);
    await page.waitForFunction(() => window.__cleaned.includes(1) && window.__cleaned.includes(2));

    // Continuous view: slots scrolled far out of view.
    await page.evaluate(() => window.__cleaned.splice(0));
    await callReader(page, 'setViewMode', 'vertical');
    await page.evaluate(() => { document.getElementById('viewer-wrap').scrollTop = 0; });
    await settle(page);
    await page.evaluate(() => { document.getElementById('viewer-wrap').scrollTop = 1e9; });
    await settle(page);
    await page.waitForFunction(() => window.__cleaned.includes(1), null, { timeout: 5000 });
  } finally {
    await app.close();
  }
});

test('an OCR start that fails ends its worker and says why', async () => {
  const app = await openApp({ fixtures: { 'scan.pdf': await textPdf([['HELLO']], { size: [300, 200] }) } });
  const { page, dir } = app;
  try {
    await page.route('**/vendor/ocr-lang/**', (route) => route.fulfill({ status: 404, body: 'missing' }));
    await openAndWait(page, dir, 'scan.pdf');
    await settle(page);
    await page.click('#btn-text');
    await page.waitForFunction(() => document.getElementById('text-out').value.length > 0);
    await page.click('#btn-ocr');
    await page.waitForFunction(() => !/^OCR/.test(document.getElementById('status').textContent), null,
      { timeout: 30000 });
    assert.notEqual(await statusText(page), '');
    for (let i = 0; i < 20 && page.workers().some((w) => w.url().includes('/tesseract.js/')); i++) await delay(100);
    assert.equal(page.workers().filter((w) => w.url().includes('/tesseract.js/')).length, 0);
  } finally {
    await app.close();
  }
});
