// The real window under Xvfb: `tarnel --test-mode --window` with a PDF and an
// image, driven over the same loopback routes as the headless tests.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot, tarnelBinary, pdfBytes, pngBytes, writeFixture } from '../ui/e2e/harness.mjs';

// Starts the program with its window; resolves once the page's main module is in.
async function startWindow(files, root) {
  const config = path.join(root, 'config');
  mkdirSync(config, { mode: 0o700 });
  const child = spawn(tarnelBinary(), ['--test-mode', '--window', ...files], {
    env: { ...process.env, XDG_CONFIG_HOME: config },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  const seen = (re) => new Promise((resolve, reject) => {
    const check = () => {
      const m = out.match(re);
      if (m) { child.stdout.off('data', onData); clearTimeout(timer); resolve(m); }
    };
    const onData = (c) => { out += c; check(); };
    const timer = setTimeout(() => reject(new Error(`not seen ${re} within 30 s\n${out}\n${stderr}`)), 30000);
    child.stdout.on('data', onData);
    check();
  });
  const [, url] = await seen(/^TARNEL_URL (\S+)$/m);
  const u = new URL(url);
  const key = u.searchParams.get('key');
  const post = async (route, body, { raw = false } = {}) => {
    const response = await fetch(u.origin + route, {
      method: route === '/test/calls' ? 'GET' : 'POST',
      headers: { 'x-tarnel-key': key, 'content-type': 'application/json' },
      body: route === '/test/calls' ? undefined : JSON.stringify(body ?? {}),
    });
    const text = await response.text();
    return { status: response.status, value: raw ? text : (text ? JSON.parse(text) : null) };
  };
  return { child, seen, post, stderr: () => stderr, output: () => out };
}

// The whole X screen as PNG.
function screenshot(file) {
  const python = path.join(repoRoot, '.venv', 'bin', 'python');
  execFileSync(python, ['-c', `from PIL import ImageGrab; ImageGrab.grab(xdisplay=None).save(${JSON.stringify(file)})`]);
  const colours = execFileSync(python, ['-c',
    `from PIL import Image; print(len(Image.open(${JSON.stringify(file)}).convert('RGB').getcolors(1 << 20) or []))`]);
  return Number(String(colours).trim());
}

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
