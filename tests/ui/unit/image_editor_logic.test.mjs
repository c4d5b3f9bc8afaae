import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  computeResizeLayout, clampCanvasLayout, drawTransform, mapSourcePoint, watermarkRect, targetSide,
  outputFormat, keepsAlpha, fillsBackground, turnedSize, extensionOf, stemOf, editedName, sourceTypeOf, editorSourcePath, formatEstimate, linkedHeight, linkedWidth,
  colorStages, colorStagesNeutral, applyColorStages, encodeBmp, bmpRowBytes, hasFormatMagic, percentOf,
  plainPercent, MAX_CANVAS_PIXELS, MAX_WEBP_PIXELS,
} from '../../../ui/src/image_editor_logic.js';

test('layout of each mode, with the upscale cap and the rotations', () => {
  const cases = [
    // [name, input, canvasW, canvasH, drawX, drawY, drawW, drawH]
    ['fit_padding 4000x3000 into 1000x1000', { width: 4000, height: 3000, mode: 'fit_padding', targetW: 1000, targetH: 1000 },
      1000, 1000, 0, 125, 1000, 750],
    ['crop 4000x3000 into 1000x1000', { width: 4000, height: 3000, mode: 'crop', targetW: 1000, targetH: 1000 },
      1000, 1000, -166.5, 0, 1333, 1000],
    ['keep_ratio without upscale stays', { width: 100, height: 100, mode: 'keep_ratio', targetW: 400, targetH: 400, upscale: false },
      100, 100, 0, 0, 100, 100],
    ['keep_ratio with upscale grows', { width: 100, height: 50, mode: 'keep_ratio', targetW: 400, targetH: 400 },
      400, 200, 0, 0, 400, 200],
    ['none turned 90', { width: 400, height: 300, rotation: 90, mode: 'none', targetW: 10, targetH: 10 },
      300, 400, 0, 0, 300, 400],
    ['none turned 270', { width: 400, height: 300, rotation: 270, mode: 'none' }, 300, 400, 0, 0, 300, 400],
    ['none turned 180', { width: 400, height: 300, rotation: 180, mode: 'none' }, 400, 300, 0, 0, 400, 300],
    ['stretch', { width: 400, height: 300, mode: 'stretch', targetW: 50, targetH: 70 }, 50, 70, 0, 0, 50, 70],
    ['fit_width', { width: 400, height: 300, mode: 'fit_width', targetW: 200, targetH: 9 }, 200, 150, 0, 0, 200, 150],
    ['fit_width without upscale', { width: 400, height: 300, mode: 'fit_width', targetW: 800, upscale: false },
      400, 300, 0, 0, 400, 300],
    ['an unknown mode pads', { width: 200, height: 100, mode: 'other', targetW: 100, targetH: 100 }, 100, 100, 0, 25, 100, 50],
    ['fit_padding turned 90', { width: 400, height: 200, rotation: 90, mode: 'fit_padding', targetW: 100, targetH: 100 },
      100, 100, 25, 0, 50, 100],
    ['targets missing take the source size', { width: 30, height: 20, mode: 'fit_padding' }, 30, 20, 0, 0, 30, 20],
  ];
  for (const [name, input, cw, ch, dx, dy, dw, dh] of cases) {
    const l = computeResizeLayout(input);
    assert.deepEqual([l.canvasW, l.canvasH, l.drawX, l.drawY, l.drawW, l.drawH], [cw, ch, dx, dy, dw, dh], name);
  }
});

test('typed target sides: empty, nonsense, below 1 and above the limit', () => {
  const cases = [['', 640, 640], ['abc', 640, 640], ['0', 640, 1], ['-5', 640, 1], ['800', 640, 800],
    ['99999', 640, 65535], [' 12 ', 640, 12], [null, 7, 7]];
  for (const [text, source, expected] of cases) assert.equal(targetSide(text, source), expected, String(text));
});

