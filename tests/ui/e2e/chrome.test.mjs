// The shell's interaction against the real program in test mode: the sidebar,
// the view buttons, immersive fullscreen, the key map, closing dialogs and the
// help and about dialogs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './harness.mjs';
import { startOpen, readerSnapshot, settle } from './reader-harness.mjs';
import { colourPdf, protectPdf } from '../../fixtures/reader_pdfs.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;

const statusText = (page) => page.locator('#status').textContent();
const shown = (page, id) => page.evaluate((el) => !document.getElementById(el).classList.contains('hidden'), id);
const bodyClasses = (page) => page.evaluate(() => [...document.body.classList].sort());
const sidebarWidth = (page) => page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().width);
const collapsed = (page) => page.evaluate(() => document.getElementById('read-view').classList.contains('sidebar-collapsed'));
const curPage = async (page) => (await readerSnapshot(page)).curPage;

async function windowCalls(app, command) {
  return (await app.calls()).filter((c) => c.service === 'window' && c.command === command).map((c) => c.args);
}

async function waitLaunchedPdf(page, pages) {
  await page.waitForFunction(async (n) => {
    const { readerState } = await import('/src/reader.js');
    return readerState.pdfDoc?.numPages === n;
  }, pages);
  await settle(page);
}

// Drags the resize handle so the pointer ends `offset` px right of the sidebar's left edge.
async function dragSidebarTo(page, offset) {
  const handle = await page.locator('#sidebar-resizer').boundingBox();
  const left = await page.evaluate(() => document.getElementById('sidebar').getBoundingClientRect().left);
  const y = handle.y + handle.height / 2;
  await page.mouse.move(handle.x + handle.width / 2, y);
  await page.mouse.down();
  assert.equal(await page.evaluate(() => document.body.style.cursor), 'col-resize');
  await page.mouse.move(left + offset / 2, y, { steps: 2 });
  await page.mouse.move(left + offset, y, { steps: 2 });
  await page.mouse.up();
  assert.equal(await page.evaluate(() => document.body.style.cursor), '');
}

