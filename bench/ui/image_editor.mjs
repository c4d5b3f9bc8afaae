// The image editor's two heavy roads against Chromium's own, in one run:
//  - a redraw with all five colour stages on a 4000 x 3000 source (our
//    pixel stages in bands) against a canvas drawn with `ctx.filter`;
//  - WebP bytes through the host's encoder against `toBlob('image/webp')`,
//    at quality 0.9 and 1.0.
//
//   node bench/ui/image_editor.mjs [runs]     (TARNEL_BIN overrides build/tarnel)
import { openApp } from '../../tests/ui/e2e/harness.mjs';
import { pngFromRgba } from '../../tests/fixtures/png.mjs';

const runs = Number(process.argv[2] || 5);
const WIDTH = 4000;
const HEIGHT = 3000;

// A busy picture (so the encoders have work): gradients, stripes, noise.
function sourcePng() {
  const rgba = new Uint8Array(WIDTH * HEIGHT * 4);
  let seed = 12345;
  for (let y = 0; y < HEIGHT; y += 1) {
    for (let x = 0; x < WIDTH; x += 1) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const i = (y * WIDTH + x) * 4;
      rgba[i] = (x * 255) / WIDTH;
      rgba[i + 1] = (y * 255) / HEIGHT;
      rgba[i + 2] = ((x >> 4) + (y >> 4)) % 2 ? 200 : 60 + (seed >>> 28);
      rgba[i + 3] = 255;
    }
  }
  return pngFromRgba(WIDTH, HEIGHT, rgba);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await openApp({ fixtures: { 'big.png': sourcePng() }, launch: ['big.png'] });
try {
  const { page } = app;
  for (let i = 0; i < 100 && !(await page.locator('#ie-canvas-wrap').isVisible()); i += 1) {
    await page.click('#tb-center .tab[data-tab="imgedit"]');
    await page.waitForTimeout(200);
  }
  const report = await page.evaluate(async (count) => {
    const editor = await import('/src/image_editor.js');
    const byId = (id) => document.getElementById(id);
    const set = (id, value) => { byId(id).value = value; };
    byId('ieResizeMode').value = 'none';
    set('ieBright', '1.2');
    set('ieContrast', '1.1');
    set('ieSaturate', '0.5');
    byId('ieGray').checked = true;
    byId('ieSepia').checked = true;
    const canvas = byId('ie-canvas');
    const settle = (c) => c.getContext('2d').getImageData(0, 0, 1, 1);
    const ours = [];
    const peer = [];
    const image = editor.editorState.editorImage;
    const other = document.createElement('canvas');
    other.width = image.naturalWidth;
    other.height = image.naturalHeight;
    const octx = other.getContext('2d');
    for (let i = 0; i <= count; i += 1) {
      let t0 = performance.now();
      editor.renderEditedImage();
      clearTimeout(editor.editorState.estimateTimer);
      settle(canvas);
      if (i > 0) ours.push(performance.now() - t0);
      t0 = performance.now();
      octx.fillStyle = '#FFFFFF';
      octx.fillRect(0, 0, other.width, other.height);
      octx.filter = 'brightness(1.2) contrast(1.1) saturate(0.5) grayscale(1) sepia(1)';
      octx.drawImage(image, 0, 0, other.width, other.height);
      octx.filter = 'none';
      settle(other);
      if (i > 0) peer.push(performance.now() - t0);
    }
    const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const webp = {};
    for (const quality of [0.9, 1]) {
      const host = [];
      const browser = [];
      let sizes = null;
      for (let i = 0; i < Math.max(1, Math.floor(count / 2)); i += 1) {
        let t0 = performance.now();
        const bytes = await editor.exportEditedImage('image/webp', quality);
        host.push(performance.now() - t0);
        t0 = performance.now();
        const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/webp', quality));
        browser.push(performance.now() - t0);
        sizes = { host: bytes.length, browser: blob.size };
      }
      webp[quality] = { host_ms: med(host), toBlob_ms: med(browser), ratio: med(host) / med(browser), sizes };
    }
    return {
      colour_stages: { ours_ms: med(ours), ctx_filter_ms: med(peer), ratio: med(ours) / med(peer) },
      webp,
    };
  }, runs);
  console.log(JSON.stringify({ source: `${WIDTH}x${HEIGHT}`, runs, ...report }, null, 2));
} finally {
  await app.close();
}
