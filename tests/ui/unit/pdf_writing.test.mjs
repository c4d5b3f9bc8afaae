import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as PDFLib from 'pdf-lib';
import fontkit from '@pdf-lib/fontkit';
import {
  createPdfWriting, hexColorParts, normaliseRotation, mirroredRotation, wrapText, evenGlyphFontkit, MissingGlyphsError,
} from '../../../ui/src/pdf_writing_logic.js';

const { PDFDocument, StandardFonts, rgb, degrees } = PDFLib;
const python = path.join(import.meta.dirname, '../../../.venv/bin/python');
const NANUM = '/usr/share/fonts/truetype/nanum/NanumGothic.ttf';

// Non-JPEG, non-PNG images go through Pillow here, as through the web view's
// decoder in the page.
function pillowToPng(bytes) {
  return new Uint8Array(execFileSync(python, ['-c',
    'import io,sys\nfrom PIL import Image\nim=Image.open(io.BytesIO(sys.stdin.buffer.read()))\n'
    + 'b=io.BytesIO(); im.save(b,"PNG"); sys.stdout.buffer.write(b.getvalue())'], { input: bytes }));
}

function pillowImage(format, width, height) {
  return execFileSync(python, ['-c',
    `import io,sys\nfrom PIL import Image\nim=Image.new("RGB",(${width},${height}),(200,30,30))\n`
    + `b=io.BytesIO(); im.save(b,"${format}"); sys.stdout.buffer.write(b.getvalue())`]);
}

const fontFiles = { 'NanumGothic.ttf': NANUM };
const writing = createPdfWriting({
  PDFLib,
  fontkit,
  loadFontBytes: async (name) => (fontFiles[name] ? readFileSync(fontFiles[name]) : null),
  rasterizeToPng: async (bytes) => pillowToPng(bytes),
});

function withTemp(run) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pdfw-'));
  try { return run(dir); } finally { rmSync(dir, { recursive: true, force: true }); }
}

// A document of `pages` pages, each {size, rotate, red: [x, y, w, h], contents}.
async function makePdf(pages) {
  const doc = await PDFDocument.create();
  for (const spec of pages) {
    const page = doc.addPage(spec.size || [200, 100]);
    if (spec.rotate) page.setRotation(degrees(spec.rotate));
    if (spec.red) {
      const [x, y, width, height] = spec.red;
      page.drawRectangle({ x, y, width, height, color: rgb(1, 0, 0) });
    }
    if (spec.contents === false) page.node.delete(PDFLib.PDFName.of('Contents'));
  }
  return doc.save();
}

const rotationsOf = async (bytes) => (await PDFDocument.load(bytes)).getPages().map((p) => p.getRotation().angle);
const sizesOf = async (bytes) => (await PDFDocument.load(bytes)).getPages().map((p) => {
  const { width, height } = p.getMediaBox();
  return [Math.round(width), Math.round(height)];
});

// The RGB colour of pixel (x, y) of page 1 rendered at 72 dpi.
function pixelAt(pdf, points) {
  return withTemp((dir) => {
    writeFileSync(path.join(dir, 'in.pdf'), pdf);
    execFileSync('pdftoppm', ['-r', '72', '-f', '1', '-l', '1', path.join(dir, 'in.pdf'), path.join(dir, 'out')]);
    const file = readdirSync(dir).find((name) => name.endsWith('.ppm'));
    const ppm = readFileSync(path.join(dir, file));
    const header = ppm.toString('latin1', 0, 40).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
    const [width, height] = [Number(header[1]), Number(header[2])];
    const offset = header[0].length;
    return {
      width, height,
      colours: points.map(([x, y]) => {
        const at = offset + (y * width + x) * 3;
        return [ppm[at], ppm[at + 1], ppm[at + 2]];
      }),
    };
  });
}

const isRed = ([r, g, b]) => r > 200 && g < 60 && b < 60;
const isWhite = ([r, g, b]) => r > 240 && g > 240 && b > 240;

