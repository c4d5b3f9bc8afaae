// The AI settings dialog, the typeset tab and its translations, in headless
// Chromium at device pixel ratio 2 against the real host, with the
// providers answered by the loopback TLS fake (tests/fixtures/tls_fake.py).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument } from 'pdf-lib';
import fontkit from '@pdf-lib/fontkit';
import { textPdf, rowsPdf, ROWS_TOP } from '../../fixtures/typeset_pdfs.mjs';
import { openApp, startTlsFake } from './harness.mjs';
import { openAndWait } from './reader-harness.mjs';

const PROVIDER_HOSTS = ['generativelanguage.googleapis.com', 'api.openai.com', 'api.anthropic.com', 'api.x.ai'];
const NANUM = '/usr/share/fonts/truetype/nanum/NanumGothic.ttf';
const APP_ID = 'app.tarnel.viewer';

let fake;
let fakeDir;
const scratch = mkdtempSync(path.join(tmpdir(), 'tarnel-typeset-'));

before(async () => {
  fakeDir = mkdtempSync(path.join(tmpdir(), 'tarnel-tls-'));
  fake = await startTlsFake(fakeDir, PROVIDER_HOSTS);
});

after(() => {
  fake?.child.stdin.end();
  rmSync(fakeDir, { recursive: true, force: true });
  rmSync(scratch, { recursive: true, force: true });
});

function providerCalls() {
  const file = path.join(fakeDir, 'calls.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

function clearProviderCalls() {
  writeFileSync(path.join(fakeDir, 'calls.jsonl'), '');
}

async function openTypeset({ pdf, config, settings, deviceScaleFactor = 2 } = {}) {
  const fixtures = pdf ? { 'doc.pdf': pdf } : {};
  const env = config ? { XDG_CONFIG_HOME: config } : {};
  const app = await openApp({ fixtures, env, contextOptions: { deviceScaleFactor, viewport: { width: 1280, height: 900 } } });
  await app.test('https-fake', { port: fake.port, ca: fake.ca });
  if (settings) {
    await app.page.evaluate(async (s) => {
      const m = await import('/src/ai_settings.js');
      await m.saveAiSettings(s);
    }, settings);
  }
  if (pdf) {
    await openAndWait(app.page, app.dir, 'doc.pdf');
    await app.page.click('.tab[data-tab="edit"]');
    await app.page.waitForFunction(() => document.getElementById('edit-canvas').width > 100);
  }
  return app;
}

const status = (app) => app.page.locator('#status').textContent();
const overlays = (app) => app.page.evaluate(async () => {
  const main = await import('/src/main.js');
  return JSON.parse(JSON.stringify(main.collectOverlays()));
});

const clearStatus = (app) => app.page.evaluate(() => { document.getElementById('status').textContent = ''; });

async function waitStatus(app, text, timeout = 30000) {
  await app.page.waitForFunction((want) => document.getElementById('status').textContent.includes(want), text, { timeout });
}

// The first box's (or its handle's) place on the screen. Boxes are rebuilt
// whenever the reader draws, so the element is looked up at once.
function firstBoxRect(page, selector = '.ov-box') {
  return page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  }, selector);
}

function settingsStatusIs(app, text) {
  return app.page.waitForFunction((want) => document.getElementById('settings-status').textContent === want, text);
}

function clearSettingsStatus(app) {
  return app.page.evaluate(() => { document.getElementById('settings-status').textContent = ''; });
}

// Waits until a connection test has shown its outcome.
function settingsSettled(app) {
  return app.page.waitForFunction(() => /^[✓✕]/.test(document.getElementById('settings-status').textContent));
}

