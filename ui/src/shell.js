// The page frame: status line, title-bar buttons, tabs, the tool states by
// the kind of the open file, the Open button and the one opener every way a
// file arrives goes through (openPathSmart). Feature operations are looked up
// in the registry when called, so each works as soon as its module is in.

import {
  currentMedia, setWindowTitle, getAppWindow, showImageFile, openVideo, stopVideo,
  imageToPdfLazy, mediaKindOf, baseName, extOf, queueOpen,
} from './entry.js';
import { openDialog, saveDialog, dialogPathOf, backendFetch, updaterCheck, restartApp, appVersion } from './bridge.js';
import { openFilters, errorText } from './helpers.js';
import { t, toggleLang, currentLang } from './i18n.js';
import { features } from './registry.js';

export { openDialog, saveDialog, dialogPathOf, backendFetch, updaterCheck, restartApp, appVersion };

export const byId = (id) => document.getElementById(id);

// The status line is one line; its tooltip holds the whole text.
export function setStatus(text) {
  const status = byId('status');
  if (!status) return;
  status.textContent = String(text);
  status.title = String(text);
}

// Resolves once the page has painted what was just set (a status line
// before a long request), so the user sees it at once. A page that paints
// no frames (minimised) goes on after a moment.
const PAINT_WAIT_MS = 100;
export function afterPaint() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, PAINT_WAIT_MS);
  });
}

// The window handle, taken once when the main module loads.
export const appWindow = getAppWindow();

export let currentTab = 'read';

const TAB_VIEWS = { read: 'read-view', organize: 'organize-view', edit: 'edit-view', imgedit: 'imgedit-view' };
const TAB_TOOLS = { read: 'read-tools', organize: 'organize-tools', edit: 'edit-tools' };

// Whether the reader holds a document; without a reader, whether a PDF was opened.
export function pdfIsOpen() {
  const reader = features.readerState;
  return reader ? reader.pdfDoc != null : currentMedia.type === 'pdf';
}

function show(el, visible) {
  if (el) el.classList.toggle('hidden', !visible);
}

function showAll(selector, visible) {
  document.querySelectorAll(selector).forEach((el) => show(el, visible));
}

async function prepareOrganizeTab() {
  if (pdfIsOpen()) {
    show(byId('organize-empty'), false);
    show(byId('page-grid'), true);
    showAll('.organize-hint', true);
    const items = features.organizeState?.items;
    if (!items || items.length === 0) features.buildOrganizeItems?.();
    features.renderPageGrid?.();
  } else if (currentMedia.type === 'image' && currentMedia.bytes) {
    show(byId('organize-empty'), false);
    show(byId('page-grid'), true);
    const { bytes } = currentMedia;
    const pdf = await imageToPdfLazy(bytes, extOf(currentMedia.path));
    // Another file opened meanwhile: the organizer is its open's to fill.
    if (currentMedia.bytes !== bytes) return;
    features.clearOrganize?.();
    await features.appendPdfToOrganize?.(pdf);
    features.renderPageGrid?.();
    setStatus(t('organize.fromImage'));
  } else {
    show(byId('organize-empty'), true);
    show(byId('page-grid'), false);
    showAll('.organize-hint', false);
  }
}

async function prepareEditTab() {
  const open = pdfIsOpen();
  show(byId('edit-empty'), !open);
  show(byId('edit-stage-wrap'), open);
  showAll('.edit-hint', open);
  if (open) await features.showEditPage?.(features.editState?.page || 1);
}

async function prepareImageEditTab() {
  await features.loadImageIntoEditor?.();
  features.updateEditorLabels?.();
}

export async function switchTab(tab) {
  currentTab = tab;
  document.querySelectorAll('#tb-center .tab[data-tab]').forEach((button) => {
    button.classList.toggle('active', button.dataset.tab === tab);
  });
  for (const [name, id] of Object.entries(TAB_VIEWS)) show(byId(id), name === tab);
  for (const [name, cls] of Object.entries(TAB_TOOLS)) showAll(`.${cls}`, name === tab);
  await prepareTab(tab);
}

// Fills a tab from the open file. A tab that fails to prepare keeps what it
// showed; nothing is reported.
async function prepareTab(tab) {
  try {
    if (tab === 'organize') await prepareOrganizeTab();
    else if (tab === 'edit') await prepareEditTab();
    else if (tab === 'imgedit') await prepareImageEditTab();
    else if (tab === 'read') await features.showReaderAgain?.();
  } catch (err) {
    console.debug('tab preparation failed', err);
  }
}

// A tab entered while a file was still loading showed the state before it:
// once the file is in, that tab is filled again.
async function refreshTabEnteredMeanwhile() {
  if (currentTab !== 'read') await prepareTab(currentTab);
}

