// Clip cutting and image stepping, each beside a named peer in the same run.
//
// 1. media/cut_clip of 10 s from a 1080p H.264 MP4 and a 720p VP8 WebM (made
//    here with GStreamer) against `ffmpeg -ss -to -c:v libvpx -deadline
//    realtime` with the same cpu-used and threads; also the cut's speed as a
//    multiple of real time (the page's recorder runs at 1x).
// 2. Stepping through a folder of 12-Mpx JPEGs (key press to decoded image)
//    in the program's page against a bare page that swaps one img's source.
//
//   node bench/media/clip_bench.mjs          (BENCH_IMAGES=200 by default)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, readdirSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import path from 'node:path';
import { startHost, launchBrowser, waitMainLoaded } from '../../tests/ui/e2e/harness.mjs';

const IMAGES = Number(process.env.BENCH_IMAGES || 200);
const THREADS = cpus().length;
const work = mkdtempSync(path.join(tmpdir(), 'tarnel-media-bench-'));

function gst(...args) {
  execFileSync('gst-launch-1.0', ['-q', ...args], { stdio: ['ignore', 'ignore', 'ignore'] });
}

// 16 s of moving picture with a tone.
function makeSource(file, width, height, videoEncoder, muxer, audioEncoder) {
  gst('videotestsrc', 'num-buffers=480', 'pattern=smpte', 'horizontal-speed=4', '!',
    `video/x-raw,framerate=30/1,width=${width},height=${height}`, '!', ...videoEncoder, '!',
    muxer, 'name=mux', '!', 'filesink', `location=${file}`,
    'audiotestsrc', 'num-buffers=800', 'samplesperbuffer=960', '!', 'audio/x-raw,rate=48000,channels=2', '!',
    ...audioEncoder, '!', 'mux.');
  return file;
}

const seconds = (start) => Number(process.hrtime.bigint() - start) / 1e9;

async function benchCuts(host) {
  const sources = [
    ['1080p H.264 MP4', makeSource(path.join(work, 'source-1080.mp4'), 1920, 1080,
      ['openh264enc', 'bitrate=8000000', '!', 'h264parse'], 'mp4mux', ['avenc_aac', '!', 'aacparse'])],
    ['720p VP8 WebM', makeSource(path.join(work, 'source-720.webm'), 1280, 720,
      ['vp8enc', 'deadline=1', 'target-bitrate=4000000'], 'webmmux', ['opusenc'])],
  ];
  const [a, b] = [3, 13];
  for (const [label, source] of sources) {
    const ours = path.join(work, 'ours.webm');
    let start = process.hrtime.bigint();
    const response = await fetch(`${host.origin}/svc/media/cut_clip`, {
      method: 'POST',
      headers: { 'x-tarnel-key': host.key, 'content-type': 'application/json' },
      body: JSON.stringify({ path: source, start: a, end: b, output: ours }),
    });
    const reply = await response.text();
    const hostSeconds = seconds(start);
    if (!response.ok) throw new Error(`cut_clip failed: ${reply}`);

    const peer = path.join(work, 'peer.webm');
    start = process.hrtime.bigint();
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-ss', String(a), '-to', String(b), '-i', source,
      '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '4', '-threads', String(THREADS),
      '-c:a', 'libopus', peer]);
    const ffmpegSeconds = seconds(start);
    const range = b - a;
    console.log(`${label}, ${range} s range: cut_clip ${hostSeconds.toFixed(2)} s (${(range / hostSeconds).toFixed(2)}x real time), ` +
      `ffmpeg ${ffmpegSeconds.toFixed(2)} s; cut_clip/ffmpeg ${(hostSeconds / ffmpegSeconds).toFixed(2)}`);
  }
}

async function benchStepping(host, browser) {
  const folder = path.join(work, 'photos');
  execFileSync('mkdir', ['-p', folder]);
  gst('videotestsrc', `num-buffers=${IMAGES}`, 'pattern=smpte', 'horizontal-speed=16', '!',
    'video/x-raw,width=4000,height=3000,framerate=1/1', '!', 'jpegenc', 'quality=90', '!',
    'multifilesink', `location=${path.join(folder, 'photo%04d.jpg')}`);
  const files = readdirSync(folder).sort().map((name) => path.join(folder, name));

  const context = await browser.newContext({ viewport: { width: 1600, height: 1000 } });
  const page = await context.newPage();
  await page.goto(host.url);
  await waitMainLoaded(page);
  await page.evaluate(async (first) => (await import('/src/main.js')).openPathSmart(first), files[0]);
  await page.waitForFunction((n) => document.querySelectorAll('#thumbs.image-list li').length === n, files.length,
    { timeout: 60000 });
  await page.evaluate(() => document.querySelector('#viewer img').decode());
  const app = await page.evaluate(async (count) => {
    const next = (old) => new Promise((resolve) => {
      const check = () => {
        const img = document.querySelector('#viewer img');
        if (img && img !== old) resolve(img); else requestAnimationFrame(check);
      };
      check();
    });
    let total = 0;
    for (let i = 1; i < count; i++) {
      const old = document.querySelector('#viewer img');
      const t0 = performance.now();
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      const img = await next(old);
      await img.decode();
      total += performance.now() - t0;
    }
    return total;
  }, files.length);

  const bare = await context.newPage();
  // A plain same-origin document (an image document may not fetch).
  await bare.goto(`${host.origin}/styles.css`);
  const peer = await bare.evaluate(async (paths) => {
    document.documentElement.replaceChildren(document.createElement('body'));
    const img = document.createElement('img');
    img.style.maxWidth = '100%';
    document.body.append(img);
    img.src = `/asset?path=${encodeURIComponent(paths[0])}`;
    await img.decode();
    let total = 0;
    for (let i = 1; i < paths.length; i++) {
      const t0 = performance.now();
      img.src = `/asset?path=${encodeURIComponent(paths[i])}`;
      await img.decode();
      total += performance.now() - t0;
    }
    return total;
  }, files);
  const steps = files.length - 1;
  console.log(`Stepping ${steps} 12-Mpx JPEGs: page ${(app / steps).toFixed(1)} ms a step, ` +
    `bare img ${(peer / steps).toFixed(1)} ms a step; page/bare ${(app / peer).toFixed(2)}`);
}

const host = await startHost();
const browser = await launchBrowser();
try {
  await benchCuts(host);
  await benchStepping(host, browser);
} finally {
  await browser.close();
  await host.stop();
  rmSync(work, { recursive: true, force: true });
}
