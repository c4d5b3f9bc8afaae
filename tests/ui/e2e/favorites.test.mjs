// Favorite spaces against the real host in test mode: the panel, the picker
// and the manager, the stored list on disk, copies made into space folders,
// and the failure roads (a corrupt list, a folder that cannot be listed, a
// copy that cannot be made).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { existsSync, readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { openApp, waitMainLoaded, pdfBytes } from './harness.mjs';
import { openInReader, isShown, statusText } from './dialog-fixtures.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;
const appData = (app) => path.join(app.config, 'app.tarnel.viewer');
const favoritesFile = (app) => path.join(appData(app), 'favorites.json');

// Rewrites favorites.json and loads the page again, as at a new start.
async function restartWithFavorites(app, text) {
  mkdirSync(appData(app), { recursive: true });
  writeFileSync(favoritesFile(app), text);
  await app.page.reload();
  await waitMainLoaded(app.page);
  await app.page.click('.sb-tab[data-sb="fav"]');
}

const panelState = (page) => page.evaluate(() => ({
  empty: document.querySelector('#fav-panel .fav-empty')?.textContent ?? null,
  spaces: [...document.querySelectorAll('#fav-panel .fav-space')].map((block) => ({
    caret: block.querySelector('.fav-caret').textContent,
    icon: block.querySelector('.fav-ic').textContent,
    name: block.querySelector('.fav-name').textContent,
    markup: block.querySelector('.fav-name').children.length,
    items: [...block.querySelectorAll('.fav-item')].map((row) => [
      row.querySelector('.fav-item-ic').textContent, row.querySelector('.fav-item-name').textContent]),
    note: block.querySelector('.fav-items .fav-loading')?.textContent ?? null,
  })),
}));

const pickerItems = (page) => page.$$eval('#fav-pick-list > *', (els) => els.map((el) => [el.className, el.textContent]));
const managerRows = (page) => page.$$eval('#fav-manage-list > *', (els) => els.map((el) => (el.classList.contains('fav-manage-row')
  ? [el.querySelector('.fmg-name').textContent, el.querySelector('.fmg-path').textContent]
  : [el.className, el.textContent])));

// Waits until no list of the panel still shows "loading".
const panelSettled = (page) => page.waitForFunction((loading) =>
  [...document.querySelectorAll('#fav-panel .fav-loading')].every((el) => el.textContent !== loading), KO['fav.loading']);

async function createSpace(app, name, folder) {
  const { page } = app;
  await app.test('dialog', [folder]);
  await page.click('#fav-pick-folder');
  await page.waitForFunction((f) => document.getElementById('fav-new-path').textContent === f, folder);
  await page.fill('#fav-new-name', name);
  await page.click('#fav-create');
}

// The desktop trash of the run (the harness puts XDG_DATA_HOME in the configuration folder).
const trashFolder = (app) => path.join(app.config, 'data', 'Trash');

const confirmState = (page) => page.evaluate(() => ({
  shown: !document.getElementById('confirm-modal').classList.contains('hidden'),
  msg: document.getElementById('confirm-msg').textContent,
  name: document.getElementById('confirm-name').textContent,
  ok: document.getElementById('confirm-ok').textContent,
  cancel: document.getElementById('confirm-cancel').textContent,
  focused: document.activeElement?.id ?? null,
}));

const storedSpaces = (app) => JSON.parse(readFileSync(favoritesFile(app), 'utf8')).spaces;

