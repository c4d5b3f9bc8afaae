// Where save dialogs open, and texts that say what happened in the chosen
// language: headless Chromium against the real program in test mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, pngBytes } from './harness.mjs';
import { openAndWait } from './reader-harness.mjs';
import { colourPdf } from '../../fixtures/reader_pdfs.mjs';
import { makeWebm } from './media-fixtures.mjs';

// The arguments of every save dialog the page asks for, as sent.
function watchSaveDialogs(page) {
  const asked = [];
  page.on('request', (request) => {
    if (request.url().includes('/svc/dialog/save')) asked.push(JSON.parse(request.postData() || '{}'));
  });
  return asked;
}

async function waitAsked(page, asked, count) {
  for (let i = 0; i < 100 && asked.length < count; i++) await page.waitForTimeout(50);
  assert.equal(asked.length, count, JSON.stringify(asked));
  return asked[count - 1];
}

test('save dialogs start in the folder of the open file, with the proposed name where there is one', async () => {
  const app = await openApp({ fixtures: { 'report.pdf': await colourPdf(2), 'photo.png': pngBytes() } });
  try {
    const { page, dir } = app;
    const asked = watchSaveDialogs(page);
    await openAndWait(page, dir, 'report.pdf');

    await app.test('dialog', [null]);
    await page.click('#btn-save');
    assert.equal((await waitAsked(page, asked, 1)).defaultPath, dir);

    await app.test('dialog', [null]);
    await page.click('#btn-pdf-excel');
    await page.click('#pdf-excel-pages-run');
    assert.equal((await waitAsked(page, asked, 2)).defaultPath, path.join(dir, 'report_tables.xlsx'));

    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 2);
    await page.click('#page-grid .page-card');
    await app.test('dialog', [null]);
    await page.click('#btn-extract');
    assert.equal((await waitAsked(page, asked, 3)).defaultPath, dir);

    await page.click('.tab[data-tab="read"]');
    await openAndWait(page, dir, 'photo.png');
    await page.click('.tab[data-tab="imgedit"]');
    await page.waitForFunction(() => !document.getElementById('ie-canvas-wrap').classList.contains('hidden'));
    await app.test('dialog', [null]);
    await page.click('#ieSave');
    const editor = await waitAsked(page, asked, 4);
    assert.equal(editor.defaultPath, path.join(dir, 'photo_edited.png'));
    assert.deepEqual(editor.filters, [{ name: 'Image', extensions: ['png'] }]);
  } finally {
    await app.close();
  }
});

test('subtitle files of random bytes still load', async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-srt-noise-'));
  const video = makeWebm(path.join(root, 'movie.webm'), 2);
  const noise = Buffer.from(Array.from({ length: 2048 }, (_, i) => (i * 7919 + 13) % 256));
  writeFileSync(path.join(root, 'movie.srt'), noise);
  const app = await openApp({ files: [video] });
  try {
    const { page } = app;
    await page.waitForFunction(() => document.querySelector('video.vid track'), null, { timeout: 15000 });
    assert.ok(!app.consoleLines.some((line) => /TypeError|decode/i.test(line)), app.consoleLines.join('\n'));
  } finally {
    await app.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('the video bar is labelled in the chosen language whenever a video opens', async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-bar-lang-'));
  const first = makeWebm(path.join(root, 'first.webm'), 1);
  const later = makeWebm(path.join(root, 'later.webm'), 1);
  const app = await openApp({ files: [first] });
  try {
    const { page } = app;
    // The keyed text of each button (the icon beside it aside).
    const labels = () => page.evaluate(() => ['loop', 'clearAB', 'cut', 'subtitle', 'subToggle'].map((act) => {
      const button = document.querySelector(`.vbtn[data-act="${act}"]`);
      return (button.matches('[data-i18n]') ? button : button.querySelector('[data-i18n]')).textContent;
    }));
    await page.waitForSelector('.vbtn[data-act="clearAB"]');
    const launched = await labels();
    const korean = ['반복', '구간해제', '구간 저장', '자막', '자막표시'];
    assert.deepEqual(launched, korean);
    await openAndWait(page, root, 'later.webm');
    assert.deepEqual(await labels(), korean);
    await page.click('#lang-toggle');
    await openAndWait(page, root, 'first.webm');
    assert.deepEqual(await labels(), ['Loop', 'Clear A-B', 'Save clip', 'Subtitle', 'Toggle subs']);
  } finally {
    await app.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('the watermark slider is named for what it sets', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    const label = () => page.locator('label[for="ieWmOpacity"]').textContent();
    assert.equal(await label(), '불투명도');
    await page.click('#lang-toggle');
    assert.equal(await label(), 'Opacity');
  } finally {
    await app.close();
  }
});
