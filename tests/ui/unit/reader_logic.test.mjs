import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fitScaleFor, pageLabel, steppedPage, spreadPages, neighbourPages, clampZoom, clampGridCols, normaliseRotation,
  clampPage, renderCacheKey, RenderCache, RenderQueue, canvasSizes, MAX_CANVAS_PIXELS, mostShownPage, placeInPage, scrollForPlace,
  resizeNeedsRender, wheelAction, swipeStep, joinPageTexts, pageTextOf, ocrProgressPercent, passwordHeaderValue,
  clampDocZoom, docZoomScale, round2, CACHE_LIMIT, CACHE_PIXEL_BUDGET,
} from '../../../ui/src/reader_logic.js';

const BOX = { width: 1052, height: 852 }; // W = 1000, H = 800 after the 52 px slack
const WIN = { innerWidth: 1300, innerHeight: 960 };
const view = (over) => ({ box: BOX, win: WIN, viewMode: 'single', fitMode: 'height', gridCols: 3, zoom: 1, rotation: 0, ...over });

test('fit scale by view and fit mode', () => {
  const page = { w: 500, h: 400 };
  const cases = [
    [{ fitMode: 'width' }, 2],                          // 1000 / 500
    [{ fitMode: 'height' }, 2],                         // min(2, 800 / 400)
    [{ fitMode: 'height', rotation: 90 }, 2],           // shown 400 x 500: min(2.5, 1.6)... see below
    [{ viewMode: 'grid', gridCols: 3 }, (1000 - 32) / 1500],
    [{ viewMode: 'grid', gridCols: 3, fitMode: 'width' }, (1000 - 32) / 1500],
    [{ viewMode: 'spread', fitMode: 'width' }, 1000 / 1008],
    [{ viewMode: 'spread', fitMode: 'height' }, 1000 / 1008], // v = 2 would overflow: g
    [{ zoom: 0.01 }, 0.05],
    [{ zoom: 1.5, fitMode: 'width' }, 3],
    [{ box: { width: 5, height: 5 }, fitMode: 'width' }, (1300 - 260 - 52) / 500],
  ];
  cases[2][1] = Math.min(1000 / 400, 800 / 500);
  for (const [over, expected] of cases) {
    assert.ok(Math.abs(fitScaleFor(page, view(over)) - expected) < 1e-9, JSON.stringify(over));
  }
  // An 11 px scrollbar takes the place of the 8 px slack; a thinner one changes nothing.
  const width = view({ fitMode: 'width', box: { width: 1052, height: 852 } });
  assert.ok(Math.abs(fitScaleFor(page, { ...width, scrollbar: 11 }) - (1052 - 55) / 500) < 1e-9);
  assert.ok(Math.abs(fitScaleFor(page, { ...width, scrollbar: 6 }) - (1052 - 52) / 500) < 1e-9);
  // A tall page in a spread with fit height keeps the height scale.
  const tall = { w: 200, h: 800 };
  assert.equal(fitScaleFor(tall, view({ viewMode: 'spread' })), 1);
});

test('spread pairs, labels and page steps', () => {
  assert.equal(pageLabel('spread', 1, 1), '1 / 1');
  assert.equal(pageLabel('spread', 9, 9), '9 / 9');
  assert.equal(pageLabel('spread', 4, 9), '3-4 / 9');
  assert.equal(pageLabel('single', 7, 10), '7 / 10');
  assert.deepEqual(spreadPages(4, 9), [3, 4]);
  assert.deepEqual(spreadPages(9, 9), [9]);
  assert.deepEqual(spreadPages(1, 1), [1]);
  const steps = [
    ['spread', 2, 1, 10, 4],
    ['spread', 9, 1, 10, 10],
    ['spread', 10, 1, 10, 10],
    ['spread', 3, -1, 10, 1],
    ['single', 1, -1, 10, 1],
    ['vertical', 5, 1, 5, 5],
    ['grid', 2, 1, 5, 3],
  ];
  for (const [mode, page, dir, count, expected] of steps) {
    assert.equal(steppedPage(mode, page, dir, count), expected, `${mode} ${page} ${dir}`);
  }
  assert.equal(pageLabel('spread', steppedPage('spread', 9, 1, 10), 10), '9-10 / 10');
});

