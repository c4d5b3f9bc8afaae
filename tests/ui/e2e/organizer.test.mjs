// The organize tab, Save and Print in test mode: selection rules, the
// context menu, rotation, dragging, Extract, Add files, Save and the print
// layer, all through the page the way a user drives it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { PDFDocument, degrees, rgb } from 'pdf-lib';
import { openApp, pngBytes } from './harness.mjs';
import { boxesOf, callReader, pixelsAt, settle } from './reader-harness.mjs';

// Six pages told apart by their widths: page i is 200 + 10 i points wide.
async function widthsPdf(count = 6) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < count; i++) {
    const page = doc.addPage([200 + 10 * i, 300]);
    page.drawRectangle({ x: 0, y: 0, width: 100, height: 300, color: rgb(1, 0, 0) });
  }
  return Buffer.from(await doc.save());
}

async function widthsOf(file) {
  const doc = await PDFDocument.load(readFileSync(file));
  return doc.getPages().map((p) => Math.round(p.getWidth()));
}

function protectedCopy(dir, bytes) {
  const plain = path.join(dir, 'plain.pdf');
  const locked = path.join(dir, 'locked.pdf');
  writeFileSync(plain, bytes);
  execFileSync('qpdf', ['--encrypt', 'pw', 'pw', '256', '--', plain, locked]);
  return locked;
}

async function openPdf(app, name) {
  await app.page.evaluate(async (file) => {
    const shell = await import('/src/shell.js');
    await shell.openPathSmart(file);
  }, path.join(app.dir, name));
}

const cards = (page) => page.locator('#page-grid .page-card');
const card = (page, position) => cards(page).nth(position - 1);

async function gridState(page) {
  return page.evaluate(async () => {
    const { organizeState } = await import('/src/organizer.js');
    const shown = [...document.querySelectorAll('#page-grid .page-card')];
    return {
      pages: organizeState.items.map((item) => item.page),
      added: organizeState.items.map((item) => item.added),
      selected: shown.map((el, i) => (el.classList.contains('selected') ? i + 1 : 0)).filter(Boolean),
      badges: shown.map((el) => el.querySelector('.pc-num').textContent),
      rotations: shown.map((el) => el.querySelector('.pc-rot').textContent),
      uidsMatch: shown.every((el, i) => Number(el.dataset.uid) === organizeState.items[i].uid),
      info: document.getElementById('pageinfo').textContent,
      buttons: ['btn-extract', 'btn-print', 'btn-delete'].map((id) => !document.getElementById(id).disabled),
    };
  });
}

async function waitStatus(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source, 'u').test(document.getElementById('status').textContent),
    pattern.source, { timeout: 10000 });
}

// SortableJS samples the pointer every 50 ms: move in steps and pause.
async function dragCard(page, from, to, after = true) {
  const a = await card(page, from).boundingBox();
  const b = await card(page, to).boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  const endX = after ? b.x + b.width * 0.8 : b.x + b.width * 0.2;
  const endY = b.y + b.height / 2;
  for (let i = 1; i <= 8; i++) {
    await page.mouse.move(a.x + a.width / 2 + ((endX - a.x - a.width / 2) * i) / 8, a.y + a.height / 2 + ((endY - a.y - a.height / 2) * i) / 8);
    await page.waitForTimeout(60);
  }
  await page.waitForTimeout(60);
  await page.mouse.up();
}