test('sidebar, view buttons and paging keys on a launched PDF', async () => {
  const app = await openApp({
    fixtures: { 'ten.pdf': await colourPdf(10) },
    launch: ['ten.pdf'],
  });
  const { page } = app;
  try {
    await waitLaunchedPdf(page, 10);
    assert.equal(await sidebarWidth(page), 240);

    // Resize to 300, collapse, expand: 300 again.
    await dragSidebarTo(page, 300);
    assert.equal(await sidebarWidth(page), 300);
    await page.click('#sidebar-toggle');
    assert.equal(await collapsed(page), true);
    assert.equal(await sidebarWidth(page), 0);
    assert.equal(await page.locator('#sidebar-resizer').isVisible(), false);
    await page.click('#sidebar-toggle');
    assert.equal(await collapsed(page), false);
    assert.equal(await sidebarWidth(page), 300);

    // The drag stops at both bounds.
    await dragSidebarTo(page, 700);
    assert.equal(await sidebarWidth(page), 440);
    await dragSidebarTo(page, 20);
    assert.equal(await sidebarWidth(page), 120);

    // A sidebar collapsed by the spread view expands to the last width.
    await page.click('.mode-btn[data-mode="spread"]');
    assert.equal(await collapsed(page), true);
    await page.click('#sidebar-toggle');
    assert.equal(await sidebarWidth(page), 120);
    await page.click('.mode-btn[data-mode="single"]');
    await settle(page);

    // The sidebar tabs.
    await page.click('.sb-tab[data-sb="fav"]');
    assert.deepEqual([await shown(page, 'sb-pages'), await shown(page, 'sb-fav')], [false, true]);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sb-tab.active')].map((b) => b.dataset.sb)), ['fav']);
    await page.click('.sb-tab[data-sb="pages"]');
    assert.deepEqual([await shown(page, 'sb-pages'), await shown(page, 'sb-fav')], [true, false]);

    // View buttons reach the reader; the focus goes back to the viewer.
    await page.click('#zoom-in');
    let state = await readerSnapshot(page);
    assert.ok(Math.abs(state.zoom - 1.1) < 1e-9, `zoom ${state.zoom}`);
    assert.equal(await page.locator('#zoom-val').textContent(), '110%');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'viewer-wrap');
    await page.click('#zoom-out');
    assert.ok(Math.abs((await readerSnapshot(page)).zoom - 1) < 1e-9);
    await page.click('.fit-btn[data-fit="width"]');
    assert.equal(await page.evaluate(async () => (await import('/src/reader.js')).readerState.fitMode), 'width');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.fit-btn.active')].map((b) => b.dataset.fit)), ['width']);
    await page.click('.fit-btn[data-fit="height"]');
    await page.click('#rot-right');
    assert.equal((await readerSnapshot(page)).rotation, 90);
    await page.click('#rot-left');
    await page.click('#rot-left');
    assert.equal((await readerSnapshot(page)).rotation, 270);
    await page.click('#rot-right');
    await page.click('#rot-flip');
    assert.equal(await statusText(page), KO['rot.flipOn']);
    await page.click('#rot-flip');
    assert.equal(await statusText(page), KO['rot.flipOff']);
    await settle(page);

    // Arrow keys and page keys in the single view.
    await page.keyboard.press('ArrowRight');
    assert.equal(await curPage(page), 2);
    await page.keyboard.press('PageDown');
    assert.equal(await curPage(page), 3);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    assert.equal(await curPage(page), 1);
    // Ctrl with "+" and "0" zoom the PDF.
    await page.keyboard.press('Control+=');
    assert.ok(Math.abs((await readerSnapshot(page)).zoom - 1.1) < 1e-9);
    await page.keyboard.press('Control+0');
    assert.equal((await readerSnapshot(page)).zoom, 1);

    // In the vertical view up and down do not page.
    await page.click('.mode-btn[data-mode="vertical"]');
    await settle(page);
    await page.keyboard.press('PageDown');
    assert.equal(await curPage(page), 1);

    // Right to left in the spread view: ArrowLeft goes forward.
    await page.click('.mode-btn[data-mode="spread"]');
    await page.click('#dir-toggle');
    assert.equal(await page.evaluate(async () => (await import('/src/reader.js')).readerState.spreadDir), 'rtl');
    await settle(page);
    const start = await curPage(page);
    await page.keyboard.press('ArrowLeft');
    const forward = await curPage(page);
    assert.ok(forward > start, `${start} -> ${forward}`);
    await page.keyboard.press('ArrowRight');
    assert.equal(await curPage(page), start);
  } finally {
    await app.close();
  }
});

