// The page frame and the boot against the real program in test mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdirSync } from 'node:fs';
import {
  openApp, holdMainModule, waitMainLoaded, pdfBytes, pngBytes, titlesAsked,
} from './harness.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const READY_KO = uiStrings.ko['status.ready'];

// Records every title the title bar shows, from before the first module runs.
async function recordTitles(page) {
  await page.addInitScript(() => {
    window.__titles = [];
    document.addEventListener('DOMContentLoaded', () => {
      const label = document.getElementById('window-title');
      new MutationObserver(() => window.__titles.push(label.textContent))
        .observe(label, { childList: true, characterData: true, subtree: true });
    });
  });
}

const shownTitles = (page) => page.evaluate(() => window.__titles);
const statusText = (page) => page.locator('#status').textContent();
const isMainLoaded = (page) =>
  page.evaluate(() => performance.getEntriesByName('tarnel:main-loaded').length > 0);

async function enabledState(page, ids) {
  return page.evaluate((list) => Object.fromEntries(list.map((id) => [id, !document.getElementById(id).disabled])), ids);
}

test('a start without files loads the main module and shows the ready line', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    assert.equal(await statusText(page), READY_KO);
    assert.equal(await page.title(), 'Tarnel');
    assert.equal(await page.locator('#window-title').textContent(), 'Tarnel');
    assert.equal(await page.locator('#empty-hint').isVisible(), true);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko');
    const enabled = await page.evaluate(() =>
      [...document.querySelectorAll('#titlebar button, #toolbar button')]
        .filter((b) => !b.disabled && b.offsetParent !== null)
        .map((b) => b.id || b.dataset.tab));
    assert.deepEqual(enabled.sort(), [
      'about-btn', 'btn-fullscreen', 'btn-open', 'edit', 'help-btn', 'imgedit', 'lang-toggle', 'organize',
      'read', 'settings-btn', 'win-close', 'win-max', 'win-min',
    ].sort());
    // The version reaches the about dialog and the settings dialog.
    assert.equal(await page.locator('#about-version').textContent(), '1.9.2');
    assert.equal(await page.locator('#su-current').textContent(), '1.9.2');
  } finally {
    await app.close();
  }
});

test('a launched image sets title and status before the main module', async () => {
  let release;
  const app = await openApp({
    fixtures: { '사진 1.png': pngBytes() },
    launch: ['사진 1.png'],
    waitForMain: false,
    beforeGoto: async (page) => { release = await holdMainModule(page); },
  });
  try {
    const { page } = app;
    await page.waitForFunction(() => document.title === '사진 1.png - Tarnel');
    assert.equal(await isMainLoaded(page), false);
    assert.equal(await page.locator('#window-title').textContent(), '사진 1.png');
    assert.equal(await page.locator('#window-title').getAttribute('title'), '사진 1.png - Tarnel');
    assert.equal(await statusText(page), '사진 1.png');
    release();
    await waitMainLoaded(page);
    // Taken over: the image tools are on, the PDF-only ones off.
    const state = await enabledState(page, ['zoom-in', 'rot-left', 'btn-merge', 'btn-save', 'btn-compress']);
    assert.deepEqual(state, { 'zoom-in': true, 'rot-left': true, 'btn-merge': true, 'btn-save': false, 'btn-compress': false });
    assert.equal(await statusText(page), '사진 1.png');
    assert.ok((await titlesAsked(app)).includes('사진 1.png - Tarnel'));
  } finally {
    await app.close();
  }
});

