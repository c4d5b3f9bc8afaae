// The entry module: loaded with the page and kept small, so that a file
// handed over at launch shows before the main module is parsed. It holds the
// bridge, the media kinds, the open-media record, the window title, the boot,
// held clicks, the launch-file drain, drag and drop and the chunk loaders.

import {
  imageExts, videoExts, extOf, mediaKindOf, baseName, errorText, windowTitleFor, rerunWhileAsked,
} from './helpers.js';
import {
  bridgeState, invokeCommand, invokeCommandWithDocument, callService, listenEvent, assetUrl, getAppWindow,
  readFileBytes, writeFileBytes,
} from './bridge.js';
import { features } from './registry.js';
// The viewer and the player register their operations when they load.
import './image_viewer.js';
import './video_player.js';

performance.mark('tarnel:entry');

export { imageExts, videoExts, extOf, mediaKindOf, baseName };
export {
  invokeCommand, invokeCommandWithDocument, listenEvent, assetUrl, getAppWindow, readFileBytes, writeFileBytes,
};

// The one open file, shared by every part of the page (changed in place).
export const currentMedia = { type: null, path: null, bytes: null, fromVault: false };

// Image viewer and video player. Their modules register the real operations;
// until then these stand-ins keep `currentMedia` right without drawing.
// `bytes`, when given, are the file's bytes read already.
export function showImageFile(path, bytes = null) {
  if (features.showImageFile) return features.showImageFile(path, bytes);
  Object.assign(currentMedia, { type: 'image', path, fromVault: false, bytes: null });
  return (bytes ? Promise.resolve(bytes) : readFileBytes(path)).then((read) => {
    if (currentMedia.type === 'image' && currentMedia.path === path) currentMedia.bytes = read;
  });
}

// Checks a file before anything shown is closed or retitled for it: an
// image is read (its bytes are the answer), a video must be there (it plays
// from its path). Rejects with the reason.
export async function checkMediaFile(path, kind) {
  if (kind === 'image') return readFileBytes(path);
  if (kind === 'video' && await callService('fs', 'exists', { path }) !== true) {
    throw new Error(`failed to open file at path: ${path} with error: No such file or directory (os error 2)`);
  }
  return null;
}

export function showImageBytes(bytes, extension) {
  if (features.showImageBytes) return features.showImageBytes(bytes, extension);
  currentMedia.type = 'image';
  currentMedia.bytes = bytes;
  return undefined;
}

export function isImageShown() {
  return features.isImageShown ? features.isImageShown() : false;
}

// Answers the new video element (null while no player is present).
export function openVideo(path) {
  if (features.openVideo) return features.openVideo(path);
  Object.assign(currentMedia, { type: 'video', path, fromVault: false, bytes: null });
  return null;
}

export function stopVideo() {
  if (features.stopVideo) features.stopVideo();
}

export function currentVideo() {
  return features.currentVideo ? features.currentVideo() : null;
}

const appWindow = getAppWindow();

// The boot's own state, all in memory.
const boot = {
  mainImport: null,   // the one import of the main module, also when it failed
  main: null,         // set once imported and the early media taken over
  openChain: Promise.resolve(),
};

function statusElement() {
  return document.getElementById('status');
}

// Text written before the main module is in: plain text, which a language
// switch leaves as it is.
function writeStatusText(text) {
  const status = statusElement();
  if (!status) return;
  status.removeAttribute('data-i18n');
  status.textContent = text;
  status.title = text;
}

// "<name> - Tarnel" into the page title, the title bar and the window.
export async function setWindowTitle(path) {
  const { name, title } = windowTitleFor(path);
  document.title = title;
  const label = document.getElementById('window-title');
  if (label) {
    label.textContent = name;
    label.title = title;
  }
  try {
    await appWindow.setTitle(title);
  } catch (err) {
    console.warn('Window title update failed', err);
  }
}

export function showError(error) {
  writeStatusText(errorText(error));
}

export function loadMainModule() {
  if (!boot.mainImport) {
    boot.mainImport = import('./main.js').then(async (main) => {
      if (currentMedia.type === 'image' || currentMedia.type === 'video') {
        try { await main.adoptStartupMedia(); } catch (err) { showError(err); }
      }
      boot.main = main;
      performance.mark('tarnel:main-loaded');
      return main;
    });
  }
  return boot.mainImport;
}

export function isMainLoaded() {
  return boot.main !== null;
}

window.__toggleVideoFullscreen = () =>
  loadMainModule().then((main) => main.toggleFs()).catch(showError);

// Until the main module is in, a click on an enabled button or link is held
// back and replayed once it has loaded.
function holdEarlyClicks(event) {
  if (boot.main) return;
  const target = event.target instanceof Element ? event.target.closest('button, a') : null;
  if (!target || target.disabled || target.hasAttribute('disabled')) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  loadMainModule().then(() => {
    if (target.isConnected) target.click();
  }).catch(showError);
}
document.addEventListener('click', holdEarlyClicks, true);

// Settles at the first frame (or, without frame callbacks, when playing and
// two animation frames later), on a load error, or after the cap.
export function waitFirstVideoFrame(video, capMs = 1500) {
  return new Promise((resolve) => {
    if (!video) { resolve(); return; }
    let done = false;
    let frameHandle = 0;
    const animationFrames = [];
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      video.removeEventListener('playing', onPlaying);
      video.removeEventListener('error', finish);
      if (frameHandle && typeof video.cancelVideoFrameCallback === 'function') {
        video.cancelVideoFrameCallback(frameHandle);
      }
      animationFrames.forEach((id) => cancelAnimationFrame(id));
      resolve();
    };
    const onPlaying = () => {
      animationFrames.push(requestAnimationFrame(() => {
        animationFrames.push(requestAnimationFrame(finish));
      }));
    };
    const timer = setTimeout(finish, capMs);
    if (typeof video.requestVideoFrameCallback === 'function') {
      frameHandle = video.requestVideoFrameCallback(() => finish());
    } else {
      video.addEventListener('playing', onPlaying);
    }
    video.addEventListener('error', finish);
    if (video.error) finish();
  });
}

