// The reader's views checked by the pixels of screenshots, its navigation by
// wheel, swipe and buttons, the zoom dialog, lazy thumbnails and stale renders.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { openAndWait, readerSnapshot, callReader, settle, pixelsAt, near, boxesOf } from './reader-harness.mjs';
import { colourPdf, colourOf } from '../../fixtures/reader_pdfs.mjs';

const BLACK = [0, 0, 0];
const label = (page) => page.locator('#pageinfo').textContent();

// Colours at 10 % (the black band, unless mirrored) and 60 % / 90 % across a box.
async function coloursOf(page, box) {
  const y = box.y + box.h * 0.75;
  const [left, middle, right] = await pixelsAt(page, [
    [box.x + box.w * 0.1, y], [box.x + box.w * 0.6, y], [box.x + box.w * 0.9, y],
  ]);
  return { left, middle, right };
}

async function shownCanvases(page) {
  await settle(page);
  return boxesOf(page, '#viewer canvas.page-canvas');
}

function assertPageAt(colours, pageNo, { mirrored = false } = {}) {
  assert.ok(near(colours.middle, colourOf(pageNo)), `page ${pageNo}: ${colours.middle} vs ${colourOf(pageNo)}`);
  if (mirrored) {
    assert.ok(near(colours.right, BLACK), `mirrored band on the right: ${colours.right}`);
    assert.ok(near(colours.left, colourOf(pageNo)), `mirrored: ${colours.left}`);
  } else {
    assert.ok(near(colours.left, BLACK), `band on the left: ${colours.left}`);
  }
}

