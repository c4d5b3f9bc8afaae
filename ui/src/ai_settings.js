// The AI settings: the page's copy of the stored record, the settings
// dialog's AI section (provider, key, model, target language; save and test)
// and `translateText`, which every translation of the page goes through.

import { invokeCommand } from './entry.js';
import { errorText } from './helpers.js';
import { t } from './i18n.js';
import { provide } from './registry.js';
import { byId, backendFetch } from './shell.js';
import { showDialog } from './modals.js';
import { translateWith, maskSecret, REPLY_TIMEOUT_MS } from './ai_clients.js';

const FIELDS = ['provider', 'api_key', 'model', 'target_lang'];
const DEFAULT_PROVIDER = 'gemini';
const DEFAULT_TARGET = 'Korean';
const SAVED_CLEAR_MS = 2000;

export const aiSettings = { provider: DEFAULT_PROVIDER, api_key: '', model: '', target_lang: DEFAULT_TARGET };

const dialog = { savedTimer: 0 };

// How long every provider request may wait for its whole reply (tests shorten it).
export const aiRequests = { timeoutMs: REPLY_TIMEOUT_MS };

// A stored record replaces the start values only when it names a provider;
// an unreadable one leaves them.
export async function loadAiSettings() {
  try {
    const stored = await invokeCommand('load_settings');
    if (stored && typeof stored.provider === 'string' && stored.provider) {
      for (const field of FIELDS) {
        if (typeof stored[field] === 'string') aiSettings[field] = stored[field];
      }
    }
  } catch { /* the start values stay */ }
  return aiSettings;
}

export async function saveAiSettings(fields = {}) {
  for (const field of FIELDS) {
    if (typeof fields[field] === 'string') aiSettings[field] = fields[field];
  }
  const settings = Object.fromEntries(FIELDS.map((field) => [field, aiSettings[field]]));
  await invokeCommand('save_settings', { settings });
}

export function translateText(text) {
  return translateWith(aiSettings, text, backendFetch, { timeoutMs: aiRequests.timeoutMs });
}

export function testAiConnection() {
  return translateText('hello');
}

export function fillAiSettingsForm() {
  document.querySelectorAll('input[name="provider"]').forEach((radio) => {
    radio.checked = radio.value === aiSettings.provider;
  });
  const key = byId('api-key');
  if (key) key.value = aiSettings.api_key;
  const model = byId('api-model');
  if (model) model.value = aiSettings.model;
  const target = byId('target-lang');
  if (target) target.value = aiSettings.target_lang || DEFAULT_TARGET;
}

function readAiSettingsForm() {
  const checked = document.querySelector('input[name="provider"]:checked');
  return {
    provider: checked ? checked.value : DEFAULT_PROVIDER,
    api_key: (byId('api-key')?.value ?? '').trim(),
    model: (byId('api-model')?.value ?? '').trim(),
    target_lang: byId('target-lang')?.value ?? DEFAULT_TARGET,
  };
}

function showSettingsStatus(text) {
  const status = byId('settings-status');
  if (status) status.textContent = text;
}

// The failure text as shown: a key quoted back by a provider stays masked.
function failureText(err) {
  return `✕ ${maskSecret(errorText(err), aiSettings.api_key)}`;
}

async function saveFromForm() {
  try {
    await saveAiSettings(readAiSettingsForm());
    return true;
  } catch (err) {
    showSettingsStatus(failureText(err));
    return false;
  }
}

async function onSave() {
  if (!await saveFromForm()) return;
  const saved = t('settings.saved');
  showSettingsStatus(saved);
  clearTimeout(dialog.savedTimer);
  dialog.savedTimer = setTimeout(() => {
    if (byId('settings-status')?.textContent === saved) showSettingsStatus('');
  }, SAVED_CLEAR_MS);
}

async function onTest() {
  if (!await saveFromForm()) return;
  showSettingsStatus(t('settings.testing'));
  try {
    await testAiConnection();
    showSettingsStatus(`✓ ${t('settings.ok')}`);
  } catch (err) {
    showSettingsStatus(failureText(err));
  }
}

export function openAiSettings() {
  fillAiSettingsForm();
  showSettingsStatus('');
  showDialog('settings-modal');
}

let wired = false;

export function wireAiSettings() {
  if (wired) return;
  wired = true;
  byId('settings-btn')?.addEventListener('click', openAiSettings);
  byId('settings-save')?.addEventListener('click', onSave);
  byId('settings-test')?.addEventListener('click', onTest);
}

provide({ aiSettings, translateText, testAiConnection, loadAiSettings, saveAiSettings, fillAiSettingsForm });
