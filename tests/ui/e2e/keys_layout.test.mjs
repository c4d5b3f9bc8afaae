// Where the keys act after a click, what stays in view and which tab shows
// what while a file loads, as a new user meets them: headless Chromium
// against the real program in test mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, pdfBytes, pngBytes } from './harness.mjs';
import { openAndWait, startOpen, readerSnapshot, callReader, settle } from './reader-harness.mjs';
import { colourPdf } from '../../fixtures/reader_pdfs.mjs';
import { makeWebm } from './media-fixtures.mjs';

const statusText = (page) => page.locator('#status').textContent();

async function waitStatus(page, text, timeout = 10000) {
  await page.waitForFunction((t) => document.getElementById('status').textContent === t, text, { timeout });
}

// Holds the page's reads of files whose path ends in `suffix` until released.
async function holdReads(page, suffix) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  await page.route('**/svc/fs/read_file', async (route) => {
    const target = decodeURIComponent(route.request().headers()['x-tarnel-path'] ?? '');
    const body = route.request().postData() ?? '';
    if (target.endsWith(suffix) || body.includes(suffix)) await released;
    await route.continue();
  });
  return () => release();
}

const shown = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);

test('after a sort is picked the arrow and page keys step the images in the new order', async () => {
  const app = await openApp({ fixtures: { 'a.png': pngBytes(), 'b.png': pngBytes(), 'c.png': pngBytes() }, launch: ['b.png'] });
  try {
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('#thumbs.image-list li').length === 3);
    await page.locator('#image-sort').focus();
    await page.locator('#image-sort').selectOption('name_desc');
    assert.equal(await page.evaluate(() => document.activeElement?.id ?? ''), '');
    // c, b, a: → from b is a.
    await page.keyboard.press('ArrowRight');
    await waitStatus(page, 'a.png (3/3)');
    await page.keyboard.press('PageUp');
    await waitStatus(page, 'b.png (2/3)');
    assert.equal(await page.locator('#image-sort').inputValue(), 'name_desc');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarnel.imageSort')), 'name_desc');
  } finally {
    await app.close();
  }
});

test('the sort bar sticks below the sidebar tabs in a long list', async () => {
  const fixtures = {};
  for (let i = 1; i <= 40; i++) fixtures[`img${String(i).padStart(2, '0')}.png`] = pngBytes();
  const app = await openApp({ fixtures, launch: ['img35.png'], contextOptions: { viewport: { width: 1100, height: 700 } } });
  try {
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('#thumbs.image-list li').length === 40);
    await page.waitForFunction(() => document.getElementById('sidebar').scrollTop > 0);
    const seen = await page.evaluate(() => {
      const tabs = document.querySelector('.sb-tabs').getBoundingClientRect();
      const bar = document.getElementById('image-folder-bar').getBoundingClientRect();
      const hit = document.elementFromPoint(bar.x + bar.width / 2, bar.y + bar.height / 2);
      return {
        tabsBottom: tabs.bottom, barTop: bar.top, onBar: Boolean(hit?.closest('#image-folder-bar')),
        tabsFit: document.querySelector('.sb-tabs').scrollHeight <= tabs.height + 0.5,
      };
    });
    assert.ok(seen.barTop >= seen.tabsBottom - 1, JSON.stringify(seen));
    assert.ok(seen.barTop - seen.tabsBottom < 4, JSON.stringify(seen));
    assert.equal(seen.onBar, true);
    assert.equal(seen.tabsFit, true);
    await page.locator('#image-sort').selectOption('name_desc');
    assert.equal(await page.locator('#image-sort').inputValue(), 'name_desc');
  } finally {
    await app.close();
  }
});

