// The private vault's section and settings blocks against the real host in
// test mode: first start, set-up, unlocking, adding and opening files,
// locking, the password change and the reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdirSync, truncateSync } from 'node:fs';
import { openApp, pdfBytes, pngBytes, writeFixture } from './harness.mjs';
import { tablePdf, protectedCopy, isShown, statusText, answerPassword, openInReader } from './dialog-fixtures.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;
const PASSWORD = '가나다라';
const PDF_PASSWORD = 'pdf 암호';
const vaultFolder = (app) => path.join(app.config, 'app.tarnel.viewer', '.vault');

// The bodies of the vault commands the page sent, in order.
function recordVaultCalls(page) {
  const sent = [];
  page.on('request', (request) => {
    const route = new URL(request.url()).pathname;
    if (route.startsWith('/ipc/vault_')) sent.push(route.slice('/ipc/'.length));
  });
  return sent;
}

const sectionState = (page) => page.evaluate(() => {
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  return {
    unset: shown('vault-unset'), locked: shown('vault-locked'), unlocked: shown('vault-unlocked'),
    icon: document.getElementById('vault-lock-ic').textContent,
  };
});

const vaultRows = (page) => page.$$eval('#vault-list > *', (els) => els.map((el) => (el.classList.contains('fav-item')
  ? [el.querySelector('.fav-item-ic').textContent, el.querySelector('.fav-item-name').textContent]
  : [el.className, el.textContent])));

const passwordBlock = (page) => page.evaluate(() => ({
  status: document.getElementById('vault-pw-status').textContent,
  oldShown: !document.getElementById('vault-old-pw').classList.contains('hidden'),
  save: document.getElementById('vault-pw-save').textContent,
}));

const textOf = (page, id) => page.locator(`#${id}`).textContent();

async function waitText(page, id, text) {
  await page.waitForFunction(([i, t]) => document.getElementById(i).textContent === t, [id, text]);
}

// Clicks an add button and answers the status line once the adding is over.
async function statusAfterAdding(page, button) {
  await page.evaluate(() => { document.getElementById('status').textContent = ''; });
  await page.click(button);
  await page.waitForFunction((adding) => !['', adding].includes(document.getElementById('status').textContent),
    KO['fav.adding']);
  return statusText(page);
}

