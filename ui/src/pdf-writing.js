// The PDF-writing chunk: the writing operations bound to the vendored pdf-lib
// and fontkit, with the web view's image decoder for the image formats
// pdf-lib does not read. Loaded on first use and kept.
import * as PDFLib from '/vendor/pdf-lib/dist/pdf-lib.esm.min.js';
// fontkit ships as UMD: imported as a module it sets globalThis.fontkit.
import '/vendor/@pdf-lib/fontkit/dist/fontkit.umd.min.js';
import { loadFontBytes } from './main.js';
import { createPdfWriting } from './pdf_writing_logic.js';

// The bytes as PNG, through the web view's own decoder; a format it cannot
// decode rejects.
export async function rasterizeToPng(bytes, extension) {
  const ext = String(extension || '').toLowerCase();
  const blob = new Blob([bytes], { type: `image/${ext === 'jpg' ? 'jpeg' : ext}` });
  const bitmap = await createImageBitmap(blob);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext('2d').drawImage(bitmap, 0, 0);
    const png = await new Promise((resolve, reject) => {
      canvas.toBlob((out) => (out ? resolve(out) : reject(new Error('PNG export failed'))), 'image/png');
    });
    canvas.width = 0;
    canvas.height = 0;
    return new Uint8Array(await png.arrayBuffer());
  } finally {
    bitmap.close?.();
  }
}

const writing = createPdfWriting({ PDFLib, fontkit: globalThis.fontkit, loadFontBytes, rasterizeToPng });

export const {
  buildFromOrder, writeOrder, bakeOverlays, embedOverlayFonts, fontCharacterSet, imageToPdf, wrapText, parseHexColor,
} = writing;
