// The main module: the string table and the wiring of every feature. The
// entry module imports it on first need; its top level runs once, in order.

import { currentMedia, queueOpen } from './entry.js';
import { t, setLang, applyI18n } from './i18n.js';
import { features } from './registry.js';
import { setStatus, byId, wireShell, appVersion } from './shell.js';
// The shell's own interaction: sidebar, view buttons, fullscreen, dialogs and
// the key map, whose fullscreen keys must be in before the zoom dialog's.
import { wireSidebar } from './sidebar.js';
import { wireToolbar } from './toolbar.js';
import { wireFullscreen } from './fullscreen.js';
import { wireModals } from './modals.js';
import { wireKeymap } from './keymap.js';
// PDF tools with dialogs of their own: compress, tables to Excel.
import { wireCompressDialog } from './compress_dialog.js';
import { wirePdfExcelDialog } from './pdf_excel_dialog.js';
// PDF reading: opening with a password, the reader, the page zoom dialog, the text panel.
import './pdfopen.js';
import './reader.js';
import './zoom_dialog.js';
import './text_panel.js';
// Images and videos: the folder list, clip saving and the subtitle picker.
import './image_folder.js';
import './video_clip.js';
// Page organizer, Save and Print.
import './organizer.js';
import './pdf_output.js';
// Images: the editor tab.
import './image_editor.js';
// Favorite spaces and the private vault.
import { wireFavorites, loadFavSpaces, setFavOpenHandler } from './favorites.js';
import { wireConfirm } from './confirm.js';
import {
  wireVault, setVaultOpenHandler, openVaultItem, refreshVaultPanel, refreshVaultPasswordSection,
} from './vault_panel.js';
// Typesetting and AI translation: the settings, the typeset tab, its translations.
import { loadAiSettings, fillAiSettingsForm, wireAiSettings } from './ai_settings.js';
import { loadOverlayFonts, fillFontSelect, wireTypeset } from './typeset.js';
import { wireTranslate } from './translate.js';
// The update policy: the release feed's rules, the bar and the required overlay.
import './update_policy.js';

export { t, setLang, applyI18n, toggleLang, currentLang } from './i18n.js';
export {
  byId, setStatus, appWindow, dialogPathOf, openDialog, saveDialog, backendFetch, updaterCheck,
  restartApp, appVersion, currentTab, switchTab, openPathSmart, adoptStartupMedia, enablePdfTools,
  syncViewButtons, setDocTools, enableImageTools, enableVideoTools, syncMaximizeButton, reportOpenFailure,
} from './shell.js';
export { openPdfBytes, PasswordCancelledError } from './pdfopen.js';
export { readerState, loadPdfIntoReader, closePdf, renderReader } from './reader.js';
export { openDocZoom } from './zoom_dialog.js';
export { runOcr } from './text_panel.js';
export {
  imageFolder, loadImageFolder, clearImageFolder, renderImageFolder, markActiveImage, openFolderImage, stepImage,
} from './image_folder.js';
export { recordVideoSegment } from './video_clip.js';
export { organizeState, selectedItems } from './organizer.js';
export { savePdf, printCurrent } from './pdf_output.js';
export {
  favState, favOpenHandler, newFavSpaceId, escapeHtml, loadFavSpaces, saveFavSpaces, createFavSpace,
  deleteFavSpace, addFileToSpace, listSpaceItems, removeSpaceItem, renderFavPanel, toggleFavSpace,
  favItemIcon, favTargetPath, updateFavButtons, openFavPicker, openFavManager, renderFavManageList,
} from './favorites.js';
export {
  vaultState, vaultOpenHandler, setVaultOpenHandler, getVaultOpenHandler, checkVaultInitialized,
  setupVault, unlockVault, lockVault, resetVault, changeVaultPassword, addFileToVault, refreshVaultItems,
  readVaultItem, removeVaultItem, renderVaultList, refreshVaultPanel, refreshVaultPasswordSection,
  openVaultItem,
} from './vault_panel.js';

// Immersive fullscreen belongs to its own feature module.
export function toggleFs() {
  return features.toggleFs ? features.toggleFs() : undefined;
}

export function loadFontBytes(file) {
  return features.loadFontBytes ? features.loadFontBytes(file) : Promise.resolve(null);
}

// The typesetting boxes of every page that has any ({} without typesetting).
export function collectOverlays() {
  return features.collectOverlays ? features.collectOverlays() : {};
}

// The boxes as they are written: each in the face it is drawn in, with the
// characters no font holds.
export function overlaysForWriting() {
  return features.overlaysForWriting ? features.overlaysForWriting() : Promise.resolve({ map: {}, missing: '' });
}

const UPDATE_CHECK_DELAY_MS = 3000;

setLang('ko');
wireShell();
wireSidebar();
wireToolbar();
wireFullscreen();
wireModals();
wireCompressDialog();
wirePdfExcelDialog();
wireAiSettings();
wireTypeset();
wireTranslate();
wireConfirm();
wireFavorites();
wireVault();
wireKeymap();
// A file of a space opens through the same queue as launched and dropped files.
setFavOpenHandler((path) => queueOpen(path));
setVaultOpenHandler(openVaultItem);
loadFavSpaces();
features.syncFullscreenButton?.();
loadAiSettings().then(fillAiSettingsForm).catch(() => {});
loadOverlayFonts().then(() => fillFontSelect()).catch(() => {});

// The boot's tail: every bound text, the ready line, the update check, the version.
applyI18n();
if (!currentMedia.path) setStatus(t('status.ready'));
setTimeout(() => { features.checkForUpdate?.(true); }, UPDATE_CHECK_DELAY_MS);
appVersion().then((version) => {
  for (const id of ['about-version', 'su-current']) {
    const el = byId(id);
    if (el) el.textContent = String(version);
  }
}).catch(() => {});
// The vault starts locked; its section and settings block show what the host has.
refreshVaultPanel();
refreshVaultPasswordSection();