async function clickRow(page, name) {
  await page.locator('#vault-list .fav-item').filter({
    has: page.locator('.fav-item-name', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`) }),
  }).locator('.fav-item-name').click();
}

async function openedDocument(page) {
  return page.evaluate(async () => {
    const { currentMedia } = await import('/src/entry.js');
    const { features } = await import('/src/registry.js');
    return {
      type: currentMedia.type, path: currentMedia.path, fromVault: currentMedia.fromVault,
      pages: features.readerState?.pdfDoc?.numPages ?? 0, title: document.title,
      star: !document.getElementById('fav-star').disabled, addHere: !document.getElementById('fav-add-here').disabled,
    };
  });
}

test('the vault from first start to reset', async () => {
  const app = await openApp({
    fixtures: {
      'a.pdf': pdfBytes('a'), 'x.pdf': pdfBytes('x'), 'b.png': pngBytes(), 'a & b.pdf': pdfBytes('amp'),
      'clip.mp4': Buffer.from('not really a video'),
      'locked.pdf': protectedCopy(await tablePdf(1), PDF_PASSWORD),
    },
  });
  const { page, dir } = app;
  const file = (name) => path.join(dir, name);
  try {
    const calls = recordVaultCalls(page);
    await page.click('.sb-tab[data-sb="fav"]');
    await page.waitForFunction(() => document.getElementById('vault-pw-status').dataset.i18n === 'vault.pwNotSet');

    // First start: no vault; the set-up button opens the settings at the new password.
    assert.deepEqual(await sectionState(page), { unset: true, locked: false, unlocked: false, icon: '🔒' });
    assert.equal(await page.locator('#vault-unset .vault-hint').textContent(), KO['vault.notSet']);
    assert.deepEqual(await passwordBlock(page), { status: KO['vault.pwNotSet'], oldShown: false, save: KO['vault.pwSave'] });
    await page.click('#vault-goto-setup');
    assert.equal(await isShown(page, 'settings-modal'), true);
    await page.waitForFunction(() => document.activeElement?.id === 'vault-new-pw');

    // Three characters are refused without asking the host.
    const before = calls.length;
    await page.fill('#vault-new-pw', 'abc');
    await page.click('#vault-pw-save');
    assert.equal(await textOf(page, 'vault-pw-msg'), KO['vault.pwTooShort']);
    assert.equal(calls.length, before);
    assert.equal(await page.inputValue('#vault-new-pw'), 'abc');

    // Four Korean syllables make the vault, unlocked and empty.
    await page.fill('#vault-new-pw', PASSWORD);
    await page.click('#vault-pw-save');
    await waitText(page, 'vault-pw-msg', KO['vault.created']);
    await page.waitForFunction(() => !document.getElementById('vault-unlocked').classList.contains('hidden'));
    assert.deepEqual(await sectionState(page), { unset: false, locked: false, unlocked: true, icon: '🔓' });
    assert.deepEqual(await vaultRows(page), [['fav-loading', KO['fav.noItems']]]);
    assert.equal(await page.inputValue('#vault-new-pw'), '');
    assert.deepEqual(await passwordBlock(page), { status: KO['vault.pwSet'], oldShown: true, save: KO['vault.pwChange'] });
    assert.equal(calls.includes('vault_unlock'), false);
    await page.keyboard.press('Escape');

    // Adding the open file; nothing open says so first.
    await page.click('#vault-add');
    assert.equal(await statusText(page), KO['vault.noFile']);
    await openInReader(page, file('x.pdf'));
    assert.equal(await statusAfterAdding(page, '#vault-add'), KO['vault.added']);
    assert.equal(await statusAfterAdding(page, '#vault-add'), KO['vault.added']);

    // Several files: a first that fails stops the rest.
    await app.test('dialog', [[file('missing.pdf'), file('b.png')]]);
    assert.match(await statusAfterAdding(page, '#vault-add-file'), /^원본 읽기 실패: /);
    assert.deepEqual((await vaultRows(page)).map((r) => r[1]), ['x.pdf', 'x.pdf (1)']);
    await app.test('dialog', [[file('b.png'), file('a & b.pdf'), file('clip.mp4'), file('locked.pdf'), file('a.pdf')]]);
    assert.equal(await statusAfterAdding(page, '#vault-add-file'), KO['vault.added']);
    const listed = [
      ['📄', 'a & b.pdf'], ['📄', 'a.pdf'], ['🖼️', 'b.png'], ['🎬', 'clip.mp4'], ['📄', 'locked.pdf'],
      ['📄', 'x.pdf'], ['📄', 'x.pdf (1)'],
    ];
    assert.deepEqual(await vaultRows(page), listed);
    assert.equal(await page.locator('#vault-list .fav-item-name').first().evaluate((el) => el.children.length), 0);
    assert.equal(readdirSync(vaultFolder(app)).filter((n) => n.endsWith('.enc')).length, 7);

    // Lock, a wrong password, then the same files again.
    await page.click('#vault-lock');
    await page.waitForFunction(() => !document.getElementById('vault-locked').classList.contains('hidden'));
    assert.deepEqual(await sectionState(page), { unset: false, locked: true, unlocked: false, icon: '🔒' });
    assert.deepEqual(await page.evaluate(async () => {
      const { vaultState } = await import('/src/vault_panel.js');
      return [vaultState.password, vaultState.items.length];
    }), ['', 0]);
    await page.click('#vault-unlock');
    assert.equal(await textOf(page, 'vault-msg'), KO['vault.needPw']);
    await page.fill('#vault-pw', 'wrong password');
    await page.click('#vault-unlock');
    await waitText(page, 'vault-msg', '비밀번호가 올바르지 않습니다');
    assert.equal((await sectionState(page)).locked, true);
    // Enter in the field unlocks, as the button does.
    await page.fill('#vault-pw', PASSWORD);
    await page.press('#vault-pw', 'Enter');
    await page.waitForFunction(() => !document.getElementById('vault-unlocked').classList.contains('hidden'));
    assert.equal(await textOf(page, 'vault-msg'), '');
    assert.equal(await page.inputValue('#vault-pw'), '');
    assert.deepEqual(await vaultRows(page), listed);

    // A stored PDF opens under its name; favorites cannot copy it, nor can the vault take it again.
    await clickRow(page, 'a.pdf');
    await page.waitForFunction(() => document.title === 'a.pdf - Tarnel');
    assert.deepEqual(await openedDocument(page), {
      type: 'pdf', path: 'a.pdf', fromVault: true, pages: 1, title: 'a.pdf - Tarnel', star: false, addHere: false,
    });
    assert.equal(await statusText(page), 'a.pdf');
    await page.click('#vault-add');
    assert.equal(await statusText(page), KO['vault.alreadyIn']);

    // A numbered copy opens as a PDF by its original's kind.
    await clickRow(page, 'x.pdf (1)');
    await page.waitForFunction(() => document.title === 'x.pdf (1) - Tarnel');
    assert.equal((await openedDocument(page)).pages, 1);
    assert.equal(await statusText(page), 'x.pdf (1)');

    // A video is not played; the document stays.
    await clickRow(page, 'clip.mp4');
    assert.equal(await statusText(page), KO['vault.videoNote']);
    assert.equal(await page.title(), 'x.pdf (1) - Tarnel');

    // An image goes to the viewer with its bytes.
    await clickRow(page, 'b.png');
    await page.waitForFunction(() => document.title === 'b.png - Tarnel');
    const image = await page.evaluate(async () => {
      const { currentMedia } = await import('/src/entry.js');
      return { type: currentMedia.type, path: currentMedia.path, fromVault: currentMedia.fromVault, bytes: currentMedia.bytes?.length };
    });
    assert.deepEqual(image, { type: 'image', path: 'b.png', fromVault: true, bytes: pngBytes().length });
    assert.match(await statusText(page), /^b\.png( · image)?$/);
    assert.equal(await page.locator('#fav-star').isDisabled(), true);

    // A protected PDF asks for its password; its extraction sends the bytes and that password.
    await clickRow(page, 'locked.pdf');
    await answerPassword(page, PDF_PASSWORD);
    await page.waitForFunction(() => document.title === 'locked.pdf - Tarnel');
    let started = null;
    await page.route('**/ipc/start_pdf_excel_job', (route) => {
      const request = route.request();
      started = {
        type: request.headers()['content-type'],
        ...JSON.parse(decodeURIComponent(request.headers()['x-tarnel-args'])),
        data: [...request.postDataBuffer()],
      };
      return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('stopped by the test') });
    });
    await app.test('dialog', [file('tables.xlsx')]);
    await page.click('#btn-pdf-excel');
    await page.click('#pdf-excel-pages-run');
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('stopped by the test'));
    assert.equal(started.type, 'application/octet-stream');
    assert.equal(started.inputPath, null);
    assert.equal(started.password, PDF_PASSWORD);
    assert.deepEqual(started.data.slice(0, 5), [37, 80, 68, 70, 45]);

    // A damaged stored file opens nothing and says so, with its name.
    truncateSync(path.join(vaultFolder(app), 'a & b.pdf.enc'), 60);
    await clickRow(page, 'a & b.pdf');
    await page.waitForFunction((line) => document.getElementById('status').textContent === line,
      `a & b.pdf: ${KO['status.openFailed']}`);
    assert.notEqual(await page.getAttribute('#status', 'title'), `a & b.pdf: ${KO['status.openFailed']}`);
    assert.equal(await page.title(), 'locked.pdf - Tarnel');

    // Removing an item asks first (the stored file may be the only copy), then
    // takes it out of the folder and the list; a failed removal says so.
    const removeRow = async () => {
      await page.locator('#vault-list .fav-item', { hasText: 'a & b.pdf' }).hover();
      await page.locator('#vault-list .fav-item', { hasText: 'a & b.pdf' }).locator('.fav-item-del').click();
    };
    await removeRow();
    assert.equal(await isShown(page, 'confirm-modal'), true);
    assert.equal(await page.locator('#confirm-msg').textContent(), KO['confirm.vaultDelete']);
    assert.equal(await page.locator('#confirm-name').textContent(), 'a & b.pdf');
    assert.equal(await page.locator('#confirm-ok').textContent(), KO['tool.delete']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'confirm-cancel');
    await page.click('#confirm-cancel');
    assert.equal(readdirSync(vaultFolder(app)).includes('a & b.pdf.enc'), true);
    await page.route('**/ipc/vault_remove', (route) => route.fulfill({
      status: 400, contentType: 'application/json', body: JSON.stringify('refused by the test'),
    }));
    await removeRow();
    await page.click('#confirm-ok');
    await page.waitForFunction((line) => document.getElementById('status').textContent === line,
      `a & b.pdf: ${KO['vault.removeFailed']}`);
    assert.equal(await page.getAttribute('#status', 'title'), 'refused by the test');
    await page.unroute('**/ipc/vault_remove');
    await removeRow();
    // The backdrop cancels too.
    await page.mouse.click(5, 5);
    assert.equal(await isShown(page, 'confirm-modal'), false);
    assert.equal(readdirSync(vaultFolder(app)).includes('a & b.pdf.enc'), true);
    await removeRow();
    await page.click('#confirm-ok');
    await page.waitForFunction(() => document.querySelectorAll('#vault-list .fav-item').length === 6);
    assert.equal(readdirSync(vaultFolder(app)).includes('a & b.pdf.enc'), false);

    // The password change: a wrong current password keeps the fields; the right one keeps the vault open.
    await page.evaluate(() => document.getElementById('settings-modal').classList.remove('hidden'));
    await page.fill('#vault-old-pw', 'not it');
    await page.fill('#vault-new-pw', '새 암호 123');
    await page.click('#vault-pw-save');
    await waitText(page, 'vault-pw-msg', '비밀번호가 올바르지 않습니다');
    assert.equal(await page.inputValue('#vault-old-pw'), 'not it');
    assert.equal(await page.inputValue('#vault-new-pw'), '새 암호 123');
    await page.fill('#vault-old-pw', PASSWORD);
    await page.click('#vault-pw-save');
    await waitText(page, 'vault-pw-msg', KO['vault.pwChanged']);
    assert.equal(await page.inputValue('#vault-old-pw'), '');
    assert.equal((await sectionState(page)).unlocked, true);
    await page.keyboard.press('Escape');
    // The kept password is the new one: adding still works.
    await openInReader(page, file('x.pdf'));
    assert.equal(await statusAfterAdding(page, '#vault-add'), KO['vault.added']);

    // The reset, behind its typed keyword.
    await page.evaluate(() => document.getElementById('settings-modal').classList.remove('hidden'));
    await page.click('#vault-reset-open');
    assert.equal(await isShown(page, 'vault-reset-area'), true);
    assert.equal(await isShown(page, 'vault-reset-open'), false);
    for (const [typed, enabled] of [['delete', false], ['', false], [' DELETE ', true], ['삭제확인', true], ['삭제', false]]) {
      await page.fill('#vault-reset-confirm', typed);
      assert.equal(await page.locator('#vault-reset-do').isEnabled(), enabled, JSON.stringify(typed));
    }
    await page.click('#vault-reset-cancel');
    assert.equal(await isShown(page, 'vault-reset-area'), false);
    assert.equal(await isShown(page, 'vault-reset-open'), true);
    await page.click('#vault-reset-open');
    assert.equal(await page.inputValue('#vault-reset-confirm'), '');
    assert.equal(await page.locator('#vault-reset-do').isEnabled(), false);
    await page.fill('#vault-reset-confirm', 'DELETE');
    await page.click('#vault-reset-do');
    await waitText(page, 'vault-reset-status', KO['vault.resetDone']);
    assert.equal(await textOf(page, 'vault-pw-msg'), '');
    await page.waitForFunction(() => document.getElementById('vault-pw-status').dataset.i18n === 'vault.pwNotSet');
    assert.equal(await isShown(page, 'vault-reset-area'), false);
    assert.deepEqual(await sectionState(page), { unset: true, locked: false, unlocked: false, icon: '🔒' });
    assert.deepEqual(await passwordBlock(page), { status: KO['vault.pwNotSet'], oldShown: false, save: KO['vault.pwSave'] });
    assert.deepEqual(readdirSync(vaultFolder(app)), []);
  } finally {
    await app.close();
  }
});

test('the forgot link shows the reset button and flashes it', async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await page.evaluate(async (password) => {
      const { invokeCommand } = await import('/src/entry.js');
      await invokeCommand('vault_setup', { password });
      const vault = await import('/src/vault_panel.js');
      await vault.refreshVaultPanel();
    }, PASSWORD);
    await page.click('.sb-tab[data-sb="fav"]');
    assert.equal((await sectionState(page)).locked, true);
    await page.click('#vault-forgot-link');
    assert.equal(await isShown(page, 'settings-modal'), true);
    await page.waitForFunction(() => document.getElementById('vault-reset-open').classList.contains('flash'));
    const flashStart = Date.now();
    await page.waitForFunction(() => !document.getElementById('vault-reset-open').classList.contains('flash'));
    const flashed = Date.now() - flashStart;
    assert.ok(flashed > 1000 && flashed < 2500, `flashed for ${flashed} ms`);
    // The link does not navigate.
    assert.equal(new URL(page.url()).hash, '');
  } finally {
    await app.close();
  }
});

test('a name from data shows as text; the open asked for last stays shown', async () => {
  const app = await openApp({ fixtures: { 'late.pdf': pdfBytes('late') } });
  const { page, dir } = app;
  try {
    await page.evaluate(async ([password, file]) => {
      const vault = await import('/src/vault_panel.js');
      await vault.setupVault(password);
      await vault.addFileToVault(file);
      await vault.refreshVaultPanel();
    }, [PASSWORD, writeFixture(dir, 'sub/<i>&amp;"x"<b>.pdf', pdfBytes('odd'))]);
    await page.click('.sb-tab[data-sb="fav"]');
    assert.deepEqual(await vaultRows(page), [['📄', '<i>&amp;"x"<b>.pdf']]);
    await clickRow(page, '<i>&amp;"x"<b>.pdf');
    await page.waitForFunction(() => document.title === '<i>&amp;"x"<b>.pdf - Tarnel');
    assert.equal(await page.locator('#window-title').textContent(), '<i>&amp;"x"<b>.pdf');
    assert.equal(await statusText(page), '<i>&amp;"x"<b>.pdf');

    // Whichever open was asked for last stays shown: a slow disk read, then the vault file...
    let releaseDisk;
    const diskHeld = new Promise((resolve) => { releaseDisk = resolve; });
    await page.route('**/svc/fs/read_file', async (route) => { await diskHeld; await route.continue(); });
    await page.evaluate((p) => { import('/src/shell.js').then((m) => m.openPathSmart(p)); }, path.join(dir, 'late.pdf'));
    await clickRow(page, '<i>&amp;"x"<b>.pdf');
    await page.waitForFunction(() => document.getElementById('status').textContent === '<i>&amp;"x"<b>.pdf');
    releaseDisk();
    await page.waitForTimeout(500);
    assert.equal((await openedDocument(page)).fromVault, true);
    assert.equal(await page.title(), '<i>&amp;"x"<b>.pdf - Tarnel');
    await page.unroute('**/svc/fs/read_file');

    // ...and a slow vault read, then a disk file.
    let releaseVault;
    const vaultHeld = new Promise((resolve) => { releaseVault = resolve; });
    await page.route('**/ipc/vault_read', async (route) => { await vaultHeld; await route.continue(); });
    await clickRow(page, '<i>&amp;"x"<b>.pdf');
    await openInReader(page, path.join(dir, 'late.pdf'));
    await page.waitForFunction(() => document.title === 'late.pdf - Tarnel');
    releaseVault();
    await page.waitForTimeout(500);
    assert.deepEqual(await page.evaluate(async () => {
      const { currentMedia } = await import('/src/entry.js');
      return [currentMedia.path.endsWith('late.pdf'), currentMedia.fromVault, document.title];
    }), [true, false, 'late.pdf - Tarnel']);
  } finally {
    await app.close();
  }
});

test('a stored PDF opened over an image of a folder: its page thumbnails, not the folder list', async () => {
  const app = await openApp({
    fixtures: { 'pics/a.png': pngBytes(), 'pics/b.png': pngBytes(), 'kept.pdf': pdfBytes('kept') },
  });
  const { page, dir } = app;
  try {
    await page.evaluate(async ([password, file]) => {
      const vault = await import('/src/vault_panel.js');
      await vault.setupVault(password);
      await vault.addFileToVault(file);
      await vault.refreshVaultPanel();
    }, [PASSWORD, path.join(dir, 'kept.pdf')]);
    await page.evaluate((p) => import('/src/shell.js').then((m) => m.openPathSmart(p)), path.join(dir, 'pics', 'a.png'));
    await page.waitForFunction(() => document.querySelectorAll('#thumbs.image-list li').length === 2);
    await page.click('.sb-tab[data-sb="fav"]');
    await clickRow(page, 'kept.pdf');
    await page.waitForFunction(() => document.title === 'kept.pdf - Tarnel');
    await page.waitForFunction(() => document.querySelectorAll('#thumbs li[data-page]').length === 1);
    assert.deepEqual(await page.evaluate(async () => {
      const { features } = await import('/src/registry.js');
      return {
        imageList: document.getElementById('thumbs').classList.contains('image-list'),
        bar: !document.getElementById('image-folder-bar').classList.contains('hidden'),
        folderItems: features.imageFolder?.items.length ?? 0,
      };
    }), { imageList: false, bar: false, folderItems: 0 });
  } finally {
    await app.close();
  }
});
