// The image viewer and the video player in the real WebKitGTK window: a
// launched WebM plays with the subtitle beside it as a track, its A-B range
// is saved as a clip (by the host: this web view cannot capture a stream),
// and an image shows with its folder list.
// Run with: xvfb-run -a -s "-screen 0 1600x1000x24" node --test tests/window/media.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import path from 'node:path';
import { startWindow, waitFor } from './harness.mjs';
import { pngBytes, writeFixture } from '../ui/e2e/harness.mjs';
import { makeWebm, SRT, CP949_SRT, isWebm, discoveredSeconds } from '../ui/e2e/media-fixtures.mjs';

test('a launched WebM plays with its subtitle; its A-B range is saved as a clip; an image shows',
  { timeout: 120000 }, async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-media-'));
    const video = makeWebm(path.join(root, 'movie.webm'), 4);
    writeFileSync(path.join(root, 'movie.srt'), SRT);
    const app = await startWindow([video], root);
    try {
      await app.mainLoaded();
      const playing = await waitFor(() => app.evalInPage(`
        const v = document.querySelector('video.vid');
        return v && !v.paused && v.currentTime > 0.3 ? v.currentTime : null;`), 'the video playing');
      assert.ok(playing > 0.3);
      const track = await waitFor(() => app.evalInPage(`
        const t = document.querySelector('video.vid').textTracks[0];
        return t && t.mode === 'showing' && t.cues && t.cues.length ? { cues: t.cues.length, first: t.cues[0].text } : null;`),
      'the subtitle track');
      assert.deepEqual(track, { cues: 2, first: '첫 자막' });

      const clip = path.join(root, '구간 #1.webm');
      await app.post('/test/dialog', [clip]);
      await app.evalInPage(`
        const v = document.querySelector('video.vid');
        v.pause();
        const seek = (t) => new Promise((r) => { v.addEventListener('seeked', r, { once: true }); v.currentTime = t; });
        await seek(1);
        document.querySelector('.vbtn[data-act="setA"]').click();
        await seek(2);
        document.querySelector('.vbtn[data-act="setB"]').click();
        document.querySelector('.vbtn[data-act="cut"]').click();
        return null;`);
      await waitFor(() => app.evalInPage(`return document.getElementById('status').textContent === '구간 저장 완료';`),
        'the clip saved', 30000);
      assert.ok(isWebm(clip));
      assert.ok(Math.abs(discoveredSeconds(clip) - 1) < 0.1);

      const image = writeFixture(path.join(root, 'pics'), 'picture.png', pngBytes());
      writeFixture(path.join(root, 'pics'), 'second.png', pngBytes());
      await app.evalInPage(`await (await import('/src/main.js')).openPathSmart(${JSON.stringify(image)}); return null;`);
      const shown = await waitFor(() => app.evalInPage(`
        const img = document.querySelector('#viewer img.media-img');
        const rows = document.querySelectorAll('#thumbs.image-list li').length;
        return img && img.complete && img.naturalWidth > 0 && rows === 2 ? { width: img.naturalWidth, rows } : null;`),
      'the image and its folder');
      assert.deepEqual(shown, { width: 1, rows: 2 });
      assert.equal(await app.evalInPage('return document.querySelector("video") === null;'), true);
    } finally {
      await app.stop();
      rmSync(root, { recursive: true, force: true });
    }
  });

test('a playlist named like a video fails in the player without a request', { timeout: 120000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-playlist-'));
  // A loopback listener the playlists name: it must see no connection.
  const connections = [];
  const listener = net.createServer((socket) => { connections.push(socket.remoteAddress); socket.destroy(); });
  await new Promise((r) => listener.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${listener.address().port}/seg.webm`;
  const playlists = {
    'hls.mp4': `#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n${url}\n#EXT-X-ENDLIST\n`,
    'dash.mp4': '<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
      + 'mediaPresentationDuration="PT10S" minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">'
      + '<Period><AdaptationSet mimeType="video/webm"><Representation id="1" bandwidth="100000" codecs="vp8" '
      + `width="320" height="240"><BaseURL>${url}</BaseURL></Representation></AdaptationSet></Period></MPD>\n`,
  };
  const app = await startWindow([], root);
  try {
    await app.mainLoaded();
    for (const [name, text] of Object.entries(playlists)) {
      const file = path.join(root, name);
      writeFileSync(file, text);
      await app.evalInPage(`await (await import('/src/main.js')).openPathSmart(${JSON.stringify(file)}); return null;`);
      const code = await waitFor(() => app.evalInPage(`
        const v = document.querySelector('video');
        return v && v.error ? v.error.code : null;`), `${name}: the player's error`, 30000);
      assert.equal(code, 4, name);
    }
    await new Promise((r) => setTimeout(r, 1000));
    assert.deepEqual(connections, []);
  } finally {
    await app.stop();
    listener.close();
    rmSync(root, { recursive: true, force: true });
  }
});

test('a CP949 subtitle beside a video shows its cue as written', { timeout: 90000 }, async () => {
  const root = mkdtempSync(path.join(tmpdir(), 'tarnel-window-cp949-'));
  const video = makeWebm(path.join(root, 'movie.webm'), 2);
  writeFileSync(path.join(root, 'movie.srt'), CP949_SRT);
  const app = await startWindow([video], root);
  try {
    await app.mainLoaded();
    const first = await waitFor(() => app.evalInPage(`
      const t = document.querySelector('video.vid')?.textTracks[0];
      return t && t.cues && t.cues.length ? t.cues[0].text : null;`), 'the subtitle track');
    assert.equal(first, '안녕하세요');
  } finally {
    await app.stop();
    rmSync(root, { recursive: true, force: true });
  }
});