test('rotation is normalised into 0..270', () => {
  const cases = [[0, 0], [90, 90], [360, 0], [450, 90], [-90, 270], [-180, 180], [-270, 90], [630, 270]];
  for (const [angle, expected] of cases) assert.equal(normaliseRotation(angle), expected, String(angle));
});

test('copied pages add their rotation to the stored one', async () => {
  const base = await makePdf([{ rotate: 90 }, { rotate: 0 }, { rotate: 270 }]);
  // A stored -90, as some writers leave it.
  const odd = await PDFDocument.load(base);
  odd.getPage(1).node.set(PDFLib.PDFName.of('Rotate'), odd.context.obj(-90));
  const oddBytes = await odd.save();
  const cases = [
    [{ page: 0, rotate: 180 }, 270],
    [{ page: 0, rotate: 0 }, 90],
    [{ page: 2, rotate: 90 }, 0],
    [{ page: 1, rotate: 90 }, 0],
    [{ page: 1, rotate: 180 }, 90],
  ];
  for (const [entry, expected] of cases) {
    const out = await writing.buildFromOrder(oddBytes, [], [{ src: 'base', ...entry }]);
    assert.deepEqual(await rotationsOf(out), [expected], JSON.stringify(entry));
  }
});

// Which of a 10 x 10 grid of sample points of page 1 are red, row by row;
// `mirror` reads each row from the right.
function redGrid(pdf, { mirror = false } = {}) {
  const { width, height } = pixelAt(pdf, []);
  const points = [];
  for (let row = 0; row < 10; row++) {
    for (let col = 0; col < 10; col++) {
      const x = Math.floor(((col + 0.5) * width) / 10);
      points.push([mirror ? width - 1 - x : x, Math.floor(((row + 0.5) * height) / 10)]);
    }
  }
  const { colours } = pixelAt(pdf, points);
  return { size: [width, height], red: colours.map((c) => (isRed(c) ? 'R' : '.')).join('') };
}

test('a mirrored page is written as the reader shows it: turned, then mirrored', async () => {
  // A red square in the top-left corner of a 200 x 100 page.
  const cases = [];
  for (const own of [0, 90]) for (const rotate of [0, 90, 180, 270]) cases.push([own, rotate]);
  for (const [own, rotate] of cases) {
    const base = await makePdf([{ rotate: own, red: [0, 50, 50, 50] }]);
    const turned = await writing.buildFromOrder(base, [], [{ src: 'base', page: 0, rotate }]);
    const mirrored = await writing.buildFromOrder(base, [], [{ src: 'base', page: 0, rotate, flipH: true }]);
    const name = `own ${own}, rotate ${rotate}`;
    assert.deepEqual(await rotationsOf(mirrored), [mirroredRotation(own, rotate)], name);
    assert.deepEqual(await sizesOf(mirrored), [[200, 100]], name);
    assert.deepEqual(redGrid(mirrored), redGrid(turned, { mirror: true }), name);
  }
  const table = [[0, 0, 0], [0, 90, 270], [0, 180, 180], [0, 270, 90], [90, 0, 270], [90, 90, 180],
    [90, 180, 90], [90, 270, 0], [270, 180, 270], [-90, 0, 90]];
  for (const [own, rotate, expected] of table) assert.equal(mirroredRotation(own, rotate), expected, `${own} ${rotate}`);
});

