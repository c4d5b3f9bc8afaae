// Icons that no installed font draws (the fullscreen pair), as inline SVG in
// the text colour. The character stays in the element as hidden text, so the
// icon still reads as that character to assistive tools and to scripts.

const SVG_NS = 'http://www.w3.org/2000/svg';

// Paths on a 16 x 16 grid, stroked.
const PATHS = {
  // Four corners: enter fullscreen.
  '⛶': 'M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4',
  // Two overlapping windows: leave fullscreen.
  '🗗': 'M5 5V2h9v9h-3M2 5h9v9H2z',
};

export function setGlyph(element, glyph) {
  if (!element) return;
  const path = PATHS[glyph];
  if (!path) {
    element.textContent = glyph;
    return;
  }
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('class', 'glyph-svg');
  const line = document.createElementNS(SVG_NS, 'path');
  line.setAttribute('d', path);
  svg.appendChild(line);
  const text = document.createElement('span');
  text.className = 'glyph-text';
  text.textContent = glyph;
  element.replaceChildren(svg, text);
}

// Every element marked with data-glyph draws its icon.
export function drawGlyphs(root = document) {
  root.querySelectorAll('[data-glyph]').forEach((element) => setGlyph(element, element.dataset.glyph));
}
