// The vault section in the real window: the set-up button's focus, unlocking
// with the password field, and a stored PDF drawn in the reader from bytes
// that never touched the disk in the clear.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/vault.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pdfBytes, writeFixture } from '../ui/e2e/harness.mjs';
import { startWindow, waitFor } from './harness.mjs';

const PASSWORD = '가나다라';

test('unlocking the vault and opening a stored PDF draws its page', { timeout: 90000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-vault-'));
  const files = path.join(root, 'files');
  mkdirSync(files);
  const source = writeFixture(files, '보관 문서.pdf', pdfBytes('vault'));
  const app = await startWindow([], root);
  try {
    await app.mainLoaded();
    // The set-up button opens the settings with the focus in the new password.
    assert.equal(await app.evalInPage(`
      document.querySelector('.sb-tab[data-sb="fav"]').click();
      await new Promise((r) => setTimeout(r, 300));
      document.getElementById('vault-goto-setup').click();
      await new Promise((r) => setTimeout(r, 400));
      return document.activeElement && document.activeElement.id;`), 'vault-new-pw');

    // A vault with one file, locked again.
    await app.evalInPage(`
      const vault = await import('/src/vault_panel.js');
      document.getElementById('settings-modal').classList.add('hidden');
      await vault.setupVault(${JSON.stringify(PASSWORD)});
      await vault.addFileToVault(${JSON.stringify(source)});
      vault.lockVault();
      await vault.refreshVaultPanel();`);
    assert.equal(await app.evalInPage(
      "return !document.getElementById('vault-locked').classList.contains('hidden');"), true);

    await app.evalInPage(`
      document.getElementById('vault-pw').value = ${JSON.stringify(PASSWORD)};
      document.getElementById('vault-unlock').click();`);
    const names = await waitFor(() => app.evalInPage(`
      const names = [...document.querySelectorAll('#vault-list .fav-item-name')].map((el) => el.textContent);
      return names.length ? names : null;`), 'the unlocked list');
    assert.deepEqual(names, ['보관 문서.pdf']);

    await app.evalInPage("document.querySelector('#vault-list .fav-item-name').click();");
    await waitFor(() => app.evalInPage("return document.title === '보관 문서.pdf - Tarnel';"), 'the title');
    // The fixture's page is a blue square on white: its middle is drawn blue.
    const pixel = await waitFor(() => app.evalInPage(`
      const canvas = document.querySelector('#viewer canvas.page-canvas');
      if (!canvas || !canvas.width) return null;
      const [r, g, b] = canvas.getContext('2d').getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
      return b > 200 && r < 60 && g < 60 ? [r, g, b] : null;`), 'a drawn page', 20000);
    assert.ok(pixel);
    const titles = (await app.post('/test/calls')).value
      .filter((c) => c.service === 'window' && c.command === 'set_title').map((c) => c.args.title);
    assert.equal(titles.at(-1), '보관 문서.pdf - Tarnel');
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
