// The image viewer with its folder list and the video player, against the
// real program in test mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  openApp, startHost, browserArgs, chromiumPath, waitMainLoaded, pdfBytes, pngBytes, writeFixture,
} from './harness.mjs';
import { makeWebm, SRT, CP949_SRT, isWebm, discoveredSeconds } from './media-fixtures.mjs';
import { solidPng } from '../../fixtures/png.mjs';

const statusText = (page) => page.locator('#status').textContent();
const listed = (page) => page.evaluate(() =>
  [...document.querySelectorAll('#thumbs.image-list li')].map((li) => ({
    name: li.querySelector('.img-name').textContent, active: li.classList.contains('active'),
  })));
const activeName = async (page) => (await listed(page)).find((i) => i.active)?.name;

async function waitStatus(page, text, timeout = 10000) {
  await page.waitForFunction((t) => document.getElementById('status').textContent === t, text, { timeout });
}

const IMAGES = { 'a.png': pngBytes(), 'b.png': pngBytes(), 'c.png': pngBytes(), 'notes.txt': Buffer.from('x') };

test('the folder list steps by keys and clicks and never wraps', async () => {
  const app = await openApp({ fixtures: IMAGES, launch: ['b.png'] });
  try {
    const { page } = app;
    await page.waitForFunction(() => document.querySelectorAll('#thumbs.image-list li').length === 3);
    assert.deepEqual(await listed(page), [
      { name: 'a.png', active: false }, { name: 'b.png', active: true }, { name: 'c.png', active: false },
    ]);
    assert.equal(await page.locator('#image-folder-bar').isVisible(), true);
    assert.equal(await page.locator('#viewer img.media-img').getAttribute('alt'), 'b.png');

    await page.keyboard.press('ArrowRight');
    await waitStatus(page, 'c.png (3/3)');
    assert.equal(await activeName(page), 'c.png');
    await page.keyboard.press('PageDown');
    await page.waitForTimeout(200);
    assert.equal(await activeName(page), 'c.png');
    await page.locator('#thumbs li', { hasText: 'a.png' }).click();
    await waitStatus(page, 'a.png (1/3)');
    await page.keyboard.press('ArrowUp');
    await page.waitForTimeout(200);
    assert.equal(await statusText(page), 'a.png (1/3)');
    await page.keyboard.press('ArrowDown');
    await waitStatus(page, 'b.png (2/3)');
    assert.deepEqual(await page.evaluate(() => document.title), 'b.png - Tarnel');
    // The image's bytes reach the open-media record (the image editor reads them).
    await page.waitForFunction(async () => {
      const { currentMedia } = await import('/src/entry.js');
      return currentMedia.bytes instanceof Uint8Array && currentMedia.bytes.length > 0;
    });

    // Zoom, rotation and wheel on the viewer.
    await page.locator('#zoom-in').click();
    assert.equal(await page.locator('#zoom-val').textContent(), '110%');
    const box = await page.locator('#viewer-wrap').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => document.getElementById('zoom-val').textContent === '100%');
    await page.locator('#rot-left').click();
    assert.match(await page.locator('#viewer img').getAttribute('style'), /rotate\(270deg\)/);

    await page.locator('#image-sort').selectOption('name_desc');
    assert.deepEqual((await listed(page)).map((i) => i.name), ['c.png', 'b.png', 'a.png']);
    await page.keyboard.press('ArrowRight');
    await waitStatus(page, 'a.png (3/3)');
    assert.equal(await page.evaluate(() => localStorage.getItem('tarnel.imageSort')), 'name_desc');
  } finally {
    await app.close();
  }
});

