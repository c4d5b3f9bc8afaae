// The PDF parsing chunk: pdf.js with its worker, character maps and standard
// fonts all served by the program itself. Without the maps and fonts, PDFs
// whose CJK or base-14 fonts are not embedded would draw without their text.
import * as pdfjs from '/vendor/pdfjs-dist/build/pdf.mjs';

const BASE = '/vendor/pdfjs-dist/';
pdfjs.GlobalWorkerOptions.workerSrc = `${BASE}build/pdf.worker.min.mjs`;

const LOCAL_RESOURCES = {
  cMapUrl: `${BASE}cmaps/`,
  cMapPacked: true,
  standardFontDataUrl: `${BASE}standard_fonts/`,
};

// One worker thread for every document: without it pdf.js starts a new
// worker per document, and each lives until its document is destroyed.
let sharedWorker = null;

function worker() {
  if (!sharedWorker || sharedWorker.destroyed) sharedWorker = new pdfjs.PDFWorker();
  return sharedWorker;
}

export function getDocument(source) {
  return pdfjs.getDocument({ ...LOCAL_RESOURCES, worker: worker(), ...source });
}

export const { PasswordResponses } = pdfjs;
