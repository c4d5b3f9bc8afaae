// Immersive fullscreen: the window in fullscreen, the tool bar shown over the
// content on demand, the sidebar as a drawer, the floating buttons and the
// hint toast. `toggleFs` is what the button, F11 and the video player call.
//
// The mode is the window's own fullscreen only, never the document's: in
// WebKitGTK a document in fullscreen is left by the web view itself on
// Escape, and the page never sees that key (its dialogs would stay open).
// With the window's fullscreen the page gets Escape in every engine. Every
// way out (Escape, F11, the floating button, the window manager) ends in
// `endImmersive`; the window manager's is seen in the window's state events.

import { isImageShown } from './entry.js';
import { drawGlyphs, setGlyph } from './glyphs.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { appWindow, byId, setStatus, pdfIsOpen } from './shell.js';
import {
  CONTROLS_HIDE_MS, CONTROLS_SHOW_DELAY_MS, TOP_EDGE_PX, REFIT_DELAY_MS, RESIZE_SYNC_MS, TOAST_MS,
} from './chrome_logic.js';

const SWITCH_FAILED = '전체화면 전환 실패';

export const fullscreenState = {
  hideTimer: 0,
  resizeTimer: 0,
  toastTimer: 0,
  // Whether the window was maximised before the mode: given back at its end.
  wasMaximized: false,
  // The status line before the mode, shown again at its end.
  statusBefore: null,
  // Set once the window manager confirmed the window's fullscreen, so that
  // only a later "not fullscreen" from it counts as a way out.
  confirmed: false,
  minimized: false,
};

const body = () => document.body;
export const isImmersive = () => body().classList.contains('immersive-fullscreen');

function documentFullscreen() {
  return Boolean(document.fullscreenElement || document.webkitFullscreenElement);
}

async function windowFullscreen() {
  return Boolean(await appWindow.isFullscreen());
}

// Fits the content again once the layout has followed the mode.
function refitLater() {
  setTimeout(() => {
    if (isImageShown()) features.fitImage?.('height');
    else if (pdfIsOpen()) features.renderReader?.();
    features.redrawImageEditor?.();
  }, REFIT_DELAY_MS);
}

function stopHideTimer() {
  clearTimeout(fullscreenState.hideTimer);
  fullscreenState.hideTimer = 0;
}

export function showImmersiveControls(keep = false) {
  if (!isImmersive()) return;
  body().classList.add('immersive-controls-visible');
  stopHideTimer();
  if (keep) return;
  fullscreenState.hideTimer = setTimeout(() => {
    fullscreenState.hideTimer = 0;
    if (byId('toolbar')?.matches(':hover')) return;
    body().classList.remove('immersive-controls-visible');
  }, CONTROLS_HIDE_MS);
}

export function applyImmersive(on) {
  const classes = body().classList;
  classes.toggle('immersive-fullscreen', on);
  classes.toggle('immersive-controls-visible', on);
  classes.remove('immersive-sidebar-open');
  byId('fs-float-controls')?.classList.toggle('hidden', !on);
  stopHideTimer();
  if (on) setTimeout(() => showImmersiveControls(false), CONTROLS_SHOW_DELAY_MS);
}

export function toggleImmersiveSidebar() {
  if (!isImmersive()) return;
  body().classList.toggle('immersive-sidebar-open');
  showImmersiveControls(true);
}

function toggleImmersiveControls() {
  if (!isImmersive()) return;
  stopHideTimer();
  body().classList.toggle('immersive-controls-visible');
}

export function showFullscreenToast() {
  let toast = byId('fs-toast');
  if (!toast) {
    toast = document.createElement('div');
    toast.id = 'fs-toast';
    document.body.appendChild(toast);
  }
  toast.textContent = t('fs.hint');
  toast.classList.add('show');
  clearTimeout(fullscreenState.toastTimer);
  fullscreenState.toastTimer = setTimeout(() => toast.classList.remove('show'), TOAST_MS);
}

export async function syncFullscreenButton() {
  let on;
  try {
    on = (await windowFullscreen()) || documentFullscreen();
  } catch {
    return;
  }
  const icon = byId('fs-ic');
  if (icon) {
    icon.dataset.glyph = on ? '🗗' : '⛶';
    setGlyph(icon, icon.dataset.glyph);
  }
  const key = on ? 'tool.fullscreenExit' : 'tool.fullscreen';
  const label = byId('fs-label');
  if (label) {
    label.dataset.i18n = key;
    label.textContent = t(key);
  }
  const button = byId('btn-fullscreen');
  if (button) {
    // The tooltip is the label, which narrow windows hide.
    button.dataset.i18nTitle = key;
    button.title = t(key);
    button.classList.toggle('on', on);
  }
}

