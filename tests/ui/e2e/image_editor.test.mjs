// The image editor against the real program in test mode: a launched PNG
// turned, greyed, watermarked, resized and saved in each format, in plain
// Chromium and in Chromium with WebKitGTK's canvas gaps put in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { repoRoot } from './harness.mjs';
import { openApp } from './harness.mjs';
import { quadrantsPng, solidPng } from '../../fixtures/png.mjs';
import { formatEstimate } from '../../../ui/src/image_editor_logic.js';
import { uiStrings } from '../../../ui/src/strings.js';

const RED = [255, 0, 0, 255];
const GREEN = [0, 255, 0, 255];
const BLUE = [0, 0, 255, 255];
const YELLOW = [255, 255, 0, 255];
// Their grey under grayscale(1): 0.2126 R + 0.7152 G + 0.0722 B.
const GREY = { red: 54, green: 182, blue: 18, yellow: 237 };
const ORANGE = [255, 128, 0, 255];

// WebKitGTK's 2D context has no `filter`, and its canvas answers PNG for
// WebP and nothing for BMP.
function webkitCanvasGaps() {
  delete CanvasRenderingContext2D.prototype.filter;
  const toBlob = HTMLCanvasElement.prototype.toBlob;
  HTMLCanvasElement.prototype.toBlob = function gappyToBlob(callback, type, quality) {
    if (type === 'image/bmp') {
      setTimeout(() => callback(null), 0);
      return undefined;
    }
    return toBlob.call(this, callback, type === 'image/webp' ? 'image/png' : type, quality);
  };
}

const statusText = (page) => page.locator('#status').textContent();

async function openEditor({ gaps = false, fixtures = {}, launch = [] } = {}) {
  const sent = [];
  const app = await openApp({
    fixtures,
    launch,
    beforeGoto: async (page) => {
      if (gaps) await page.addInitScript(webkitCanvasGaps);
      page.on('request', (request) => {
        const url = new URL(request.url());
        if (url.pathname.startsWith('/svc/dialog/')) {
          sent.push({ name: url.pathname.slice(5), body: JSON.parse(request.postData() || '{}') });
        }
      });
    },
  });
  return { app, sent };
}

// Enters the tab until the launched image's bytes are in and it is drawn.
async function enterEditor(page) {
  for (let i = 0; i < 50; i += 1) {
    await page.click('#tb-center .tab[data-tab="imgedit"]');
    if (await page.locator('#ie-canvas-wrap').isVisible()) return;
    await page.waitForTimeout(100);
  }
  throw new Error('the editor did not load the image');
}

// Sets a range or colour input as a user's drag would.
async function setInput(page, id, value) {
  await page.evaluate(([elementId, v]) => {
    const el = document.getElementById(elementId);
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, String(value)]);
}

async function setChecked(page, id, on) {
  if (on) await page.check(`#${id}`); else await page.uncheck(`#${id}`);
}

// Decodes bytes in the page and answers the size and the RGBA at points.
async function decodeInPage(page, bytes, points) {
  return page.evaluate(async ({ data, at }) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(data)]));
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, pixels: at.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]) };
  }, { data: [...bytes], at: points });
}

async function canvasPixels(page, points) {
  return page.evaluate((at) => {
    const canvas = document.getElementById('ie-canvas');
    const ctx = canvas.getContext('2d');
    return { width: canvas.width, height: canvas.height, pixels: at.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data]) };
  }, points);
}

function assertNear(actual, expected, tolerance, what) {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) <= tolerance, `${what}: ${actual} against ${expected}`));
}

const grey = (v) => [v, v, v, 255];
const MAGIC = {
  jpg: (b) => b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff,
  png: (b) => b.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])),
  webp: (b) => b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP',
  bmp: (b) => b.subarray(0, 2).toString('latin1') === 'BM',
};
const FORMATS = [
  ['auto', 'png', 0], ['image/jpeg', 'jpg', 12], ['image/webp', 'webp', 12], ['image/bmp', 'bmp', 0],
  ['image/png', 'png', 0],
];
// Quadrant centres of the 40 x 80 output, and a point inside the logo.
const POINTS = [[10, 20], [30, 20], [10, 60], [30, 60], [8, 5]];

