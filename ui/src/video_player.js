// The video player of the read tab: the web view's video element with its
// own controls, a timeline with the A-B range, the button bar (loop, A-B,
// speed, clip, subtitles), the subtitle beside the file and the player's keys.
// It loads with the entry module, so a launched video starts at once; clip
// saving and the subtitle picker are the main module's (window functions).

import { currentMedia } from './entry.js';
import { assetUrl, invokeCommand, readFileBytes } from './bridge.js';
import { extOf } from './helpers.js';
import {
  abInfoText, decodeSubtitle, formatVideoTime, nextRate, nextVolume, rateLabel, seekTarget, setAbPoint, srtToVtt,
  videoKeyAction,
} from './media_logic.js';
import { features, provide } from './registry.js';

const player = {
  video: null,
  abPoints: { a: null, b: null },
  videoTimeline: null,
};

// Per element: the subtitle load counter and the subtitle's object URL.
const subtitleGeneration = new WeakMap();
const subtitleUrls = new WeakMap();
// Per element: the running clip recording's hooks, set by the main module.
const recordings = new WeakMap();

const UNPLAYABLE = '영상을 재생할 수 없습니다. 파일 또는 WebKitGTK에서 지원하지 않는 코덱을 확인해 주세요.';
const PRESS_PLAY = '재생 버튼 또는 Space를 눌러 재생하세요.';

const byId = (id) => document.getElementById(id);

export function currentVideo() {
  return player.video;
}

export function abPoints() {
  return { ...player.abPoints };
}

function bumpGeneration(video) {
  const next = (subtitleGeneration.get(video) ?? 0) + 1;
  subtitleGeneration.set(video, next);
  return next;
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text != null) el.textContent = text;
  return el;
}

// A button of the bar; `label` with a key goes into an inner span the string table re-labels.
function barButton(act, { icon = '', label, key, tooltip, extra = '', keyOnButton = false }) {
  const button = element('button', `vbtn${extra ? ` ${extra}` : ''}`);
  button.type = 'button';
  button.dataset.act = act;
  if (tooltip) button.title = tooltip;
  if (key && keyOnButton) {
    button.dataset.i18n = key;
    button.textContent = label;
  } else if (key) {
    if (icon) button.append(`${icon} `);
    const span = element('span', null, label);
    span.dataset.i18n = key;
    button.append(span);
  } else {
    button.textContent = label;
  }
  return button;
}

function buildBar() {
  const bar = element('div', 'vid-bar');
  bar.append(
    barButton('loop', { icon: '🔁', label: '반복', key: 'video.loop', tooltip: '전체 반복' }),
    barButton('setA', { label: '⏮ A', tooltip: '구간 시작 지정', extra: 'vbtn-a' }),
    barButton('setB', { label: 'B ⏭', tooltip: '구간 끝 지정', extra: 'vbtn-b' }),
    barButton('clearAB', { label: '구간해제', key: 'video.clearAB', keyOnButton: true }),
    barButton('slower', { label: '−', tooltip: '느리게 (X)' }),
    barButton('normalRate', { label: '1.0×', tooltip: '기본 속도 (Z)', extra: 'v-rate' }),
    barButton('faster', { label: '+', tooltip: '빠르게 (C)' }),
    element('span', 'vab-info'),
    element('span', 'vbar-spacer'),
    barButton('cut', { icon: '✂', label: '구간 저장', key: 'video.cut', tooltip: '구간 잘라 저장' }),
    barButton('subtitle', { icon: '💬', label: '자막', key: 'video.subtitle' }),
    barButton('subToggle', { label: '자막표시', key: 'video.subToggle', keyOnButton: true }),
  );
  // The keyed labels in the current language once the string table is in;
  // before that (a launched video) the table relabels them when it loads.
  features.applyI18n?.(bar);
  return bar;
}

function buildTimeline() {
  const timeline = element('div', 'vid-timeline');
  const track = element('div', 'tl-track');
  track.append(
    element('div', 'tl-ab hidden'),
    element('div', 'tl-marker tl-a hidden', 'A'),
    element('div', 'tl-marker tl-b hidden', 'B'),
    element('div', 'tl-played'),
    element('div', 'tl-head'),
  );
  timeline.append(track, element('span', 'tl-time', '0:00 / 0:00'));
  return timeline;
}

function messageLine(video) {
  return video.closest('.vid-wrap')?.querySelector('.vid-message') ?? null;
}

function showMessage(video, text) {
  const line = messageLine(video);
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('hidden', !text);
}

