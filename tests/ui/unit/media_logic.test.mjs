import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  srtToVtt, formatVideoTime, abInfoText, setAbPoint, nextRate, nextVolume, nextImageZoom, nextRotation,
  sortImageItems, pathKey, storedImageSort, steppedIndex, folderPositionText, seekTarget, rateLabel,
  recorderType, videoKeyAction, imageLayout, anchoredScroll, imageZoomText, decodeSubtitle,
} from '../../../ui/src/media_logic.js';

test('srtToVtt: line ends, the byte-order mark and time-stamp commas', () => {
  const cases = [
    ['1\r\n00:01:02,500 --> 00:01:04,000\r\n<i>Hi</i>\r\n\r\n2\r\n00:01:05,000 --> 00:01:06,000\r\nYo\r\n',
      '1\n00:01:02.500 --> 00:01:04.000\n<i>Hi</i>\n\n2\n00:01:05.000 --> 00:01:06.000\nYo\n'],
    // Old Mac line ends keep their breaks.
    ['1\r00:00:01,000 --> 00:00:02,000\rone\rtwo\r\r2\r00:00:03,000 --> 00:00:04,000\rthree\r',
      '1\n00:00:01.000 --> 00:00:02.000\none\ntwo\n\n2\n00:00:03.000 --> 00:00:04.000\nthree\n'],
    ['\uFEFF1\n00:00:00,000 --> 00:00:01,000\nBOM, comma kept\n',
      '1\n00:00:00.000 --> 00:00:01.000\nBOM, comma kept\n'],
    ['text 12:34,567 stays', 'text 12:34,567 stays'],
  ];
  for (const [srt, body] of cases) assert.equal(srtToVtt(srt), `WEBVTT\n\n${body}`);
});

test('formatVideoTime', () => {
  const cases = [[0, '0:00'], [5.9, '0:05'], [65, '1:05'], [3600, '60:00'], [3725.4, '62:05'],
    [NaN, '0:00'], [undefined, '0:00'], [null, '0:00'], ['x', '0:00']];
  for (const [value, text] of cases) assert.equal(formatVideoTime(value), text, String(value));
});

test('abInfoText shows a missing point as 0:00', () => {
  assert.equal(abInfoText({ a: 65, b: null }), 'A 1:05 ~ B 0:00');
  assert.equal(abInfoText({ a: null, b: 8 }), 'A 0:00 ~ B 0:08');
  assert.equal(abInfoText({ a: 5, b: 8 }), 'A 0:05 ~ B 0:08');
});

test('setAbPoint clears the point on the wrong side', () => {
  assert.deepEqual(setAbPoint({ a: 12, b: null }, 'b', 10), { a: null, b: 10 });
  assert.deepEqual(setAbPoint({ a: null, b: 10 }, 'a', 15), { a: 15, b: null });
  assert.deepEqual(setAbPoint({ a: 5, b: null }, 'b', 8), { a: 5, b: 8 });
  assert.deepEqual(setAbPoint({ a: 5, b: 8 }, 'a', 8), { a: 8, b: null });
});

test('rate, volume, zoom and rotation clamps', () => {
  assert.equal(nextRate(0.3, -0.1), 0.25);
  assert.equal(nextRate(0.25, -0.1), 0.25);
  assert.equal(nextRate(3.95, 0.1), 4);
  assert.equal(nextRate(1, 0.1), 1.1);
  let rate = 1;
  for (let i = 0; i < 50; i++) rate = nextRate(rate, 0.1);
  assert.equal(rate, 4);
  assert.equal(rateLabel(1.5), '1.5×');
  assert.equal(rateLabel(1), '1.0×');
  assert.equal(nextVolume(0.98, 0.05), 1);
  assert.equal(nextVolume(0.03, -0.05), 0);
  assert.equal(nextVolume(0.5, 0.05), 0.55);
  assert.equal(nextImageZoom(7.95, 0.1), 8);
  assert.equal(nextImageZoom(0.15, -0.1), 0.1);
  assert.equal(nextImageZoom(1, 0.1), 1.1);
  let turn = 0;
  for (let i = 0; i < 4; i++) turn = nextRotation(turn, 90);
  assert.equal(turn, 0);
  assert.equal(nextRotation(0, -90), 270);
  assert.equal(seekTarget(3, -5, 100), 0);
  assert.equal(seekTarget(98, 5, 100), 100);
  assert.equal(seekTarget(3, 5, NaN), null);
});

