// What came decrypted from the vault leaves the page when the vault is
// locked or reset, and an unlock counts only once the files are listed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp, pdfBytes, pngBytes, writeFixture } from './harness.mjs';
import { statusText } from './dialog-fixtures.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;
const PASSWORD = '가나다라';

async function vaultWith(app, files) {
  await app.page.evaluate(async ([password, paths]) => {
    const vault = await import('/src/vault_panel.js');
    await vault.setupVault(password);
    for (const file of paths) await vault.addFileToVault(file);
    await vault.refreshVaultPanel();
  }, [PASSWORD, files]);
  await app.page.click('.sb-tab[data-sb="fav"]');
}

async function openRow(page, name) {
  await page.locator('#vault-list .fav-item', { hasText: name }).locator('.fav-item-name').click();
  await page.waitForFunction((title) => document.title === title, `${name} - Tarnel`);
}

// Everything the page shows or holds of an open file.
const pageState = (page) => page.evaluate(async () => {
  const { currentMedia } = await import('/src/entry.js');
  const { features } = await import('/src/registry.js');
  return {
    media: [currentMedia.type, currentMedia.path, currentMedia.bytes == null, currentMedia.fromVault],
    pdf: features.readerState?.pdfDoc != null,
    viewer: document.getElementById('viewer').children.length,
    hint: !document.getElementById('empty-hint').classList.contains('hidden'),
    cards: features.organizeState.items.length,
    editor: features.hasEditorImage(),
    title: document.title,
    status: document.getElementById('status').textContent,
    save: document.getElementById('btn-save').disabled,
  };
});

const START = {
  media: [null, null, true, false], pdf: false, viewer: 0, hint: true, cards: 0, editor: false, title: 'Tarnel',
  status: KO['status.ready'], save: true,
};

test('locking closes a vault picture in the viewer and the image editor', async () => {
  const app = await openApp({ fixtures: { 'pic.png': pngBytes() } });
  const { page, dir } = app;
  try {
    await vaultWith(app, [path.join(dir, 'pic.png')]);
    await openRow(page, 'pic.png');
    await page.click('.tab[data-tab="imgedit"]');
    await page.waitForFunction(async () => (await import('/src/registry.js')).features.hasEditorImage());
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 1);
    await page.click('.tab[data-tab="read"]');
    await page.click('#vault-lock');
    await page.waitForFunction(() => document.title === 'Tarnel');
    assert.deepEqual(await pageState(page), START);
  } finally {
    await app.close();
  }
});

test('a reset closes a vault PDF and its cards; a file from disk stays through a lock', async () => {
  const app = await openApp({ fixtures: { 'doc.pdf': pdfBytes('doc'), 'disk.pdf': pdfBytes('disk') } });
  const { page, dir } = app;
  try {
    await vaultWith(app, [path.join(dir, 'doc.pdf')]);
    await openRow(page, 'doc.pdf');
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 1);
    await page.click('.tab[data-tab="read"]');
    await page.evaluate(async () => {
      const vault = await import('/src/vault_panel.js');
      await vault.resetVault();
      await vault.refreshVaultPanel();
    });
    await page.waitForFunction(() => document.title === 'Tarnel');
    assert.deepEqual(await pageState(page), START);

    await vaultWith(app, []);
    await page.evaluate((p) => import('/src/shell.js').then((m) => m.openPathSmart(p)), path.join(dir, 'disk.pdf'));
    await page.waitForFunction(() => document.title === 'disk.pdf - Tarnel');
    await page.click('#vault-lock');
    await page.waitForTimeout(300);
    const state = await pageState(page);
    assert.equal(state.title, 'disk.pdf - Tarnel');
    assert.equal(state.pdf, true);
  } finally {
    await app.close();
  }
});

test('an unlock whose listing fails stays locked and says so', async () => {
  const app = await openApp({ fixtures: { 'doc.pdf': pdfBytes('doc') } });
  const { page, dir } = app;
  try {
    await vaultWith(app, [path.join(dir, 'doc.pdf')]);
    await page.click('#vault-lock');
    await page.route('**/ipc/vault_list', (route) => route.fulfill({
      status: 400, contentType: 'application/json', body: JSON.stringify('listing refused by the test'),
    }));
    await page.fill('#vault-pw', PASSWORD);
    await page.press('#vault-pw', 'Enter');
    await page.waitForFunction(() => document.getElementById('vault-msg').textContent !== '');
    assert.equal(await page.evaluate(async () => (await import('/src/vault_panel.js')).vaultState.unlocked), false);
    assert.equal(await page.locator('#vault-locked').isVisible(), true);
    assert.equal(await page.locator('#vault-unlocked').isVisible(), false);
    assert.notEqual(await statusText(page), KO['vault.added']);
  } finally {
    await app.close();
  }
});