test('view modes, navigation and the zoom dialog', async () => {
  const app = await openApp({
    fixtures: { 'ten.pdf': await colourPdf(10, { bar: true }), 'one.pdf': await colourPdf(1, { bar: true }) },
  });
  const { page, dir } = app;
  try {
    await openAndWait(page, dir, 'one.pdf');
    await page.click('.mode-btn[data-mode="spread"]');
    await settle(page);
    assert.equal(await label(page), '1 / 1');
    assert.equal((await boxesOf(page, '#viewer canvas.page-canvas')).length, 1);
    assert.equal(await page.evaluate(() => document.getElementById('read-view').classList.contains('sidebar-collapsed')), true);

    await openAndWait(page, dir, 'ten.pdf');
    // The opener goes back to the single view with fit height.
    let state = await readerSnapshot(page);
    assert.deepEqual([state.viewMode, state.curPage, state.pages], ['single', 1, 10]);
    await page.evaluate(() => document.getElementById('read-view').classList.remove('sidebar-collapsed'));
    await page.click('.mode-btn[data-mode="single"]');
    let [shown] = await shownCanvases(page);
    assertPageAt(await coloursOf(page, shown), 1);
    assert.equal(await label(page), '1 / 10');

    // Wheel without overflow turns a page per step; sideways turns none.
    const wrap = await page.locator('#viewer-wrap').boundingBox();
    await page.mouse.move(wrap.x + wrap.width / 2, wrap.y + wrap.height / 2);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent === '2 / 10');
    await page.mouse.wheel(120, 0);
    await page.mouse.wheel(0, 120);
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent === '3 / 10');
    [shown] = await shownCanvases(page);
    assertPageAt(await coloursOf(page, shown), 3);

    // An 81 px swipe to the left turns forward, to the right back; a short one nothing.
    const swipe = async (dx) => {
      const x = wrap.x + wrap.width / 2;
      const y = wrap.y + wrap.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / 2, y, { steps: 3 });
      await page.mouse.move(x + dx, y, { steps: 3 });
      await page.mouse.up();
    };
    await swipe(-120);
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent === '4 / 10');
    await swipe(60);
    await swipe(120);
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent === '3 / 10');

    // Ctrl+wheel zooms; the shown page grows.
    const before = (await shownCanvases(page))[0];
    await page.keyboard.down('Control');
    await page.mouse.wheel(0, -100);
    await page.keyboard.up('Control');
    await page.waitForFunction(() => document.getElementById('zoom-val').textContent === '110%');
    assert.equal((await readerSnapshot(page)).zoom, 1.1);
    const after = (await shownCanvases(page))[0];
    assert.ok(Math.abs(after.h / before.h - 1.1) < 0.02, `${after.h} / ${before.h}`);
    await callReader(page, 'setReaderZoom', 1);

    // The mirror keeps the page and flips its picture.
    assert.equal(await callReader(page, 'toggleReaderFlip'), true);
    [shown] = await shownCanvases(page);
    assertPageAt(await coloursOf(page, shown), 3, { mirrored: true });
    await callReader(page, 'toggleReaderFlip');

    // Spread: pages 3 and 4 side by side, reversed right to left.
    await page.click('.mode-btn[data-mode="spread"]');
    assert.equal(await page.locator('#dir-toggle').isVisible(), true);
    await callReader(page, 'goToPage', 4);
    let pair = await shownCanvases(page);
    assert.deepEqual(pair.map((b) => b.page), [3, 4]);
    assert.equal(await label(page), '3-4 / 10');
    let colours = await pixelsAt(page, pair.map((b) => [b.x + b.w * 0.6, b.y + b.h * 0.75]));
    assert.ok(near(colours[0], colourOf(3)) && near(colours[1], colourOf(4)), String(colours));
    assert.ok(pair[0].x < pair[1].x);
    await page.click('#dir-toggle');
    assert.equal(await page.locator('#dir-toggle').textContent(), '우→좌');
    pair = await shownCanvases(page);
    assert.ok(pair.find((b) => b.page === 4).x < pair.find((b) => b.page === 3).x, 'page 4 stands left');
    const leftBox = pair.reduce((a, b) => (a.x < b.x ? a : b));
    colours = await coloursOf(page, leftBox);
    assertPageAt(colours, 4);
    // In a right-to-left spread the left swipe goes back.
    await swipe(-120);
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent === '1-2 / 10');
    await page.click('#dir-toggle');
    await callReader(page, 'stepPage', 1);
    await settle(page);
    assert.equal(await label(page), '3-4 / 10');

    // Vertical: slots in a column; page 7 centred becomes current.
    await page.click('.mode-btn[data-mode="vertical"]');
    await settle(page);
    let slots = await boxesOf(page, '#viewer .page-slot');
    assert.equal(slots.length, 10);
    assert.ok(slots[1].y > slots[0].y && Math.abs(slots[1].x - slots[0].x) < 1);
    await page.evaluate(() => {
      const box = document.getElementById('viewer-wrap');
      const slot = document.querySelector('.page-slot[data-page="7"]');
      box.scrollTop = slot.offsetTop + slot.offsetHeight / 2 - box.clientHeight / 2;
    });
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent.startsWith('7 /'));
    await settle(page);
    const seven = (await boxesOf(page, '#viewer .page-slot')).find((b) => b.page === 7);
    assertPageAt(await coloursOf(page, seven), 7);
    const drawn = await page.evaluate(() => document.querySelectorAll('#viewer canvas').length);
    assert.ok(drawn >= 1 && drawn <= 4, `drawn slots ${drawn}`);

    // Horizontal: a row; the wheel scrolls sideways.
    await page.click('.mode-btn[data-mode="horizontal"]');
    await settle(page);
    slots = await boxesOf(page, '#viewer .page-slot');
    assert.ok(slots[1].x > slots[0].x && Math.abs(slots[1].y - slots[0].y) < 1);
    // The change of view keeps page 7 in view and current.
    assertPageAt(await coloursOf(page, slots.find((b) => b.page === 7)), 7);
    assert.equal(await label(page), '7 / 10');
    await page.evaluate(() => { document.getElementById('viewer-wrap').scrollLeft = 0; });
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent.startsWith('1 /'));
    await settle(page);
    slots = await boxesOf(page, '#viewer .page-slot');
    assertPageAt(await coloursOf(page, slots[0]), 1);
    await page.mouse.move(wrap.x + wrap.width / 2, wrap.y + wrap.height / 2);
    await page.mouse.wheel(0, 300);
    await page.waitForFunction(() => document.getElementById('viewer-wrap').scrollLeft > 0);

    // Grid: three columns, then four.
    await page.click('.mode-btn[data-mode="grid"]');
    await settle(page);
    slots = await boxesOf(page, '#viewer .page-slot');
    assert.ok(Math.abs(slots[2].y - slots[0].y) < 1 && slots[3].y > slots[0].y, 'three in a row');
    for (const slot of slots.slice(0, 3)) assertPageAt(await coloursOf(page, slot), slot.page);
    await page.click('#grid-plus');
    assert.equal(await page.locator('#grid-cols-val').textContent(), '4');
    await settle(page);
    slots = await boxesOf(page, '#viewer .page-slot');
    assert.ok(Math.abs(slots[3].y - slots[0].y) < 1 && slots[4].y > slots[0].y, 'four in a row');
    assert.equal(await page.locator('#grid-cols-wrap').isVisible(), true);

    // Back to single view: every render ends with the overlays' redraw.
    await page.evaluate(() => { window.__overlayDraws = 0; window.__redrawOverlays = () => { window.__overlayDraws += 1; }; });
    await page.click('.mode-btn[data-mode="single"]');
    await settle(page);
    assert.ok(await page.evaluate(() => window.__overlayDraws) >= 1);

    // Resizes: with fit height only a height change re-renders, with fit width a width change.
    const generation = () => page.evaluate(async () => (await import('/src/reader.js')).readerInternals().layoutGeneration);
    const resize = async (width, height) => {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(260);
    };
    await resize(1200, 700);
    let g = await generation();
    await resize(1100, 700);
    assert.equal(await generation(), g, 'fit height, width only');
    await resize(1100, 650);
    assert.equal(await generation(), g + 1, 'fit height, height');
    await callReader(page, 'setFitMode', 'width');
    g = await generation();
    await resize(1000, 650);
    assert.equal(await generation(), g + 1, 'fit width, width');
    await callReader(page, 'setFitMode', 'height');
    await resize(1280, 720);

    // The zoom dialog on a double-clicked page.
    await callReader(page, 'goToPage', 1);
    [shown] = await shownCanvases(page);
    await page.mouse.dblclick(shown.x + shown.w / 2, shown.y + shown.h / 2);
    await page.waitForFunction(() => document.getElementById('doc-zoom-info').textContent === '1 / 10');
    assert.equal(await page.locator('#doc-zoom-title').textContent(), '읽기 확대 보기');
    assert.equal(await page.locator('#doc-zoom-prev').isDisabled(), true);
    const zoomed = await page.locator('#doc-zoom-canvas').boundingBox();
    assertPageAt(await coloursOf(page, { x: zoomed.x, y: zoomed.y, w: zoomed.width, h: zoomed.height }), 1);
    for (let i = 0; i < 5; i++) await page.keyboard.press('+');
    await page.waitForFunction(() => document.getElementById('doc-zoom-scale').textContent === '225%');
    await page.keyboard.press('0');
    await page.waitForFunction(() => document.getElementById('doc-zoom-scale').textContent === '100%');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.getElementById('doc-zoom-info').textContent === '2 / 10');
    await page.waitForTimeout(100);
    const second = await page.locator('#doc-zoom-canvas').boundingBox();
    assertPageAt(await coloursOf(page, { x: second.x, y: second.y, w: second.width, h: second.height }), 2);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#doc-zoom-modal').isVisible(), false);
    state = await readerSnapshot(page);
    assert.equal(state.curPage, 1);
  } finally {
    await app.close();
  }
});

