// DOM-free helpers shared by the entry module, the main module and the chunks.
// Nothing here touches the page, so node:test loads this module as it is.

export const imageExts = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp', 'avif'];
export const videoExts = ['webm', 'mp4', 'm4v', 'mov', 'mkv', 'ogg', 'ogv'];

// The text after the last "." lower-cased; the whole text when it has no ".".
export function extOf(path) {
  const text = String(path ?? '');
  const dot = text.lastIndexOf('.');
  return (dot < 0 ? text : text.slice(dot + 1)).toLowerCase();
}

export function mediaKindOf(path) {
  const ext = extOf(path);
  if (ext === 'pdf') return 'pdf';
  if (imageExts.includes(ext)) return 'image';
  if (videoExts.includes(ext)) return 'video';
  return 'unknown';
}

// The last segment after "/" or "\"; "" for an empty or missing path.
export function baseName(path) {
  if (path == null) return '';
  const text = String(path);
  const cut = Math.max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  return text.slice(cut + 1);
}

// Where a save dialog starts, as its options: in the open file's folder,
// with the proposed name when there is one. A document without a file of its
// own (a vault file) gets the bare name, or nothing; then the dialog starts
// where it likes.
export function saveStart(media, name) {
  const path = media && !media.fromVault && typeof media.path === 'string' ? media.path : '';
  const cut = path.lastIndexOf('/');
  if (cut < 0) return name ? { defaultPath: name } : {};
  const folder = path.slice(0, cut);
  if (!name) return { defaultPath: folder || '/' };
  return { defaultPath: `${folder}/${name}` };
}

// Replaces each named placeholder ("{pages}") at its first place in the text.
export function fillPlaceholders(text, values = {}) {
  let out = String(text);
  for (const [name, value] of Object.entries(values)) {
    out = out.replace(`{${name}}`, () => String(value));
  }
  return out;
}

// The placeholder names of a text, in order of appearance.
export function placeholdersOf(text) {
  return [...String(text).matchAll(/\{([A-Za-z][A-Za-z0-9]*)\}/g)].map((m) => m[1]);
}

// The filters of the Open button, in the order the dialog lists them.
export function openFilters() {
  return [
    { name: 'All supported', extensions: ['pdf', ...imageExts, ...videoExts] },
    { name: 'PDF', extensions: ['pdf'] },
    { name: 'Image', extensions: [...imageExts] },
    { name: 'Video', extensions: [...videoExts] },
  ];
}

// What the status line shows for a failure: the error's message, or the
// value itself as text.
export function errorText(error) {
  if (error && typeof error === 'object' && typeof error.message === 'string') return error.message;
  return String(error);
}

// A status line about a file: "<name>: <text>", or the text alone.
export function statusLineText(name, text) {
  return name ? `${name}: ${text}` : String(text);
}

// The string-table key for a failed open: a file that is not there (the
// host's "(os error 2)") or one that cannot be opened.
export function openFailureKey(error) {
  return /\(os error 2\)/u.test(errorText(error)) ? 'status.notFound' : 'status.openFailed';
}

// "Name - Tarnel", or "Tarnel" alone for an empty name.
export function windowTitleFor(path, product = 'Tarnel') {
  const name = baseName(path);
  return { name: name || product, title: name ? `${name} - ${product}` : product };
}

// A run of `step` shared by every caller: a call while it runs asks for one
// more pass, and every caller's promise settles when no pass is asked for.
export function rerunWhileAsked(step) {
  let running = null;
  let asked = false;
  return () => {
    asked = true;
    running ??= (async () => {
      try {
        while (asked) {
          asked = false;
          await step();
        }
      } finally {
        running = null;
        asked = false;
      }
    })();
    return running;
  };
}

const BYTE_TEXT = Array.from({ length: 256 }, (_, i) => String(i));

function isBytes(value) {
  return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
}

function asUint8(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
}

// Bytes as a JSON array of numbers, built from a table in slices so large
// documents neither go through Array.from nor build one string per byte.
export function bytesToJson(value) {
  const bytes = asUint8(value);
  const parts = [];
  const SLICE = 8192;
  for (let start = 0; start < bytes.length; start += SLICE) {
    const end = Math.min(bytes.length, start + SLICE);
    const slice = new Array(end - start);
    for (let i = start; i < end; i++) slice[i - start] = BYTE_TEXT[bytes[i]];
    parts.push(slice.join(','));
  }
  return `[${parts.join(',')}]`;
}

// The JSON text of a command's argument object; byte buffers among its
// values travel as arrays of numbers.
export function encodeArgs(args) {
  if (args == null) return '{}';
  const fields = [];
  for (const [key, value] of Object.entries(args)) {
    if (value === undefined) continue;
    fields.push(`${JSON.stringify(key)}:${isBytes(value) ? bytesToJson(value) : JSON.stringify(value)}`);
  }
  return `{${fields.join(',')}}`;
}

export { isBytes, asUint8 };
