// The private vault in the page: the section under the favorites panel
// (unlock, lock, the list, adding and opening files) and the password and
// reset blocks of the settings dialog. The host keeps nothing between
// commands, so the password stays here, in memory only, while unlocked;
// decrypted files are never written to disk.

import {
  currentMedia, invokeCommand, showImageBytes, setWindowTitle, imageExts, videoExts, extOf,
} from './entry.js';
import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { replyBytes } from './dialog_logic.js';
import { features, provide } from './registry.js';
import {
  byId, setStatus, openDialog, dialogPathOf, currentTab, switchTab, takeOpenTicket, showPdfBytes,
  closePdf, enableImageTools, setDocTools, announceOpened, reportFileFailure, showsVaultContent, closeEverything,
} from './shell.js';
import { askConfirm } from './confirm.js';
import { showFileRows } from './favorites.js';
import {
  vaultItemIcon, vaultItemExt, vaultKindOf, vaultDisplayName, withoutCopyNumber, passwordLongEnough,
  resetConfirmed, vaultErrorText,
} from './fav_vault_logic.js';

export const vaultState = {
  unlocked: false,
  password: '',
  items: [],
};

export let vaultOpenHandler = null;

export function setVaultOpenHandler(handler) {
  vaultOpenHandler = handler;
}

export function getVaultOpenHandler() {
  return vaultOpenHandler;
}

// Whether a vault exists is asked each time; a failed question counts as none.
export async function checkVaultInitialized() {
  try {
    return (await invokeCommand('vault_is_initialized')) === true;
  } catch {
    return false;
  }
}

export async function setupVault(password) {
  await invokeCommand('vault_setup', { password });
  vaultState.password = password;
  vaultState.unlocked = true;
}

// Unlocked only once the files are listed: a failed listing leaves it locked.
export async function unlockVault(password) {
  await invokeCommand('vault_unlock', { password });
  const items = await listVaultItems(password);
  Object.assign(vaultState, { password, unlocked: true, items });
}

// What was shown decrypted from the vault goes with the password.
export function lockVault() {
  vaultState.unlocked = false;
  vaultState.password = '';
  vaultState.items = [];
  if (showsVaultContent()) closeEverything();
}

export async function resetVault() {
  await invokeCommand('vault_reset');
  lockVault();
}

// A locked vault keeps no password, so only an unlocked one takes the new one.
export async function changeVaultPassword(oldPassword, newPassword) {
  await invokeCommand('vault_change_password', { oldPassword, newPassword });
  if (vaultState.unlocked) vaultState.password = newPassword;
}

export async function addFileToVault(path) {
  if (!vaultState.unlocked) throw new Error('잠금 상태');
  await invokeCommand('vault_add_file', { password: vaultState.password, srcPath: path });
  await refreshVaultItems();
}

async function listVaultItems(password) {
  const items = await invokeCommand('vault_list', { password });
  return Array.isArray(items) ? items : [];
}

export async function refreshVaultItems() {
  vaultState.items = await listVaultItems(vaultState.password);
}

// The plain bytes travel raw, not as the four-times-larger array of numbers.
export async function readVaultItem(stored) {
  const reply = await invokeCommand('vault_read', { password: vaultState.password, stored }, {
    headers: { accept: 'application/octet-stream' },
  });
  return replyBytes(reply);
}

export async function removeVaultItem(stored) {
  await invokeCommand('vault_remove', { stored });
  await refreshVaultItems();
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = String(text);
  return el;
}

export function renderVaultList() {
  const list = byId('vault-list');
  if (!list) return;
  list.replaceChildren();
  list.onclick = null;
  const items = vaultState.items;
  if (items.length === 0) {
    list.append(element('div', 'fav-loading', t('fav.noItems')));
    return;
  }
  const rows = items.map((item) => ({ icon: vaultItemIcon(vaultItemExt(item)), name: item.name }));
  showFileRows(list, rows, (i) => vaultOpenHandler?.(items[i].stored, items[i].ext, items[i].name),
    (i) => deleteVaultItem(items[i]));
}

