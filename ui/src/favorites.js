// Favorite spaces: the panel in the sidebar's favorites pane, the picker that
// copies the open file into a space, and the manager that creates and
// deletes spaces. The list of spaces lives here while the program runs;
// every change saves the whole list back through the host.

import { currentMedia, invokeCommand } from './entry.js';
import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { provide } from './registry.js';
import { byId, setStatus, setStatusKey, reportFileFailure, openDialog, dialogPathOf } from './shell.js';
import { askConfirm } from './confirm.js';
import {
  newFavSpaceId, favItemIcon, favTargetPathOf, keptSpaces, escapeHtml, fileRowsHtml,
} from './fav_vault_logic.js';

export { newFavSpaceId, escapeHtml };

export const favState = {
  spaces: [],
  expanded: new Set(),
  // False after a failed load: the file on disk may hold spaces this run
  // never saw, so nothing is written over it.
  storeLoaded: false,
  // Each panel render takes the next number; replies of older renders are dropped.
  renderGeneration: 0,
  newSpaceFolder: '',
};

// Opens a file of a space (path, space kind); set at start-up.
export let favOpenHandler = null;

export function setFavOpenHandler(handler) {
  favOpenHandler = handler;
}

const STORE_NAME = 'favorites.json';

export async function saveFavSpaces() {
  if (!favState.storeLoaded) throw new Error('favorites.json was not read');
  await invokeCommand('save_favorites', { config: { spaces: favState.spaces } });
}

// Applies a change to the list of spaces and saves it; a save that fails
// (or a store never read) puts the list back to what is stored and rejects.
async function changeFavSpaces(change) {
  const before = favState.spaces;
  favState.spaces = change([...before]);
  try {
    await saveFavSpaces();
  } catch (err) {
    favState.spaces = before;
    renderFavPanel();
    throw err;
  }
}

function reportStoreSaveFailure(err) {
  reportFileFailure(STORE_NAME, 'status.saveFailed', err);
}

// Spaces of the retired private kind are dropped and the rest saved back
// once. A failed clean-up save keeps the loaded list, like any failed save.
export async function loadFavSpaces() {
  favState.spaces = [];
  favState.storeLoaded = false;
  let stored;
  try {
    const config = await invokeCommand('load_favorites');
    stored = Array.isArray(config?.spaces) ? config.spaces : [];
  } catch (err) {
    stored = null;
    reportFileFailure(STORE_NAME, 'status.openFailed', err);
  }
  if (stored) {
    favState.storeLoaded = true;
    favState.spaces = keptSpaces(stored);
    if (favState.spaces.length !== stored.length) await saveFavSpaces().catch(() => {});
  }
  renderFavPanel();
}

export async function createFavSpace(name, kind, folder) {
  await changeFavSpaces((spaces) => [...spaces, { id: newFavSpaceId(), name, kind, path: folder || '' }]);
  renderFavPanel();
}

// The folder and its files stay on disk.
export async function deleteFavSpace(id) {
  await changeFavSpaces((spaces) => spaces.filter((space) => space.id !== id));
  favState.expanded.delete(id);
  renderFavPanel();
}

const spaceArgs = (space) => ({ spaceId: space.id, spaceKind: space.kind, spacePath: space.path ?? '' });

export function addFileToSpace(id, path) {
  const space = favState.spaces.find((s) => s.id === id);
  if (!space) return Promise.reject(new Error('공간 없음'));
  return invokeCommand('add_to_space', { ...spaceArgs(space), srcPath: path });
}

export function listSpaceItems(space) {
  return invokeCommand('list_space', spaceArgs(space));
}

export function removeSpaceItem(path) {
  return invokeCommand('remove_from_space', { itemPath: path });
}

export function toggleFavSpace(id) {
  if (favState.expanded.has(id)) favState.expanded.delete(id);
  else favState.expanded.add(id);
  renderFavPanel();
}

export { favItemIcon };

export function favTargetPath() {
  return favTargetPathOf(currentMedia);
}

export function updateFavButtons() {
  const enabled = favTargetPath() != null;
  for (const id of ['fav-star', 'fav-add-here']) {
    const button = byId(id);
    if (button) button.disabled = !enabled;
  }
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}

function spaceIcon(space) {
  return space.kind === 'private' ? '🔒' : '📁';
}

// Fills a file list with rows; one listener on the list serves them all. A
// click on a row's remove button does not reach the row.
export function showFileRows(list, rows, onOpen, onRemove, removeTitle = '') {
  list.innerHTML = fileRowsHtml(rows, removeTitle);
  list.onclick = (event) => {
    const target = event.target instanceof Element ? event.target : null;
    const row = target?.closest('.fav-item');
    if (!row || !list.contains(row)) return;
    const index = Number(row.dataset.row);
    if (target.closest('.fav-item-del')) onRemove(index);
    else onOpen(index);
  };
}

function fillSpaceItems(list, space, items) {
  list.replaceChildren();
  if (!Array.isArray(items) || items.length === 0) {
    list.append(element('div', 'fav-loading', t('fav.noItems')));
    return;
  }
  const rows = items.map((item) => ({ icon: favItemIcon(item.ext), name: item.name }));
  showFileRows(list, rows, (i) => favOpenHandler?.(items[i].path, space.kind), (i) => trashSpaceItem(items[i]),
    t('fav.remove'));
}

// A file of a space goes to the desktop trash once the user confirms; the
// space is listed again either way.
async function trashSpaceItem(item) {
  if (!await askConfirm({ messageKey: 'confirm.trash', okKey: 'confirm.trashOk', name: item.name })) return;
  try {
    await removeSpaceItem(item.path);
    setStatusKey('fav.trashed', { name: item.name });
  } catch (err) {
    reportFileFailure(item.name, 'fav.trashFailed', err);
  }
  await renderFavPanel();
}

