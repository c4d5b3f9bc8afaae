// The page frame: status line, title-bar buttons, tabs, the tool states by
// the kind of the open file, the Open button and the one opener every way a
// file arrives goes through (openPathSmart). Feature operations are looked up
// in the registry when called, so each works as soon as its module is in.

import {
  currentMedia, setWindowTitle, getAppWindow, showImageFile, openVideo, stopVideo,
  mediaKindOf, baseName, queueOpen, checkMediaFile,
} from './entry.js';
import { openDialog, saveDialog, dialogPathOf, backendFetch, updaterCheck, restartApp, appVersion } from './bridge.js';
import { openFilters, errorText, statusLineText, openFailureKey } from './helpers.js';
import { t, toggleLang, currentLang, keyOfText } from './i18n.js';
import { features } from './registry.js';

export { openDialog, saveDialog, dialogPathOf, backendFetch, updaterCheck, restartApp, appVersion };

export const byId = (id) => document.getElementById(id);

// What the status line shows. A line from the string table keeps its key
// (and the file name before it), so a language switch writes it again in the
// new language; any other text stays as it came. `detail` is the tooltip
// (the host's or library's own words); without one the tooltip is the line.
const statusLine = { key: null, name: '', detail: null, text: '' };

function writeStatus() {
  const status = byId('status');
  if (!status) return;
  const text = statusLine.key ? statusLineText(statusLine.name, t(statusLine.key)) : statusLine.text;
  status.removeAttribute('data-i18n');
  status.textContent = text;
  status.title = statusLine.detail ?? text;
}

export function setStatus(text, detail = null) {
  const value = String(text);
  Object.assign(statusLine, { key: keyOfText(value), name: '', detail, text: value });
  writeStatus();
}

// "<name>: <text of key>" (or the text alone), written again on a language switch.
export function setStatusKey(key, { name = '', detail = null } = {}) {
  Object.assign(statusLine, { key, name, detail, text: '' });
  writeStatus();
}

// The line as it is now, to put back when what replaced it came to nothing.
export function statusSnapshot() {
  return { ...statusLine };
}

export function restoreStatus(snapshot) {
  Object.assign(statusLine, snapshot);
  writeStatus();
}

// A failed open, save or extract: the file's base name and the sentence for
// the kind of failure; the error's own text in the tooltip.
export function reportFileFailure(path, key, err) {
  setStatusKey(key, { name: baseName(path), detail: err == null ? null : errorText(err) });
}

export function reportOpenFailure(path, err) {
  reportFileFailure(path, openFailureKey(err), err);
}

// The line after work that wrote nothing: the open file's name, or the ready line.
export function openFileStatus() {
  return currentMedia.path ? baseName(currentMedia.path) : t('status.ready');
}

