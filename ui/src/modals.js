// Closing dialogs (a backdrop click hides that dialog, Escape hides them all,
// a close button hides its own) and the help and about dialogs with the
// about dialog's two links. The contact and web addresses are the page's own:
// the links in the about dialog carry them.

import { loadOpener } from './entry.js';
import { provide } from './registry.js';
import { byId, setStatus } from './shell.js';
import { errorText } from './helpers.js';
import { COPIED_MS } from './chrome_logic.js';

const COPIED = '복사됨!';
const EMAIL_COPIED = '이메일 복사됨: ';

export function showDialog(id) {
  byId(id)?.classList.remove('hidden');
}

export function hideDialog(id) {
  byId(id)?.classList.add('hidden');
}

export function hideAllDialogs() {
  document.querySelectorAll('.modal').forEach((modal) => modal.classList.add('hidden'));
}

// A backdrop click is one pressed and released on the backdrop itself, so a
// text selection dragged out of a panel does not close its dialog.
function wireBackdrops() {
  let pressedOn = null;
  document.addEventListener('mousedown', (event) => { pressedOn = event.target; }, true);
  document.addEventListener('click', (event) => {
    const target = event.target;
    const pressed = pressedOn;
    pressedOn = null;
    if (!(target instanceof Element)) return;
    // Every dialog's ✕ in its head hides that dialog.
    const close = target.closest('.modal .modal-head .x');
    if (close) {
      close.closest('.modal')?.classList.add('hidden');
      return;
    }
    if (!target.classList.contains('modal')) return;
    if (pressed !== null && pressed !== target) return;
    target.classList.add('hidden');
  });
}

const aboutState = { copiedTimer: 0, contactText: null };

function contactAddress(link) {
  const href = link.getAttribute('href') || '';
  return href.startsWith('mailto:') ? decodeURIComponent(href.slice('mailto:'.length)) : link.textContent.trim();
}

// The link reads "복사됨!" only once the clipboard took the address; a
// refused or missing clipboard is reported in the status line instead.
async function copyContact(event) {
  event.preventDefault();
  const link = event.currentTarget;
  const address = contactAddress(link);
  try {
    if (!navigator.clipboard?.writeText) throw new Error('clipboard unavailable');
    await navigator.clipboard.writeText(address);
  } catch (err) {
    setStatus(errorText(err));
    return;
  }
  setStatus(EMAIL_COPIED + address);
  if (aboutState.contactText === null) aboutState.contactText = link.textContent;
  link.textContent = COPIED;
  clearTimeout(aboutState.copiedTimer);
  aboutState.copiedTimer = setTimeout(() => {
    link.textContent = aboutState.contactText;
    aboutState.contactText = null;
  }, COPIED_MS);
}

// The system's browser opens the address; the web view never opens a
// window of its own, so a failure is only reported.
async function openWebsite(event) {
  event.preventDefault();
  const url = event.currentTarget.getAttribute('href') || event.currentTarget.textContent.trim();
  try {
    const opener = await loadOpener();
    await opener.openUrl(url);
  } catch (err) {
    setStatus(errorText(err));
  }
}

let wired = false;

export function wireModals() {
  if (wired) return;
  wired = true;
  wireBackdrops();
  const on = (id, handler) => byId(id)?.addEventListener('click', handler);
  on('help-btn', () => showDialog('help-modal'));
  on('help-close', () => hideDialog('help-modal'));
  on('about-btn', () => showDialog('about-modal'));
  on('about-close', () => hideDialog('about-modal'));
  on('about-mail', copyContact);
  on('about-web', openWebsite);
}

provide({ hideAllDialogs, showDialog, hideDialog });
