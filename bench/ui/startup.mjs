// Start-up of the page: process start -> first paint and -> main module loaded,
// beside the same browser painting a blank page from the same server, plus the
// size of the entry module's graph against the main module's.
//
//   node bench/ui/startup.mjs [runs]        (TARNEL_BIN overrides build/tarnel)
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchBrowser, startHost, repoRoot, tarnelBinary } from '../../tests/ui/e2e/harness.mjs';

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function paintOf(page) {
  await page.waitForFunction(() => performance.getEntriesByType('paint').length > 0, null, { timeout: 15000 });
  return page.evaluate(() => {
    const paint = performance.getEntriesByType('paint');
    const first = paint.find((p) => p.name === 'first-paint') || paint[0];
    return { origin: performance.timeOrigin, firstPaint: first.startTime };
  });
}

const BLANK_PAGE = '<!doctype html><title>b</title><body style="background:#1b1b1d">';

async function oneRun(browser) {
  const spawned = Date.now();
  const host = await startHost();
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(host.url);
    const app = await paintOf(page);
    await page.waitForFunction(() => performance.getEntriesByName('tarnel:main-loaded').length > 0);
    const mainLoaded = await page.evaluate(() => performance.getEntriesByName('tarnel:main-loaded')[0].startTime);
    // The blank page is answered by the browser itself on the same origin:
    // the host's local-file route serves pages sandboxed, and a sandboxed
    // page reports no paint.
    const blankPage = await context.newPage();
    const blankUrl = `${host.origin}/bench-blank.html`;
    await blankPage.route(blankUrl, (route) => route.fulfill({ contentType: 'text/html', body: BLANK_PAGE }));
    await blankPage.goto(blankUrl);
    const blank = await paintOf(blankPage);
    await context.close();
    return {
      startToPaint: app.origin + app.firstPaint - spawned,
      startToMain: app.origin + mainLoaded - spawned,
      navToPaint: app.firstPaint,
      navToMain: mainLoaded,
      blankNavToPaint: blank.firstPaint,
    };
  } finally {
    await host.stop();
  }
}

// Bytes of a module and everything it imports statically (each file once).
function graphBytes(entry, seen = new Set()) {
  if (seen.has(entry)) return 0;
  seen.add(entry);
  const text = readFileSync(entry, 'utf8');
  let total = Buffer.byteLength(text);
  for (const m of text.matchAll(/^\s*(?:import|export)\s[^'"]*?from\s*['"](\.[^'"]+)['"]/gm)) {
    total += graphBytes(path.resolve(path.dirname(entry), m[1]), seen);
  }
  return total;
}

// One start of the real window (needs a display: run under xvfb-run -a):
// the window's probe prints its first paint and the main module's mark.
function oneWindowRun() {
  return new Promise((resolve, reject) => {
    const config = mkdtempSync(path.join(tmpdir(), 'tarnel-bench-win-'));
    const spawned = Date.now();
    const child = spawn(tarnelBinary(), ['--test-mode', '--window'], {
      env: { ...process.env, XDG_CONFIG_HOME: config }, stdio: ['pipe', 'pipe', 'ignore'],
    });
    const seen = {};
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('window gave no marks')); }, 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      for (const m of out.matchAll(/^TARNEL_WINDOW (\{.*\})$/gm)) {
        const mark = JSON.parse(m[1]);
        if (!(mark.event in seen)) seen[mark.event] = { wall: Date.now() - spawned, nav: mark.ms };
      }
      if (seen['first-paint'] && seen['main-loaded']) {
        clearTimeout(timer);
        child.once('exit', () => { rmSync(config, { recursive: true, force: true }); resolve(seen); });
        child.stdin.end();
      }
    });
  });
}

async function windowReport() {
  if (!process.env.DISPLAY) return 'not measured: no display (run under xvfb-run -a)';
  const runsSeen = [];
  await oneWindowRun(); // warm the caches
  for (let i = 0; i < runs; i++) runsSeen.push(await oneWindowRun());
  const med = (event, key) => median(runsSeen.map((r) => r[event][key]));
  return {
    process_start_to_first_paint: med('first-paint', 'wall'),
    process_start_to_main_loaded: med('main-loaded', 'wall'),
    navigation_to_first_paint: med('first-paint', 'nav'),
    navigation_to_main_loaded: med('main-loaded', 'nav'),
  };
}

const browser = await launchBrowser();
const results = [];
try {
  await oneRun(browser); // warm the caches
  for (let i = 0; i < runs; i++) results.push(await oneRun(browser));
} finally {
  await browser.close();
}
const pick = (key) => median(results.map((r) => r[key]));
const src = path.join(repoRoot, 'ui', 'src');
const entrySeen = new Set();
const entryBytes = graphBytes(path.join(src, 'entry.js'), entrySeen);
const mainBytes = graphBytes(path.join(src, 'main.js'), new Set(entrySeen));
const report = {
  runs,
  chromium_ms: {
    process_start_to_first_paint: Math.round(pick('startToPaint')),
    process_start_to_main_loaded: Math.round(pick('startToMain')),
    navigation_to_first_paint: Math.round(pick('navToPaint')),
    navigation_to_main_loaded: Math.round(pick('navToMain')),
    blank_page_navigation_to_first_paint: Math.round(pick('blankNavToPaint')),
  },
  first_paint_vs_blank_page: +(pick('navToPaint') / pick('blankNavToPaint')).toFixed(2),
  bytes: { entry_graph: entryBytes, main_graph_beyond_entry: mainBytes },
  entry_vs_main: +(entryBytes / mainBytes).toFixed(3),
  window_ms: await windowReport(),
};
console.log(JSON.stringify(report, null, 2));
if (process.env.BENCH_OUT) writeFileSync(process.env.BENCH_OUT, JSON.stringify(report, null, 2));
