// The window's key map. Key presses reach the window's listeners in this
// order: the video player's (capture phase; it stops the keys it takes), the
// fullscreen keys (registered when this module loads, which main.js does
// before the page zoom dialog's module), the page zoom dialog's, and the main
// map (registered by wireKeymap, after every feature module has loaded). A
// key an element stops on its way up (the password field) reaches none here.

import { currentMedia } from './entry.js';
import { features, provide } from './registry.js';
import { currentTab, pdfIsOpen } from './shell.js';
import { fullscreenKeyAction, keydownActions } from './chrome_logic.js';
import { toggleFs, toggleImmersiveSidebar, isImmersive, isAnyFullscreen, setImmersiveFullscreen } from './fullscreen.js';
import { hideAllDialogs } from './modals.js';

export function handleFullscreenKeys(event) {
  const action = fullscreenKeyAction(event.key, isImmersive());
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
    features.hideContextMenu?.();
    features.closeBoxEditor?.();
  },
  showEditPage(delta) {
    const page = Number(features.editState?.page) || 1;
    return features.showEditPage?.(page + delta);
  },
  zoomReaderBy: (step) => features.zoomReaderBy?.(step),
  setReaderZoom: (value) => features.setReaderZoom?.(value),
  stepImage: (delta) => features.stepImage?.(delta),
  stepPage: (delta) => features.stepPage?.(delta),
};

export function handleKeydown(event) {
  const reader = features.readerState;
  const { prevent, actions } = keydownActions(event.key, {
    ctrl: event.ctrlKey, meta: event.metaKey, taken: event.defaultPrevented,
  }, {
    tab: currentTab,
    pdfOpen: pdfIsOpen(),
    imageOpen: currentMedia.type === 'image',
    viewMode: reader?.viewMode,
    spreadDir: reader?.spreadDir,
  });
  if (prevent) event.preventDefault();
  for (const [name, argument] of actions) {
    Promise.resolve(operations[name](argument)).catch((err) => console.debug('key action failed', name, err));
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