test('organizer: selection, menu, rotation, drag, extract, add files, delete, save', async () => {
  const six = await widthsPdf();
  const app = await openApp({ fixtures: { 'six.pdf': six, 'dot.png': pngBytes() } });
  const { page, dir } = app;
  try {
    await page.setViewportSize({ width: 1320, height: 860 });
    await openPdf(app, 'six.pdf');

    // Nothing changed: Save writes the open document byte for byte.
    const same = path.join(dir, 'same.pdf');
    await app.test('dialog', [same]);
    await page.click('#btn-save');
    await waitStatus(page, /저장 완료/u);
    assert.ok(readFileSync(same).equals(six));

    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 6);
    let state = await gridState(page);
    assert.deepEqual(state.badges, ['1', '2', '3', '4', '5', '6']);
    assert.deepEqual(state.buttons, [false, false, false]);
    assert.equal(state.info, '6');

    // Shift ranges from the anchor; Ctrl toggles one card.
    await card(page, 2).click();
    await card(page, 5).click({ modifiers: ['Shift'] });
    state = await gridState(page);
    assert.deepEqual(state.selected, [2, 3, 4, 5]);
    assert.equal(state.info, '6 · 선택 4');
    await card(page, 1).click({ modifiers: ['Shift'] });
    assert.deepEqual((await gridState(page)).selected, [1, 2, 3, 4, 5]);
    await card(page, 3).click({ modifiers: ['Control'] });
    state = await gridState(page);
    assert.deepEqual(state.selected, [1, 2, 4, 5]);
    assert.deepEqual(state.buttons, [true, true, true]);

    // Right-click on an unselected card selects it alone; on a selected one keeps all.
    await card(page, 6).click({ button: 'right' });
    state = await gridState(page);
    assert.deepEqual(state.selected, [6]);
    assert.equal(state.info, '6 · 선택 1');
    assert.deepEqual(state.buttons, [true, true, true]);
    assert.equal(await page.locator('#ctxmenu').isVisible(), true);
    await page.click('.organize-hint');
    assert.equal(await page.locator('#ctxmenu').isVisible(), false);
    await card(page, 1).click({ modifiers: ['Control'] });
    await card(page, 1).click({ button: 'right' });
    assert.deepEqual((await gridState(page)).selected, [1, 6]);
    // The menu stays inside the window near its right and bottom edges.
    await page.evaluate(() => {
      const el = document.querySelector('#page-grid .page-card');
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 1315, clientY: 855 }));
    });
    const menu = await page.locator('#ctxmenu').boundingBox();
    assert.ok(menu.x + menu.width <= 1320 - 8 + 0.5 && menu.y + menu.height <= 860 - 8 + 0.5, JSON.stringify(menu));
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#ctxmenu').isVisible(), false);

    // Four rotations of card 1 through the menu.
    await card(page, 1).click();
    const seen = [];
    for (let i = 0; i < 4; i++) {
      await card(page, 1).click({ button: 'right' });
      await page.click('#ctxmenu [data-act="rotate"]');
      seen.push((await gridState(page)).rotations[0]);
    }
    assert.deepEqual(seen, ['90°', '180°', '270°', '']);

    // Card 1 dragged behind card 3.
    await dragCard(page, 1, 3, true);
    state = await gridState(page);
    assert.deepEqual(state.pages, [1, 2, 0, 3, 4, 5]);
    assert.deepEqual(state.badges, ['1', '2', '3', '4', '5', '6']);
    assert.ok(state.uidsMatch);

    // Page 4 (position 4) in front of page 2 (position 1); select both in
    // either order: Extract writes grid order, without the view's rotation.
    await dragCard(page, 4, 1, false);
    state = await gridState(page);
    assert.deepEqual(state.pages, [3, 1, 2, 0, 4, 5]);
    await card(page, 2).click();
    await card(page, 1).click({ modifiers: ['Control'] });
    await page.evaluate(async () => { (await import('/src/reader.js')).readerState.rotation = 90; });
    const extracted = path.join(dir, 'extracted.pdf');
    await app.test('dialog', [extracted]);
    await page.click('#btn-extract');
    await waitStatus(page, /^2 페이지 → 저장 완료$/u);
    assert.deepEqual(await widthsOf(extracted), [230, 210]);
    assert.deepEqual((await PDFDocument.load(readFileSync(extracted))).getPages().map((p) => p.getRotation().angle), [0, 0]);
    // A cancelled save dialog writes nothing.
    await app.test('dialog', [null]);
    await page.click('#btn-extract');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#status').textContent(), '2 페이지 → 저장 완료');
    await page.evaluate(async () => { (await import('/src/reader.js')).readerState.rotation = 0; });

    // Add files: a protected PDF whose prompt is cancelled, then an image.
    const locked = protectedCopy(dir, await widthsPdf(2));
    await app.test('dialog', [[locked, path.join(dir, 'dot.png')]]);
    await page.click('#btn-merge');
    await page.waitForSelector('#pdf-password-modal:not(.hidden)');
    await page.click('#pdf-password-cancel');
    await waitStatus(page, /^six\.pdf$/u);
    state = await gridState(page);
    assert.deepEqual(state.added, [false, false, false, false, false, false, true]);
    // A file that is not a PDF stops Add files with its name and the reason.
    writeFileSync(path.join(dir, 'fake.pdf'), 'not a pdf at all');
    await app.test('dialog', [[path.join(dir, 'dot.png'), path.join(dir, 'fake.pdf'), path.join(dir, 'dot.png')]]);
    await page.click('#btn-merge');
    await waitStatus(page, /^fake\.pdf: /u);
    assert.equal((await gridState(page)).pages.length, 8);

    // Save writes every card, in grid order.
    const saved = path.join(dir, 'saved.pdf');
    await app.test('dialog', [saved]);
    await page.click('#btn-save');
    await waitStatus(page, /^저장 완료$/u);
    assert.deepEqual(await widthsOf(saved), [230, 210, 220, 200, 240, 250, 1, 1]);

    // Delete everything, leave and come back: the document's pages again.
    await card(page, 1).click();
    await card(page, 8).click({ modifiers: ['Shift'] });
    await page.click('#btn-delete');
    state = await gridState(page);
    assert.deepEqual([state.pages.length, state.info, state.buttons], [0, '0', [false, false, false]]);
    await page.click('.tab[data-tab="read"]');
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 6);
    assert.deepEqual((await gridState(page)).pages, [0, 1, 2, 3, 4, 5]);
  } finally {
    await app.close();
  }
});