test('canvas clamp keeps the aspect within the pixel and side limits', () => {
  const base = (w, h) => ({ canvasW: w, canvasH: h, drawX: 0, drawY: 0, drawW: w, drawH: h });
  const small = clampCanvasLayout(base(0.4, 10.6), 'image/png');
  assert.deepEqual([small.canvasW, small.canvasH, small.limited], [1, 11, false]);
  const wide = clampCanvasLayout(base(100000, 10), 'image/png');
  assert.deepEqual([wide.canvasW, wide.canvasH, wide.limited], [65535, 6, true]);
  // WebP: within the encoder's side and its 8192 x 8192 pixels.
  const webp = clampCanvasLayout(base(20000, 10000), 'image/webp');
  assert.deepEqual([webp.canvasW, webp.canvasH, webp.limited], [11585, 5792, true]);
  const webpWide = clampCanvasLayout(base(20000, 8), 'image/webp');
  assert.deepEqual([webpWide.canvasW, webpWide.canvasH, webpWide.limited], [16383, 6, true]);
  const sameAsPng = clampCanvasLayout(base(20000, 10000), 'image/jpeg');
  assert.equal(sameAsPng.limited, false);
  const huge = clampCanvasLayout(base(30000, 30000), 'image/png');
  assert.ok(huge.limited);
  assert.ok(huge.canvasW * huge.canvasH <= MAX_CANVAS_PIXELS);
  assert.equal(huge.canvasW, huge.canvasH);
  assert.equal(huge.canvasW, 16384);
  const padded = clampCanvasLayout({ canvasW: 40000, canvasH: 40000, drawX: 0, drawY: 10000, drawW: 40000, drawH: 20000 }, 'image/webp');
  // A square WebP is bound by the encoder's pixels (8192 x 8192) before its side.
  const side = Math.sqrt(MAX_WEBP_PIXELS);
  assert.deepEqual([padded.canvasW, padded.drawY, padded.drawH], [side, 10000 * side / 40000, 20000 * side / 40000]);
});

test('the source corners land where each rotation and mirror puts them', () => {
  const layout = { canvasW: 300, canvasH: 400, drawX: 0, drawY: 0, drawW: 300, drawH: 400 };
  const corner = (rot, fh, fv, u, v) => {
    const p = mapSourcePoint(drawTransform(layout, rot, fh, fv), u, v);
    return [Math.round(p.x), Math.round(p.y)];
  };
  // The source's top-left corner (0, 0) of a 400x300 picture.
  assert.deepEqual(corner(90, false, false, 0, 0), [300, 0]);
  assert.deepEqual(corner(270, false, false, 0, 0), [0, 400]);
  assert.deepEqual(corner(90, true, false, 0, 0), [300, 400]);
  assert.deepEqual(corner(90, false, true, 0, 0), [0, 0]);
  const flat = { canvasW: 400, canvasH: 300, drawX: 0, drawY: 0, drawW: 400, drawH: 300 };
  const p = mapSourcePoint(drawTransform(flat, 180, false, false), 0, 0);
  assert.deepEqual([Math.round(p.x), Math.round(p.y)], [400, 300]);
  const q = mapSourcePoint(drawTransform(flat, 0, true, false), 0, 0);
  assert.deepEqual([Math.round(q.x), Math.round(q.y)], [400, 0]);
  assert.deepEqual(drawTransform(layout, 90, false, false).w, 400);
});

test('watermark placement', () => {
  const common = { canvasW: 1000, canvasH: 500, logoW: 200, logoH: 100, scale: 20, offsetX: 0, offsetY: 0 };
  const cases = [
    ['bottom-right', 780, 380], ['bottom-left', 20, 380], ['top-right', 780, 20], ['top-left', 20, 20],
    ['center', 400, 200],
  ];
  for (const [position, x, y] of cases) {
    const r = watermarkRect({ ...common, position });
    assert.deepEqual([r.x, r.y, r.w, r.h], [x, y, 200, 100], position);
  }
  const moved = watermarkRect({ ...common, position: 'top-left', offsetX: 10, offsetY: -10 });
  assert.deepEqual([moved.x, moved.y], [120, -30]);
});