test('the sort order survives a restart on the same data folder', async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-media-restart-'));
  const config = path.join(root, 'config');
  const profile = path.join(root, 'profile');
  mkdirSync(config, { mode: 0o700 });
  const run = async (body) => {
    const host = await startHost({ fixtures: IMAGES, launch: ['a.png'], env: { XDG_CONFIG_HOME: config } });
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath(), headless: true, args: browserArgs(),
    });
    try {
      const page = context.pages()[0] ?? await context.newPage();
      await page.goto(host.url);
      await waitMainLoaded(page);
      await page.waitForFunction(() => document.querySelectorAll('#thumbs.image-list li').length === 3);
      return { origin: host.origin, result: await body(page) };
    } finally {
      await context.close();
      await host.stop();
    }
  };
  try {
    const first = await run(async (page) => {
      await page.locator('#image-sort').selectOption('modified_asc');
      return page.evaluate(() => localStorage.getItem('tarnel.imageSort'));
    });
    assert.equal(first.result, 'modified_asc');
    const second = await run(async (page) => page.locator('#image-sort').inputValue());
    assert.equal(second.origin, first.origin);
    assert.equal(second.result, 'modified_asc');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('an image opened and at once a PDF: the late listing leaves the PDF thumbnails', async () => {
  const app = await openApp({ fixtures: { 'pics/a.png': pngBytes(), 'pics/b.png': pngBytes(), 'doc.pdf': pdfBytes() } });
  try {
    const { page } = app;
    await page.evaluate(async ([image, pdf]) => {
      const main = await import('/src/main.js');
      const first = main.openPathSmart(image);
      await main.openPathSmart(pdf);
      await first;
    }, [path.join(app.dir, 'pics', 'a.png'), path.join(app.dir, 'doc.pdf')]);
    await page.waitForFunction(() => document.querySelectorAll('#thumbs li[data-page]').length === 1);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => document.getElementById('thumbs').classList.contains('image-list')), false);
    assert.equal(await page.locator('#image-folder-bar').isVisible(), false);
  } finally {
    await app.close();
  }
});

// Opens the fixture video (12 s, .srt beside it) and waits until it plays.
async function openVideoApp(options = {}) {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-media-video-'));
  const { subtitle = SRT, ...appOptions } = options;
  const video = makeWebm(path.join(root, 'movie.webm'), 12);
  writeFileSync(path.join(root, 'movie.srt'), subtitle);
  const app = await openApp({ files: [video], ...appOptions });
  await app.page.waitForFunction(() => {
    const v = document.querySelector('video.vid');
    return v && v.readyState >= 2 && Number.isFinite(v.duration);
  }, null, { timeout: 15000 });
  return { app, root, video, close: async () => { await app.close(); rmSync(root, { recursive: true, force: true }); } };
}

const videoState = (page) => page.evaluate(() => {
  const v = document.querySelector('video.vid');
  return { time: v.currentTime, paused: v.paused, rate: v.playbackRate, volume: v.volume, muted: v.muted };
});

test('the player keys, the subtitle track and the message line', async () => {
  const { app, close } = await openVideoApp();
  try {
    const { page } = app;
    // The subtitle beside the file is a showing track.
    await page.waitForFunction(() => {
      const track = document.querySelector('video.vid').textTracks[0];
      return track && track.mode === 'showing' && track.cues && track.cues.length === 2;
    });
    assert.equal(await page.evaluate(() => document.querySelector('video.vid').textTracks[0].cues[0].text), '첫 자막');

    // Keys the player takes never reach the window's later listeners.
    await page.evaluate(() => {
      window.__laterKeys = [];
      window.addEventListener('keydown', (e) => window.__laterKeys.push(e.key));
      const v = document.querySelector('video.vid');
      v.pause();
      v.currentTime = 1;
    });
    await page.locator('#viewer-wrap').focus();
    const cases = [
      ['ArrowRight', (s) => Math.abs(s.time - 6) < 0.3],
      ['Shift+ArrowLeft', (s) => s.time === 0],
      ['Control+ArrowRight', (s) => Math.abs(s.time - 12) < 0.3],
      ['Backspace', (s) => s.time === 0],
      ['c', (s) => Math.abs(s.rate - 1.1) < 1e-9],
      ['x', (s) => Math.abs(s.rate - 1) < 1e-9],
      ['x', (s) => Math.abs(s.rate - 0.9) < 1e-9],
      ['z', (s) => s.rate === 1],
      ['ArrowDown', (s) => Math.abs(s.volume - 0.95) < 1e-9],
      ['m', (s) => s.muted],
      ['ArrowUp', (s) => s.volume === 1 && !s.muted],
      ['Shift+Space', (s) => s.paused],
      ['Space', (s) => !s.paused],
      ['Space', (s) => s.paused],
    ];
    for (const [key, check] of cases) {
      await page.keyboard.press(key);
      await page.waitForTimeout(150);
      const state = await videoState(page);
      assert.ok(check(state), `${key}: ${JSON.stringify(state)}`);
    }
    const later = await page.evaluate(() => window.__laterKeys.filter((k) => k !== 'Shift' && k !== 'Control'));
    assert.deepEqual(later, [' ']);
    // Typing into a field of an open dialog leaves the player alone.
    await page.evaluate(() => {
      const modal = document.createElement('div');
      modal.className = 'modal';
      const field = document.createElement('input');
      modal.append(field);
      document.body.append(modal);
      field.focus();
    });
    const before = await videoState(page);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('m');
    assert.deepEqual(await videoState(page), before);

    // A file that cannot be played shows the message line.
    writeFileSync(path.join(app.dir, 'broken.webm'), 'not a video');
    await page.evaluate(async (p) => (await import('/src/main.js')).openPathSmart(p), path.join(app.dir, 'broken.webm'));
    await page.waitForFunction(() => !document.querySelector('.vid-message').classList.contains('hidden'));
    assert.equal(await page.locator('.vid-message').textContent(),
      '영상을 재생할 수 없습니다. 파일 또는 WebKitGTK에서 지원하지 않는 코덱을 확인해 주세요.');
  } finally {
    await close();
  }
});