test('neighbours to prefetch', () => {
  assert.deepEqual(neighbourPages('single', 1, 5), [2]);
  assert.deepEqual(neighbourPages('single', 3, 5), [4, 2]);
  assert.deepEqual(neighbourPages('spread', 3, 10), [5, 6, 1, 2]);
  assert.deepEqual(neighbourPages('spread', 1, 3), [3]);
  assert.deepEqual(neighbourPages('spread', 9, 10), [7, 8]);
});

test('clamps', () => {
  let zoom = 1;
  for (let i = 0; i < 10; i++) zoom = clampZoom(zoom - 0.1);
  assert.equal(zoom, 0.1);
  assert.equal(clampZoom(5.95 + 0.1), 6);
  assert.equal(clampZoom(1.234), 1.23);
  assert.equal(clampGridCols(1), 2);
  assert.equal(clampGridCols(9), 8);
  assert.equal(clampGridCols(4), 4);
  assert.equal(normaliseRotation(0 - 90), 270);
  assert.equal(normaliseRotation(270 + 90), 0);
  assert.equal(normaliseRotation(90 + 90), 180);
  assert.equal(clampPage(0, 10), 1);
  assert.equal(clampPage(12, 10), 10);
  assert.equal(clampDocZoom(5 + 0.25), 5);
  assert.equal(clampDocZoom(0.25 - 0.25), 0.25);
  let doc = 1;
  for (let i = 0; i < 5; i++) doc = clampDocZoom(doc + 0.25);
  assert.equal(doc, 2.25);
  assert.equal(round2(0.1 + 0.2), 0.3);
});

test('zoom dialog keeps a 240 px layout in a tiny window', () => {
  assert.equal(docZoomScale(100, 100, 50, 50, 1), 2.4);
  assert.equal(docZoomScale(600, 800, 640, 840, 1), 1);
});

test('cache keys share scales that agree to three decimals', () => {
  assert.equal(renderCacheKey(3, 1.23449), renderCacheKey(3, 1.2345));
  assert.notEqual(renderCacheKey(3, 1.234), renderCacheKey(3, 1.235));
  assert.notEqual(renderCacheKey(3, 1), renderCacheKey(4, 1));
});

test('the cache drops the least recently used entry, and copies in and out', () => {
  let copies = 0;
  const cache = new RenderCache(32, (value) => { copies += 1; return { ...value }; });
  for (let p = 1; p <= 32; p++) cache.put(`k${p}`, { p });
  const hit = cache.take('k1');
  assert.deepEqual(hit, { p: 1 });
  cache.put('k33', { p: 33 });
  assert.equal(cache.size, 32);
  assert.equal(cache.has('k1'), true);
  assert.equal(cache.has('k2'), false);
  assert.deepEqual(cache.keys().slice(-2), ['k1', 'k33']);
  assert.equal(copies, 34);
  assert.equal(cache.take('missing'), null);
  const a = cache.take('k3');
  const b = cache.take('k3');
  assert.notEqual(a, b);
});

// Canvas-like entries: pixel sizes and a width the cache zeroes on release.
function pixelCache(limit = CACHE_LIMIT, budget = CACHE_PIXEL_BUDGET) {
  const released = [];
  const cache = new RenderCache(limit, (value) => ({ ...value }), {
    budget,
    sizeOf: (c) => c.width * c.height,
    release: (c) => { released.push(c.name); c.width = 0; c.height = 0; },
  });
  return { cache, released };
}

test('the cache holds canvases by their pixels as well as by count', () => {
  // A fully zoomed page at the canvas pixel cap: 32 of them would be 2 GiB.
  const side = Math.floor(Math.sqrt(MAX_CANVAS_PIXELS));
  const { cache, released } = pixelCache();
  for (let p = 1; p <= 32; p++) cache.put(`p${p}`, { name: `p${p}`, width: side, height: side });
  assert.ok(cache.total <= CACHE_PIXEL_BUDGET, `${cache.total} > ${CACHE_PIXEL_BUDGET}`);
  const kept = Math.floor(CACHE_PIXEL_BUDGET / (side * side));
  assert.equal(cache.size, kept);
  assert.deepEqual(cache.keys(), Array.from({ length: kept }, (_, i) => `p${32 - kept + 1 + i}`));
  assert.deepEqual(released, Array.from({ length: 32 - kept }, (_, i) => `p${i + 1}`));

  // Small pages still stop at the count.
  const small = pixelCache();
  for (let p = 1; p <= 40; p++) small.cache.put(`s${p}`, { name: `s${p}`, width: 100, height: 100 });
  assert.equal(small.cache.size, CACHE_LIMIT);
  assert.equal(small.released.length, 40 - CACHE_LIMIT);
  assert.equal(small.cache.total, CACHE_LIMIT * 100 * 100);
});

