// Every PDF the page writes is made here: pages reassembled from the open
// document and added files (rotated, mirrored), text boxes drawn for good
// into their pages, and one-page PDFs made from images. The module holds no
// DOM code: the page binds it to the vendored pdf-lib and fontkit, Node's
// tests bind it to the npm packages.

import { fitBox, wrapLines, missingChars, DEFAULT_TEXT_SIZE } from './typeset_logic.js';

const A4 = [595.28, 841.89];
const FALLBACK_WIDTH_PER_SIZE = 0.5;

// Documents are read and written without pausing for the event loop between
// objects: pdf-lib's defaults wait a timer turn every 50 to 100 objects, which
// on a large document is mostly idle time. The bytes written are the same.
const LOAD_OPTIONS = { parseSpeed: Infinity };
const SAVE_OPTIONS = { objectsPerTick: Infinity };

// 0, 90, 180 or 270 for any whole multiple of 90 (a stored -90 is 270).
export function normaliseRotation(angle) {
  const turns = Math.round((Number(angle) || 0) / 90);
  return (((turns % 4) + 4) % 4) * 90;
}

// The whole rotation of a mirrored page drawn from a page turned by `own`
// with `rotate` added. The reader turns the page and then mirrors the
// picture; the writer mirrors the unturned content, and mirroring turns a
// rotation the other way, so the turn is taken back: a page shown turned
// 90 degrees and mirrored is written mirrored at 270.
export function mirroredRotation(own, rotate) {
  return normaliseRotation(-(normaliseRotation(own) + normaliseRotation(rotate)));
}

// Text boxes whose fonts lack some of their characters are never written
// (no "?" in their place): `chars` lists those characters.
export class MissingGlyphsError extends Error {
  constructor(chars) {
    super(`No font holds these characters: ${chars}`);
    this.name = 'MissingGlyphsError';
    this.chars = chars;
  }
}

// The width of `text` at `size`, or null when the font cannot encode it.
export function measuredWidth(font, text, size) {
  try {
    const width = font.widthOfTextAtSize(text, size);
    return Number.isFinite(width) ? width : null;
  } catch {
    return null;
  }
}

function widthOrEstimate(font, text, size) {
  return measuredWidth(font, text, size) ?? text.length * size * FALLBACK_WIDTH_PER_SIZE;
}

// Lines of `text` within `maxWidth` by the font's widths (the typeset rule).
export function wrapText(text, font, size, maxWidth) {
  return wrapLines(text, (part, at) => widthOrEstimate(font, part, at), size, maxWidth);
}

// fontkit as pdf-lib uses it, with subsets whose glyphs each start at an
// even offset: the subsetter copies glyphs of odd length as they are while
// writing the short glyph index (offsets halved), so every glyph after one
// of odd length would point into its neighbour and draw as nothing.
export function evenGlyphFontkit(fontkit) {
  return {
    create(bytes, postscriptName) {
      const font = fontkit.create(bytes, postscriptName);
      if (typeof font?.createSubset !== 'function') return font;
      const createSubset = font.createSubset.bind(font);
      font.createSubset = () => {
        const subset = createSubset();
        const addGlyph = subset._addGlyph;
        if (typeof addGlyph !== 'function') return subset;
        subset._addGlyph = function addEvenGlyph(gid) {
          const at = addGlyph.call(this, gid);
          const data = this.glyf?.[at];
          if (data && data.length % 2 === 1) {
            const padded = typeof data.constructor.alloc === 'function'
              ? data.constructor.alloc(data.length + 1) : new Uint8Array(data.length + 1);
            padded.set(data);
            this.glyf[at] = padded;
            this.offset += 1;
          }
          return at;
        };
        return subset;
      };
      return font;
    },
  };
}

// {red, green, blue} in 0..1 from "#rrggbb" or "rrggbb"; black otherwise.
export function hexColorParts(value) {
  const match = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/iu.exec(String(value ?? '#000000'));
  if (!match) return { red: 0, green: 0, blue: 0 };
  const [red, green, blue] = match.slice(1).map((pair) => parseInt(pair, 16) / 255);
  return { red, green, blue };
}

// A page whose content stream is absent (or an empty list) cannot be
// embedded as a drawing.
function hasContents(page, PDFArray) {
  const contents = page.node.Contents();
  if (!contents) return false;
  return !(contents instanceof PDFArray) || contents.size() > 0;
}

// Whether the order names only pages of the open document, unmirrored, each
// once: such an order is an edit of that document, which keeps its outline,
// metadata, links and form.
export function editsBaseOnly(order) {
  const seen = new Set();
  for (const entry of order) {
    if (entry.src !== 'base' || entry.flipH) return false;
    const page = Number(entry.page);
    if (!Number.isInteger(page) || page < 0 || seen.has(page)) return false;
    seen.add(page);
  }
  return true;
}

