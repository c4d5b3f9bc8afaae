// The bridge to the host: every command, service, event and local file the
// page reaches goes through here, over the loopback origin the page came from.
// A failed call rejects with the host's error text (a string).

import { encodeArgs, isBytes, asUint8 } from './helpers.js';

// `origin` stays "" in the page (same-origin requests); tests outside a
// browser point it at a server.
export const bridgeState = {
  origin: '',
  source: null,         // the EventSource of /events, opened on first use
  opened: null,         // promise settled when the stream first opened
  handlers: new Map(),  // event name -> Set of handlers
  window: null,
  // Called each time the stream opens again after a drop: events sent while
  // it was away are lost, so a feature that must not miss one looks again.
  onReconnect: null,
};

const JSON_TYPE = 'application/json';
const BYTES_TYPE = 'application/octet-stream';

async function readReply(response) {
  const type = response.headers.get('content-type') || '';
  if (response.ok) {
    if (type.startsWith(JSON_TYPE)) {
      const text = await response.text();
      return text ? JSON.parse(text) : null;
    }
    return new Uint8Array(await response.arrayBuffer());
  }
  let detail = null;
  if (type.startsWith(JSON_TYPE)) {
    try { detail = await response.json(); } catch { detail = null; }
  }
  if (typeof detail === 'string') throw detail;
  throw detail != null ? JSON.stringify(detail) : `HTTP ${response.status} ${response.statusText}`.trim();
}

async function post(path, body, headers = {}) {
  const response = await fetch(bridgeState.origin + path, {
    method: 'POST', headers, body, credentials: 'same-origin', cache: 'no-store',
  });
  return response;
}

// Arguments holding more bytes than this are encoded in a worker.
const WORKER_ENCODE_BYTES = 256 * 1024;

function bytesIn(args) {
  if (!args || typeof args !== 'object' || isBytes(args)) return 0;
  let total = 0;
  for (const value of Object.values(args)) if (isBytes(value)) total += value.byteLength;
  return total;
}

let encoder = null;
let encodeSerial = 0;
const encodeWaiting = new Map();

function encoderWorker() {
  if (encoder) return encoder;
  encoder = new Worker(new URL('./args_worker.js', import.meta.url), { type: 'module' });
  encoder.onmessage = ({ data }) => {
    const waiting = encodeWaiting.get(data.id);
    encodeWaiting.delete(data.id);
    if (!waiting) return;
    if (data.error) waiting.reject(new Error(data.error)); else waiting.resolve(data.body);
  };
  encoder.onerror = (event) => {
    event.preventDefault?.();
    for (const waiting of encodeWaiting.values()) waiting.reject(new Error('encoder failed'));
    encodeWaiting.clear();
    encoder = null;
  };
  return encoder;
}

// The JSON body of a command: large documents are turned into text by the
// worker and come back as one Blob (a whole body with its length, never a
// streamed upload); small arguments, or a page without workers, on the spot.
async function jsonBodyOffThread(args) {
  let worker;
  try {
    worker = encoderWorker();
  } catch {
    return encodeArgs(args);
  }
  const id = ++encodeSerial;
  const body = new Promise((resolve, reject) => encodeWaiting.set(id, { resolve, reject }));
  worker.postMessage({ id, args });
  try {
    return await body;
  } catch {
    return encodeArgs(args);
  }
}

function postJson(path, args, extraHeaders = {}) {
  const headers = { ...extraHeaders, 'content-type': JSON_TYPE };
  if (bytesIn(args) < WORKER_ENCODE_BYTES || typeof Worker !== 'function') {
    return post(path, encodeArgs(args), headers).then(readReply);
  }
  return jsonBodyOffThread(args).then((body) => post(path, body, headers)).then(readReply);
}

// A host service, e.g. service("window", "set_title", {title}).
export function callService(service, command, args = {}) {
  return postJson(`/svc/${service}/${command}`, args);
}

// A host service that takes raw bytes (bytes or one Blob, sent with its
// length) and reads its arguments from `headers`.
export function callServiceBytes(service, command, body, headers = {}) {
  const payload = typeof Blob !== 'undefined' && body instanceof Blob ? body : asUint8(body);
  return post(`/svc/${service}/${command}`, payload, { ...headers, 'content-type': BYTES_TYPE }).then(readReply);
}

// A host command: `args` is one object of named arguments, or the bytes
// themselves for a raw-bytes command. `options.headers` go with the call
// (an Accept of application/octet-stream asks for a byte reply as raw bytes).
export function invokeCommand(name, args = {}, options = {}) {
  const path = `/ipc/${encodeURIComponent(name)}`;
  const headers = options.headers || {};
  if (isBytes(args)) {
    return post(path, asUint8(args), { ...headers, 'content-type': BYTES_TYPE }).then(readReply);
  }
  return postJson(path, args, headers);
}