test('a held click is replayed once; disabled and removed targets are not', async () => {
  let release;
  const app = await openApp({
    waitForMain: false,
    beforeGoto: async (page) => { release = await holdMainModule(page); },
  });
  try {
    const { page } = app;
    await page.waitForSelector('#status');
    const held = await page.evaluate(() => {
      window.__clicks = { kept: 0, removed: 0 };
      const kept = document.createElement('button');
      kept.id = 'probe-kept';
      kept.addEventListener('click', () => { window.__clicks.kept += 1; });
      const removed = document.createElement('button');
      removed.addEventListener('click', () => { window.__clicks.removed += 1; });
      document.body.append(kept, removed);
      const send = (el) => {
        const event = new MouseEvent('click', { bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      };
      const result = {
        kept: send(kept),
        removed: send(removed),
        lang: send(document.getElementById('lang-toggle')),
        disabled: send(document.querySelector('#btn-save span')),
        plain: send(document.getElementById('status')),
      };
      removed.remove();
      return result;
    });
    assert.deepEqual(held, { kept: true, removed: true, lang: true, disabled: false, plain: false });
    assert.deepEqual(await page.evaluate(() => window.__clicks), { kept: 0, removed: 0 });
    release();
    await waitMainLoaded(page);
    await page.waitForFunction(() => window.__clicks.kept === 1);
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(() => window.__clicks), { kept: 1, removed: 0 });
    // The held language click acted once: English now.
    assert.equal(await page.locator('#lang-toggle').textContent(), '한');
    assert.equal(await statusText(page), uiStrings.en['status.ready']);
    // From now on clicks pass straight through.
    await page.click('#probe-kept');
    assert.equal(await page.evaluate(() => window.__clicks.kept), 2);
  } finally {
    await app.close();
  }
});

test('launch files open in order; a second launch during the drain opens after them', async () => {
  let release;
  const fixtures = { 'a.pdf': pdfBytes('a'), 'b.pdf': pdfBytes('b'), 'c.pdf': pdfBytes('c'), 'd.pdf': pdfBytes('d') };
  const app = await openApp({
    fixtures,
    launch: ['a.pdf', 'b.pdf', 'c.pdf'],
    waitForMain: false,
    beforeGoto: async (page) => { await recordTitles(page); release = await holdMainModule(page); },
  });
  try {
    const { page } = app;
    await page.waitForSelector('#status');
    await page.waitForTimeout(300);
    await app.test('second-launch', { argv: ['tarnel', 'd.pdf'], cwd: app.dir });
    await page.waitForTimeout(300);
    release();
    await page.waitForFunction(() => document.title === 'd.pdf - Tarnel', null, { timeout: 15000 });
    const titles = (await shownTitles(page)).filter((title, i, all) => title !== all[i - 1]);
    assert.deepEqual(titles, ['a.pdf', 'b.pdf', 'c.pdf', 'd.pdf']);
    assert.match(await statusText(page), /^d\.pdf/);
  } finally {
    await app.close();
  }
});

test('a drop of three opens the first; a dropped folder is unsupported', async () => {
  const app = await openApp({
    fixtures: { 'x.pdf': pdfBytes('x'), 'y.pdf': pdfBytes('y'), 'z.pdf': pdfBytes('z') },
    beforeGoto: recordTitles,
  });
  try {
    const { page, dir } = app;
    await app.test('drop', { paths: ['x.pdf', 'y.pdf', 'z.pdf'].map((n) => path.join(dir, n)) });
    await page.waitForFunction(() => document.title === 'x.pdf - Tarnel');
    await page.waitForTimeout(500);
    assert.deepEqual(await shownTitles(page), ['x.pdf']);
    assert.equal(await page.evaluate(() => document.body.classList.contains('drag-over')), false);

    const folder = path.join(dir, 'album.d');
    mkdirSync(folder);
    await app.test('drop', { paths: [folder] });
    await page.waitForFunction((text) => document.getElementById('status').textContent === text,
      uiStrings.ko['status.unsupported']);
    assert.equal(await page.title(), 'x.pdf - Tarnel');
  } finally {
    await app.close();
  }
});

test('the drop overlay covers the window and lets pointers through', async () => {
  const app = await openApp();
  try {
    const style = await app.page.evaluate(() => {
      document.body.classList.add('drag-over');
      const s = getComputedStyle(document.body, '::after');
      return {
        content: s.content, zIndex: s.zIndex, position: s.position, color: s.color, fontSize: s.fontSize,
        background: s.backgroundColor, border: s.borderTopStyle, borderWidth: s.borderTopWidth,
        borderColor: s.borderTopColor, pointerEvents: s.pointerEvents,
      };
    });
    assert.deepEqual(style, {
      content: '"📂 여기에 놓으면 열립니다"', zIndex: '9998', position: 'fixed', color: 'rgb(255, 255, 255)',
      fontSize: '22px', background: 'rgba(20, 30, 40, 0.75)', border: 'dashed', borderWidth: '3px',
      borderColor: 'rgb(227, 66, 52)', pointerEvents: 'none',
    });
  } finally {
    await app.close();
  }
});

test('a language switch rewrites every bound element', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    await page.evaluate(() => {
      document.getElementById('status').textContent = 'written by a script';
      document.getElementById('settings-update-status').textContent = '확인 중...';
    });
    await page.click('#lang-toggle');
    const check = (lang) => page.evaluate(([table, language]) => {
      const wrong = [];
      for (const el of document.querySelectorAll('[data-i18n]')) {
        if (el.textContent !== table[el.dataset.i18n]) wrong.push(el.dataset.i18n);
      }
      for (const el of document.querySelectorAll('[data-i18n-title]')) {
        if (el.title !== table[el.dataset.i18nTitle]) wrong.push(`title ${el.dataset.i18nTitle}`);
      }
      for (const el of document.querySelectorAll('[data-i18n-ph]')) {
        if (el.placeholder !== table[el.dataset.i18nPh]) wrong.push(`ph ${el.dataset.i18nPh}`);
      }
      return { wrong, count: document.querySelectorAll('[data-i18n]').length, language };
    }, [uiStrings[lang], lang]);
    const en = await check('en');
    assert.deepEqual(en.wrong, []);
    assert.ok(en.count > 40);
    assert.equal(await page.locator('#lang-toggle').textContent(), '한');
    assert.equal(await statusText(page), uiStrings.en['status.ready']);
    assert.equal(await page.locator('#help-body h4').first().textContent(), 'Read');
    assert.equal(await page.locator('#settings-update-status').textContent(), '확인 중...');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko');
    await page.click('#lang-toggle');
    assert.deepEqual((await check('ko')).wrong, []);
    assert.equal(await page.locator('#lang-toggle').textContent(), 'EN');
    // A restart comes up in Korean.
    await page.click('#lang-toggle');
    await page.reload();
    await waitMainLoaded(page);
    assert.equal(await statusText(page), READY_KO);
  } finally {
    await app.close();
  }
});

