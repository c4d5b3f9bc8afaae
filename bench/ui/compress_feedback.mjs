// Feedback of a large compress: the time from "압축 실행" to the first frame
// painted with the status line, and the longest main-thread task while the
// request is built and sent (long-task observer). Peer, in the same run, on
// the same page and bytes: the road of a build that turns the document into
// JSON text on the page's thread before anything paints.
//
//   node bench/ui/compress_feedback.mjs [--mb 48] [--runs 3]
//
// TARNEL_BIN selects the program (default build/tarnel).
import { randomBytes } from 'node:crypto';
import { PDFDocument } from 'pdf-lib';
import { openApp } from '../../tests/ui/e2e/harness.mjs';
import { openAndWait } from '../../tests/ui/e2e/reader-harness.mjs';
import { colourPdf } from '../../tests/fixtures/reader_pdfs.mjs';
import { option, median } from '../bench_args.mjs';

const MB = option('mb', 48);
const RUNS = option('runs', 3);

async function scanLikePdf() {
  const doc = await PDFDocument.load(await colourPdf(1));
  doc.context.register(doc.context.stream(randomBytes(MB * 1024 * 1024)));
  return Buffer.from(await doc.save());
}

// One run in the page: `road` "ours" clicks through runCompress; "peer"
// sets the status and encodes on the page's thread before the request.
function measure(page, road) {
  return page.evaluate(async (which) => {
    const status = document.getElementById('status');
    const result = { painted: null, longest: 0 };
    const tasks = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) result.longest = Math.max(result.longest, entry.duration);
    });
    try { tasks.observe({ type: 'longtask' }); } catch { /* no long-task timing */ }
    let start = 0;
    const watch = new MutationObserver(() => {
      if (result.painted !== null || !status.textContent.startsWith('용량 줄이는 중')) return;
      requestAnimationFrame(() => { if (result.painted === null) result.painted = performance.now() - start; });
    });
    watch.observe(status, { childList: true, characterData: true, subtree: true });
    status.textContent = '';
    start = performance.now();
    if (which === 'ours') {
      await (await import('/src/compress_dialog.js')).runCompress();
    } else {
      const { readerState } = await import('/src/reader.js');
      const { encodeArgs } = await import('/src/helpers.js');
      const { t } = await import('/src/i18n.js');
      status.textContent = t('status.compressing');
      const body = encodeArgs({ data: readerState.bytes, level: 'medium' });
      const response = await fetch('/ipc/compress_pdf_cmd', {
        method: 'POST', body, headers: { 'content-type': 'application/json' }, credentials: 'same-origin',
      });
      await response.arrayBuffer();
    }
    await new Promise((r) => setTimeout(r, 50));
    watch.disconnect();
    tasks.disconnect();
    return result;
  }, road);
}

const app = await openApp({ fixtures: { 'scan.pdf': await scanLikePdf() }, timeoutMs: 120000 });
try {
  const rows = { ours: [], peer: [] };
  for (let run = 0; run < RUNS; run++) {
    for (const road of ['peer', 'ours']) {
      await openAndWait(app.page, app.dir, 'scan.pdf');
      rows[road].push(await measure(app.page, road));
    }
  }
  const line = (road) => {
    const painted = median(rows[road].map((r) => r.painted ?? Infinity));
    const longest = median(rows[road].map((r) => r.longest));
    return { painted, longest };
  };
  const ours = line('ours');
  const peer = line('peer');
  console.log(`${MB} MB PDF, median of ${RUNS} runs`);
  console.log(`status painted after click: ours ${ours.painted.toFixed(0)} ms, peer ${peer.painted.toFixed(0)} ms` +
    ` (ratio ${(ours.painted / peer.painted).toFixed(2)})`);
  // The long-task observer reports tasks of 50 ms and more only.
  const task = (ms) => (ms > 0 ? `${ms.toFixed(0)} ms` : 'none of 50 ms or more');
  console.log(`longest main-thread task:  ours ${task(ours.longest)}, peer ${task(peer.longest)}`);
} finally {
  await app.close();
}
