// The fit, zoom, rotate and flip buttons, sent to the image viewer while an
// image is shown and to the PDF reader otherwise, and the focus hand-back
// after tool-bar clicks so a pressed button keeps no keyboard focus.

import { isImageShown } from './entry.js';
import { t } from './i18n.js';
import { features, provide } from './registry.js';
import { byId, setStatus } from './shell.js';
import { viewButtonAction } from './chrome_logic.js';

function run(action) {
  if (!action) return undefined;
  const [name, ...args] = action;
  const operation = features[name];
  return typeof operation === 'function' ? operation(...args) : undefined;
}

function onFitClick(button) {
  document.querySelectorAll('.fit-btn').forEach((other) => other.classList.toggle('active', other === button));
  run(viewButtonAction('fit', isImageShown(), button.dataset.fit));
}

function onFlipClick() {
  const imageShown = isImageShown();
  const answer = run(viewButtonAction('rot-flip', imageShown));
  if (imageShown) return;
  const on = features.readerState ? Boolean(features.readerState.flipH) : Boolean(answer);
  setStatus(t(on ? 'rot.flipOn' : 'rot.flipOff'));
}

export function focusViewer() {
  const wrap = byId('viewer-wrap');
  if (!wrap) return;
  wrap.tabIndex = -1;
  wrap.focus({ preventScroll: true });
}

let wired = false;

export function wireToolbar() {
  if (wired) return;
  wired = true;
  document.querySelectorAll('.fit-btn[data-fit]').forEach((button) => {
    button.addEventListener('click', () => onFitClick(button));
  });
  for (const id of ['zoom-in', 'zoom-out', 'rot-left', 'rot-right']) {
    byId(id)?.addEventListener('click', () => { run(viewButtonAction(id, isImageShown())); });
  }
  byId('rot-flip')?.addEventListener('click', onFlipClick);
  byId('toolbar')?.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest('input, select, textarea')) return;
    setTimeout(focusViewer, 0);
  });
}

provide({ focusViewer });
