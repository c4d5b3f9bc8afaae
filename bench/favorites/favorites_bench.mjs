// Favorites and vault benchmark, in headless Chromium against the program in
// test mode:
//   - the favorites panel rendering 10 expanded spaces of 1,000 files each,
//     beside the same 10 bare `list_space` calls made together (peer);
//   - a large PDF from the vault to its first drawn page, beside the same
//     file from disk (peer) and one key derivation (`vault_unlock`).
//
//   node bench/favorites/favorites_bench.mjs [--spaces 10] [--files 1000] [--pdf-mb 50] [--runs 3]
//
// TARNEL_BIN selects the program (default build/tarnel).
import { mkdirSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { openApp, pdfBytes } from '../../tests/ui/e2e/harness.mjs';
import { option, median } from '../bench_args.mjs';

const SPACES = option('spaces', 10);
const FILES = option('files', 1000);
const PDF_MB = option('pdf-mb', 50);
const RUNS = option('runs', 3);
const PASSWORD = 'bench password';

const ms = (value) => `${value.toFixed(1)} ms`;

// One small page and, unreferenced by it, a stream of incompressible bytes:
// the file is large, its first page cheap, so the bytes' road dominates.
function largePdf(megabytes) {
  const head = pdfBytes('large').toString('latin1');
  const filler = randomBytes(megabytes << 20);
  const cut = head.indexOf('xref');
  const object = Buffer.concat([
    Buffer.from(`99 0 obj\n<< /Length ${filler.length} >>\nstream\n`, 'latin1'), filler,
    Buffer.from('\nendstream\nendobj\n', 'latin1'),
  ]);
  // The small PDF's own cross-reference table still points at its objects;
  // the filler sits after them and before the table, so offsets are shifted.
  const before = Buffer.from(head.slice(0, cut), 'latin1');
  const tail = head.slice(cut).replace(/startxref\n(\d+)/, (_, n) => `startxref\n${Number(n) + object.length}`);
  return Buffer.concat([before, object, Buffer.from(tail, 'latin1')]);
}

async function panelBench(app) {
  const { page, dir } = app;
  const spaces = [];
  for (let s = 0; s < SPACES; s++) {
    const folder = path.join(dir, `space ${s}`);
    mkdirSync(folder);
    for (let f = 0; f < FILES; f++) writeFileSync(path.join(folder, `file ${String(f).padStart(4, '0')}.pdf`), '');
    spaces.push({ id: `s${s}`, name: `Space ${s}`, kind: 'folder', path: folder });
  }
  await page.evaluate(async (list) => {
    const fav = await import('/src/favorites.js');
    fav.favState.spaces = list;
    for (const space of list) fav.favState.expanded.add(space.id);
  }, spaces);
  const panel = [];
  const bare = [];
  for (let run = 0; run < RUNS; run++) {
    bare.push(await page.evaluate(async () => {
      const { invokeCommand } = await import('/src/entry.js');
      const fav = await import('/src/favorites.js');
      const t0 = performance.now();
      await Promise.all(fav.favState.spaces.map((s) =>
        invokeCommand('list_space', { spaceId: s.id, spaceKind: s.kind, spacePath: s.path })));
      return performance.now() - t0;
    }));
    panel.push(await page.evaluate(async ([spaces, files]) => {
      const fav = await import('/src/favorites.js');
      const t0 = performance.now();
      await fav.renderFavPanel();
      const elapsed = performance.now() - t0;
      if (document.querySelectorAll('#fav-panel .fav-item').length !== spaces * files) throw new Error('rows missing');
      return elapsed;
    }, [SPACES, FILES]));
  }
  const ratio = median(panel) / median(bare);
  console.log(`panel, ${SPACES} spaces x ${FILES} files: ${ms(median(panel))}; bare list_space: ${ms(median(bare))};`
    + ` ratio ${ratio.toFixed(2)} (target <= 1.3)`);
}

async function vaultBench(app) {
  const { page, dir } = app;
  const file = path.join(dir, 'large.pdf');
  writeFileSync(file, largePdf(PDF_MB));
  await page.evaluate(async ([password, source]) => {
    const vault = await import('/src/vault_panel.js');
    await vault.setupVault(password);
    await vault.addFileToVault(source);
  }, [PASSWORD, file]);
  const firstPage = () => page.waitForFunction(() => {
    const canvas = document.querySelector('#viewer canvas.page-canvas');
    return canvas && canvas.width > 0;
  }, null, { polling: 5, timeout: 120000 });
  const clear = () => page.evaluate(() => document.getElementById('viewer').replaceChildren());
  const disk = [];
  const fromVault = [];
  const kdf = [];
  for (let run = 0; run < RUNS; run++) {
    await clear();
    let t0 = Date.now();
    await page.evaluate((p) => import('/src/shell.js').then((m) => m.openPathSmart(p)), file);
    await firstPage();
    disk.push(Date.now() - t0);

    await clear();
    t0 = Date.now();
    await page.evaluate(() => import('/src/vault_panel.js').then((m) => m.openVaultItem('large.pdf.enc', 'pdf', 'large.pdf')));
    await firstPage();
    fromVault.push(Date.now() - t0);

    kdf.push(await page.evaluate(async (password) => {
      const { invokeCommand } = await import('/src/entry.js');
      const t = performance.now();
      await invokeCommand('vault_unlock', { password });
      return performance.now() - t;
    }, PASSWORD));
  }
  const allowed = 1.5 * median(disk) + median(kdf);
  console.log(`${PDF_MB} MB PDF to first page: vault ${ms(median(fromVault))}; disk ${ms(median(disk))};`
    + ` one key derivation ${ms(median(kdf))}; (vault - kdf) / disk ${((median(fromVault) - median(kdf)) / median(disk)).toFixed(2)}`
    + ` (target <= 1.5, i.e. vault <= ${ms(allowed)})`);
}

const app = await openApp();
try {
  await panelBench(app);
  await vaultBench(app);
} finally {
  await app.close();
}
