// The organize tab: the pages of the open document and of added files as a
// grid of cards that the user reorders, selects, rotates, deletes, extracts
// and prints. It never writes a PDF itself: it keeps the ordered cards and
// hands them to PDF writing and printing.

import Sortable from '/vendor/sortablejs/modular/sortable.esm.js';
import {
  currentMedia, readFileBytes, writeFileBytes, buildFromOrderLazy, imageToPdfLazy, imageExts, extOf,
  mediaKindOf, baseName,
} from './entry.js';
import { errorText, saveStart } from './helpers.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import {
  byId, setStatus, switchTab, currentTab, pdfIsOpen, openDialog, saveDialog, dialogPathOf, reportFileFailure,
  reportOpenFailure, showOpenFileName, enableCardSave,
} from './shell.js';
import { openPdfBytes, PasswordCancelledError } from './pdfopen.js';
import { readerState, readerBytes } from './reader.js';
import { openDocZoom } from './zoom_dialog.js';
import {
  clickedSelection, selectionLabel, menuPosition, rotationText, rotatedOnce, sortedByUids, extractOrder,
  unusedDocuments, addFileFilters,
} from './organize_logic.js';
import { printCurrent } from './pdf_output.js';

const CARD_SCALE = 0.32;
const DRAW_AHEAD = '400px';
const ZOOM_TITLE = '정리 · 편집 확대 보기';
const PDF_FILTER = [{ name: 'PDF', extensions: ['pdf'] }];

export const organizeState = {
  items: [],
  extraBuffers: [],
  selected: new Set(),
  sortable: null,
  lastClicked: null,
  // The cards were made from a file opened from the vault.
  fromVault: false,
  // The image the cards were made from (its bytes), when they were.
  fromImage: null,
};

// Card uids stay unique across rebuilds and documents while the page lives.
let uidCounter = 0;
export function nextOrganizeUid() {
  uidCounter += 1;
  return uidCounter;
}

// The grid's runtime: card pictures drawn as cards come into view, and the
// draws still running, stopped by the next rebuild.
const grid = {
  observer: null,
  tasks: new Set(),
  // Benchmarks compare with drawing every card at once.
  drawAll: false,
};

const gridElement = () => byId('page-grid');
const cardOf = (uid) => gridElement()?.querySelector(`.page-card[data-uid="${uid}"]`);
const itemOf = (uid) => organizeState.items.find((item) => item.uid === uid);
const docOf = (item) => (item.src === 'base' ? readerState.pdfDoc : item._doc);

// Closes the documents of added files whose last card went.
function releaseDocuments(before) {
  for (const doc of unusedDocuments(before, organizeState.items)) {
    features.closeDocZoomFor?.(doc);
    doc.destroy().catch(() => {});
  }
}

function clearSelection() {
  for (const uid of organizeState.selected) cardOf(uid)?.classList.remove('selected');
  organizeState.selected.clear();
}

function setSelection(uids) {
  clearSelection();
  for (const uid of uids) {
    organizeState.selected.add(uid);
    cardOf(uid)?.classList.add('selected');
  }
}

export function buildOrganizeItems() {
  const before = organizeState.items;
  const count = readerState.pdfDoc?.numPages || 0;
  organizeState.items = Array.from({ length: count }, (_, page) => ({
    uid: nextOrganizeUid(), src: 'base', page, rotate: 0, added: false,
  }));
  organizeState.extraBuffers = [];
  organizeState.fromVault = Boolean(currentMedia.fromVault);
  organizeState.fromImage = null;
  clearSelection();
  releaseDocuments(before);
}

export function clearOrganize() {
  const before = organizeState.items;
  organizeState.items = [];
  organizeState.extraBuffers = [];
  organizeState.fromVault = false;
  organizeState.fromImage = null;
  clearSelection();
  releaseDocuments(before);
}

// `current()` tells whether the cards are still wanted once the file is
// parsed (a newer open may have taken the organizer meanwhile).
export async function appendPdfToOrganize(bytes, fileName = '', current = () => true) {
  const opened = await openPdfBytes(bytes, fileName);
  if (!current()) {
    opened.doc.destroy().catch(() => {});
    return false;
  }
  const src = organizeState.extraBuffers.length;
  organizeState.extraBuffers.push(opened.bytes);
  if (currentMedia.fromVault) organizeState.fromVault = true;
  for (let page = 0; page < opened.doc.numPages; page++) {
    organizeState.items.push({ uid: nextOrganizeUid(), src, page, rotate: 0, added: true, _doc: opened.doc });
  }
  renderPageGrid();
  return true;
}

// The shown image as the only card, when no PDF is open; the cards remember
// the image they came from. Answers false, changing nothing, when another
// file was opened while the image was converted.
export async function appendImageCards() {
  const bytes = currentMedia.bytes;
  const stillShown = () => currentMedia.bytes === bytes;
  const pdf = await imageToPdfLazy(bytes, extOf(currentMedia.path || ''));
  if (!stillShown()) return false;
  clearOrganize();
  if (!await appendPdfToOrganize(pdf, '', stillShown)) return false;
  organizeState.fromImage = bytes;
  return true;
}

