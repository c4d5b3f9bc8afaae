// Update policy: reads the release feed before the host's updater and
// decides whether an update is offered (staged rollout), required (minimum
// version or a required flag), and how: a notice bar below the status line,
// or an overlay that leaves nothing to do but install.

import { t } from './i18n.js';
import { provide } from './registry.js';
import { byId, setStatus, backendFetch, updaterCheck, restartApp, appVersion } from './shell.js';
import { RELEASE_FEED_URL } from './app_config.js';
import {
  feedHasPackage, feedNotes, inRollout, isUpToDate, isUpdateRequired, minimumText, policyCheckUrl, downloadText,
} from './update_policy_logic.js';

export const updateState = {
  pendingUpdate: null,
  pendingFeed: null,
  installing: false,
  // What the last check wrote (or would write) into the status line; null
  // when it offered an update.
  lastCheckText: null,
};

const errorMessage = (err) => (typeof err === 'string' ? err : (err?.message || String(err)));

export function setUpdateStatus(text) {
  setStatus(text);
}

export async function fetchReleaseFeed() {
  try {
    const response = await backendFetch(policyCheckUrl(RELEASE_FEED_URL, Date.now()), {
      method: 'GET',
      headers: { 'cache-control': 'no-cache' },
    });
    if (!response.ok) return null;
    return await response.json();
  } catch {
    return null;
  }
}

async function currentVersion() {
  try { return String(await appVersion()); } catch { return '0.0.0'; }
}

const storage = () => { try { return window.localStorage; } catch { return null; } };

// One check: {update, text}, where `text` is what a reporting check shows
// (null when an update was offered) and `offered` whether the bar appeared.
async function runCheck({ overlays }) {
  try {
    const current = await currentVersion();
    const feed = await fetchReleaseFeed();
    const required = isUpdateRequired(feed, current);
    if (feed && !required && (isUpToDate(feed, current) || !inRollout(feed, storage()))) {
      return { update: null, text: t('upd.none') };
    }
    if (feed && required && !feedHasPackage(feed)) {
      if (overlays) showRequiredFailure(t('upd.requiredNoPackage'));
      return { update: null, text: t('upd.requiredNoPackage') };
    }
    const update = await updaterCheck();
    if (update) {
      updateState.pendingUpdate = update;
      updateState.pendingFeed = feed;
      showUpdateBar(update.version, feedNotes(feed, update.body ?? ''), required, feed, current);
      return { update, required, text: null };
    }
    if (required) {
      if (overlays) showRequiredFailure(t('upd.requiredNoPackage'));
      return { update: null, text: t('upd.requiredNoPackage') };
    }
    return { update: null, text: t('upd.none') };
  } catch (err) {
    return { update: null, failed: true, text: `${t('upd.fail')}: ${errorMessage(err)}` };
  }
}

// "새 버전이 있습니다 v1.9.3 · 지금 업데이트": an offered update in a row of text.
function offerText(result) {
  const word = result.required ? t('upd.required') : t('upd.available');
  return `${word} v${result.update.version} · ${t('upd.install')}`;
}

async function checkWithOverlays(silent) {
  const result = await runCheck({ overlays: true });
  updateState.lastCheckText = result.text;
  if (!silent && result.text !== null) setUpdateStatus(result.text);
  return result;
}

export async function checkForUpdate(silent = true) {
  return (await checkWithOverlays(silent)).update;
}

// The settings dialog's row says what the check found: an offered update as
// About shows it (the bar appears behind the dialog's backdrop).
export async function checkForUpdateFromSettings() {
  const result = await checkWithOverlays(false);
  return result.update ? offerText(result) : (result.text ?? t('upd.none'));
}

export async function checkForUpdateFromAbout(report) {
  report(t('upd.checking'));
  const result = await runCheck({ overlays: false });
  report(result.update ? offerText(result) : result.text);
  return Boolean(result.update);
}

function element(tag, props = {}, children = []) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (k === 'text') el.textContent = v;
    else if (k === 'class') el.className = v;
    else el.setAttribute(k, v);
  }
  for (const child of children) el.append(child);
  return el;
}

function updateBar() {
  let bar = byId('update-bar');
  if (!bar) {
    bar = element('div', { id: 'update-bar', class: 'hidden' });
    // The last child of the page's column: below the status bar.
    (byId('app') || document.body).append(bar);
  }
  return bar;
}

export function showUpdateBar(version, notes, required, feed, current) {
  const bar = updateBar();
  const minText = minimumText(required, feed, current, t);
  bar.classList.toggle('required', Boolean(required));
  const text = element('span', { id: 'upd-text' });
  text.append(`⬆ ${required ? t('upd.required') : t('upd.available')} `, element('b', { text: `v${version}` }));
  if (minText) text.append(` · ${minText}`);
  const now = element('button', { id: 'upd-now', class: 'upd-btn primary', text: t('upd.install') });
  now.addEventListener('click', () => installUpdate());
  const actions = element('span', { id: 'upd-actions' }, [now]);
  if (!required) {
    const later = element('button', { id: 'upd-later', class: 'upd-btn', text: t('upd.later') });
    later.addEventListener('click', () => bar.classList.add('hidden'));
    actions.append(later);
  }
  bar.replaceChildren(text, actions);
  bar.classList.remove('hidden');
  if (required) showRequiredOverlay(version, notes, minText);
}

