// What the page keeps and what it says when things go wrong: Save keeps the
// document it edits, the organizer keeps an image's cards, a cancelled Save
// puts the line back, every failed open, save and extract names its file in
// the UI's language (the host's text in the tooltip) and changes nothing
// else, and the status line follows a language switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync, truncateSync } from 'node:fs';
import { openApp, pdfBytes, pngBytes, writeFixture } from './harness.mjs';
import { openInReader, statusText } from './dialog-fixtures.mjs';
import { outlinedPdf } from '../../fixtures/outline_pdfs.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;
const EN = uiStrings.en;

const waitStatus = (page, text) => page.waitForFunction((line) => document.getElementById('status').textContent === line,
  text, { timeout: 10000 });
const statusTitle = (page) => page.getAttribute('#status', 'title');

function qpdfJson(file) {
  return JSON.parse(execFileSync('qpdf', ['--json', file]).toString());
}

const shownMedia = (page) => page.evaluate(async () => {
  const { currentMedia } = await import('/src/entry.js');
  const { features } = await import('/src/registry.js');
  return { type: currentMedia.type, path: currentMedia.path, pdf: features.readerState?.pdfDoc != null };
});

test('Save keeps the outline and metadata after a look at the organizer, a turn, and removed cards', async () => {
  const outlined = Buffer.from(await outlinedPdf());
  const app = await openApp({ fixtures: { 'book.pdf': outlined } });
  const { page, dir } = app;
  try {
    await openInReader(page, path.join(dir, 'book.pdf'));
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 4);
    await page.click('.tab[data-tab="read"]');
    // Cards in the document's order count as none: the file byte for byte.
    const same = path.join(dir, 'same.pdf');
    await app.test('dialog', [same]);
    await page.click('#btn-save');
    await waitStatus(page, KO['status.saved']);
    assert.ok(readFileSync(same).equals(outlined));

    // A turn of the view: the document itself, turned, outline and links kept.
    await page.click('#rot-right');
    const turned = path.join(dir, 'turned.pdf');
    await app.test('dialog', [turned]);
    await page.click('#btn-save');
    await waitStatus(page, KO['status.saved']);
    let json = qpdfJson(turned);
    assert.deepEqual(json.outlines.map((o) => o.destpageposfrom1), [1, 2, 3, 4]);
    await page.click('#rot-left');

    // The last card removed: three pages; its outline entry goes nowhere.
    await page.click('.tab[data-tab="organize"]');
    await page.locator('#page-grid .page-card').nth(3).click();
    await page.click('#btn-delete');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 3);
    const cut = path.join(dir, 'cut.pdf');
    await app.test('dialog', [cut]);
    await page.click('#btn-save');
    await waitStatus(page, KO['status.saved']);
    json = qpdfJson(cut);
    assert.equal(json.pages.length, 3);
    assert.deepEqual(json.outlines.map((o) => o.destpageposfrom1), [1, 2, 3, null]);
    assert.ok(!readFileSync(cut, 'latin1').includes('MARKER4'));
  } finally {
    await app.close();
  }
});

test("an image's cards stay, Save writes them, and a cancelled Save puts the line back", async () => {
  const twoPages = Buffer.from(await outlinedPdf());
  const app = await openApp({ fixtures: { 'dot.png': pngBytes(), 'four.pdf': twoPages } });
  const { page, dir } = app;
  try {
    await page.evaluate((p) => import('/src/shell.js').then((m) => m.openPathSmart(p)), path.join(dir, 'dot.png'));
    await page.waitForFunction(() => document.title === 'dot.png - Tarnel');
    await page.click('.tab[data-tab="organize"]');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 1);
    assert.equal(await statusText(page), KO['organize.fromImage']);
    assert.equal(await page.locator('#btn-save').isDisabled(), false);
    await app.test('dialog', [[path.join(dir, 'four.pdf')]]);
    await page.click('#btn-merge');
    await page.waitForFunction(() => document.querySelectorAll('#page-grid .page-card').length === 5);
    await waitStatus(page, 'dot.png');
    await page.click('.tab[data-tab="read"]');
    await page.click('.tab[data-tab="organize"]');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#page-grid .page-card').count(), 5);

    // Cancelled: the line that was there before comes back.
    await app.test('dialog', [null]);
    await page.click('#btn-save');
    await page.waitForTimeout(500);
    assert.equal(await statusText(page), 'dot.png');

    const saved = path.join(dir, 'cards.pdf');
    await app.test('dialog', [saved]);
    await page.click('#btn-save');
    await waitStatus(page, KO['status.saved']);
    assert.equal(qpdfJson(saved).pages.length, 5);
  } finally {
    await app.close();
  }
});

// Every way a file comes in, each opening `file` while ok.pdf is shown.
const WAYS = {
  Open: async (app, file) => {
    await app.test('dialog', [file]);
    await app.page.click('#btn-open');
  },
  drop: (app, file) => app.test('drop', { paths: [file] }),
  favorites: (app, file) => app.page.evaluate((p) => import('/src/favorites.js').then((m) => m.favOpenHandler(p, 'folder')), file),
};