for (const gaps of [false, true]) {
  test(`a turned, grey, watermarked PNG saves in each format${gaps ? ' (WebKitGTK canvas gaps)' : ''}`, async () => {
    const { app, sent } = await openEditor({
      gaps,
      fixtures: { 'quad.png': quadrantsPng(80, 40, [RED, GREEN, BLUE, YELLOW]), 'logo.png': solidPng(20, 10, ORANGE) },
      launch: ['quad.png'],
    });
    try {
      const { page, dir } = app;
      await enterEditor(page);
      assert.equal(await page.locator('#ie-out-dim').textContent(), '80 x 40');
      assert.equal(await page.inputValue('#ieW'), '80');
      await page.check('input[name="ieRot"][value="90"]');
      await page.selectOption('#ieResizeMode', 'none');
      await setChecked(page, 'ieGray', true);
      await page.setInputFiles('#ieWmFile', path.join(dir, 'logo.png'));
      await page.waitForFunction(() => !document.getElementById('ieWmSettings').classList.contains('hidden'));
      await page.selectOption('#ieWmPos', 'top-left');
      await setInput(page, 'ieWmScale', 50);
      await setInput(page, 'ieWmOpacity', 1);
      assert.equal(await page.locator('#ieWmOpacityV').textContent(), '100%');
      assert.equal(await page.locator('#ieWmScaleV').textContent(), '50%');
      assert.equal(await page.locator('#ie-out-dim').textContent(), '40 x 80');

      for (const [format, ext, tolerance] of FORMATS) {
        await page.selectOption('#ieFormat', format);
        const target = path.join(dir, `out-${format.replace('/', '-')}.${ext}`);
        sent.length = 0;
        await app.test('dialog', [target]);
        await page.evaluate(() => { document.getElementById('status').textContent = ''; });
        await page.click('#ieSave');
        await page.waitForFunction(() => document.getElementById('status').textContent === '저장 완료', null, { timeout: 10000 });
        const bytes = readFileSync(target);
        assert.ok(MAGIC[ext](bytes), `${format} magic`);
        const save = sent.find((s) => s.name === 'dialog/save');
        // The dialog starts in the image's folder with the proposed name.
        assert.deepEqual(save.body, {
          defaultPath: path.join(dir, `quad_edited.${ext}`), filters: [{ name: 'Image', extensions: [ext] }],
        });
        const decoded = await decodeInPage(page, bytes, POINTS);
        assert.deepEqual([decoded.width, decoded.height], [40, 80], format);
        // Turned clockwise: the source's bottom-left comes to the top-left.
        assertNear(decoded.pixels[0], grey(GREY.blue), tolerance, `${format} top-left`);
        assertNear(decoded.pixels[1], grey(GREY.red), tolerance, `${format} top-right`);
        assertNear(decoded.pixels[2], grey(GREY.yellow), tolerance, `${format} bottom-left`);
        assertNear(decoded.pixels[3], grey(GREY.green), tolerance, `${format} bottom-right`);
        assertNear(decoded.pixels[4], ORANGE, tolerance, `${format} logo unfiltered`);
        const expected = formatEstimate(bytes.length);
        await page.waitForFunction((text) => document.getElementById('ie-out-filesize').textContent === text,
          expected, { timeout: 5000 });
      }

      // Mirrored on the source's own axes before the turn.
      await setChecked(page, 'ieFlipH', true);
      const flipped = await canvasPixels(page, POINTS.slice(0, 4));
      assert.deepEqual(flipped.pixels, [grey(GREY.yellow), grey(GREY.green), grey(GREY.blue), grey(GREY.red)]);

      // A cancel writes nothing and leaves the line as it was.
      await app.test('dialog', [null]);
      await page.evaluate(() => { document.getElementById('status').textContent = 'before'; });
      await page.click('#ieSave');
      await page.waitForFunction(() => !document.getElementById('ie-out-filesize').textContent.startsWith('-'));
      await page.waitForTimeout(300);
      assert.equal(await statusText(page), 'before');
    } finally {
      await app.close();
    }
  });
}

