import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  keydownActions, fullscreenKeyAction, fieldKeepsKey, clampSidebarWidth, widthToRemember, viewButtonAction,
} from '../../../ui/src/chrome_logic.js';

const NONE = {};
const CTRL = { ctrl: true };
const META = { meta: true };
const PDF = { tab: 'read', pdfOpen: true, viewMode: 'single', spreadDir: 'ltr' };
const IMAGE = { tab: 'read', imageOpen: true };
const EDIT = { tab: 'edit', pdfOpen: true };
const view = (viewMode, spreadDir = 'ltr') => ({ ...PDF, viewMode, spreadDir });
const CLOSE = ['closeDialogs'];

// key, modifiers, state (tab, what is open, view mode, direction) -> [prevent, actions]
const KEY_CASES = [
  // Zoom keys act only with a PDF open, in any tab; other Ctrl keys go on.
  ['=', CTRL, PDF, true, [['zoomReaderBy', 0.1]]],
  ['+', META, PDF, true, [['zoomReaderBy', 0.1]]],
  ['-', CTRL, EDIT, true, [['zoomReaderBy', -0.1]]],
  ['_', CTRL, PDF, true, [['zoomReaderBy', -0.1]]],
  ['0', CTRL, PDF, true, [['setReaderZoom', 1]]],
  ['+', CTRL, IMAGE, false, []],
  ['0', CTRL, { tab: 'read' }, false, []],
  ['+', NONE, PDF, false, []],
  ['ArrowRight', CTRL, PDF, false, [['stepPage', 1]]],
  // Escape closes the dialogs and goes on to the rows below.
  ['Escape', NONE, { tab: 'read' }, false, [CLOSE]],
  ['Escape', NONE, PDF, false, [CLOSE]],
  ['Escape', NONE, EDIT, false, [CLOSE]],
  // The typeset tab takes every key while a PDF is open.
  ['ArrowRight', NONE, EDIT, false, [['showEditPage', 1]]],
  ['PageDown', NONE, EDIT, false, [['showEditPage', 1]]],
  ['ArrowLeft', NONE, EDIT, false, [['showEditPage', -1]]],
  ['PageUp', NONE, EDIT, false, [['showEditPage', -1]]],
  ['ArrowDown', NONE, EDIT, false, []],
  ['ArrowRight', NONE, { tab: 'edit' }, false, []],
  ['ArrowRight', NONE, { ...PDF, tab: 'organize' }, false, []],
  // An image steps through its folder, default prevented.
  ['ArrowRight', NONE, IMAGE, true, [['stepImage', 1]]],
  ['ArrowDown', NONE, IMAGE, true, [['stepImage', 1]]],
  ['PageDown', NONE, IMAGE, true, [['stepImage', 1]]],
  ['ArrowLeft', NONE, IMAGE, true, [['stepImage', -1]]],
  ['ArrowUp', NONE, IMAGE, true, [['stepImage', -1]]],
  ['PageUp', NONE, IMAGE, true, [['stepImage', -1]]],
  ['Home', NONE, IMAGE, false, []],
  ['ArrowRight', NONE, { ...IMAGE, tab: 'edit' }, false, []],
  // A PDF pages left and right in every view, reversed in a right-to-left spread.
  ['ArrowRight', NONE, PDF, false, [['stepPage', 1]]],
  ['ArrowLeft', NONE, PDF, false, [['stepPage', -1]]],
  ['ArrowRight', NONE, view('spread', 'rtl'), false, [['stepPage', -1]]],
  ['ArrowLeft', NONE, view('spread', 'rtl'), false, [['stepPage', 1]]],
  ['ArrowRight', NONE, view('spread'), false, [['stepPage', 1]]],
  ['ArrowRight', NONE, view('vertical', 'rtl'), false, [['stepPage', 1]]],
  ['ArrowLeft', NONE, view('grid'), false, [['stepPage', -1]]],
  // Up and down page only in the single and spread views.
  ['ArrowDown', NONE, PDF, false, [['stepPage', 1]]],
  ['PageDown', NONE, view('spread', 'rtl'), false, [['stepPage', 1]]],
  ['ArrowUp', NONE, view('spread'), false, [['stepPage', -1]]],
  ['PageUp', NONE, PDF, false, [['stepPage', -1]]],
  ['ArrowDown', NONE, view('vertical'), false, []],
  ['PageUp', NONE, view('horizontal'), false, []],
  ['ArrowUp', NONE, view('grid'), false, []],
  ['ArrowRight', NONE, { tab: 'read' }, false, []],
  ['F11', NONE, PDF, false, []],
];