const KIND_CASES = [
  // Each file is opened after the previous one, in this order.
  { file: 'clip.mp4', enabled: ['btn-fullscreen', 'fav-star', 'fav-add-here'],
    disabled: ['btn-save', 'btn-compress', 'btn-print-top', 'btn-merge', 'rot-left', 'zoom-in', 'zoom-out',
      'dir-toggle', 'sidebar-toggle', 'mode:single', 'fit:height', 'btn-add-box'] },
  { file: 'photo.JPG', enabled: ['zoom-in', 'zoom-out', 'btn-merge', 'btn-print-top', 'btn-fullscreen',
    'sidebar-toggle', 'fav-star', 'fav-add-here', 'rot-left', 'rot-right', 'rot-flip', 'fit:width', 'fit:height',
    'mode:single', 'mode:grid'],
  disabled: ['btn-save', 'btn-compress', 'btn-text', 'btn-pdf-excel', 'btn-add-box', 'btn-prev-page'] },
  { file: 'doc.pdf', enabled: ['btn-save', 'btn-compress', 'btn-text', 'btn-pdf-excel', 'btn-print-top', 'zoom-in',
    'zoom-out', 'dir-toggle', 'btn-merge', 'sidebar-toggle', 'btn-add-box', 'btn-translate-bubble', 'rot-left',
    'rot-right', 'rot-flip', 'btn-translate-region', 'btn-translate-page', 'btn-edit-zoom', 'btn-prev-page',
    'btn-next-page', 'mode:vertical', 'mode:spread', 'fit:width'], disabled: [] },
  // sidebar-toggle keeps the state the image and the PDF gave it.
  { file: 'again.webm', enabled: ['btn-fullscreen', 'fav-star', 'sidebar-toggle'],
    disabled: ['btn-save', 'btn-print-top', 'btn-merge', 'rot-flip', 'zoom-in', 'dir-toggle', 'mode:vertical',
      'fit:width', 'btn-next-page'] },
];

function toolSelector(name) {
  const [kind, value] = name.split(':');
  if (kind === 'mode') return `.mode-btn[data-mode="${value}"]`;
  if (kind === 'fit') return `.fit-btn[data-fit="${value}"]`;
  return `#${name}`;
}

test('tool states follow the kind of the open file', async () => {
  const app = await openApp({
    fixtures: {
      'clip.mp4': Buffer.from('not really a video'), 'photo.JPG': pngBytes(), 'doc.pdf': pdfBytes(),
      'again.webm': Buffer.from('x'),
    },
  });
  try {
    const { page, dir } = app;
    for (const { file, enabled, disabled } of KIND_CASES) {
      await app.test('dialog', [path.join(dir, file)]);
      await page.click('#btn-open');
      await page.waitForFunction((t) => document.title === t, `${file} - Tarnel`);
      await page.waitForFunction(() => !document.getElementById('status').textContent.startsWith('불러오는'));
      const states = await page.evaluate((names) => Object.fromEntries(names.map(([name, sel]) =>
        [name, !document.querySelector(sel).disabled])), [...enabled, ...disabled].map((n) => [n, toolSelector(n)]));
      for (const name of enabled) assert.equal(states[name], true, `${file}: ${name} enabled`);
      for (const name of disabled) assert.equal(states[name], false, `${file}: ${name} disabled`);
    }
    // The PDF tools mark the reader's modes and reset the zoom label.
    assert.equal(await page.locator('.mode-btn.active').getAttribute('data-mode'), 'single');
    assert.equal(await page.locator('.fit-btn.active').getAttribute('data-fit'), 'height');
  } finally {
    await app.close();
  }
});