test('with no spaces the panel, manager and picker say so; the star follows the open file', async () => {
  const app = await openApp({ fixtures: { 'a.pdf': pdfBytes('a') } });
  const { page, dir } = app;
  try {
    await page.click('.sb-tab[data-sb="fav"]');
    assert.deepEqual(await panelState(page), { empty: KO['fav.empty'], spaces: [] });
    assert.equal(await page.locator('#fav-star').isDisabled(), true);
    assert.equal(await page.locator('#fav-add-here').isDisabled(), true);
    assert.equal(await page.locator('#fav-star').getAttribute('title'), '즐겨찾기에 추가');

    await page.click('#fav-manage');
    assert.equal(await isShown(page, 'fav-manage-modal'), true);
    assert.deepEqual(await managerRows(page), [['fav-empty', KO['fav.empty']]]);
    assert.equal(await page.inputValue('#fav-new-kind'), 'folder');
    await page.click('#fav-manage-close');
    assert.equal(await isShown(page, 'fav-manage-modal'), false);

    await openInReader(page, path.join(dir, 'a.pdf'));
    await page.waitForFunction(() => !document.getElementById('fav-star').disabled);
    assert.equal(await page.locator('#fav-add-here').isDisabled(), false);
    await page.click('#fav-star');
    assert.equal(await isShown(page, 'fav-pick-modal'), true);
    assert.deepEqual(await pickerItems(page), [['fav-empty', KO['fav.noSpace']]]);
    // The picker's manage button hands over to the manager.
    await page.click('#fav-pick-manage');
    assert.equal(await isShown(page, 'fav-pick-modal'), false);
    assert.equal(await isShown(page, 'fav-manage-modal'), true);
    // Nothing was written for an empty start.
    assert.equal(existsSync(favoritesFile(app)), false);
  } finally {
    await app.close();
  }
});