test('thumbnails are drawn lazily and stale renders are dropped', async () => {
  const app = await openApp({
    fixtures: {
      'many.pdf': await colourPdf(500, { size: [200, 260] }),
      'other.pdf': await colourPdf(30, { size: [320, 240] }),
    },
  });
  const { page, dir } = app;
  try {
    await openAndWait(page, dir, 'many.pdf');
    await page.waitForFunction(() => document.querySelectorAll('#thumbs li').length === 500);
    await page.waitForFunction(() => document.querySelector('#thumbs li .thumb-slot img'));
    await settle(page);
    const first = await page.evaluate(() => ({
      height: document.getElementById('thumbs').scrollHeight,
      drawn: document.querySelectorAll('#thumbs img').length,
    }));
    assert.ok(first.height > 500 * 100, `list height ${first.height}`);
    assert.ok(first.drawn >= 3 && first.drawn <= 20, `drawn ${first.drawn}`);
    // The drawn picture is the page's.
    const thumb = (await boxesOf(page, '#thumbs li'))[0];
    const [colour] = await pixelsAt(page, [[thumb.x + thumb.w / 2, thumb.y + thumb.h * 0.75]]);
    assert.ok(near(colour, colourOf(1)), String(colour));
    await page.evaluate(() => { document.getElementById('sidebar').scrollTop = 1e9; });
    await page.waitForFunction(() => document.querySelector('#thumbs li[data-page="500"] img'));
    await settle(page);
    const drawn = await page.evaluate(() => document.querySelectorAll('#thumbs img').length);
    assert.ok(drawn <= 2 * first.drawn + 4, `drawn after the jump ${drawn}`);
    assert.equal(await page.evaluate(() => document.querySelector('#thumbs li[data-page="250"] img')), null);
    // A thumbnail click goes to its page.
    await page.click('#thumbs li[data-page="499"]');
    await page.waitForFunction(() => document.getElementById('pageinfo').textContent === '499 / 500');

    // Renders queued for this document answer null once another one is open.
    const stale = await page.evaluate(async (file) => {
      const reader = await import('/src/reader.js');
      const { openPathSmart } = await import('/src/shell.js');
      const pending = [];
      for (let p = 1; p <= 300; p++) pending.push(reader.renderPage(p, 0.9 + p / 10000, 3));
      await openPathSmart(file);
      const results = await Promise.all(pending);
      return { nulls: results.filter((r) => r === null).length, keys: reader.readerInternals().cacheKeys };
    }, `${dir}/other.pdf`);
    assert.ok(stale.nulls >= 250, `nulls ${stale.nulls}`);
    const scales = stale.keys.map((k) => Number(k.split('@')[1]));
    assert.ok(scales.every((s) => !(s > 0.9 && s <= 0.931)), stale.keys.join(' '));
    assert.equal(await label(page), '1 / 30');
  } finally {
    await app.close();
  }
});

