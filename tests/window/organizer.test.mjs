// The organize tab in the real window: card pictures stay drawn through
// fullscreen and back, and after the tab was hidden and shown again.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/organizer.test.mjs
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, rgb } from 'pdf-lib';
import { repoRoot, writeFixture } from '../ui/e2e/harness.mjs';
import { startWindow, waitFor, sleep, windowId, windowGeometry } from './harness.mjs';

async function greenPdf(pages) {
  const doc = await PDFDocument.create();
  for (let i = 0; i < pages; i++) {
    doc.addPage([300, 400]).drawRectangle({ x: 0, y: 0, width: 300, height: 400, color: rgb(0, 0.6, 0) });
  }
  return Buffer.from(await doc.save());
}

// Screen colours at page points of the window.
function screenColours(points) {
  const python = path.join(repoRoot, '.venv', 'bin', 'python');
  const out = execFileSync(python, ['-c',
    'import json,sys\nfrom PIL import ImageGrab\nim=ImageGrab.grab().convert("RGB")\n'
    + 'print(json.dumps([im.getpixel((int(x),int(y))) for x,y in json.loads(sys.argv[1])]))', JSON.stringify(points)]);
  return JSON.parse(String(out));
}

const green = ([r, g, b]) => r < 40 && g > 120 && g < 190 && b < 40;

test('organizer cards stay drawn through fullscreen and a tab change', { timeout: 90000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-organize-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const pdf = writeFixture(files, 'four.pdf', await greenPdf(4));
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage("return !document.getElementById('btn-print-top').disabled;"), 'the PDF');
    const centres = async () => {
      const { x, y } = windowGeometry(windowId());
      const boxes = await app.evalInPage(`return [...document.querySelectorAll('#page-grid .page-card canvas')]
        .map((c) => { const r = c.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });`);
      return boxes.map(([bx, by]) => [x + bx, y + by]);
    };
    const allGreen = async () => {
      const points = await centres();
      return points.length === 4 && screenColours(points).every(green);
    };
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
