// Page organizer, PDF writing and printing: time and memory of the choices
// made against the plain alternatives, measured in one run.
//
//   node bench/organizer/organizer_bench.mjs            (everything, a few minutes)
//   BENCH_PARTS=writing node bench/organizer/...        (only the pdf-lib parts)
//
// See README.md beside this file for what each figure means.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as PDFLib from 'pdf-lib';
import fontkit from '@pdf-lib/fontkit';
import { createPdfWriting } from '../../ui/src/pdf_writing_logic.js';
import { openApp } from '../../tests/ui/e2e/harness.mjs';

const { PDFDocument, StandardFonts, rgb } = PDFLib;
const NANUM = '/usr/share/fonts/truetype/nanum/NanumGothic.ttf';
const parts = new Set((process.env.BENCH_PARTS || 'save,writing,grid,print').split(','));
const writing = createPdfWriting({ PDFLib, fontkit });
const scratch = mkdtempSync(path.join(tmpdir(), 'organizer-bench-'));
const report = {};

const seconds = async (run) => {
  const start = performance.now();
  const value = await run();
  return { s: (performance.now() - start) / 1000, value };
};
const round = (n, digits = 3) => Number(n.toFixed(digits));

// A4 pages sharing one embedded font, a line of text and a few shapes each.
async function bookPdf(pages) {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const font = await doc.embedFont(readFileSync(NANUM), { subset: true });
  for (let i = 1; i <= pages; i++) {
    const page = doc.addPage([595.28, 841.89]);
    page.drawRectangle({ x: 40, y: 40, width: 515, height: 760, borderColor: rgb(0, 0, 0.6), borderWidth: 3 });
    page.drawText(`페이지 ${i} page ${i}`, { x: 60, y: 760, size: 24, font });
    page.drawText('The quick brown fox jumps over the lazy dog. 다람쥐 헌 쳇바퀴에 타고파', { x: 60, y: 700, size: 12, font });
  }
  return doc.save();
}

// The plain mirror: the whole source serialised again for every page.
async function mirrorBySerialising(bytes, pages) {
  const src = await PDFDocument.load(bytes);
  const out = await PDFDocument.create();
  for (const i of pages) {
    const [form] = await out.embedPdf(await src.save(), [i]);
    const { width, height } = src.getPage(i).getMediaBox();
    out.addPage([width, height]).drawPage(form, { x: width, y: 0, xScale: -1, yScale: 1 });
  }
  return out.save();
}

// The plain extract: one copyPages call per page.
async function extractPerEntry(bytes, pages) {
  const src = await PDFDocument.load(bytes);
  const out = await PDFDocument.create();
  for (const i of pages) {
    const [copy] = await out.copyPages(src, [i]);
    out.addPage(copy);
  }
  return out.save();
}

async function writingBench() {
  const result = {};
  for (const count of [100, 1000]) {
    const bytes = await bookPdf(count);
    const order = Array.from({ length: count }, (_, page) => ({ src: 'base', page, flipH: true }));
    const ours = await seconds(() => writing.buildFromOrder(bytes, [], order));
    // The plain mirror grows with pages x document size: 1,000 pages are
    // timed on their first 50 and scaled, each page costing the same.
    const sample = Math.min(count, 50);
    const peer = await seconds(() => mirrorBySerialising(bytes, Array.from({ length: sample }, (_, i) => i)));
    const peerFull = (peer.s * count) / sample;
    result[`mirror_save_${count}`] = {
      embedded_s: round(ours.s), serialised_per_page_s: round(peerFull), serialised_sampled_pages: sample,
      speedup: round(peerFull / ours.s, 1), out_mb: round(ours.value.length / 1e6, 2),
    };
  }
  const thousand = await bookPdf(1000);
  const input = path.join(scratch, 'in.pdf');
  writeFileSync(input, thousand);
  const odd = Array.from({ length: 500 }, (_, i) => 2 * i);
  const ours = await seconds(() => writing.buildFromOrder(thousand, [], odd.map((page) => ({ src: 'base', page }))));
  const perEntry = await seconds(() => extractPerEntry(thousand, odd));
  const qpdfOut = path.join(scratch, 'qpdf.pdf');
  const qpdf = await seconds(() => execFileSync('qpdf', ['--empty', '--pages', input, '1-z:odd', '--', qpdfOut]));
  result.extract_500_of_1000 = {
    one_call_per_source_s: round(ours.s), copy_per_entry_s: round(perEntry.s), qpdf_s: round(qpdf.s),
    vs_per_entry: round(perEntry.s / ours.s, 2), vs_qpdf: round(ours.s / qpdf.s, 2),
    out_mb: round(ours.value.length / 1e6, 2), per_entry_mb: round(perEntry.value.length / 1e6, 2),
    qpdf_mb: round(statSync(qpdfOut).size / 1e6, 2),
  };
  return result;
}

// Resident memory of the browser's whole process tree, in MB.
function treeRss(pid) {
  const children = (p) => {
    try {
      return readFileSync(`/proc/${p}/task/${p}/children`, 'utf8').trim().split(/\s+/u).filter(Boolean).map(Number);
    } catch { return []; }
  };
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const rss = /VmRSS:\s+(\d+)/u.exec(readFileSync(`/proc/${p}/status`, 'utf8'));
      if (rss) total += Number(rss[1]);
    } catch { /* gone */ }
    stack.push(...children(p));
  }
  return total / 1024;
}

// The browser this process launched: its child named chrom*.
function browserPid() {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/u.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const [, comm, rest] = /^\d+ \((.*)\) (.*)$/su.exec(stat);
      if (Number(rest.split(' ')[1]) === process.pid && comm.startsWith('chrom')) return Number(name);
    } catch { /* gone */ }
  }
  throw new Error('no browser process found');
}

