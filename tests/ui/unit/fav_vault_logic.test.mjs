import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  newFavSpaceId, favItemIcon, vaultItemIcon, withoutCopyNumber, vaultItemExt, vaultKindOf,
  vaultDisplayName, passwordLongEnough, resetConfirmed, vaultErrorText, escapeHtml, keptSpaces,
  favTargetPathOf, fileRowsHtml,
} from '../../../ui/src/fav_vault_logic.js';

test('newFavSpaceId: "s", the time in base 36, up to four random digits', () => {
  const now = Date.UTC(2026, 0, 1);
  const cases = [
    [0.123456789, `s${now.toString(36)}${(0.123456789).toString(36).slice(2, 6)}`],
    [0.5, `s${now.toString(36)}i`],
    [0, `s${now.toString(36)}`],
  ];
  for (const [random, id] of cases) assert.equal(newFavSpaceId(now, random), id, String(random));
  assert.match(newFavSpaceId(), /^s[0-9a-z]+$/);
  assert.notEqual(newFavSpaceId(now, 0.25), newFavSpaceId(now, 0.75));
});

test('favorites and vault icons differ on the rarer video extensions', () => {
  const cases = [
    // ext, favorites, vault
    ['pdf', '📄', '📄'],
    ['mp4', '🎬', '🎬'],
    ['webm', '🎬', '🎬'],
    ['mkv', '🎬', '🎬'],
    ['mov', '🎬', '🎬'],
    ['m4v', '🎬', '🖼️'],
    ['ogg', '🎬', '🖼️'],
    ['ogv', '🎬', '🖼️'],
    ['png', '🖼️', '🖼️'],
    ['', '🖼️', '🖼️'],
    ['pdf (1)', '🖼️', '🖼️'],
  ];
  for (const [ext, fav, vault] of cases) {
    assert.equal(favItemIcon(ext), fav, `favorites ${ext}`);
    assert.equal(vaultItemIcon(ext), vault, `vault ${ext}`);
  }
});

test('a numbered vault copy opens and shows by its original kind', () => {
  const cases = [
    // name, ext as listed, kind, icon ext
    ['a.pdf (1)', 'pdf (1)', 'pdf', 'pdf'],
    ['a (1).pdf', 'pdf', 'pdf', 'pdf'],
    ['a.pdf (1) (2)', 'pdf (1) (2)', 'unknown', 'pdf (1)'],
    ['a.pdf (x)', 'pdf (x)', 'unknown', 'pdf (x)'],
    ['photo.PNG (12)', 'png (12)', 'image', 'png'],
    ['clip.mp4 (3)', 'mp4 (3)', 'video', 'mp4'],
    ['README', '', 'unknown', ''],
    ['a.pdf(1)', 'pdf(1)', 'unknown', 'pdf(1)'],
  ];
  for (const [name, ext, kind, iconExt] of cases) {
    assert.equal(vaultKindOf(name), kind, name);
    assert.equal(vaultItemExt({ name, ext }), iconExt, name);
  }
  assert.equal(withoutCopyNumber('a.pdf (1) (2)'), 'a.pdf (1)');
});

test('vault display name: the name, else the stored name without ".enc"', () => {
  assert.equal(vaultDisplayName('a.pdf (1).enc', 'a.pdf (1)'), 'a.pdf (1)');
  assert.equal(vaultDisplayName('b.png.enc', ''), 'b.png');
  assert.equal(vaultDisplayName('c.enc.enc', undefined), 'c.enc');
});

test('passwords are counted in code points', () => {
  const cases = [
    ['가나다라', true],
    ['가나다', false],
    ['abcd', true],
    ['abc', false],
    ['😀😀😀', false],
    ['😀😀😀😀', true],
    ['', false],
  ];
  for (const [text, ok] of cases) assert.equal(passwordLongEnough(text), ok, text);
  assert.equal('😀😀😀'.length, 6);
});

test('the reset opens for the current keyword or DELETE, trimmed', () => {
  const cases = [
    [' DELETE ', '삭제확인', true],
    ['삭제확인', '삭제확인', true],
    ['delete', '삭제확인', false],
    ['', '삭제확인', false],
    ['   ', '삭제확인', false],
    ['DELETE', 'DELETE', true],
    ['삭제확인', 'DELETE', false],
    ['\t삭제확인\n', '삭제확인', true],
  ];
  for (const [typed, keyword, open] of cases) assert.equal(resetConfirmed(typed, keyword), open, JSON.stringify(typed));
});

test('vault message lines drop the first "Error: "', () => {
  assert.equal(vaultErrorText('Error: 비밀번호가 올바르지 않습니다'), '비밀번호가 올바르지 않습니다');
  assert.equal(vaultErrorText('비밀번호가 올바르지 않습니다'), '비밀번호가 올바르지 않습니다');
  assert.equal(vaultErrorText(new Error('Error: a Error: b')), 'a Error: b');
});

test('escapeHtml replaces &, <, > and "', () => {
  assert.equal(escapeHtml(`<a href="x">&'</a>`), '&lt;a href=&quot;x&quot;&gt;&amp;\'&lt;/a&gt;');
  assert.equal(escapeHtml(null), '');
});

test('private spaces are dropped on load', () => {
  const spaces = [
    { id: 'a', name: 'A', kind: 'private', path: '' },
    { id: 'b', name: 'B', kind: 'folder', path: '/x' },
    { id: 'c', name: 'C', kind: 'Private', path: '/y' },
  ];
  assert.deepEqual(keptSpaces(spaces).map((s) => s.id), ['b', 'c']);
  assert.deepEqual(keptSpaces(undefined), []);
});

test('favorites copy only files with a disk path of their own', () => {
  const cases = [
    [{ type: 'pdf', path: '/d/a.pdf', fromVault: false }, '/d/a.pdf'],
    [{ type: 'pdf', path: 'a.pdf', fromVault: true }, null],
    [{ type: null, path: null, fromVault: false }, null],
    [null, null],
  ];
  for (const [media, path] of cases) assert.equal(favTargetPathOf(media), path, JSON.stringify(media));
});

test('file rows: fixed markup, every name escaped, rows numbered in order', () => {
  const html = fileRowsHtml([{ icon: '📄', name: '<b>&"x"</b>' }, { icon: '🖼️', name: "it's" }], '제거 "x"');
  assert.equal(html,
    '<div class="fav-item" data-row="0"><span class="fav-item-ic">📄</span>'
    + '<span class="fav-item-name">&lt;b&gt;&amp;&quot;x&quot;&lt;/b&gt;</span>'
    + '<button class="fav-item-del" title="제거 &quot;x&quot;">✕</button></div>'
    + '<div class="fav-item" data-row="1"><span class="fav-item-ic">🖼️</span>'
    + '<span class="fav-item-name">it\'s</span><button class="fav-item-del" title="제거 &quot;x&quot;">✕</button></div>');
  assert.equal(fileRowsHtml([]), '');
  assert.match(fileRowsHtml([{ icon: 'a', name: 'b' }]), /<button class="fav-item-del">/);
});