test('"auto" with a transparent background, and what is filled first', () => {
  const cases = [
    // [choice, source ext, transparent, format, filled]
    ['auto', 'jpg', false, 'image/jpeg', true], ['auto', 'jpg', true, 'image/png', false],
    ['auto', 'gif', true, 'image/png', false], ['auto', 'bmp', true, 'image/png', false],
    ['auto', 'avif', true, 'image/png', false], ['auto', 'png', true, 'image/png', false],
    ['auto', 'webp', true, 'image/webp', false], ['image/jpeg', 'png', true, 'image/jpeg', true],
    ['image/bmp', 'jpg', true, 'image/bmp', false], ['image/webp', 'jpg', false, 'image/webp', true],
  ];
  for (const [choice, ext, transparent, format, filled] of cases) {
    const name = `${choice} ${ext} ${transparent}`;
    assert.equal(outputFormat(choice, ext, transparent), format, name);
    assert.equal(fillsBackground(transparent, format), filled, name);
  }
  assert.deepEqual([keepsAlpha('image/jpeg'), keepsAlpha('image/png'), keepsAlpha('image/bmp')], [false, true, true]);
});

test('the target follows the source as turned', () => {
  const cases = [[0, 1024, 768], [90, 768, 1024], [180, 1024, 768], [270, 768, 1024]];
  for (const [rotation, w, h] of cases) assert.deepEqual(turnedSize(1024, 768, rotation), { w, h }, String(rotation));
});

test('formats, extensions and names', () => {
  const cases = [['auto', 'gif', 'image/jpeg', 'jpg'], ['auto', 'webp', 'image/webp', 'webp'], ['auto', 'png', 'image/png', 'png'],
    ['auto', 'jpeg', 'image/jpeg', 'jpg'], ['auto', 'avif', 'image/jpeg', 'jpg'], ['image/bmp', 'png', 'image/bmp', 'bmp'],
    ['image/png', 'jpg', 'image/png', 'png']];
  for (const [choice, ext, format, outExt] of cases) {
    assert.equal(outputFormat(choice, ext), format, `${choice} ${ext}`);
    assert.equal(extensionOf(format), outExt);
  }
  assert.equal(editedName(stemOf('/home/u/photo.png'), 'image/jpeg'), 'photo_edited.jpg');
  assert.equal(stemOf('/a/b/archive.tar.gif'), 'archive.tar');
  assert.equal(stemOf('C:\\x\\noext'), 'noext');
  assert.deepEqual(sourceTypeOf('/a/B.JPG'), { ext: 'jpg', type: 'image/jpeg' });
  assert.deepEqual(sourceTypeOf(null), { ext: 'jpg', type: 'image/jpeg' });
  assert.deepEqual(sourceTypeOf('x.webp'), { ext: 'webp', type: 'image/webp' });
});

test('a second vault copy keeps the kind and name of its original', () => {
  const vaultCopy = { type: 'image', path: 'photo.png (1)', fromVault: true };
  assert.equal(editorSourcePath(vaultCopy), 'photo.png');
  assert.deepEqual(sourceTypeOf(editorSourcePath(vaultCopy)), { ext: 'png', type: 'image/png' });
  assert.equal(outputFormat('auto', sourceTypeOf(editorSourcePath(vaultCopy)).ext), 'image/png');
  assert.equal(editedName(stemOf(editorSourcePath(vaultCopy)), 'image/png'), 'photo_edited.png');
  // Only one number goes; a file from disk keeps its path as it is.
  assert.equal(editorSourcePath({ path: 'a.png (1) (2)', fromVault: true }), 'a.png (1)');
  assert.equal(editorSourcePath({ path: '/d/photo.png (1)', fromVault: false }), '/d/photo.png (1)');
  assert.equal(editorSourcePath({ path: '', fromVault: true }), '');
  assert.equal(editorSourcePath({ path: null, fromVault: false }), null);
});

