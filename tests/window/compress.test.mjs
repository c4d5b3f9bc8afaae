// Compression in the real window: a large result travels raw both ways, so
// the page's thread never stops for the document's text (a heartbeat in the
// page records the longest gap between its beats).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, startHeartbeat, startWindow, stopHeartbeat, waitFor } from './harness.mjs';

const python = path.join(repoRoot, '.venv', 'bin', 'python');

// The longest the page's thread may be held while a compress runs.
const STALL_LIMIT_MS = 450;

test('a 25 MB ASCII85 JPEG document compresses without holding the window', { timeout: 240000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-compress-'));
  const files = path.join(root, 'files');
  mkdirSync(files, { recursive: true });
  const pdf = path.join(files, 'scan.pdf');
  execFileSync(python, [path.join(repoRoot, 'tests/fixtures/ascii85_jpeg_pdf.py'), pdf, '25']);
  assert.ok(statSync(pdf).size > 25e6);
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage(`
      const { readerState, readerInternals } = await import('/src/reader.js');
      const q = readerInternals();
      return readerState.pdfDoc?.numPages > 0 && readerState.bytes?.byteLength > 0 && !q.queued && !q.running;`),
    'the document open and drawn', 60000);

    // The beat starts once the document is drawn; the dialog runs as clicked.
    await startHeartbeat(app);
    await app.evalInPage(`
      document.getElementById('btn-compress').click();
      document.getElementById('compress-run').click();
      return true;`);
    const status = await waitFor(() => app.evalInPage(`
      const text = document.getElementById('status').textContent;
      return text.startsWith('절감') || text === 'error' ? text : null;`), 'the compress result', 180000, 250);
    assert.match(status, /^절감 /);
    const longest = await stopHeartbeat(app);
    assert.ok(longest < STALL_LIMIT_MS, `the page's thread stopped for ${Math.round(longest)} ms`);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