test('the main key map', () => {
  for (const [key, mods, state, prevent, actions] of KEY_CASES) {
    const got = keydownActions(key, mods, state);
    assert.deepEqual(got, { prevent, actions }, `${key} ${JSON.stringify(mods)} ${JSON.stringify(state)}`);
  }
});

test('the fullscreen keys', () => {
  const cases = [
    ['F11', false, 'toggle'], ['F11', true, 'toggle'],
    ['s', true, 'sidebar'], ['S', true, 'sidebar'], ['s', false, null],
    ['Escape', false, 'leave'], ['Escape', true, 'leave'],
    ['ArrowRight', true, null], ['f', true, null],
  ];
  for (const [key, immersive, expected] of cases) {
    assert.equal(fullscreenKeyAction(key, immersive), expected, `${key} ${immersive}`);
  }
});

// Both listeners' answer for one key press: the fullscreen action, then the
// main map's actions.
function wholeMap(key, { field = false, immersive = false, zoomShown = false, ctrl = false } = {}, state = {}) {
  return {
    fullscreen: fullscreenKeyAction(key, immersive, { field, ctrl }),
    ...keydownActions(key, { ctrl }, { ...state, field, zoomShown }),
  };
}

const ANY = { tab: 'read' };
const ORGANIZE = { ...PDF, tab: 'organize' };
const out = (fullscreen, prevent, actions) => ({ fullscreen, prevent, actions });

// key, (field, immersive, dialog shown, ctrl), (tab, open kind) -> answer
const WHOLE_CASES = [
  // A focused text field keeps its typing and paging keys, in every tab and
  // for every kind of file, immersive or not.
  ['s', { field: true, immersive: true }, PDF, out(null, false, [])],
  ['S', { field: true, immersive: true }, IMAGE, out(null, false, [])],
  ['f', { field: true, immersive: true }, PDF, out(null, false, [])],
  ['ArrowDown', { field: true, immersive: true }, PDF, out(null, false, [])],
  ['ArrowRight', { field: true }, PDF, out(null, false, [])],
  ['PageDown', { field: true }, view('spread'), out(null, false, [])],
  ['ArrowLeft', { field: true }, IMAGE, out(null, false, [])],
  ['ArrowUp', { field: true }, IMAGE, out(null, false, [])],
  ['ArrowRight', { field: true }, EDIT, out(null, false, [])],
  ['PageUp', { field: true }, EDIT, out(null, false, [])],
  ['Home', { field: true }, PDF, out(null, false, [])],
  [' ', { field: true, immersive: true }, PDF, out(null, false, [])],
  ['ArrowRight', { field: true }, ORGANIZE, out(null, false, [])],
  // Escape, F11 and the Ctrl zoom keys still act from a field.
  ['Escape', { field: true, immersive: true }, PDF, out('leave', false, [CLOSE])],
  ['Escape', { field: true }, EDIT, out('leave', false, [CLOSE])],
  ['F11', { field: true }, IMAGE, out('toggle', false, [])],
  ['=', { field: true, ctrl: true }, PDF, out(null, true, [['zoomReaderBy', 0.1]])],
  // Outside a field the same keys act.
  ['s', { immersive: true }, PDF, out('sidebar', false, [])],
  ['s', {}, PDF, out(null, false, [])],
  ['ArrowDown', { immersive: true }, PDF, out(null, false, [['stepPage', 1]])],
  ['ArrowLeft', {}, IMAGE, out(null, true, [['stepImage', -1]])],
  ['ArrowRight', {}, EDIT, out(null, false, [['showEditPage', 1]])],
  ['Escape', {}, ANY, out('leave', false, [CLOSE])],
  // The page zoom dialog shown: no key pages or zooms what is behind it,
  // whichever keys it handles itself; Escape closes the dialogs.
  ['ArrowDown', { zoomShown: true }, PDF, out(null, false, [])],
  ['ArrowUp', { zoomShown: true }, view('spread'), out(null, false, [])],
  ['ArrowRight', { zoomShown: true }, PDF, out(null, false, [])],
  ['PageDown', { zoomShown: true }, EDIT, out(null, false, [])],
  ['ArrowRight', { zoomShown: true }, IMAGE, out(null, false, [])],
  ['+', { zoomShown: true, ctrl: true }, PDF, out(null, false, [])],
  ['0', { zoomShown: true, ctrl: true }, PDF, out(null, false, [])],
  ['Escape', { zoomShown: true, immersive: true }, PDF, out('leave', false, [CLOSE])],
  ['s', { zoomShown: true, immersive: true }, PDF, out('sidebar', false, [])],
  ['F11', { zoomShown: true }, PDF, out('toggle', false, [])],
];