test('page order cases', async () => {
  const base = await makePdf([{ size: [100, 100] }, { size: [200, 100] }, { size: [300, 100] }]);
  const extra = await makePdf([{ size: [400, 100] }]);
  const broken = new TextEncoder().encode('%PDF-1.4 this is not a document');
  const cases = [
    ['empty order gives one A4 page', base, [], [], [[595, 842]]],
    ['a page listed twice', base, [], [{ src: 'base', page: 1 }, { src: 'base', page: 1 }], [[200, 100], [200, 100]]],
    ['grid order, extras by index', base, [extra],
      [{ src: 0, page: 0 }, { src: 'base', page: 2 }, { src: 'base', page: 0 }], [[400, 100], [300, 100], [100, 100]]],
    ['an unused broken buffer is never read', base, [broken, extra], [{ src: 1, page: 0 }], [[400, 100]]],
    ['no base document', null, [extra], [{ src: 0, page: 0, flipH: true }], [[400, 100]]],
  ];
  for (const [name, baseBytes, extras, order, sizes] of cases) {
    const out = await writing.buildFromOrder(baseBytes, extras, order);
    assert.deepEqual(await sizesOf(out), sizes, name);
  }
  await assert.rejects(writing.buildFromOrder(base, [broken], [{ src: 0, page: 0 }]));
  await assert.rejects(writing.buildFromOrder(null, [], [{ src: 'base', page: 0 }]));
});

test('the twice-listed page gives two independent pages', async () => {
  const base = await makePdf([{ size: [200, 100] }]);
  const out = await PDFDocument.load(await writing.buildFromOrder(base, [], [
    { src: 'base', page: 0, rotate: 90 }, { src: 'base', page: 0 },
  ]));
  const [a, b] = out.getPages();
  assert.notEqual(a.ref.toString(), b.ref.toString());
  assert.deepEqual([a.getRotation().angle, b.getRotation().angle], [90, 0]);
});

test('mirroring a page without contents gives a blank page of its size', async () => {
  const base = await makePdf([{ size: [300, 150], contents: false }]);
  const out = await writing.buildFromOrder(base, [], [{ src: 'base', page: 0, flipH: true, rotate: 90 }]);
  assert.deepEqual(await sizesOf(out), [[300, 150]]);
  assert.deepEqual(await rotationsOf(out), [270]);
});

test('hex colours', () => {
  const cases = [
    ['#FF0000', [1, 0, 0]], ['ff0000', [1, 0, 0]], ['#00ff80', [0, 1, 128 / 255]], ['#fff', [0, 0, 0]],
    ['red', [0, 0, 0]], ['rgb(255,0,0)', [0, 0, 0]], [undefined, [0, 0, 0]], ['#12345g', [0, 0, 0]],
  ];
  for (const [value, expected] of cases) {
    const { red, green, blue } = hexColorParts(value);
    assert.deepEqual([red, green, blue], expected, String(value));
    const colour = writing.parseHexColor(value);
    assert.deepEqual([colour.red, colour.green, colour.blue], expected);
  }
});

test('text wrapping', async () => {
  const doc = await PDFDocument.create();
  const helvetica = await doc.embedFont(StandardFonts.Helvetica);
  const cases = [
    // 7 W at 14 pt are 92.5 pt wide, 96.4 with the space: the space starts line two.
    ['WWWWWWW abc', 14, 94, ['WWWWWWW', ' abc']],
    ['a b', 14, 94, ['a b']],
    ['one\n\ntwo', 14, 94, ['one', '', 'two']],
    ['WWWWWWWWWWWWWWWWWWWW', 14, 94, ['WWWWWWWWWWWWWWWWWWWW']],
    ['', 14, 94, ['']],
    ['trailing   ', 14, 94, ['trailing']],
  ];
  for (const [text, size, width, expected] of cases) {
    assert.deepEqual(wrapText(text, helvetica, size, width), expected, text);
  }
  // A font that cannot measure falls back to 0.5 x size per character.
  assert.deepEqual(wrapText('가나다 라마', helvetica, 10, 17), ['가나다', ' 라마']);
});

// The page's operators, uncompressed, and its text as pdftotext reads it.
function pageDump(pdf) {
  return withTemp((dir) => {
    writeFileSync(path.join(dir, 'in.pdf'), pdf);
    execFileSync('qpdf', ['--qdf', '--object-streams=disable', path.join(dir, 'in.pdf'), path.join(dir, 'q.pdf')]);
    execFileSync('pdftotext', ['-layout', path.join(dir, 'in.pdf'), path.join(dir, 'out.txt')]);
    return {
      ops: readFileSync(path.join(dir, 'q.pdf')).toString('latin1'),
      text: readFileSync(path.join(dir, 'out.txt'), 'utf8'),
    };
  });
}

