// Languages: Korean at every start, switched by the title bar's language
// button, never stored. Bound elements are refilled on each switch; scripts
// look their texts up with t() when they write them.

import { uiStrings } from './strings.js';
import { fillPlaceholders } from './helpers.js';
import { provide } from './registry.js';

export let currentLang = 'ko';

// The text of a key in the current language; the key itself when missing.
export function t(key, values) {
  const table = uiStrings[currentLang];
  const text = Object.hasOwn(table, key) ? table[key] : key;
  return values ? fillPlaceholders(text, values) : text;
}

// The key whose text in the current language is exactly `text`, or null.
const keysByText = new Map();
export function keyOfText(text) {
  if (!keysByText.has(currentLang)) {
    const byText = new Map();
    for (const [key, value] of Object.entries(uiStrings[currentLang])) if (!byText.has(value)) byText.set(value, key);
    keysByText.set(currentLang, byText);
  }
  return keysByText.get(currentLang).get(String(text)) ?? null;
}

export function setLang(code) {
  currentLang = Object.hasOwn(uiStrings, code) ? code : 'ko';
  applyI18n();
  return currentLang;
}

export function toggleLang() {
  return setLang(currentLang === 'ko' ? 'en' : 'ko');
}

const BINDINGS = [
  ['data-i18n', (el, text) => { el.textContent = text; }],
  ['data-i18n-title', (el, text) => { el.title = text; }],
  ['data-i18n-ph', (el, text) => { el.placeholder = text; }],
];

// Fills every bound element inside the root (the whole page by default).
export function applyI18n(root = globalThis.document) {
  if (!root || typeof root.querySelectorAll !== 'function') return;
  for (const [attribute, apply] of BINDINGS) {
    const found = [...root.querySelectorAll(`[${attribute}]`)];
    if (typeof root.hasAttribute === 'function' && root.hasAttribute(attribute)) found.unshift(root);
    for (const el of found) apply(el, t(el.getAttribute(attribute)));
  }
}

provide({ applyI18n });