// Whether the order is the document as it is: every page in place, unturned.
export function isWholeDocument(order, pageCount) {
  return order.length === pageCount && order.every((entry, i) => entry.src === 'base' && !entry.flipH
    && Number(entry.page) === i && normaliseRotation(entry.rotate) === 0);
}

function asBytes(buffer) {
  if (buffer instanceof Uint8Array) return buffer;
  if (buffer instanceof ArrayBuffer) return new Uint8Array(buffer);
  if (Array.isArray(buffer)) return Uint8Array.from(buffer);
  return buffer;
}

// Binds the writing operations to the libraries: `PDFLib` (pdf-lib's
// exports), `fontkit`, `loadFontBytes(name)` (bytes or null) and
// `rasterizeToPng(bytes, extension)` (PNG bytes, for image formats pdf-lib
// does not read).
export function createPdfWriting({ PDFLib, fontkit, loadFontBytes = async () => null, rasterizeToPng }) {
  const {
    PDFDocument, PDFArray, PDFDict, PDFName, PDFNull, PDFRef, PDFStream, StandardFonts, StandardFontEmbedder, degrees, rgb,
    pushGraphicsState, popGraphicsState, rectangle, clip, endPath,
  } = PDFLib;

  function parseHexColor(value) {
    const { red, green, blue } = hexColorParts(value);
    return rgb(red, green, blue);
  }

  // Loads each source the order names, once; a source no entry names is
  // never parsed, so one that cannot be read does not stop the others.
  async function loadSources(baseBytes, extraBuffers, order) {
    const sources = new Map();
    for (const entry of order) {
      const key = entry.src === 'base' ? 'base' : Number(entry.src);
      if (sources.has(key)) continue;
      const bytes = key === 'base' ? baseBytes : extraBuffers?.[key];
      if (bytes == null) {
        throw new Error(key === 'base' ? 'No open document to take pages from' : `No added file #${key}`);
      }
      sources.set(key, await PDFDocument.load(asBytes(bytes), LOAD_OPTIONS));
    }
    return sources;
  }

  const sourceKey = (entry) => (entry.src === 'base' ? 'base' : Number(entry.src));

  // Copies every unmirrored page a source gives in one call, so resources the
  // pages share (fonts, images) are copied once.
  async function copyUnmirrored(out, sources, order) {
    const copies = new Array(order.length);
    const wanted = new Map();
    order.forEach((entry, position) => {
      if (entry.flipH) return;
      const key = sourceKey(entry);
      if (!wanted.has(key)) wanted.set(key, []);
      wanted.get(key).push(position);
    });
    for (const [key, positions] of wanted) {
      const doc = sources.get(key);
      const pages = await out.copyPages(doc, positions.map((p) => Number(order[p].page)));
      positions.forEach((p, i) => { copies[p] = pages[i]; });
    }
    return copies;
  }

  async function addMirrored(out, doc, entry) {
    const source = doc.getPage(Number(entry.page));
    const { width, height } = source.getMediaBox();
    const page = out.addPage([width, height]);
    // A page with nothing drawn mirrors to a blank page of its size.
    if (hasContents(source, PDFArray)) {
      const [form] = await out.embedPages([source]);
      page.drawPage(form, { x: width, y: 0, xScale: -1, yScale: 1 });
    }
    const rotation = mirroredRotation(source.getRotation().angle, entry.rotate);
    if (rotation) page.setRotation(degrees(rotation));
  }

  async function buildFromOrder(baseBytes, extraBuffers, order = []) {
    const out = await PDFDocument.create();
    const sources = await loadSources(baseBytes, extraBuffers, order);
    const copies = await copyUnmirrored(out, sources, order);
    for (const [position, entry] of order.entries()) {
      if (entry.flipH) {
        await addMirrored(out, sources.get(sourceKey(entry)), entry);
        continue;
      }
      const copy = copies[position];
      if (entry.rotate) {
        copy.setRotation(degrees(normaliseRotation(copy.getRotation().angle + Number(entry.rotate))));
      }
      out.addPage(copy);
    }
    if (out.getPageCount() === 0) out.addPage(A4);
    return out.save(SAVE_OPTIONS);
  }

  // What a moved page inherited from the page tree nodes it leaves becomes its own.
  const INHERITED = ['Resources', 'MediaBox', 'CropBox', 'Rotate'].map((name) => PDFName.of(name));

  function ownInherited(page) {
    for (const name of INHERITED) {
      if (page.node.get(name) !== undefined) continue;
      const value = page.node.getInheritableAttribute(name);
      if (value !== undefined) page.node.set(name, value);
    }
  }

  // Rewrites every reference inside `value` (direct objects only): a removed
  // page becomes null, so entries and links to it go nowhere; an annotation
  // of a removed page leaves the arrays that list it (form fields, kids).
  function dropReferences(value, pages, annotations) {
    if (value instanceof PDFStream) {
      dropReferences(value.dict, pages, annotations);
    } else if (value instanceof PDFDict) {
      for (const [key, item] of value.entries()) {
        if (item instanceof PDFRef) {
          if (pages.has(item) || annotations.has(item)) value.set(key, PDFNull);
        } else {
          dropReferences(item, pages, annotations);
        }
      }
    } else if (value instanceof PDFArray) {
      for (let i = value.size() - 1; i >= 0; i--) {
        const item = value.get(i);
        if (item instanceof PDFRef) {
          if (annotations.has(item)) value.remove(i);
          else if (pages.has(item)) value.set(i, PDFNull);
        } else {
          dropReferences(item, pages, annotations);
        }
      }
    }
  }

  // Deletes every object the trailer no longer reaches, so a removed page
  // leaves nothing of itself in the file.
  function deleteUnreachable(context) {
    const reached = new Set();
    const stack = [context.trailerInfo.Root, context.trailerInfo.Info, context.trailerInfo.Encrypt];
    while (stack.length > 0) {
      const value = stack.pop();
      if (value instanceof PDFRef) {
        if (reached.has(value)) continue;
        reached.add(value);
        stack.push(context.lookup(value));
      } else if (value instanceof PDFStream) {
        stack.push(value.dict);
      } else if (value instanceof PDFDict) {
        stack.push(...value.values());
      } else if (value instanceof PDFArray) {
        stack.push(...value.asArray());
      }
    }
    for (const [ref] of context.enumerateIndirectObjects()) {
      if (!reached.has(ref)) context.delete(ref);
    }
  }

  // The open document itself with its pages in the order's places and turns:
  // outline, metadata, links and form stay; what only removed pages used is
  // not written.
  async function editDocument(doc, order) {
    const pages = doc.getPages();
    pages.forEach(ownInherited);
    for (let i = pages.length - 1; i >= 0; i--) doc.removePage(i);
    const kept = new Set();
    order.forEach((entry, position) => {
      const page = pages[Number(entry.page)];
      kept.add(page.ref);
      doc.insertPage(position, page);
      if (entry.rotate) {
        page.setRotation(degrees(normaliseRotation(page.getRotation().angle + Number(entry.rotate))));
      }
    });
    const removed = new Set(pages.filter((page) => !kept.has(page.ref)).map((page) => page.ref));
    const keptAnnotations = new Set(pages.filter((page) => kept.has(page.ref))
      .flatMap((page) => page.node.Annots()?.asArray() ?? []));
    const annotations = new Set(pages.filter((page) => removed.has(page.ref))
      .flatMap((page) => page.node.Annots()?.asArray() ?? [])
      .filter((ref) => ref instanceof PDFRef && !keptAnnotations.has(ref)));
    if (removed.size > 0) {
      for (const [ref, object] of doc.context.enumerateIndirectObjects()) {
        if (!removed.has(ref) && !annotations.has(ref)) dropReferences(object, removed, annotations);
      }
    }
    deleteUnreachable(doc.context);
    return doc.save(SAVE_OPTIONS);
  }

  // The bytes Save writes for an order: the document's own bytes when the
  // order is the document as it is, an edit of it when the order holds only
  // its pages, else pages copied into a new document.
  // `knownPageCount`, when the caller has it, spares parsing a document that
  // is written as it is.
  async function writeOrder(baseBytes, extraBuffers, order = [], knownPageCount = null) {
    if (order.length === 0 || !editsBaseOnly(order)) return buildFromOrder(baseBytes, extraBuffers, order);
    if (knownPageCount !== null && isWholeDocument(order, knownPageCount)) return asBytes(baseBytes);
    const doc = await PDFDocument.load(asBytes(baseBytes), { ...LOAD_OPTIONS, updateMetadata: false });
    if (order.some((entry) => Number(entry.page) >= doc.getPageCount())) {
      throw new Error(`No page ${Math.max(...order.map((entry) => Number(entry.page))) + 1} in the open document`);
    }
    if (isWholeDocument(order, doc.getPageCount())) return asBytes(baseBytes);
    return editDocument(doc, order);
  }

  // Font name -> embedded font for every box of the map; "" is Helvetica,
  // and so is every font that cannot be had or embedded.
  async function embedOverlayFonts(doc, map, helvetica) {
    doc.registerFontkit(evenGlyphFontkit(fontkit));
    const fonts = new Map([['', helvetica]]);
    for (const boxes of Object.values(map || {})) {
      for (const box of Array.isArray(boxes) ? boxes : []) {
        const name = box?.font ? String(box.font) : '';
        if (fonts.has(name)) continue;
        let font = helvetica;
        try {
          const bytes = await loadFontBytes(name);
          if (bytes) font = await doc.embedFont(asBytes(bytes), { subset: true });
        } catch {
          font = helvetica;
        }
        fonts.set(name, font);
      }
    }
    return fonts;
  }

  // A box: its ground exactly over the box, its lines as the typeset rule
  // lays them out, cut at the box's edge.
  function drawBox(page, box, W, H, font) {
    const x = Number(box.xPct || 0) * W;
    const w = Number(box.wPct || 0) * W;
    const h = Number(box.hPct || 0) * H;
    const top = H - Number(box.yPct || 0) * H;
    if (box.bg === true) {
      page.drawRectangle({ x, y: top - h, width: w, height: h, color: parseHexColor(box.bgColor), borderWidth: 0 });
    }
    const fit = fitBox({ ...box, size: Number(box.size) || DEFAULT_TEXT_SIZE }, w, h,
      (text, size) => widthOrEstimate(font, text, size));
    const drawn = fit.lines.filter((line) => line.text !== '');
    if (drawn.length === 0) return;
    const color = parseHexColor(box.color);
    page.pushOperators(pushGraphicsState(), rectangle(x, top - h, w, h), clip(), endPath());
    for (const line of drawn) {
      page.drawText(line.text, { x: x + line.x, y: top - line.baseline, size: fit.size, color, font });
    }
    page.pushOperators(popGraphicsState());
  }

  const charSets = new WeakMap();
  function heldBy(font) {
    if (!charSets.has(font)) charSets.set(font, new Set(font.getCharacterSet()));
    return charSets.get(font);
  }

  // Every character of the map's boxes that its box's font lacks, once.
  function unheldCharacters(boxesByPage, fonts, helvetica) {
    const missing = new Set();
    for (const boxes of boxesByPage) {
      for (const box of boxes) {
        const font = fonts.get(box.font ? String(box.font) : '') || helvetica;
        for (const c of missingChars(box.text ?? '', heldBy(font))) missing.add(c);
      }
    }
    return [...missing].join('');
  }

  // Draws every box for good into its page (keys are page numbers from 1;
  // others are ignored). Rejects with MissingGlyphsError, writing nothing,
  // when a box's font lacks some of its characters.
  async function bakeOverlays(bytes, map) {
    // The document's own metadata stays, as it does when pages are edited.
    const doc = await PDFDocument.load(asBytes(bytes), { ...LOAD_OPTIONS, updateMetadata: false });
    const helvetica = await doc.embedFont(StandardFonts.Helvetica);
    const fonts = await embedOverlayFonts(doc, map, helvetica);
    const count = doc.getPageCount();
    const pages = [];
    for (const [key, boxes] of Object.entries(map || {})) {
      if (!/^\d+$/u.test(key)) continue;
      const index = parseInt(key, 10) - 1;
      if (index < 0 || index >= count) continue;
      pages.push([doc.getPage(index), (Array.isArray(boxes) ? boxes : []).filter(Boolean)]);
    }
    const missing = unheldCharacters(pages.map(([, boxes]) => boxes), fonts, helvetica);
    if (missing) throw new MissingGlyphsError(missing);
    for (const [page, boxes] of pages) {
      const { width: W, height: H } = page.getMediaBox();
      for (const box of boxes) drawBox(page, box, W, H, fonts.get(box.font ? String(box.font) : '') || helvetica);
    }
    return doc.save(SAVE_OPTIONS);
  }

  // The code points a font file holds, or null when it is no single font
  // pdf-lib can embed (not a font, a collection); "" is Helvetica.
  function fontCharacterSet(bytes) {
    if (bytes == null) return new Set(StandardFontEmbedder.for(StandardFonts.Helvetica).encoding.supportedCodePoints);
    try {
      const font = fontkit.create(asBytes(bytes));
      return Array.isArray(font?.characterSet) ? new Set(font.characterSet) : null;
    } catch {
      return null;
    }
  }

  async function imageToPdf(bytes, extension = '') {
    const ext = String(extension || '').toLowerCase();
    const doc = await PDFDocument.create();
    let image;
    if (ext === 'jpg' || ext === 'jpeg') image = await doc.embedJpg(asBytes(bytes));
    else if (ext === 'png') image = await doc.embedPng(asBytes(bytes));
    else {
      if (!rasterizeToPng) throw new Error(`Cannot convert .${ext} images here`);
      image = await doc.embedPng(await rasterizeToPng(asBytes(bytes), ext));
    }
    const page = doc.addPage([image.width, image.height]);
    page.drawImage(image, { x: 0, y: 0, width: image.width, height: image.height });
    return doc.save(SAVE_OPTIONS);
  }

  return {
    buildFromOrder, writeOrder, bakeOverlays, embedOverlayFonts, fontCharacterSet, imageToPdf, wrapText, parseHexColor,
  };
}