test('A at 1 s and B at 2 s loop the range until cleared', async () => {
  const { app, close } = await openVideoApp();
  try {
    const { page } = app;
    await page.evaluate(async () => {
      const v = document.querySelector('video.vid');
      v.pause();
      const seek = (t) => new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = t; });
      await seek(1);
      document.querySelector('.vbtn[data-act="setA"]').click();
      await seek(2);
      document.querySelector('.vbtn[data-act="setB"]').click();
      window.__times = [];
      v.addEventListener('timeupdate', () => window.__times.push(v.currentTime));
    });
    assert.equal(await page.locator('.vab-info').textContent(), 'A 0:01 ~ B 0:02');
    assert.equal(await page.locator('.tl-ab').isVisible(), true);
    await page.locator('.vbtn[data-act="setA"]').evaluate((b) => b.classList.contains('on')).then((on) => assert.ok(on));
    await page.evaluate(() => document.querySelector('video.vid').play());
    await page.waitForTimeout(2600);
    const times = await page.evaluate(() => window.__times);
    assert.ok(times.every((t) => t >= 0.95 && t < 2.4), JSON.stringify(times));
    assert.ok(times.some((t, i) => i > 0 && t < times[i - 1] - 0.5), `jumped back: ${JSON.stringify(times)}`);
    await page.locator('.vbtn[data-act="clearAB"]').click();
    assert.equal(await page.locator('.vab-info').textContent(), '');
    assert.equal(await page.locator('.tl-ab').isVisible(), false);
  } finally {
    await close();
  }
});

async function setRange(page, a, b) {
  await page.evaluate(async ([from, to]) => {
    const v = document.querySelector('video.vid');
    v.pause();
    const seek = (t) => new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = t; });
    await seek(from);
    document.querySelector('.vbtn[data-act="setA"]').click();
    await seek(to);
    document.querySelector('.vbtn[data-act="setB"]').click();
  }, [a, b]);
}

// The saved clip opens in the player, plays and seeks.
async function assertPlaysAndSeeks(page, file) {
  await page.evaluate(async (p) => (await import('/src/main.js')).openPathSmart(p), file);
  await page.waitForFunction(() => {
    const v = document.querySelector('video.vid');
    return v && !v.paused && v.currentTime > 0.2;
  }, null, { timeout: 10000 });
  await page.evaluate(() => new Promise((resolve) => {
    const v = document.querySelector('video.vid');
    v.addEventListener('seeked', resolve, { once: true });
    v.currentTime = 0.5;
  }));
}

