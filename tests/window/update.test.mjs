// The required-update overlay in the real window: it takes the clicks meant
// for the title bar's window buttons, so the window stays as it was.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startTlsFake } from '../ui/e2e/harness.mjs';
import { startWindow, waitFor, windowId, windowGeometry, xdotool, sleep } from './harness.mjs';

test('the required overlay holds the window: title bar buttons and Escape do nothing', { timeout: 90000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-update-'));
  const fakeDir = path.join(root, 'fake');
  mkdirSync(path.join(fakeDir, 'files', 'releases', 'tarnel'), { recursive: true });
  writeFileSync(path.join(fakeDir, 'files', 'releases', 'tarnel', 'latest.json'), JSON.stringify({
    version: '2.0.0', min_supported_version: '2.0', notes: 'must update',
    platforms: { 'linux-x86_64': { url: 'https://updates.tarnel.app/releases/tarnel/p.tar.gz', signature: 'c2ln' } },
  }));
  const fake = await startTlsFake(fakeDir, ['updates.tarnel.app']);
  const app = await startWindow([], root);
  try {
    await app.mainLoaded();
    assert.equal((await app.post('/test/https-fake', { port: fake.port, ca: fake.ca })).status, 200);
    const maxSpot = await app.evalInPage(`const r = document.getElementById('win-max').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`);
    // Without the overlay the same click reaches the button: the spot is right.
    const id = windowId();
    const windowCalls = async () => (await app.post('/test/calls')).value
      .filter((c) => c.service === 'window').map((c) => c.command);
    xdotool('mousemove', '--window', id, maxSpot.x, maxSpot.y);
    xdotool('click', '1');
    await waitFor(async () => (await windowCalls()).includes('toggle_maximize'), 'the maximise click');
    assert.equal((await app.post('/svc/window/unmaximize', {})).status, 200);
    await sleep(800);
    const clicksBefore = (await windowCalls()).length;

    await app.evalInPage(`const { features } = await import('/src/registry.js'); await features.checkForUpdate(true);`);
    await waitFor(() => app.evalInPage(`return !!document.getElementById('upd-force-now');`), 'the overlay');
    // Where the maximise and close buttons are, in the window's own pixels.
    const spots = await app.evalInPage(`
      const at = (id) => { const r = document.getElementById(id).getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }; };
      return { max: at('win-max'), close: at('win-close'), scale: devicePixelRatio,
        top: document.elementFromPoint(at('win-max').x, at('win-max').y).id };`);
    assert.equal(spots.top, 'update-force-overlay');
    const before = windowGeometry(id);
    for (const spot of [spots.max, spots.close]) {
      xdotool('mousemove', '--window', id, spot.x, spot.y);
      xdotool('click', '1');
      await sleep(300);
    }
    xdotool('key', '--window', id, 'Escape');
    await sleep(500);
    assert.equal(app.child.exitCode, null, 'the window was not closed');
    assert.deepEqual(windowGeometry(id), before);
    const calls = (await windowCalls()).slice(clicksBefore);
    assert.ok(!calls.includes('toggle_maximize') && !calls.includes('close'), calls.join(','));
    assert.equal(await app.evalInPage(`return !!document.getElementById('update-force-overlay');`), true);
  } finally {
    fake.child.stdin.end();
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