test('unsupported files, failed opens and tabs', async () => {
  const app = await openApp({ fixtures: { 'ok.pdf': pdfBytes(), 'notes.txt': Buffer.from('hi') } });
  try {
    const { page, dir } = app;
    await app.test('dialog', [path.join(dir, 'ok.pdf')]);
    await page.click('#btn-open');
    await page.waitForFunction(() => document.title === 'ok.pdf - Tarnel');

    // Organize tab: its tool group and section; entering it with a PDF hides the empty state.
    await page.click('.tab[data-tab="organize"]');
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab'), 'organize');
    assert.equal(await page.locator('#organize-view').isVisible(), true);
    assert.equal(await page.locator('#read-view').isVisible(), false);
    assert.equal(await page.locator('.organize-tools').isVisible(), true);
    assert.equal(await page.locator('.read-tools').first().isVisible(), false);
    assert.equal(await page.locator('#organize-empty').isVisible(), false);

    // An unsupported file: the message, the read tab, the document kept.
    await app.test('dialog', [path.join(dir, 'notes.txt')]);
    await page.click('#btn-open');
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, uiStrings.ko['status.unsupported']);
    assert.equal(await page.locator('.tab.active').getAttribute('data-tab'), 'read');
    assert.equal(await page.title(), 'ok.pdf - Tarnel');
    assert.equal(await page.locator('#btn-save').isDisabled(), false);

    // A PDF that cannot be read: its error text, the previous document stays.
    await app.test('dialog', [path.join(dir, 'missing.pdf')]);
    await page.click('#btn-open');
    await page.waitForFunction(() => {
      const text = document.getElementById('status').textContent;
      return text !== '불러오는 중...' && !text.startsWith('ok.pdf');
    });
    assert.notEqual(await statusText(page), '');
    assert.equal(await page.title(), 'ok.pdf - Tarnel');
    const media = await page.evaluate(async () => {
      const { currentMedia } = await import('/src/entry.js');
      return { ...currentMedia };
    });
    assert.equal(media.type, 'pdf');
    assert.equal(media.path, path.join(dir, 'ok.pdf'));

    // A cancelled dialog changes nothing.
    await app.test('dialog', [null]);
    await page.click('#btn-open');
    await page.waitForTimeout(300);
    assert.equal(await page.title(), 'ok.pdf - Tarnel');

    // With a PDF open the typeset tab shows its stage.
    await page.click('.tab[data-tab="edit"]');
    assert.equal(await page.locator('#edit-stage-wrap').isVisible(), true);
    assert.equal(await page.locator('#edit-empty').isVisible(), false);
  } finally {
    await app.close();
  }
});

test('the window title, maximize button and video frame wait', async () => {
  const app = await openApp({
    beforeGoto: async (page) => {
      await page.route('**/svc/window/set_title', (route) => route.fulfill({
        status: 400, contentType: 'application/json', body: JSON.stringify('Command window|set_title not allowed by ACL'),
      }));
    },
  });
  try {
    const { page } = app;
    const title = await page.evaluate(async () => {
      const { setWindowTitle } = await import('/src/entry.js');
      await setWindowTitle('/x/y/긴 이름.pdf');
      const first = document.title;
      await setWindowTitle('');
      return [first, document.title, document.getElementById('window-title').textContent];
    });
    assert.deepEqual(title, ['긴 이름.pdf - Tarnel', 'Tarnel', 'Tarnel']);
    assert.ok(app.consoleLines.some((line) => line.startsWith('Window title update failed')));

    // The maximize glyph follows the window.
    await page.click('#win-max');
    await page.waitForFunction(() => document.getElementById('win-max').textContent === '❐');
    assert.equal(await page.locator('#win-max').getAttribute('title'), '이전 크기로');
    await page.click('#win-max');
    await page.waitForFunction(() => document.getElementById('win-max').textContent === '▢');
    assert.equal(await page.locator('#win-max').getAttribute('title'), '최대화');

    // A video that never presents a frame is waited for at most 1,500 ms; a broken one not at all.
    const waits = await page.evaluate(async () => {
      const { waitFirstVideoFrame } = await import('/src/entry.js');
      const silent = document.createElement('video');
      let start = performance.now();
      await waitFirstVideoFrame(silent);
      const capped = performance.now() - start;
      const broken = document.createElement('video');
      broken.src = '/asset?path=%2Fno%2Fsuch%2Ffile.webm';
      start = performance.now();
      await waitFirstVideoFrame(broken);
      return { capped, broken: performance.now() - start };
    });
    assert.ok(waits.capped >= 1450 && waits.capped < 2500, `capped after ${waits.capped} ms`);
    assert.ok(waits.broken < 1400, `broken after ${waits.broken} ms`);
    assert.equal(await page.evaluate(() => typeof window.__toggleVideoFullscreen), 'function');
  } finally {
    await app.close();
  }
});
