// Fixtures and page helpers shared by the compress and table-extraction
// dialog tests: PDFs made with pdf-lib, JPEGs from Pillow, protected copies
// from qpdf, and a few reads of the page's state.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { PDFDocument, StandardFonts, rgb } from 'pdf-lib';
import { repoRoot } from './harness.mjs';

export const venvPython = path.join(repoRoot, '.venv', 'bin', 'python');

// A photo-like JPEG (gradient with fine noise) at a high quality, so
// re-encoding it smaller is certain.
export function photoJpeg(width, height, quality = 95) {
  const script = [
    'import io, random, sys',
    'from PIL import Image',
    'w, h, q = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])',
    'random.seed(7)',
    'img = Image.new("RGB", (w, h))',
    'px = img.load()',
    'for y in range(h):',
    '    for x in range(0, w, 2):',
    '        n = random.randrange(40)',
    '        c = ((x * 255 // w + n) % 256, (y * 255 // h + n) % 256, (x + y + n) % 256)',
    '        px[x, y] = c',
    '        if x + 1 < w: px[x + 1, y] = c',
    'buf = io.BytesIO()',
    'img.save(buf, "JPEG", quality=q)',
    'sys.stdout.buffer.write(buf.getvalue())',
  ].join('\n');
  return execFileSync(venvPython, ['-c', script, String(width), String(height), String(quality)],
    { maxBuffer: 64 << 20 });
}

// Page 1 shows the photo, page 2 a line of text.
export async function photoPdf(jpeg) {
  const doc = await PDFDocument.create();
  const image = await doc.embedJpg(jpeg);
  const first = doc.addPage([600, 450]);
  first.drawImage(image, { x: 0, y: 0, width: 600, height: 450 });
  const font = await doc.embedFont(StandardFonts.Helvetica);
  doc.addPage([600, 450]).drawText('second page', { x: 40, y: 400, size: 18, font });
  return Buffer.from(await doc.save());
}

// Text only, with object streams: the host's rewrite comes out larger.
export async function textOnlyPdf() {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  for (let p = 1; p <= 3; p++) doc.addPage([300, 300]).drawText(`page ${p}`, { x: 30, y: 250, size: 16, font });
  return Buffer.from(await doc.save({ useObjectStreams: true }));
}

// One ruled table per page: a header row and two rows of cells, each text
// naming its page, so the workbook tells which pages were extracted.
export async function tablePdf(pages) {
  const doc = await PDFDocument.create();
  const font = await doc.embedFont(StandardFonts.Helvetica);
  const cols = [60, 200, 340, 480];
  const rows = [700, 670, 640, 610];
  for (let p = 1; p <= pages; p++) {
    const page = doc.addPage([612, 792]);
    const black = rgb(0, 0, 0);
    for (const y of rows) page.drawLine({ start: { x: cols[0], y }, end: { x: cols[cols.length - 1], y }, thickness: 1, color: black });
    for (const x of cols) page.drawLine({ start: { x, y: rows[0] }, end: { x, y: rows[rows.length - 1] }, thickness: 1, color: black });
    const cells = [['Item', 'Qty', 'Note'], [`P${p}A`, String(10 * p + 1), 'alpha'], [`P${p}B`, String(10 * p + 2), 'beta']];
    cells.forEach((line, r) => line.forEach((text, c) => {
      page.drawText(text, { x: cols[c] + 8, y: rows[r] - 20, size: 11, font, color: black });
    }));
  }
  return Buffer.from(await doc.save());
}

// An AES-256 copy that needs `password` to open.
export function protectedCopy(bytes, password) {
  const dir = mkdtempSync(path.join(tmpdir(), 'tarnel-fixture-'));
  try {
    const plain = path.join(dir, 'plain.pdf');
    const locked = path.join(dir, 'locked.pdf');
    writeFileSync(plain, bytes);
    execFileSync('qpdf', ['--encrypt', password, `${password}-owner`, '256', '--', plain, locked]);
    return readFileSync(locked);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Opens a file through the page's own opener and waits for it.
export async function openInReader(page, file) {
  await page.evaluate((p) => import('/src/shell.js').then((m) => m.openPathSmart(p)), file);
  await page.waitForFunction(async () => {
    const { features } = await import('/src/registry.js');
    return features.readerState?.pdfDoc != null;
  });
}

export function readerInfo(page) {
  return page.evaluate(async () => {
    const { features } = await import('/src/registry.js');
    const s = features.readerState;
    return {
      pages: s.pdfDoc?.numPages ?? 0, length: s.bytes?.byteLength ?? 0, password: s.pdfPassword,
      unlocked: s.pdfUnlocked, curPage: s.curPage, rotation: s.rotation, flipH: s.flipH, zoom: s.zoom,
    };
  });
}

export const isShown = (page, id) => page.evaluate((i) => !document.getElementById(i).classList.contains('hidden'), id);
export const statusText = (page) => page.locator('#status').textContent();

// Answers the password prompt with `password` as soon as it shows.
export async function answerPassword(page, password) {
  await page.waitForFunction(() => !document.getElementById('pdf-password-modal').classList.contains('hidden'));
  await page.fill('#pdf-password-input', password);
  await page.click('#pdf-password-ok');
}
