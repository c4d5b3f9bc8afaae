// The AI settings dialog, the typeset tab and its translations, in headless
// Chromium at device pixel ratio 2 against the real host, with the
// providers answered by the loopback TLS fake (tests/fixtures/tls_fake.py).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { textPdf } from '../../fixtures/typeset_pdfs.mjs';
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

async function openTypeset({ pdf, config, settings } = {}) {
  const fixtures = pdf ? { 'doc.pdf': pdf } : {};
  const env = config ? { XDG_CONFIG_HOME: config } : {};
  const app = await openApp({ fixtures, env, contextOptions: { deviceScaleFactor: 2, viewport: { width: 1280, height: 900 } } });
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
    // An HTML error page: the JSON parser's own text.
    await app.page.fill('#api-key', 'html-1');
    await clearSettingsStatus(app);
    await app.page.click('#settings-test');
    await settingsSettled(app);
    assert.match(await app.page.textContent('#settings-status'), /^✕ .*(JSON|token)/);
    // The wrong key was saved all the same.
    const stored = await app.page.evaluate(async () => (await import('/src/ai_settings.js')).aiSettings.api_key);
    assert.equal(stored, 'html-1');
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
    assert.equal(await box.evaluate((el) => el.firstChild.textContent), '<b>bold</b>\nsecond');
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
    const small = await page.locator('.ov-box').first().evaluate((el) => [el.offsetWidth, parseFloat(el.style.minHeight)]);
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
