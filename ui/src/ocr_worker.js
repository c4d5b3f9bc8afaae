// The OCR library's worker, run as our own worker script: the library asks
// for every language in one folder, while each language's data ships in a
// folder of its own package, so those requests are pointed at that folder.
// Only same-origin paths are rewritten; nothing else changes.
const LANG_FOLDER = /^\/ocr-lang\/([a-z_]+)\.traineddata(\.gz)?$/;
const DATA_ROOT = '/vendor/@tesseract.js-data/';
const baseFetch = self.fetch.bind(self);

self.fetch = (input, init) => {
  const url = new URL(typeof input === 'string' ? input : input.url, self.location.href);
  const match = url.origin === self.location.origin ? url.pathname.match(LANG_FOLDER) : null;
  if (!match) return baseFetch(input, init);
  const [, lang, gz = ''] = match;
  return baseFetch(`${DATA_ROOT}${lang}/4.0.0_best_int/${lang}.traineddata${gz}`, init);
};

self.importScripts('/vendor/tesseract.js/dist/worker.min.js');