export function showOpenFileName() {
  setStatus(openFileStatus());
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
    // The cards made from this image, and any files added to them, stay.
    const state = features.organizeState;
    if (!state || state.items.length === 0 || state.fromImage !== currentMedia.bytes) {
      // Another file opened meanwhile: the organizer is its open's to fill.
      if (!await features.appendImageCards?.()) return;
      setStatus(t('organize.fromImage'));
    }
    features.renderPageGrid?.();
    enableCardSave();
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

// Save writes the organizer's cards while no PDF is open.
export function enableCardSave() {
  setEnabled(['btn-save'], true);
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

// The tools by the kind of file, as they are when the page starts.
const toolButtons = () => [
  ...[...new Set([...PDF_TOOLS, ...IMAGE_TOOLS, ...VIDEO_ON])].map(byId).filter(Boolean), ...modeButtons(),
  ...fitButtons(),
];
const startDisabled = new Set(toolButtons().filter((button) => button.disabled));

function startTools() {
  for (const button of toolButtons()) button.disabled = startDisabled.has(button);
}

// Whether anything on the page (the open file, the organizer's cards, the
// image editor's picture) came decrypted from the vault.
export function showsVaultContent() {
  return Boolean(currentMedia.fromVault || features.organizeState?.fromVault || features.editorHoldsVaultImage?.());
}

// The page as it starts: nothing in the reader or the viewer, the
// organizer, image editor, text boxes and text panel empty, the start tools,
// "Tarnel" and the ready line. A running open ends quietly.
export function closeEverything() {
  takeOpenTicket();
  closePdf();
  stopVideo();
  clearImageFolder();
  features.closeImage?.();
  features.clearImageEditor?.();
  features.clearOrganize?.();
  features.renderPageGrid?.();
  clearOverlayBoxes();
  features.redrawOverlayBoxes?.();
  features.clearPageText?.();
  Object.assign(currentMedia, { type: null, path: null, bytes: null, fromVault: false });
  const viewer = byId('viewer');
  if (viewer) {
    viewer.className = 'mode-vertical';
    viewer.replaceChildren();
  }
  show(byId('empty-hint'), true);
  startTools();
  features.updateFavButtons?.();
  setWindowTitle(null);
  setStatusKey('status.ready');
  switchTab(currentTab);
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

// The tab shown when the newest open began.
let tabAtOpen = 'read';

// The read tab, entered once the file is known to open, unless the user
// went to another tab while it loaded (that tab is filled once it is in).
function enterReadTab() {
  if (currentTab !== 'read' && currentTab === tabAtOpen) switchTab('read');
}

// A file on disk is opened by its path: a large one shows its first page
// before the rest of it is read.
function openPdfPath(path, current) {
  return showPdf((name) => features.openPdfPath(path, name), { path, fromVault: false }, current, () => {
    enterReadTab();
    const reader = features.readerState;
    if (reader) {
      reader.viewMode = 'single';
      reader.fitMode = 'height';
    }
  });
}

async function openImagePath(path, current) {
  const bytes = await checkMediaFile(path, 'image');
  if (!current()) return false;
  enterReadTab();
  closePdf();
  setWindowTitle(path);
  features.fitImage?.('height');
  await showImageFile(path, bytes);
  if (!current()) return false;
  if (features.loadImageFolder) await features.loadImageFolder(path);
  if (!current()) return false;
  if (features.imageFolder) features.imageFolder.currentPath = path;
  enableImageTools();
  setDocTools(false);
  return Boolean(features.showImageFile);
}

async function openVideoPath(path, current) {
  await checkMediaFile(path, 'video');
  if (!current()) return false;
  enterReadTab();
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
// status line (the file's name and why) and never throws. Nothing shown is
// closed or retitled before the file is known to open. An image or video
// whose viewer is not part of the page yet is named with its kind. An open
// overtaken by a newer one ends quietly, leaving the page to the newer.
export async function openPathSmart(path) {
  const current = takeOpenTicket();
  tabAtOpen = currentTab;
  const kind = mediaKindOf(path);
  setStatus(t('status.loading'));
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
      enterReadTab();
      setStatus(t('status.unsupported'));
      return;
    }
    if (current()) await refreshTabEnteredMeanwhile();
    if (current()) announceOpened(path, shown ? baseName(path) : `${baseName(path)} · ${kind}`);
  } catch (err) {
    if (!current()) return;
    // A password prompt the user cancelled is not a failure of the file.
    if (features.PasswordCancelledError && err instanceof features.PasswordCancelledError) setStatus(errorText(err));
    else reportOpenFailure(path, err);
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
    if (statusLine.key) writeStatus();
    features.updatePageLabel?.();
  });
  document.querySelectorAll('#tb-center .tab[data-tab]').forEach((button) => {
    button.addEventListener('click', () => { switchTab(button.dataset.tab); });
  });
  on('btn-open', 'click', openFromDialog);
  appWindow.onResized(() => { syncMaximizeButton(); }).catch(() => {});
  syncMaximizeButton();
}