async function enter() {
  fullscreenState.statusBefore = byId('status')?.textContent ?? null;
  fullscreenState.wasMaximized = false;
  try {
    if (await appWindow.isMaximized()) {
      fullscreenState.wasMaximized = true;
      await appWindow.unmaximize();
    }
  } catch { /* a maximized window still goes fullscreen */ }
  fullscreenState.confirmed = false;
  await appWindow.setFullscreen(true);
  applyImmersive(true);
  refitLater();
  setStatus(t('fs.enter'));
  showFullscreenToast();
}

// The one end of the mode, whichever way out was taken: the classes off, the
// content refitted, the document's status line back and the window's earlier
// maximised state restored.
async function endImmersive() {
  if (!isImmersive()) return;
  fullscreenState.confirmed = false;
  applyImmersive(false);
  refitLater();
  const status = byId('status');
  if (status && status.textContent === t('fs.enter') && fullscreenState.statusBefore !== null) {
    setStatus(fullscreenState.statusBefore);
  }
  fullscreenState.statusBefore = null;
  if (fullscreenState.wasMaximized) {
    fullscreenState.wasMaximized = false;
    try {
      if (!(await appWindow.isMaximized())) await appWindow.toggleMaximize();
    } catch { /* the window stays as it is */ }
  }
}

async function leave() {
  // An element the video player put in fullscreen leaves with the mode.
  if (documentFullscreen()) {
    try { await document.exitFullscreen(); } catch { /* the window still leaves */ }
  }
  await appWindow.setFullscreen(false);
  await endImmersive();
}

export async function setImmersiveFullscreen(on) {
  try {
    await (on ? enter() : leave());
  } catch (err) {
    console.error('fullscreen failed', err);
    setStatus(SWITCH_FAILED);
  }
  await syncFullscreenButton();
}

// True for either kind: the video player may still put its own element in
// document fullscreen.
export async function isAnyFullscreen() {
  if (documentFullscreen()) return true;
  try {
    return await windowFullscreen();
  } catch {
    return false;
  }
}

export async function toggleFs() {
  return setImmersiveFullscreen(!(await isAnyFullscreen()));
}

// The window manager's changes: leaving fullscreen by its means ends the
// mode; the shown pages are drawn again after a restore from minimised.
async function onWindowState({ payload }) {
  if (payload.fullscreen) {
    fullscreenState.confirmed = true;
  } else if (fullscreenState.confirmed && isImmersive()) {
    await endImmersive();
  }
  const restored = fullscreenState.minimized && !payload.minimized;
  fullscreenState.minimized = Boolean(payload.minimized);
  if (restored) features.showReaderAgain?.();
  await syncFullscreenButton();
}

let wired = false;

export function wireFullscreen() {
  if (wired) return;
  wired = true;
  drawGlyphs();
  byId('btn-fullscreen')?.addEventListener('click', () => { toggleFs(); });
  byId('fs-float-menu')?.addEventListener('click', toggleImmersiveControls);
  byId('fs-float-sidebar')?.addEventListener('click', toggleImmersiveSidebar);
  byId('fs-float-exit')?.addEventListener('click', () => { setImmersiveFullscreen(false); });
  document.addEventListener('mousemove', (event) => {
    if (event.clientY <= TOP_EDGE_PX && isImmersive()) showImmersiveControls(false);
  });
  // An element's own fullscreen (the video player's) only changes the button.
  document.addEventListener('fullscreenchange', () => { syncFullscreenButton(); });
  appWindow.onStateChanged?.(onWindowState)?.catch(() => {});
  appWindow.onResized(() => {
    clearTimeout(fullscreenState.resizeTimer);
    fullscreenState.resizeTimer = setTimeout(syncFullscreenButton, RESIZE_SYNC_MS);
  }).catch(() => {});
  appWindow.onFocusChanged(() => { syncFullscreenButton(); }).catch(() => {});
}

provide({ toggleFs, syncFullscreenButton, setImmersiveFullscreen, toggleImmersiveSidebar, showImmersiveControls });