// Every text the status line shows from now on.
async function watchStatus(page) {
  const seen = [];
  await page.exposeFunction('__seenStatus', (t) => seen.push(t));
  await page.evaluate(() => new MutationObserver(() => window.__seenStatus(document.getElementById('status').textContent))
    .observe(document.getElementById('status'), { childList: true, characterData: true, subtree: true }));
  return seen;
}

// A cut whose save dialog is cancelled: the ask for a target shows, then
// leaves the status line. Answers where the dialogs were asked to start.
async function cancelledCut(app, seen) {
  const { page } = app;
  const asked = [];
  page.on('request', (request) => {
    if (request.url().includes('/svc/dialog/save')) asked.push(JSON.parse(request.postData() || '{}').defaultPath);
  });
  await app.test('dialog', [null]);
  await page.locator('.vbtn[data-act="cut"]').click();
  await page.waitForFunction(() => document.getElementById('status').textContent === '', null, { timeout: 15000 });
  assert.ok(seen.includes('저장 위치 선택...'), JSON.stringify(seen));
  await page.waitForTimeout(300);
  assert.equal(await statusText(page), '');
  return asked;
}

test('a clip by the recorder; a cancelled save writes nothing', async () => {
  const { app, root, close } = await openVideoApp();
  try {
    const { page } = app;
    await setRange(page, 1, 2);
    const seen = await watchStatus(page);
    assert.deepEqual(await cancelledCut(app, seen), [root]);

    const out = path.join(root, 'recorded.webm');
    await app.test('dialog', [out]);
    await page.locator('.vbtn[data-act="cut"]').click();
    await waitStatus(page, '구간 저장 완료', 15000);
    assert.ok(seen.includes('구간 녹화 중... (실시간)'), JSON.stringify(seen));
    assert.ok(isWebm(out));
    assert.ok(Math.abs(discoveredSeconds(out) - 1) < 0.3, String(discoveredSeconds(out)));
    assert.deepEqual(readdirSync(root).sort(), ['movie.srt', 'movie.webm', 'recorded.webm']);
    await assertPlaysAndSeeks(page, out);
  } finally {
    await close();
  }
});

test('without stream capture the host cuts the clip; its failures reach the status line', async () => {
  const { app, root, video, close } = await openVideoApp({
    beforeGoto: (page) => page.addInitScript(() => {
      delete HTMLMediaElement.prototype.captureStream;
    }),
  });
  try {
    const { page } = app;
    await setRange(page, 1, 2);
    const out = path.join(root, 'cut.webm');
    await app.test('dialog', [out]);
    await page.evaluate(() => document.querySelector('video.vid').play());
    const before = await videoState(page);
    await page.locator('.vbtn[data-act="cut"]').click();
    await waitStatus(page, '구간 저장 완료', 20000);
    // The player went on playing; nothing paused or seeked it.
    const after = await videoState(page);
    assert.equal(after.paused, false);
    assert.ok(after.time >= before.time);
    assert.ok(isWebm(out));
    assert.ok(Math.abs(discoveredSeconds(out) - 1) < 0.1, String(discoveredSeconds(out)));

    // A missing output folder: the host's text, nothing written.
    await app.test('dialog', [path.join(root, 'missing', 'x.webm')]);
    await page.locator('.vbtn[data-act="cut"]').click();
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('구간 저장 실패: '));
    assert.equal(existsSync(path.join(root, 'missing')), false);
    await assertPlaysAndSeeks(page, out);
    assert.ok(existsSync(video));
  } finally {
    await close();
  }
});

test('a second cut while one records is ignored; opening another file discards the recording', async () => {
  const { app, root, video, close } = await openVideoApp();
  try {
    const { page } = app;
    await setRange(page, 1, 3);
    const out = path.join(root, 'never.webm');
    await app.test('dialog', [out]);
    await page.locator('.vbtn[data-act="cut"]').click();
    await waitStatus(page, '구간 녹화 중... (실시간)', 10000);
    await page.locator('.vbtn[data-act="cut"]').click();
    assert.equal(await statusText(page), '구간 녹화 중... (실시간)');
    const other = path.join(root, 'other.webm');
    writeFileSync(other, readFileSync(video));
    await page.evaluate(async (p) => (await import('/src/main.js')).openPathSmart(p), other);
    await page.waitForTimeout(3000);
    assert.notEqual(await statusText(page), '저장 위치 선택...');
    assert.notEqual(await statusText(page), '구간 저장 완료');
    assert.equal(existsSync(out), false);
  } finally {
    await close();
  }
});