test('settings survive a restart, the key is not in the file, and an empty provider keeps the start values', async () => {
  const config = path.join(scratch, 'restart');
  mkdirSync(path.join(config, APP_ID), { recursive: true });
  writeFileSync(path.join(config, APP_ID, 'settings.json'),
    JSON.stringify({ provider: '', api_key: 'x', model: 'm', target_lang: 'English' }));
  let app = await openTypeset({ config });
  try {
    await app.page.click('#settings-btn');
    assert.equal(await app.page.isVisible('#settings-modal'), true);
    assert.equal(await app.page.isChecked('input[name="provider"][value="gemini"]'), true);
    assert.equal(await app.page.inputValue('#api-key'), '');
    assert.equal(await app.page.inputValue('#target-lang'), 'Korean');
    await app.page.check('input[name="provider"][value="claude"]');
    await app.page.fill('#api-key', '  sk-ant-secret-123  ');
    await app.page.fill('#api-model', ' claude-x ');
    await app.page.selectOption('#target-lang', 'Japanese');
    await app.page.click('#settings-save');
    await settingsStatusIs(app, '저장됨');
    await app.page.keyboard.press('Escape');
    assert.equal(await app.page.isVisible('#settings-modal'), false);
  } finally {
    await app.close();
  }
  const stored = readFileSync(path.join(config, APP_ID, 'settings.json'), 'utf8');
  assert.doesNotMatch(stored, /sk-ant-secret-123/);
  app = await openTypeset({ config });
  try {
    await app.page.click('#settings-btn');
    assert.equal(await app.page.isChecked('input[name="provider"][value="claude"]'), true);
    assert.equal(await app.page.inputValue('#api-key'), 'sk-ant-secret-123');
    assert.equal(await app.page.inputValue('#api-model'), 'claude-x');
    assert.equal(await app.page.inputValue('#target-lang'), 'Japanese');
    assert.equal(await app.page.textContent('#settings-status'), '');
    await app.page.click('#settings-close');
    assert.equal(await app.page.isVisible('#settings-modal'), false);
  } finally {
    await app.close();
  }
});

test('unreadable settings keep the start values; a failed save shows its text and tests nothing', async () => {
  const config = path.join(scratch, 'unreadable');
  mkdirSync(path.join(config, APP_ID, 'settings.json'), { recursive: true });
  const app = await openTypeset({ config });
  try {
    clearProviderCalls();
    await app.page.click('#settings-btn');
    assert.equal(await app.page.isChecked('input[name="provider"][value="gemini"]'), true);
    await app.page.fill('#api-key', 'AIza-good');
    await app.page.click('#settings-save');
    await app.page.waitForFunction(() => document.getElementById('settings-status').textContent.startsWith('✕ '));
    assert.match(await app.page.textContent('#settings-status'), /^✕ 쓰기 실패: /);
    await clearSettingsStatus(app);
    await app.page.click('#settings-test');
    await settingsSettled(app);
    assert.match(await app.page.textContent('#settings-status'), /^✕ 쓰기 실패: /);
    assert.equal(providerCalls().length, 0);
  } finally {
    await app.close();
  }
});

test('the connection test per provider, with masked failures', async () => {
  const app = await openTypeset();
  try {
    const cases = [
      ['gemini', 'AIza-good', '✓ 연결 성공', '/v1beta/models/gemini-1.5-flash:generateContent', 'x-goog-api-key', 'AIza-good'],
      ['openai', 'sk-good', '✓ 연결 성공', '/v1/chat/completions', 'authorization', 'Bearer sk-good'],
      ['claude', 'sk-ant-good', '✓ 연결 성공', '/v1/messages', 'x-api-key', 'sk-ant-good'],
      ['grok', 'xai-good', '✓ 연결 성공', '/v1/chat/completions', 'authorization', 'Bearer xai-good'],
      ['openai', 'bad-key-777', '✕ Incorrect API key provided: ••••', '/v1/chat/completions', 'authorization', 'Bearer bad-key-777'],
      ['openai', 'nomsg-1', '✕ OpenAI 오류 401', '/v1/chat/completions', 'authorization', 'Bearer nomsg-1'],
    ];
    await app.page.click('#settings-btn');
    for (const [provider, key, shown, route, header, value] of cases) {
      clearProviderCalls();
      await app.page.check(`input[name="provider"][value="${provider}"]`);
      await app.page.fill('#api-key', key);
      await clearSettingsStatus(app);
      await app.page.click('#settings-test');
      await settingsSettled(app);
      assert.equal(await app.page.textContent('#settings-status'), shown, `${provider} ${key}`);
      const [call] = providerCalls();
      assert.equal(call.path, route);
      assert.equal(call.headers[header], value);
      assert.equal(call.headers['content-type'], 'application/json');
      assert.doesNotMatch(call.path, /key=/);
    }
    // An HTML error page (a proxy's 502): the provider's label and the status.
    await app.page.fill('#api-key', 'html-1');
    await clearSettingsStatus(app);
    await app.page.click('#settings-test');
    await settingsSettled(app);
    assert.equal(await app.page.textContent('#settings-status'), '✕ OpenAI 오류 502');
    // The wrong key was saved all the same.
    const stored = await app.page.evaluate(async () => (await import('/src/ai_settings.js')).aiSettings.api_key);
    assert.equal(stored, 'html-1');
    // A provider that takes the request and does not answer in time (the
    // deadline shortened from 90 s): the request is cancelled and says so.
    await app.page.evaluate(async () => { (await import('/src/ai_settings.js')).aiRequests.timeoutMs = 700; });
    await app.page.fill('#api-key', 'sk-delay20000');
    await clearSettingsStatus(app);
    await app.page.click('#settings-test');
    await settingsStatusIs(app, '테스트 중...');
    await settingsSettled(app);
    assert.equal(await app.page.textContent('#settings-status'), '✕ OpenAI 응답 시간 초과');
  } finally {
    await app.close();
  }
});

