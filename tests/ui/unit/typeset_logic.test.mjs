import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_FONT, fontFamilyFor, fontUrl, fontFaceRule, fontEntriesFrom, needsCjkProbe, isFontSignature, fontByFile,
  createOverlayBox, collectOverlays, clampPage, stageFit, editorPosition, resizedBox, regionBetween, regionIsLarge,
  regionFractions, regionSource, bubbleBoxes, pageItemsText,
} from '../../../ui/src/typeset_logic.js';

test('font families, addresses and face rules', () => {
  assert.equal(fontFamilyFor('NotoSansKR-Regular.ttf'), 'ovfont_NotoSansKR_Regular_ttf');
  assert.equal(fontFamilyFor('한글 "x".ttf'), 'ovfont_____x__ttf');
  assert.equal(fontFamilyFor('𝔸😀.ttf'), 'ovfont____ttf');
  assert.equal(fontUrl('a b/"c".ttf'), '/fonts/a%20b%2F%22c%22.ttf');
  assert.equal(fontFaceRule('ovfont_a', '/fonts/a.ttf'),
    '@font-face { font-family: "ovfont_a"; src: url("/fonts/a.ttf"); font-display: swap; }');
});

test('fonts.json entries: file order, names, skipped entries', () => {
  const cases = [
    [[{ name: 'Noto Sans KR', file: 'NotoSansKR-Regular.ttf' }],
      [{ name: 'Noto Sans KR', file: 'NotoSansKR-Regular.ttf', family: 'ovfont_NotoSansKR_Regular_ttf' }]],
    [[{ file: 'a.ttf' }, { name: 'No file' }, { name: 'Empty', file: '' }, { file: 7 }, null, 'b.ttf', { name: 3, file: 'c.ttf' }],
      [{ name: 'a.ttf', file: 'a.ttf', family: 'ovfont_a_ttf' }, { name: 'c.ttf', file: 'c.ttf', family: 'ovfont_c_ttf' }]],
    [{ file: 'a.ttf' }, []],
    [null, []],
    [[{ name: '<b>x</b>', file: 'x.ttf' }], [{ name: '<b>x</b>', file: 'x.ttf', family: 'ovfont_x_ttf' }]],
  ];
  for (const [list, expected] of cases) assert.deepEqual(fontEntriesFrom(list), expected);
  assert.equal(needsCjkProbe(fontEntriesFrom([{ file: 'cjk.ttf' }])), false);
  assert.equal(needsCjkProbe(fontEntriesFrom([{ file: 'a.ttf' }])), true);
  const fonts = [DEFAULT_FONT, ...fontEntriesFrom([{ file: 'a.ttf' }])];
  assert.equal(fontByFile(fonts, 'a.ttf').family, 'ovfont_a_ttf');
  assert.equal(fontByFile(fonts, 'gone.ttf'), DEFAULT_FONT);
  assert.equal(fontByFile(fonts, ''), DEFAULT_FONT);
});

test('font signatures', () => {
  const bytes = (text) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  const cases = [['\x00\x01\x00\x00rest', true], ['OTTO', true], ['true', true], ['ttcf', true], ['wOFF', true],
    ['wOF2', true], ['<htm', false], ['abc', false], ['', false]];
  for (const [text, ok] of cases) assert.equal(isFontSignature(bytes(text)), ok, JSON.stringify(text));
});

test('boxes: defaults, and the overlay map of pages that hold boxes', () => {
  const box = createOverlayBox(7, 0.1, 0.2, 0.25, 0.06);
  assert.deepEqual(box, {
    id: 7, xPct: 0.1, yPct: 0.2, wPct: 0.25, hPct: 0.06, text: '', size: 18, color: '#000000', align: 'left',
    bg: true, bgColor: '#ffffff', font: '',
  });
  const pages = new Map([[1, [box]], [2, []], [5, [createOverlayBox(8, 0, 0, 1, 1, 'x')]]]);
  const map = collectOverlays(pages);
  assert.deepEqual(Object.keys(map), ['1', '5']);
  assert.equal(map[1], pages.get(1));
  assert.equal(map[1][0], box);
  assert.deepEqual(collectOverlays(new Map()), {});
});

test('the stage fit, in device pixels', () => {
  const fit = stageFit(600, 800, 1040, 840, 2);
  assert.equal(fit.scale, 1);
  assert.deepEqual([fit.cssW, fit.cssH, fit.pixelW, fit.pixelH], [600, 800, 1200, 1600]);
  const wide = stageFit(800, 600, 440, 1040, 1.5);
  assert.equal(wide.scale, 0.5);
  assert.deepEqual([wide.pixelW, wide.pixelH], [600, 450]);
  assert.equal(stageFit(600, 800, 1040, 840, 0).ratio, 1);
  assert.equal(stageFit(600, 800, 30, 840, 1), null);
  assert.equal(clampPage(0, 3), 1);
  assert.equal(clampPage(9, 3), 3);
  assert.equal(clampPage(2, 3), 2);
});

test('the editor stays on the window; resizing stops at 30 by 20', () => {
  const cases = [
    [{ left: 100, bottom: 100 }, 1000, 800, { left: 100, top: 106 }],
    [{ left: 900, bottom: 700 }, 1000, 800, { left: 700, top: 600 }],
  ];
  for (const [rect, w, h, want] of cases) assert.deepEqual(editorPosition(rect, w, h), want);
  assert.deepEqual(resizedBox(100, 50, -500, -500), { w: 30, h: 20 });
  assert.deepEqual(resizedBox(100, 50, 10, 5), { w: 110, h: 55 });
});

test('regions: both sides over 10 px; fractions and the canvas part under them', () => {
  assert.deepEqual(regionBetween({ x: 50, y: 60 }, { x: 10, y: 100 }), { x: 10, y: 60, w: 40, h: 40 });
  const cases = [[{ w: 10, h: 50 }, false], [{ w: 50, h: 10 }, false], [{ w: 11, h: 11 }, true]];
  for (const [r, ok] of cases) assert.equal(regionIsLarge({ x: 0, y: 0, ...r }), ok);
  assert.deepEqual(regionFractions({ x: 50, y: 100, w: 200, h: 40 }, 500, 1000),
    { xPct: 0.1, yPct: 0.1, wPct: 0.4, hPct: 0.04 });
  assert.deepEqual(regionSource({ x: 10, y: 20, w: 30, h: 0.1 }, 1000, 2000, 500, 1000),
    { sx: 20, sy: 40, sw: 60, sh: 0.2, outW: 60, outH: 1 });
});

test('bubble geometry: short lines dropped, narrow lines widened', () => {
  const lines = [
    { text: ' 안녕 ', bbox: { x0: 100, y0: 200, x1: 120, y1: 230 } },
    { text: '!', bbox: { x0: 0, y0: 0, x1: 50, y1: 50 } },
    { text: '  ', bbox: { x0: 0, y0: 0, x1: 50, y1: 50 } },
    { text: 'wide line', bbox: { x0: 0, y0: 1000, x1: 1000, y1: 1200 } },
    { text: 'no box' },
  ];
  assert.deepEqual(bubbleBoxes(lines, 2000, 2000), [
    { text: '안녕', xPct: 0.05, yPct: 0.1, wPct: 0.1, hPct: 0.03 },
    { text: 'wide line', xPct: 0, yPct: 0.5, wPct: 0.5, hPct: 0.1 },
  ]);
  assert.deepEqual(bubbleBoxes(undefined, 10, 10), []);
  assert.equal(pageItemsText([{ str: ' a' }, { str: 'b' }, { str: '' }, {}]), 'a b');
});