// A host command that takes a document: the bytes travel raw as the body,
// the other arguments as one JSON object in `x-tarnel-args`
// (percent-encoded), so no document is ever turned into JSON text.
export function invokeCommandWithDocument(name, document, args = {}, options = {}) {
  const path = `/ipc/${encodeURIComponent(name)}`;
  const headers = {
    ...(options.headers || {}),
    'content-type': BYTES_TYPE,
    'x-tarnel-args': encodeURIComponent(JSON.stringify(args)),
  };
  return post(path, asUint8(document), headers).then(readReply);
}

function dispatchEvent(message) {
  let data;
  try { data = JSON.parse(message.data); } catch { return; }
  const set = bridgeState.handlers.get(data?.event);
  if (!set) return;
  for (const handler of [...set]) {
    try { handler({ event: data.event, payload: data.payload ?? null }); } catch (err) { console.error(err); }
  }
}

// Opens the stream; `onFirstOpen` runs at its first open, every later open
// (the browser's own reconnects) counts as a reconnect.
function openSource(onFirstOpen, onFailure) {
  const source = new EventSource(`${bridgeState.origin}/events`, { withCredentials: true });
  bridgeState.source = source;
  let open = false;
  source.addEventListener('open', () => {
    if (!open) {
      open = true;
      onFirstOpen();
      return;
    }
    try { bridgeState.onReconnect?.(); } catch (err) { console.error(err); }
  });
  source.addEventListener('error', () => {
    // Before the first open this is a failed subscription; later the
    // browser reconnects by itself.
    if (!open && source.readyState === EventSource.CLOSED) onFailure();
  });
  source.addEventListener('message', dispatchEvent);
  return source;
}

function ensureEvents() {
  if (bridgeState.opened) return bridgeState.opened;
  bridgeState.opened = new Promise((resolve, reject) => {
    openSource(resolve, () => {
      bridgeState.opened = null;
      reject('Event stream unavailable');
    });
  });
  return bridgeState.opened;
}

// Runs `action` with the event stream closed, then opens it again and, as on
// any reconnect, lets the page look for what it missed. WebKitGTK holds
// window.print() back for as long as an event stream is open.
export function withEventsClosed(action) {
  const source = bridgeState.source;
  if (!source || source.readyState === EventSource.CLOSED) return action();
  source.close();
  try {
    return action();
  } finally {
    openSource(() => {
      try { bridgeState.onReconnect?.(); } catch (err) { console.error(err); }
    }, () => {});
  }
}

// Subscribes a handler to a host event; answers the function that ends it.
export async function listenEvent(name, handler) {
  await ensureEvents();
  let set = bridgeState.handlers.get(name);
  if (!set) bridgeState.handlers.set(name, (set = new Set()));
  const entry = (event) => handler(event);
  set.add(entry);
  return () => { set.delete(entry); };
}

export function assetUrl(path) {
  return `${bridgeState.origin}/asset?path=${encodeURIComponent(path)}`;
}

// The page's own window ("main") with its operations and events.
export function getAppWindow() {
  if (bridgeState.window) return bridgeState.window;
  const act = (command, args = {}) => callService('window', command, args);
  const both = async (pairs) => {
    const stops = await Promise.all(pairs.map(([name, fn]) => listenEvent(name, fn)));
    return () => stops.forEach((stop) => stop());
  };
  bridgeState.window = {
    label: 'main',
    setTitle: (title) => act('set_title', { title: String(title) }),
    minimize: () => act('minimize'),
    toggleMaximize: () => act('toggle_maximize'),
    isMaximized: () => act('is_maximized'),
    unmaximize: () => act('unmaximize'),
    close: () => act('close'),
    isFullscreen: () => act('is_fullscreen'),
    setFullscreen: (fullscreen) => act('set_fullscreen', { fullscreen: !!fullscreen }),
    startDragging: () => act('start_dragging'),
    onResized: (handler) => listenEvent('window:resized', (e) => handler({ payload: e.payload })),
    // The handler gets {payload: {fullscreen, maximized, minimized}} each time
    // the window manager changes one of them (also for changes the page did
    // not ask for).
    onStateChanged: (handler) => listenEvent('window:state', (e) => handler({ payload: e.payload || {} })),
    onFocusChanged: (handler) =>
      listenEvent('window:focus', (e) => handler({ payload: !!(e.payload && e.payload.focused) })),
    // The handler gets {payload: {type: "enter"|"over"|"drop"|"leave", paths?, position?}}.
    onDragDropEvent: (handler) => both([
      ['window:drag-enter', (e) => handler({ payload: { type: 'enter', ...(e.payload || {}) } })],
      ['window:drag-over', (e) => handler({ payload: { type: 'over', ...(e.payload || {}) } })],
      ['window:drag-drop', (e) => handler({ payload: { type: 'drop', ...(e.payload || {}) } })],
      ['window:drag-leave', () => handler({ payload: { type: 'leave' } })],
    ]),
  };
  return bridgeState.window;
}