test('boxes across pages: placing, moving, resizing, editing, deleting', async () => {
  const pdf = await textPdf([['ONE'], ['TWO'], ['THREE']]);
  const app = await openTypeset({ pdf });
  const { page } = app;
  try {
    assert.equal(await page.textContent('#edit-pageinfo'), '1 / 3');
    const fit = await page.evaluate(() => {
      const c = document.getElementById('edit-canvas');
      return { w: c.width, h: c.height, cssW: c.clientWidth, cssH: c.clientHeight };
    });
    assert.ok(Math.abs(fit.w - fit.cssW * 2) <= 2 && Math.abs(fit.h - fit.cssH * 2) <= 2, JSON.stringify(fit));
    const stage = await page.locator('#edit-stage').boundingBox();
    await page.click('#btn-add-box');
    assert.equal(await status(app), '원하는 위치를 클릭하세요');
    await page.mouse.click(stage.x + stage.width * 0.5, stage.y + stage.height * 0.5);
    assert.equal(await status(app), 'doc.pdf');
    assert.equal(await page.locator('.ov-box').count(), 1);
    assert.equal(await page.isVisible('#ov-editor'), false);

    // A press opens the editor; typing applies at once, markup stays text.
    const box = page.locator('.ov-box').first();
    const before = await firstBoxRect(page);
    await page.mouse.move(before.x + 10, before.y + 10);
    await page.mouse.down();
    await page.mouse.move(before.x + 60, before.y + 40, { steps: 4 });
    await page.mouse.up();
    assert.equal(await page.isVisible('#ov-editor'), true);
    await page.fill('#ov-text', '<b>bold</b>\nsecond');
    assert.deepEqual(await box.evaluate((el) => [...el.querySelectorAll('.ov-line')].map((line) => line.textContent)),
      ['<b>bold</b>', 'second']);
    assert.equal(await page.locator('.ov-box b').count(), 0);
    await page.selectOption('#ov-align', 'center');
    await page.click('#ov-done');
    assert.equal(await page.isVisible('#ov-editor'), false);

    // Resizing stops at 30 x 20 px.
    const handle = await firstBoxRect(page, '.ov-handle');
    await page.mouse.move(handle.x + 6, handle.y + 6);
    await page.mouse.down();
    await page.mouse.move(handle.x - 400, handle.y - 400, { steps: 4 });
    await page.mouse.up();
    const small = await page.locator('.ov-box').first().evaluate((el) => [el.offsetWidth, parseFloat(el.style.height)]);
    assert.deepEqual(small, [30, 20]);

    // A box on page 2, then page 3 and back: page 1's box is where it was left.
    await page.click('#btn-next-page');
    await page.waitForFunction(() => document.getElementById('edit-pageinfo').textContent === '2 / 3');
    assert.equal(await page.locator('.ov-box').count(), 0);
    await page.click('#btn-add-box');
    await page.mouse.click(stage.x + 20, stage.y + 20);
    await page.click('#btn-next-page');
    await page.click('#btn-prev-page');
    await page.click('#btn-prev-page');
    await page.waitForFunction(() => document.getElementById('edit-pageinfo').textContent === '1 / 3');
    const map = await overlays(app);
    assert.deepEqual(Object.keys(map), ['1', '2']);
    const [first] = map[1];
    assert.ok(Math.abs(first.xPct - (0.5 + 50 / stage.width)) < 0.01, String(first.xPct));
    assert.ok(Math.abs(first.yPct - (0.5 + 30 / stage.height)) < 0.01, String(first.yPct));
    assert.equal(first.text, '<b>bold</b>\nsecond');
    assert.equal(first.align, 'center');
    assert.ok(map[2][0].id > first.id);
    const moved = await firstBoxRect(page);
    assert.ok(Math.abs(moved.x - (before.x + 50)) < 2);

    // The editor's delete removes the box from the shown page.
    await page.mouse.click(moved.x + 5, moved.y + 5);
    await page.click('#ov-delete');
    assert.equal(await page.locator('.ov-box').count(), 0);
    assert.deepEqual(Object.keys(await overlays(app)), ['2']);

    // The keys turn the stage's pages; Escape closes the editor.
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.getElementById('edit-pageinfo').textContent === '2 / 3');
    const other = await firstBoxRect(page);
    await page.mouse.click(other.x + 5, other.y + 5);
    assert.equal(await page.isVisible('#ov-editor'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#ov-editor'), false);

    // A double click on a box zooms only with Ctrl; on the page it does.
    await page.mouse.dblclick(other.x + 5, other.y + 5);
    assert.equal(await page.isVisible('#doc-zoom-modal'), false);
    await page.keyboard.press('Escape');
    await page.mouse.dblclick(stage.x + stage.width - 20, stage.y + stage.height - 20);
    assert.equal(await page.isVisible('#doc-zoom-modal'), true);
    assert.equal(await page.textContent('#doc-zoom-title'), '식자 · 번역 확대 보기');
    await page.keyboard.press('Escape');
    await page.click('#btn-edit-zoom');
    assert.equal(await page.isVisible('#doc-zoom-modal'), true);
  } finally {
    await app.close();
  }
});

test('page text, box translation and a region by OCR', async () => {
  const pdf = await textPdf([['HELLO WORLD', 'GOOD MORNING'], []]);
  const app = await openTypeset({ pdf, settings: { provider: 'openai', api_key: 'sk-good', model: '', target_lang: 'Korean' } });
  const { page } = app;
  try {
    clearProviderCalls();
    // Translations write nothing: each ends with the open file's name.
    await clearStatus(app);
    await page.click('#btn-translate-page');
    await waitStatus(app, 'doc.pdf');
    let map = await overlays(app);
    assert.equal(map[1][0].text, '번역:HELLO WORLD  GOOD MORNING');
    assert.deepEqual([map[1][0].xPct, map[1][0].yPct, map[1][0].wPct, map[1][0].hPct], [0.05, 0.05, 0.6, 0.2]);
    const [call] = providerCalls();
    assert.equal(call.body, JSON.stringify({
      model: 'gpt-4o-mini',
      messages: [{ role: 'user', content: 'Translate the following text into Korean. Output ONLY the translation, no explanations, no quotes. Preserve line breaks.\n\nHELLO WORLD  GOOD MORNING' }],
      temperature: 0.3,
    }));

    // The editor's translate button writes into its box and its field.
    const box = await firstBoxRect(page);
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.fill('#ov-text', 'short text');
    await clearStatus(app);
    await page.click('#ov-translate');
    await waitStatus(app, 'doc.pdf');
    assert.equal(await page.inputValue('#ov-text'), '번역:short text');
    map = await overlays(app);
    assert.equal(map[1][0].text, '번역:short text');
    await page.click('#ov-delete');

    // A region over the first line.
    const stage = await page.locator('#edit-stage').boundingBox();
    const sx = stage.width / 600;
    const sy = stage.height / 800;
    await page.click('#btn-translate-region');
    assert.equal(await status(app), '번역할 영역을 드래그하세요');
    await page.mouse.move(stage.x + 40 * sx, stage.y + 40 * sy);
    await page.mouse.down();
    await page.mouse.move(stage.x + 560 * sx, stage.y + 120 * sy, { steps: 5 });
    assert.equal(await page.isVisible('#region-select'), true);
    await page.mouse.up();
    await waitStatus(app, 'doc.pdf');
    map = await overlays(app);
    assert.equal(map[1].length, 1);
    assert.match(map[1][0].text, /^번역:HELLO WORLD/);
    assert.ok(Math.abs(map[1][0].xPct - 40 / 600) < 0.01);

    // An empty area: no text, no box, no request.
    clearProviderCalls();
    await clearStatus(app);
    await page.click('#btn-translate-region');
    await page.mouse.move(stage.x + 40 * sx, stage.y + 600 * sy);
    await page.mouse.down();
    await page.mouse.move(stage.x + 300 * sx, stage.y + 700 * sy, { steps: 3 });
    await page.mouse.up();
    await waitStatus(app, '인식된 텍스트가 없습니다');
    assert.equal((await overlays(app))[1].length, 1);
    assert.equal(providerCalls().length, 0);

    // Page 2 has no text layer.
    await page.click('#btn-next-page');
    await page.click('#btn-translate-page');
    await waitStatus(app, '인식된 텍스트가 없습니다');
  } finally {
    await app.close();
  }
});

test('bubbles: one box per line, late results stay on their page, a failure ends the run', async () => {
  const pdf = await textPdf([['HELLO THERE', 'SLOW LINE', '!'], ['FIRST LINE', 'FAIL500 NOW', 'THIRD LINE'], []]);
  const app = await openTypeset({ pdf, settings: { provider: 'gemini', api_key: 'AIza-good', model: '', target_lang: 'Korean' } });
  const { page } = app;
  try {
    clearProviderCalls();
    await page.click('#btn-translate-bubble');
    await waitStatus(app, '번역 중... (2)');
    // Turn to page 3 while the slow line is being translated.
    await page.waitForFunction(() => true);
    await page.click('#btn-next-page');
    await page.click('#btn-next-page');
    await waitStatus(app, 'doc.pdf');
    let map = await overlays(app);
    assert.deepEqual(Object.keys(map), ['1']);
    assert.deepEqual(map[1].map((b) => b.text), ['번역:HELLO THERE', '번역:SLOW LINE']);
    assert.ok(map[1].every((b) => b.wPct >= 0.1 && b.hPct >= 0.03));
    assert.equal(await page.locator('.ov-box').count(), 0);
    assert.equal(providerCalls().length, 2);

    // Page 2: the second line fails with a 500; the first box stays.
    await page.click('#btn-prev-page');
    await page.waitForFunction(() => document.getElementById('edit-pageinfo').textContent === '2 / 3');
    await page.click('#btn-translate-bubble');
    await waitStatus(app, 'server exploded');
    map = await overlays(app);
    assert.deepEqual(map[2].map((b) => b.text), ['번역:FIRST LINE']);

    // Another PDF opened while a line is on its way: its translation lands nowhere.
    await page.click('#btn-prev-page');
    await page.waitForFunction(() => document.getElementById('edit-pageinfo').textContent === '1 / 3');
    clearProviderCalls();
    await page.click('#btn-translate-bubble');
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('번역 중... ('), null, { timeout: 30000 });
    writeFileSync(path.join(app.dir, 'other.pdf'), await textPdf([['OTHER']]));
    await openAndWait(page, app.dir, 'other.pdf');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'other.pdf');
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await overlays(app), {});
    assert.equal(await status(app), 'other.pdf');
  } finally {
    await app.close();
  }
});

