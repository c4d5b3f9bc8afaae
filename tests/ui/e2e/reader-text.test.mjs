// The text panel: page texts with their separators, OCR of a generated page
// from local files only, copy and close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { openAndWait, settle, pixelsAt, boxesOf } from './reader-harness.mjs';
import { textPdf, koreanCidPdf } from '../../fixtures/reader_pdfs.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;

test('page text, OCR of the shown page, copy and close', async () => {
  const app = await openApp({
    fixtures: {
      'three.pdf': await textPdf([['First page text'], [], ['Third page', 'ends here']]),
      'korean.pdf': koreanCidPdf('한글'),
      'scan.pdf': await textPdf([['HELLO WORLD', 'QUICK BROWN FOX']], { size: [400, 200], fontSize: 36 }),
    },
  });
  const { page, dir } = app;
  try {
    const outside = [];
    page.on('request', (request) => {
      // Blobs of the page's own origin (the thumbnails) never leave the machine.
      const url = request.url();
      if (!url.startsWith(app.origin) && !url.startsWith(`blob:${app.origin}/`)) outside.push(url);
    });
    await openAndWait(page, dir, 'three.pdf');
    await page.click('#btn-text');
    await page.waitForFunction(() => document.getElementById('text-out').value.length > 0);
    assert.equal(await page.locator('#text-panel').isVisible(), true);
    const text = await page.inputValue('#text-out');
    assert.equal(text, '── 1 ──\nFirst page text\n\n── 2 ──\n\n\n── 3 ──\nThird page  ends here'); // an empty end-of-line item between the two lines
    // Nothing was written: the line names the open file again.
    assert.equal(await page.locator('#status').textContent(), 'three.pdf');

    // Korean in a font the file does not embed: decoded through the local CMaps and drawn.
    await openAndWait(page, dir, 'korean.pdf');
    await page.click('#btn-text');
    await page.waitForFunction(() => document.getElementById('text-out').value.includes('한글'));
    await settle(page);
    const [shown] = await boxesOf(page, '#viewer canvas.page-canvas');
    const row = Array.from({ length: 40 }, (_, i) => [shown.x + shown.w * (0.1 + i * 0.015), shown.y + shown.h * 0.45]);
    const dark = (await pixelsAt(page, row)).filter(([r, g, b]) => r + g + b < 300).length;
    assert.ok(dark >= 3, `dark pixels of the glyphs: ${dark}`);

    await openAndWait(page, dir, 'scan.pdf');
    await settle(page);
    const progress = [];
    await page.exposeFunction('__statusSeen', (value) => progress.push(value));
    await page.evaluate(() => {
      const status = document.getElementById('status');
      new MutationObserver(() => window.__statusSeen(status.textContent))
        .observe(status, { childList: true, characterData: true, subtree: true });
    });
    await page.click('#btn-ocr');
    await page.waitForFunction((name) => document.getElementById('status').textContent === name
      && document.getElementById('text-out').value !== ''
      && !document.getElementById('text-out').value.startsWith('──'), 'scan.pdf', { timeout: 60000 });
    const read = await page.inputValue('#text-out');
    for (const word of ['HELLO', 'WORLD', 'QUICK', 'BROWN']) assert.match(read, new RegExp(word), read);
    assert.equal(progress[0], 'OCR...');
    assert.ok(progress.some((line) => /^OCR \d+%$/.test(line)), progress.join(' | '));
    assert.deepEqual(outside, []);
    // No OCR worker outlives its call.
    assert.equal(page.workers().filter((w) => w.url().includes('/tesseract.js/dist/worker.min.js')).length, 0);

    // Copy puts the panel's text on the clipboard.
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    await page.click('#btn-text-copy');
    await page.waitForFunction(async (expected) => (await navigator.clipboard.readText()) === expected, read);

    await page.click('#text-close');
    assert.equal(await page.locator('#text-panel').isVisible(), false);
    assert.equal(await page.inputValue('#text-out'), read);
  } finally {
    await app.close();
  }
});