test('after a click on a player bar button Space plays or pauses and the arrows seek', async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-keys-video-'));
  const video = makeWebm(path.join(root, 'movie.webm'), 12);
  const app = await openApp({ files: [video] });
  try {
    const { page } = app;
    await page.waitForFunction(() => {
      const v = document.querySelector('video.vid');
      return v && v.readyState >= 2 && Number.isFinite(v.duration);
    }, null, { timeout: 15000 });
    const state = () => page.evaluate(() => {
      const v = document.querySelector('video.vid');
      return { time: v.currentTime, paused: v.paused, rate: v.playbackRate };
    });
    await page.evaluate(() => {
      const v = document.querySelector('video.vid');
      v.pause();
      v.currentTime = 1;
    });
    for (const act of ['faster', 'loop', 'setA']) {
      await page.locator(`.vbtn[data-act="${act}"]`).click();
      const before = await state();
      await page.keyboard.press('Space');
      await page.waitForTimeout(150);
      let now = await state();
      assert.equal(now.paused, !before.paused, `${act}: Space plays or pauses`);
      assert.equal(now.rate, before.rate, `${act}: Space does not press the button again`);
      await page.evaluate(() => document.querySelector('video.vid').pause());
      const at = (await state()).time;
      await page.keyboard.press('ArrowRight');
      await page.waitForTimeout(150);
      now = await state();
      assert.ok(Math.abs(now.time - Math.min(at + 5, 12)) < 0.5, `${act}: → seeks: ${at} -> ${now.time}`);
      await page.keyboard.press('ArrowLeft');
      await page.waitForTimeout(150);
      assert.ok((await state()).time < now.time - 4, `${act}: ← seeks back`);
    }
    assert.ok(Math.abs((await state()).rate - 1.1) < 1e-9);
    // A bar button reached by the keyboard keeps its own keys.
    await page.locator('.vbtn[data-act="faster"]').focus();
    await page.keyboard.press('Space');
    await page.waitForTimeout(150);
    assert.ok(Math.abs((await state()).rate - 1.2) < 1e-9);
  } finally {
    await app.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('a tab entered while a file loads is filled once the file is in', async () => {
  const app = await openApp({ fixtures: { 'slow.pdf': pdfBytes('slow'), 'next.pdf': await colourPdf(3), 'pic.png': pngBytes() } });
  try {
    const { page, dir } = app;
    const cases = [
      // [file, tab, empty, filled]
      ['slow.pdf', 'edit', 'edit-empty', 'edit-stage-wrap'],
      ['slow.pdf', 'organize', 'organize-empty', 'page-grid'],
      ['pic.png', 'imgedit', 'ie-empty', 'ie-canvas-wrap'],
    ];
    for (const [file, tab, empty, filled] of cases) {
      await callReader(page, 'closePdf');
      await page.click('.tab[data-tab="read"]');
      const release = await holdReads(page, file);
      await startOpen(page, dir, file);
      await waitStatus(page, '불러오는 중...');
      await page.click(`.tab[data-tab="${tab}"]`);
      assert.equal(await shown(page, empty), true, `${tab} before the file is in`);
      release();
      await page.evaluate(() => window.__opening);
      await page.unroute('**/svc/fs/read_file');
      await page.waitForFunction(([e, f]) => document.getElementById(e).classList.contains('hidden')
        && !document.getElementById(f).classList.contains('hidden'), [empty, filled]);
      assert.equal(await statusText(page), file);
    }
    assert.ok(await page.evaluate(() => document.getElementById('ie-canvas').width > 0));

    // A second file opened while the tab waits for the first takes the page
    // to the reader; the first, in late, changes nothing.
    await page.click('.tab[data-tab="read"]');
    const release = await holdReads(page, 'slow.pdf');
    await startOpen(page, dir, 'slow.pdf');
    await waitStatus(page, '불러오는 중...');
    await page.click('.tab[data-tab="organize"]');
    await page.evaluate((file) => import('/src/shell.js').then((m) => m.openPathSmart(file)), path.join(dir, 'next.pdf'));
    release();
    await page.evaluate(() => window.__opening);
    assert.equal(await page.evaluate(async () => (await import('/src/shell.js')).currentTab), 'read');
    assert.equal((await readerSnapshot(page)).pages, 3);
    assert.equal(await statusText(page), 'next.pdf');
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 3);
  } finally {
    await app.close();
  }
});

test('the page being read stays through mode changes beside larger pages', async () => {
  // Every 7th page landscape: 161 is, 160 is not.
  const pdf = await colourPdf(170, { size: (p) => (p % 7 === 0 ? [400, 300] : [300, 400]) });
  const app = await openApp({ fixtures: { 'mixed.pdf': pdf }, contextOptions: { viewport: { width: 1280, height: 800 } } });
  try {
    const { page, dir } = app;
    await openAndWait(page, dir, 'mixed.pdf');
    await settle(page);
    await callReader(page, 'goToPage', 160);
    await settle(page);
    for (const mode of ['horizontal', 'vertical', 'horizontal', 'single', 'horizontal']) {
      await page.click(`.mode-btn[data-mode="${mode}"]`);
      await settle(page);
      await page.waitForTimeout(200);
      assert.equal((await readerSnapshot(page)).curPage, 160, mode);
      assert.equal(await page.locator('#pageinfo').textContent(), '160 / 170', mode);
    }
  } finally {
    await app.close();
  }
});

test('a small window keeps the logo whole and names every label-less tool button', async () => {
  const app = await openApp({ fixtures: { 'doc.pdf': pdfBytes() }, contextOptions: { viewport: { width: 1280, height: 800 } } });
  try {
    const { page, dir } = app;
    await openAndWait(page, dir, 'doc.pdf');
    const logoWidth = () => page.evaluate(() => document.querySelector('.logo').getBoundingClientRect().width);
    const wide = await logoWidth();
    await page.setViewportSize({ width: 480, height: 400 });
    await page.waitForTimeout(100);
    const layout = await page.evaluate(() => {
      const logo = document.querySelector('.logo').getBoundingClientRect();
      const tab = document.querySelector('#tb-center .tab').getBoundingClientRect();
      return { logoRight: logo.right, logoWidth: logo.width, tabLeft: tab.left };
    });
    assert.equal(layout.logoWidth, wide);
    assert.ok(layout.tabLeft >= layout.logoRight, JSON.stringify(layout));

    const ids = ['btn-open', 'btn-save', 'btn-print-top', 'btn-compress', 'btn-text', 'btn-pdf-excel', 'btn-fullscreen',
      'btn-merge', 'btn-extract', 'btn-print', 'btn-delete'];
    const tooltips = () => page.evaluate((list) => list.map((id) => {
      const button = document.getElementById(id);
      const label = button.querySelector('.ic + span');
      return { id, hidden: getComputedStyle(label).display === 'none', title: button.title, label: label.textContent };
    }), ids);
    for (const lang of ['ko', 'en']) {
      if (lang === 'en') await page.click('#lang-toggle');
      for (const seen of await tooltips()) {
        assert.equal(seen.hidden, true, seen.id);
        assert.equal(seen.title, seen.label, `${lang} ${seen.id}`);
        assert.ok(seen.title.length > 1, `${lang} ${seen.id}`);
      }
    }
    assert.equal(await page.locator('#btn-compress').getAttribute('title'), 'Compress');
  } finally {
    await app.close();
  }
});