// Page sizes are measured in idle periods, or every 180 ms where the browser
// has no idle callback (as in the window's web view).
for (const idle of [true, false]) {
  test(`page sizes measured ${idle ? 'in idle callbacks' : 'on the timer fallback'}`, async () => {
    const wide = (p) => p === 3 || p === 15;
    const app = await openApp({
      fixtures: { 'mixed.pdf': await colourPdf(20, { size: (p) => (wide(p) ? [600, 300] : [300, 400]) }) },
      beforeGoto: async (page) => {
        if (!idle) await page.addInitScript(() => { delete window.requestIdleCallback; window.requestIdleCallback = undefined; });
      },
    });
    const { page, dir } = app;
    try {
      assert.equal(await page.evaluate(() => typeof window.requestIdleCallback === 'function'), idle);
      await openAndWait(page, dir, 'mixed.pdf');
      await page.click('.mode-btn[data-mode="vertical"]');
      await page.waitForFunction(() => {
        const slot = document.querySelector('.page-slot[data-page="15"]');
        return slot && slot.offsetWidth > 1.5 * slot.offsetHeight;
      }, null, { timeout: 5000 });
      const ratios = await page.evaluate(() => [...document.querySelectorAll('.page-slot')]
        .map((slot) => Math.round((slot.offsetWidth / slot.offsetHeight) * 100) / 100));
      ratios.forEach((ratio, i) => assert.equal(ratio, wide(i + 1) ? 2 : 0.75, `page ${i + 1}`));
    } finally {
      await app.close();
    }
  });
}