test('a recording discarded while it waits for the seek to A leaves the next cut free', async () => {
  const { app, root, video, close } = await openVideoApp();
  try {
    const { page } = app;
    await setRange(page, 1, 2);
    // Away from A, then seeks on this element never complete.
    await page.evaluate(async () => {
      const v = document.querySelector('video.vid');
      await new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = 1.5; });
      const real = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
      Object.defineProperty(v, 'currentTime', { configurable: true, get() { return real.get.call(this); }, set() {} });
    });
    await page.locator('.vbtn[data-act="cut"]').click();
    await waitStatus(page, '구간 녹화 준비...');
    const other = path.join(root, 'other.webm');
    writeFileSync(other, readFileSync(video));
    await page.evaluate(async (p) => (await import('/src/main.js')).openPathSmart(p), other);
    await page.waitForFunction(() => {
      const v = document.querySelector('video.vid');
      return v && v.readyState >= 2 && Number.isFinite(v.duration);
    }, null, { timeout: 15000 });
    await setRange(page, 1, 2);
    const out = path.join(root, 'after.webm');
    await app.test('dialog', [out]);
    await page.locator('.vbtn[data-act="cut"]').click();
    await waitStatus(page, '구간 저장 완료', 15000);
    assert.ok(isWebm(out));
  } finally {
    await close();
  }
});

// The view and the picture as drawn: the view's inner box, its scroll
// extents, the image's turned bounding box and the zoom label.
function viewerGeometry(page) {
  return page.evaluate(() => {
    const wrap = document.getElementById('viewer-wrap');
    const view = wrap.getBoundingClientRect();
    const img = document.querySelector('#viewer img.media-img').getBoundingClientRect();
    return {
      view: { x: view.left, y: view.top, w: wrap.clientWidth, h: wrap.clientHeight },
      scroll: { w: wrap.scrollWidth, h: wrap.scrollHeight, left: wrap.scrollLeft, top: wrap.scrollTop },
      img: { x: img.left, y: img.top, w: img.width, h: img.height },
      label: document.getElementById('zoom-val').textContent,
    };
  });
}

