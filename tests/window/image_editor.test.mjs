// The image editor in the real WebKitGTK window: each format's bytes and
// grey pixels from the page's own encoders and the host's WebP encoder, one
// save through the dialog, and the preview drawn again after the canvas was
// hidden (another tab, fullscreen and back).
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/image_editor.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { writeFixture } from '../ui/e2e/harness.mjs';
import { quadrantsPng } from '../fixtures/png.mjs';
import { startWindow, waitFor, windowId, windowGeometry, xdotool, sleep, screenColours } from './harness.mjs';

const RED = [255, 0, 0, 255];
const GREEN = [0, 255, 0, 255];
const BLUE = [0, 0, 255, 255];
const YELLOW = [255, 255, 0, 255];

// Enters the editor tab, turns the picture 90 degrees in "none" mode and
// greys it; answers whether the editor shows it.
const PREPARE = `
  const byId = (id) => document.getElementById(id);
  document.querySelector('#tb-center .tab[data-tab="imgedit"]').click();
  for (let i = 0; i < 100 && byId('ie-canvas-wrap').classList.contains('hidden'); i += 1) {
    await new Promise((r) => setTimeout(r, 100));
    document.querySelector('#tb-center .tab[data-tab="imgedit"]').click();
  }
  if (byId('ie-canvas-wrap').classList.contains('hidden')) return false;
  byId('ieResizeMode').value = 'none';
  byId('ieResizeMode').dispatchEvent(new Event('change'));
  const turn = document.querySelector('input[name="ieRot"][value="90"]');
  turn.checked = true;
  turn.dispatchEvent(new Event('change'));
  byId('ieGray').checked = true;
  byId('ieGray').dispatchEvent(new Event('change'));
  return byId('ie-out-dim').textContent;
`;

// The top-left quadrant's centre of the drawn preview.
const PREVIEW_PIXEL = `
  const canvas = document.getElementById('ie-canvas');
  return [...canvas.getContext('2d').getImageData(10, 20, 1, 1).data];
`;

// Each format through the editor's own export: first bytes and decoded grey.
const EXPORT_EACH = `
  const editor = await import('/src/image_editor.js');
  const out = {};
  for (const format of ['image/jpeg', 'image/png', 'image/webp', 'image/bmp']) {
    const bytes = await editor.exportEditedImage(format, 0.9);
    const bitmap = await createImageBitmap(new Blob([bytes], { type: format }));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    out[format] = {
      head: [...bytes.subarray(0, 12)],
      size: [bitmap.width, bitmap.height],
      topLeft: [...ctx.getImageData(10, 20, 1, 1).data],
      topRight: [...ctx.getImageData(30, 20, 1, 1).data],
    };
  }
  return out;
`;

const near = (actual, expected, tolerance) => actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);

// The window on an 80 x 40 quadrants PNG, prepared in the editor.
async function openPreparedEditor() {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-editor-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const png = writeFixture(files, 'quad.png', quadrantsPng(80, 40, [RED, GREEN, BLUE, YELLOW]));
  const app = await startWindow([png], root);
  try {
    await app.mainLoaded();
    assert.equal(await app.evalInPage(PREPARE), '40 x 80');
  } catch (err) {
    await app.stop();
    throw err;
  }
  return { root, files, app };
}