test('immersive fullscreen by F11, the button and Escape', async () => {
  const app = await openApp({ fixtures: { 'two.pdf': await colourPdf(2) }, launch: ['two.pdf'] });
  const { page } = app;
  try {
    await waitLaunchedPdf(page, 2);
    assert.equal(await page.locator('#fs-label').textContent(), KO['tool.fullscreen']);

    await page.keyboard.press('F11');
    await page.waitForFunction(() => document.body.classList.contains('immersive-fullscreen'));
    await page.waitForFunction(() => document.getElementById('btn-fullscreen').classList.contains('on'));
    assert.deepEqual(await bodyClasses(page), ['immersive-controls-visible', 'immersive-fullscreen']);
    assert.equal(await shown(page, 'fs-float-controls'), true);
    assert.equal(await page.locator('#titlebar').isVisible(), false);
    assert.equal(await page.locator('#fs-ic').textContent(), '🗗');
    assert.equal(await page.locator('#fs-label').textContent(), KO['tool.fullscreenExit']);
    assert.equal(await statusText(page), KO['fs.enter']);
    assert.equal(await page.locator('#fs-toast').textContent(), KO['fs.hint']);
    assert.equal(await page.evaluate(() => document.getElementById('fs-toast').classList.contains('show')), true);
    assert.deepEqual(await windowCalls(app, 'set_fullscreen'), [{ fullscreen: true }]);

    // S opens the drawer and keeps the tool bar shown (once entering's own
    // showing, 80 ms in, has run).
    await page.waitForTimeout(200);
    await page.keyboard.press('s');
    assert.deepEqual(await bodyClasses(page),
      ['immersive-controls-visible', 'immersive-fullscreen', 'immersive-sidebar-open']);
    await page.waitForTimeout(2700);
    assert.ok((await bodyClasses(page)).includes('immersive-controls-visible'));
    await page.keyboard.press('S');
    assert.equal((await bodyClasses(page)).includes('immersive-sidebar-open'), false);

    // The floating menu button hides the tool bar; the pointer at the top shows it again.
    await page.mouse.move(400, 400);
    await page.click('#fs-float-menu');
    assert.equal((await bodyClasses(page)).includes('immersive-controls-visible'), false);
    await page.mouse.move(400, 20);
    assert.ok((await bodyClasses(page)).includes('immersive-controls-visible'));
    // Resting on the tool bar keeps it; 2,400 ms after the pointer left it hides.
    await page.waitForTimeout(300);
    await page.mouse.move(400, 22);
    assert.equal(await page.evaluate(() => document.getElementById('toolbar').matches(':hover')), true);
    await page.waitForTimeout(2700);
    assert.ok((await bodyClasses(page)).includes('immersive-controls-visible'));
    await page.mouse.move(400, 30);
    await page.mouse.move(400, 400);
    await page.waitForTimeout(2000);
    assert.ok((await bodyClasses(page)).includes('immersive-controls-visible'));
    await page.waitForFunction(() => !document.body.classList.contains('immersive-controls-visible'), null, { timeout: 1500 });

    // F11 again leaves.
    await page.keyboard.press('F11');
    await page.waitForFunction(() => !document.getElementById('btn-fullscreen').classList.contains('on'));
    assert.deepEqual(await bodyClasses(page), []);
    assert.equal(await shown(page, 'fs-float-controls'), false);
    assert.equal(await page.locator('#fs-ic').textContent(), '⛶');
    assert.equal(await page.locator('#fs-label').textContent(), KO['tool.fullscreen']);
    assert.deepEqual(await windowCalls(app, 'set_fullscreen'), [{ fullscreen: true }, { fullscreen: false }]);

    // The button enters; the floating exit button leaves.
    await page.click('#btn-fullscreen');
    await page.waitForFunction(() => document.body.classList.contains('immersive-fullscreen'));
    await page.click('#fs-float-exit');
    await page.waitForFunction(() => !document.body.classList.contains('immersive-fullscreen'));

    // Escape with a dialog open: the dialog closes and the mode ends.
    await page.click('#help-btn');
    await page.keyboard.press('F11');
    await page.waitForFunction(() => document.body.classList.contains('immersive-fullscreen'));
    assert.equal(await shown(page, 'help-modal'), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.body.classList.contains('immersive-fullscreen'));
    assert.equal(await shown(page, 'help-modal'), false);
    await page.waitForFunction(() => !document.getElementById('btn-fullscreen').classList.contains('on'));
    assert.equal(await page.evaluate(() => document.fullscreenElement), null);
    // The mode is the window's fullscreen alone; the window manager taking
    // the window out of it ends the mode and resets the button.
    await page.keyboard.press('F11');
    await page.waitForFunction(() => document.getElementById('btn-fullscreen').classList.contains('on'));
    assert.equal(await page.evaluate(() => document.fullscreenElement), null);
    await app.test('window-state', { fullscreen: true });
    await app.test('window-state', { fullscreen: false });
    await page.waitForFunction(() => !document.getElementById('btn-fullscreen').classList.contains('on'));
    assert.deepEqual(await bodyClasses(page), []);
    assert.equal(await page.locator('#fs-ic').textContent(), '⛶');
    assert.equal(await page.locator('#fs-label').textContent(), KO['tool.fullscreen']);
    assert.equal(await statusText(page), 'two.pdf');

    const asked = (await windowCalls(app, 'set_fullscreen')).map((a) => a.fullscreen);
    assert.deepEqual(asked, [true, false, true, false, true, false, true]);
  } finally {
    await app.close();
  }
});

