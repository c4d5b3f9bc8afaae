// DOM-free rules of the favorites panel and the vault section: space ids,
// the list icons, the numbered-copy names, the password and reset gates and
// the texts shown from host errors. node:test loads this as it is.

import { videoExts, mediaKindOf } from './helpers.js';

// "s" + the time in base 36 + up to four base-36 digits of a random fraction.
export function newFavSpaceId(now = Date.now(), random = Math.random()) {
  const fraction = random.toString(36).split('.')[1] ?? '';
  return `s${now.toString(36)}${fraction.slice(0, 4)}`;
}

// The favorites panel counts every video extension of the media kinds.
export function favItemIcon(ext) {
  if (ext === 'pdf') return '📄';
  if (videoExts.includes(ext)) return '🎬';
  return '🖼️';
}

// The vault list has a shorter video list of its own.
const VAULT_VIDEO_EXTS = ['mp4', 'webm', 'mkv', 'mov'];

export function vaultItemIcon(ext) {
  if (ext === 'pdf') return '📄';
  if (VAULT_VIDEO_EXTS.includes(ext)) return '🎬';
  return '🖼️';
}

const COPY_NUMBER = / \(\d+\)$/;

// A second copy in the vault is stored as "a.pdf (1)": one trailing " (n)"
// is dropped so the copy keeps the kind of its original.
export function withoutCopyNumber(name) {
  return String(name ?? '').replace(COPY_NUMBER, '');
}

// The text after the last dot, lower-cased; "" without a dot.
function extAfterDot(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

// The extension a vault item is shown and opened by: its own, or that of
// the original for a numbered copy.
export function vaultItemExt(item) {
  const name = String(item?.name ?? '');
  const original = withoutCopyNumber(name);
  return original === name ? String(item?.ext ?? '') : extAfterDot(original);
}

// "pdf", "image", "video" or "unknown" for a vault item's display name.
export function vaultKindOf(displayName) {
  return mediaKindOf(withoutCopyNumber(displayName));
}

// The item's name, or its stored name without the final ".enc".
export function vaultDisplayName(stored, name) {
  if (name) return String(name);
  return String(stored ?? '').replace(/\.enc$/, '');
}

// Passwords are counted in code points, as the host counts them.
export const MIN_PASSWORD_CHARS = 4;

export function passwordLongEnough(text) {
  return [...String(text ?? '')].length >= MIN_PASSWORD_CHARS;
}

// The reset opens for the current language's keyword or "DELETE", with
// surrounding white space ignored.
export function resetConfirmed(text, keyword) {
  const typed = String(text ?? '').trim();
  return typed !== '' && (typed === keyword || typed === 'DELETE');
}

// A host error as the vault's message lines show it: the first "Error: "
// taken out.
export function vaultErrorText(error) {
  const text = error && typeof error === 'object' && typeof error.message === 'string'
    ? error.message : String(error);
  return text.replace('Error: ', '');
}

const HTML_ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"]/g, (c) => HTML_ENTITIES[c]);
}

// The markup of a file list's rows: icon, name and remove button. Names are
// data and go in escaped; a space may list thousands of files, and one
// string parses much faster than building each row node by node.
export function fileRowsHtml(rows, removeTitle = '') {
  const title = removeTitle ? ` title="${escapeHtml(removeTitle)}"` : '';
  let html = '';
  for (let i = 0; i < rows.length; i++) {
    html += `<div class="fav-item" data-row="${i}"><span class="fav-item-ic">${escapeHtml(rows[i].icon)}</span>`
      + `<span class="fav-item-name">${escapeHtml(rows[i].name)}</span>`
      + `<button class="fav-item-del"${title}>✕</button></div>`;
  }
  return html;
}

// The spaces the panel keeps: every kind but the retired private one.
export function keptSpaces(spaces) {
  return (Array.isArray(spaces) ? spaces : []).filter((space) => space?.kind !== 'private');
}

// The path favorites can copy from: a file of its own on disk. A vault
// file's path is only its display name.
export function favTargetPathOf(media) {
  if (!media || media.fromVault || !media.path) return null;
  return media.path;
}