test('fonts from the user folder: the list, their faces and bytes, Korean saved as text; bad entries leave fewer fonts', async () => {
  const config = path.join(scratch, 'fonts');
  const fonts = path.join(config, APP_ID, 'fonts');
  mkdirSync(fonts, { recursive: true });
  copyFileSync(NANUM, path.join(fonts, 'cjk.ttf'));
  copyFileSync(NANUM, path.join(fonts, 'my <b>font.ttf'));
  writeFileSync(path.join(fonts, 'broken.ttf'), 'this is no font');
  writeFileSync(path.join(fonts, 'fonts.json'), JSON.stringify([
    { name: '<b>Mine</b>', file: 'my <b>font.ttf' }, { name: 'Broken', file: 'broken.ttf' }, { name: 'No file' },
    { file: 'absent.ttf' },
  ]));
  const pdf = await textPdf([['A']]);
  const app = await openTypeset({ pdf, config });
  const { page } = app;
  try {
    await page.waitForFunction(() => document.querySelectorAll('#ov-font option').length === 3);
    const options = await page.$$eval('#ov-font option', (list) => list.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['', '기본 (Helvetica)'], ['my <b>font.ttf', '<b>Mine</b>'], ['cjk.ttf', 'CJK (cjk.ttf)']]);
    const result = await page.evaluate(async () => {
      const main = await import('/src/main.js');
      const cjk = await main.loadFontBytes('cjk.ttf');
      const again = await main.loadFontBytes('cjk.ttf');
      const mine = await main.loadFontBytes('my <b>font.ttf');
      const none = await main.loadFontBytes('absent.ttf');
      const blank = await main.loadFontBytes('');
      await document.fonts.ready;
      const faces = [...document.querySelectorAll('style')].map((s) => s.textContent).filter((t) => t.includes('@font-face'));
      return { cjk: cjk.length, same: cjk === again, mine: mine.length, none, blank, faces };
    });
    const size = readFileSync(NANUM).length;
    assert.deepEqual([result.cjk, result.same, result.mine, result.none, result.blank], [size, true, size, null, null]);
    assert.ok(result.faces.some((f) => f.includes('url("/fonts/my%20%3Cb%3Efont.ttf")')), result.faces.join('\n'));
    // A Korean box shows in the chosen face.
    await page.click('#btn-add-box');
    const stage = await page.locator('#edit-stage').boundingBox();
    await page.mouse.click(stage.x + 30, stage.y + 30);
    const box = await firstBoxRect(page);
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.fill('#ov-text', '안녕하세요');
    await page.selectOption('#ov-font', 'cjk.ttf');
    assert.equal((await overlays(app))[1][0].font, 'cjk.ttf');
    assert.equal(await page.locator('.ov-box').first().evaluate((el) => el.style.fontFamily), 'ovfont_cjk');
    await page.click('#ov-done');

    // Save embeds the font: the Korean comes back out of the PDF as text.
    const saved = path.join(app.dir, 'saved.pdf');
    await app.test('dialog', [saved]);
    await page.click('#btn-save');
    await waitStatus(app, '저장 완료');
    assert.match(execFileSync('pdftotext', [saved, '-']).toString(), /안녕하세요/);
    assert.match(execFileSync('pdffonts', [saved]).toString(), /CID TrueType\s+Identity-H\s+yes/);
  } finally {
    await app.close();
  }
});

