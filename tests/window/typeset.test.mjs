// The typeset tab in the real window: bubble translation of a generated page
// against the loopback provider fake (OCR in WebKitGTK, one request per
// line), and the stage's pixels after F11 and Escape.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/typeset.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { writeFixture, startTlsFake } from '../ui/e2e/harness.mjs';
import { textPdf } from '../fixtures/typeset_pdfs.mjs';
import { startWindow, waitFor, windowId, xdotool, sleep } from './harness.mjs';

const PROVIDER_HOSTS = ['generativelanguage.googleapis.com', 'api.openai.com', 'api.anthropic.com', 'api.x.ai'];

// Whether the stage canvas holds the drawn page: dark text pixels on white.
const STAGE_DRAWN = `
  const canvas = document.getElementById('edit-canvas');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  let dark = 0;
  let white = 0;
  for (let i = 0; i < data.length; i += 4 * 16) {
    if (data[i] < 60 && data[i + 3] > 200) dark += 1;
    else if (data[i] > 240) white += 1;
  }
  return dark > 50 && white > dark;`;

test('bubble translation in the real window, and the stage kept through fullscreen', { timeout: 120000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-typeset-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const fakeDir = path.join(root, 'fake');
  const fake = await startTlsFake(fakeDir, PROVIDER_HOSTS);
  const pdf = writeFixture(files, 'bubbles.pdf', await textPdf([['HELLO THERE', 'GOOD NIGHT', '!']]));
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    assert.equal((await app.post('/test/https-fake', { port: fake.port, ca: fake.ca })).status, 200);
    await waitFor(() => app.evalInPage('return Boolean((await import("/src/reader.js")).readerState.pdfDoc);'),
      'the PDF in the reader');
    await app.evalInPage(`
      const settings = await import('/src/ai_settings.js');
      await settings.saveAiSettings({ provider: 'claude', api_key: 'sk-ant-window', model: '', target_lang: 'Korean' });
      document.querySelector('.tab[data-tab="edit"]').click();`);
    await waitFor(() => app.evalInPage(STAGE_DRAWN), 'the page on the stage');

    await app.evalInPage(`document.getElementById('btn-translate-bubble').click();`);
    await waitFor(() => app.evalInPage(`return document.getElementById('status').textContent === 'bubbles.pdf'
      && document.querySelectorAll('.ov-box').length === 2;`), 'the bubble run', 60000, 200);
    const boxes = await app.evalInPage(`
      const main = await import('/src/main.js');
      return { map: JSON.parse(JSON.stringify(main.collectOverlays())), shown: document.querySelectorAll('.ov-box').length };`);
    assert.deepEqual(boxes.map[1].map((b) => b.text), ['번역:HELLO THERE', '번역:GOOD NIGHT']);
    assert.equal(boxes.shown, 2);
    const calls = readFileSync(path.join(fakeDir, 'calls.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(calls.map((c) => c.path), ['/v1/messages', '/v1/messages']);
    assert.equal(calls[0].headers['x-api-key'], 'sk-ant-window');

    // Fullscreen and back: the stage is drawn again, with its boxes.
    const id = windowId();
    xdotool('windowactivate', '--sync', id);
    xdotool('key', '--window', id, 'F11');
    await sleep(800);
    xdotool('key', '--window', id, 'Escape');
    await sleep(800);
    await waitFor(() => app.evalInPage(STAGE_DRAWN), 'the stage after fullscreen', 10000);
    assert.equal(await app.evalInPage(`return document.querySelectorAll('.ov-box').length;`), 2);
  } finally {
    await app.stop();
    fake.child.stdin.end();
    rmSync(root, { recursive: true, force: true });
  }
});

test('a Korean box is drawn and saved in an installed face in the real window', { timeout: 120000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-korean-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const pdf = writeFixture(files, 'page.pdf', await textPdf([['HELLO THERE', 'GOOD NIGHT']]));
  const app = await startWindow([pdf], root);
  try {
    await app.mainLoaded();
    await waitFor(() => app.evalInPage('return Boolean((await import("/src/reader.js")).readerState.pdfDoc);'),
      'the PDF in the reader');
    await app.evalInPage(`document.querySelector('.tab[data-tab="edit"]').click();`);
    await waitFor(() => app.evalInPage(STAGE_DRAWN), 'the page on the stage');
    await app.evalInPage(`
      const { features } = await import('/src/registry.js');
      features.addOverlayBox(0.1, 0.1, 0.6, 0.1, '안녕하세요 Hello');`);
    await waitFor(() => app.evalInPage(`return document.querySelector('.ov-box')?.style.fontFamily.startsWith('ovsys_');`),
      'the box in an installed face');
    const shown = await app.evalInPage(`
      const box = document.querySelector('.ov-box');
      const face = [...document.fonts].find((f) => f.family === box.style.fontFamily);
      return { status: face?.status, lines: [...box.querySelectorAll('.ov-line')].map((l) => l.textContent) };`);
    assert.deepEqual(shown, { status: 'loaded', lines: ['안녕하세요 Hello'] });

    const saved = path.join(root, 'saved.pdf');
    assert.equal((await app.post('/test/dialog', [saved])).status, 200);
    await app.evalInPage(`document.getElementById('btn-save').click();`);
    await waitFor(() => app.evalInPage(`return document.getElementById('status').textContent === '저장 완료';`),
      'the save', 30000, 200);
    assert.ok(existsSync(saved));
    assert.match(execFileSync('pdftotext', [saved, '-']).toString(), /안녕하세요 Hello/u);
    assert.match(execFileSync('pdffonts', [saved]).toString(), /CID TrueType\s+Identity-H\s+yes/u);
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
