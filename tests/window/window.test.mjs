// The real window under Xvfb: `tarnel --test-mode --window` with a PDF and an
// image, driven over the same loopback routes as the headless tests.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pdfBytes, pngBytes, writeFixture } from '../ui/e2e/harness.mjs';
import { startWindow, screenshot } from './harness.mjs';

test('the real window opens the launched files, answers commands, takes a second launch and closes itself',
  { timeout: 90000 }, async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-'));
    const files = path.join(root, 'files');
    mkdirSync(files);
    const pdf = writeFixture(files, 'launched.pdf', pdfBytes('launched'));
    const png = writeFixture(files, 'picture.png', pngBytes());
    writeFixture(files, 'later.png', pngBytes());
    const app = await startWindow([pdf, png], root);
    try {
      await app.seen(/^TARNEL_WINDOW \{"event":"first-paint".*$/m);
      await app.seen(/^TARNEL_WINDOW \{"event":"main-loaded".*$/m);

      // Both launched files were opened one after the other; the image stays shown.
      const titles = async () => (await app.post('/test/calls')).value
        .filter((c) => c.service === 'window' && c.command === 'set_title').map((c) => c.args.title);
      for (let i = 0; i < 100 && !(await titles()).includes('picture.png - Tarnel'); i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal((await titles()).at(-1), 'picture.png - Tarnel');

      const shot = process.env.TARNEL_SCREENSHOT || path.join(root, 'window.png');
      // The web view reaches the screen a moment after the page's own first paint.
      let colours = 0;
      for (let i = 0; i < 50 && colours <= 16; i++) {
        colours = screenshot(shot);
        if (colours <= 16) await new Promise((r) => setTimeout(r, 200));
      }
      assert.ok(statSync(shot).size > 1000);
      assert.ok(colours > 16, `the screen shows a drawn page (${colours} colours)`);

      // A command and a service round trip through the window's own origin.
      assert.deepEqual(await app.post('/ipc/take_launch_files'), { status: 200, value: [] });
      assert.deepEqual(await app.post('/svc/app/version'), { status: 200, value: '1.9.2' });
      const refused = await app.post('/svc/window/set_size', { width: 10, height: 10 });
      assert.equal(refused.status, 400);
      assert.match(refused.value, /not allowed by ACL/);

      // A second launch hands its file over; the page opens it.
      const handed = await app.post('/test/second-launch', { argv: ['tarnel', 'later.png'], cwd: files });
      assert.equal(handed.status, 200);
      for (let i = 0; i < 100 && (await titles()).at(-1) !== 'later.png - Tarnel'; i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.equal((await titles()).at(-1), 'later.png - Tarnel');

      // Closing through the window's own operation ends the program.
      const exited = new Promise((resolve) => app.child.once('exit', (code) => resolve(code)));
      assert.equal((await app.post('/svc/window/close')).status, 200);
      assert.equal(await exited, 0);
    } finally {
      if (app.child.exitCode === null) app.child.kill('SIGKILL');
      rmSync(root, { recursive: true, force: true });
    }
  });

test('the page driver runs a script in the window and answers its result or what it threw',
  { timeout: 60000 }, async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-'));
    const app = await startWindow([], root);
    try {
      await app.mainLoaded();
      const cases = [
        ['return 1 + 1;', 200, 2],
        ['return await new Promise((r) => setTimeout(() => r({ a: [1, "가"] }), 20));', 200, { a: [1, '가'] }],
        ['document.title;', 200, null],
        ['return location.origin;', 200, app.origin],
      ];
      for (const [script, status, value] of cases) {
        assert.deepEqual(await app.post('/test/eval', { script }), { status, value }, script);
      }
      const thrown = await app.post('/test/eval', { script: 'throw new Error("boom 42");' });
      assert.equal(thrown.status, 400);
      assert.match(thrown.value, /boom 42/);
      const bad = await app.post('/test/eval', { script: 42 });
      assert.equal(bad.status, 400);
      assert.equal((await app.evalInPage('return typeof window.__tarnel === "undefined" ? 0 : 1;')) >= 0, true);
    } finally {
      await app.stop();
      rmSync(root, { recursive: true, force: true });
    }
  });