test('the editor in the real window writes every format with the same grey pixels', { timeout: 90000 }, async () => {
  const { root, files, app } = await openPreparedEditor();
  try {
    // The source's blue bottom-left, turned to the top-left, greyed: 0.0722 x 255.
    assert.deepEqual(await app.evalInPage(PREVIEW_PIXEL), [18, 18, 18, 255]);

    const exported = await app.evalInPage(EXPORT_EACH);
    const magic = {
      'image/jpeg': (h) => h[0] === 0xff && h[1] === 0xd8 && h[2] === 0xff,
      'image/png': (h) => h.slice(0, 8).join() === '137,80,78,71,13,10,26,10',
      'image/webp': (h) => String.fromCharCode(...h.slice(0, 4)) === 'RIFF' && String.fromCharCode(...h.slice(8, 12)) === 'WEBP',
      'image/bmp': (h) => h[0] === 0x42 && h[1] === 0x4d,
    };
    for (const [format, result] of Object.entries(exported)) {
      assert.ok(magic[format](result.head), `${format} begins ${result.head}`);
      assert.deepEqual(result.size, [40, 80], format);
      const lossy = format === 'image/jpeg' || format === 'image/webp';
      assert.ok(near(result.topLeft, [18, 18, 18, 255], lossy ? 12 : 0), `${format} grey blue: ${result.topLeft}`);
      assert.ok(near(result.topRight, [54, 54, 54, 255], lossy ? 12 : 0), `${format} grey red: ${result.topRight}`);
    }

    // One save through the dialog, as WebP from the host.
    const target = path.join(files, 'saved.webp');
    assert.equal((await app.post('/test/dialog', [target])).status, 200);
    await app.evalInPage(`
      const byId = (id) => document.getElementById(id);
      byId('ieFormat').value = 'image/webp';
      byId('ieFormat').dispatchEvent(new Event('change'));
      byId('status').textContent = '';
      byId('ieSave').click();
      for (let i = 0; i < 100 && byId('status').textContent !== '저장 완료'; i += 1) {
        await new Promise((r) => setTimeout(r, 100));
      }
      return byId('status').textContent;
    `);
    const saved = readFileSync(target);
    assert.equal(saved.subarray(0, 4).toString('latin1'), 'RIFF');
    assert.equal(saved.subarray(8, 12).toString('latin1'), 'WEBP');

    // Hidden and shown again: away to another tab and back, then fullscreen and out.
    await app.evalInPage(`
      document.querySelector('#tb-center .tab[data-tab="read"]').click();
      await new Promise((r) => setTimeout(r, 300));
      document.querySelector('#tb-center .tab[data-tab="imgedit"]').click();
      await new Promise((r) => setTimeout(r, 300));
    `);
    assert.deepEqual(await app.evalInPage(PREVIEW_PIXEL), [18, 18, 18, 255]);
    const id = windowId();
    xdotool('windowactivate', '--sync', id);
    xdotool('key', 'F11');
    await waitFor(() => app.evalInPage('return document.body.classList.contains("immersive-fullscreen");'),
      'fullscreen', 5000);
    await sleep(600);
    xdotool('key', 'Escape');
    await waitFor(async () => !(await app.evalInPage('return document.body.classList.contains("immersive-fullscreen");')),
      'the end of fullscreen', 5000);
    await sleep(600);
    assert.deepEqual(await app.evalInPage(PREVIEW_PIXEL), [18, 18, 18, 255]);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});

test('unchecked radios and check boxes are drawn empty, checked ones in the accent', { timeout: 60000 }, async () => {
  const { root, files, app } = await openPreparedEditor();
  try {
    const centres = await app.evalInPage(`
      const centre = (el) => { const r = el.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
      return {
        radioOff: centre(document.querySelector('input[name="ieRot"][value="0"]')),
        radioOn: centre(document.querySelector('input[name="ieRot"][value="90"]')),
        boxOff: centre(document.getElementById('ieFlipH')),
        boxOn: centre(document.getElementById('ieGray')),
      };`);
    await sleep(300);
    const { x, y } = windowGeometry(windowId());
    const names = Object.keys(centres);
    const colours = Object.fromEntries(screenColours(names.map((n) => [x + centres[n][0], y + centres[n][1]]))
      .map((c, i) => [names[i], c]));
    const bright = ([r, g, b]) => Math.min(r, g, b) > 150;
    const accent = ([r, g, b]) => r > 150 && g < 120 && b < 120;
    assert.ok(!bright(colours.radioOff) && !bright(colours.boxOff), JSON.stringify(colours));
    assert.ok(accent(colours.radioOn), JSON.stringify(colours));
    // A checked box is the accent with a white tick; its centre is one of the two.
    assert.ok(accent(colours.boxOn) || bright(colours.boxOn), JSON.stringify(colours));
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
