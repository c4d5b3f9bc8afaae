// The OCR chunk: tesseract.js with its worker, recognition core and language
// data all taken from the program's own files. Every path the library would
// otherwise point at a CDN is set here.
import Tesseract from '/vendor/tesseract.js/dist/tesseract.esm.min.js';

const local = (path) => new URL(path, document.baseURI).href;

export const OCR_PATHS = {
  workerPath: local('/vendor/tesseract.js/dist/worker.min.js'),
  corePath: local('/vendor/tesseract.js-core'),
  // The kor, eng and jpn data, gathered in one folder by the build.
  langPath: local('/vendor/ocr-lang'),
};

// One worker with the LSTM engine for the given languages ("kor+eng").
export function createOcrWorker(langs, logger) {
  return Tesseract.createWorker(langs, Tesseract.OEM.LSTM_ONLY, {
    ...OCR_PATHS,
    cacheMethod: 'none',
    workerBlobURL: false,
    gzip: true,
    ...(logger ? { logger } : {}),
    // Failures reach the caller as rejections; nothing is thrown beside them.
    errorHandler: () => {},
  });
}