// The encrypted file may be the only copy: deleted only once confirmed.
async function deleteVaultItem(item) {
  const name = vaultDisplayName(item.stored, item.name);
  if (!await askConfirm({ messageKey: 'confirm.vaultDelete', okKey: 'tool.delete', name })) return;
  try {
    await removeVaultItem(item.stored);
  } catch (err) {
    reportFileFailure(name, 'vault.removeFailed', err);
    return;
  }
  renderVaultList();
}

function show(id, visible) {
  byId(id)?.classList.toggle('hidden', !visible);
}

export async function refreshVaultPanel() {
  const exists = await checkVaultInitialized();
  show('vault-unset', !exists);
  show('vault-locked', exists && !vaultState.unlocked);
  show('vault-unlocked', exists && vaultState.unlocked);
  const icon = byId('vault-lock-ic');
  if (icon) icon.textContent = vaultState.unlocked ? '🔓' : '🔒';
  if (exists && vaultState.unlocked) renderVaultList();
}

// A text bound to a string-table key, so a language switch rewrites it.
function setKeyedText(id, key) {
  const el = byId(id);
  if (!el) return;
  el.dataset.i18n = key;
  el.textContent = t(key);
}

export async function refreshVaultPasswordSection() {
  const exists = await checkVaultInitialized();
  setKeyedText('vault-pw-status', exists ? 'vault.pwSet' : 'vault.pwNotSet');
  show('vault-old-pw', exists);
  setKeyedText('vault-pw-save', exists ? 'vault.pwChange' : 'vault.pwSave');
}

// Opens a vault file in the reader or the image viewer from its bytes. It
// takes an open ticket like every other open, so whichever was asked for last
// is what stays shown. Videos are not played from the vault: they are not
// decrypted just to say so.
export async function openVaultItem(stored, ext, name) {
  const displayName = vaultDisplayName(stored, name);
  const kind = vaultKindOf(displayName);
  if (kind !== 'pdf' && kind !== 'image') {
    setStatus(t('vault.videoNote'));
    return;
  }
  const current = takeOpenTicket();
  let bytes;
  try {
    bytes = await readVaultItem(stored);
  } catch (err) {
    if (current()) reportFileFailure(displayName, 'status.openFailed', err);
    return;
  }
  if (!current()) return;
  if (currentTab !== 'read') switchTab('read');
  setStatus(t('status.loading'));
  let shown = true;
  if (kind === 'pdf') {
    try {
      if (!await showPdfBytes(bytes, { path: displayName, fromVault: true }, current)) return;
    } catch (err) {
      if (!current()) return;
      // A password prompt the user cancelled is not a failure of the file.
      if (err?.name === 'PasswordCancelledError') setStatus(err.message);
      else reportFileFailure(displayName, 'status.openFailed', err);
      return;
    }
  } else {
    closePdf();
    // Stepping through a folder's images has no meaning for a vault file.
    features.clearImageFolder?.();
    Object.assign(currentMedia, { type: 'image', path: displayName, bytes, fromVault: true });
    try {
      await showImageBytes(bytes, extOf(withoutCopyNumber(displayName)));
    } catch (err) {
      if (current()) reportFileFailure(displayName, 'status.openFailed', err);
      return;
    }
    if (!current()) return;
    enableImageTools();
    setDocTools(false);
    shown = Boolean(features.showImageBytes);
  }
  announceOpened(displayName, shown ? displayName : `${displayName} · ${kind}`);
}

