import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { uiStrings } from '../../../ui/src/strings.js';
import { placeholdersOf } from '../../../ui/src/helpers.js';
import { t, setLang, toggleLang } from '../../../ui/src/i18n.js';

const ui = fileURLToPath(new URL('../../../ui/', import.meta.url));
const koKeys = Object.keys(uiStrings.ko);
const enKeys = Object.keys(uiStrings.en);

const GROUP_COUNTS = {
  menu: 3, tab: 4, tool: 13, view: 5, fit: 2, lang: 1, empty: 1, status: 12, organize: 3, save: 1, fs: 2,
  rot: 2, help: 12, about: 5, dir: 2, pdfPassword: 7, common: 1, ctx: 4, print: 2, compress: 10,
  text: 2, ocr: 1, pdfExcel: 18, video: 6, ie: 45, settings: 12, edit: 13, btn: 1, fav: 21,
  vault: 34, upd: 15, confirm: 3,
};

test('both languages have the same keys', () => {
  assert.deepEqual([...enKeys].sort(), [...koKeys].sort());
  assert.deepEqual(Object.keys(uiStrings).sort(), ['en', 'ko']);
});

test('263 keys in the groups of the table', () => {
  assert.equal(koKeys.length, 263);
  const counts = {};
  for (const key of koKeys) {
    assert.match(key, /^[a-z][A-Za-z]*\.[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)?$/, key);
    const group = key.split('.')[0];
    counts[group] = (counts[group] || 0) + 1;
  }
  assert.deepEqual(counts, GROUP_COUNTS);
});

test('texts are plain and not empty; placeholders agree', () => {
  for (const key of koKeys) {
    for (const lang of ['ko', 'en']) {
      const text = uiStrings[lang][key];
      assert.equal(typeof text, 'string', `${lang} ${key}`);
      assert.ok(text.trim().length > 0, `${lang} ${key} is empty`);
      assert.doesNotMatch(text, /<[a-z/!]/i, `${lang} ${key} holds markup`);
    }
    assert.deepEqual(placeholdersOf(uiStrings.en[key]).sort(), placeholdersOf(uiStrings.ko[key]).sort(), key);
  }
  assert.deepEqual(placeholdersOf(uiStrings.ko['pdfExcel.doneDetail']), ['pages', 'sheets']);
  assert.deepEqual(placeholdersOf(uiStrings.en['pdfExcel.pageSummary']), ['selected', 'total']);
});

test('the shell texts', () => {
  const cases = [
    ['status.ready', '준비됨 — 「열기」로 시작하세요', 'Ready — click Open to start'],
    ['lang.toggle', 'EN', '한'],
    ['status.unsupported', '지원하지 않는 형식입니다', 'Unsupported format'],
    ['empty.hint', '「열기」를 눌러 PDF를 선택하세요',
      '📂 Click Open to choose a file\n\nPDF · images · videos are supported'],
    ['organize.fromImage', '이미지를 PDF로 변환했습니다. 다른 파일을 추가하거나 저장하세요.',
      'Converted image to PDF. Add more files or save.'],
  ];
  for (const [key, ko, en] of cases) {
    assert.equal(uiStrings.ko[key], ko, key);
    assert.equal(uiStrings.en[key], en, key);
  }
});

function usedKeys() {
  const used = new Map();
  const note = (key, where) => used.set(key, where);
  const html = readFileSync(`${ui}index.html`, 'utf8');
  for (const m of html.matchAll(/data-i18n(?:-title|-ph)?="([^"]+)"/g)) note(m[1], 'index.html');
  for (const name of readdirSync(`${ui}src`).filter((n) => n.endsWith('.js') && n !== 'strings.js')) {
    const code = readFileSync(`${ui}src/${name}`, 'utf8');
    for (const m of code.matchAll(/\bt\(\s*['"]([^'"]+)['"]/g)) note(m[1], name);
    for (const m of code.matchAll(/data-i18n(?:-title|-ph)?=["']([^"']+)["']/g)) note(m[1], name);
    for (const m of code.matchAll(/dataset\.i18n(?:Title|Ph)?\s*=\s*['"]([^'"]+)['"]/g)) note(m[1], name);
  }
  return used;
}

test('every key the page and the code use exists', () => {
  const used = usedKeys();
  assert.ok(used.size > 40, `only ${used.size} keys found`);
  for (const [key, where] of used) assert.ok(Object.hasOwn(uiStrings.ko, key), `${key} (${where})`);
});

test('t, setLang and toggleLang', () => {
  assert.equal(setLang('en'), 'en');
  assert.equal(t('menu.open'), 'Open');
  assert.equal(t('no.suchKey'), 'no.suchKey');
  assert.equal(t('pdfExcel.selectedRunning', { count: 4 }), 'Extracting 4 selected pages to Excel...');
  assert.equal(toggleLang(), 'ko');
  assert.equal(t('menu.open'), '열기');
  assert.equal(setLang('fr'), 'ko');
  assert.equal(setLang('toString'), 'ko');
  assert.equal(toggleLang(), 'en');
  setLang('ko');
});