function sampler(pid) {
  let peak = treeRss(pid);
  const base = peak;
  const timer = setInterval(() => { peak = Math.max(peak, treeRss(pid)); }, 50);
  return () => { clearInterval(timer); peak = Math.max(peak, treeRss(pid)); return round(peak - base, 1); };
}

async function withBook(pages, run) {
  const app = await openApp({ fixtures: { 'book.pdf': Buffer.from(await bookPdf(pages)) } });
  try {
    await app.page.setViewportSize({ width: 1320, height: 860 });
    await app.page.evaluate(async (file) => (await import('/src/shell.js')).openPathSmart(file), path.join(app.dir, 'book.pdf'));
    return await run(app.page, browserPid());
  } finally {
    await app.close();
  }
}

// Seconds until every card on the first screen shows its picture.
const firstScreenDrawn = (page) => page.waitForFunction(() => {
  const grid = document.getElementById('page-grid');
  const box = grid.getBoundingClientRect();
  const shown = [...grid.querySelectorAll('.page-card')].filter((card) => {
    const r = card.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  });
  return shown.length > 0 && shown.every((card) => card.querySelector('canvas').width > 0);
}, null, { polling: 10, timeout: 120000 });

async function gridBench() {
  const result = {};
  for (const mode of ['lazy', 'eager']) {
    result[mode] = await withBook(1000, async (page, pid) => {
      await page.evaluate(async (all) => (await import('/src/organizer.js')).organizerInternals().setDrawAll(all), mode === 'eager');
      const stop = sampler(pid);
      const entry = await seconds(async () => {
        await page.click('.tab[data-tab="organize"]');
        await firstScreenDrawn(page);
      });
      await page.locator('#page-grid .page-card').first().click();
      const rotate = await seconds(async () => {
        await page.evaluate(async () => (await import('/src/organizer.js')).rotateSelectedCards());
        await firstScreenDrawn(page);
      });
      // Let the eager draws finish: their memory is the point.
      await page.waitForFunction(async () => (await import('/src/organizer.js')).organizerInternals().drawing === 0,
        null, { polling: 100, timeout: 180000 });
      return { tab_entry_first_screen_s: round(entry.s), rotate_first_screen_s: round(rotate.s), browser_peak_mb: stop() };
    });
  }
  result.lazy_wins_both = result.lazy.tab_entry_first_screen_s < result.eager.tab_entry_first_screen_s
    && result.lazy.browser_peak_mb < result.eager.browser_peak_mb;
  return result;
}

async function printBench() {
  const result = {};
  for (const pages of [100, 1000]) {
    for (const pictures of ['blob', 'data']) {
      result[`${pictures}_${pages}`] = await withBook(pages, async (page, pid) => {
        await page.evaluate(async (kind) => {
          window.print = () => {};
          (await import('/src/print.js')).printSettings.pictures = kind;
        }, pictures);
        const stop = sampler(pid);
        const prepared = await seconds(() => page.evaluate(async () => {
          const { readerState } = await import('/src/reader.js');
          await (await import('/src/print.js')).printPdfBytes(readerState.bytes, null, null);
        }));
        return { per_page_ms: round((prepared.s * 1000) / pages, 1), browser_peak_mb: stop() };
      });
    }
  }
  result.blob_memory_lower = result.blob_100.browser_peak_mb < result.data_100.browser_peak_mb
    && result.blob_1000.browser_peak_mb < result.data_1000.browser_peak_mb;
  return result;
}

// Save of every card in a new order (the last page first, so the document
// is edited, not returned as it is) and Extract of the odd pages, at three
// sizes, against qpdf writing the same pages.
async function saveExtractBench() {
  const result = {};
  for (const count of [10, 100, 1000]) {
    const bytes = await bookPdf(count);
    const input = path.join(scratch, `book-${count}.pdf`);
    writeFileSync(input, bytes);
    const reordered = [count - 1, ...Array.from({ length: count - 1 }, (_, i) => i)].map((page) => ({ src: 'base', page }));
    const odd = Array.from({ length: Math.ceil(count / 2) }, (_, i) => ({ src: 'base', page: 2 * i }));
    const best = async (run, times = 3) => {
      let low = Infinity;
      for (let i = 0; i < times; i++) low = Math.min(low, (await seconds(run)).s);
      return low;
    };
    const save = await best(() => writing.writeOrder(bytes, [], reordered));
    const extract = await best(() => writing.buildFromOrder(bytes, [], odd));
    const qpdfOut = path.join(scratch, 'qpdf.pdf');
    const qpdfSave = await best(() => execFileSync('qpdf', ['--empty', '--pages', input, 'z,1-r2', '--', qpdfOut]));
    const qpdfOdd = await best(() => execFileSync('qpdf', ['--empty', '--pages', input, '1-z:odd', '--', qpdfOut]));
    result[`pages_${count}`] = {
      save_s: round(save), qpdf_save_s: round(qpdfSave), save_vs_qpdf: round(save / qpdfSave, 2),
      extract_s: round(extract), qpdf_extract_s: round(qpdfOdd), extract_vs_qpdf: round(extract / qpdfOdd, 2),
    };
  }
  return result;
}

try {
  if (parts.has('save')) report.save_extract = await saveExtractBench();
  if (parts.has('writing')) report.writing = await writingBench();
  if (parts.has('grid')) report.grid = await gridBench();
  if (parts.has('print')) report.print = await printBench();
  console.log(JSON.stringify(report, null, 2));
  if (process.env.BENCH_OUT) writeFileSync(process.env.BENCH_OUT, JSON.stringify(report, null, 2));
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
