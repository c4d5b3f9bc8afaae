// Opening PDFs: no prompt for an open file, the password prompt with wrong,
// empty and right answers, every way to cancel it, and the unlocked copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openApp } from './harness.mjs';
import { startOpen, openAndWait, readerSnapshot } from './reader-harness.mjs';
import { colourPdf, protectPdf } from '../../fixtures/reader_pdfs.mjs';
import { uiStrings } from '../../../ui/src/strings.js';

const KO = uiStrings.ko;
const HANGUL_PASSWORD = '비밀 번호한글';
const ASCII_PASSWORD = 'abc';

const dialogShown = (page) => page.locator('#pdf-password-modal').evaluate((el) => !el.classList.contains('hidden'));
const errorShown = (page) => page.locator('#pdf-password-error').isVisible();
const statusText = (page) => page.locator('#status').textContent();

async function waitDialog(page) {
  await page.waitForFunction(() => !document.getElementById('pdf-password-modal').classList.contains('hidden'));
  // The focus moves into the field on the next turn.
  await page.waitForFunction(() => document.activeElement?.id === 'pdf-password-input');
}

async function waitDialogAgain(page) {
  await page.waitForFunction(() => !document.getElementById('pdf-password-modal').classList.contains('hidden')
    && !document.getElementById('pdf-password-error').classList.contains('hidden'));
}

