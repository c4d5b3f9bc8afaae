// Shared driver of the real window under Xvfb: starts `tarnel --test-mode
// --window`, posts to its routes, runs scripts in the window's page through
// POST /test/eval, sends X input with xdotool and grabs the screen.
// A window manager (openbox) runs for the whole test file unless
// TARNEL_NO_WM=1, since a bare X server ignores fullscreen and maximise.
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, tarnelBinary } from '../ui/e2e/harness.mjs';

export { repoRoot, tarnelBinary };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let windowManager = null;
// Starts openbox once per test process; a manager already on the display
// makes it exit, which is as good.
export function ensureWindowManager() {
  if (windowManager || process.env.TARNEL_NO_WM === '1' || !process.env.DISPLAY) return;
  windowManager = spawn('openbox', ['--sm-disable'], { stdio: 'ignore', detached: true });
  windowManager.on('error', () => { windowManager = null; });
  windowManager.unref();
  const stop = () => { try { process.kill(-windowManager.pid, 'SIGKILL'); } catch { /* gone */ } };
  process.once('exit', stop);
  spawnSync('sleep', ['0.3']);
}

// Polls `probe` until it answers a truthy value; throws with `what` after `ms`.
export async function waitFor(probe, what, ms = 15000, every = 100) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(every);
  }
}

// Starts the program with its window in `root` (its app data folder is
// <root>/config unless `config` is given); resolves once it serves.
export async function startWindow(files, root, { config = path.join(root, 'config'), args = [], env = {},
  windowManager: wm = true } = {}) {
  if (wm) ensureWindowManager();
  mkdirSync(config, { recursive: true, mode: 0o700 });
  const child = spawn(tarnelBinary(), ['--test-mode', '--window', ...args, ...files], {
    env: { ...process.env, XDG_CONFIG_HOME: config, ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  child.stdout.on('data', (c) => { out += c; });
  const seen = (re, ms = 30000) => waitFor(() => out.match(re), `${re}\n${out}\n${stderr}`, ms, 50);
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
  // Runs `script` as an async function body in the window's page; answers
  // its JSON result, throws with the page's exception text.
  const evalInPage = async (script) => {
    const { status, value } = await post('/test/eval', { script });
    if (status !== 200) throw new Error(`page script failed (${status}): ${value}`);
    return value;
  };
  const mainLoaded = () => seen(/^TARNEL_WINDOW \{"event":"main-loaded".*$/m);
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    await exited;
  };
  return { child, url, origin: u.origin, key, seen, post, evalInPage, mainLoaded, stop,
    stderr: () => stderr, output: () => out };
}

// The X window id of the program's main window (the largest one of its name).
export function windowId(name = 'Tarnel') {
  const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--name', name]).toString().trim().split(/\s+/);
  let best = null;
  for (const id of ids) {
    const geo = execFileSync('xdotool', ['getwindowgeometry', '--shell', id]).toString();
    const w = Number(/WIDTH=(\d+)/.exec(geo)?.[1] ?? 0);
    const h = Number(/HEIGHT=(\d+)/.exec(geo)?.[1] ?? 0);
    if (!best || w * h > best.area) best = { id, area: w * h, w, h };
  }
  if (!best) throw new Error(`no window named ${name}`);
  return best.id;
}

// xdotool with its arguments, e.g. xdotool('key', '--window', id, 'F11').
export function xdotool(...args) {
  return execFileSync('xdotool', args.map(String)).toString();
}

// Position and size of an X window: {x, y, width, height}.
export function windowGeometry(id) {
  const geo = xdotool('getwindowgeometry', '--shell', id);
  const n = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(geo)?.[1] ?? 0);
  return { x: n('X'), y: n('Y'), width: n('WIDTH'), height: n('HEIGHT') };
}

// Screen colours [r, g, b] at points of the X screen.
export function screenColours(points) {
  const python = path.join(repoRoot, '.venv', 'bin', 'python');
  const out = execFileSync(python, ['-c',
    'import json,sys\nfrom PIL import ImageGrab\nim=ImageGrab.grab().convert("RGB")\n'
    + 'print(json.dumps([im.getpixel((int(x),int(y))) for x,y in json.loads(sys.argv[1])]))', JSON.stringify(points)]);
  return JSON.parse(String(out));
}

// The whole X screen as a PNG at `file`; answers the number of distinct colours.
export function screenshot(file) {
  const python = path.join(repoRoot, '.venv', 'bin', 'python');
  execFileSync(python, ['-c', `from PIL import ImageGrab; ImageGrab.grab(xdisplay=None).save(${JSON.stringify(file)})`]);
  const colours = execFileSync(python, ['-c',
    `from PIL import Image; print(len(Image.open(${JSON.stringify(file)}).convert('RGB').getcolors(1 << 20) or []))`]);
  return Number(String(colours).trim());
}

// A heartbeat in the window's page: beats every 10 ms and keeps the longest
// gap between two, i.e. the longest time the page's thread was held.
export function startHeartbeat(app) {
  return app.evalInPage(`
    clearInterval(window.__beat?.timer);
    const beat = { last: performance.now(), longest: 0 };
    window.__beat = beat;
    beat.timer = setInterval(() => {
      const now = performance.now();
      beat.longest = Math.max(beat.longest, now - beat.last);
      beat.last = now;
    }, 10);
    return true;`);
}

// Stops the heartbeat; answers the longest gap in ms.
export function stopHeartbeat(app) {
  return app.evalInPage(`
    const beat = window.__beat;
    clearInterval(beat.timer);
    return Math.max(beat.longest, performance.now() - beat.last);`);
}
