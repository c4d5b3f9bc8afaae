// Printing in the real window: the web view's print request reaches the
// host's print double (print-<n>.pdf in the app data folder), one sheet per
// page, and the page's event stream comes back afterwards.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/print.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { pngBytes, writeFixture } from '../ui/e2e/harness.mjs';
import { startWindow, waitFor } from './harness.mjs';

const A4 = [595.28, 841.89];

async function a4Pdf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage(A4);
    page.drawRectangle({ x: 40, y: 40, width: 515, height: 760, borderColor: rgb(0, 0, 1), borderWidth: 4 });
    page.drawText(`page ${i}`, { x: 60, y: 760, size: 28, font });
  }
  return Buffer.from(await doc.save());
}

function findPrints(folder) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/^print-\d+\.pdf$/u.test(entry.name)) found.push(full);
    }
  };
  walk(folder);
  return found.sort();
}

const pageCount = (file) => Number(/Pages:\s+(\d+)/u.exec(execFileSync('pdfinfo', [file]).toString())[1]);

// Images per page, from pdfimages' list.
function imagesPerPage(file) {
  const rows = execFileSync('pdfimages', ['-list', file]).toString().split('\n').slice(2).filter((l) => l.trim());
  const counts = new Map();
  for (const row of rows) {
    const pageNo = Number(row.trim().split(/\s+/u)[0]);
    counts.set(pageNo, (counts.get(pageNo) || 0) + 1);
  }
  return [...counts.entries()].sort((a, b) => a[0] - b[0]).map(([, n]) => n);
}

test('Print in the real window: five A4 pages give five sheets, one picture each', { timeout: 120000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-print-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const pdf = writeFixture(files, 'five.pdf', await a4Pdf(5));
  writeFixture(files, 'after.png', pngBytes());
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage(
      "return !document.getElementById('btn-print-top').disabled;"), 'the PDF in the reader');
    await app.evalInPage(`
      window.__printEvents = [];
      for (const name of ['beforeprint', 'afterprint']) addEventListener(name, () => window.__printEvents.push(name));
      document.getElementById('btn-print-top').click();
      return true;`);
    const [sheetFile] = await waitFor(() => {
      const prints = findPrints(path.join(root, 'config'));
      return prints.length ? prints : null;
    }, 'print-1.pdf', 60000, 250);
    assert.equal(path.basename(sheetFile), 'print-1.pdf');
    assert.equal(pageCount(sheetFile), 5);
    assert.deepEqual(imagesPerPage(sheetFile), [1, 1, 1, 1, 1]);

    // The print ended: the layer is gone and the event stream is back, so a
    // second launch still reaches the page.
    await waitFor(() => app.evalInPage(
      "return !document.getElementById('print-layer') && !document.body.classList.contains('printing');"),
    'the clean-up after printing');
    assert.deepEqual(await app.evalInPage('return window.__printEvents;'), ['beforeprint', 'afterprint']);
    const handed = await app.post('/test/second-launch', { argv: ['tarnel', 'after.png'], cwd: files });
    assert.equal(handed.status, 200);
    await waitFor(() => app.evalInPage(
      "return (await import('/src/entry.js')).currentMedia.path?.endsWith('after.png') ?? false;"),
    'the launched file after printing');
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

// The share of a sheet's pixels in the theme's dark ground (#1b1b1d), per sheet.
function darkShares(file, dir) {
  execFileSync('pdftoppm', ['-r', '20', file, path.join(dir, 'sheet')]);
  return readdirSync(dir).filter((name) => name.endsWith('.ppm')).sort().map((name) => {
    const ppm = readFileSync(path.join(dir, name));
    const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/u);
    let dark = 0;
    const pixels = Number(header[1]) * Number(header[2]);
    for (let at = header[0].length; at + 2 < ppm.length; at += 3) {
      if (ppm[at] < 60 && ppm[at + 1] < 60 && ppm[at + 2] < 60) dark += 1;
    }
    return dark / pixels;
  });
}

test('Printed sheets are white paper around portrait and landscape pages', { timeout: 120000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-print-'));
  const files = path.join(root, 'files');
  const sheets = path.join(root, 'sheets');
  mkdirSync(files);
  mkdirSync(sheets);
  const doc = await PDFDocument.create();
  for (const size of [A4, [A4[1], A4[0]], A4]) {
    const page = doc.addPage(size);
    page.drawRectangle({ x: 20, y: 20, width: size[0] - 40, height: size[1] - 40, borderColor: rgb(0, 0, 1), borderWidth: 2 });
  }
  const pdf = writeFixture(files, 'mixed.pdf', Buffer.from(await doc.save()));
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage(
      "return !document.getElementById('btn-print-top').disabled;"), 'the PDF in the reader');
    await app.evalInPage("document.getElementById('btn-print-top').click(); return true;");
    const [sheetFile] = await waitFor(() => {
      const prints = findPrints(path.join(root, 'config'));
      return prints.length ? prints : null;
    }, 'print-1.pdf', 60000, 250);
    await waitFor(() => app.evalInPage("return !document.getElementById('print-layer');"), 'the end of printing');
    const shares = darkShares(sheetFile, sheets);
    assert.equal(shares.length, 3);
    assert.ok(shares.every((share) => share < 0.001), JSON.stringify(shares));
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