// window.print() only counts its calls.
async function countPrints(page) {
  await page.addInitScript(() => {
    window.__prints = 0;
    window.print = () => { window.__prints += 1; };
  });
}

// The print layer as window.print() sees it.
async function printLayerState(page) {
  return page.evaluate(async () => {
    const layer = document.getElementById('print-layer');
    const images = layer ? [...layer.querySelectorAll('.print-page > img')] : [];
    const probes = [];
    for (const img of images) {
      await img.decode().catch(() => {});
      const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const at = (fx, fy) => [...ctx.getImageData(Math.floor(img.naturalWidth * fx), Math.floor(img.naturalHeight * fy), 1, 1).data.slice(0, 3)];
      probes.push({ w: img.naturalWidth, h: img.naturalHeight, left: at(0.1, 0.5), right: at(0.9, 0.5), top: at(0.5, 0.1), bottom: at(0.5, 0.9) });
    }
    return {
      layer: Boolean(layer), last: document.body.lastElementChild === layer, printing: document.body.classList.contains('printing'),
      pages: images.length, probes, status: document.getElementById('status').textContent,
    };
  });
}

const red = ([r, g, b]) => r > 200 && g < 60 && b < 60;
const white = ([r, g, b]) => r > 230 && g > 230 && b > 230;

test('printing: nothing open, the layer, clean-up, a second print, view rotation and mirror', async () => {
  const app = await openApp({
    fixtures: { 'six.pdf': await widthsPdf(), 'broken.pdf': Buffer.from('%PDF-1.4 broken') },
    beforeGoto: countPrints,
  });
  const { page } = app;
  try {
    await page.clock.install();
    await page.evaluate(async () => (await import('/src/pdf_output.js')).printCurrent());
    assert.equal(await page.locator('#status').textContent(), '인쇄할 내용이 없습니다');

    await openPdf(app, 'six.pdf');
    await page.click('#btn-print-top');
    await page.waitForFunction(() => window.__prints === 1, null, { timeout: 20000 });
    let state = await printLayerState(page);
    assert.deepEqual([state.layer, state.last, state.printing, state.pages], [true, true, true, 6]);
    assert.deepEqual(state.probes.map((p) => [p.w, p.h]), [0, 1, 2, 3, 4, 5].map((i) => [400 + 20 * i, 600]));
    assert.ok(state.probes.every((p) => red(p.left) && white(p.right)));

    // The dialog ends: everything goes.
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    state = await printLayerState(page);
    assert.deepEqual([state.layer, state.printing, state.status], [false, false, '']);

    // Rotated 90 degrees and mirrored: the pictures carry both. Without an
    // end of printing, the clean-up comes after 60 s.
    await page.evaluate(async () => {
      const { readerState } = await import('/src/reader.js');
      readerState.rotation = 90;
      readerState.flipH = true;
    });
    await page.click('#btn-print-top');
    await page.waitForFunction(() => window.__prints === 2, null, { timeout: 20000 });
    state = await printLayerState(page);
    assert.deepEqual(state.probes.map((p) => [p.w, p.h]), [0, 1, 2, 3, 4, 5].map((i) => [600, 400 + 20 * i]));
    // Red was on the left; turned clockwise it is at the top, where the mirror keeps it.
    assert.ok(state.probes.every((p) => red(p.top) && white(p.bottom)), JSON.stringify(state.probes[0]));

    // A second print while the first layer is still up replaces it.
    await page.evaluate(async () => { (await import('/src/reader.js')).readerState.flipH = false; });
    await page.click('#btn-print-top');
    await page.waitForFunction(() => window.__prints === 3, null, { timeout: 20000 });
    assert.equal(await page.locator('#print-layer').count(), 1);
    await page.clock.fastForward(59000);
    assert.equal((await printLayerState(page)).printing, true);
    await page.clock.fastForward(2000);
    state = await printLayerState(page);
    assert.deepEqual([state.layer, state.printing, state.status], [false, false, '']);

    // Two prints started together: the newer supersedes the older, so one
    // dialog opens on one full layer.
    await page.evaluate(async () => {
      const { printCurrent } = await import('/src/pdf_output.js');
      await Promise.all([printCurrent(), printCurrent()]);
    });
    assert.equal(await page.evaluate(() => window.__prints), 4);
    assert.equal(await page.locator('#print-layer').count(), 1);
    state = await printLayerState(page);
    assert.deepEqual([state.last, state.printing, state.pages], [true, true, 6]);
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    state = await printLayerState(page);
    assert.deepEqual([state.layer, state.printing, state.status], [false, false, '']);

    // A PDF that does not parse: print.fail with the reason, no layer left.
    await page.evaluate(async () => {
      const { printPdfBytesLazy } = await import('/src/entry.js');
      const { setStatus } = await import('/src/shell.js');
      const { t } = await import('/src/i18n.js');
      await printPdfBytesLazy(new TextEncoder().encode('%PDF-1.4 broken'), setStatus, null)
        .catch((err) => setStatus(`${t('print.fail')}: ${err.message}`));
    });
    assert.match(await page.locator('#status').textContent(), /^인쇄 실패: ./u);
    assert.equal(await page.locator('#print-layer').count(), 0);

    // From the organizer: two of six cards selected print those two only.
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 6);
    await card(page, 2).click();
    await card(page, 5).click({ modifiers: ['Control'] });
    await card(page, 5).click({ button: 'right' });
    await page.click('#ctxmenu [data-act="print"]');
    await page.waitForFunction(() => window.__prints === 5, null, { timeout: 20000 });
    state = await printLayerState(page);
    assert.deepEqual(state.probes.map((p) => [p.w, p.h]), [[600, 420], [600, 480]]);
  } finally {
    await app.close();
  }
});