function msg(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

async function unlockFromPanel() {
  const field = byId('vault-pw');
  const password = field?.value ?? '';
  if (!password) {
    msg('vault-msg', t('vault.needPw'));
    return;
  }
  try {
    await unlockVault(password);
  } catch (err) {
    msg('vault-msg', vaultErrorText(err));
    return;
  }
  if (field) field.value = '';
  msg('vault-msg', '');
  await refreshVaultPanel();
}

async function lockFromPanel() {
  lockVault();
  await refreshVaultPanel();
}

const SETTINGS_FOCUS_DELAY_MS = 100;
const FLASH_MS = 1500;

function showSettings() {
  byId('settings-modal')?.classList.remove('hidden');
}

function gotoSetup() {
  showSettings();
  setTimeout(() => byId('vault-new-pw')?.focus(), SETTINGS_FOCUS_DELAY_MS);
}

function showForgotten(event) {
  event.preventDefault();
  showSettings();
  setTimeout(() => {
    const button = byId('vault-reset-open');
    if (!button) return;
    button.scrollIntoView({ behavior: 'smooth', block: 'center' });
    button.classList.add('flash');
    setTimeout(() => button.classList.remove('flash'), FLASH_MS);
  }, SETTINGS_FOCUS_DELAY_MS);
}

async function addCurrentFile() {
  if (!currentMedia.path) {
    setStatus(t('vault.noFile'));
    return;
  }
  if (currentMedia.fromVault) {
    setStatus(t('vault.alreadyIn'));
    return;
  }
  setStatus(t('fav.adding'));
  try {
    await addFileToVault(currentMedia.path);
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  renderVaultList();
  setStatus(t('vault.added'));
}

export function vaultAddFilters() {
  return [{ name: 'All', extensions: ['pdf', ...imageExts, ...videoExts] }];
}

// Files go in one at a time in the chosen order; the first failure stops the
// rest, and the files added before it stay.
async function addChosenFiles() {
  let chosen;
  try {
    chosen = await openDialog({ multiple: true, filters: vaultAddFilters() });
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  if (chosen == null) return;
  const paths = (Array.isArray(chosen) ? chosen : [chosen]).map(dialogPathOf).filter(Boolean);
  if (paths.length === 0) return;
  setStatus(t('fav.adding'));
  try {
    for (const path of paths) await addFileToVault(path);
  } catch (err) {
    renderVaultList();
    setStatus(errorText(err));
    return;
  }
  renderVaultList();
  setStatus(t('vault.added'));
}

async function savePassword() {
  const oldField = byId('vault-old-pw');
  const newField = byId('vault-new-pw');
  const newPassword = newField?.value ?? '';
  if (!passwordLongEnough(newPassword)) {
    msg('vault-pw-msg', t('vault.pwTooShort'));
    return;
  }
  try {
    if (!await checkVaultInitialized()) {
      await setupVault(newPassword);
      msg('vault-pw-msg', t('vault.created'));
    } else {
      await changeVaultPassword(oldField?.value ?? '', newPassword);
      msg('vault-pw-msg', t('vault.pwChanged'));
    }
  } catch (err) {
    msg('vault-pw-msg', vaultErrorText(err));
    return;
  }
  if (oldField) oldField.value = '';
  if (newField) newField.value = '';
  await refreshVaultPasswordSection();
  await refreshVaultPanel();
}

function showResetArea(open) {
  show('vault-reset-area', open);
  show('vault-reset-open', !open);
}

function openResetArea() {
  showResetArea(true);
  const field = byId('vault-reset-confirm');
  if (field) field.value = '';
  const run = byId('vault-reset-do');
  if (run) run.disabled = true;
}

function gateReset() {
  const run = byId('vault-reset-do');
  if (run) run.disabled = !resetConfirmed(byId('vault-reset-confirm')?.value, t('vault.resetKeyword'));
}

// Needs no password: this is the way out when it is forgotten.
async function runReset() {
  try {
    await resetVault();
  } catch (err) {
    msg('vault-reset-status', errorText(err));
    return;
  }
  msg('vault-reset-status', t('vault.resetDone'));
  msg('vault-pw-msg', '');
  showResetArea(false);
  await refreshVaultPanel();
  await refreshVaultPasswordSection();
}

let wired = false;

export function wireVault() {
  if (wired) return;
  wired = true;
  const on = (id, handler, type = 'click') => byId(id)?.addEventListener(type, handler);
  on('vault-unlock', unlockFromPanel);
  on('vault-pw', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      unlockFromPanel();
    }
  }, 'keydown');
  on('vault-lock', lockFromPanel);
  on('vault-goto-setup', gotoSetup);
  on('vault-forgot-link', showForgotten);
  on('vault-add', addCurrentFile);
  on('vault-add-file', addChosenFiles);
  on('vault-pw-save', savePassword);
  on('vault-reset-open', openResetArea);
  on('vault-reset-confirm', gateReset, 'input');
  on('vault-reset-cancel', () => showResetArea(false));
  on('vault-reset-do', runReset);
}

provide({ vaultState, openVaultItem, refreshVaultPanel, refreshVaultPasswordSection });
