// Opening PDF bytes: parse with pdf.js, ask for a password as long as the
// file wants one, and take the host's unprotected copy once a password
// opened it. Every opener (file, vault, organizer, compressor) comes here.

import { loadPdfEngine, invokeCommand, assetUrl, readFileBytes } from './entry.js';
import { isBytes, asUint8 } from './helpers.js';
import { t } from './i18n.js';
import { passwordHeaderValue, RANGED_OPEN_MIN_BYTES } from './reader_logic.js';
import { provide } from './registry.js';
import { byId } from './shell.js';

export class PasswordCancelledError extends Error {
  constructor(message = t('pdfPassword.cancelled')) {
    super(message);
    this.name = 'PasswordCancelledError';
  }
}

// The one dialog serves one prompt at a time: the ending of the prompt that
// holds it, so a newer prompt can answer it with a cancel first.
let endPendingPrompt = null;

// Answers the entered text (possibly empty), or null on cancel by any route.
// A newer prompt cancels this one.
export function askPdfPassword(fileName = '', wrong = false) {
  const modal = byId('pdf-password-modal');
  const input = byId('pdf-password-input');
  if (!modal || !input) return Promise.resolve(null);
  endPendingPrompt?.();
  const fileLine = byId('pdf-password-file');
  if (fileLine) fileLine.textContent = fileName || '';
  byId('pdf-password-error')?.classList.toggle('hidden', !wrong);
  input.value = '';
  modal.classList.remove('hidden');
  setTimeout(() => input.focus(), 0);

  return new Promise((resolve) => {
    let done = false;
    const listeners = [];
    const listen = (el, type, handler) => {
      if (!el) return;
      el.addEventListener(type, handler);
      listeners.push(() => el.removeEventListener(type, handler));
    };
    const watcher = new MutationObserver(() => {
      if (modal.classList.contains('hidden')) finish(null);
    });
    function finish(value) {
      if (done) return;
      done = true;
      if (endPendingPrompt === takeOver) endPendingPrompt = null;
      watcher.disconnect();
      listeners.forEach((remove) => remove());
      input.value = '';
      modal.classList.add('hidden');
      resolve(value);
    }
    // Taken over: this prompt answers null and leaves the dialog shown.
    function takeOver() {
      if (done) return;
      done = true;
      endPendingPrompt = null;
      watcher.disconnect();
      listeners.forEach((remove) => remove());
      resolve(null);
    }
    endPendingPrompt = takeOver;
    listen(byId('pdf-password-ok'), 'click', () => finish(input.value));
    listen(byId('pdf-password-cancel'), 'click', () => finish(null));
    listen(byId('pdf-password-close'), 'click', () => finish(null));
    // What is typed into the password never reaches the window's key map.
    listen(input, 'keydown', (event) => {
      event.stopPropagation();
      if (event.key === 'Enter') {
        event.preventDefault();
        finish(input.value);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finish(null);
      }
    });
    listen(input, 'keyup', (event) => event.stopPropagation());
    listen(input, 'keypress', (event) => event.stopPropagation());
    watcher.observe(modal, { attributes: true, attributeFilter: ['class'] });
  });
}

export function parsePdfWithPrompt(bytes, fileName = '') {
  // pdf.js hands its data to the worker; the caller's array stays usable.
  return parseSourceWithPrompt({ data: bytes.slice() }, fileName);
}

// `source` is what pdf.js's getDocument takes besides the program's own
// resources: the bytes (`data`) or an address to read them from (`url`).
async function parseSourceWithPrompt(source, fileName) {
  const engine = await loadPdfEngine();
  const task = engine.getDocument(source);
  let cancelled = false;
  let password = null;
  let answered = false;
  task.onPassword = (supply, reason) => {
    // pdf.js reports a failed empty answer as "password needed", not as a
    // wrong one; after any answer the prompt still says it was wrong.
    const wrong = reason === engine.PasswordResponses.INCORRECT_PASSWORD || answered;
    askPdfPassword(fileName, wrong).then((answer) => {
      if (answer === null) {
        cancelled = true;
        task.destroy();
        return;
      }
      password = answer;
      answered = true;
      supply(answer);
    });
  };
  try {
    const doc = await task.promise;
    return { doc, password };
  } catch (err) {
    if (cancelled) throw new PasswordCancelledError(t('pdfPassword.cancelled'));
    // A file that does not parse still holds its share of the worker.
    task.destroy().catch(() => {});
    throw err;
  }
}

// The host's unprotected copy, or null (any failure stays silent).
export async function unlockPdfBytes(bytes, password) {
  try {
    const reply = await invokeCommand('unlock_pdf', bytes, {
      headers: { 'x-pdf-password': passwordHeaderValue(password) },
    });
    const out = isBytes(reply) ? asUint8(reply) : null;
    return out && out.byteLength > 4 ? out : null;
  } catch {
    return null;
  }
}

// A PdfOpenResult: {doc, bytes, password, unlocked, prepared}.
export async function openPdfBytes(bytes, fileName = '') {
  const { doc, password } = await parsePdfWithPrompt(bytes, fileName);
  return withWorkingBytes(doc, password, bytes);
}

async function withWorkingBytes(doc, password, bytes) {
  const unlockedBytes = password !== null ? await unlockPdfBytes(bytes, password) : null;
  return {
    doc,
    bytes: unlockedBytes ?? bytes,
    password,
    unlocked: unlockedBytes !== null,
    prepared: true,
  };
}

// A PdfOpenResult for a file on disk, read whole or, when large
// (RANGED_OPEN_MIN_BYTES), by pdf.js through the host's local-file route.
// From ranges, `bytes` is null and `bytesReady` answers the working bytes
// once pdf.js has them all (it rejects when the file cannot be read to its
// end); a protected file waits for them, as the host's unprotected copy
// needs them. When the route cannot give the file, the host's own reading of
// it says why.
export async function openPdfPath(path, fileName = '') {
  const size = await localFileSize(path);
  if (size === null || size < RANGED_OPEN_MIN_BYTES) return openPdfBytes(await readFileBytes(path), fileName);
  let parsed;
  try {
    parsed = await parseSourceWithPrompt({ url: assetUrl(path) }, fileName);
  } catch (err) {
    // Gone since it was measured: the host's reading says how.
    if (err?.name !== 'MissingPDFException' && err?.name !== 'UnexpectedResponseException') throw err;
    return openPdfBytes(await readFileBytes(path), fileName);
  }
  const { doc, password } = parsed;
  const data = doc.getData();
  if (password !== null) {
    try {
      return await withWorkingBytes(doc, password, await data);
    } catch (err) {
      doc.destroy().catch(() => {});
      throw err;
    }
  }
  data.catch(() => {});
  return { doc, bytes: null, bytesReady: data, password, unlocked: false, prepared: true };
}

// The size the local-file route answers for the path, or null.
async function localFileSize(path) {
  try {
    const response = await fetch(assetUrl(path), { method: 'HEAD', cache: 'no-store' });
    const length = Number(response.headers.get('content-length'));
    return response.ok && Number.isFinite(length) ? length : null;
  } catch {
    return null;
  }
}

provide({ openPdfBytes, openPdfPath, parsePdfWithPrompt, askPdfPassword, unlockPdfBytes, PasswordCancelledError });