function pillowImage(format, width, height) {
  const python = path.join(path.dirname(new URL(import.meta.url).pathname), '../../../.venv/bin/python');
  return execFileSync(python, ['-c',
    `import io,sys\nfrom PIL import Image\nim=Image.new("RGB",(${width},${height}),(200,30,30))\n`
    + `b=io.BytesIO(); im.save(b,"${format}"); sys.stdout.buffer.write(b.getvalue())`]);
}

test('an open image: converted on tab entry, WebP added, extracted, printed, zoomed', async () => {
  const app = await openApp({
    fixtures: { 'shot.png': pillowImage('PNG', 30, 20), 'pic.webp': pillowImage('WEBP', 40, 25), 'bad.png': Buffer.from('nope') },
    beforeGoto: countPrints,
  });
  const { page, dir } = app;
  try {
    await openPdf(app, 'shot.png');
    await page.click('.tab[data-tab="organize"]');
    await waitStatus(page, /이미지를 PDF로 변환했습니다/u);
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card.added').length === 1);

    // An undecodable image stops Add files with its name; the grid stays.
    await app.test('dialog', [[path.join(dir, 'bad.png')]]);
    await page.click('#btn-merge');
    await waitStatus(page, /^bad\.png: /u);
    assert.equal(await cards(page).count(), 1);
    await app.test('dialog', [[path.join(dir, 'pic.webp')]]);
    await page.click('#btn-merge');
    await waitStatus(page, /^shot\.png$/u);
    assert.equal(await cards(page).count(), 2);

    // No PDF is open: Extract and Print build from the added pages alone.
    await card(page, 1).click();
    await card(page, 2).click({ modifiers: ['Shift'] });
    const extracted = path.join(dir, 'images.pdf');
    await app.test('dialog', [extracted]);
    await page.click('#btn-extract');
    await waitStatus(page, /^2 페이지 → 저장 완료$/u);
    assert.deepEqual(await widthsOf(extracted), [30, 40]);
    await page.click('#btn-print');
    await page.waitForFunction(() => window.__prints === 1, null, { timeout: 20000 });
    assert.deepEqual((await printLayerState(page)).probes.map((p) => [p.w, p.h]), [[60, 40], [80, 50]]);
    await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));

    // The zoom dialog shows the card's own document.
    await card(page, 2).dblclick();
    await page.waitForSelector('#doc-zoom-modal:not(.hidden)');
    assert.equal(await page.locator('#doc-zoom-title').textContent(), '정리 · 편집 확대 보기');
    await page.keyboard.press('Escape');

    // In the read tab the open image prints as itself, one page of its size.
    await page.click('.tab[data-tab="read"]');
    await page.click('#btn-print-top');
    await page.waitForFunction(() => window.__prints === 2, null, { timeout: 20000 });
    assert.deepEqual((await printLayerState(page)).probes.map((p) => [p.w, p.h]), [[60, 40]]);
  } finally {
    await app.close();
  }
});

