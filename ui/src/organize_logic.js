// The page organizer's rules without the page: selection by click, Ctrl and
// Shift, the context menu's place, the page orders handed to PDF writing.

// The uids from the anchor's position to the clicked one, both included; an
// anchor no longer in the grid counts as the first card.
export function rangeBetween(uids, anchor, uid) {
  let from = uids.indexOf(anchor);
  let to = uids.indexOf(uid);
  if (from < 0) from = 0;
  if (to < 0) return [];
  if (from > to) [from, to] = [to, from];
  return uids.slice(from, to + 1);
}

// The selection after a click on `uid`: Ctrl/Cmd toggles it, Shift (with an
// anchor) selects the range from the anchor, a plain click selects it alone.
export function clickedSelection({ uids, selected, anchor, uid, toggle = false, range = false }) {
  if (toggle) {
    const next = new Set(selected);
    if (next.has(uid)) next.delete(uid);
    else next.add(uid);
    return next;
  }
  if (range && anchor != null) return new Set(rangeBetween(uids, anchor, uid));
  return new Set([uid]);
}

// "12" or "12 · 선택 3".
export function selectionLabel(total, selectedCount, selectedText) {
  return selectedCount > 0 ? `${total} · ${selectedText} ${selectedCount}` : String(total);
}

export const MENU_EDGE_PX = 8;

// The menu at the pointer, kept inside the window.
export function menuPosition(pointer, menu, win) {
  return {
    left: Math.min(pointer.x, win.innerWidth - menu.width - MENU_EDGE_PX),
    top: Math.min(pointer.y, win.innerHeight - menu.height - MENU_EDGE_PX),
  };
}

// The added rotation as the card shows it: "" for none.
export function rotationText(rotate) {
  return rotate ? `${rotate}°` : '';
}

export function rotatedOnce(rotate) {
  return ((Number(rotate) || 0) + 90) % 360;
}

// `items` put in the order of `uids` (cards no longer listed keep their
// relative place at the end).
export function sortedByUids(items, uids) {
  const rank = new Map(uids.map((uid, i) => [uid, i]));
  const at = (item) => (rank.has(item.uid) ? rank.get(item.uid) : uids.length);
  return [...items].sort((a, b) => at(a) - at(b));
}

// Extract writes the cards as they are: no view rotation, no mirror.
export function extractOrder(items) {
  return items.map(({ src, page, rotate }) => ({ src, page, rotate }));
}

// Save and Print add the reader's view rotation and mirror to every card.
export function viewOrder(items, rotation = 0, flipH = false) {
  return items.map(({ src, page, rotate }) => ({
    src, page, rotate: ((Number(rotate) || 0) + (Number(rotation) || 0)) % 360, flipH: Boolean(flipH),
  }));
}

// Every page of the open document with the view's rotation and mirror.
export function wholeDocumentOrder(pageCount, rotation = 0, flipH = false) {
  return Array.from({ length: pageCount }, (_, page) => ({
    src: 'base', page, rotate: (Number(rotation) || 0) % 360, flipH: Boolean(flipH),
  }));
}

// The documents cards no longer use, to be closed.
export function unusedDocuments(before, after) {
  const kept = new Set(after.map((item) => item._doc).filter(Boolean));
  return [...new Set(before.map((item) => item._doc).filter(Boolean))].filter((doc) => !kept.has(doc));
}

export const addFileFilters = (imageExts) => [
  { name: 'PDF & Image', extensions: ['pdf', ...imageExts] },
  { name: 'PDF', extensions: ['pdf'] },
  { name: 'Image', extensions: [...imageExts] },
];