test('the whole key map across focus, tab, file, dialog and mode', () => {
  for (const [key, context, state, expected] of WHOLE_CASES) {
    assert.deepEqual(wholeMap(key, context, state), expected, `${JSON.stringify(key)} ${JSON.stringify(context)} ${JSON.stringify(state)}`);
  }
});

test('which keys a text field keeps', () => {
  const cases = [
    ['a', {}, true], ['S', {}, true], ['1', {}, true], [' ', {}, true], ['ㅎ', {}, true],
    ['ArrowLeft', {}, true], ['End', {}, true], ['PageUp', {}, true],
    ['Escape', {}, false], ['F11', {}, false], ['Enter', {}, false], ['Tab', {}, false],
    ['+', { ctrl: true }, false], ['0', { meta: true }, false],
  ];
  for (const [key, mods, expected] of cases) assert.equal(fieldKeepsKey(key, mods), expected, key);
});

test('sidebar width bounds and the width a collapse keeps', () => {
  for (const [width, expected] of [[300, 300], [119, 120], [-40, 120], [441, 440], [2000, 440], [120, 120], [NaN, 120]]) {
    assert.equal(clampSidebarWidth(width), expected, String(width));
  }
  const cases = [
    ['300px', 240, 300], ['', 240, 240], ['', 10, null], ['', 11, 11], ['0px', 0, null], ['abc', 250.5, 250.5],
  ];
  for (const [set, measured, expected] of cases) {
    assert.equal(widthToRemember(set, measured), expected, `${set} ${measured}`);
  }
});

test('view buttons go to the image viewer while an image is shown', () => {
  const cases = [
    ['fit', false, 'width', ['setFitMode', 'width']],
    ['fit', true, 'height', ['fitImage', 'height']],
    ['zoom-in', false, null, ['zoomReaderBy', 0.1]],
    ['zoom-in', true, null, ['zoomImage', 0.1]],
    ['zoom-out', false, null, ['zoomReaderBy', -0.1]],
    ['zoom-out', true, null, ['zoomImage', -0.1]],
    ['rot-left', false, null, ['rotateReader', -90]],
    ['rot-left', true, null, ['rotateImage', -90]],
    ['rot-right', false, null, ['rotateReader', 90]],
    ['rot-right', true, null, ['rotateImage', 90]],
    ['rot-flip', false, null, ['toggleReaderFlip']],
    ['rot-flip', true, null, ['flipImage']],
    ['btn-open', false, null, null],
  ];
  for (const [id, imageShown, fit, expected] of cases) {
    assert.deepEqual(viewButtonAction(id, imageShown, fit), expected, `${id} ${imageShown}`);
  }
});
