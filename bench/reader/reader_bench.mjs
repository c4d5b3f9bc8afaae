// Reader benchmark: time to first page (bytes to the page, parse, first
// render), renderer memory after opening, after every thumbnail and after a
// full vertical scroll, the canvas count while scrolling, and the latency of
// a jump to page 900. Peer: a minimal page on pdf.js's own PDFViewer and
// EventBus (web/pdf_viewer.mjs of the same pdfjs-dist), same files, same
// Chromium, same origin and the same byte road (the host's fs/read_file).
//
//   node bench/reader/reader_bench.mjs [--scan-mb 200] [--runs 3]
//
// TARNEL_BIN selects the program (default build/tarnel).
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { openApp, repoRoot } from '../../tests/ui/e2e/harness.mjs';
import { textPdf } from '../../tests/fixtures/reader_pdfs.mjs';
import { scannedPdf } from './scan_pdfs.mjs';
import { option, median } from '../bench_args.mjs';

const SCAN_MB = option('scan-mb', 200);
const RUNS = option('runs', 3);

const mb = (bytes) => (bytes / 1048576).toFixed(1);

// Renderer memory: the resident size of the browser's renderer processes.
function rendererRss(browserPid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch { /* gone */ }
  }
  let total = 0;
  const walk = (pid) => {
    for (const child of children.get(pid) || []) {
      try {
        const cmdline = readFileSync(`/proc/${child}/cmdline`, 'utf8');
        if (cmdline.includes('--type=renderer')) {
          const status = readFileSync(`/proc/${child}/status`, 'utf8');
          total += Number(status.match(/VmRSS:\s+(\d+)/)[1]) * 1024;
        }
      } catch { /* gone */ }
      walk(child);
    }
  };
  walk(browserPid);
  return total;
}

// playwright-core does not expose the pid of a launched browser everywhere:
// the newest chromium process whose parent is this one.
function findBrowserPid() {
  let found = null;
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.pid && readFileSync(`/proc/${name}/cmdline`, 'utf8').includes('chrom')) found = Number(name);
    } catch { /* gone */ }
  }
  return found;
}