test('baked boxes', async () => {
  const base = await makePdf([{ size: [400, 400] }, { size: [400, 400] }]);
  const box = (over) => ({ xPct: 0.1, yPct: 0.1, wPct: 0.5, hPct: 0.2, text: 'hello', ...over });
  const cases = [
    ['size 0 draws at 14', { 1: [box({ size: 0 })] }, (d) => assert.match(d.ops, /\/\S+ 14 Tf/u)],
    ['a red text', { 1: [box({ color: '#FF0000' })] }, (d) => assert.match(d.ops, /1 0 0 rg/u)],
    ['pages 0 and 3 are ignored', { 0: [box({ text: 'zero' })], 3: [box({ text: 'three' })], 2: [box({ text: 'two' })] },
      (d) => { assert.doesNotMatch(d.text, /zero|three/u); assert.match(d.text, /two/u); }],
    ['an empty text draws only the background', { 1: [box({ text: '', bg: true, bgColor: '#00ff00' })] },
      (d) => { assert.match(d.ops, /0 1 0 rg/u); assert.doesNotMatch(d.ops, /Tj/u); }],
  ];
  for (const [name, map, check] of cases) check(pageDump(await writing.bakeOverlays(base, map)), name);
});

test('letters a box font lacks are never written: the bake refuses and names them', async () => {
  const base = await makePdf([{ size: [400, 400] }, { size: [400, 400] }]);
  const box = (over) => ({ xPct: 0.1, yPct: 0.1, wPct: 0.5, hPct: 0.2, text: 'hello', ...over });
  const cases = [
    ['Korean in Helvetica', { 1: [box({ text: '가나 abc 가' })] }, '가나'],
    ['a font that cannot be had', { 1: [box({ text: '안녕 x', font: 'nowhere.ttf' })] }, '안녕'],
    ['over two pages, once each', { 1: [box({ text: '日本' })], 2: [box({ text: '本😀', font: 'NanumGothic.ttf' })] }, '日本😀'],
  ];
  for (const [name, map, chars] of cases) {
    await assert.rejects(writing.bakeOverlays(base, map), (err) => {
      assert.ok(err instanceof MissingGlyphsError, name);
      assert.equal(err.chars, chars, name);
      return true;
    });
  }
  // Line breaks are not drawn, so no font needs them.
  const out = await writing.bakeOverlays(base, { 1: [box({ text: 'a\r\n\tb' })] });
  assert.match(pageDump(out).text, /a\s+b/u);
});

// Dark pixels of page 1 at 72 dpi.
function inkOf(pdf) {
  return withTemp((dir) => {
    writeFileSync(path.join(dir, 'in.pdf'), pdf);
    execFileSync('pdftoppm', ['-r', '72', '-gray', '-f', '1', '-l', '1', path.join(dir, 'in.pdf'), path.join(dir, 'out')]);
    const file = readdirSync(dir).find((name) => name.endsWith('.pgm'));
    const pgm = readFileSync(path.join(dir, file));
    const header = pgm.toString('latin1', 0, 40).match(/^P5\s+(\d+)\s+(\d+)\s+255\s/);
    let dark = 0;
    for (let i = header[0].length; i < pgm.length; i += 1) if (pgm[i] < 128) dark += 1;
    return dark;
  });
}