// While the overlay stands, no key reaches the page behind it; only the
// card's own button takes Tab, Enter and Space.
function holdKeys(event) {
  const overlay = byId('update-force-overlay');
  if (!overlay) return;
  const onButton = overlay.contains(event.target) && event.target.tagName === 'BUTTON';
  if (onButton && ['Tab', 'Enter', ' '].includes(event.key)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

function forceOverlay() {
  let overlay = byId('update-force-overlay');
  if (!overlay) {
    overlay = element('div', { id: 'update-force-overlay' }, [element('div', { class: 'upd-force-card' })]);
    // Clicks on the backdrop go nowhere: no close, no window drag beneath.
    for (const type of ['mousedown', 'click', 'dblclick', 'contextmenu']) {
      overlay.addEventListener(type, (e) => {
        if (e.target === overlay) { e.preventDefault(); e.stopPropagation(); }
      });
    }
    document.body.append(overlay);
    window.addEventListener('keydown', holdKeys, true);
  }
  return overlay;
}

export function showRequiredOverlay(version, notes, minText) {
  const card = forceOverlay().querySelector('.upd-force-card');
  const parts = [
    element('div', { id: 'upd-force-title', text: t('upd.requiredTitle') }),
    element('div', { id: 'upd-force-desc', text: t('upd.requiredDesc') }),
    element('div', { id: 'upd-force-ver', text: `v${version}${minText ? ` · ${minText}` : ''}` }),
  ];
  if (notes) parts.push(element('pre', { id: 'upd-force-notes', text: notes }));
  parts.push(element('div', { id: 'upd-force-status' }));
  const now = element('button', { id: 'upd-force-now', class: 'tbtn primary', text: t('upd.install') });
  now.addEventListener('click', () => installUpdate());
  parts.push(now);
  card.replaceChildren(...parts);
  now.focus();
}

export function showRequiredFailure(message) {
  const card = forceOverlay().querySelector('.upd-force-card');
  card.replaceChildren(
    element('div', { id: 'upd-force-title', text: t('upd.requiredTitle') }),
    element('div', { id: 'upd-force-desc', text: message }),
    element('div', { id: 'upd-force-status', text: t('upd.fail') }),
  );
}

export function setUpdateProgress(text) {
  const barText = byId('upd-text');
  if (barText) barText.textContent = text;
  const status = byId('upd-force-status');
  if (status) status.textContent = text;
}

function setInstallButtons(enabled) {
  for (const id of ['upd-now', 'upd-force-now']) {
    const button = byId(id);
    if (button) button.disabled = !enabled;
  }
}

export async function installUpdate() {
  const update = updateState.pendingUpdate;
  if (!update || updateState.installing) return;
  updateState.installing = true;
  setInstallButtons(false);
  setUpdateProgress(t('upd.downloading'));
  let received = 0;
  let total = 0;
  try {
    await update.downloadAndInstall((event) => {
      if (event.event === 'Started') {
        total = Number(event.data?.contentLength) || 0;
      } else if (event.event === 'Progress') {
        received += Number(event.data?.chunkLength) || 0;
        if (total) setUpdateProgress(downloadText(t, received, total));
      }
    });
  } catch (err) {
    setUpdateProgress(`${t('upd.fail')}: ${errorMessage(err)}`);
    updateState.installing = false;
    setInstallButtons(true);
    return;
  }
  setUpdateProgress(t('upd.restarting'));
  try {
    await restartApp();
  } catch (err) {
    // The process replaces itself, so its answer never comes; only a text
    // of the host's is a refusal to show.
    if (typeof err === 'string') {
      setUpdateProgress(`${t('upd.fail')}: ${err}`);
      updateState.installing = false;
      setInstallButtons(true);
    }
  }
}

function wireUpdateTriggers() {
  byId('settings-update-check')?.addEventListener('click', async () => {
    const line = byId('settings-update-status');
    if (line) line.textContent = t('upd.checking');
    const text = await checkForUpdateFromSettings();
    if (line) line.textContent = text;
  });
  const aboutButton = byId('about-update-check');
  aboutButton?.addEventListener('click', async () => {
    byId('about-progress')?.classList.add('hidden');
    const bar = byId('about-progress-bar');
    if (bar) bar.style.width = '0';
    aboutButton.disabled = true;
    try {
      await checkForUpdateFromAbout((text) => {
        const msg = byId('about-update-msg');
        if (msg) msg.textContent = text;
      });
    } finally {
      aboutButton.disabled = false;
    }
  });
}

wireUpdateTriggers();
provide({ checkForUpdate, checkForUpdateFromSettings, checkForUpdateFromAbout, installUpdate });