export function selectedItems() {
  return organizeState.items.filter((item) => organizeState.selected.has(item.uid));
}

export function updateSelectionUi() {
  const count = organizeState.selected.size;
  for (const id of ['btn-extract', 'btn-print', 'btn-delete']) {
    const button = byId(id);
    if (button) button.disabled = count === 0;
  }
  const info = byId('pageinfo');
  if (info) info.textContent = selectionLabel(organizeState.items.length, count, t('status.selected'));
}

function stopDraws() {
  for (const task of grid.tasks) task.cancel();
  grid.tasks.clear();
  grid.observer?.disconnect();
  grid.observer = null;
}

// Draws one card's picture at the card scale; a page that cannot be drawn
// leaves the card blank.
async function renderCardThumb(item, canvas) {
  const doc = docOf(item);
  if (!doc) return;
  let task = null;
  try {
    const page = await doc.getPage(item.page + 1);
    if (!canvas.isConnected) return;
    const viewport = page.getViewport({ scale: CARD_SCALE, rotation: (page.rotate + item.rotate) % 360 });
    canvas.width = Math.floor(viewport.width);
    canvas.height = Math.floor(viewport.height);
    task = page.render({ canvasContext: canvas.getContext('2d', { alpha: false }), viewport });
    grid.tasks.add(task);
    await task.promise;
  } catch (err) {
    if (err?.name !== 'RenderingCancelledException') console.debug('card draw failed', err);
  } finally {
    if (task) grid.tasks.delete(task);
  }
}

function drawWhenShown(card, item) {
  const canvas = card.querySelector('canvas');
  if (grid.drawAll || typeof IntersectionObserver !== 'function') {
    renderCardThumb(item, canvas);
    return;
  }
  if (!grid.observer) {
    grid.observer = new IntersectionObserver((entries, observer) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        observer.unobserve(entry.target);
        const shown = itemOf(Number(entry.target.dataset.uid));
        if (shown) renderCardThumb(shown, entry.target.querySelector('canvas'));
      }
    }, { root: gridElement(), rootMargin: DRAW_AHEAD });
  }
  grid.observer.observe(card);
}

function makeCard(item) {
  const card = document.createElement('div');
  card.className = 'page-card';
  if (item.added) card.classList.add('added');
  if (organizeState.selected.has(item.uid)) card.classList.add('selected');
  card.dataset.uid = String(item.uid);
  const canvas = document.createElement('canvas');
  const foot = document.createElement('div');
  foot.className = 'pc-foot';
  const num = document.createElement('span');
  num.className = 'pc-num';
  const rotation = document.createElement('span');
  rotation.className = 'pc-rot';
  rotation.textContent = rotationText(item.rotate);
  foot.append(num, rotation);
  const check = document.createElement('span');
  check.className = 'pc-check';
  check.textContent = '✓';
  card.append(canvas, foot, check);
  card.addEventListener('click', (event) => onCardClick(event, item.uid));
  card.addEventListener('dblclick', (event) => onCardDoubleClick(event, item.uid));
  card.addEventListener('contextmenu', (event) => onCardContextMenu(event, item.uid));
  return card;
}

function renumberCards() {
  gridElement()?.querySelectorAll('.page-card .pc-num').forEach((num, i) => {
    num.textContent = String(i + 1);
  });
}

function makeGridSortable() {
  organizeState.sortable?.destroy();
  organizeState.sortable = null;
  const element = gridElement();
  if (!element) return;
  organizeState.sortable = new Sortable(element, {
    animation: 0,
    ghostClass: 'sortable-ghost',
    chosenClass: 'sortable-chosen',
    dragClass: 'sortable-drag',
    forceFallback: true,
    fallbackTolerance: 0,
    fallbackOnBody: false,
    swapThreshold: 0.5,
    onEnd: (event) => {
      const uids = [...element.querySelectorAll('.page-card')].map((card) => Number(card.dataset.uid));
      organizeState.items = sortedByUids(organizeState.items, uids);
      renumberCards();
      // The card was hidden as the drop placeholder, and the real window
      // drops the pixels of hidden canvases: draw its picture again.
      const moved = itemOf(Number(event.item?.dataset.uid));
      const canvas = event.item?.querySelector('canvas');
      if (moved && canvas) renderCardThumb(moved, canvas);
    },
  });
}

export function renderPageGrid() {
  const element = gridElement();
  if (!element) return;
  stopDraws();
  element.replaceChildren();
  const cards = organizeState.items.map((item) => [makeCard(item), item]);
  element.append(...cards.map(([card]) => card));
  for (const [card, item] of cards) drawWhenShown(card, item);
  renumberCards();
  makeGridSortable();
  updateSelectionUi();
}

function onCardClick(event, uid) {
  const uids = organizeState.items.map((item) => item.uid);
  setSelection(clickedSelection({
    uids,
    selected: organizeState.selected,
    anchor: organizeState.lastClicked,
    uid,
    toggle: event.ctrlKey || event.metaKey,
    range: event.shiftKey,
  }));
  organizeState.lastClicked = uid;
  updateSelectionUi();
}

