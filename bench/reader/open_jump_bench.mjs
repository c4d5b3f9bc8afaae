// First page of scanned PDFs opened by path (4 / 37 / 220 MB and a 600-page
// scan) beside pdftoppm drawing the same page (whole process) and beside the
// same open from the file's bytes; and the far jump in the vertical view at
// 10 / 100 / 1,000 pages, smooth as the reader does it and instant. Every
// variant runs in a tab of its own.
//
//   node bench/reader/open_jump_bench.mjs [--runs 3] [--big-mb 220]
//
// TARNEL_BIN selects the program (default build/tarnel).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, writeFixture } from '../../tests/ui/e2e/harness.mjs';
import { textPdf } from '../../tests/fixtures/reader_pdfs.mjs';
import { scannedPdf } from './scan_pdfs.mjs';
import { option, median } from '../bench_args.mjs';

const RUNS = option('runs', 3);
const BIG_MB = option('big-mb', 220);

const mb = (bytes) => (bytes / 1048576).toFixed(0);
const cell = (value, width = 9) => String(value).padStart(width);

async function freshTab(app) {
  const tab = await app.context.newPage();
  await tab.goto(app.url);
  await tab.waitForFunction(() => performance.getEntriesByName('tarnel:main-loaded').length > 0);
  return tab;
}

// Drop to the first page on screen, through the file opener (by path).
function byPath(tab, file) {
  return tab.evaluate(async (target) => {
    const { openPathSmart } = await import('/src/shell.js');
    const t0 = performance.now();
    await openPathSmart(target);
    if (!document.querySelector('#viewer canvas.page-canvas')) throw new Error('no page shown');
    await new Promise((r) => requestAnimationFrame(() => r()));
    return performance.now() - t0;
  }, file);
}

// The same from the whole file's bytes (the host's file read, then pdf.js).
function byBytes(tab, file) {
  return tab.evaluate(async (target) => {
    const { readFileBytes } = await import('/src/bridge.js');
    const { openPdfBytes } = await import('/src/pdfopen.js');
    const reader = await import('/src/reader.js');
    const t0 = performance.now();
    const record = await openPdfBytes(await readFileBytes(target), '');
    await reader.loadPdfIntoReader(record, '');
    await new Promise((r) => requestAnimationFrame(() => r()));
    return performance.now() - t0;
  }, file);
}

function pdftoppmMs(file, out) {
  const t0 = performance.now();
  execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-png', file, path.join(out, 'p')]);
  return performance.now() - t0;
}

async function timed(app, file, how) {
  const tab = await freshTab(app);
  try {
    return await how(tab, file);
  } finally {
    await tab.close();
  }
}

async function firstPages(app, dir) {
  const maker = await freshTab(app);
  const files = [
    ['scan-4.pdf', await scannedPdf(4, maker)],
    ['scan-37.pdf', await scannedPdf(37, maker)],
    [`scan-${BIG_MB}.pdf`, await scannedPdf(BIG_MB, maker)],
    ['scan-600p.pdf', await scannedPdf(85, maker, { width: 420, height: 540 })],
  ];
  await maker.close();
  const out = mkdtempSync(path.join(tmpdir(), 'tarnel-bench-ppm-'));
  console.log(`first page, medians of ${RUNS} (ms)`);
  console.log(`${'file'.padEnd(16)}${cell('MB', 5)}${cell('pages', 7)}${cell('by path')}${cell('bytes')}${cell('pdftoppm')}`
    + `${cell('/ppm', 7)}${cell('/bytes', 8)}${cell('/4MB', 7)}`);
  let small = null;
  try {
    for (const [name, bytes] of files) {
      writeFixture(dir, name, bytes);
      const file = path.join(dir, name);
      const pages = Number((execFileSync('pdfinfo', [file]).toString().match(/Pages:\s+(\d+)/) || [])[1]);
      const ours = [];
      const fromBytes = [];
      const peer = [];
      for (let r = 0; r < RUNS; r++) {
        ours.push(await timed(app, file, byPath));
        fromBytes.push(await timed(app, file, byBytes));
        peer.push(pdftoppmMs(file, out));
      }
      const [a, b, c] = [median(ours), median(fromBytes), median(peer)];
      small ??= a;
      console.log(`${name.padEnd(16)}${cell(mb(bytes.length), 5)}${cell(pages, 7)}${cell(a.toFixed(0))}${cell(b.toFixed(0))}`
        + `${cell(c.toFixed(0))}${cell((a / c).toFixed(2), 7)}${cell((a / b).toFixed(2), 8)}${cell((a / small).toFixed(2), 7)}`);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

// Time from goToPage to the target's canvas in its slot.
function jumpMs(tab, target, smooth) {
  return tab.evaluate(async ([page, animate]) => {
    const reader = await import('/src/reader.js');
    if (!animate) {
      const own = Element.prototype.scrollIntoView;
      Element.prototype.scrollIntoView = function instant(options) {
        return own.call(this, { ...(typeof options === 'object' ? options : {}), behavior: 'instant' });
      };
    }
    const t0 = performance.now();
    reader.goToPage(page);
    await new Promise((resolve) => {
      const check = () => (document.querySelector(`.page-slot[data-page="${page}"] canvas`) ? resolve() : setTimeout(check, 2));
      check();
    });
    return performance.now() - t0;
  }, [target, smooth]);
}

async function jumps(app, dir) {
  console.log(`\nfar jump in the vertical view (to 90 % of the pages), medians of ${RUNS} (ms)`);
  console.log(`${'pages'.padEnd(8)}${cell('smooth')}${cell('instant')}${cell('ratio', 7)}`);
  for (const count of [10, 100, 1000]) {
    const name = `text-${count}.pdf`;
    writeFixture(dir, name, await textPdf(Array.from({ length: count }, (_, i) => [`Page ${i + 1}`, 'Lorem ipsum dolor sit amet.'])));
    const target = Math.max(2, Math.round(count * 0.9));
    const results = { smooth: [], instant: [] };
    for (let r = 0; r < RUNS; r++) {
      for (const smooth of [true, false]) {
        const tab = await freshTab(app);
        try {
          await byPath(tab, path.join(dir, name));
          await tab.evaluate(async () => (await import('/src/reader.js')).setViewMode('vertical'));
          await tab.waitForFunction(async () => {
            const { readerInternals } = await import('/src/reader.js');
            const q = readerInternals();
            return !q.queued && !q.running;
          }, null, { polling: 50 });
          results[smooth ? 'smooth' : 'instant'].push(await jumpMs(tab, target, smooth));
        } finally {
          await tab.close();
        }
      }
    }
    const [s, i] = [median(results.smooth), median(results.instant)];
    console.log(`${String(count).padEnd(8)}${cell(s.toFixed(0))}${cell(i.toFixed(0))}${cell((s / i).toFixed(2), 7)}`);
  }
}

async function main() {
  const app = await openApp({});
  try {
    await firstPages(app, app.dir);
    await jumps(app, app.dir);
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
