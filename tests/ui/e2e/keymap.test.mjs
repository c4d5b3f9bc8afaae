// The key map against the real program in test mode: text fields keep their
// keys, the page zoom dialog holds the reader behind it, one Escape closes
// the dialogs and leaves the mode, and the about dialog reports failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { readerSnapshot, settle } from './reader-harness.mjs';
import { colourPdf } from '../../fixtures/reader_pdfs.mjs';

const bodyClasses = (page) => page.evaluate(() => [...document.body.classList].sort());
const shown = (page, id) => page.evaluate((el) => !document.getElementById(el).classList.contains('hidden'), id);
const curPage = async (page) => (await readerSnapshot(page)).curPage;

async function launchedPdf(pages) {
  const app = await openApp({ fixtures: { 'doc.pdf': await colourPdf(pages) }, launch: ['doc.pdf'] });
  await app.page.waitForFunction(async (n) => {
    const { readerState } = await import('/src/reader.js');
    return readerState.pdfDoc?.numPages === n;
  }, pages);
  await settle(app.page);
  return app;
}

// Types into the focused element and answers whether the reader or the
// drawer moved.
async function typeKeys(page, keys) {
  for (const key of keys) await page.keyboard.press(key);
  await page.waitForTimeout(100);
  return {
    page: await curPage(page),
    drawer: (await bodyClasses(page)).includes('immersive-sidebar-open'),
  };
}

test('text fields keep their keys in immersive mode; the zoom dialog holds the reader', async () => {
  const app = await launchedPdf(5);
  const { page } = app;
  try {
    await page.keyboard.press('F11');
    await page.waitForFunction(() => document.body.classList.contains('immersive-fullscreen'));
    await page.waitForTimeout(150);
    await page.evaluate(() => document.getElementById('text-panel').classList.remove('hidden'));

    const fields = [
      ['the text panel', async () => page.focus('#text-out')],
      ['a page box of the table-extraction dialog', async () => {
        await page.evaluate(async () => (await import('/src/pdf_excel_dialog.js')).openPagePicker());
        await page.focus('#pdf-excel-page-list input');
      }],
    ];
    for (const [name, focus] of fields) {
      await focus();
      assert.deepEqual(await typeKeys(page, ['s', 'S', 'ArrowDown', 'ArrowRight', 'PageDown', 'End']),
        { page: 1, drawer: false }, name);
    }
    await page.evaluate(async () => (await import('/src/pdf_excel_dialog.js')).closePagePicker());
    // Outside a field the same keys act.
    await page.evaluate(() => document.activeElement?.blur());
    assert.deepEqual(await typeKeys(page, ['s', 'ArrowDown']), { page: 2, drawer: true });
    await page.keyboard.press('s');

    // The zoom dialog pages itself; the reader behind it stays.
    await page.evaluate(async () => {
      const { readerState } = await import('/src/reader.js');
      const { openDocZoom } = await import('/src/zoom_dialog.js');
      await openDocZoom({ doc: readerState.pdfDoc, page: 2, total: readerState.pdfDoc.numPages, title: 'z' });
    });
    assert.equal(await shown(page, 'doc-zoom-modal'), true);
    for (const key of ['ArrowDown', 'ArrowUp', 'ArrowRight', 'PageDown']) await page.keyboard.press(key);
    await page.waitForTimeout(100);
    assert.equal(await curPage(page), 2);
    assert.equal(await page.locator('#doc-zoom-info').textContent(), '4 / 5');

    // One Escape: the dialog hidden and the mode left.
    // (the title bar is hidden in the mode: the help button's own handler)
    await page.evaluate(() => document.getElementById('help-modal').classList.remove('hidden'));
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.body.classList.contains('immersive-fullscreen'));
    assert.equal(await shown(page, 'help-modal'), false);
    assert.equal(await shown(page, 'doc-zoom-modal'), false);
  } finally {
    await app.close();
  }
});

test('the about dialog reports a refused copy and a failed opener', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await page.click('#about-btn');
    const mail = page.locator('#about-mail');
    const before = await mail.textContent();
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true,
        value: { writeText: () => Promise.reject(new Error('Write permission denied.')) },
      });
    });
    await mail.click();
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Write permission denied.');
    assert.equal(await mail.textContent(), before);

    // An address the opener refuses: the failure shows and no window opens.
    await page.evaluate(() => document.getElementById('about-web').setAttribute('href', 'file:///etc/passwd'));
    await page.click('#about-web');
    await page.waitForFunction(() => /not allowed/.test(document.getElementById('status').textContent));
    assert.equal(app.context.pages().length, 1);
  } finally {
    await app.close();
  }
});

test('every way out of fullscreen refits, gives the status line back and maximises again', async () => {
  const app = await launchedPdf(2);
  const { page } = app;
  const windowCalls = async () => (await app.calls()).filter((c) => c.service === 'window').map((c) => c.command);
  const renders = () => page.evaluate(async () => (await import('/src/reader.js')).readerInternals().layoutGeneration);
  try {
    const ways = [
      ['Escape', () => page.keyboard.press('Escape')],
      ['F11', () => page.keyboard.press('F11')],
      ['the floating button', () => page.click('#fs-float-exit')],
      ['the window manager', async () => {
        await app.test('window-state', { fullscreen: true });
        await app.test('window-state', { fullscreen: false });
      }],
    ];
    for (const [name, leave] of ways) {
      await app.test('window-state', { maximized: true, fullscreen: false });
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('F11');
      await page.waitForFunction(() => document.body.classList.contains('immersive-fullscreen'));
      await page.waitForFunction(() => document.getElementById('status').textContent === '전체화면 — ESC로 나가기');
      await page.waitForTimeout(200);
      const before = await renders();
      const callsBefore = (await windowCalls()).length;
      await leave();
      await page.waitForFunction(() => !document.body.classList.contains('immersive-fullscreen'));
      await page.waitForFunction(() => document.getElementById('status').textContent === 'doc.pdf', null, { timeout: 3000 });
      await page.waitForFunction(async (n) => (await import('/src/reader.js')).readerInternals().layoutGeneration > n,
        before, { timeout: 3000 });
      for (let i = 0; i < 40 && !(await windowCalls()).slice(callsBefore).includes('toggle_maximize'); i++) {
        await page.waitForTimeout(50);
      }
      assert.ok((await windowCalls()).slice(callsBefore).includes('toggle_maximize'), name);
    }
  } finally {
    await app.close();
  }
});