test('the folder sort orders', () => {
  const items = [
    { name: 'img10.png', modified_ms: 300 },
    { name: 'img2.png', modified_ms: 100 },
    { name: 'IMG1.png', modified_ms: 200 },
  ];
  const names = (sort, list = items) => sortImageItems(list, sort).map((i) => i.name);
  assert.deepEqual(names('name_asc'), ['IMG1.png', 'img2.png', 'img10.png']);
  assert.deepEqual(names('name_desc'), ['img10.png', 'img2.png', 'IMG1.png']);
  assert.deepEqual(names('modified_desc'), ['img10.png', 'IMG1.png', 'img2.png']);
  assert.deepEqual(names('modified_asc'), ['img2.png', 'IMG1.png', 'img10.png']);
  assert.deepEqual(names('bogus'), names('name_asc'));
  const sameTime = [{ name: 'b.png', modified_ms: 5 }, { name: 'a.png', modified_ms: 5 }, { name: 'c.png' }];
  assert.deepEqual(names('modified_desc', sameTime), ['a.png', 'b.png', 'c.png']);
  assert.deepEqual(names('modified_asc', sameTime), ['c.png', 'a.png', 'b.png']);
  // Names equal to the collator keep the host's order.
  const equal = [{ name: 'A.png', path: '1' }, { name: 'a.png', path: '2' }];
  assert.deepEqual(sortImageItems(equal, 'name_asc').map((i) => i.path), ['1', '2']);
  assert.notEqual(sortImageItems(items, 'name_asc'), items);
  assert.deepEqual(sortImageItems(null, 'name_asc'), []);
  assert.equal(storedImageSort('modified_asc'), 'modified_asc');
  assert.equal(storedImageSort(null), 'name_asc');
  assert.equal(storedImageSort('sideways'), 'name_asc');
});

test('paths name one file exactly; stepping clamps', () => {
  assert.notEqual(pathKey('/p/a.png'), pathKey('/p/A.png'));
  assert.notEqual(pathKey('/p/a\\b.png'), pathKey('/p/a/b.png'));
  assert.equal(pathKey(null), '');
  assert.equal(steppedIndex(1, 1, 2), 1);
  assert.equal(steppedIndex(0, -1, 5), 0);
  assert.equal(steppedIndex(2, 1, 5), 3);
  assert.equal(folderPositionText('b.png', 1, 5), 'b.png (2/5)');
});

test('imageLayout fits, turns and mirrors', () => {
  const base = { boxW: 1044, boxH: 544, natW: 2000, natH: 1000, zoom: 1, rotation: 0, flipH: false };
  assert.equal(imageLayout({ ...base, fit: 'height' }).width, 1000);
  assert.equal(imageLayout({ ...base, fit: 'width' }).width, 1000);
  assert.equal(imageLayout({ ...base, fit: 'height', rotation: 90 }).width, 500);
  assert.equal(imageLayout({ ...base, fit: 'height', zoom: 2 }).width, 2000);
  assert.equal(imageLayout({ ...base, natW: 0, natH: 0, fit: 'height' }).width, 0);
  assert.equal(imageLayout({ ...base, fit: 'height', rotation: 270, flipH: true }).transform,
    'rotate(270deg) scaleX(-1)');
});

test('the viewer lays out the turned picture, centred, never enlarged by 쪽맞춤', () => {
  const view = { boxW: 1044, boxH: 744, zoom: 1, flipH: false };
  const cases = [
    // [name, input, scale, layout box, its corner, content size]
    ['small picture, page fit: 1:1, centred', { natW: 300, natH: 200, fit: 'height', rotation: 0 },
      1, [300, 200], [372, 272], [1044, 744]],
    ['small picture, width fit: fills the width', { natW: 300, natH: 200, fit: 'width', rotation: 0 },
      1000 / 300, [1000, 2000 / 3], [22, (744 - 2000 / 3) / 2], [1044, 744]],
    ['1024 x 768 page fit', { natW: 1024, natH: 768, fit: 'height', rotation: 0 },
      700 / 768, [1024 * 700 / 768, 700], [(1044 - 1024 * 700 / 768) / 2, 22], [1044, 744]],
    ['turned: the box is the turned size', { natW: 2000, natH: 1000, fit: 'height', rotation: 90 },
      0.35, [350, 700], [347, 22], [1044, 744]],
    ['turned, width fit: taller than the view, scrolled to its ends', { natW: 2000, natH: 1000, fit: 'width', rotation: 270 },
      1, [1000, 2000], [22, 22], [1044, 2044]],
    ['zoomed out: centred both ways', { natW: 1000, natH: 700, fit: 'height', rotation: 0, zoom: 0.5 },
      0.5, [500, 350], [272, 197], [1044, 744]],
  ];
  for (const [name, input, scale, box, corner, content] of cases) {
    const out = imageLayout({ ...view, ...input });
    const close = (a, b) => Math.abs(a - b) < 1e-9;
    assert.ok(close(out.scale, scale), `${name}: scale ${out.scale}`);
    assert.ok(close(out.boxWidth, box[0]) && close(out.boxHeight, box[1]), `${name}: box ${out.boxWidth} x ${out.boxHeight}`);
    assert.ok(close(out.left, corner[0]) && close(out.top, corner[1]), `${name}: corner ${out.left}, ${out.top}`);
    assert.deepEqual([out.contentW, out.contentH], content, name);
    // The unturned image is centred on the box.
    assert.ok(close(out.imageX + out.width / 2, out.left + out.boxWidth / 2), name);
    assert.ok(close(out.imageY + out.height / 2, out.top + out.boxHeight / 2), name);
  }
  assert.equal(imageZoomText(1000 / 300), '333%');
  assert.equal(imageZoomText(700 / 768), '91%');
});

