// The sidebar's list of the images beside the open image: listed by the
// host, sorted in the order the user picked (remembered), stepped through by
// clicks and keys. Listings for an image that is no longer open are dropped.

import { currentMedia, showImageFile, assetUrl, invokeCommand, setWindowTitle, baseName } from './entry.js';
import { features, provide } from './registry.js';
import { byId, setStatus, enableImageTools, setDocTools } from './shell.js';
import {
  IMAGE_SORT_KEY, folderPositionText, pathKey, sortImageItems as sortedItems, steppedIndex, storedImageSort,
} from './media_logic.js';
import { errorText } from './helpers.js';

function storedSort() {
  try {
    return storedImageSort(localStorage.getItem(IMAGE_SORT_KEY));
  } catch {
    return 'name_asc';
  }
}

export const imageFolder = {
  items: [],
  currentPath: null,
  sort: storedSort(),
};

export function sortImageItems(items = imageFolder.items, sort = imageFolder.sort) {
  return sortedItems(items, sort);
}

function activeKey() {
  return pathKey(imageFolder.currentPath ?? currentMedia.path);
}

function sameImageOpen(path) {
  return currentMedia.type === 'image' && pathKey(currentMedia.path) === pathKey(path);
}

export function clearImageFolder() {
  imageFolder.items = [];
  imageFolder.currentPath = null;
  byId('image-folder-bar')?.classList.add('hidden');
  const list = byId('thumbs');
  if (list) {
    list.classList.remove('image-list');
    list.replaceChildren();
  }
}

export function markActiveImage() {
  const key = activeKey();
  let active = null;
  document.querySelectorAll('#thumbs.image-list li').forEach((item) => {
    const on = pathKey(item.dataset.path) === key;
    item.classList.toggle('active', on);
    if (on) active = item;
  });
  active?.scrollIntoView({ block: 'nearest' });
}

export function renderImageFolder() {
  const bar = byId('image-folder-bar');
  const list = byId('thumbs');
  if (!bar || !list) return;
  list.replaceChildren();
  list.classList.add('image-list');
  bar.classList.remove('hidden');
  const select = byId('image-sort');
  if (select) select.value = imageFolder.sort;
  imageFolder.items = sortImageItems();
  const key = activeKey();
  const rows = imageFolder.items.map((item, index) => {
    const row = document.createElement('li');
    row.dataset.path = item.path;
    if (pathKey(item.path) === key) row.classList.add('active');
    const img = document.createElement('img');
    img.loading = 'lazy';
    img.src = assetUrl(item.path);
    img.alt = item.name || String(index + 1);
    const name = document.createElement('div');
    name.className = 'img-name';
    name.textContent = item.name || baseName(item.path);
    row.append(img, name);
    row.addEventListener('click', () => {
      openFolderImage(item.path).catch((err) => setStatus(errorText(err)));
    });
    return row;
  });
  list.append(...rows);
  markActiveImage();
}

export async function loadImageFolder(path) {
  let listed;
  try {
    listed = await invokeCommand('list_image_files_for_path', { path });
  } catch (err) {
    console.debug('image folder listing failed', err);
    if (sameImageOpen(path)) clearImageFolder();
    return;
  }
  if (!sameImageOpen(path)) return;
  imageFolder.items = Array.isArray(listed) ? listed : [];
  imageFolder.currentPath = path;
  renderImageFolder();
}

export async function openFolderImage(path) {
  const reader = features.readerState;
  if (reader) {
    reader.pdfDoc = null;
    reader.bytes = null;
  }
  await showImageFile(path);
  // A newer open took over while the bytes were read.
  if (currentMedia.type !== 'image' || currentMedia.path !== path) return;
  imageFolder.currentPath = path;
  enableImageTools();
  setDocTools(false);
  features.updateFavButtons?.();
  markActiveImage();
  setWindowTitle(path);
  const index = imageFolder.items.findIndex((item) => pathKey(item.path) === pathKey(path));
  setStatus(folderPositionText(baseName(path), index, imageFolder.items.length));
}

export function stepImage(delta) {
  if (currentMedia.type !== 'image' || imageFolder.items.length < 2) return false;
  const key = activeKey();
  const index = imageFolder.items.findIndex((item) => pathKey(item.path) === key);
  if (index < 0) return false;
  const target = steppedIndex(index, delta, imageFolder.items.length);
  if (target !== index) {
    openFolderImage(imageFolder.items[target].path).catch((err) => setStatus(errorText(err)));
  }
  return true;
}

// After a pick the select lets go of the focus, so the arrow and page keys
// step the images in the new order instead of changing the order again.
function onSortChange(event) {
  imageFolder.sort = event.target.value || 'name_asc';
  event.target.blur();
  try {
    localStorage.setItem(IMAGE_SORT_KEY, imageFolder.sort);
  } catch (err) {
    console.debug('the sort order could not be stored', err);
  }
  renderImageFolder();
}

byId('image-sort')?.addEventListener('change', onSortChange);

provide({
  imageFolder, loadImageFolder, clearImageFolder, sortImageItems, renderImageFolder, markActiveImage,
  openFolderImage, stepImage,
});
