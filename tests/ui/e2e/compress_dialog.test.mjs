// The compress dialog against the real host: sizes and the saved share,
// the result reopened in the reader (also when it grew), the password kept,
// the organizer and typesetting boxes emptied, and a failed run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp } from './harness.mjs';
import {
  photoJpeg, photoPdf, textOnlyPdf, protectedCopy, openInReader, readerInfo, isShown, statusText, answerPassword,
} from './dialog-fixtures.mjs';
import { formatMegabytes, savedPercent } from '../../../ui/src/dialog_logic.js';

const PASSWORD = '압축 암호';

const resultRows = (page) => page.$$eval('#compress-result .compress-row', (rows) => rows.map((row) => ({
  cls: row.className, k: row.querySelector('.k')?.textContent ?? null, v: row.querySelector('.v')?.textContent ?? null,
  text: row.textContent,
})));

async function runAndWait(page) {
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  await page.click('#compress-run');
  await page.waitForFunction(() => /^((절감|Saved) \d+%|error)$/.test(document.getElementById('status').textContent), null,
    { timeout: 30000 });
}

// Stand-ins for the organizer's cards and the typesetting boxes when their
// modules are not part of the page, filled either way.
async function fillPageWork(page) {
  await page.evaluate(async () => {
    const { features, provide } = await import('/src/registry.js');
    if (!features.organizeState) provide({ organizeState: { items: [] } });
    if (!features.overlayBoxes) provide({ overlayBoxes: {} });
    features.organizeState.items.push({ page: 1 }, { page: 2 });
    const boxes = features.overlayBoxes;
    if (typeof boxes.set === 'function') boxes.set(1, [{ text: 'x' }]);
    else boxes[1] = [{ text: 'x' }];
  });
}

const pageWorkLeft = (page) => page.evaluate(async () => {
  const { features } = await import('/src/registry.js');
  const boxes = features.overlayBoxes;
  return {
    cards: features.organizeState.items.length,
    boxes: typeof boxes.size === 'number' ? boxes.size : Object.keys(boxes).length,
  };
});

test('compressing a PDF with a photo', async () => {
  const original = await photoPdf(photoJpeg(1600, 1200));
  const app = await openApp({ fixtures: { 'photo.pdf': original } });
  const { page, dir } = app;
  try {
    await openInReader(page, path.join(dir, 'photo.pdf'));
    assert.equal(await page.locator('#btn-compress').isEnabled(), true);
    await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      features.rotateReader?.(1);
      features.goToPage?.(2);
    });
    await fillPageWork(page);

    await page.click('#btn-compress');
    assert.equal(await isShown(page, 'compress-modal'), true);
    assert.equal(await isShown(page, 'compress-result'), false);
    assert.equal(await page.locator('input[name="clevel"]:checked').getAttribute('value'), 'medium');
    await page.check('input[name="clevel"][value="high"]');

    await runAndWait(page);
    const status = await statusText(page);
    const after = (await readerInfo(page)).length;
    assert.ok(after > 0 && after < original.length / 2, `${original.length} -> ${after}`);
    const saved = savedPercent(original.length, after);
    assert.equal(status, `절감 ${saved}%`);
    assert.deepEqual((await resultRows(page)).map(({ cls, k, v }) => ({ cls, k, v })), [
      { cls: 'compress-row', k: '이전', v: formatMegabytes(original.length) },
      { cls: 'compress-row', k: '이후', v: formatMegabytes(after) },
      { cls: 'compress-row saved', k: '절감', v: `${saved}%` },
    ]);
    // The reader shows the compressed copy from its first page, unrotated.
    const info = await readerInfo(page);
    assert.deepEqual([info.pages, info.curPage, info.rotation, info.flipH, info.zoom], [2, 1, 0, false, 1]);
    assert.deepEqual(await pageWorkLeft(page), { cards: 0, boxes: 0 });
    assert.equal(await isShown(page, 'compress-modal'), true);

    // The strength stays chosen; a second run starts from the first's result.
    await page.click('#compress-cancel');
    assert.equal(await isShown(page, 'compress-modal'), false);
    await page.click('#btn-compress');
    assert.equal(await isShown(page, 'compress-result'), false);
    assert.equal(await page.locator('input[name="clevel"]:checked').getAttribute('value'), 'high');
    await runAndWait(page);
    assert.equal((await resultRows(page))[0].v, formatMegabytes(after));

    // In English the labels follow the language (the button sits behind the dialog).
    await page.evaluate(() => document.getElementById('lang-toggle').click());
    await runAndWait(page);
    assert.deepEqual((await resultRows(page)).map((r) => r.k), ['Before', 'After', 'Saved']);
    assert.match(await statusText(page), /^Saved \d+%$/);
    assert.equal(await page.locator('#compress-run').textContent(), 'Compress');
  } finally {
    await app.close();
  }
});

