// Immersive fullscreen: the window and the document in fullscreen, the tool
// bar shown over the content on demand, the sidebar as a drawer, the floating
// buttons and the hint toast. `toggleFs` is what the button, F11 and the video
// player call.

import { isImageShown } from './entry.js';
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
  // Set while this module leaves the document fullscreen itself, so the
  // change is not taken for the web view's own way out.
  leaving: false,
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
  if (icon) icon.textContent = on ? '🗗' : '⛶';
  const label = byId('fs-label');
  if (label) {
    const key = on ? 'tool.fullscreenExit' : 'tool.fullscreen';
    label.dataset.i18n = key;
    label.textContent = t(key);
  }
  byId('btn-fullscreen')?.classList.toggle('on', on);
}

async function enter() {
  try {
    if (await appWindow.isMaximized()) await appWindow.unmaximize();
  } catch { /* a maximized window still goes fullscreen */ }
  await appWindow.setFullscreen(true);
  const root = document.documentElement;
  if (!documentFullscreen() && document.fullscreenEnabled && typeof root.requestFullscreen === 'function') {
    try { await root.requestFullscreen(); } catch { /* the window alone is fullscreen then */ }
  }
  applyImmersive(true);
  refitLater();
  setStatus(t('fs.enter'));
  showFullscreenToast();
}

async function leave() {
  if (documentFullscreen()) {
    fullscreenState.leaving = true;
    try { await document.exitFullscreen(); } catch { /* the window still leaves */ }
    fullscreenState.leaving = false;
  }
  await appWindow.setFullscreen(false);
  applyImmersive(false);
  refitLater();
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

// The web view's own way out of the document fullscreen ends the mode too.
async function onDocumentFullscreenChange() {
  if (!documentFullscreen() && !fullscreenState.leaving) {
    try {
      if (await windowFullscreen()) await appWindow.setFullscreen(false);
    } catch { /* the classes still follow */ }
    applyImmersive(false);
  }
  await syncFullscreenButton();
}

let wired = false;

export function wireFullscreen() {
  if (wired) return;
  wired = true;
  byId('btn-fullscreen')?.addEventListener('click', () => { toggleFs(); });
  byId('fs-float-menu')?.addEventListener('click', toggleImmersiveControls);
  byId('fs-float-sidebar')?.addEventListener('click', toggleImmersiveSidebar);
  byId('fs-float-exit')?.addEventListener('click', () => { setImmersiveFullscreen(false); });
  document.addEventListener('mousemove', (event) => {
    if (event.clientY <= TOP_EDGE_PX && isImmersive()) showImmersiveControls(false);
  });
  document.addEventListener('fullscreenchange', onDocumentFullscreenChange);
  appWindow.onResized(() => {
    clearTimeout(fullscreenState.resizeTimer);
    fullscreenState.resizeTimer = setTimeout(syncFullscreenButton, RESIZE_SYNC_MS);
  }).catch(() => {});
  appWindow.onFocusChanged(() => { syncFullscreenButton(); }).catch(() => {});
}

provide({ toggleFs, syncFullscreenButton, setImmersiveFullscreen, toggleImmersiveSidebar, showImmersiveControls });