export function updateTimeline() {
  const video = player.video;
  const timeline = player.videoTimeline;
  if (!video || !timeline) return;
  const duration = video.duration;
  if (!Number.isFinite(duration) || duration <= 0) return;
  const percent = (t) => `${(Math.min(Math.max(t, 0), duration) / duration) * 100}%`;
  const { a, b } = player.abPoints;
  const now = video.currentTime;
  timeline.querySelector('.tl-played').style.width = percent(now);
  timeline.querySelector('.tl-head').style.left = percent(now);
  timeline.querySelector('.tl-time').textContent = `${formatVideoTime(now)} / ${formatVideoTime(duration)}`;
  for (const [cls, point] of [['.tl-a', a], ['.tl-b', b]]) {
    const marker = timeline.querySelector(cls);
    marker.classList.toggle('hidden', point == null);
    if (point != null) marker.style.left = percent(point);
  }
  const range = timeline.querySelector('.tl-ab');
  const both = a != null && b != null;
  range.classList.toggle('hidden', !both);
  if (both) {
    range.style.left = percent(a);
    range.style.width = `${((b - a) / duration) * 100}%`;
  }
}

export function startPlayback(video = player.video) {
  if (!video) return Promise.resolve();
  return Promise.resolve(video.play()).catch((err) => {
    if (video !== player.video || err?.name === 'AbortError') return;
    if (err?.name === 'NotAllowedError') showMessage(video, PRESS_PLAY);
  });
}

function showAbInfo(video) {
  const info = video.closest('.vid-wrap')?.querySelector('.vab-info');
  const { a, b } = player.abPoints;
  if (info) info.textContent = a == null && b == null ? '' : abInfoText(player.abPoints);
}

function barButtonOf(video, act) {
  return video.closest('.vid-wrap')?.querySelector(`.vbtn[data-act="${act}"]`) ?? null;
}

export function changeVideoRate(step) {
  const video = player.video;
  if (video) video.playbackRate = nextRate(video.playbackRate, step);
}

export function seekVideoBy(offset) {
  const video = player.video;
  if (!video) return;
  const target = seekTarget(video.currentTime, offset, video.duration);
  if (target != null) video.currentTime = target;
}

export function toggleSubtitles() {
  const track = player.video?.textTracks?.[0];
  if (track) track.mode = track.mode === 'showing' ? 'hidden' : 'showing';
}

export function videoAction(act) {
  const video = player.video;
  if (!video) return;
  switch (act) {
    case 'loop':
      video.loop = !video.loop;
      barButtonOf(video, 'loop')?.classList.toggle('on', video.loop);
      break;
    case 'setA':
    case 'setB': {
      const which = act === 'setA' ? 'a' : 'b';
      player.abPoints = setAbPoint(player.abPoints, which, video.currentTime);
      barButtonOf(video, 'setA')?.classList.toggle('on', player.abPoints.a != null);
      barButtonOf(video, 'setB')?.classList.toggle('on', player.abPoints.b != null);
      showAbInfo(video);
      updateTimeline();
      if (which === 'b' && player.abPoints.a != null) video.currentTime = player.abPoints.a;
      break;
    }
    case 'clearAB':
      player.abPoints = { a: null, b: null };
      showAbInfo(video);
      updateTimeline();
      barButtonOf(video, 'setA')?.classList.remove('on');
      barButtonOf(video, 'setB')?.classList.remove('on');
      break;
    case 'cut':
      window.__cutVideo?.(player.abPoints.a, player.abPoints.b);
      break;
    case 'subtitle':
      window.__pickSubtitle?.();
      break;
    case 'subToggle':
      toggleSubtitles();
      break;
    case 'slower':
      changeVideoRate(-0.1);
      break;
    case 'faster':
      changeVideoRate(0.1);
      break;
    case 'normalRate':
      video.playbackRate = 1;
      break;
    default:
      break;
  }
}

// A running clip recording ends at B through `stopAt`; a stop of the player
// throws it away through `abort`.
export function watchRecording(video, { end, stopAt, abort }) {
  recordings.set(video, { end, stopAt, abort });
  return () => { if (recordings.get(video)?.stopAt === stopAt) recordings.delete(video); };
}

function onTimeUpdate(video) {
  const recording = recordings.get(video);
  if (recording) {
    // While a clip records, B ends the recording instead of looping back to A.
    if (video.currentTime >= recording.end) recording.stopAt();
  } else {
    const { a, b } = player.abPoints;
    if (video === player.video && a != null && b != null && video.currentTime >= b) video.currentTime = a;
  }
  if (video === player.video) updateTimeline();
}

function wirePlayer(video, wrap) {
  const bar = wrap.querySelector('.vid-bar');
  // A click on a bar button leaves the focus where it was, so Space and the
  // arrows go on playing and seeking; a button reached by Tab keeps its keys.
  bar.addEventListener('mousedown', (event) => {
    if (event.target instanceof Element && event.target.closest('.vbtn')) event.preventDefault();
  });
  bar.addEventListener('click', (event) => {
    const button = event.target instanceof Element ? event.target.closest('.vbtn') : null;
    if (button && video === player.video) videoAction(button.dataset.act);
  });
  const track = wrap.querySelector('.tl-track');
  track.addEventListener('click', (event) => {
    if (!Number.isFinite(video.duration)) return;
    const box = track.getBoundingClientRect();
    if (box.width <= 0) return;
    const fraction = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    video.currentTime = fraction * video.duration;
  });
  video.addEventListener('timeupdate', () => onTimeUpdate(video));
  video.addEventListener('loadedmetadata', () => { if (video === player.video) updateTimeline(); });
  video.addEventListener('ratechange', () => {
    const button = wrap.querySelector('.v-rate');
    if (button) button.textContent = rateLabel(video.playbackRate);
  });
  video.addEventListener('playing', () => showMessage(video, ''));
  video.addEventListener('error', () => {
    if (video === player.video && video.getAttribute('src')) showMessage(video, UNPLAYABLE);
  });
  video.addEventListener('dblclick', (event) => {
    event.preventDefault();
    window.__toggleVideoFullscreen?.();
  });
}