test('opening PDFs with and without a password', async () => {
  const plain = await colourPdf(3);
  const twoPages = await colourPdf(2);
  const lockedHangul = protectPdf(twoPages, HANGUL_PASSWORD);
  const lockedAscii = protectPdf(plain, ASCII_PASSWORD);
  const app = await openApp({
    fixtures: { 'plain.pdf': plain, 'locked.pdf': lockedHangul, 'other.pdf': lockedAscii },
  });
  const { page, dir } = app;
  try {
    const unlockCalls = [];
    let unlockReply = 'fake-short';
    await page.route('**/ipc/unlock_pdf', async (route) => {
      const request = route.request();
      unlockCalls.push({ header: request.headers()['x-pdf-password'], length: request.postDataBuffer()?.length ?? 0 });
      if (unlockReply === 'fake-short') {
        await route.fulfill({ status: 200, contentType: 'application/octet-stream', body: Buffer.from('%PDF') });
      } else {
        await route.continue();
      }
    });
    await page.evaluate(() => {
      window.__dialogShows = 0;
      const modal = document.getElementById('pdf-password-modal');
      new MutationObserver(() => { if (!modal.classList.contains('hidden')) window.__dialogShows += 1; })
        .observe(modal, { attributes: true, attributeFilter: ['class'] });
      window.__windowKeys = [];
      window.addEventListener('keydown', (event) => window.__windowKeys.push(event.key));
    });

    // An open file: no prompt, no unlock, the bytes as given.
    await openAndWait(page, dir, 'plain.pdf');
    assert.equal(await statusText(page), 'plain.pdf');
    assert.equal(await page.evaluate(() => window.__dialogShows), 0);
    let state = await readerSnapshot(page);
    assert.deepEqual([state.pages, state.password, state.unlocked, state.byteLength], [3, null, false, plain.length]);
    assert.equal(unlockCalls.length, 0);
    // The caller's array is intact after the parse (pdf.js got a copy).
    const intact = await page.evaluate(async (file) => {
      const { readFileBytes } = await import('/src/bridge.js');
      const { openPdfBytes } = await import('/src/pdfopen.js');
      const bytes = await readFileBytes(file);
      const length = bytes.byteLength;
      const result = await openPdfBytes(bytes, 'x');
      return [length, bytes.byteLength, result.bytes === bytes, result.unlocked, result.prepared];
    }, path.join(dir, 'plain.pdf'));
    assert.deepEqual(intact, [plain.length, plain.length, true, false, true]);

    // Empty, then wrong, then right; keys typed there never reach the window.
    await startOpen(page, dir, 'locked.pdf');
    await waitDialog(page);
    assert.equal(await page.locator('#pdf-password-file').textContent(), 'locked.pdf');
    assert.equal(await errorShown(page), false);
    await page.click('#pdf-password-ok');
    await waitDialogAgain(page);
    assert.equal(await page.locator('#pdf-password-error').textContent(), KO['pdfPassword.wrong']);
    assert.equal(await page.inputValue('#pdf-password-input'), '');
    await page.waitForFunction(() => document.activeElement?.id === 'pdf-password-input');
    await page.keyboard.type('wrong');
    for (const key of ['ArrowRight', 'ArrowDown', 'PageDown', 'ArrowLeft']) await page.keyboard.press(key);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('pdf-password-input').value === '');
    await waitDialogAgain(page);
    assert.deepEqual(await page.evaluate(() => window.__windowKeys), []);
    assert.equal((await readerSnapshot(page)).curPage, 1);
    await page.waitForFunction(() => document.activeElement?.id === 'pdf-password-input');
    await page.keyboard.type(HANGUL_PASSWORD);
    await page.click('#pdf-password-ok');
    await page.evaluate(() => window.__opening);
    assert.equal(await statusText(page), 'locked.pdf');
    assert.equal(await page.locator('#pageinfo').textContent(), '1 / 2');
    assert.equal(await dialogShown(page), false);
    assert.deepEqual(unlockCalls, [{ header: encodeURIComponent(HANGUL_PASSWORD), length: lockedHangul.length }]);
    assert.match(unlockCalls[0].header, /^[\x21-\x7e]+$/);
    // A reply of four bytes is no unlocked copy: the protected bytes stay, with the password.
    state = await readerSnapshot(page);
    assert.deepEqual([state.pages, state.password, state.unlocked, state.byteLength],
      [2, HANGUL_PASSWORD, false, lockedHangul.length]);

    // Every way to cancel leaves the open document as it was.
    const cancels = [
      ['two wrong answers, then Cancel', async () => {
        for (let i = 0; i < 2; i++) {
          await page.fill('#pdf-password-input', `nope${i}`);
          await page.click('#pdf-password-ok');
          await waitDialogAgain(page);
        }
        await page.click('#pdf-password-cancel');
      }],
      ['the close button', () => page.click('#pdf-password-close')],
      ['Escape in the field', () => page.keyboard.press('Escape')],
      ['hidden by another route', () => page.evaluate(() => {
        document.getElementById('pdf-password-modal').classList.add('hidden');
      })],
    ];
    for (const [name, cancel] of cancels) {
      await startOpen(page, dir, 'other.pdf');
      await waitDialog(page);
      await cancel();
      await page.evaluate(() => window.__opening);
      assert.equal(await statusText(page), KO['pdfPassword.cancelled'], name);
      assert.equal(await dialogShown(page), false, name);
      state = await readerSnapshot(page);
      assert.deepEqual([state.pages, state.password], [2, HANGUL_PASSWORD], name);
      assert.equal(unlockCalls.length, 1, name);
    }
    assert.deepEqual(await page.evaluate(() => window.__windowKeys), []);

    // The host's own reply: unlocked exactly when it sent a copy.
    unlockReply = 'host';
    const replies = [];
    page.on('response', async (response) => {
      if (response.url().endsWith('/ipc/unlock_pdf')) replies.push({ status: response.status(), body: await response.body() });
    });
    await startOpen(page, dir, 'other.pdf');
    await waitDialog(page);
    await page.keyboard.type(ASCII_PASSWORD);
    await page.keyboard.press('Enter');
    await page.evaluate(() => window.__opening);
    state = await readerSnapshot(page);
    assert.equal(unlockCalls.at(-1).header, ASCII_PASSWORD);
    assert.equal(state.pages, 3);
    await page.waitForFunction((n) => n, replies.length);
    const reply = replies.at(-1);
    const copied = reply.status === 200 && reply.body.length > 4;
    assert.equal(state.unlocked, copied);
    assert.equal(state.password, ASCII_PASSWORD);
    if (copied) assert.equal(state.head, '%PDF-');
    else assert.equal(state.byteLength, lockedAscii.length);
  } finally {
    await app.close();
  }
});
