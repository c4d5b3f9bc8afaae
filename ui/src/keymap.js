// The window's key map. Key presses reach the window's listeners in this
// order: the video player's (capture phase; it stops the keys it takes), the
// fullscreen keys (registered when this module loads, which main.js does
// before the page zoom dialog's module), the page zoom dialog's, and the main
// map (registered by wireKeymap, after every feature module has loaded). A
// key an element stops on its way up (the password field) reaches none here.
//
// While a text field has the focus (input, text area, selection list or an
// editable element) it keeps its typing and paging keys: only Escape, F11 and
// the Ctrl zoom keys act here.
//
// Seams for the features that plug into the map. Each is looked up in the
// registry when its key comes, so a feature that is not loaded leaves its
// key doing nothing, with no error:
// - the video player: its own window listener in the capture phase, added
//   by its module, takes its keys first and stops them; it lets F11 and
//   Escape through, so they still reach the fullscreen keys and the dialogs;
// - the image viewer: `isImageShown`, `fitImage`, `zoomImage`,
//   `rotateImage`, `flipImage` (the view buttons, toolbar.js) and `stepImage`
//   (the arrow keys here);
// - the page organizer: `hideContextMenu` (Escape);
// - the typeset tab: `showEditPage` with the page of `editState` (arrow and
//   page keys in its tab), `closeBoxEditor` (Escape).

import { currentMedia } from './entry.js';
import { features, provide } from './registry.js';
import { byId, currentTab, pdfIsOpen } from './shell.js';
import { fullscreenKeyAction, keydownActions } from './chrome_logic.js';
import { toggleFs, toggleImmersiveSidebar, isImmersive, isAnyFullscreen, setImmersiveFullscreen } from './fullscreen.js';
import { hideAllDialogs } from './modals.js';

const FIELD_SELECTOR = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

// Whether the key was typed into a text field.
export function inTextField(event) {
  const target = event.target instanceof Element ? event.target : document.activeElement;
  if (!(target instanceof Element)) return false;
  return Boolean(target.closest(FIELD_SELECTOR)) || target.isContentEditable === true;
}

function zoomDialogShown() {
  const modal = byId('doc-zoom-modal');
  return Boolean(modal && !modal.classList.contains('hidden'));
}

const call = (name, ...args) => {
  const operation = features[name];
  return typeof operation === 'function' ? operation(...args) : undefined;
};

export function handleFullscreenKeys(event) {
  const action = fullscreenKeyAction(event.key, isImmersive(), {
    field: inTextField(event), ctrl: event.ctrlKey, meta: event.metaKey,
  });
  if (action === 'toggle') {
    event.preventDefault();
    toggleFs();
  } else if (action === 'sidebar') {
    event.preventDefault();
    toggleImmersiveSidebar();
  } else if (action === 'leave') {
    isAnyFullscreen().then((on) => { if (on) setImmersiveFullscreen(false); });
  }
}

const operations = {
  closeDialogs() {
    hideAllDialogs();
    call('hideContextMenu');
    call('closeBoxEditor');
  },
  showEditPage(delta) {
    const page = Number(features.editState?.page) || 1;
    return call('showEditPage', page + delta);
  },
  zoomReaderBy: (step) => call('zoomReaderBy', step),
  setReaderZoom: (value) => call('setReaderZoom', value),
  stepImage: (delta) => call('stepImage', delta),
  stepPage: (delta) => call('stepPage', delta),
};

export function handleKeydown(event) {
  const reader = features.readerState;
  const { prevent, actions } = keydownActions(event.key, { ctrl: event.ctrlKey, meta: event.metaKey }, {
    tab: currentTab,
    pdfOpen: pdfIsOpen(),
    imageOpen: currentMedia.type === 'image',
    viewMode: reader?.viewMode,
    spreadDir: reader?.spreadDir,
    field: inTextField(event),
    zoomShown: zoomDialogShown(),
  });
  if (prevent) event.preventDefault();
  for (const [name, argument] of actions) {
    const failed = (err) => console.debug('key action failed', name, err);
    try {
      Promise.resolve(operations[name](argument)).catch(failed);
    } catch (err) {
      failed(err);
    }
  }
}

window.addEventListener('keydown', handleFullscreenKeys);

let wired = false;

export function wireKeymap() {
  if (wired) return;
  wired = true;
  window.addEventListener('keydown', handleKeydown);
}

provide({ handleFullscreenKeys, handleKeydown });
