import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  rangeBetween, clickedSelection, selectionLabel, menuPosition, rotationText, rotatedOnce, sortedByUids,
  extractOrder, viewOrder, wholeDocumentOrder, unusedDocuments, addFileFilters,
} from '../../../ui/src/organize_logic.js';

const uids = [11, 12, 13, 14, 15, 16];

test('clicks select, toggle and range from the anchor', () => {
  const cases = [
    // [selected before, anchor, clicked, modifiers, selected after]
    [[], null, 12, {}, [12]],
    [[12], 12, 15, { range: true }, [12, 13, 14, 15]],
    [[12, 13, 14, 15], 15, 11, { range: true }, [11, 12, 13, 14, 15]],
    [[11, 12, 13], 13, 12, { toggle: true }, [11, 13]],
    [[11, 13], 13, 16, { toggle: true }, [11, 13, 16]],
    [[11, 13], 99, 13, { range: true }, [11, 12, 13]],
    [[11, 13], null, 14, { range: true }, [14]],
    [[11, 13], 13, 14, { toggle: true, range: true }, [11, 13, 14]],
    [[11, 13], 13, 15, {}, [15]],
  ];
  for (const [selected, anchor, uid, modifiers, expected] of cases) {
    const next = clickedSelection({ uids, selected: new Set(selected), anchor, uid, ...modifiers });
    assert.deepEqual([...next].sort(), expected, JSON.stringify({ selected, anchor, uid, modifiers }));
  }
  assert.deepEqual(rangeBetween(uids, 15, 12), [12, 13, 14, 15]);
  assert.deepEqual(rangeBetween(uids, 12, 99), []);
});

test('labels, menu place, rotations', () => {
  assert.equal(selectionLabel(12, 3, '선택'), '12 · 선택 3');
  assert.equal(selectionLabel(12, 0, '선택'), '12');
  const win = { innerWidth: 1000, innerHeight: 800 };
  assert.deepEqual(menuPosition({ x: 100, y: 120 }, { width: 150, height: 140 }, win), { left: 100, top: 120 });
  assert.deepEqual(menuPosition({ x: 990, y: 790 }, { width: 150, height: 140 }, win), { left: 842, top: 652 });
  const seen = [];
  let rotate = 0;
  for (let i = 0; i < 4; i++) {
    rotate = rotatedOnce(rotate);
    seen.push(rotationText(rotate));
  }
  assert.deepEqual(seen, ['90°', '180°', '270°', '']);
});

test('page orders for Extract, Save and Print', () => {
  const items = [
    { uid: 1, src: 'base', page: 3, rotate: 270, added: false },
    { uid: 2, src: 0, page: 0, rotate: 0, added: true },
  ];
  assert.deepEqual(extractOrder(items), [{ src: 'base', page: 3, rotate: 270 }, { src: 0, page: 0, rotate: 0 }]);
  assert.deepEqual(viewOrder(items, 90, true), [
    { src: 'base', page: 3, rotate: 0, flipH: true }, { src: 0, page: 0, rotate: 90, flipH: true },
  ]);
  assert.deepEqual(wholeDocumentOrder(2, 180, false), [
    { src: 'base', page: 0, rotate: 180, flipH: false }, { src: 'base', page: 1, rotate: 180, flipH: false },
  ]);
  assert.deepEqual(sortedByUids(items, [2, 1]).map((i) => i.uid), [2, 1]);
});

test('documents whose last card went are released, once', () => {
  const a = { name: 'a' };
  const b = { name: 'b' };
  const before = [{ _doc: a }, { _doc: a }, { _doc: b }, {}];
  assert.deepEqual(unusedDocuments(before, [{ _doc: b }]), [a]);
  assert.deepEqual(unusedDocuments(before, []), [a, b]);
  assert.deepEqual(addFileFilters(['png']).map((f) => f.extensions), [['pdf', 'png'], ['pdf'], ['png']]);
});