// Page 1 of a PDF in grey at 72 dpi (one pixel per point).
function grayPage(pdfPath) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnel-gray-'));
  try {
    execFileSync('pdftoppm', ['-r', '72', '-gray', '-f', '1', '-l', '1', pdfPath, path.join(dir, 'p')]);
    const pgm = readFileSync(path.join(dir, readdirSync(dir).find((name) => name.endsWith('.pgm'))));
    const header = pgm.toString('latin1', 0, 40).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
    const width = Number(header[1]);
    const data = pgm.subarray(header[0].length);
    return { width, height: Number(header[2]), at: (x, y) => data[y * width + x] };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function darkIn(gray, x0, y0, x1, y1) {
  let dark = 0;
  for (let y = y0; y < y1; y += 1) for (let x = x0; x < x1; x += 1) if (gray.at(x, y) < 128) dark += 1;
  return dark;
}

// The installed file of a font the host serves by its base name.
function installedFontFile(name) {
  const files = execFileSync('fc-list', [':', 'file']).toString().split('\n').map((line) => line.replace(/:\s*$/u, ''));
  return files.find((file) => path.basename(file) === name);
}

const addBox = (page, ...args) => page.evaluate(async (a) => {
  const { features } = await import('/src/registry.js');
  features.addOverlayBox(...a);
}, args);

const writingPlan = (page) => page.evaluate(async () => (await import('/src/main.js')).overlaysForWriting());

test('Korean is saved as drawn text in an installed font that holds it; letters no font holds refuse the save', async () => {
  const pdf = await textPdf([['A']]);
  const app = await openTypeset({ pdf });
  const { page } = app;
  try {
    const text = '안녕하세요 Hello';
    await addBox(page, 0.1, 0.1, 0.6, 0.1, text);
    // The stage draws the box in the installed face, loaded in the page.
    await page.waitForFunction(() => document.querySelector('.ov-box')?.style.fontFamily.startsWith('ovsys_'));
    const plan = await writingPlan(page);
    assert.equal(plan.missing, '');
    const name = decodeURIComponent(plan.map[1][0].font.replace(/^\/system-fonts\//u, ''));
    assert.match(name, /\.(ttf|otf)$/u);
    const family = await page.locator('.ov-box').first().evaluate((el) => el.style.fontFamily);
    assert.ok(await page.evaluate((f) => [...document.fonts].some((face) => face.family === f && face.status === 'loaded'), family));
    assert.deepEqual(await page.locator('.ov-line').allTextContents(), [text]);
    assert.equal((await overlays(app))[1][0].font, '');

    const saved = path.join(app.dir, 'korean.pdf');
    await app.test('dialog', [saved]);
    await page.click('#btn-save');
    await waitStatus(app, '저장 완료');
    assert.match(execFileSync('pdftotext', [saved, '-']).toString(), /안녕하세요 Hello/u);
    const fonts = execFileSync('pdffonts', [saved]).toString();
    assert.match(fonts, /CID TrueType\s+Identity-H\s+yes/u);
    assert.doesNotMatch(fonts, /^Helvetica\s/mu);
    // Every syllable is drawn: as much ink as the whole font draws there.
    const doc = await PDFDocument.create();
    doc.registerFontkit(fontkit);
    const whole = await doc.embedFont(readFileSync(installedFontFile(name)), { subset: false });
    doc.addPage([600, 800]).drawText(text, { x: 60 + 3, y: 800 - 80 - 3 - 18, size: 18, font: whole });
    const reference = path.join(app.dir, 'reference.pdf');
    writeFileSync(reference, await doc.save());
    const want = darkIn(grayPage(reference), 60, 80, 420, 160);
    const got = darkIn(grayPage(saved), 60, 80, 420, 160);
    assert.ok(want > 300 && Math.abs(got - want) < want * 0.03, `${got} against ${want}`);

    // A letter of a private plane no installed font holds: nothing is written.
    await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      features.overlayBoxes.get(1)[0].text = 'Hi \u{10FFFD}';
    });
    const refused = path.join(app.dir, 'refused.pdf');
    await app.test('dialog', [refused]);
    await page.click('#btn-save');
    await waitStatus(app, '저장하지 못했습니다');
    assert.equal(await status(app), '저장하지 못했습니다: 이 글자를 담은 글꼴이 없습니다: \u{10FFFD}');
    assert.equal(existsSync(refused), false);
  } finally {
    await app.close();
  }
});

test('a box is one rectangle with the same lines on the stage and in the file', async () => {
  const pdf = await textPdf([['A']]);
  const app = await openTypeset({ pdf });
  const { page } = app;
  try {
    const text = 'Boxes keep their place and size when saved, and their lines break where the stage breaks them, '
      + 'at the same size and with the same insets.';
    assert.ok(text.length > 130);
    await addBox(page, 0.1, 0.3, 0.5, 0.06, text);
    await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      Object.assign(features.overlayBoxes.get(1)[0], { bg: true, bgColor: '#00ff00' });
      features.redrawOverlayBoxes();
    });
    const stage = await page.evaluate(() => {
      const stageRect = document.getElementById('edit-stage').getBoundingClientRect();
      const box = document.querySelector('.ov-box');
      const r = box.getBoundingClientRect();
      const k = 600 / stageRect.width;
      const lines = [...box.querySelectorAll('.ov-line')];
      return {
        rect: [(r.left - stageRect.left) * k, (r.top - stageRect.top) * k, (r.right - stageRect.left) * k, (r.bottom - stageRect.top) * k],
        lines: lines.map((line) => line.textContent.trim().split(/\s+/u).join(' ')),
        lowest: Math.max(...lines.map((line) => line.getBoundingClientRect().bottom)) - r.bottom,
        size: Number(box.dataset.size),
      };
    });
    // The box keeps its size; the text is set smaller to fit, within the box.
    assert.equal((await overlays(app))[1][0].size, 18);
    assert.ok(stage.size < 18 && stage.size >= 6 && stage.size * 2 === Math.round(stage.size * 2), String(stage.size));
    assert.ok(stage.lines.length > 1);
    assert.ok(stage.lowest <= 1, String(stage.lowest));
    [60, 240, 360, 288].forEach((want, i) => assert.ok(Math.abs(stage.rect[i] - want) < 1, `${stage.rect}`));

    const saved = path.join(app.dir, 'box.pdf');
    await app.test('dialog', [saved]);
    await page.click('#btn-save');
    await waitStatus(app, '저장 완료');
    // The file's lines, as pdftotext finds them inside the box.
    const layout = execFileSync('pdftotext', ['-bbox-layout', saved, '-']).toString();
    const fileLines = [...layout.matchAll(/<line [^>]*yMin="([\d.]+)"[^>]*>([\s\S]*?)<\/line>/gu)]
      .filter((m) => Number(m[1]) > 230)
      .map((m) => [...m[2].matchAll(/<word [^>]*>([^<]*)<\/word>/gu)].map((w) => w[1]).join(' '));
    assert.deepEqual(fileLines, stage.lines);
    // Its ground covers exactly the box, and nothing is drawn outside it.
    const gray = grayPage(saved);
    for (const [x, y] of [[61, 241], [358, 241], [61, 286], [358, 286]]) assert.notEqual(gray.at(x, y), 255, `${x},${y}`);
    for (const [x, y] of [[58, 260], [362, 260], [200, 238], [200, 290]]) assert.equal(gray.at(x, y), 255, `${x},${y}`);
    assert.equal(darkIn(gray, 0, 290, 600, 800), 0);
  } finally {
    await app.close();
  }
});