test('fit_padding bands stay in the unfiltered fill; transparency clears them', async () => {
  const { app } = await openEditor({
    gaps: true,
    fixtures: { 'wide.png': quadrantsPng(80, 40, [BLUE, BLUE, BLUE, BLUE]) },
    launch: ['wide.png'],
  });
  try {
    const { page } = app;
    await enterEditor(page);
    await page.selectOption('#ieResizeMode', 'fit_padding');
    // The lock links the sides: 100 wide asks 50 high; the height is typed after.
    await page.fill('#ieW', '100');
    assert.equal(await page.inputValue('#ieH'), '50');
    await page.click('#ieLock');
    assert.equal(await page.locator('#ieLock').textContent(), '🔓');
    await page.fill('#ieH', '100');
    assert.equal(await page.inputValue('#ieW'), '100');
    await setInput(page, 'ieBgColor', '#ff0000');
    await setChecked(page, 'ieGray', true);
    await setChecked(page, 'ieSepia', true);
    const drawn = await canvasPixels(page, [[50, 10], [50, 50], [50, 90], [1, 24], [1, 26]]);
    assert.deepEqual([drawn.width, drawn.height], [100, 100]);
    assert.deepEqual(drawn.pixels[0], RED);
    assert.deepEqual(drawn.pixels[2], RED);
    assert.deepEqual(drawn.pixels[3], RED);
    // Blue through grayscale, then sepia (its rows sum to 1.351, 1.203, 0.937).
    const g = 0.0722 * 255;
    assert.deepEqual(drawn.pixels[1], [Math.round(g * 1.351), Math.round(g * 1.203), Math.round(g * 0.937), 255]);
    assert.deepEqual(drawn.pixels[4], drawn.pixels[1]);
    await setChecked(page, 'ieTransparent', true);
    const clear = await canvasPixels(page, [[50, 10], [50, 50]]);
    assert.deepEqual(clear.pixels[0], [0, 0, 0, 0]);
    assert.deepEqual(clear.pixels[1], drawn.pixels[1]);
    // The reset brings the colour back; the size stays.
    await page.click('#ieResetFilter');
    assert.equal(await page.isChecked('#ieGray'), false);
    assert.deepEqual((await canvasPixels(page, [[50, 50]])).pixels[0], BLUE);
    assert.equal(await page.locator('#ie-out-dim').textContent(), '100 x 100');
  } finally {
    await app.close();
  }
});

test('a failed write shows its text; no image says so', async () => {
  const { app, sent } = await openEditor({
    fixtures: { 'a.png': solidPng(8, 8, GREEN), 'broken.jpg': Buffer.from('not a picture') },
    launch: ['a.png'],
  });
  try {
    const { page, dir } = app;
    await enterEditor(page);
    const target = path.join(dir, 'missing-folder', 'a_edited.png');
    await app.test('dialog', [target]);
    await page.click('#ieSave');
    await page.waitForFunction(() => /os error/.test(document.getElementById('status').textContent), null, { timeout: 5000 });
    assert.match(await statusText(page), /missing-folder/);
    assert.equal(existsSync(target), false);

    // Too wide for WebP: scaled down, aspect kept, and said so.
    await page.selectOption('#ieResizeMode', 'stretch');
    await page.click('#ieLock');
    await page.fill('#ieW', '20000');
    await page.fill('#ieH', '10');
    await page.selectOption('#ieFormat', 'image/webp');
    assert.equal(await page.locator('#ie-out-dim').textContent(), '16383 x 8');
    assert.equal(await statusText(page), '캔버스 한도에 맞춰 16383 x 8로 줄였습니다');
    await page.selectOption('#ieFormat', 'image/png');
    assert.equal(await page.locator('#ie-out-dim').textContent(), '20000 x 10');

    // A file that does not decode leaves the editor, and the output name, as they were.
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await app.test('drop', { paths: [path.join(dir, 'broken.jpg')] });
    await page.waitForFunction(() => document.getElementById('status').textContent.includes('broken.jpg'));
    await page.click('#tb-center .tab[data-tab="imgedit"]');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#ie-out-dim').textContent(), '20000 x 10');
    const saved = path.join(dir, 'kept.png');
    await app.test('dialog', [saved]);
    await page.click('#ieSave');
    await page.waitForFunction(() => document.getElementById('status').textContent === '저장 완료');
    assert.ok(existsSync(saved));
    assert.equal(sent.filter((c) => c.name === 'dialog/save').pop().body.defaultPath, path.join(dir, 'a_edited.png'));
  } finally {
    await app.close();
  }

  const empty = await openApp();
  try {
    await empty.page.click('#tb-center .tab[data-tab="imgedit"]');
    assert.equal(await empty.page.locator('#ie-empty').isVisible(), true);
    await empty.page.click('#ieSave');
    assert.equal(await statusText(empty.page), uiStrings.ko['ie.noImage']);
  } finally {
    await empty.close();
  }
});