const about = (a, b, what, tolerance = 1.5) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} against ${b}`);

function assertCentred(g, what) {
  about(g.img.x - g.view.x + g.img.w / 2, g.view.w / 2, `${what}, across`);
  about(g.img.y - g.view.y + g.img.h / 2, g.view.h / 2, `${what}, down`);
  assert.deepEqual([g.scroll.w, g.scroll.h], [g.view.w, g.view.h], `${what}: nothing to scroll`);
}

test('the viewer: true zoom label, centred small pictures, the turned box, wheel zoom under the cursor', async () => {
  const app = await openApp({
    fixtures: { 'small.png': solidPng(300, 200, [200, 40, 40, 255]), 'photo.png': solidPng(1024, 768, [40, 40, 200, 255]) },
    launch: ['small.png'],
  });
  try {
    const { page, dir } = app;
    await page.setViewportSize({ width: 1280, height: 900 });
    const loaded = (name) => page.waitForFunction((n) => {
      const img = document.querySelector('#viewer img.media-img');
      return img?.complete && img.naturalWidth > 0 && img.alt === n;
    }, name);
    await loaded('small.png');
    // 쪽맞춤 shows a small picture at 1:1, in the middle, with nothing to scroll.
    let g = await viewerGeometry(page);
    assert.equal(g.label, '100%');
    about(g.img.w, 300, 'shown width');
    assertCentred(g, 'small picture');
    // 폭맞춤 still fills the width, and says how much.
    await page.click('.fit-btn[data-fit="width"]');
    g = await viewerGeometry(page);
    about(g.img.w, g.view.w - 44, 'width fit');
    assert.equal(g.label, `${Math.round(((g.view.w - 44) / 300) * 100)}%`);
    await page.click('.fit-btn[data-fit="height"]');
    // Zoomed out: still centred.
    await page.click('#zoom-out');
    g = await viewerGeometry(page);
    assert.equal(g.label, '90%');
    assertCentred(g, 'zoomed out');

    await page.evaluate(async (file) => (await import('/src/shell.js')).openPathSmart(file), path.join(dir, 'photo.png'));
    await loaded('photo.png');
    g = await viewerGeometry(page);
    const fit = Math.min((g.view.w - 44) / 1024, (g.view.h - 44) / 768, 1);
    assert.equal(g.label, `${Math.round(fit * 100)}%`);
    about(g.img.w, 1024 * fit, 'fitted photo');
    // Turned: the box is the turned picture, whole in the view and centred.
    await page.click('#rot-right');
    g = await viewerGeometry(page);
    const turnedFit = Math.min((g.view.w - 44) / 768, (g.view.h - 44) / 1024, 1);
    about(g.img.w, 768 * turnedFit, 'turned width');
    about(g.img.h, 1024 * turnedFit, 'turned height');
    assertCentred(g, 'turned photo');
    assert.equal(g.label, `${Math.round(turnedFit * 100)}%`);
    // Turned in 폭맞춤: the bottom of the picture can be scrolled to.
    await page.click('.fit-btn[data-fit="width"]');
    await page.evaluate(() => { const w = document.getElementById('viewer-wrap'); w.scrollTop = w.scrollHeight; });
    g = await viewerGeometry(page);
    about(g.img.w, g.view.w - 44, 'turned width fit', 2);
    about(g.img.y + g.img.h, g.view.y + g.view.h - 22, 'the bottom at the end of the scroll', 2);
    await page.click('.fit-btn[data-fit="height"]');

    // Wheel zoom keeps the picture's point under the cursor.
    await page.click('#zoom-in');
    await page.click('#zoom-in');
    await page.click('#zoom-in');
    await page.evaluate(() => { document.getElementById('viewer-wrap').scrollTop = 100; });
    g = await viewerGeometry(page);
    assert.ok(g.scroll.top > 0, 'a picture taller than the view');
    const cursor = { x: g.img.x + g.img.w * 0.3, y: g.view.y + g.view.h * 0.6 };
    const at = (geo) => [(cursor.x - geo.img.x) / geo.img.w, (cursor.y - geo.img.y) / geo.img.h];
    const before = at(g);
    await page.mouse.move(cursor.x, cursor.y);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction((label) => document.getElementById('zoom-val').textContent !== label, g.label);
    const after = await viewerGeometry(page);
    assert.ok(after.img.w > g.img.w, 'zoomed in');
    // Down the picture overflows the view: the point stays. Across it is
    // narrower than the view and stays centred.
    assert.ok(after.img.h > after.view.h && after.img.w < after.view.w, JSON.stringify(after));
    about(at(after)[1], before[1], 'the point down', 0.01);
    about(after.img.x - after.view.x + after.img.w / 2, after.view.w / 2, 'centred across');
  } finally {
    await app.close();
  }
});

test('the host cutter: the dialog starts beside the video, a cancel clears the ask; CP949 subtitles as written',
  async () => {
    const { app, root, close } = await openVideoApp({
      subtitle: CP949_SRT,
      beforeGoto: (page) => page.addInitScript(() => { delete HTMLMediaElement.prototype.captureStream; }),
    });
    try {
      const { page } = app;
      await page.waitForFunction(() => {
        const track = document.querySelector('video.vid').textTracks[0];
        return track && track.cues && track.cues.length === 1;
      }, null, { timeout: 15000 });
      assert.equal(await page.evaluate(() => document.querySelector('video.vid').textTracks[0].cues[0].text), '안녕하세요');
      await setRange(page, 1, 2);
      const seen = await watchStatus(page);
      assert.deepEqual(await cancelledCut(app, seen), [root]);
    } finally {
      await close();
    }
  });
