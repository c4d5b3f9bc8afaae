import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  extOf, mediaKindOf, baseName, fillPlaceholders, placeholdersOf, openFilters, errorText,
  windowTitleFor, bytesToJson, encodeArgs, imageExts, videoExts, rerunWhileAsked, saveStart,
} from '../../../ui/src/helpers.js';

test('extOf', () => {
  const cases = [
    ['/a/b/report.PDF', 'pdf'],
    ['photo.tar.JPEG', 'jpeg'],
    ['README', 'readme'],
    ['', ''],
    [undefined, ''],
    ['/dir.v2/file', 'v2/file'],
    ['name.', ''],
  ];
  for (const [path, ext] of cases) assert.equal(extOf(path), ext, String(path));
});

test('mediaKindOf', () => {
  const cases = [
    ['C:\\Docs\\a.pdf', 'pdf'],
    ['/x/IMAGE.PNG', 'image'],
    ['/x/clip.MkV', 'video'],
    ['/x/sound.ogg', 'video'],
    ['/x/notes', 'unknown'],
    ['/x/notes.txt', 'unknown'],
    ['/x/folder/', 'unknown'],
    ['/x/album.png', 'image'],
    ['', 'unknown'],
  ];
  for (const [path, kind] of cases) assert.equal(mediaKindOf(path), kind, path);
  for (const ext of imageExts) assert.equal(mediaKindOf(`a.${ext}`), 'image');
  for (const ext of videoExts) assert.equal(mediaKindOf(`a.${ext}`), 'video');
});

test('media kinds keep their order', () => {
  assert.deepEqual(imageExts, ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'avif']);
  assert.deepEqual(videoExts, ['webm', 'mp4', 'm4v', 'mov', 'mkv', 'ogg', 'ogv']);
});

test('baseName', () => {
  const cases = [
    ['/home/u/문서/보고서.pdf', '보고서.pdf'],
    ['C:\\Users\\u\\a.png', 'a.png'],
    ['mixed/dir\\file.mp4', 'file.mp4'],
    ['plain.pdf', 'plain.pdf'],
    ['/trailing/', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [path, name] of cases) assert.equal(baseName(path), name, String(path));
});

test('placeholders are replaced once each, at their first place', () => {
  const cases = [
    ['총 {total}페이지 중 {selected}페이지 선택', { total: 9, selected: 3 }, '총 9페이지 중 3페이지 선택'],
    ['{selected} of {total} pages selected', { total: 9, selected: 3 }, '3 of 9 pages selected'],
    ['{a} and {a}', { a: 1 }, '1 and {a}'],
    ['no holes', { a: 1 }, 'no holes'],
    ['{pages}', { pages: '$&$1' }, '$&$1'],
  ];
  for (const [text, values, out] of cases) assert.equal(fillPlaceholders(text, values), out);
  assert.deepEqual(placeholdersOf('x {pages} y {sheets}'), ['pages', 'sheets']);
});

test('open filters list all supported files first', () => {
  const filters = openFilters();
  assert.deepEqual(filters.map((f) => f.name), ['All supported', 'PDF', 'Image', 'Video']);
  assert.deepEqual(filters[0].extensions, ['pdf', ...imageExts, ...videoExts]);
});

test('errorText and window titles', () => {
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText('파일 읽기 실패: x'), '파일 읽기 실패: x');
  assert.equal(errorText(42), '42');
  assert.deepEqual(windowTitleFor('/a/b/c.png'), { name: 'c.png', title: 'c.png - Tarnel' });
  assert.deepEqual(windowTitleFor(''), { name: 'Tarnel', title: 'Tarnel' });
  assert.deepEqual(windowTitleFor(null), { name: 'Tarnel', title: 'Tarnel' });
});

test('bytes travel as JSON arrays of numbers', () => {
  assert.equal(bytesToJson(new Uint8Array([])), '[]');
  const big = new Uint8Array(20000).map((_, i) => i % 256);
  assert.deepEqual(JSON.parse(bytesToJson(big)), [...big]);
  assert.deepEqual(JSON.parse(bytesToJson(big.buffer)), [...big]);
  const view = new Uint8Array([9, 8, 7, 6]).subarray(1, 3);
  assert.equal(bytesToJson(view), '[8,7]');
  const args = JSON.parse(encodeArgs({ data: new Uint8Array([1, 255]), level: 'low', skip: undefined }));
  assert.deepEqual(args, { data: [1, 255], level: 'low' });
  assert.equal(encodeArgs(undefined), '{}');
});