test('dialogs close by backdrop, close buttons and Escape; help, about and their links', async () => {
  const locked = protectPdf(await colourPdf(1), 'abc');
  const app = await openApp({ fixtures: { 'locked.pdf': locked } });
  const { page, dir, origin } = app;
  try {
    await app.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });

    await page.click('#help-btn');
    assert.equal(await shown(page, 'help-modal'), true);
    assert.equal(await page.locator('#help-body .help-sec').count(), 5);
    assert.equal(await page.locator('#help-body h4').first().textContent(), KO['help.s1.title']);
    // A click on the panel keeps the dialog; one on the backdrop hides it.
    await page.click('#help-body');
    assert.equal(await shown(page, 'help-modal'), true);
    await page.mouse.click(5, 5);
    assert.equal(await shown(page, 'help-modal'), false);
    await page.click('#help-btn');
    await page.click('#help-close');
    assert.equal(await shown(page, 'help-modal'), false);

    // Escape hides every dialog at once.
    await page.click('#about-btn');
    await page.evaluate(() => document.getElementById('compress-modal').classList.remove('hidden'));
    await page.keyboard.press('Escape');
    assert.deepEqual([await shown(page, 'about-modal'), await shown(page, 'compress-modal')], [false, false]);

    // About: the version, the contact copy and the website through the host's opener.
    await page.click('#about-btn');
    assert.equal(await page.locator('#about-version').textContent(), '1.9.2');
    const mail = page.locator('#about-mail');
    const address = await mail.textContent();
    await mail.click();
    await page.waitForFunction(() => document.getElementById('about-mail').textContent === '복사됨!');
    await page.waitForFunction((a) => document.getElementById('status').textContent === `이메일 복사됨: ${a}`, address);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), address);
    await page.waitForFunction((a) => document.getElementById('about-mail').textContent === a, address, { timeout: 3000 });

    const web = await page.locator('#about-web').getAttribute('href');
    await page.click('#about-web');
    let opened = [];
    for (let i = 0; i < 50 && opened.length === 0; i++) {
      opened = (await app.calls()).filter((c) => c.service === 'opener' && c.command === 'open_url');
      if (opened.length === 0) await page.waitForTimeout(50);
    }
    assert.deepEqual(opened.map((c) => c.args), [{ url: web }]);
    assert.equal(app.context.pages().length, 1);
    await page.click('#about-close');
    assert.equal(await shown(page, 'about-modal'), false);

    // The password dialog cancels by a backdrop click and by Escape outside its field.
    const cancels = [
      ['backdrop', () => page.mouse.click(5, 5)],
      ['Escape on the window', async () => {
        await page.evaluate(() => document.getElementById('pdf-password-input').blur());
        await page.keyboard.press('Escape');
      }],
    ];
    for (const [name, cancel] of cancels) {
      await startOpen(page, dir, 'locked.pdf');
      await page.waitForFunction(() => document.activeElement?.id === 'pdf-password-input');
      await cancel();
      await page.evaluate(() => window.__opening);
      assert.equal(await statusText(page), KO['pdfPassword.cancelled'], name);
      assert.equal(await shown(page, 'pdf-password-modal'), false, name);
    }
    // And opens when answered.
    await startOpen(page, dir, 'locked.pdf');
    await page.waitForFunction(() => document.activeElement?.id === 'pdf-password-input');
    await page.keyboard.type('abc');
    await page.keyboard.press('Enter');
    await page.evaluate(() => window.__opening);
    assert.equal((await readerSnapshot(page)).pages, 1);
  } finally {
    await app.close();
  }
});