test('a page translation takes the height its text needs at 18 pt', async () => {
  const rows = Array.from({ length: 30 }, (_, i) => `Row ${i + 1} of a long page of text`);
  const app = await openTypeset({ pdf: await rowsPdf(rows), settings: { provider: 'openai', api_key: 'sk-good', model: '', target_lang: 'Korean' } });
  const { page } = app;
  try {
    await clearStatus(app);
    await page.click('#btn-translate-page');
    await waitStatus(app, 'doc.pdf');
    const [box] = (await overlays(app))[1];
    assert.deepEqual([box.xPct, box.yPct, box.wPct, box.size], [0.05, 0.05, 0.6, 18]);
    assert.ok(box.hPct > 0.3 && box.hPct < 0.9, String(box.hPct));
    // The text fits at its size: the stage sets it at 18 pt.
    assert.equal(await page.locator('.ov-box').first().evaluate((el) => el.dataset.size), '18');
  } finally {
    await app.close();
  }
});

test('region and bubble OCR read 9 pt rows from a picture of the page, not the stage', async () => {
  const rows = ['Quiet rivers flow east', 'Seven bright lamps glow', 'Morning tea at nine', 'Green hills far away',
    'Paper boats drift home'];
  const app = await openTypeset({
    pdf: await rowsPdf(rows), deviceScaleFactor: 1,
    settings: { provider: 'openai', api_key: 'sk-good', model: '', target_lang: 'Korean' },
  });
  const { page } = app;
  const asked = () => providerCalls().map((call) => JSON.parse(call.body).messages[0].content.split('\n\n').slice(1).join('\n\n'));
  try {
    const stage = await page.locator('#edit-stage').boundingBox();
    const k = stage.width / 600;
    clearProviderCalls();
    await clearStatus(app);
    await page.click('#btn-translate-region');
    await page.mouse.move(stage.x + 50 * k, stage.y + (ROWS_TOP - 8) * k);
    await page.mouse.down();
    await page.mouse.move(stage.x + 320 * k, stage.y + (ROWS_TOP + 5 * 14 + 8) * k, { steps: 5 });
    await page.mouse.up();
    await waitStatus(app, 'doc.pdf', 60000);
    assert.deepEqual(asked()[0].trim().split('\n').filter(Boolean), rows);

    clearProviderCalls();
    await page.click('#btn-translate-bubble');
    await waitStatus(app, `번역 중... (${rows.length})`, 60000);
    await waitStatus(app, 'doc.pdf', 60000);
    assert.deepEqual(asked(), rows);
    // Each bubble's box sits on its row (fractions of the picture).
    const boxes = (await overlays(app))[1].slice(1);
    boxes.forEach((box, i) => {
      const rowTop = (ROWS_TOP + i * 14) / 800;
      assert.ok(Math.abs(box.yPct - rowTop) < 0.01 && Math.abs(box.xPct - 0.1) < 0.01, JSON.stringify(box));
    });
  } finally {
    await app.close();
  }
});
