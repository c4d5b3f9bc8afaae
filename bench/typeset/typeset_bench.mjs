// Typeset benchmark, each figure beside a peer measured in the same run:
// - cold full-stage OCR ("jpn+eng+kor") in headless Chromium at device pixel
//   ratio 1 and 2 (and in the real window with --window under X), beside
//   tesseract.js in Node on the same PNG (target: within 1.3x);
// - a 30-line bubble run at 200 ms provider latency, beside the page's own
//   OCR plus 30 x 200 ms (target: within 1.1x);
// - translateText beside curl to the same fake (target: under 15 ms more);
// - redraw per keystroke in the box editor with 300 boxes (target: under 16 ms).
//
//   node bench/typeset/typeset_bench.mjs [--window] [--runs 5] [--only ocr|bubble|translate|redraw]
//
// TARNEL_BIN selects the program (default build/tarnel).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { openApp, repoRoot, startTlsFake, writeFixture } from '../../tests/ui/e2e/harness.mjs';
import { openAndWait } from '../../tests/ui/e2e/reader-harness.mjs';
import { textPdf } from '../../tests/fixtures/typeset_pdfs.mjs';
import { median } from '../bench_args.mjs';

const require = createRequire(import.meta.url);
const Tesseract = require('tesseract.js');

const args = process.argv.slice(2);
const RUNS = Number(args[args.indexOf('--runs') + 1]) || 5;
const WITH_WINDOW = args.includes('--window');
const ONLY = args.includes('--only') ? args[args.indexOf('--only') + 1] : null;
const wanted = (name) => !ONLY || ONLY === name;
const LATENCY_MS = 200;
const BUBBLE_LINES = 30;
const PROVIDER_HOSTS = ['generativelanguage.googleapis.com', 'api.openai.com', 'api.anthropic.com', 'api.x.ai'];
const LANG_DIR = path.join(repoRoot, 'build', 'dist', 'vendor', 'ocr-lang');