test('estimate text, labels and the aspect lock', () => {
  assert.equal(formatEstimate(1536 * 1024), '1.50 MB');
  assert.equal(formatEstimate(900 * 1024), '900 KB');
  assert.equal(formatEstimate(1024 * 1024), '1024 KB');
  assert.equal(formatEstimate(500), '0 KB');
  assert.equal(percentOf('0.9'), '90%');
  assert.equal(percentOf('1.276'), '128%');
  assert.equal(plainPercent('-12'), '-12%');
  assert.equal(linkedHeight('800', 4 / 3), 600);
  assert.equal(linkedHeight('', 4 / 3), 0);
  assert.equal(linkedWidth('600', 4 / 3), 800);
});

// Hand-computed from the Filter Effects definitions, rounded at the end.
test('colour stages against hand-computed values', () => {
  const run = (settings, rgba) => {
    const data = new Uint8ClampedArray(rgba);
    applyColorStages(data, colorStages(settings));
    return [...data];
  };
  const px = [200, 100, 50, 77];
  const cases = [
    ['brightness 1.5 clamps red', { brightness: 1.5 }, px, [255, 150, 75, 77]],
    ['contrast 0.5', { contrast: 0.5 }, px, [164, 114, 89, 77]],
    ['brightness 2 then contrast 2 clamps before contrast', { brightness: 2, contrast: 2 }, px, [255, 255, 72, 77]],  // 72.5 rounds to even
    ['saturate 0', { saturate: 0 }, px, [118, 118, 118, 77]],
    ['saturate 2', { saturate: 2 }, px, [255, 82, 0, 77]],
    ['grayscale', { grayscale: true }, px, [118, 118, 118, 77]],
    ['sepia', { sepia: true }, px, [165, 147, 114, 77]],
    ['grayscale then sepia', { grayscale: true, sepia: true }, px, [159, 142, 110, 77]],
    ['all five', { brightness: 1.2, contrast: 1.1, saturate: 0.5, grayscale: true, sepia: true }, px, [193, 172, 134, 77]],
  ];
  for (const [name, settings, input, expected] of cases) assert.deepEqual(run(settings, input), expected, name);
  assert.equal(colorStagesNeutral({ brightness: 1, contrast: 1, saturate: 1, grayscale: false, sepia: false }), true);
  assert.equal(colorStagesNeutral({ brightness: 1, contrast: 1, saturate: 1, grayscale: false, sepia: true }), false);
  const neutral = colorStages({});
  assert.deepEqual([neutral.lut, neutral.fused, neutral.rest], [null, null, []]);
});

// The stages one after another as defined, against the folded loops.
test('folded colour stages give the stage-by-stage result', () => {
  const clamp = (v) => Math.min(255, Math.max(0, v));
  const mul = (m, [r, g, b]) => [0, 3, 6].map((k) => clamp(m[k] * r + m[k + 1] * g + m[k + 2] * b));
  const sat = (s) => [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s, 0.213 - 0.213 * s, 0.715 + 0.285 * s,
    0.072 - 0.072 * s, 0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s];
  const gray = [0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722, 0.2126, 0.7152, 0.0722];
  const sepia = [0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131];
  const reference = (st, px) => {
    let v = px.slice(0, 3).map((c) => clamp(clamp(c * st.brightness) * st.contrast + 255 * (0.5 - 0.5 * st.contrast)));
    if (st.saturate !== 1) v = mul(sat(st.saturate), v);
    if (st.grayscale) v = mul(gray, v);
    if (st.sepia) v = mul(sepia, v);
    return v;
  };
  let seed = 7;
  const next = () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed / 2 ** 32; };
  for (let round = 0; round < 60; round += 1) {
    const st = {
      brightness: Math.round(next() * 200) / 100, contrast: Math.round(next() * 200) / 100,
      saturate: Math.round(next() * 200) / 100, grayscale: next() < 0.5, sepia: next() < 0.5,
    };
    const pixels = Array.from({ length: 64 }, () => [0, 1, 2].map(() => Math.floor(next() * 256)).concat(200));
    const data = new Uint8ClampedArray(pixels.flat());
    applyColorStages(data, colorStages(st));
    pixels.forEach((px, i) => {
      const want = reference(st, px);
      for (let c = 0; c < 3; c += 1) {
        assert.ok(Math.abs(data[i * 4 + c] - want[c]) <= 0.5 + 1e-6, `${JSON.stringify(st)} ${px}: ${data[i * 4 + c]} vs ${want[c]}`);
      }
      assert.equal(data[i * 4 + 3], 200);
    });
  }
});

