// The one confirmation dialog: a question, the name it is about (as text) and
// two buttons. Cancel has the focus; Escape, the backdrop and Cancel answer
// false, the OK button true.

import { t } from './i18n.js';
import { byId } from './shell.js';

const confirmState = { settle: null, observer: null };

function finish(answer) {
  const settle = confirmState.settle;
  confirmState.settle = null;
  confirmState.observer?.disconnect();
  confirmState.observer = null;
  byId('confirm-modal')?.classList.add('hidden');
  settle?.(answer);
}

// Answers whether the user confirmed. `messageKey` and `okKey` are string-table keys.
export function askConfirm({ messageKey, okKey, name = '' }) {
  const modal = byId('confirm-modal');
  if (!modal) return Promise.resolve(false);
  finish(false);
  byId('confirm-msg').textContent = t(messageKey);
  byId('confirm-name').textContent = String(name);
  byId('confirm-ok').textContent = t(okKey);
  return new Promise((resolve) => {
    confirmState.settle = resolve;
    modal.classList.remove('hidden');
    // The page's dialog rules (Escape, the backdrop) hide it: that is a cancel.
    confirmState.observer = new MutationObserver(() => {
      if (modal.classList.contains('hidden')) finish(false);
    });
    confirmState.observer.observe(modal, { attributes: true, attributeFilter: ['class'] });
    byId('confirm-cancel')?.focus();
  });
}

let wired = false;

export function wireConfirm() {
  if (wired) return;
  wired = true;
  byId('confirm-ok')?.addEventListener('click', () => finish(true));
  byId('confirm-cancel')?.addEventListener('click', () => finish(false));
  byId('confirm-modal')?.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') finish(false);
  });
}