// Tool states by the kind of the open file.
const PDF_TOOLS = [
  'btn-save', 'btn-compress', 'btn-text', 'btn-pdf-excel', 'btn-print-top', 'zoom-in', 'zoom-out',
  'dir-toggle', 'btn-merge', 'sidebar-toggle', 'btn-add-box', 'btn-translate-bubble', 'rot-left',
  'rot-right', 'rot-flip', 'btn-translate-region', 'btn-translate-page', 'btn-edit-zoom',
  'btn-prev-page', 'btn-next-page',
];
const DOC_TOOLS = [
  'btn-save', 'btn-compress', 'btn-text', 'btn-pdf-excel', 'btn-add-box', 'btn-translate-bubble',
  'btn-translate-region', 'btn-translate-page', 'btn-edit-zoom', 'btn-prev-page', 'btn-next-page',
];
const IMAGE_TOOLS = [
  'zoom-in', 'zoom-out', 'btn-merge', 'btn-print-top', 'btn-fullscreen', 'sidebar-toggle', 'fav-star',
  'fav-add-here', 'rot-left', 'rot-right', 'rot-flip',
];
const VIDEO_OFF = ['btn-print-top', 'btn-merge', 'rot-left', 'rot-right', 'rot-flip'];
const VIDEO_ON = ['btn-fullscreen', 'fav-star', 'fav-add-here'];

function setEnabled(ids, enabled) {
  for (const id of ids) {
    const el = byId(id);
    if (el) el.disabled = !enabled;
  }
}

const modeButtons = () => [...document.querySelectorAll('.mode-btn')];
const fitButtons = () => [...document.querySelectorAll('.fit-btn')];

function setButtonsEnabled(buttons, enabled) {
  buttons.forEach((button) => { button.disabled = !enabled; });
}

export function syncViewButtons() {
  const viewMode = features.readerState?.viewMode ?? 'single';
  const fitMode = features.readerState?.fitMode ?? 'height';
  modeButtons().forEach((b) => b.classList.toggle('active', b.dataset.mode === viewMode));
  fitButtons().forEach((b) => b.classList.toggle('active', b.dataset.fit === fitMode));
  show(byId('dir-toggle'), viewMode === 'spread');
  show(byId('grid-cols-wrap'), viewMode === 'grid');
  const zoom = byId('zoom-val');
  if (zoom) zoom.textContent = '100%';
}

export function enablePdfTools() {
  setEnabled(PDF_TOOLS, true);
  setButtonsEnabled([...modeButtons(), ...fitButtons()], true);
  syncViewButtons();
}

export function setDocTools(on) {
  setEnabled(DOC_TOOLS, on);
  setButtonsEnabled([...modeButtons(), ...fitButtons()], on || currentMedia.type === 'image');
  if (currentMedia.type === 'video') {
    setButtonsEnabled([...modeButtons(), ...fitButtons()], false);
    setEnabled(['zoom-in', 'zoom-out', 'dir-toggle'], false);
  }
}

export function enableImageTools() {
  setEnabled(IMAGE_TOOLS, true);
  setButtonsEnabled(fitButtons(), true);
  setButtonsEnabled(modeButtons(), false);
}

export function enableVideoTools() {
  setEnabled(VIDEO_OFF, false);
  setEnabled(VIDEO_ON, true);
}

function clearImageFolder() {
  features.clearImageFolder?.();
}

export function closePdf() {
  features.closePdf?.();
}

// Every typesetting box belongs to the bytes it was placed on.
export function clearOverlayBoxes() {
  const boxes = features.overlayBoxes;
  if (!boxes) return;
  if (typeof boxes.clear === 'function') boxes.clear();
  else Object.keys(boxes).forEach((key) => { delete boxes[key]; });
}

// Each open takes a ticket; only the newest one finishes. `current()` of a
// ticket tells whether its open is still the newest.
let openTicket = 0;

export function takeOpenTicket() {
  const ticket = ++openTicket;
  return () => ticket === openTicket;
}

// The steps every PDF open takes once its bytes are in hand: the password
// prompt, then the reader, organizer, typeset page and tools. `media` is what
// `currentMedia` becomes; `prepareReader` runs just before the reader loads.
// A stale open stops at its next step and leaves the reader to the newer.
// The PDF modules load with the main module, before any file reaches here.
// The folder list of an image shown before goes, or the page thumbnails
// would be laid out as its rows.
export function showPdfBytes(bytes, media, current, prepareReader = () => {}) {
  return showPdf((name) => features.openPdfBytes(bytes, name), media, current, prepareReader);
}

// `open(name)` answers the document's PdfOpenResult.
async function showPdf(open, media, current, prepareReader) {
  const name = baseName(media.path);
  const opened = await open(name);
  if (!current()) {
    opened.doc.destroy().catch(() => {});
    return false;
  }
  stopVideo();
  clearImageFolder();
  Object.assign(currentMedia, { type: 'pdf', bytes: null, ...media });
  prepareReader();
  if (!await features.loadPdfIntoReader(opened, name) || !current()) return false;
  features.clearOrganize?.();
  clearOverlayBoxes();
  if (features.editState) features.editState.page = 1;
  enablePdfTools();
  setDocTools(true);
  return true;
}

