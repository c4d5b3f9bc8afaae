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

// Runs `start` with every Worker it constructs recorded.
function recordingWorkers(start) {
  const Native = globalThis.Worker;
  const threads = [];
  globalThis.Worker = class extends Native {
    constructor(...args) {
      super(...args);
      threads.push(this);
    }
  };
  try {
    return { started: start(), threads };
  } finally {
    globalThis.Worker = Native;
  }
}

// One worker with the LSTM engine for the given languages ("kor+eng").
// tesseract.js spawns its thread at once but hands out no worker when the
// start fails (and never settles when a language file fails), so the start
// is raced against the first reported failure and its thread ended then.
export function createOcrWorker(langs, logger) {
  let failStart;
  const startFailed = new Promise((_, reject) => { failStart = reject; });
  const { started, threads } = recordingWorkers(() => Tesseract.createWorker(langs, Tesseract.OEM.LSTM_ONLY, {
    ...OCR_PATHS,
    cacheMethod: 'none',
    workerBlobURL: false,
    gzip: true,
    ...(logger ? { logger } : {}),
    // Failures reach the caller as rejections; nothing is thrown beside them.
    errorHandler: (error) => failStart(error),
  }));
  return Promise.race([started, startFailed]).catch((err) => {
    threads.forEach((thread) => thread.terminate());
    throw err;
  });
}
