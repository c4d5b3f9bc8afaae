// The shell's interaction rules without the page: the window's key map as a
// function of the key and the state, the sidebar's width bounds and the
// immersive mode's timings. Loaded by chrome.js and by node:test.

export const SIDEBAR_START_WIDTH = 240;
export const SIDEBAR_MIN_WIDTH = 120;
export const SIDEBAR_MAX_WIDTH = 440;
// A collapse only remembers a width wider than this (a sidebar already near
// zero would otherwise expand to nothing).
export const SIDEBAR_REMEMBER_OVER = 10;
export const SIDEBAR_RENDER_DELAY_MS = 80;

export const CONTROLS_HIDE_MS = 2400;
export const CONTROLS_SHOW_DELAY_MS = 80;
export const TOP_EDGE_PX = 46;
export const REFIT_DELAY_MS = 120;
export const RESIZE_SYNC_MS = 120;
export const TOAST_MS = 2500;
export const COPIED_MS = 1200;

export const ZOOM_STEP = 0.1;
export const ROTATE_STEP = 90;

export function clampSidebarWidth(width) {
  if (!Number.isFinite(width)) return SIDEBAR_MIN_WIDTH;
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));
}

// The width a collapse stores: the set width when there is one, else the
// measured one; null when neither is worth keeping.
export function widthToRemember(setWidth, measuredWidth) {
  const set = Number.parseFloat(setWidth);
  const width = Number.isFinite(set) && set > 0 ? set : measuredWidth;
  return Number.isFinite(width) && width > SIDEBAR_REMEMBER_OVER ? width : null;
}

// The paging keys a text field keeps for itself (caret, selection, scroll).
const FIELD_KEYS = new Set([
  'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', ' ', 'Spacebar',
]);

// Whether the key map leaves a key to the focused text field: the paging keys
// and every plain printable character (letters, digits, signs). Escape, F11
// and the Ctrl zoom keys are not typing and still act.
export function fieldKeepsKey(key, { ctrl = false, meta = false } = {}) {
  if (ctrl || meta) return false;
  return FIELD_KEYS.has(key) || [...String(key)].length === 1;
}

// The fullscreen listener's part of the key map: "toggle" (F11), "sidebar"
// (S in immersive mode, not while a text field has the focus), "leave"
// (Escape, to be done only when the window or the document is in
// fullscreen), or null.
export function fullscreenKeyAction(key, immersive, { field = false, ctrl = false, meta = false } = {}) {
  if (key === 'F11') return 'toggle';
  if (key === 'Escape') return 'leave';
  if (field && fieldKeepsKey(key, { ctrl, meta })) return null;
  if ((key === 's' || key === 'S') && immersive && !ctrl && !meta) return 'sidebar';
  return null;
}

const isZoomIn = (key) => key === '=' || key === '+';
const isZoomOut = (key) => key === '-' || key === '_';

// The main listener's part of the key map.
//   event: {ctrl, meta}
//   state: {tab, pdfOpen, imageOpen, viewMode, spreadDir, field, zoomShown}:
//     `field` while a text field has the focus: it keeps its typing and
//     paging keys; `zoomShown` while the page zoom dialog is up: it pages and
//     zooms itself, so no key moves the reader behind it, and Escape only
//     closes dialogs.
// Answers {prevent, actions}: actions are [name, argument] pairs run in order
// ("zoomReaderBy", "setReaderZoom", "closeDialogs", "showEditPage" with the
// page delta, "stepImage", "stepPage").
export function keydownActions(key, { ctrl = false, meta = false } = {}, state = {}) {
  const {
    tab = 'read', pdfOpen = false, imageOpen = false, viewMode = 'single', spreadDir = 'ltr',
    field = false, zoomShown = false,
  } = state;
  const actions = [];
  const answer = (prevent = false) => ({ prevent, actions });
  if (zoomShown) return { prevent: false, actions: key === 'Escape' ? [['closeDialogs']] : [] };

  if ((ctrl || meta) && pdfOpen) {
    if (isZoomIn(key)) return { prevent: true, actions: [['zoomReaderBy', ZOOM_STEP]] };
    if (isZoomOut(key)) return { prevent: true, actions: [['zoomReaderBy', -ZOOM_STEP]] };
    if (key === '0') return { prevent: true, actions: [['setReaderZoom', 1]] };
  }
  if (key === 'Escape') actions.push(['closeDialogs']);
  if (field && fieldKeepsKey(key, { ctrl, meta })) return answer();

  if (tab === 'edit' && pdfOpen) {
    if (key === 'ArrowRight' || key === 'PageDown') actions.push(['showEditPage', 1]);
    else if (key === 'ArrowLeft' || key === 'PageUp') actions.push(['showEditPage', -1]);
    return answer();
  }
  if (tab !== 'read') return answer();

  if (imageOpen) {
    if (key === 'ArrowRight' || key === 'ArrowDown' || key === 'PageDown') {
      actions.push(['stepImage', 1]);
      return answer(true);
    }
    if (key === 'ArrowLeft' || key === 'ArrowUp' || key === 'PageUp') {
      actions.push(['stepImage', -1]);
      return answer(true);
    }
  }
  if (pdfOpen) {
    const reversed = viewMode === 'spread' && spreadDir === 'rtl';
    const paged = viewMode === 'single' || viewMode === 'spread';
    if (key === 'ArrowRight') actions.push(['stepPage', reversed ? -1 : 1]);
    else if (key === 'ArrowLeft') actions.push(['stepPage', reversed ? 1 : -1]);
    else if (paged && (key === 'ArrowDown' || key === 'PageDown')) actions.push(['stepPage', 1]);
    else if (paged && (key === 'ArrowUp' || key === 'PageUp')) actions.push(['stepPage', -1]);
  }
  return answer();
}

// The operation a view button calls: on the image viewer when an image is
// shown, else on the reader. Answers [name, argument] or null.
export function viewButtonAction(id, imageShown, fit = null) {
  const table = {
    fit: imageShown ? ['fitImage', fit] : ['setFitMode', fit],
    'zoom-in': imageShown ? ['zoomImage', ZOOM_STEP] : ['zoomReaderBy', ZOOM_STEP],
    'zoom-out': imageShown ? ['zoomImage', -ZOOM_STEP] : ['zoomReaderBy', -ZOOM_STEP],
    'rot-left': imageShown ? ['rotateImage', -ROTATE_STEP] : ['rotateReader', -ROTATE_STEP],
    'rot-right': imageShown ? ['rotateImage', ROTATE_STEP] : ['rotateReader', ROTATE_STEP],
    'rot-flip': imageShown ? ['flipImage'] : ['toggleReaderFlip'],
  };
  return table[id] ?? null;
}
