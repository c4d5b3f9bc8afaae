import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_FONT, fontFamilyFor, fontUrl, fontFaceRule, fontEntriesFrom, needsCjkProbe, isFontSignature, fontByFile,
  createOverlayBox, collectOverlays, clampPage, stageFit, editorPosition, resizedBox, regionBetween, regionIsLarge,
  regionFractions, regionSource, bubbleBoxes, pageItemsText, systemFontEntry, drawnChars, missingChars,
  faceCandidates, chooseFace, fitBox, wrapLines, translationBoxHeight, ocrScale,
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

// Every character 0.5 x the size wide.
const halfEm = (text, size) => [...text].length * size * 0.5;

test('the fit rule: fits, shrinks by half points, floor and cut, empty', () => {
  const cases = [
    // [box, w, h, size, lines, cut]
    [{ text: 'abcd efgh', size: 10 }, 56, 40, 10, ['abcd efgh'], false],
    // Two lines at 10 pt need 6 + 25 = 31 pt.
    [{ text: 'abcd efgh', size: 10 }, 36, 31, 10, ['abcd', 'efgh'], false],
    // 30 pt high: 10 pt would need 31, 9.5 pt needs 29.75.
    [{ text: 'abcd efgh', size: 10 }, 36, 30, 9.5, ['abcd', 'efgh'], false],
    // A word wider than the box shrinks it too.
    [{ text: 'abcdefgh', size: 10 }, 36, 100, 7.5, ['abcdefgh'], false],
    // Nothing fits even at 6 pt: set at 6 and cut.
    [{ text: 'abcd '.repeat(40), size: 20 }, 40, 20, 6, null, true],
    [{ text: '', size: 20 }, 40, 20, 20, [], false],
    [{ text: '  \n ', size: 20 }, 40, 20, 20, [], false],
    // No size: 14 pt.
    [{ text: 'ab' }, 100, 100, 14, ['ab'], false],
  ];
  for (const [box, w, h, size, lines, cut] of cases) {
    const fit = fitBox(box, w, h, halfEm);
    assert.equal(fit.size, size, JSON.stringify(box));
    assert.equal(fit.cut, cut, JSON.stringify(box));
    if (lines) assert.deepEqual(fit.lines.map((line) => line.text), lines, JSON.stringify(box));
  }
  // Places: 3 pt insets, baselines one size below the top inset, 1.25 apart.
  const left = fitBox({ text: 'ab\ncd', size: 10, align: 'left' }, 100, 100, halfEm);
  assert.deepEqual(left.lines.map((l) => [l.x, l.baseline]), [[3, 13], [3, 25.5]]);
  const right = fitBox({ text: 'ab', size: 10, align: 'right' }, 100, 100, halfEm);
  assert.deepEqual(right.lines.map((l) => l.x), [100 - 10 - 3]);
  const centre = fitBox({ text: 'ab', size: 10, align: 'center' }, 100, 100, halfEm);
  assert.deepEqual(centre.lines.map((l) => l.x), [45]);
  // The box keeps its size.
  const box = { text: 'abcd efgh', size: 10 };
  fitBox(box, 36, 30, halfEm);
  assert.equal(box.size, 10);
  assert.deepEqual(wrapLines('a b\n\nc', halfEm, 10, 10), ['a', 'b', '', 'c']);
});

test('a page translation takes the height its text needs at its size, 0.2 to 0.9 of the page', () => {
  const cases = [
    ['short', 0.2],
    // 40 lines of 9 pt-wide text in 348 pt: 6 + 40 x 22.5 = 906 pt of 800.
    [Array.from({ length: 40 }, () => 'x').join('\n'), 0.9],
    // 12 lines: 276 pt.
    [Array.from({ length: 12 }, () => 'x').join('\n'), 276 / 800],
  ];
  for (const [text, expected] of cases) {
    assert.ok(Math.abs(translationBoxHeight(text, halfEm, 18, 360, 800) - expected) < 1e-9, text);
  }
});

test('the face a box is drawn in: its own, the user\'s in offer order, an installed one, none', () => {
  const set = (text) => new Set([...text].map((c) => c.codePointAt(0)));
  const latin = set('abc Hello');
  const offered = [{ file: '' }, { file: 'latin.ttf' }, { file: 'kr.ttf' }, { file: 'kr2.ttf' }];
  const held = {
    '': latin, 'latin.ttf': latin, 'kr.ttf': set('안녕하세요 Hello'), 'kr2.ttf': set('안녕하세요 Hello한'),
    '/system-fonts/Sys.ttf': set('안녕하세요 Hello한국어'), '/system-fonts/Broken.ttf': null,
  };
  const pick = (text, chosen, installed = []) => chooseFace(text,
    faceCandidates(chosen, offered, installed).map((file) => ({ file, held: held[file] })));
  const cases = [
    ['Hello', '', [], ''],
    ['Hello', 'kr.ttf', [], 'kr.ttf'],
    ['안녕하세요 Hello', '', [], 'kr.ttf'],
    ['안녕하세요 Hello', 'kr2.ttf', [], 'kr2.ttf'],
    ['안녕하세요 한', '', [], 'kr2.ttf'],
    ['안녕하세요 한국어', '', ['/system-fonts/Broken.ttf', '/system-fonts/Sys.ttf'], '/system-fonts/Sys.ttf'],
    ['안녕 😀', '', ['/system-fonts/Sys.ttf'], null],
    ['', 'kr.ttf', [], 'kr.ttf'],
  ];
  for (const [text, chosen, installed, expected] of cases) assert.equal(pick(text, chosen, installed), expected, text);
  assert.deepEqual(faceCandidates('kr.ttf', offered, ['/system-fonts/Sys.ttf']),
    ['kr.ttf', 'latin.ttf', 'kr2.ttf', '/system-fonts/Sys.ttf']);
  assert.deepEqual(missingChars('안녕 😀\n', held['/system-fonts/Sys.ttf']), ['😀']);
  assert.deepEqual(missingChars('ab', null), ['a', 'b']);
  assert.deepEqual(drawnChars('a\tb\r\na '), ['a', 'b', ' ']);
  assert.deepEqual(systemFontEntry('Nanum Barun.ttf'),
    { name: 'Nanum Barun.ttf', file: '/system-fonts/Nanum%20Barun.ttf', family: 'ovsys_Nanum_Barun_ttf' });
  assert.equal(fontUrl(systemFontEntry('a b.ttf').file), '/system-fonts/a%20b.ttf');
  assert.deepEqual(fontEntriesFrom([{ file: '/system-fonts/x.ttf' }, { file: '../x.ttf' }, { file: 'ok.ttf' }]).map((e) => e.file), ['ok.ttf']);
});

test('OCR reads a picture of at least twice the page\'s 100% size', () => {
  const cases = [[600, 600, 2], [1200, 600, 2], [1800, 600, 3], [0, 600, 2], [100, 0, 2]];
  for (const [stagePixelW, pageW, scale] of cases) assert.equal(ocrScale(stagePixelW, pageW), scale, `${stagePixelW}/${pageW}`);
});