test('replaced, evicted and cleared canvases give their pixels back', () => {
  const { cache, released } = pixelCache(4, 1000);
  const table = [
    // [action, key, pixels, expected keys, expected total]
    ['put', 'a', 300, ['a'], 300],
    ['put', 'b', 300, ['a', 'b'], 600],
    ['take', 'a', 0, ['b', 'a'], 600],
    ['put', 'c', 300, ['b', 'a', 'c'], 900],
    ['put', 'd', 300, ['a', 'c', 'd'], 900],
    ['put', 'c', 100, ['a', 'd', 'c'], 700],
    ['put', 'e', 2000, [], 0],
  ];
  for (const [action, key, pixels, keys, total] of table) {
    if (action === 'put') cache.put(key, { name: key, width: pixels, height: 1 });
    else cache.take(key);
    assert.deepEqual(cache.keys(), keys, `${action} ${key}`);
    assert.equal(cache.total, total, `${action} ${key}`);
  }
  assert.deepEqual(released, ['b', 'c', 'a', 'd', 'c', 'e']);
  cache.put('f', { name: 'f', width: 10, height: 1 });
  cache.clear();
  assert.deepEqual([cache.size, cache.total, released.at(-1)], [0, 0, 'f']);
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

test('the queue runs two at a time, by priority then arrival', async () => {
  let clock = 0;
  const queue = new RenderQueue(2, () => clock++, () => 0);
  const started = [];
  const gates = {};
  const job = (name) => () => {
    started.push(name);
    gates[name] = deferred();
    return gates[name].promise;
  };
  const results = {
    t1: queue.enqueue(job('t1'), 3),
    t2: queue.enqueue(job('t2'), 3),
    p1: queue.enqueue(job('p1'), 2),
    c1: queue.enqueue(job('c1'), 1),
    s1: queue.enqueue(job('s1'), 0),
    c2: queue.enqueue(job('c2'), 1),
  };
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(started, ['t1', 't2']);
  assert.equal(queue.running, 2);
  gates.t1.resolve('T1');
  assert.equal(await results.t1, 'T1');
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(started, ['t1', 't2', 's1']);
  gates.t2.reject(new Error('draw failed'));
  assert.equal(await results.t2, null);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(started, ['t1', 't2', 's1', 'c1']);
  gates.s1.resolve('S');
  gates.c1.resolve('C');
  await Promise.all([results.s1, results.c1]);
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(started.slice(4), ['c2', 'p1']);
  gates.c2.resolve(undefined);
  gates.p1.resolve('P');
  assert.equal(await results.c2, null);
  assert.equal(await results.p1, 'P');
  assert.equal(queue.running, 0);
});

test('a job that is no longer wanted answers null without taking a slot', async () => {
  const queue = new RenderQueue(1);
  const gate = deferred();
  const first = queue.enqueue(() => gate.promise, 1);
  const ran = [];
  let wanted = false;
  const passed = [];
  for (let p = 0; p < 100; p++) passed.push(queue.enqueue(() => { ran.push(p); return p; }, 1, () => !wanted));
  wanted = true;
  const stopped = queue.enqueue(() => 'stopped on', 1, () => false);
  wanted = false;
  gate.resolve('first');
  assert.equal(await first, 'first');
  assert.deepEqual(await Promise.all(passed), new Array(100).fill(null));
  assert.equal(await stopped, 'stopped on');
  assert.deepEqual(ran, []);
});

test('canvas pixel budget lowers the ratio, not the CSS size', () => {
  const small = canvasSizes(600, 800, 2);
  assert.deepEqual([small.pixelW, small.pixelH, small.ratio], [1200, 1600, 2]);
  assert.equal(canvasSizes(600, 800, 4).ratio, 2.5);
  assert.equal(canvasSizes(600, 800, 0).ratio, 1);
  const huge = canvasSizes(3600, 4800, 2.5);
  assert.ok(huge.pixelW * huge.pixelH <= MAX_CANVAS_PIXELS);
  assert.deepEqual([huge.cssW, huge.cssH], [3600, 4800]);
  assert.ok(huge.ratio < 1);
  const strip = canvasSizes(30000, 100, 1);
  assert.ok(strip.pixelW <= 16384);
  assert.equal(canvasSizes(3000, 4000, 2, 2).ratio <= 2, true);
});

test('a current page wholly in view stays current beside a page that shows more', () => {
  // A horizontal row where every 7th page is landscape (wider): portrait 160
  // wholly in view at the left, landscape 161 filling more of the view.
  const widths = Array.from({ length: 170 }, (_, i) => ((i + 1) % 7 === 0 ? 1100 : 620));
  let start = 16;
  const row = widths.map((extent, i) => {
    const slot = { page: i + 1, start, extent };
    start += extent + 16;
    return slot;
  });
  const p160 = row[159];
  const cases = [
    // [scroll, view, current, want]
    [p160.start, 1400, 160, 160],
    [p160.start - 1, 1400, 160, 160],
    [p160.start + 1, 1400, 160, 160],
    // 3 px of it are cut off: no longer whole, the page most in view wins.
    [p160.start + 3, 1400, 160, 161],
    // Without a current page the most shown one is taken, as before.
    [p160.start, 1400, null, 161],
    // A current page larger than the view is not wholly in view.
    [p160.start, 500, 161, 160],
  ];
  for (const [scroll, view, current, want] of cases) {
    assert.equal(mostShownPage(row, scroll, view, current), want, `${scroll} ${view} ${current}`);
  }
});

test('the current page of a continuous view is the page most in view', () => {
  const slots = Array.from({ length: 10 }, (_, i) => ({ page: i + 1, start: 22 + i * 516, extent: 500 }));
  assert.equal(mostShownPage(slots, 0, 800), 1);
  // Page 7's centre: 22 + 6 * 516 + 250 = 3368.
  assert.equal(mostShownPage(slots, 3368 - 400, 800), 7);
  // Most of page 3 and a little of page 2 at the top.
  assert.equal(mostShownPage(slots, 22 + 516 + 400, 800), 3);
  // A grid row: three slots shown alike; the first wins.
  const grid = [1, 2, 3, 4, 5, 6].map((page) => ({ page, start: page <= 3 ? 0 : 300, extent: 280 }));
  assert.equal(mostShownPage(grid, 300, 280), 4);
  // The current page stays the current one while it is shown as well as any.
  assert.equal(mostShownPage(grid, 300, 280, 6), 6);
  assert.equal(mostShownPage(grid, 300, 280, 2), 4);
  // A wide horizontal view at its start shows pages 1 to 3 whole: page 1.
  const row = Array.from({ length: 300 }, (_, i) => ({ page: i + 1, start: 16 + i * 316, extent: 300 }));
  assert.equal(mostShownPage(row, 0, 1200), 1);
  assert.equal(mostShownPage([], 0, 100), null);
  // A hidden view shows nothing: the current page stays the current one.
  const hidden = [1, 2, 3].map((page) => ({ page, start: 0, extent: 0 }));
  assert.equal(mostShownPage(hidden, 0, 0, 2), 2);
  assert.equal(mostShownPage(hidden, 0, 0), 1);
});

test('a place in a page survives a new layout', () => {
  const before = { start: 1000, extent: 500 };
  const after = { start: 1800, extent: 900 };
  for (const [pos, offset, restored] of [[1000, 0, 1800], [1250, 0.5, 2250], [900, -0.2, 1620]]) {
    assert.ok(Math.abs(placeInPage(before, pos) - offset) < 1e-9, String(pos));
    assert.ok(Math.abs(scrollForPlace(after, placeInPage(before, pos)) - restored) < 1e-9, String(pos));
  }
  assert.equal(scrollForPlace({ start: 10, extent: 100 }, -1), 0);
  // With the view's extent: a page in view keeps its place, one out of view
  // (a view scrolled back while hidden) is placed at its start.
  assert.ok(Math.abs(placeInPage(before, 900, 800) + 0.2) < 1e-9);
  assert.ok(Math.abs(placeInPage(before, 1250, 800) - 0.5) < 1e-9);
  assert.equal(placeInPage(before, 0, 800), 0);
  assert.equal(placeInPage(before, 1600, 800), 0);
  assert.equal(placeInPage(before, 0, 0), 0);
});

test('resize reactions by view and fit', () => {
  const cases = [
    ['single', 'height', true, false, false],
    ['single', 'height', false, true, true],
    ['single', 'width', true, false, true],
    ['vertical', 'width', false, true, false],
    ['spread', 'height', true, false, true],
    ['grid', 'width', false, true, true],
  ];
  for (const [mode, fit, w, h, expected] of cases) {
    assert.equal(resizeNeedsRender(mode, fit, w, h), expected, `${mode} ${fit} ${w} ${h}`);
  }
});

test('wheel actions', () => {
  const fits = { scrollTop: 0, clientHeight: 800, scrollHeight: 800 };
  const tall = { clientHeight: 800, scrollHeight: 2000 };
  const cases = [
    ['single', { deltaY: 100, ...fits }, { action: 'page', step: 1, prevent: true }],
    ['single', { deltaY: -100, ...fits }, { action: 'page', step: -1, prevent: true }],
    ['single', { deltaX: 100, deltaY: 0, ...fits }, { action: 'scroll', prevent: false }],
    ['spread', { deltaY: 100, scrollTop: 1200, ...tall }, { action: 'page', step: 1, prevent: true }],
    ['spread', { deltaY: 100, scrollTop: 500, ...tall }, { action: 'scroll', prevent: false }],
    ['single', { deltaY: -100, scrollTop: 0, ...tall }, { action: 'page', step: -1, prevent: true }],
    ['single', { deltaY: -100, scrollTop: 10, ...tall }, { action: 'scroll', prevent: false }],
    ['single', { deltaY: -100, ctrl: true, ...fits }, { action: 'zoom', step: 0.1, prevent: true }],
    ['vertical', { deltaY: 100, ctrl: true, ...fits }, { action: 'zoom', step: -0.1, prevent: true }],
    ['horizontal', { deltaY: 100, ...tall }, { action: 'sideways', prevent: true }],
    ['vertical', { deltaY: 100, ...tall }, { action: 'scroll', prevent: false }],
    ['grid', { deltaY: 100, ...fits }, { action: 'scroll', prevent: false }],
  ];
  for (const [mode, m, expected] of cases) assert.deepEqual(wheelAction(mode, m), expected, `${mode} ${JSON.stringify(m)}`);
});

test('swipes', () => {
  const cases = [
    ['single', { moved: true, dx: -81, horizontalOverflow: false, rtl: false }, 1],
    ['single', { moved: true, dx: 81, horizontalOverflow: false, rtl: false }, -1],
    ['single', { moved: true, dx: -80, horizontalOverflow: false, rtl: false }, 0],
    ['single', { moved: true, dx: -81, horizontalOverflow: true, rtl: false }, 0],
    ['spread', { moved: true, dx: -81, horizontalOverflow: false, rtl: true }, -1],
    ['single', { moved: true, dx: -81, horizontalOverflow: false, rtl: true }, 1],
    ['vertical', { moved: true, dx: -200, horizontalOverflow: false, rtl: false }, 0],
    ['single', { moved: false, dx: -200, horizontalOverflow: false, rtl: false }, 0],
  ];
  for (const [mode, drag, expected] of cases) assert.equal(swipeStep(mode, drag), expected, `${mode} ${JSON.stringify(drag)}`);
});

test('page texts with separators', () => {
  const text = joinPageTexts([pageTextOf([{ str: 'Hello' }, { str: 'there' }]), '', 'Last page']);
  assert.equal(text, '── 1 ──\nHello there\n\n── 2 ──\n\n\n── 3 ──\nLast page');
  assert.equal(text.split('\n').filter((l) => /^── \d+ ──$/.test(l)).length, 3);
  assert.equal(joinPageTexts([]), '');
});

test('OCR progress passes recognition only, as whole percent', () => {
  assert.equal(ocrProgressPercent({ status: 'recognizing text', progress: 0.456 }), 46);
  assert.equal(ocrProgressPercent({ status: 'loading language traineddata', progress: 0.5 }), null);
  assert.equal(ocrProgressPercent(null), null);
});

test('password header: UTF-8 percent-encoding with the unreserved marks kept', () => {
  const cases = [
    ['abcXYZ019', 'abcXYZ019'],
    ["-_.!~*'()", "-_.!~*'()"],
    ['한글', '%ED%95%9C%EA%B8%80'],
    ['a b+c/d%', 'a%20b%2Bc%2Fd%25'],
    ['', ''],
  ];
  for (const [password, header] of cases) {
    assert.equal(passwordHeaderValue(password), header);
    assert.match(passwordHeaderValue(password), /^[\x21-\x7e]*$/);
  }
});