export async function attachSubtitle(video, path) {
  const generation = bumpGeneration(video);
  const bytes = await readFileBytes(path);
  if (video !== player.video || subtitleGeneration.get(video) !== generation) return;
  const text = decodeSubtitle(bytes);
  const vtt = extOf(path) === 'srt' ? srtToVtt(text) : text;
  const url = URL.createObjectURL(new Blob([vtt], { type: 'text/vtt' }));
  video.querySelectorAll('track').forEach((old) => old.remove());
  const previous = subtitleUrls.get(video);
  if (previous) URL.revokeObjectURL(previous);
  subtitleUrls.set(video, url);
  const track = document.createElement('track');
  Object.assign(track, { kind: 'subtitles', label: '자막', srclang: 'ko', default: true, src: url });
  video.appendChild(track);
  const show = () => { if (track.track) track.track.mode = 'showing'; };
  show();
  track.addEventListener('load', show, { once: true });
}

export function loadSubtitleFile(path) {
  if (player.video) return attachSubtitle(player.video, path);
  return Promise.resolve();
}

export function stopVideo() {
  const video = player.video;
  if (!video) return;
  player.video = null;
  player.videoTimeline = null;
  bumpGeneration(video);
  recordings.get(video)?.abort();
  recordings.delete(video);
  video.pause();
  video.removeAttribute('src');
  video.load();
  const url = subtitleUrls.get(video);
  if (url) URL.revokeObjectURL(url);
  subtitleUrls.delete(video);
}

export function openVideo(path) {
  stopVideo();
  Object.assign(currentMedia, { type: 'video', path, fromVault: false, bytes: null });
  player.abPoints = { a: null, b: null };
  const viewer = byId('viewer');
  if (!viewer) return null;
  viewer.className = 'media-video';
  viewer.replaceChildren();
  const wrap = element('div', 'vid-wrap');
  const video = element('video', 'vid');
  video.controls = true;
  video.autoplay = true;
  video.playsInline = true;
  video.preload = 'auto';
  const timeline = buildTimeline();
  const message = element('div', 'vid-message hidden');
  message.setAttribute('role', 'status');
  wrap.append(video, timeline, buildBar(), message);
  viewer.appendChild(wrap);
  byId('empty-hint')?.classList.add('hidden');
  player.video = video;
  player.videoTimeline = timeline;
  wirePlayer(video, wrap);
  video.src = assetUrl(path);
  startPlayback(video);
  const generation = subtitleGeneration.get(video) ?? 0;
  invokeCommand('find_video_subtitle', { path }).then((found) => {
    if (typeof found === 'string' && video === player.video && (subtitleGeneration.get(video) ?? 0) === generation) {
      return attachSubtitle(video, found);
    }
    return undefined;
  }).catch((err) => console.debug('subtitle lookup failed', err));
  return video;
}

const NO_KEYS_INSIDE = 'input, textarea, select, button, [contenteditable=""], [contenteditable="true"]';

function keysApply(event) {
  const video = player.video;
  if (!video || !video.isConnected || video.closest('.hidden')) return false;
  if (event.altKey || event.metaKey) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (target && (target.closest(NO_KEYS_INSIDE) || target.isContentEditable)) return false;
  return document.querySelector('.modal:not(.hidden)') == null;
}

export function handleVideoKeys(event) {
  if (!keysApply(event)) return;
  const action = videoKeyAction(event.key, { ctrl: event.ctrlKey, shift: event.shiftKey });
  if (!action) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const video = player.video;
  const [name, value] = action;
  if (name === 'seek') seekVideoBy(value);
  else if (name === 'togglePlay') { if (video.paused) startPlayback(video); else video.pause(); }
  else if (name === 'volume') { video.volume = nextVolume(video.volume, value); video.muted = false; }
  else if (name === 'mute') video.muted = !video.muted;
  else if (name === 'rate') changeVideoRate(value);
  else if (name === 'normalRate') video.playbackRate = 1;
  else if (name === 'start') video.currentTime = 0;
  else if (name === 'fullscreen') window.__toggleVideoFullscreen?.();
}

window.addEventListener('keydown', handleVideoKeys, true);

provide({
  openVideo, stopVideo, currentVideo, loadSubtitleFile, abPoints, watchRecording, startPlayback, videoAction,
  handleVideoKeys,
});
