// A PDF on disk is read by pdf.js through the host's local-file route, in
// ranges, and shown before the whole file is in; what needs the working
// bytes (Save, compress) waits for them. A far jump in a scrolling view
// draws its target before the scroll gets there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp } from './harness.mjs';
import { openAndWait, readerSnapshot, settle } from './reader-harness.mjs';
import { colourPdf } from '../../fixtures/reader_pdfs.mjs';
import { RANGED_OPEN_MIN_BYTES } from '../../../ui/src/reader_logic.js';

// Pages plus an attachment of noise, stored as it is (qpdf: no stream
// compression): a file large enough to be read in ranges.
async function largePdf(pages, noiseBytes) {
  const work = mkdtempSync(path.join(tmpdir(), 'tarnel-large-'));
  try {
    const [input, noise, output] = ['in.pdf', 'noise.bin', 'out.pdf'].map((name) => path.join(work, name));
    writeFileSync(input, await colourPdf(pages));
    writeFileSync(noise, randomBytes(noiseBytes));
    execFileSync('qpdf', ['--compress-streams=n', input, '--add-attachment', noise, '--', output]);
    return readFileSync(output);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const statusText = (page) => page.locator('#status').textContent();

test('a large PDF opened by its path comes in ranges, its working bytes the file', async () => {
  const big = await largePdf(12, RANGED_OPEN_MIN_BYTES + (1 << 20));
  const app = await openApp({ fixtures: { 'big.pdf': big, 'other.pdf': await colourPdf(2) } });
  const { page, dir } = app;
  try {
    const assets = [];
    const reads = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/asset') assets.push({ path: url.searchParams.get('path'), range: request.headers().range });
      if (url.pathname === '/svc/fs/read_file') reads.push(request.postData());
    });
    await openAndWait(page, dir, 'big.pdf');
    const shown = await readerSnapshot(page);
    assert.equal(shown.pages, 12);
    assert.ok(await page.locator('#viewer canvas.page-canvas').count() > 0, 'the first page is drawn');
    assert.ok(assets.some((a) => a.path === path.join(dir, 'big.pdf')), 'read through the local-file route');
    assert.ok(assets.some((a) => a.range), 'pdf.js asked for ranges');
    assert.equal(reads.length, 0, 'the file is not read whole through the file service');

    // The working bytes, asked for at once, wait for the whole file and are
    // the file unchanged. (A Save of them is not watched here: the browser
    // driver cannot carry a request body this large.)
    const digest = await page.evaluate(async () => {
      const { readerBytes } = await import('/src/reader.js');
      const bytes = await readerBytes();
      const hash = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
      return [...hash].map((b) => b.toString(16).padStart(2, '0')).join('');
    });
    assert.equal(digest, createHash('sha256').update(big).digest('hex'));
    assert.equal((await readerSnapshot(page)).byteLength, big.length);

    // A file that is gone: the host's own reading says so, and the open
    // document stays.
    rmSync(path.join(dir, 'other.pdf'));
    await openAndWait(page, dir, 'other.pdf');
    assert.equal((await readerSnapshot(page)).pages, 12);
    assert.match(await statusText(page), /other\.pdf/u);
  } finally {
    await app.close();
  }
});

// 120 pages in the vertical view, every shown page drawn.
async function openLongVertical() {
  const app = await openApp({ fixtures: { 'long.pdf': await colourPdf(120) } });
  await openAndWait(app.page, app.dir, 'long.pdf');
  await app.page.click('.mode-btn[data-mode="vertical"]');
  await settle(app.page);
  return app;
}

test('a far jump in the vertical view draws its page before the scroll ends', async () => {
  const app = await openLongVertical();
  const { page } = app;
  try {
    const seen = await page.evaluate(async () => {
      const { goToPage } = await import('/src/reader.js');
      const wrap = document.getElementById('viewer-wrap');
      const slot = document.querySelector('.page-slot[data-page="110"]');
      const positions = [];
      const onScroll = () => positions.push(wrap.scrollTop);
      wrap.addEventListener('scroll', onScroll);
      const ended = new Promise((resolve) => wrap.addEventListener('scrollend', resolve, { once: true }));
      let drawnAt = null;
      const drawn = new Promise((resolve) => {
        new MutationObserver(() => {
          if (drawnAt === null && slot.querySelector('canvas')) { drawnAt = wrap.scrollTop; resolve(); }
        }).observe(slot, { childList: true });
      });
      goToPage(110);
      await Promise.all([ended, drawn]);
      wrap.removeEventListener('scroll', onScroll);
      const slotTop = slot.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
      return { drawnAt, final: wrap.scrollTop, positions: positions.length, slotTop, client: wrap.clientHeight,
        hasCanvas: Boolean(slot.querySelector('canvas')) };
    });
    assert.ok(seen.positions > 2, 'the jump still scrolls smoothly');
    assert.ok(seen.hasCanvas, 'the page stays drawn when the view arrives');
    // Drawn while the view was still far from the page (more than the
    // observer's margin of 300 px above it).
    assert.ok(seen.drawnAt + seen.client + 300 < seen.slotTop,
      `drawn at ${seen.drawnAt}, page at ${seen.slotTop}`);
  } finally {
    await app.close();
  }
});

test('a jump target the view never reaches is released', async () => {
  const app = await openLongVertical();
  const { page } = app;
  try {
    await page.evaluate(async () => {
      const { goToPage } = await import('/src/reader.js');
      const wrap = document.getElementById('viewer-wrap');
      goToPage(110);
      // The user takes the view back to the top at once.
      await new Promise((resolve) => requestAnimationFrame(resolve));
      wrap.scrollTo({ top: 0, behavior: 'instant' });
    });
    await page.waitForFunction(() => !document.querySelector('.page-slot[data-page="110"]').dataset.rendered,
      null, { timeout: 5000 });
    assert.equal(await page.locator('.page-slot[data-page="110"] canvas').count(), 0);
  } finally {
    await app.close();
  }
});
