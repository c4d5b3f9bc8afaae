// The organize tab in the real window: card pictures stay drawn through
// fullscreen and back, and after the tab was hidden and shown again.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/organizer.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, rgb } from 'pdf-lib';
import { writeFixture } from '../ui/e2e/harness.mjs';
import { startWindow, waitFor, sleep, windowId, windowGeometry, xdotool, screenColours } from './harness.mjs';

async function greenPdf(pages) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) {
    doc.addPage([300, 400]).drawRectangle({ x: 0, y: 0, width: 300, height: 400, color: rgb(0, 0.6, 0) });
  }
  return Buffer.from(await doc.save());
}

const green = ([r, g, b]) => r < 40 && g > 120 && g < 190 && b < 40;

// Screen points of the card pictures' centres.
async function cardCentres(app) {
  const { x, y } = windowGeometry(windowId());
  const boxes = await app.evalInPage(`return [...document.querySelectorAll('#page-grid .page-card canvas')]
    .map((c) => { const r = c.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });`);
  return boxes.map(([bx, by]) => [x + bx, y + by]);
}

async function cardsGreen(app, count) {
  const points = await cardCentres(app);
  return points.length === count && screenColours(points).every(green);
}

// The window on a four-page green PDF, the reader showing it.
async function openFourPages() {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-organize-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const pdf = writeFixture(files, 'four.pdf', await greenPdf(4));
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage("return !document.getElementById('btn-print-top').disabled;"), 'the PDF');
  } catch (err) {
    await app.stop();
    throw err;
  }
  return { root, app };
}

test('organizer cards stay drawn through fullscreen and a tab change', { timeout: 90000 }, async () => {
  const { root, app } = await openFourPages();
  try {
    const allGreen = () => cardsGreen(app, 4);
    await app.evalInPage("document.querySelector('.tab[data-tab=organize]').click(); return true;");
    await waitFor(allGreen, 'drawn cards');

    await app.evalInPage("document.getElementById('btn-fullscreen').click(); return true;");
    await waitFor(() => app.evalInPage("return document.body.classList.contains('immersive-fullscreen');"), 'fullscreen');
    await sleep(800);
    await waitFor(allGreen, 'drawn cards in fullscreen');
    await app.evalInPage("(await import('/src/main.js')).toggleFs(); return true;");
    await waitFor(() => app.evalInPage("return !document.body.classList.contains('immersive-fullscreen');"), 'windowed');
    await sleep(800);
    await waitFor(allGreen, 'drawn cards after fullscreen');

    await app.evalInPage("document.querySelector('.tab[data-tab=read]').click(); return true;");
    await sleep(300);
    await app.evalInPage("document.querySelector('.tab[data-tab=organize]').click(); return true;");
    await waitFor(allGreen, 'drawn cards after the tab was hidden');
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('a card dragged by the mouse keeps its picture', { timeout: 90000 }, async () => {
  const { root, app } = await openFourPages();
  try {
    await app.evalInPage("document.querySelector('.tab[data-tab=organize]').click(); return true;");
    await waitFor(() => cardsGreen(app, 4), 'drawn cards');

    // Card 1 behind card 3: pressed at its centre, moved in steps to the
    // right edge of card 3, released.
    const [first, , third] = await cardCentres(app);
    const width = await app.evalInPage(
      "return document.querySelector('#page-grid .page-card').getBoundingClientRect().width;");
    xdotool('mousemove', Math.round(first[0]), Math.round(first[1]));
    xdotool('mousedown', 1);
    const target = [third[0] + width * 0.4, third[1]];
    for (let step = 1; step <= 12; step++) {
      const x = first[0] + ((target[0] - first[0]) * step) / 12;
      const y = first[1] + ((target[1] - first[1]) * step) / 12;
      xdotool('mousemove', Math.round(x), Math.round(y));
      await sleep(40);
    }
    // Held a moment over the drop place, as a hand does.
    for (let wiggle = 0; wiggle < 10; wiggle++) {
      xdotool('mousemove', Math.round(target[0]) + (wiggle % 2), Math.round(target[1]));
      await sleep(150);
    }
    xdotool('mouseup', 1);
    const order = await waitFor(async () => {
      const pages = await app.evalInPage("return (await import('/src/organizer.js')).organizeState.items.map((i) => i.page);");
      return pages.join() === '1,2,0,3' ? pages : null;
    }, 'the new order');
    assert.deepEqual(order, [1, 2, 0, 3]);
    await waitFor(() => cardsGreen(app, 4), 'every card drawn after the drag');
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