const ms = (value) => `${value.toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

// Runs in the page: a fresh OCR worker over a copy of the stage; answers the
// time and the stage as PNG (for the Node peer).
const STAGE_OCR = `
  const { runOcr } = await import('/src/text_panel.js');
  const stage = document.getElementById('edit-canvas');
  const copy = document.createElement('canvas');
  copy.width = stage.width;
  copy.height = stage.height;
  copy.getContext('2d').drawImage(stage, 0, 0);
  const start = performance.now();
  const data = await runOcr(copy, 'jpn+eng+kor');
  return { ms: performance.now() - start, lines: data.lines.length, png: copy.toDataURL('image/png'),
    size: [copy.width, copy.height] };`;

async function nodeOcr(pngDataUrl) {
  const file = path.join(tmpdir(), `tarnel-typeset-bench-${process.pid}.png`);
  writeFileSync(file, Buffer.from(pngDataUrl.split(',')[1], 'base64'));
  const start = performance.now();
  const worker = await Tesseract.createWorker('jpn+eng+kor', Tesseract.OEM.LSTM_ONLY,
    { langPath: LANG_DIR, cacheMethod: 'none', gzip: true });
  await worker.recognize(file);
  const elapsed = performance.now() - start;
  await worker.terminate();
  rmSync(file, { force: true });
  return elapsed;
}

async function chromiumApp(pdf, deviceScaleFactor, fake) {
  const app = await openApp({ fixtures: { 'doc.pdf': pdf }, contextOptions: { deviceScaleFactor, viewport: { width: 1280, height: 900 } } });
  await app.test('https-fake', { port: fake.port, ca: fake.ca });
  await openAndWait(app.page, app.dir, 'doc.pdf');
  await app.page.click('.tab[data-tab="edit"]');
  await app.page.waitForFunction(() => document.getElementById('edit-canvas').width > 100);
  return app;
}

const run = (app, script) => app.page.evaluate(new Function(`return (async () => {${script}})();`));

async function ocrFigures(pdf, fake) {
  for (const dpr of [1, 2]) {
    const app = await chromiumApp(pdf, dpr, fake);
    try {
      const page = await run(app, STAGE_OCR);
      const peer = await nodeOcr(page.png);
      console.log(`cold stage OCR, Chromium DPR ${dpr} (${page.size.join('x')} px, ${page.lines} lines): ${ms(page.ms)}`
        + ` | tesseract.js in Node: ${ms(peer)} | ratio ${ratio(page.ms, peer)} (target <= 1.3x)`);
    } finally {
      await app.close();
    }
  }
  if (WITH_WINDOW && process.env.DISPLAY) await windowOcr(pdf, fake);
}

async function windowOcr(pdf, fake) {
  const { startWindow, waitFor } = await import('../../tests/window/harness.mjs');
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-typeset-bench-'));
  const file = writeFixture(root, 'doc.pdf', pdf);
  const app = await startWindow([file], root);
  try {
    await app.mainLoaded();
    await app.post('/test/https-fake', { port: fake.port, ca: fake.ca });
    await waitFor(() => app.evalInPage('return Boolean((await import("/src/reader.js")).readerState.pdfDoc);'), 'the PDF');
    await app.evalInPage(`document.querySelector('.tab[data-tab="edit"]').click();`);
    await waitFor(() => app.evalInPage(`return document.getElementById('edit-canvas').width > 100;`), 'the stage');
    const page = await app.evalInPage(STAGE_OCR);
    const peer = await nodeOcr(page.png);
    console.log(`cold stage OCR, window (${page.size.join('x')} px): ${ms(page.ms)} | tesseract.js in Node: ${ms(peer)}`
      + ` | ratio ${ratio(page.ms, peer)} (target <= 1.3x)`);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

async function bubbleFigure(fake) {
  const lines = Array.from({ length: BUBBLE_LINES }, (_, i) => `LINE ${String(i + 1).padStart(2, '0')} TEXT`);
  // 30 lines do not fit at the fixture's size: a tall page of smaller type.
  const { PDFDocument, StandardFonts } = await import('pdf-lib');
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.HelveticaBold);
  const page = doc.addPage([600, 1600]);
  lines.forEach((line, i) => page.drawText(line, { x: 60, y: 1560 - i * 52, size: 26, font }));
  const app = await chromiumApp(Buffer.from(await doc.save()), 1, fake);
  try {
    await run(app, `const s = await import('/src/ai_settings.js');
      await s.saveAiSettings({ provider: 'openai', api_key: 'sk-delay${LATENCY_MS}', model: '', target_lang: 'Korean' });`);
    const ocr = await run(app, STAGE_OCR);
    const bubble = await run(app, `
      const { translateBubbles } = await import('/src/translate.js');
      const start = performance.now();
      await translateBubbles(() => {});
      const main = await import('/src/main.js');
      return { ms: performance.now() - start, boxes: (main.collectOverlays()[1] || []).length };`);
    const peer = ocr.ms + bubble.boxes * LATENCY_MS;
    console.log(`bubble run, ${bubble.boxes} lines at ${LATENCY_MS} ms: ${ms(bubble.ms)} | OCR ${ms(ocr.ms)} + `
      + `${bubble.boxes} x ${LATENCY_MS} ms = ${ms(peer)} | ratio ${ratio(bubble.ms, peer)} (target <= 1.1x)`);
  } finally {
    await app.close();
  }
}

async function translateFigure(fake) {
  const app = await chromiumApp(await textPdf([['A']]), 1, fake);
  try {
    await run(app, `const s = await import('/src/ai_settings.js');
      await s.saveAiSettings({ provider: 'openai', api_key: 'sk-good', model: '', target_lang: 'Korean' });`);
    const page = [];
    for (let i = 0; i < RUNS * 4; i++) {
      page.push(await run(app, `const s = await import('/src/ai_settings.js');
        const start = performance.now(); await s.translateText('hello'); return performance.now() - start;`));
    }
    const body = JSON.stringify({ model: 'gpt-4o-mini', messages: [{ role: 'user', content: 'hello' }], temperature: 0.3 });
    const curl = [];
    for (let i = 0; i < RUNS * 4; i++) {
      const start = performance.now();
      execFileSync('curl', ['-s', '-o', '/dev/null', '--cacert', fake.ca, '--resolve', `api.openai.com:443:127.0.0.1`,
        '--connect-to', `api.openai.com:443:127.0.0.1:${fake.port}`, '-H', 'Content-Type: application/json',
        '-H', 'Authorization: Bearer sk-good', '--data', body, 'https://api.openai.com/v1/chat/completions']);
      curl.push(performance.now() - start);
    }
    const a = median(page);
    const b = median(curl);
    console.log(`translateText (median of ${page.length}): ${ms(a)} | curl to the same fake: ${ms(b)} | `
      + `${ms(a - b)} more (target < 15 ms)`);
  } finally {
    await app.close();
  }
}

async function redrawFigure(fake) {
  const app = await chromiumApp(await textPdf([['A']]), 2, fake);
  try {
    const result = await run(app, `
      const t = await import('/src/typeset.js');
      for (let i = 0; i < 300; i++) t.addOverlayBox((i % 20) / 20, Math.floor(i / 20) / 15, 0.05, 0.03, 'box ' + i);
      t.openBoxEditor(t.overlayBoxes.get(1)[0]);
      const text = document.getElementById('ov-text');
      const times = [];
      for (let i = 0; i < ${RUNS * 10}; i++) {
        const start = performance.now();
        text.value += 'x';
        text.dispatchEvent(new Event('input'));
        void document.getElementById('overlay-layer').offsetHeight;
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(times.length / 2)], worst: times.at(-1) };`);
    console.log(`redraw per keystroke, 300 boxes: median ${ms(result.median)}, worst ${ms(result.worst)} `
      + '| frame budget 16.0 ms (target: under)');
  } finally {
    await app.close();
  }
}

const fakeDir = mkdtempSync(path.join(tmpdir(), 'tarnel-typeset-fake-'));
const fake = await startTlsFake(fakeDir, PROVIDER_HOSTS);
try {
  if (wanted('ocr')) await ocrFigures(await textPdf([['HELLO THERE', 'GOOD NIGHT', 'SEE YOU SOON']]), fake);
  if (wanted('bubble')) await bubbleFigure(fake);
  if (wanted('translate')) await translateFigure(fake);
  if (wanted('redraw')) await redrawFigure(fake);
} finally {
  fake.child.stdin.end();
  rmSync(fakeDir, { recursive: true, force: true });
}