export function readFileBytes(path) {
  return callService('fs', 'read_file', { path }).then((bytes) => {
    if (!(bytes instanceof Uint8Array)) throw 'read_file: unexpected reply';
    return bytes;
  });
}

export async function writeFileBytes(path, bytes) {
  const response = await post('/svc/fs/write_file', asUint8(bytes), {
    'content-type': BYTES_TYPE, 'x-tarnel-path': encodeURIComponent(path),
  });
  await readReply(response);
}

export function openDialog(options = {}) {
  return callService('dialog', 'open', options);
}

export function saveDialog(options = {}) {
  return callService('dialog', 'save', options);
}

export function dialogPathOf(item) {
  return typeof item === 'string' ? item : item?.path;
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);
const CANCELLED = 'Request cancelled';

// fetch() run by the host's HTTP service (its allow-list applies); answers a
// standard Response whose body streams in chunks from the host.
export async function backendFetch(input, init = {}) {
  const signal = init.signal || (input instanceof Request ? input.signal : null);
  if (signal?.aborted) throw new Error(CANCELLED);
  const request = new Request(input, init);
  const sent = await request.arrayBuffer();
  // A Request replaces its input's headers by init's and drops the names a
  // browser keeps to itself; the host sends both sets, init's winning.
  const headers = new Headers(input instanceof Request ? input.headers : undefined);
  for (const [name, value] of new Headers(init.headers || {})) headers.set(name, value);
  const bodyType = request.headers.get('content-type');
  if (bodyType && !headers.has('content-type')) headers.set('content-type', bodyType);

  const { rid } = await callService('http', 'fetch', {
    method: request.method,
    url: request.url,
    headers: [...headers],
    body: sent.byteLength ? new TextDecoder().decode(sent) : null,
  });
  let bodyDone = false;
  const onAbort = () => {
    callService('http', bodyDone ? 'fetch_cancel_body' : 'fetch_cancel', { rid }).catch(() => {});
  };
  if (signal?.aborted) { onAbort(); throw new Error(CANCELLED); }
  signal?.addEventListener('abort', onAbort, { once: true });

  let reply;
  try {
    reply = await callService('http', 'fetch_send', { rid });
  } catch (err) {
    signal?.removeEventListener('abort', onAbort);
    throw signal?.aborted || err === CANCELLED ? new Error(CANCELLED) : err;
  }
  bodyDone = true;
  const status = reply.status;
  const finish = () => signal?.removeEventListener('abort', onAbort);
  let body = null;
  if (NULL_BODY_STATUS.has(status)) {
    finish();
  } else {
    body = new ReadableStream({
      async pull(controller) {
        try {
          if (signal?.aborted) throw new Error(CANCELLED);
          const response = await post('/svc/http/fetch_read_body', encodeArgs({ rid }), { 'content-type': JSON_TYPE });
          if (response.ok && response.headers.get('x-tarnel-eof') === '1') {
            await response.arrayBuffer();
            finish();
            controller.close();
            return;
          }
          const chunk = await readReply(response);
          if (chunk instanceof Uint8Array && chunk.byteLength) controller.enqueue(chunk);
        } catch (err) {
          finish();
          controller.error(signal?.aborted || err === CANCELLED ? new Error(CANCELLED) : err);
        }
      },
      cancel() {
        finish();
        callService('http', 'fetch_cancel_body', { rid }).catch(() => {});
      },
    });
  }
  const legal = status >= 200 && status <= 599;
  const response = new Response(body, {
    status: legal ? status : 200,
    statusText: reply.statusText || '',
    headers: reply.headers || [],
  });
  if (!legal) Object.defineProperty(response, 'status', { value: status });
  Object.defineProperty(response, 'url', { value: reply.url || request.url });
  return response;
}

// The host's updater: null, or the offered update with its operations. The
// progress of a download arrives as "updater:progress" events of its rid.
export async function updaterCheck() {
  const found = await callService('updater', 'check', {});
  if (!found) return null;
  const rid = found.rid;
  const withProgress = async (command, onEvent) => {
    const stop = onEvent
      ? await listenEvent('updater:progress', (e) => {
        if (e.payload?.rid === rid) onEvent({ event: e.payload.event, data: e.payload.data || {} });
      })
      : () => {};
    try { return await callService('updater', command, { rid }); } finally { stop(); }
  };
  return {
    rid,
    currentVersion: found.currentVersion,
    version: found.version,
    date: found.date ?? null,
    body: found.body ?? null,
    rawJson: found.rawJson ?? {},
    download: (onEvent) => withProgress('download', onEvent),
    install: () => callService('updater', 'install', { rid }),
    downloadAndInstall: (onEvent) => withProgress('download_and_install', onEvent),
    close: () => callService('resources', 'close', { rid }),
  };
}

export function restartApp() {
  return callService('process', 'restart', {});
}

export function appVersion() {
  return callService('app', 'version', {});
}