function onCardDoubleClick(event, uid) {
  event.preventDefault();
  event.stopPropagation();
  const item = itemOf(uid);
  const doc = item && docOf(item);
  if (!doc) return;
  openDocZoom({ doc, page: item.page + 1, total: doc.numPages, title: ZOOM_TITLE });
}

function onCardContextMenu(event, uid) {
  event.preventDefault();
  if (!organizeState.selected.has(uid)) {
    setSelection([uid]);
    updateSelectionUi();
  }
  showContextMenu(event.clientX, event.clientY);
}

function showContextMenu(x, y) {
  const menu = byId('ctxmenu');
  if (!menu) return;
  menu.classList.remove('hidden');
  const { left, top } = menuPosition({ x, y }, { width: menu.offsetWidth, height: menu.offsetHeight }, window);
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

export function hideContextMenu() {
  byId('ctxmenu')?.classList.add('hidden');
}

export function rotateSelectedCards() {
  for (const item of selectedItems()) item.rotate = rotatedOnce(item.rotate);
  renderPageGrid();
}

export function deleteSelectedCards() {
  const before = organizeState.items;
  organizeState.items = before.filter((item) => !organizeState.selected.has(item.uid));
  clearSelection();
  releaseDocuments(before);
  renderPageGrid();
  updateSelectionUi();
}

// The PDF is built before the user is asked where to put it.
export async function extractSelected() {
  const chosen = selectedItems();
  if (chosen.length === 0) return;
  let target = null;
  try {
    const bytes = await buildFromOrderLazy(await readerBytes(), organizeState.extraBuffers, extractOrder(chosen));
    target = await saveDialog({ ...saveStart(currentMedia), filters: PDF_FILTER });
    if (target == null) return;
    await writeFileBytes(dialogPathOf(target), bytes);
    setStatus(`${chosen.length} ${t('status.pages')} → ${t('status.saved')}`);
  } catch (err) {
    reportFileFailure(target != null ? dialogPathOf(target) : currentMedia.path, 'status.saveFailed', err);
  }
}

async function addOneFile(path) {
  const bytes = await readFileBytes(path);
  const kind = mediaKindOf(path);
  if (kind === 'image') await appendPdfToOrganize(await imageToPdfLazy(bytes, extOf(path)), '');
  else if (kind === 'pdf') await appendPdfToOrganize(bytes, baseName(path));
}

export async function addFilesToOrganize() {
  let chosen;
  try {
    chosen = await openDialog({ multiple: true, filters: addFileFilters(imageExts) });
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  if (chosen == null) return;
  const paths = (Array.isArray(chosen) ? chosen : [chosen]).map(dialogPathOf).filter(Boolean);
  setStatus(t('status.merging'));
  if (organizeState.items.length === 0) {
    if (pdfIsOpen()) buildOrganizeItems();
    else clearOrganize();
  }
  try {
    if (!pdfIsOpen() && currentMedia.type === 'image' && currentMedia.bytes && organizeState.items.length === 0) {
      await appendImageCards();
    }
  } catch (err) {
    reportOpenFailure(currentMedia.path, err);
    return;
  }
  for (const path of paths) {
    try {
      await addOneFile(path);
    } catch (err) {
      if (err instanceof PasswordCancelledError) {
        setStatus(`${baseName(path)}: ${errorText(err)}`);
        continue;
      }
      reportOpenFailure(path, err);
      renderPageGrid();
      return;
    }
  }
  if (!pdfIsOpen() && organizeState.items.length > 0) enableCardSave();
  if (currentTab !== 'organize') await switchTab('organize');
  else renderPageGrid();
  // Nothing was written: the line names the open file again.
  showOpenFileName();
}

function wireContextMenu() {
  const menu = byId('ctxmenu');
  if (!menu) return;
  const actions = {
    extract: extractSelected,
    print: printCurrent,
    rotate: rotateSelectedCards,
    delete: deleteSelectedCards,
  };
  menu.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('[data-act]') : null;
    if (!button) return;
    hideContextMenu();
    actions[button.dataset.act]?.();
  });
  document.addEventListener('click', (event) => {
    if (!(event.target instanceof Node) || !menu.contains(event.target)) hideContextMenu();
  });
}

function wireOrganizer() {
  byId('btn-merge')?.addEventListener('click', addFilesToOrganize);
  byId('btn-extract')?.addEventListener('click', extractSelected);
  byId('btn-print')?.addEventListener('click', printCurrent);
  byId('btn-delete')?.addEventListener('click', deleteSelectedCards);
  wireContextMenu();
}

// For tests and benchmarks.
export function organizerInternals() {
  return { drawing: grid.tasks.size, setDrawAll: (on) => { grid.drawAll = Boolean(on); } };
}

provide({
  organizeState, buildOrganizeItems, clearOrganize, appendPdfToOrganize, appendImageCards, renderPageGrid, selectedItems,
  hideContextMenu, updateSelectionUi, nextOrganizeUid, addFilesToOrganize, extractSelected,
  rotateSelectedCards, deleteSelectedCards, organizerInternals,
});

wireOrganizer();