// Two 200 x 300 pages with a red square in the top-left corner of their
// content; the second is stored turned by 90 degrees.
async function cornerPdf() {
  const doc = await PDFDocument.create();
  for (const own of [0, 90]) {
    const page = doc.addPage([200, 300]);
    page.drawRectangle({ x: 0, y: 240, width: 60, height: 60, color: rgb(1, 0, 0) });
    if (own) page.setRotation(degrees(own));
  }
  return Buffer.from(await doc.save());
}

const GRID = 10;
// The sample points of a 10 x 10 grid over a w x h box at (x, y).
const gridPoints = ({ x = 0, y = 0, w, h }) => Array.from({ length: GRID * GRID },
  (_, i) => [x + ((i % GRID) + 0.5) * (w / GRID), y + (Math.floor(i / GRID) + 0.5) * (h / GRID)]);
const redMarks = (colours) => colours.map((c) => (red(c) ? 'R' : '.')).join('');

// Page `pageNo` of a PDF file as pdftoppm draws it: its shape and red marks.
function fileGrid(file, pageNo) {
  const ppm = execFileSync('pdftoppm', ['-r', '36', '-f', String(pageNo), '-l', String(pageNo), file]);
  const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/u);
  const [w, h] = [Number(header[1]), Number(header[2])];
  const colours = gridPoints({ w, h }).map(([px, py]) => {
    const at = header[0].length + (Math.floor(py) * w + Math.floor(px)) * 3;
    return [ppm[at], ppm[at + 1], ppm[at + 2]];
  });
  return { landscape: w > h, marks: redMarks(colours) };
}

// Every picture of the print layer: its shape and red marks.
function printGrids(page) {
  return page.evaluate(async (points) => {
    const out = [];
    for (const img of document.querySelectorAll('#print-layer .print-page > img')) {
      await img.decode().catch(() => {});
      const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const colours = points.map(([fx, fy]) => [...ctx.getImageData(
        Math.floor(fx * img.naturalWidth), Math.floor(fy * img.naturalHeight), 1, 1).data.slice(0, 3)]);
      out.push({ landscape: img.naturalWidth > img.naturalHeight, colours });
    }
    return out;
  }, gridPoints({ w: 1, h: 1 }));
}

test('Save and Print of a mirrored view at each turn give the pages the reader shows', async () => {
  const app = await openApp({
    fixtures: { 'corner.pdf': await cornerPdf() },
    beforeGoto: countPrints,
  });
  const { page, dir } = app;
  try {
    await page.setViewportSize({ width: 1200, height: 900 });
    await openPdf(app, 'corner.pdf');
    assert.equal(await callReader(page, 'toggleReaderFlip'), true);
    for (const turn of [0, 90, 180, 270]) {
      if (turn) await callReader(page, 'rotateReader', 90);
      const shown = [];
      for (const pageNo of [1, 2]) {
        await callReader(page, 'goToPage', pageNo);
        await settle(page);
        const [box] = (await boxesOf(page, '#viewer canvas.page-canvas')).filter((b) => b.w > 0);
        shown.push({ landscape: box.w > box.h, marks: redMarks(await pixelsAt(page, gridPoints(box))) });
      }
      assert.ok(shown.every((s) => s.marks.includes('R')), `turn ${turn}: ${JSON.stringify(shown)}`);

      const saved = path.join(dir, `mirrored-${turn}.pdf`);
      await app.test('dialog', [saved]);
      await page.click('#btn-save');
      await waitStatus(page, /저장 완료/u);
      assert.deepEqual([fileGrid(saved, 1), fileGrid(saved, 2)], shown, `saved at turn ${turn}`);

      const prints = await page.evaluate(() => window.__prints);
      await page.click('#btn-print-top');
      await page.waitForFunction((n) => window.__prints === n + 1, prints, { timeout: 20000 });
      const printed = (await printGrids(page)).map((p) => ({ landscape: p.landscape, marks: redMarks(p.colours) }));
      assert.deepEqual(printed, shown, `printed at turn ${turn}`);
      await page.evaluate(() => window.dispatchEvent(new Event('afterprint')));
    }
  } finally {
    await app.close();
  }
});
