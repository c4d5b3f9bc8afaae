// Start-up of the page: process start -> first paint and -> main module loaded,
// beside the same browser painting a blank page from the same server, plus the
// size of the entry module's graph against the main module's.
//
//   node bench/ui/startup.mjs [runs]        (TARNEL_BIN overrides build/tarnel)
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, startHost, repoRoot } from '../../tests/ui/e2e/harness.mjs';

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

async function oneRun(browser) {
  const spawned = Date.now();
  const host = await startHost({ fixtures: { 'blank.html': Buffer.from('<!doctype html><title>b</title><body style="background:#1b1b1d">') } });
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(host.url);
    const app = await paintOf(page);
    await page.waitForFunction(() => performance.getEntriesByName('tarnel:main-loaded').length > 0);
    const mainLoaded = await page.evaluate(() => performance.getEntriesByName('tarnel:main-loaded')[0].startTime);
    const blankPage = await context.newPage();
    await blankPage.goto(`${host.origin}/asset?path=${encodeURIComponent(path.join(host.dir, 'blank.html'))}`);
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
  window: 'not measured: the real window has no channel for page marks yet',
};
console.log(JSON.stringify(report, null, 2));
if (process.env.BENCH_OUT) writeFileSync(process.env.BENCH_OUT, JSON.stringify(report, null, 2));
