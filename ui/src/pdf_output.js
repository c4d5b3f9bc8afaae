// Save and Print of the tool bar: the bytes to write or print, put together
// from the open document, the organizer's cards, the view's rotation and
// mirror and the typesetting boxes.

import {
  currentMedia, writeFileBytes, buildFromOrderLazy, writeOrderLazy, bakeOverlaysLazy, imageToPdfLazy,
  printPdfBytesLazy, extOf,
} from './entry.js';
import { errorText, saveStart } from './helpers.js';
import { t } from './i18n.js';
import { provide } from './registry.js';
import {
  byId, setStatus, saveDialog, dialogPathOf, pdfIsOpen, currentTab, statusSnapshot, restoreStatus,
  reportFileFailure,
} from './shell.js';
import { readerState, readerBytes } from './reader.js';
import { organizeState, selectedItems } from './organizer.js';
import { viewOrder, wholeDocumentOrder } from './organize_logic.js';
import { overlaysForWriting } from './main.js';

const PDF_FILTER = [{ name: 'PDF', extensions: ['pdf'] }];

const viewRotation = () => Number(readerState.rotation) || 0;
const pageCount = () => readerState.pdfDoc?.numPages || 0;

// The open document with the view's rotation and mirror, or as it is.
function wholeDocumentBytes(base) {
  const rotation = viewRotation();
  if (rotation === 0 && !readerState.flipH) return Promise.resolve(base);
  return buildFromOrderLazy(base, organizeState.extraBuffers,
    wholeDocumentOrder(pageCount(), rotation, readerState.flipH));
}

function cardBytes(base, items) {
  return buildFromOrderLazy(base, organizeState.extraBuffers,
    viewOrder(items, viewRotation(), readerState.flipH));
}

// The pages Save writes: the cards with the view's rotation and mirror, or
// the whole document; cards of an image (no PDF open) as they are.
function saveOrder(cardsOnly) {
  const items = organizeState.items;
  if (cardsOnly) return viewOrder(items);
  return items.length > 0 ? viewOrder(items, viewRotation(), readerState.flipH)
    : wholeDocumentOrder(pageCount(), viewRotation(), readerState.flipH);
}

// A cancelled dialog puts back the line that was there before; a failure
// names the file it was about.
export async function savePdf() {
  const cardsOnly = !pdfIsOpen() && organizeState.items.length > 0;
  if (!readerState.pdfDoc && !cardsOnly) return;
  const before = statusSnapshot();
  setStatus(t('status.loading'));
  let target = null;
  try {
    const base = cardsOnly ? null : await readerBytes();
    if (!base && !cardsOnly) {
      restoreStatus(before);
      return;
    }
    let bytes = await writeOrderLazy(base, organizeState.extraBuffers, saveOrder(cardsOnly),
      cardsOnly ? null : pageCount());
    // Letters no installed font holds are never written as "?": nothing is.
    const overlays = cardsOnly ? { map: {} } : await overlaysForWriting();
    if (overlays.missing) {
      setStatus(t('save.noFont', { chars: overlays.missing }));
      return;
    }
    if (Object.keys(overlays.map).length > 0) bytes = await bakeOverlaysLazy(bytes, overlays.map);
    target = await saveDialog({ ...saveStart(currentMedia), filters: PDF_FILTER });
    if (target == null) {
      restoreStatus(before);
      return;
    }
    await writeFileBytes(dialogPathOf(target), bytes);
    setStatus(readerState.pdfUnlocked ? t('pdfPassword.savedPlain') : t('status.saved'));
  } catch (err) {
    if (err?.name === 'MissingGlyphsError') setStatus(t('save.noFont', { chars: err.chars }));
    else reportFileFailure(target != null ? dialogPathOf(target) : currentMedia.path, 'status.saveFailed', err);
  }
}

// The organizer's cards print while a document is open or their tab is
// shown; an image opened after them prints as itself.
function cardsApply() {
  return organizeState.items.length > 0 && (pdfIsOpen() || currentTab === 'organize');
}

// The bytes to print, or null when nothing is open.
async function printBytes() {
  if (cardsApply()) {
    const chosen = selectedItems();
    return cardBytes(await readerBytes(), chosen.length > 0 ? chosen : organizeState.items);
  }
  if (pdfIsOpen()) {
    const base = await readerBytes();
    if (base) return wholeDocumentBytes(base);
  }
  if (currentMedia.type === 'image' && currentMedia.bytes) {
    return imageToPdfLazy(currentMedia.bytes, extOf(currentMedia.path || ''));
  }
  return null;
}

export async function printCurrent() {
  try {
    const bytes = await printBytes();
    if (bytes == null) {
      setStatus(t('print.nothing'));
      return;
    }
    const password = readerState.pdfUnlocked ? null : (readerState.pdfPassword ?? null);
    await printPdfBytesLazy(bytes, setStatus, password);
  } catch (err) {
    setStatus(`${t('print.fail')}: ${errorText(err)}`);
  }
}

function wirePdfOutput() {
  byId('btn-save')?.addEventListener('click', savePdf);
  byId('btn-print-top')?.addEventListener('click', printCurrent);
}

provide({ savePdf, printCurrent });

wirePdfOutput();