test('rerunWhileAsked: calls during a pass share its promise and ask for one more pass', async () => {
  const gates = [];
  let passes = 0;
  const run = rerunWhileAsked(async () => {
    passes += 1;
    await new Promise((resolve) => gates.push(resolve));
  });
  const first = run();
  const settled = [];
  first.then(() => settled.push('first'));
  await Promise.resolve();
  // Two calls during the first pass: the same promise, one more pass between them.
  const second = run();
  const third = run();
  assert.equal(second, first);
  assert.equal(third, first);
  second.then(() => settled.push('second'));
  gates.shift()();
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(passes, 2);
  assert.deepEqual(settled, [], 'no caller settles while the pass it asked for runs');
  gates.shift()();
  await first;
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.deepEqual(settled, ['first', 'second']);
  assert.equal(passes, 2);
  // Idle again: a new call starts a new run.
  const fourth = run();
  assert.notEqual(fourth, first);
  gates.shift()();
  await fourth;
  assert.equal(passes, 3);
});

test('saveStart: a save dialog starts in the open file\'s folder, with the proposed name', () => {
  const file = { path: '/home/u/docs/report.pdf', fromVault: false };
  const cases = [
    [file, undefined, { defaultPath: '/home/u/docs' }],
    [file, 'report_tables.xlsx', { defaultPath: '/home/u/docs/report_tables.xlsx' }],
    [{ path: '/a.pdf', fromVault: false }, undefined, { defaultPath: '/' }],
    [{ path: '/a.pdf', fromVault: false }, 'a_tables.xlsx', { defaultPath: '/a_tables.xlsx' }],
    // A vault file has no folder of its own: the bare name, or nothing.
    [{ path: 'secret.png', fromVault: true }, 'secret_edited.jpg', { defaultPath: 'secret_edited.jpg' }],
    [{ path: 'secret.pdf', fromVault: true }, undefined, {}],
    [{ path: '/x/secret.pdf', fromVault: true }, undefined, {}],
    [{ path: null, fromVault: false }, 'tarnel_tables.xlsx', { defaultPath: 'tarnel_tables.xlsx' }],
    [null, undefined, {}],
    [null, 'image_edited.png', { defaultPath: 'image_edited.png' }],
  ];
  for (const [media, name, want] of cases) assert.deepEqual(saveStart(media, name), want, JSON.stringify(media));
});

test('failure lines: the name, then the sentence for the kind of failure', async () => {
  const { statusLineText, openFailureKey } = await import('../../../ui/src/helpers.js');
  assert.equal(statusLineText('a.pdf', '파일을 찾을 수 없습니다'), 'a.pdf: 파일을 찾을 수 없습니다');
  assert.equal(statusLineText('', 'Saved'), 'Saved');
  const rows = [
    ['failed to open file at path: /x/a.pdf with error: No such file or directory (os error 2)', 'status.notFound'],
    [new Error('failed to open file at path: /x with error: No such file or directory (os error 2)'), 'status.notFound'],
    ['failed to open file at path: /x with error: Permission denied (os error 13)', 'status.openFailed'],
    [new Error('Invalid PDF structure.'), 'status.openFailed'],
    ['(os error 20)', 'status.openFailed'],
  ];
  for (const [error, key] of rows) assert.equal(openFailureKey(error), key, String(error));
});

test('a status text is traced back to its key in the current language only', async () => {
  const { keyOfText, setLang } = await import('../../../ui/src/i18n.js');
  setLang('ko');
  assert.equal(keyOfText('준비됨 — 「열기」로 시작하세요'), 'status.ready');
  assert.equal(keyOfText('Ready — click Open to start'), null);
  assert.equal(keyOfText('report.pdf'), null);
  setLang('en');
  assert.equal(keyOfText('Ready — click Open to start'), 'status.ready');
  setLang('ko');
});
