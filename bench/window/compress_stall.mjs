// The longest main-thread stall of a compress in the real window (a heartbeat
// in the page through /test/eval), on a PDF of noisy JPEGs behind ASCII85.
// Peer, in the same run, window and bytes: the same command called with the
// document as JSON text and its result as the JSON array of numbers, parsed on
// the page's thread.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/window/compress_stall.mjs [--mb 72] [--runs 3]
//
// TARNEL_BIN selects the program (default build/tarnel).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, startHeartbeat, startWindow, stopHeartbeat, waitFor } from '../../tests/window/harness.mjs';
import { option, median } from '../bench_args.mjs';

const MB = option('mb', 72);
const RUNS = option('runs', 3);

const root = mkdtempSync(path.join(tmpdir(), 'tarnel-compress-stall-'));
const files = path.join(root, 'files');
mkdirSync(files, { recursive: true });
const pdf = path.join(files, 'scan.pdf');
execFileSync(path.join(repoRoot, '.venv', 'bin', 'python'),
  [path.join(repoRoot, 'tests/fixtures/ascii85_jpeg_pdf.py'), pdf, String(MB)]);

const app = await startWindow([pdf], root);
try {
  await app.mainLoaded();
  await waitFor(() => app.evalInPage(`
    const { readerState } = await import('/src/reader.js');
    return readerState.bytes?.byteLength > 0;`), 'the document', 120000);

  // The dialog's road: raw document out, raw result back, loaded as the document.
  const dialog = async () => {
    await startHeartbeat(app);
    await app.evalInPage(`
      document.getElementById('status').textContent = '';
      document.getElementById('btn-compress').click();
      document.getElementById('compress-run').click();
      return true;`);
    await waitFor(() => app.evalInPage(`
      return document.getElementById('status').textContent.startsWith('절감');`), 'the result', 300000, 100);
    return stopHeartbeat(app);
  };
  // The JSON road: the document as JSON text (encoded in the bridge's worker)
  // and the result parsed from the JSON array of numbers.
  const json = async () => {
    await startHeartbeat(app);
    await app.evalInPage(`
      const { readerState } = await import('/src/reader.js');
      const { invokeCommand } = await import('/src/entry.js');
      window.__jsonDone = false;
      invokeCommand('compress_pdf_cmd', { data: readerState.bytes, level: 'medium' })
        .then((reply) => { window.__jsonLength = reply.length; })
        .finally(() => { window.__jsonDone = true; });
      return true;`);
    await waitFor(() => app.evalInPage('return window.__jsonDone;'), 'the JSON result', 300000, 100);
    return stopHeartbeat(app);
  };

  const raw = [];
  const text = [];
  for (let i = 0; i < RUNS; i++) {
    text.push(await json());
    raw.push(await dialog());
  }
  const r = median(raw);
  const j = median(text);
  console.log(`compress of ${MB} MB (ASCII85 JPEGs), longest main-thread stall, median of ${RUNS}:`);
  console.log(`  raw document and result (the dialog): ${r.toFixed(0)} ms`);
  console.log(`  peer, JSON document and result:       ${j.toFixed(0)} ms`);
  console.log(`  ratio raw / JSON: ${(r / j).toFixed(2)} (target: raw under 300 ms)`);
} finally {
  await app.stop();
  rmSync(root, { recursive: true, force: true });
}