const KINDS = [
  { name: 'gone.pdf', make: null, key: 'status.notFound', tooltip: /^failed to open file at path: .*\(os error 2\)$/u },
  { name: 'short.pdf', make: (dir) => { const f = writeFixture(dir, 'short.pdf', pdfBytes()); truncateSync(f, 40); }, key: 'status.openFailed', tooltip: /Invalid PDF structure/u },
  { name: 'notes.pdf', make: (dir) => writeFixture(dir, 'notes.pdf', Buffer.from('just text')), key: 'status.openFailed', tooltip: /Invalid PDF structure/u },
  { name: 'empty.pdf', make: (dir) => writeFixture(dir, 'empty.pdf', Buffer.alloc(0)), key: 'status.openFailed', tooltip: /./u },
  { name: 'nothere.png', make: null, key: 'status.notFound', tooltip: /\(os error 2\)$/u },
  { name: 'nothere.mp4', make: null, key: 'status.notFound', tooltip: /\(os error 2\)$/u },
];

test('failed opens name the file and change nothing, every kind and way in, in both languages', async () => {
  const app = await openApp({ fixtures: { 'ok.pdf': pdfBytes('ok') } });
  const { page, dir } = app;
  try {
    for (const kind of KINDS) kind.make?.(dir);
    await openInReader(page, path.join(dir, 'ok.pdf'));
    await page.waitForFunction(() => document.title === 'ok.pdf - Tarnel');
    for (const [lang, table] of [['ko', KO], ['en', EN]]) {
      if (lang === 'en') await page.click('#lang-toggle');
      for (const [way, open] of Object.entries(WAYS)) {
        for (const kind of KINDS) {
          const label = `${lang} ${way} ${kind.name}`;
          await page.evaluate(() => { document.getElementById('status').textContent = ''; });
          await open(app, path.join(dir, kind.name));
          await waitStatus(page, `${kind.name}: ${table[kind.key]}`);
          assert.match(await statusTitle(page), kind.tooltip, label);
          assert.equal(await page.title(), 'ok.pdf - Tarnel', label);
          assert.deepEqual(await shownMedia(page), { type: 'pdf', path: path.join(dir, 'ok.pdf'), pdf: true }, label);
        }
      }
      // Add files names the file it could not add; the cards stay.
      await page.click('.tab[data-tab="organize"]');
      await app.test('dialog', [[path.join(dir, 'gone.pdf')]]);
      await page.click('#btn-merge');
      await waitStatus(page, `gone.pdf: ${table['status.notFound']}`);
      assert.equal(await page.locator('#page-grid .page-card').count(), 1);
      await page.click('.tab[data-tab="read"]');
    }
    // The failure line follows the language; the tooltip keeps the host's words.
    await page.click('#lang-toggle');
    assert.equal(await statusText(page), `gone.pdf: ${KO['status.notFound']}`);
    assert.match(await statusTitle(page), /\(os error 2\)$/u);
  } finally {
    await app.close();
  }
});

test('a launched missing image leaves the page as it starts, with its name and why', async () => {
  const app = await openApp({ files: ['/nonexistent-folder/nothere.png'] });
  const { page } = app;
  try {
    await waitStatus(page, `nothere.png: ${KO['status.notFound']}`);
    await page.waitForTimeout(300);
    assert.equal(await statusText(page), `nothere.png: ${KO['status.notFound']}`);
    assert.equal(await page.title(), 'Tarnel');
    assert.deepEqual(await shownMedia(page), { type: null, path: null, pdf: false });
  } finally {
    await app.close();
  }
});

test('Save and Extract into a vanished folder name the target', async () => {
  const app = await openApp({ fixtures: { 'ok.pdf': pdfBytes('ok') } });
  const { page, dir } = app;
  try {
    await openInReader(page, path.join(dir, 'ok.pdf'));
    const gone = path.join(dir, 'gone-folder');
    await app.test('dialog', [path.join(gone, 'out.pdf')]);
    await page.click('#btn-save');
    await waitStatus(page, `out.pdf: ${KO['status.saveFailed']}`);
    assert.match(await statusTitle(page), /^failed to write file at path: /u);
    await page.click('.tab[data-tab="organize"]');
    await page.locator('#page-grid .page-card').first().click();
    await app.test('dialog', [path.join(gone, 'part.pdf')]);
    await page.click('#btn-extract');
    await waitStatus(page, `part.pdf: ${KO['status.saveFailed']}`);
    await page.click('#lang-toggle');
    assert.equal(await statusText(page), `part.pdf: ${EN['status.saveFailed']}`);
  } finally {
    await app.close();
  }
});

test('the status line stays true: a switch keeps the name, work that writes nothing ends with it', async () => {
  const app = await openApp({ fixtures: { 'ok.pdf': pdfBytes('ok') } });
  const { page, dir } = app;
  try {
    await openInReader(page, path.join(dir, 'ok.pdf'));
    await waitStatus(page, 'ok.pdf');
    await page.click('#lang-toggle');
    assert.equal(await statusText(page), 'ok.pdf');
    assert.equal(await statusTitle(page), 'ok.pdf');
    await page.click('#lang-toggle');

    // Text extraction saves nothing.
    const clearStatus = () => page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await clearStatus();
    await page.click('#btn-text');
    await waitStatus(page, 'ok.pdf');
    // Placing a text box neither.
    await page.click('.tab[data-tab="edit"]');
    await page.click('#btn-add-box');
    await clearStatus();
    const stage = await page.locator('#edit-stage').boundingBox();
    await page.mouse.click(stage.x + 20, stage.y + 20);
    await waitStatus(page, 'ok.pdf');

    // A line from the table is written again in the new language, tooltip too.
    await page.evaluate((text) => import('/src/shell.js').then((m) => m.setStatus(text)), KO['status.ready']);
    await page.click('#lang-toggle');
    assert.equal(await statusText(page), EN['status.ready']);
    assert.equal(await statusTitle(page), EN['status.ready']);
  } finally {
    await app.close();
  }
});