// Every expanded space is listed again, all at once; a reply that comes after
// a newer render is dropped. Answers when every list is filled.
export function renderFavPanel() {
  const panel = byId('fav-panel');
  if (!panel) return Promise.resolve();
  const generation = ++favState.renderGeneration;
  panel.replaceChildren();
  const spaces = favState.spaces.filter((space) => space.kind !== 'private');
  if (spaces.length === 0) {
    panel.append(element('div', 'fav-empty', t('fav.empty')));
    return Promise.resolve();
  }
  const fills = [];
  for (const space of spaces) {
    const open = favState.expanded.has(space.id);
    const block = element('div', 'fav-space');
    const head = element('div', 'fav-space-head');
    head.append(element('span', 'fav-caret', open ? '▾' : '▸'), element('span', 'fav-ic', '📁'),
      element('span', 'fav-name', space.name));
    head.addEventListener('click', () => toggleFavSpace(space.id));
    block.append(head);
    if (open) {
      const list = element('div', 'fav-items');
      list.append(element('div', 'fav-loading', t('fav.loading')));
      block.append(list);
      fills.push(listSpaceItems(space).then((items) => {
        if (generation === favState.renderGeneration) fillSpaceItems(list, space, items);
      }, (err) => {
        if (generation !== favState.renderGeneration) return;
        list.replaceChildren(element('div', 'fav-loading', errorText(err)));
      }));
    }
    panel.append(block);
  }
  return Promise.all(fills).then(() => {});
}

function hide(id) {
  byId(id)?.classList.add('hidden');
}

async function addToSpaceFromPicker(space, path) {
  setStatus(t('fav.adding'));
  try {
    await addFileToSpace(space.id, path);
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  hide('fav-pick-modal');
  setStatus(t('fav.added'));
  renderFavPanel();
}

export function openFavPicker() {
  const path = favTargetPath();
  if (!path) return;
  const list = byId('fav-pick-list');
  const modal = byId('fav-pick-modal');
  if (!list || !modal) return;
  list.replaceChildren();
  if (favState.spaces.length === 0) {
    list.append(element('div', 'fav-empty', t('fav.noSpace')));
  }
  for (const space of favState.spaces) {
    const button = element('button', 'fav-pick-item', `${spaceIcon(space)} ${space.name}`);
    button.addEventListener('click', () => addToSpaceFromPicker(space, path));
    list.append(button);
  }
  modal.classList.remove('hidden');
}

function clearNewSpaceFields() {
  const name = byId('fav-new-name');
  if (name) name.value = '';
  favState.newSpaceFolder = '';
  const folder = byId('fav-new-path');
  if (folder) folder.textContent = '';
}

export function renderFavManageList() {
  const list = byId('fav-manage-list');
  if (!list) return;
  list.replaceChildren();
  if (favState.spaces.length === 0) {
    list.append(element('div', 'fav-empty', t('fav.empty')));
    return;
  }
  for (const space of favState.spaces) {
    const row = element('div', 'fav-manage-row');
    const folder = space.kind === 'private' ? t('fav.private') : space.path;
    const remove = element('button', 'fav-item-del', '✕');
    remove.addEventListener('click', async () => {
      try {
        await deleteFavSpace(space.id);
      } catch (err) {
        reportStoreSaveFailure(err);
      }
      renderFavManageList();
    });
    row.append(element('span', 'fav-ic', spaceIcon(space)), element('span', 'fmg-name', space.name),
      element('span', 'fmg-path', folder), remove);
    list.append(row);
  }
}

export function openFavManager() {
  renderFavManageList();
  clearNewSpaceFields();
  byId('fav-manage-modal')?.classList.remove('hidden');
}

async function pickSpaceFolder() {
  let chosen;
  try {
    chosen = await openDialog({ multiple: false, directory: true });
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  if (chosen == null) return;
  const folder = dialogPathOf(chosen);
  if (!folder) return;
  favState.newSpaceFolder = folder;
  const line = byId('fav-new-path');
  if (line) line.textContent = folder;
}

async function createFromManager() {
  const name = (byId('fav-new-name')?.value ?? '').trim();
  const kind = byId('fav-new-kind')?.value || 'folder';
  if (!name) {
    setStatus(t('fav.needName'));
    return;
  }
  if (kind === 'folder' && !favState.newSpaceFolder) {
    setStatus(t('fav.needFolder'));
    return;
  }
  try {
    await createFavSpace(name, kind, favState.newSpaceFolder);
  } catch (err) {
    // Not saved: the list is what is stored; the fields keep what was typed.
    reportStoreSaveFailure(err);
    renderFavManageList();
    return;
  }
  clearNewSpaceFields();
  renderFavManageList();
}

let wired = false;

export function wireFavorites() {
  if (wired) return;
  wired = true;
  const on = (id, handler) => byId(id)?.addEventListener('click', handler);
  on('fav-star', openFavPicker);
  on('fav-add-here', openFavPicker);
  on('fav-manage', openFavManager);
  on('fav-pick-close', () => hide('fav-pick-modal'));
  on('fav-pick-manage', () => {
    hide('fav-pick-modal');
    openFavManager();
  });
  on('fav-manage-close', () => hide('fav-manage-modal'));
  on('fav-pick-folder', pickSpaceFolder);
  on('fav-create', createFromManager);
}

provide({ favState, escapeHtml, updateFavButtons, renderFavPanel, openFavPicker, openFavManager, favTargetPath });