test('wheel zoom keeps the point under the cursor', () => {
  const view = { boxW: 1044, boxH: 744, natW: 2000, natH: 1000, fit: 'height', rotation: 0, flipH: false };
  const before = imageLayout({ ...view, zoom: 2 });
  const after = imageLayout({ ...view, zoom: 2.1 });
  const cursor = { x: 300, y: 200 };
  const scroll = { left: 150, top: 80 };
  const next = anchoredScroll(before, after, cursor, scroll, { w: 1044, h: 744 });
  const pointBefore = [(scroll.left + cursor.x - before.left) / before.boxWidth, (scroll.top + cursor.y - before.top) / before.boxHeight];
  const pointAfter = [(next.left + cursor.x - after.left) / after.boxWidth, (next.top + cursor.y - after.top) / after.boxHeight];
  assert.ok(Math.abs(pointBefore[0] - pointAfter[0]) < 1e-9 && Math.abs(pointBefore[1] - pointAfter[1]) < 1e-9,
    `${pointBefore} ${pointAfter}`);
  // A picture smaller than the view has nothing to scroll.
  const small = anchoredScroll(imageLayout({ ...view, zoom: 0.5 }), imageLayout({ ...view, zoom: 0.4 }), cursor, { left: 0, top: 0 },
    { w: 1044, h: 744 });
  assert.deepEqual(small, { left: 0, top: 0 });
});

test('recorderType takes the first supported type', () => {
  assert.equal(recorderType(() => true), 'video/webm;codecs=vp9,opus');
  assert.equal(recorderType((t) => t.includes('vp8')), 'video/webm;codecs=vp8,opus');
  assert.equal(recorderType(() => false), null);
  assert.equal(recorderType(undefined), null);
});

test('the player key table', () => {
  const cases = [
    ['ArrowRight', {}, ['seek', 5]], ['ArrowLeft', {}, ['seek', -5]],
    ['ArrowRight', { ctrl: true }, ['seek', 30]], ['ArrowRight', { ctrl: true, shift: true }, ['seek', 30]],
    ['ArrowRight', { shift: true }, ['seek', 60]], ['ArrowLeft', { shift: true }, ['seek', -60]],
    [' ', {}, ['togglePlay']], [' ', { shift: true }, null], ['ArrowUp', {}, ['volume', 0.05]],
    ['ArrowDown', {}, ['volume', -0.05]], ['ArrowUp', { ctrl: true }, null], ['M', {}, ['mute']],
    ['m', {}, ['mute']], ['x', {}, ['rate', -0.1]], ['C', {}, ['rate', 0.1]], ['z', {}, ['normalRate']],
    ['Backspace', {}, ['start']], ['Enter', {}, ['fullscreen']], ['Enter', { ctrl: true }, null],
    ['q', {}, null], ['PageDown', {}, null],
  ];
  for (const [key, mods, action] of cases) assert.deepEqual(videoKeyAction(key, mods), action, `${key} ${JSON.stringify(mods)}`);
});

test('decodeSubtitle: UTF-8 as it is, CP949 when the bytes are not UTF-8, any bytes decode', () => {
  const utf8 = new TextEncoder().encode('1\n00:00:01,000 --> 00:00:02,000\n안녕하세요\n');
  // "안녕하세요" in CP949.
  const cp949 = Uint8Array.from([0xbe, 0xc8, 0xb3, 0xe7, 0xc7, 0xcf, 0xbc, 0xbc, 0xbf, 0xe4]);
  const cases = [
    [utf8, '1\n00:00:01,000 --> 00:00:02,000\n안녕하세요\n'],
    // The mark is dropped by the decoder; srtToVtt copes with either.
    [Uint8Array.from([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('가')]), '가'],
    [cp949, '안녕하세요'],
    [Uint8Array.from([...new TextEncoder().encode('x\n'), ...cp949]), 'x\n안녕하세요'],
    [new Uint8Array(0), ''],
  ];
  for (const [bytes, want] of cases) assert.equal(decodeSubtitle(bytes), want);
  // Random bytes: a text, never a failure.
  const noise = Uint8Array.from({ length: 4096 }, (_, i) => (i * 7919 + 13) % 256);
  assert.equal(typeof decodeSubtitle(noise), 'string');
  assert.ok(decodeSubtitle(noise).length > 0);
});

