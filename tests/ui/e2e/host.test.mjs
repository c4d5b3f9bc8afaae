// The road from the page to the host and back: one command, one event.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, pdfBytes } from './harness.mjs';

test('the page drains launch files and hears open-files-available after a second launch', async () => {
  const app = await openApp({ fixtures: { 'first.txt': 'x' } });
  try {
    const { page } = app;
    await page.evaluate(async () => {
      const bridge = await import('/src/bridge.js');
      window.__heard = 0;
      await bridge.listenEvent('open-files-available', () => { window.__heard += 1; });
      window.__bridge = bridge;
    });
    // Nothing was launched: the boot's drain left the list empty.
    assert.deepEqual(await page.evaluate(() => window.__bridge.invokeCommand('take_launch_files')), []);

    // A second launch with one supported file: one event, and the files reach the page's own drain.
    const before = await page.locator('#status').textContent();
    await app.test('second-launch', { argv: ['tarnel', 'later.png', 'notes.txt'], cwd: app.dir });
    await page.waitForFunction(() => window.__heard === 1, null, { timeout: 5000 });
    // The page's drain took the file and tried to open it (the status line moved on).
    await page.waitForFunction((ready) => document.getElementById('status').textContent !== ready,
      before, { timeout: 5000 });
    assert.deepEqual(await page.evaluate(() => window.__bridge.invokeCommand('take_launch_files')), []);

    // A second launch with nothing supported sends no event.
    await app.test('second-launch', { argv: ['tarnel', 'notes.txt'], cwd: app.dir });
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.__heard), 1);

    // A refused command rejects the page's promise with the host's text.
    const refused = await page.evaluate(() =>
      window.__bridge.invokeCommand('Take_launch_files').then(() => 'resolved', (e) => e));
    assert.equal(refused, 'Command Take_launch_files not found');
  } finally {
    await app.close();
  }
});

test('a launch announced while the event stream was away opens once the stream is back', async () => {
  const app = await openApp({ fixtures: { 'late.pdf': pdfBytes('late') } });
  try {
    const { page } = app;
    // The page misses the notice, as it would while reconnecting.
    await page.evaluate(async () => {
      const { bridgeState } = await import('/src/bridge.js');
      window.__away = bridgeState.handlers.get('open-files-available');
      bridgeState.handlers.delete('open-files-available');
    });
    await app.test('second-launch', { argv: ['tarnel', 'late.pdf'], cwd: app.dir });
    await page.waitForTimeout(300);
    assert.equal(await page.title(), 'Tarnel');
    // The stream opens again: the page looks for waiting files itself.
    await page.evaluate(async () => {
      const { bridgeState } = await import('/src/bridge.js');
      bridgeState.handlers.set('open-files-available', window.__away);
      bridgeState.source.dispatchEvent(new Event('open'));
    });
    await page.waitForFunction(() => document.title === 'late.pdf - Tarnel', null, { timeout: 5000 });
    assert.equal(await page.locator('#status').textContent(), 'late.pdf');
  } finally {
    await app.close();
  }
});
