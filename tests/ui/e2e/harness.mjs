// Drives the real program in test mode from headless Chromium.
//
//   const app = await openApp({ fixtures: {'a.pdf': pdfBytes()}, launch: ['a.pdf'],
//                               beforeGoto: async (page, host) => {...} });
//   await app.page.locator('#status').textContent();
//   await app.test('dialog', [path]);           // POST /test/dialog
//   const calls = await app.calls();            // GET /test/calls
//   await app.close();
//
// The program is $TARNEL_BIN, else build/tarnel of the repository. Its app
// data folder is a fresh temporary XDG_CONFIG_HOME; `app.dir` is a temporary
// folder for the test's own fixtures. Both are removed by close().

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = fileURLToPath(new URL('../../../', import.meta.url));

const CHROMIUM_FLAGS = [
  '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
];

export function tarnelBinary() {
  return process.env.TARNEL_BIN || path.join(repoRoot, 'build', 'tarnel');
}

// The first chromium on PATH.
export function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        if (statSync(candidate).isFile()) return candidate;
      } catch { /* not here */ }
    }
  }
  throw new Error('chromium not found on PATH');
}

export function browserArgs() {
  const args = [...CHROMIUM_FLAGS];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args: browserArgs() });
}

// Starts `tarnel --test-mode [args] [files]`; answers once it printed its URL.
// `fixtures` ({name: bytes}) are written into `dir` first; `launch` names
// fixtures to hand over on the command line, after the paths in `files`.
export async function startHost({
  files = [], launch = [], fixtures = {}, args = [], env = {}, timeoutMs = 20000,
} = {}) {
  const bin = tarnelBinary();
  if (!existsSync(bin)) throw new Error(`${bin} does not exist (build it, or set TARNEL_BIN)`);
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-e2e-'));
  const config = path.join(root, 'config');
  const dir = path.join(root, 'files');
  mkdirSync(config, { mode: 0o700 });
  mkdirSync(dir);
  for (const [name, bytes] of Object.entries(fixtures)) writeFixture(dir, name, bytes);
  const launched = [...files, ...launch.map((name) => path.join(dir, name))];
  const child = spawn(bin, ['--test-mode', ...args, ...launched], {
    // The user's data folder (the desktop trash, the settings key file) goes
    // with the configuration folder, so a restart on the same one finds them.
    env: { ...process.env, XDG_CONFIG_HOME: config, XDG_DATA_HOME: path.join(env.XDG_CONFIG_HOME ?? config, 'data'), ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`no TARNEL_URL within ${timeoutMs} ms\n${stderr}`)), timeoutMs);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/^TARNEL_URL (\S+)$/m);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`tarnel exited (${code})\n${stderr}`)); });
  });
  const parsed = new URL(url);
  const key = parsed.searchParams.get('key');
  const origin = parsed.origin;

  async function request(method, route, body) {
    const response = await fetch(origin + route, {
      method,
      headers: { 'x-tarnel-key': key, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  async function stop() {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(root, { recursive: true, force: true });
  }

  return {
    url, origin, key, dir, config, child,
    stderr: () => stderr,
    test: (name, body) => request('POST', `/test/${name}`, body),
    calls: () => request('GET', '/test/calls'),
    stop,
  };
}

// Host + browser + page. `beforeGoto(page)` may install request routes;
// `contextOptions` go to the browser context (deviceScaleFactor, viewport).
export async function openApp({ beforeGoto, waitForMain = true, contextOptions = {}, ...hostOptions } = {}) {
  const host = await startHost(hostOptions);
  let browser;
  try {
    browser = await launchBrowser();
    const context = await browser.newContext(contextOptions);
    const page = await context.newPage();
    const consoleLines = [];
    page.on('console', (message) => consoleLines.push(message.text()));
    if (beforeGoto) await beforeGoto(page, host);
    await page.goto(host.url);
    if (waitForMain) await waitMainLoaded(page);
    return {
      ...host, browser, context, page, consoleLines,
      async close() {
        await browser.close().catch(() => {});
        await host.stop();
      },
    };
  } catch (err) {
    if (browser) await browser.close().catch(() => {});
    await host.stop();
    throw err;
  }
}

// tests/fixtures/tls_fake.py with a fresh CA for the given host names;
// resolves {child, port, ca}. It ends when its stdin closes.
export function startTlsFake(folder, hosts) {
  const child = spawn(path.join(repoRoot, '.venv', 'bin', 'python'),
    [path.join(repoRoot, 'tests', 'fixtures', 'tls_fake.py'), folder, ...hosts], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      const m = out.match(/^TLS_FAKE (\d+) (\S+)$/m);
      if (m) resolve({ child, port: Number(m[1]), ca: m[2] });
    });
    child.on('exit', (code) => reject(new Error(`tls fake exited (${code})`)));
  });
}

export async function waitMainLoaded(page, timeout = 15000) {
  await page.waitForFunction(() => performance.getEntriesByName('tarnel:main-loaded').length > 0, null, { timeout });
}

// Holds every request for main.js until release() is called.
export async function holdMainModule(page) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  await page.route('**/src/main.js', async (route) => {
    await released;
    await route.continue();
  });
  return () => release();
}

// A small valid one-page PDF.
export function pdfBytes(title = 'fixture') {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>',
  ];
  const stream = `% ${title}\n0 0 1 rg 20 20 160 160 re f`;
  objects.push(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// A 1x1 PNG (red).
export function pngBytes() {
  return Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
    'base64');
}

export function writeFixture(dir, name, bytes) {
  const file = path.join(dir, name);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, bytes);
  return file;
}

// The titles the page asked the window to take, in order.
export async function titlesAsked(app) {
  const calls = await app.calls();
  return calls.filter((c) => c.service === 'window' && c.command === 'set_title').map((c) => c.args?.title);
}