// A solid red JPEG photo of width x height, written by Pillow.
function redJpeg(width, height) {
  return execFileSync(path.join(repoRoot, '.venv', 'bin', 'python'), ['-c',
    `import io,sys\nfrom PIL import Image\nb=io.BytesIO(); Image.new("RGB",(${width},${height}),(220,20,20)).save(b,"JPEG")\n`
    + 'sys.stdout.buffer.write(b.getvalue())']);
}

const redish = ([r, g, b, a]) => r > 190 && g < 60 && b < 60 && a === 255;

test('a turn follows the source until a size is typed; transparency gives PNG, JPG fills the pads', async () => {
  const { app, sent } = await openEditor({ fixtures: { 'photo.jpg': redJpeg(1024, 768) }, launch: ['photo.jpg'] });
  try {
    const { page, dir } = app;
    await enterEditor(page);
    const dim = () => page.locator('#ie-out-dim').textContent();
    assert.equal(await dim(), '1024 x 768');
    // 우 90° with the defaults: the whole turned photo, no bands.
    await page.check('input[name="ieRot"][value="90"]');
    assert.deepEqual([await page.inputValue('#ieW'), await page.inputValue('#ieH')], ['768', '1024']);
    assert.equal(await dim(), '768 x 1024');
    const turned = await canvasPixels(page, [[2, 2], [765, 2], [2, 1021], [765, 1021], [384, 512]]);
    assert.ok(turned.pixels.every(redish), JSON.stringify(turned.pixels));
    // The lock follows the turned ratio: 384 wide asks 512 high.
    await page.fill('#ieW', '384');
    assert.equal(await page.inputValue('#ieH'), '512');
    // Typed: a turn back keeps the typed size.
    await page.click('#ieLock');
    await page.fill('#ieW', '1024');
    await page.fill('#ieH', '1024');
    await page.check('input[name="ieRot"][value="270"]');
    assert.deepEqual([await page.inputValue('#ieW'), await page.inputValue('#ieH')], ['1024', '1024']);
    assert.equal(await dim(), '1024 x 1024');

    // 투명 배경 with 자동(원본) on a JPEG: the pads are clear and the file is a PNG.
    await setChecked(page, 'ieTransparent', true);
    const pads = [[10, 512], [1013, 512], [512, 512]];
    const clear = await canvasPixels(page, pads);
    assert.deepEqual(clear.pixels.slice(0, 2), [[0, 0, 0, 0], [0, 0, 0, 0]]);
    const target = path.join(dir, 'photo_edited.png');
    await app.test('dialog', [target]);
    await page.click('#ieSave');
    await page.waitForFunction(() => document.getElementById('status').textContent === '저장 완료');
    // The dialog starts beside the picture, with the name auto gives.
    assert.equal(sent.filter((c) => c.name === 'dialog/save').pop().body.defaultPath, target);
    const png = readFileSync(target);
    assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
    const file = await decodeInPage(page, png, pads);
    assert.deepEqual([file.pixels[0][3], file.pixels[1][3]], [0, 0]);
    assert.ok(redish(file.pixels[2]), JSON.stringify(file.pixels[2]));

    // JPG cannot hold transparency: the pads take the padding colour, on screen and in the file.
    await page.selectOption('#ieFormat', 'image/jpeg');
    await setInput(page, 'ieBgColor', '#00ff00');
    const filled = await canvasPixels(page, pads);
    assert.deepEqual(filled.pixels.slice(0, 2), [GREEN, GREEN]);
    const jpg = path.join(dir, 'photo_edited.jpg');
    await app.test('dialog', [jpg]);
    await page.evaluate(() => { document.getElementById('status').textContent = ''; });
    await page.click('#ieSave');
    await page.waitForFunction(() => document.getElementById('status').textContent === '저장 완료');
    const written = await decodeInPage(page, readFileSync(jpg), pads);
    assertNear(written.pixels[0], GREEN, 12, 'the left pad of the JPG');
    assertNear(written.pixels[1], GREEN, 12, 'the right pad of the JPG');
  } finally {
    await app.close();
  }
});
