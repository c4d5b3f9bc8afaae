// Keys in the real window, sent through the X server: F11 makes the window
// fill the screen, and one Escape with a dialog open hides the dialog and
// gives the window its earlier size back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { writeFixture } from '../ui/e2e/harness.mjs';
import { colourPdf } from '../fixtures/reader_pdfs.mjs';
import { startWindow, waitFor, windowId, windowGeometry, xdotool } from './harness.mjs';

function screenSize() {
  const [width, height] = xdotool('getdisplaygeometry').trim().split(/\s+/).map(Number);
  return { width, height };
}

test('F11 fills the screen; one Escape closes the help dialog and leaves the mode', { timeout: 90000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-keys-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const pdf = writeFixture(files, 'keys.pdf', await colourPdf(3));
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage(`
      const { readerState } = await import('/src/reader.js');
      return readerState.pdfDoc?.numPages === 3;`), 'the launched PDF');
    const id = windowId();
    xdotool('windowactivate', '--sync', id);
    const before = windowGeometry(id);
    const screen = screenSize();
    assert.ok(before.width < screen.width || before.height < screen.height, JSON.stringify({ before, screen }));

    xdotool('key', '--clearmodifiers', 'F11');
    await waitFor(() => {
      const now = windowGeometry(id);
      return now.width === screen.width && now.height === screen.height;
    }, 'the window filling the screen');
    assert.equal(await app.evalInPage("return document.body.classList.contains('immersive-fullscreen');"), true);

    await app.evalInPage("document.getElementById('help-modal').classList.remove('hidden');");
    xdotool('key', '--clearmodifiers', 'Escape');
    await waitFor(() => app.evalInPage(`
      return !document.body.classList.contains('immersive-fullscreen')
        && document.getElementById('help-modal').classList.contains('hidden');`), 'the dialog hidden and the mode left');
    await waitFor(() => {
      const now = windowGeometry(id);
      return now.width === before.width && now.height === before.height;
    }, 'the earlier window size');
    assert.equal(await app.evalInPage('return document.fullscreenElement === null;'), true);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
