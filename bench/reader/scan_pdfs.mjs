// Scanned PDFs for the reader's benchmarks: pages of noise JPEGs (which
// barely compress), each picture written just before its page, so page
// objects lie between the pictures as in a scanner's file.
import { PDFDocument } from 'pdf-lib';

export async function scannedPdf(targetMb, page, { width = 1700, height = 2200 } = {}) {
  // Noise pictures encoded by the browser: JPEG barely compresses them.
  const pictures = await page.evaluate(async ([w, h]) => {
    const out = [];
    for (let i = 0; i < 8; i++) {
      const canvas = new OffscreenCanvas(w, h);
      const context = canvas.getContext('2d');
      const image = context.createImageData(w, h);
      for (let j = 0; j < image.data.length; j += 4) {
        const v = (Math.random() * 255) | 0;
        image.data[j] = v; image.data[j + 1] = (v * 7 + i) & 255; image.data[j + 2] = 255 - v; image.data[j + 3] = 255;
      }
      context.putImageData(image, 0, 0);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let k = 0; k < bytes.length; k += 0x8000) text += String.fromCharCode(...bytes.subarray(k, k + 0x8000));
      out.push(btoa(text));
    }
    return out;
  }, [width, height]);
  const jpegs = pictures.map((b64) => Buffer.from(b64, 'base64'));
  const doc = await PDFDocument.create();
  let size = 0;
  for (let i = 0; size < targetMb * 1048576; i++) {
    const jpeg = jpegs[i % jpegs.length];
    const image = await doc.embedJpg(jpeg);
    const sheet = doc.addPage([612, 792]);
    sheet.drawImage(image, { x: 0, y: 0, width: 612, height: 792 });
    size += jpeg.length;
  }
  return Buffer.from(await doc.save({ useObjectStreams: false }));
}