// A file on disk is opened by its path: a large one shows its first page
// before the rest of it is read.
function openPdfPath(path, current) {
  return showPdf((name) => features.openPdfPath(path, name), { path, fromVault: false }, current, () => {
    const reader = features.readerState;
    if (reader) {
      reader.viewMode = 'single';
      reader.fitMode = 'height';
    }
  });
}

async function openImagePath(path, current) {
  closePdf();
  setWindowTitle(path);
  features.fitImage?.('height');
  await showImageFile(path);
  if (!current()) return false;
  if (features.loadImageFolder) await features.loadImageFolder(path);
  if (!current()) return false;
  if (features.imageFolder) features.imageFolder.currentPath = path;
  enableImageTools();
  setDocTools(false);
  return Boolean(features.showImageFile);
}

async function openVideoPath(path, current) {
  closePdf();
  setWindowTitle(path);
  clearImageFolder();
  await openVideo(path);
  if (!current()) return false;
  enableVideoTools();
  setDocTools(false);
  return Boolean(features.openVideo);
}

// Opens a file by its kind in the read tab; reports every failure in the
// status line and never throws. An image or video whose viewer is not part of
// the page yet is named with its kind. An open overtaken by a newer one ends
// quietly, leaving the page to the newer.
export async function openPathSmart(path) {
  const current = takeOpenTicket();
  const kind = mediaKindOf(path);
  setStatus(t('status.loading'));
  if (currentTab !== 'read') switchTab('read');
  try {
    let shown;
    if (kind === 'pdf') {
      if (!await openPdfPath(path, current)) return;
      shown = true;
    } else if (kind === 'image') {
      shown = await openImagePath(path, current);
    } else if (kind === 'video') {
      shown = await openVideoPath(path, current);
    } else {
      setStatus(t('status.unsupported'));
      return;
    }
    if (current()) await refreshTabEnteredMeanwhile();
    if (current()) announceOpened(path, shown ? baseName(path) : `${baseName(path)} · ${kind}`);
  } catch (err) {
    if (current()) setStatus(errorText(err));
  }
}

// The last steps of every open: the favorites buttons (after the tool
// states, which turn them on for media), the window title, the status line.
export function announceOpened(path, statusText) {
  features.updateFavButtons?.();
  setWindowTitle(path);
  setStatus(statusText);
}

// Takes over the image or video the entry module showed before this module.
export async function adoptStartupMedia() {
  const reader = features.readerState;
  if (reader) {
    reader.pdfDoc = null;
    reader.bytes = null;
  }
  clearImageFolder();
  const path = currentMedia.path;
  if (currentMedia.type === 'image') {
    enableImageTools();
    if (features.loadImageFolder) Promise.resolve(features.loadImageFolder(path)).catch(() => {});
  } else if (currentMedia.type === 'video') {
    enableVideoTools();
  }
  setDocTools(false);
  features.updateFavButtons?.();
  setWindowTitle(path);
  setStatus(baseName(path));
}

export async function syncMaximizeButton() {
  const button = byId('win-max');
  if (!button) return;
  let maximized;
  try {
    maximized = await appWindow.isMaximized();
  } catch {
    return;
  }
  button.textContent = maximized ? '❐' : '▢';
  button.title = maximized ? '이전 크기로' : '최대화';
}

// The chosen file waits its turn behind files still opening from a launch or drop.
async function openFromDialog() {
  try {
    const chosen = await openDialog({ multiple: false, filters: openFilters() });
    if (chosen == null) return;
    await queueOpen(dialogPathOf(chosen));
  } catch (err) {
    setStatus(errorText(err));
  }
}

function wireDragRegions() {
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[data-drag-region]');
    if (!region || event.target.closest('button, a, input, select, textarea')) return;
    appWindow.startDragging().catch(() => {});
  });
}

function on(id, type, handler) {
  const el = byId(id);
  if (el) el.addEventListener(type, handler);
}

// Title bar, tabs and the Open button.
export function wireShell() {
  wireDragRegions();
  on('win-min', 'click', () => { appWindow.minimize().catch(() => {}); });
  on('win-close', 'click', () => { appWindow.close().catch(() => {}); });
  on('win-max', 'click', async () => {
    try { await appWindow.toggleMaximize(); } catch { /* the glyph follows the window below */ }
    await syncMaximizeButton();
  });
  on('lang-toggle', 'click', () => {
    toggleLang();
    byId('lang-toggle').textContent = currentLang === 'ko' ? 'EN' : '한';
    features.updatePageLabel?.();
  });
  document.querySelectorAll('#tb-center .tab[data-tab]').forEach((button) => {
    button.addEventListener('click', () => { switchTab(button.dataset.tab); });
  });
  on('btn-open', 'click', openFromDialog);
  appWindow.onResized(() => { syncMaximizeButton(); }).catch(() => {});
  syncMaximizeButton();
}