test('a result that grew still opens, at 0 %, and a protected document keeps its password', async () => {
  const grows = await textOnlyPdf();
  const locked = protectedCopy(await photoPdf(photoJpeg(800, 600)), PASSWORD);
  const app = await openApp({ fixtures: { 'text.pdf': grows, 'locked.pdf': locked } });
  const { page, dir } = app;
  try {
    await openInReader(page, path.join(dir, 'text.pdf'));
    await page.click('#btn-compress');
    await runAndWait(page);
    const after = (await readerInfo(page)).length;
    assert.ok(after > grows.length, `expected growth: ${grows.length} -> ${after}`);
    assert.equal(await statusText(page), '절감 0%');
    assert.equal((await resultRows(page))[2].v, '0%');
    assert.equal((await readerInfo(page)).pages, 3);
    await page.click('#compress-cancel');

    // Opened with its password: the reader holds the host's unprotected copy.
    const opening = page.evaluate((p) => import('/src/shell.js').then((m) => m.openPathSmart(p)), path.join(dir, 'locked.pdf'));
    await answerPassword(page, PASSWORD);
    await opening;
    const before = await readerInfo(page);
    assert.equal(before.password, PASSWORD);
    assert.equal(before.unlocked, true);
    await page.click('#btn-compress');
    await runAndWait(page);
    assert.match(await statusText(page), /^절감 \d+%$/);
    const info = await readerInfo(page);
    assert.equal(info.password, before.password);
    assert.equal(info.unlocked, before.unlocked);
    assert.equal(info.pages, 2);
  } finally {
    await app.close();
  }
});

test('a failed run shows the host text in the result box and "error" in the status line', async () => {
  const app = await openApp({ fixtures: { 'photo.pdf': await photoPdf(photoJpeg(400, 300)) } });
  const { page, dir } = app;
  try {
    await openInReader(page, path.join(dir, 'photo.pdf'));
    const pages = (await readerInfo(page)).pages;
    // Bytes the host cannot load as a PDF.
    await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      features.readerState.bytes = new TextEncoder().encode('<b>not a pdf</b>');
    });
    await page.click('#btn-compress');
    await runAndWait(page);
    assert.equal(await statusText(page), 'error');
    const rows = await resultRows(page);
    assert.equal(rows.length, 1);
    assert.equal(rows[0].cls, 'compress-row error');
    assert.match(rows[0].text, /^PDF 로드 실패: /);
    // Shown as text, never as markup.
    assert.equal(await page.locator('#compress-result b').count(), 0);
    assert.equal(await isShown(page, 'compress-result'), true);
    assert.equal((await readerInfo(page)).pages, pages);

    // Without open bytes a click does nothing.
    await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      features.readerState.bytes = null;
      document.getElementById('status').textContent = 'unchanged';
    });
    await page.click('#compress-run');
    await page.waitForTimeout(200);
    assert.equal(await statusText(page), 'unchanged');
  } finally {
    await app.close();
  }
});
