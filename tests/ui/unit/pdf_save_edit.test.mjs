import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as PDFLib from 'pdf-lib';
import fontkit from '@pdf-lib/fontkit';
import { createPdfWriting, editsBaseOnly, isWholeDocument } from '../../../ui/src/pdf_writing_logic.js';
import { outlinedPdf, OUTLINE_TITLE, OUTLINE_AUTHOR } from '../../fixtures/outline_pdfs.mjs';

const writing = createPdfWriting({ PDFLib, fontkit });

// qpdf's view of the bytes: `--json` with decoded stream data, and the QDF
// form (every object uncompressed, one after another) as text.
function qpdfViews(bytes) {
  const dir = mkdtempSync(path.join(tmpdir(), 'pdfsave-'));
  try {
    const file = path.join(dir, 'in.pdf');
    writeFileSync(file, bytes);
    execFileSync('qpdf', ['--check', file]);
    const json = JSON.parse(execFileSync('qpdf', ['--json', '--json-stream-data=inline', '--decode-level=generalized',
      file], { maxBuffer: 64 << 20 }).toString());
    const qdf = execFileSync('qpdf', ['--qdf', '--object-streams=disable', file, '-']).toString('latin1');
    return { json, qdf };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function objectOf(json, ref) {
  return json.qpdf[1][`obj:${ref}`];
}

// The page number n of the "MARKERn" each page's contents hold.
function pageMarkers(json) {
  return json.pages.map((page) => {
    const text = page.contents.map((ref) => Buffer.from(objectOf(json, ref).stream.data, 'base64').toString('latin1'))
      .join('');
    return Number(/MARKER(\d)/u.exec(text)?.[1]);
  });
}

// Each page's annotations as "Link->page position", "URI" or "Widget".
function pageAnnotations(json) {
  const position = new Map(json.pages.map((page) => [page.object, page.pageposfrom1]));
  return json.pages.map((page) => {
    const annots = objectOf(json, page.object).value['/Annots'];
    const refs = typeof annots === 'string' ? objectOf(json, annots).value : annots ?? [];
    return refs.map((ref) => {
      const annot = objectOf(json, ref).value;
      if (annot['/Dest']) return `Link->${position.get(annot['/Dest'][0]) ?? 'none'}`;
      if (annot['/A']) return `URI ${annot['/A']['/URI']}`;
      return annot['/Subtype'].slice(1);
    });
  });
}

const pageObjectCount = (qdf) => qdf.match(/\/Type \/Page\n/gu)?.length ?? 0;

const base = (page, rotate = 0) => ({ src: 'base', page, rotate });
const REORDERED = [base(2, 90), base(0), base(1)];

const cases = [
  {
    name: 'reordered, turned and one removed',
    fixture: {},
    order: REORDERED,
    markers: [3, 1, 2],
    rotations: [90, 0, 0],
    outline: [2, 3, 1, null],
    annotations: [[], ['Link->1'], ['URI u:https://example.org/tarnel']],
  },
  {
    name: 'the view rotation on every kept page',
    fixture: {},
    order: [base(0, 270), base(1, 270), base(2, 270), base(3, 270)],
    markers: [1, 2, 3, 4],
    rotations: [270, 270, 270, 270],
    outline: [1, 2, 3, 4],
    annotations: [['Link->3'], ['URI u:https://example.org/tarnel'], [], []],
  },
  {
    name: 'a nested page tree',
    fixture: { nested: true },
    order: REORDERED,
    markers: [3, 1, 2],
    rotations: [90, 0, 0],
    outline: [2, 3, 1, null],
    annotations: [[], ['Link->1'], ['URI u:https://example.org/tarnel']],
  },
  {
    name: 'a form widget on the removed page',
    fixture: { widgetOnLast: true },
    order: REORDERED,
    markers: [3, 1, 2],
    rotations: [90, 0, 0],
    outline: [2, 3, 1, null],
    annotations: [[], ['Link->1'], ['URI u:https://example.org/tarnel']],
    absent: ['FIELDVALUE4'],
  },
];

for (const c of cases) {
  test(`an edit of the open document keeps its structure: ${c.name}`, async () => {
    const source = await outlinedPdf(c.fixture);
    const bytes = await writing.writeOrder(source, [], c.order);
    const { json, qdf } = qpdfViews(bytes);

    assert.deepEqual(pageMarkers(json), c.markers);
    const doc = await PDFLib.PDFDocument.load(bytes, { updateMetadata: false });
    assert.deepEqual(doc.getPages().map((p) => p.getRotation().angle), c.rotations);
    assert.deepEqual(doc.getPages().map((p) => [p.getWidth(), p.getHeight()]), c.markers.map(() => [300, 400]));
    assert.equal(doc.getTitle(), OUTLINE_TITLE);
    assert.equal(doc.getAuthor(), OUTLINE_AUTHOR);

    assert.deepEqual(json.outlines.map((o) => o.title), ['Chapter 1', 'Chapter 2', 'Chapter 3', 'Chapter 4']);
    assert.deepEqual(json.outlines.map((o) => o.destpageposfrom1), c.outline);
    assert.deepEqual(pageAnnotations(json), c.annotations);

    // Only the kept pages are written, and nothing of a removed one.
    assert.equal(pageObjectCount(qdf), c.markers.length);
    for (const n of [1, 2, 3, 4]) assert.equal(qdf.includes(`MARKER${n}`), c.markers.includes(n), `MARKER${n}`);
    for (const text of c.absent ?? []) assert.ok(!qdf.includes(text), text);
    if (c.fixture.widgetOnLast) assert.deepEqual(json.acroform.fields, []);
  });
}

test('the document as it is keeps its bytes', async () => {
  const source = await outlinedPdf();
  for (const order of [[base(0), base(1), base(2), base(3)], [base(0, 360), base(1), base(2), base(3)]]) {
    const bytes = await writing.writeOrder(source, [], order);
    assert.ok(Buffer.from(bytes).equals(Buffer.from(source)));
  }
});

test('orders that are not edits of the open document', () => {
  const rows = [
    [[base(0), base(1)], true],
    [[base(1), base(0), base(1)], false],
    [[{ src: 0, page: 0 }, base(0)], false],
    [[{ ...base(0), flipH: true }], false],
  ];
  for (const [order, edits] of rows) assert.equal(editsBaseOnly(order), edits, JSON.stringify(order));
  assert.equal(isWholeDocument([base(0), base(1)], 2), true);
  assert.equal(isWholeDocument([base(0), base(1)], 3), false);
  assert.equal(isWholeDocument([base(1), base(0)], 2), false);
  assert.equal(isWholeDocument([base(0, 90), base(1)], 2), false);
});

test('added files and the mirror still build a new document', async () => {
  const source = await outlinedPdf();
  for (const order of [[base(0), { src: 0, page: 0, rotate: 0 }], [{ ...base(1), flipH: true }]]) {
    const bytes = await writing.writeOrder(source, [source], order);
    const { json } = qpdfViews(bytes);
    assert.equal(json.pages.length, order.length);
    assert.deepEqual(json.outlines, []);
  }
});