const PEER_HTML = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/bench-peer/web/pdf_viewer.css">
<style>html,body{margin:0;height:100%} #box{position:absolute;inset:0;overflow:auto;background:#111}</style>
</head><body><div id="box"><div id="pv" class="pdfViewer"></div></div></body></html>`;

// Serves the peer page and pdf.js's viewer files on the program's origin.
async function routePeer(page) {
  const modules = path.join(repoRoot, 'node_modules', 'pdfjs-dist');
  await page.route('**/bench-peer/**', async (route) => {
    const url = new URL(route.request().url());
    const rel = url.pathname.replace(/^\/bench-peer\//, '');
    if (rel === 'index.html') {
      await route.fulfill({ status: 200, contentType: 'text/html', body: PEER_HTML });
      return;
    }
    const type = rel.endsWith('.css') ? 'text/css' : 'text/javascript';
    await route.fulfill({ status: 200, contentType: type, body: readFileSync(path.join(modules, rel)) });
  });
}

async function ourFirstPage(page, file) {
  return page.evaluate(async (target) => {
    const { readFileBytes } = await import('/src/bridge.js');
    const { openPdfBytes } = await import('/src/pdfopen.js');
    const reader = await import('/src/reader.js');
    reader.closePdf();
    const t0 = performance.now();
    const bytes = await readFileBytes(target);
    const t1 = performance.now();
    const record = await openPdfBytes(bytes, '');
    const t2 = performance.now();
    await reader.loadPdfIntoReader(record, '');
    await new Promise((r) => requestAnimationFrame(() => r()));
    const t3 = performance.now();
    return { bytes: t1 - t0, parse: t2 - t1, render: t3 - t2, total: t3 - t0 };
  }, file);
}

async function peerFirstPage(page, file) {
  return page.evaluate(async (target) => {
    const pdfjs = await import('/bench-peer/build/pdf.mjs');
    pdfjs.GlobalWorkerOptions.workerSrc = '/bench-peer/build/pdf.worker.min.mjs';
    const viewerLib = await import('/bench-peer/web/pdf_viewer.mjs');
    const { readFileBytes } = await import('/src/bridge.js');
    window.__peer?.viewer.setDocument(null);
    const box = document.getElementById('box');
    const eventBus = new viewerLib.EventBus();
    const viewer = new viewerLib.PDFViewer({ container: box, viewer: document.getElementById('pv'), eventBus });
    const t0 = performance.now();
    const bytes = await readFileBytes(target);
    const t1 = performance.now();
    const doc = await pdfjs.getDocument({
      data: bytes.slice(), cMapUrl: '/bench-peer/cmaps/', cMapPacked: true, standardFontDataUrl: '/bench-peer/standard_fonts/',
    }).promise;
    const t2 = performance.now();
    const rendered = new Promise((resolve) => eventBus.on('pagerendered', resolve, { once: true }));
    viewer.setDocument(doc);
    await rendered;
    await new Promise((r) => requestAnimationFrame(() => r()));
    const t3 = performance.now();
    window.__peer = { viewer, doc, box };
    return { bytes: t1 - t0, parse: t2 - t1, render: t3 - t2, total: t3 - t0 };
  }, file);
}

async function idle(page) {
  await page.waitForFunction(async () => {
    const { readerInternals } = await import('/src/reader.js');
    const q = readerInternals();
    return !q.queued && !q.running;
  }, null, { timeout: 600000, polling: 100 });
}

async function main() {
  const app = await openApp({});
  const { page, dir, browser } = app;
  const pid = browser.process?.()?.pid ?? findBrowserPid();
  try {
    const files = {
      'one.pdf': await textPdf([['One page of text']]),
      'thousand.pdf': await textPdf(Array.from({ length: 1000 }, (_, i) => [`Page ${i + 1}`, 'Lorem ipsum dolor sit amet, consectetur adipiscing elit.'])),
      'scan.pdf': await scannedPdf(SCAN_MB, page),
    };
    const { writeFixture } = await import('../../tests/ui/e2e/harness.mjs');
    for (const [name, bytes] of Object.entries(files)) writeFixture(dir, name, bytes);
    console.log(`files: ${Object.entries(files).map(([n, b]) => `${n} ${mb(b.length)} MB`).join(', ')}; ${RUNS} runs, medians in ms`);

    const peer = await app.context.newPage();
    await routePeer(peer);
    await peer.goto(`${app.origin}/bench-peer/index.html`);

    console.log('\ntime to first page     bytes    parse   render    total   peer total  ratio');
    for (const name of Object.keys(files)) {
      const ours = [];
      const theirs = [];
      for (let r = 0; r < RUNS; r++) {
        // A tab in the background gets no animation frames: measure each in front.
        await page.bringToFront();
        ours.push(await ourFirstPage(page, path.join(dir, name)));
        await peer.bringToFront();
        theirs.push(await peerFirstPage(peer, path.join(dir, name)));
      }
      const m = (list, key) => median(list.map((x) => x[key]));
      console.log(`${name.padEnd(20)} ${[m(ours, 'bytes'), m(ours, 'parse'), m(ours, 'render'), m(ours, 'total')].map((v) => v.toFixed(0).padStart(8)).join(' ')}`
        + ` ${m(theirs, 'total').toFixed(0).padStart(12)} ${(m(ours, 'total') / m(theirs, 'total')).toFixed(2).padStart(6)}`);
    }
    await peer.close();

    if (!pid) {
      console.log('\n(no browser process id: memory not measured)');
      return;
    }
    // Memory and canvases on the 1,000-page file, each page in its own tab.
    const fresh = async (peerPage) => {
      const tab = await app.context.newPage();
      if (peerPage) {
        await routePeer(tab);
        await tab.goto(`${app.origin}/bench-peer/index.html`);
      } else {
        await tab.goto(app.url);
        await tab.waitForFunction(() => performance.getEntriesByName('tarnel:main-loaded').length > 0);
      }
      return tab;
    };
    await page.close();
    const file = path.join(dir, 'thousand.pdf');

    const ours = await fresh(false);
    const base = rendererRss(pid);
    await ourFirstPage(ours, file);
    await idle(ours);
    const afterOpen = rendererRss(pid) - base;
    await ours.evaluate(async () => {
      const sidebar = document.getElementById('sidebar');
      for (let y = 0; y <= sidebar.scrollHeight; y += sidebar.clientHeight) {
        sidebar.scrollTop = y;
        await new Promise((r) => setTimeout(r, 16));
      }
    });
    await idle(ours);
    const afterThumbs = rendererRss(pid) - base;
    await ours.evaluate(async () => (await import('/src/reader.js')).setViewMode('vertical'));
    const maxCanvases = await ours.evaluate(async () => {
      const box = document.getElementById('viewer-wrap');
      let most = 0;
      for (let y = 0; y <= box.scrollHeight; y += box.clientHeight / 2) {
        box.scrollTop = y;
        await new Promise((r) => setTimeout(r, 8));
        most = Math.max(most, document.querySelectorAll('#viewer canvas').length);
      }
      return most;
    });
    await idle(ours);
    const afterScroll = rendererRss(pid) - base;
    await ours.close();
    // The jump in a tab of its own: the scroll above parsed page 900 already.
    const jumpTab = await fresh(false);
    await ourFirstPage(jumpTab, file);
    await jumpTab.evaluate(async () => (await import('/src/reader.js')).setViewMode('vertical'));
    await idle(jumpTab);
    const jump = await jumpTab.evaluate(async () => {
      const reader = await import('/src/reader.js');
      const t0 = performance.now();
      reader.goToPage(900);
      await new Promise((resolve) => {
        const check = () => (document.querySelector('.page-slot[data-page="900"] canvas') ? resolve() : setTimeout(check, 5));
        check();
      });
      return performance.now() - t0;
    });
    await jumpTab.close();

    const theirs = await fresh(true);
    const peerBase = rendererRss(pid);
    await peerFirstPage(theirs, file);
    const peerOpen = rendererRss(pid) - peerBase;
    const peerScroll = await theirs.evaluate(async () => {
      const { box } = window.__peer;
      let most = 0;
      for (let y = 0; y <= box.scrollHeight; y += box.clientHeight / 2) {
        box.scrollTop = y;
        await new Promise((r) => setTimeout(r, 8));
        most = Math.max(most, document.querySelectorAll('canvas').length);
      }
      return most;
    });
    await theirs.waitForTimeout(1000);
    const peerAfterScroll = rendererRss(pid) - peerBase;
    const peerJump = await theirs.evaluate(async () => {
      const { viewer } = window.__peer;
      const t0 = performance.now();
      viewer.currentPageNumber = 900;
      await new Promise((resolve) => {
        const check = () => (viewer.getPageView(899)?.renderingState === 3 ? resolve() : setTimeout(check, 5));
        check();
      });
      return performance.now() - t0;
    });
    await theirs.close();

    console.log('\n1,000 pages             ours      peer   ratio');
    const row = (name, a, b, fmt) => console.log(`${name.padEnd(20)} ${fmt(a).padStart(8)} ${fmt(b).padStart(9)} ${(a / b).toFixed(2).padStart(7)}`);
    row('MB after opening', afterOpen, peerOpen, mb);
    console.log(`${'MB after thumbnails'.padEnd(20)} ${mb(afterThumbs).padStart(8)}         -`);
    row('MB after scrolling', afterScroll, peerAfterScroll, mb);
    row('most canvases', maxCanvases, peerScroll, String);
    row('ms jump to page 900', jump, peerJump, (v) => v.toFixed(0));
  } finally {
    await app.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