test('box fonts are embedded as subsets in which every glyph draws', async () => {
  const base = await makePdf([{ size: [400, 400] }]);
  const text = '안녕하세요 한국어 abc';
  const map = { 1: [{ xPct: 0, yPct: 0, wPct: 1, hPct: 0.5, size: 30, text, font: 'NanumGothic.ttf' }] };
  const out = await writing.bakeOverlays(base, map);
  const fontSize = readFileSync(NANUM).length;
  assert.ok(out.length < fontSize / 5, `${out.length} bytes against a ${fontSize}-byte font`);
  assert.match(pageDump(out).text, /안녕하세요 한국어 abc/u);
  // The same line drawn with the whole font embedded: the subset draws as much.
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  const whole = await doc.embedFont(readFileSync(NANUM), { subset: false });
  doc.addPage([400, 400]).drawText(text, { x: 3, y: 400 - 3 - 30, size: 30, font: whole });
  const reference = inkOf(await doc.save());
  const drawn = inkOf(out);
  assert.ok(reference > 1000 && Math.abs(drawn - reference) < reference * 0.02, `${drawn} against ${reference}`);
  // Plain fontkit's subset of the same text loses glyphs: the case the wrapper mends.
  const plain = await PDFDocument.create();
  plain.registerFontkit(fontkit);
  const broken = await plain.embedFont(readFileSync(NANUM), { subset: true });
  plain.addPage([400, 400]).drawText(text, { x: 3, y: 400 - 3 - 30, size: 30, font: broken });
  assert.ok(inkOf(await plain.save()) < reference * 0.8);
  assert.equal(typeof evenGlyphFontkit(fontkit).create(readFileSync(NANUM)).createSubset, 'function');
});

test('a box is one rectangle: the ground covers it exactly and no text runs outside it', async () => {
  const base = await makePdf([{ size: [400, 400] }]);
  const long = 'The quick brown fox jumps over the lazy dog. '.repeat(8).trim();
  const box = { xPct: 0.25, yPct: 0.25, wPct: 0.5, hPct: 0.1, size: 18, text: long, bg: true, bgColor: '#00ff00', color: '#000000' };
  const out = await writing.bakeOverlays(base, { 1: [box] });
  // Inside the box green or ink, outside white, each a pixel off the edge.
  const inside = [[102, 102], [297, 102], [102, 137], [297, 137]];
  const outside = [[98, 120], [302, 120], [200, 98], [200, 142], [200, 200], [200, 300]];
  const { colours } = pixelAt(out, [...inside, ...outside]);
  colours.slice(0, inside.length).forEach((c, i) => assert.notDeepEqual(c, [255, 255, 255], `inside ${inside[i]}`));
  colours.slice(inside.length).forEach((c, i) => assert.deepEqual(c, [255, 255, 255], `outside ${outside[i]}`));
  // Shrunk to the floor (6 pt), then cut: the page's operators say so.
  const { ops } = pageDump(out);
  assert.match(ops, /\/\S+ 6 Tf/u);
  assert.match(ops, /re\s+W\s+n/u);
});

test('images become one page of their pixel size', async () => {
  const cases = [['PNG', 'png', [1200, 800]], ['JPEG', 'JPG', [320, 200]], ['WEBP', 'webp', [64, 48]]];
  for (const [format, ext, size] of cases) {
    const pdf = await writing.imageToPdf(pillowImage(format, ...size), ext);
    assert.deepEqual(await sizesOf(pdf), [size], format);
  }
});

test('a JPEG keeps its own bytes as the image stream', async () => {
  const jpeg = pillowImage('JPEG', 120, 90);
  const pdf = await writing.imageToPdf(jpeg, 'jpeg');
  withTemp((dir) => {
    writeFileSync(path.join(dir, 'in.pdf'), pdf);
    execFileSync('pdfimages', ['-j', path.join(dir, 'in.pdf'), path.join(dir, 'img')]);
    const out = readdirSync(dir).filter((name) => name.endsWith('.jpg'));
    assert.equal(out.length, 1);
    assert.ok(readFileSync(path.join(dir, out[0])).equals(jpeg));
  });
  await assert.rejects(writing.imageToPdf(new Uint8Array([1, 2, 3]), 'png'));
});