function bmpOf(width, height, rgba) {
  return encodeBmp(width, height, (y, rows) => rgba.subarray(y * width * 4, (y + rows) * width * 4), 1);
}

test('BMP: 24-bit rows padded to 4 bytes, bottom-up, for widths 1 to 4', () => {
  for (const width of [1, 2, 3, 4]) {
    const height = 2;
    const rgba = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < width * height; i += 1) rgba.set([i, 100 + i, 200 + i, 255], i * 4);
    const bmp = bmpOf(width, height, rgba);
    const view = new DataView(bmp.buffer);
    const rowBytes = bmpRowBytes(width, true);
    assert.equal(rowBytes, [4, 8, 12, 12][width - 1]);
    assert.equal(view.getUint32(2, true), bmp.length);
    assert.equal(bmp.length, 54 + rowBytes * height);
    assert.deepEqual([view.getUint32(10, true), view.getUint32(14, true), view.getInt32(18, true), view.getInt32(22, true),
      view.getUint16(28, true), view.getUint32(30, true), view.getUint32(34, true)],
    [54, 40, width, height, 24, 0, rowBytes * height]);
    // The top row (pixels 0..width-1) is stored last, as blue, green, red.
    const last = 54 + rowBytes;
    assert.deepEqual([...bmp.subarray(last, last + 3)], [200, 100, 0]);
    assert.deepEqual([...bmp.subarray(54, 57)], [200 + width, 100 + width, width]);
    for (let pad = width * 3; pad < rowBytes; pad += 1) assert.equal(bmp[54 + pad], 0);
  }
});

test('BMP: any transparency gives 32-bit BITMAPV4HEADER with bit fields', () => {
  const rgba = new Uint8ClampedArray([10, 20, 30, 255, 40, 50, 60, 128, 1, 2, 3, 0]);
  const bmp = bmpOf(3, 1, rgba);
  const view = new DataView(bmp.buffer);
  assert.ok(hasFormatMagic(bmp, 'image/bmp'));
  assert.deepEqual([view.getUint32(10, true), view.getUint32(14, true), view.getUint16(28, true), view.getUint32(30, true)],
    [122, 108, 32, 3]);
  assert.deepEqual([view.getUint32(54, true), view.getUint32(58, true), view.getUint32(62, true), view.getUint32(66, true)],
    [0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000]);
  assert.equal(bmp.length, 122 + 12);
  assert.deepEqual([...bmp.subarray(122)], [30, 20, 10, 255, 60, 50, 40, 128, 3, 2, 1, 0]);
});

test('magic bytes of each format', () => {
  const samples = {
    'image/jpeg': [0xff, 0xd8, 0xff, 0xe0],
    'image/png': [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0],
    'image/webp': [...Buffer.from('RIFF\x10\0\0\0WEBPVP8 ', 'latin1')],
    'image/bmp': [0x42, 0x4d, 0, 0],
  };
  for (const [format, bytes] of Object.entries(samples)) {
    for (const [other, otherBytes] of Object.entries(samples)) {
      assert.equal(hasFormatMagic(Uint8Array.from(otherBytes), format), format === other, `${other} as ${format}`);
    }
  }
  assert.equal(hasFormatMagic(new Uint8Array(0), 'image/png'), false);
  assert.equal(hasFormatMagic(Uint8Array.from(samples['image/png']), 'image/gif'), false);
});
