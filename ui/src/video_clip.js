// Saving the player's A-B range as a WebM clip, and picking a subtitle file.
// Where the web view can capture the playing element, the range is recorded
// in real time; elsewhere (WebKitGTK) the host cuts it from the file.

import { currentMedia, writeFileBytes } from './entry.js';
import { currentVideo, loadSubtitleFile, startPlayback, watchRecording } from './video_player.js';
import { callService } from './bridge.js';
import { openDialog, saveDialog, dialogPathOf, setStatus } from './shell.js';
import { t } from './i18n.js';
import { recorderType } from './media_logic.js';
import { errorText, saveStart } from './helpers.js';

const TEXT = {
  noVideo: '영상이 없습니다',
  needRange: '먼저 A와 B 구간을 지정하세요',
  unsupported: '이 환경에서는 구간 저장을 지원하지 않습니다',
  preparing: '구간 녹화 준비...',
  recording: '구간 녹화 중... (실시간)',
  chooseTarget: '저장 위치 선택...',
  cutting: '구간 저장 중...',
  saved: '구간 저장 완료',
  // A cancelled save dialog: the line asks for nothing any more.
  cancelled: '',
};

// One clip at a time: a cut asked for while one runs is ignored.
const clipState = { busy: false };

function captureOf(video) {
  if (typeof video.captureStream === 'function') return () => video.captureStream();
  if (typeof video.mozCaptureStream === 'function') return () => video.mozCaptureStream();
  return null;
}

function recorderTypeHere() {
  const Recorder = globalThis.MediaRecorder;
  return Recorder ? recorderType((type) => Recorder.isTypeSupported(type)) : null;
}

function seekTo(video, time) {
  return new Promise((resolve) => {
    if (Math.abs(video.currentTime - time) < 1e-3 && !video.seeking) { resolve(); return; }
    video.addEventListener('seeked', () => resolve(), { once: true });
    video.currentTime = time;
  });
}

// Records [a, b) of the playing element in real time; answers the clip's bytes,
// or null when the player was stopped meanwhile (the recording is discarded).
async function recordRange(video, a, b, type, status) {
  const muted = video.muted;
  status(TEXT.preparing);
  const stream = captureOf(video)();
  const recorder = new MediaRecorder(stream, { mimeType: type });
  const chunks = [];
  recorder.addEventListener('dataavailable', (event) => { if (event.data?.size) chunks.push(event.data); });
  let discarded = false;
  let failed = null;
  // A stop of the player also ends a wait for the seek to A, which then never completes.
  let cancel;
  const cancelled = new Promise((resolve) => { cancel = resolve; });
  const stopped = new Promise((resolve) => {
    recorder.addEventListener('stop', resolve, { once: true });
    recorder.addEventListener('error', (event) => { failed = event.error ?? 'MediaRecorder error'; resolve(); },
      { once: true });
  });
  const finish = () => {
    video.pause();
    if (recorder.state !== 'inactive') recorder.stop();
  };
  const unwatch = watchRecording(video, {
    end: b,
    stopAt: finish,
    abort: () => { discarded = true; cancel(); finish(); },
  });
  try {
    video.pause();
    await Promise.race([seekTo(video, a), cancelled]);
    if (discarded) return null;
    recorder.start(100);
    status(TEXT.recording);
    startPlayback(video);
    // Animation frames end it promptly while shown; timeupdate also while hidden.
    const onFrame = () => {
      if (recorder.state === 'inactive') return;
      if (video.currentTime >= b) finish();
      else requestAnimationFrame(onFrame);
    };
    requestAnimationFrame(onFrame);
    await stopped;
  } finally {
    unwatch();
    stream.getTracks?.().forEach((track) => track.stop());
    video.muted = muted;
  }
  if (discarded) return null;
  if (failed) throw failed;
  return new Uint8Array(await new Blob(chunks, { type }).arrayBuffer());
}

const videoFilter = (extension) => [{ name: 'Video', extensions: [extension] }];

// The save function of the recorder's clip: false when the user cancelled.
async function saveClipBytes(bytes, extension) {
  const chosen = await saveDialog({ ...saveStart(currentMedia), filters: videoFilter(extension) });
  if (chosen == null) return false;
  await writeFileBytes(dialogPathOf(chosen), bytes);
  return true;
}

async function cutOnHost(path, a, b, status) {
  status(TEXT.chooseTarget);
  const chosen = await saveDialog({ ...saveStart(currentMedia), filters: videoFilter('webm') });
  if (chosen == null) {
    status(TEXT.cancelled);
    return;
  }
  status(TEXT.cutting);
  await callService('media', 'cut_clip', { path, start: a, end: b, output: dialogPathOf(chosen) });
  status(TEXT.saved);
}

export async function recordVideoSegment(a, b, status, save) {
  const video = currentVideo();
  if (!video) { status(TEXT.noVideo); return; }
  if (a == null || b == null || !(b > a)) { status(TEXT.needRange); return; }
  const type = captureOf(video) ? recorderTypeHere() : null;
  const hostPath = typeof currentMedia.path === 'string' && currentMedia.type === 'video' ? currentMedia.path : null;
  if (!type && !hostPath) { status(TEXT.unsupported); return; }
  if (clipState.busy) return;
  clipState.busy = true;
  try {
    if (!type) {
      await cutOnHost(hostPath, a, b, status);
      return;
    }
    const bytes = await recordRange(video, a, b, type, status);
    if (!bytes) return;
    status(TEXT.chooseTarget);
    status(await save(bytes, 'webm') ? TEXT.saved : TEXT.cancelled);
  } finally {
    clipState.busy = false;
  }
}

window.__cutVideo = (a, b) =>
  recordVideoSegment(a, b, setStatus, saveClipBytes).catch((err) => setStatus(errorText(err)));

window.__pickSubtitle = async () => {
  try {
    const chosen = await openDialog({ multiple: false, filters: [{ name: 'Subtitle', extensions: ['srt', 'vtt'] }] });
    if (chosen == null) return;
    await loadSubtitleFile(dialogPathOf(chosen));
    setStatus(t('video.subLoaded'));
  } catch (err) {
    setStatus(errorText(err));
  }
};