test('stored spaces: private ones dropped once, names literal, copies numbered, items removed, spaces deleted', async () => {
  const app = await openApp({ fixtures: { 'x.pdf': pdfBytes('x'), 'blocker': Buffer.from('not a folder') } });
  const { page, dir } = app;
  const odd = `<b>&"만화"</b> ${'가'.repeat(300)}`;
  const folder = path.join(dir, 'space one');
  try {
    await restartWithFavorites(app, JSON.stringify({
      spaces: [
        { id: 'old', name: 'Old private', kind: 'private', path: '' },
        { id: 'f1', name: odd, kind: 'folder', path: folder },
      ],
    }));
    // Rewritten with the folder space only, in the written layout.
    await page.waitForFunction(async () => (await import('/src/favorites.js')).favState.storeLoaded);
    assert.deepEqual(storedSpaces(app), [{ id: 'f1', name: odd, kind: 'folder', path: folder }]);
    assert.match(readFileSync(favoritesFile(app), 'utf8'), /^\{\n {2}"spaces": \[\n {4}\{\n {6}"id": "f1",/);
    assert.deepEqual(await panelState(page), {
      empty: null, spaces: [{ caret: '▸', icon: '📁', name: odd, markup: 0, items: [], note: null }],
    });

    // Creating: a name and a folder are both required.
    await page.click('#fav-manage');
    assert.deepEqual(await managerRows(page), [[odd, folder]]);
    await page.click('#fav-create');
    assert.equal(await statusText(page), KO['fav.needName']);
    await page.fill('#fav-new-name', '  업무  ');
    await page.click('#fav-create');
    assert.equal(await statusText(page), KO['fav.needFolder']);
    assert.equal((await managerRows(page)).length, 1);
    // A "folder" that is a file: it can be neither listed nor copied into.
    await createSpace(app, 'Broken', path.join(dir, 'blocker'));
    await page.waitForFunction(() => document.querySelectorAll('#fav-manage-list .fav-manage-row').length === 2);
    assert.equal(await page.inputValue('#fav-new-name'), '');
    assert.equal(await page.locator('#fav-new-path').textContent(), '');
    assert.deepEqual(storedSpaces(app).map((s) => [s.name, s.kind, s.path]),
      [[odd, 'folder', folder], ['Broken', 'folder', path.join(dir, 'blocker')]]);
    await page.click('#fav-manage-close');

    // The picker lists both; a copy into the broken one fails and keeps it open.
    await openInReader(page, path.join(dir, 'x.pdf'));
    await page.click('#fav-star');
    assert.deepEqual(await pickerItems(page), [['fav-pick-item', `📁 ${odd}`], ['fav-pick-item', '📁 Broken']]);
    await page.locator('#fav-pick-list .fav-pick-item').nth(1).click();
    await page.waitForFunction((adding) => document.getElementById('status').textContent !== adding, KO['fav.adding']);
    assert.match(await statusText(page), /^대상 폴더 생성 실패: /);
    assert.equal(await isShown(page, 'fav-pick-modal'), true);

    // The same file twice: the host numbers the second copy.
    for (let i = 0; i < 2; i++) {
      if (!await isShown(page, 'fav-pick-modal')) await page.click('#fav-add-here');
      await page.locator('#fav-pick-list .fav-pick-item').first().click();
      await page.waitForFunction((added) => document.getElementById('status').textContent === added, KO['fav.added']);
      assert.equal(await isShown(page, 'fav-pick-modal'), false);
      await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    }
    assert.deepEqual(readdirSync(folder).sort(), ['x (1).pdf', 'x.pdf']);

    // Expanded, both spaces list at once; the broken one shows the host's text.
    await page.locator('#fav-panel .fav-space-head').nth(0).click();
    await page.locator('#fav-panel .fav-space-head').nth(1).click();
    await panelSettled(page);
    let state = await panelState(page);
    assert.deepEqual(state.spaces[0].items, [['📄', 'x (1).pdf'], ['📄', 'x.pdf']]);
    assert.equal(state.spaces[0].caret, '▾');
    assert.match(state.spaces[1].note, /^목록 읽기 실패: /);

    // An item opens through the shell; its remove button asks, then moves the file only to the trash.
    await page.locator('#fav-panel .fav-item', { hasText: 'x (1).pdf' }).locator('.fav-item-name').click();
    await page.waitForFunction(() => document.title === 'x (1).pdf - Tarnel');
    const removeButton = page.locator('#fav-panel .fav-item', { hasText: 'x (1).pdf' }).locator('.fav-item-del');
    await page.locator('#fav-panel .fav-item', { hasText: 'x (1).pdf' }).hover();
    await removeButton.click();
    assert.deepEqual(await confirmState(page), {
      shown: true, msg: KO['confirm.trash'], name: 'x (1).pdf', ok: KO['confirm.trashOk'], cancel: KO['common.cancel'],
      focused: 'confirm-cancel',
    });
    // Escape and Cancel keep the file.
    await page.keyboard.press('Escape');
    assert.equal(await isShown(page, 'confirm-modal'), false);
    await page.locator('#fav-panel .fav-item', { hasText: 'x (1).pdf' }).hover();
    await removeButton.click();
    await page.click('#confirm-cancel');
    assert.equal(await isShown(page, 'confirm-modal'), false);
    assert.deepEqual(readdirSync(folder).sort(), ['x (1).pdf', 'x.pdf']);
    await page.locator('#fav-panel .fav-item', { hasText: 'x (1).pdf' }).hover();
    await removeButton.click();
    await page.click('#confirm-ok');
    await page.waitForFunction(() => document.querySelectorAll('#fav-panel .fav-space')[0]
      ?.querySelectorAll('.fav-item').length === 1);
    await panelSettled(page);
    state = await panelState(page);
    assert.deepEqual(state.spaces[0].items, [['📄', 'x.pdf']]);
    assert.deepEqual(readdirSync(folder), ['x.pdf']);
    assert.equal(await statusText(page), `x (1).pdf: ${KO['fav.trashed']}`);
    assert.equal(readFileSync(path.join(trashFolder(app), 'files', 'x (1).pdf'), 'latin1'),
      readFileSync(path.join(folder, 'x.pdf'), 'latin1'));
    assert.ok(existsSync(path.join(trashFolder(app), 'info', 'x (1).pdf.trashinfo')));
    assert.equal(await page.title(), 'x (1).pdf - Tarnel');

    // Deleting a space leaves its folder and files on disk.
    await page.click('#fav-manage');
    await page.locator('#fav-manage-list .fav-manage-row').first().hover();
    await page.locator('#fav-manage-list .fav-manage-row').first().locator('.fav-item-del').click();
    await page.waitForFunction(() => document.querySelectorAll('#fav-manage-list .fav-manage-row').length === 1);
    assert.deepEqual(storedSpaces(app).map((s) => s.name), ['Broken']);
    assert.deepEqual(readdirSync(folder), ['x.pdf']);
    assert.deepEqual((await panelState(page)).spaces.map((s) => s.name), ['Broken']);
    await page.click('#fav-manage-close');
    await page.click('#fav-star');
    assert.deepEqual(await pickerItems(page), [['fav-pick-item', '📁 Broken']]);
  } finally {
    await app.close();
  }
});

test('a favorites.json that cannot be read is told, never written over, and takes no unsaved space', async () => {
  const app = await openApp({ fixtures: { 'a.pdf': pdfBytes('a') } });
  const { page, dir } = app;
  const corrupt = '{"spaces": [ {"id": "a", "name": "kept", "kind": "folder", "path": "/x"} ';
  try {
    await restartWithFavorites(app, corrupt);
    await page.waitForFunction((line) => document.getElementById('status').textContent === line,
      `favorites.json: ${KO['status.openFailed']}`);
    assert.notEqual(await page.getAttribute('#status', 'title'), `favorites.json: ${KO['status.openFailed']}`);
    assert.deepEqual(await panelState(page), { empty: KO['fav.empty'], spaces: [] });
    await page.click('#fav-manage');
    await createSpace(app, 'New', path.join(dir, 'new'));
    await page.waitForFunction((line) => document.getElementById('status').textContent === line,
      `favorites.json: ${KO['status.saveFailed']}`);
    assert.equal(readFileSync(favoritesFile(app), 'utf8'), corrupt);
    // Nothing unsaved shows: not in the manager, the panel or the picker.
    assert.equal(await page.evaluate(async () => (await import('/src/favorites.js')).favState.spaces.length), 0);
    assert.deepEqual(await managerRows(page), [['fav-empty', KO['fav.empty']]]);
    assert.deepEqual(await panelState(page), { empty: KO['fav.empty'], spaces: [] });
    await page.click('#fav-manage-close');
    await openInReader(page, path.join(dir, 'a.pdf'));
    await page.click('#fav-star');
    assert.deepEqual(await pickerItems(page), [['fav-empty', KO['fav.noSpace']]]);
  } finally {
    await app.close();
  }
});

test('a failed save of the spaces puts the list back to what is stored', async () => {
  const app = await openApp();
  const { page, dir } = app;
  try {
    await restartWithFavorites(app, JSON.stringify({ spaces: [{ id: 'k', name: 'Kept', kind: 'folder', path: dir }] }));
    await page.waitForFunction(async () => (await import('/src/favorites.js')).favState.storeLoaded);
    // The host refuses the next saves.
    await page.route('**/ipc/save_favorites', (route) => route.fulfill({
      status: 400, contentType: 'application/json', body: JSON.stringify('failed to write favorites.json'),
    }));
    await page.click('#fav-manage');
    await createSpace(app, 'Lost', path.join(dir, 'lost'));
    await page.waitForFunction((line) => document.getElementById('status').textContent === line,
      `favorites.json: ${KO['status.saveFailed']}`);
    assert.equal(await page.getAttribute('#status', 'title'), 'failed to write favorites.json');
    assert.deepEqual(await managerRows(page), [['Kept', dir]]);
    assert.deepEqual((await panelState(page)).spaces.map((space) => space.name), ['Kept']);
    assert.equal(await page.inputValue('#fav-new-name'), 'Lost');
    await page.locator('#fav-manage-list .fav-manage-row').first().hover();
    await page.locator('#fav-manage-list .fav-manage-row').first().locator('.fav-item-del').click();
    await page.waitForFunction((line) => document.getElementById('status').title === 'failed to write favorites.json'
      && document.getElementById('status').textContent === line, `favorites.json: ${KO['status.saveFailed']}`);
    assert.deepEqual(await managerRows(page), [['Kept', dir]]);
    assert.deepEqual(storedSpaces(app).map((space) => space.name), ['Kept']);
  } finally {
    await app.close();
  }
});