async function openLaunchPath(path) {
  if (!path) return undefined;
  if (boot.main) return boot.main.openPathSmart(path);
  const kind = mediaKindOf(path);
  let bytes = null;
  if (kind === 'image' || kind === 'video') {
    try {
      bytes = await checkMediaFile(path, kind);
    } catch (err) {
      (await loadMainModule()).reportOpenFailure(path, err);
      return undefined;
    }
    setWindowTitle(path);
    writeStatusText(baseName(path));
  }
  if (kind === 'video') {
    const video = await openVideo(path);
    await waitFirstVideoFrame(video);
    await loadMainModule();
  } else if (kind === 'image') {
    await Promise.all([showImageFile(path, bytes), loadMainModule()]);
  } else {
    const main = await loadMainModule();
    await main.openPathSmart(path);
  }
  return undefined;
}

// Launched and dropped files open strictly one after another.
export function queueOpen(path) {
  boot.openChain = boot.openChain.then(() => openLaunchPath(path)).catch(showError);
  return boot.openChain;
}

// Takes the host's waiting files until none are left; a call while a pass
// runs asks for one more, and every caller waits for the files it asked for.
const drainLaunchFiles = rerunWhileAsked(async () => {
  try {
    const paths = await invokeCommand('take_launch_files');
    for (const path of Array.isArray(paths) ? paths : []) await queueOpen(path);
  } catch (err) {
    showError(err);
  }
});

async function startEntry() {
  try {
    // A notice sent while the event stream was reconnecting is lost: look again.
    bridgeState.onReconnect = () => { drainLaunchFiles(); };
    await listenEvent('open-files-available', () => { drainLaunchFiles(); });
    await drainLaunchFiles();
    if (currentMedia.path == null) await loadMainModule();
  } catch (err) {
    showError(err);
    loadMainModule().catch(showError);
  }
}

// Chunk loading. Each dependency file is fetched ahead at most once per page;
// stylesheets are awaited, scripts only preloaded.
const preloadedFiles = new Set();

function pageHas(href, isStyle) {
  const selector = isStyle ? 'link[rel="stylesheet"]' : 'link[rel="modulepreload"], script[type="module"]';
  return [...document.querySelectorAll(selector)].some((el) => {
    const url = el.getAttribute(isStyle || el.tagName === 'LINK' ? 'href' : 'src');
    return url != null && new URL(url, document.baseURI).href === href;
  });
}

export function loadChunk(importer, dependencies = []) {
  const waits = [];
  for (const dependency of dependencies) {
    const href = new URL(dependency, document.baseURI).href;
    if (preloadedFiles.has(href)) continue;
    preloadedFiles.add(href);
    const isStyle = href.endsWith('.css');
    if (pageHas(href, isStyle)) continue;
    const link = document.createElement('link');
    link.rel = isStyle ? 'stylesheet' : 'modulepreload';
    link.href = href;
    if (isStyle) {
      waits.push(new Promise((resolve, reject) => {
        link.addEventListener('load', resolve, { once: true });
        link.addEventListener('error', () => reject(new Error(`Unable to preload CSS for ${dependency}`)), { once: true });
      }));
    }
    document.head.appendChild(link);
  }
  return Promise.all(waits).then(() => importer());
}

// A chunk is imported once and shared; a failed load stays failed.
function chunk(importer, dependencies) {
  let pending = null;
  return () => (pending ??= loadChunk(importer, dependencies));
}

const SHARED = ['/src/helpers.js'];
export const loadPdfEngine = chunk(() => import('./pdf-engine.js'), []);
export const loadPdfWriting = chunk(() => import('./pdf-writing.js'), [...SHARED, '/src/entry.js', '/styles.css']);
export const loadPrint = chunk(() => import('./print.js'), ['/src/print.js', '/src/pdf-engine.js']);
export const loadOcr = chunk(() => import('./ocr.js'), SHARED);
export const loadOpener = chunk(() => import('./opener.js'), ['/src/entry.js', '/styles.css']);

export const buildFromOrderLazy = (...args) => loadPdfWriting().then((m) => m.buildFromOrder(...args));
export const writeOrderLazy = (...args) => loadPdfWriting().then((m) => m.writeOrder(...args));
export const bakeOverlaysLazy = (...args) => loadPdfWriting().then((m) => m.bakeOverlays(...args));
export const imageToPdfLazy = (...args) => loadPdfWriting().then((m) => m.imageToPdf(...args));
export const printPdfBytesLazy = (...args) => loadPrint().then((m) => m.printPdfBytes(...args));

startEntry();

appWindow.onDragDropEvent((event) => {
  const drop = event.payload || {};
  const body = document.body;
  if (drop.type === 'enter' || drop.type === 'over') {
    body.classList.add('drag-over');
  } else if (drop.type === 'leave') {
    body.classList.remove('drag-over');
  } else if (drop.type === 'drop') {
    body.classList.remove('drag-over');
    if (Array.isArray(drop.paths) && drop.paths.length > 0) queueOpen(drop.paths[0]);
  }
}).catch(showError);
