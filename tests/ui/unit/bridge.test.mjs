// The bridge's client side against a small stand-in of the host's wire.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  bridgeState, invokeCommand, invokeCommandWithDocument, writeFileBytes, readFileBytes, backendFetch,
} from '../../../ui/src/bridge.js';

let server;
const seen = [];
const bodies = new Map(); // rid -> remaining chunks

function reply(res, status, type, body, headers = {}) {
  res.writeHead(status, { 'content-type': type, ...headers });
  res.end(body);
}

before(async () => {
  server = http.createServer(async (req, res) => {
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const body = Buffer.concat(chunks);
    seen.push({ url: req.url, headers: req.headers, body });
    const json = () => JSON.parse(body.toString() || '{}');
    switch (req.url) {
      case '/ipc/echo': return reply(res, 200, 'application/json', body);
      case '/ipc/fail': return reply(res, 400, 'application/json', JSON.stringify('비밀번호가 올바르지 않습니다'));
      case '/ipc/unlock_pdf': return reply(res, 200, 'application/octet-stream', Buffer.concat([Buffer.from('%PDF'), body]));
      case '/svc/fs/read_file': return reply(res, 200, 'application/octet-stream', Buffer.from([0, 1, 2, 255]));
      case '/svc/fs/write_file': return reply(res, 200, 'application/json', 'null');
      case '/svc/http/fetch': {
        const { url } = json();
        const rid = seen.length;
        bodies.set(rid, url.endsWith('/empty') ? null : [Buffer.from('hel'), Buffer.from('lo')]);
        return reply(res, 200, 'application/json', JSON.stringify({ rid }));
      }
      case '/svc/http/fetch_send': {
        const { rid } = json();
        const status = bodies.get(rid) === null ? 204 : 201;
        return reply(res, 200, 'application/json', JSON.stringify({
          status, statusText: 'Created', url: 'https://api.example.test/final', headers: [['x-a', '1']], rid,
        }));
      }
      case '/svc/http/fetch_read_body': {
        const { rid } = json();
        const next = bodies.get(rid)?.shift();
        if (!next) return reply(res, 200, 'application/octet-stream', '', { 'x-tarnel-eof': '1' });
        return reply(res, 200, 'application/octet-stream', next);
      }
      default: return reply(res, 404, 'text/plain', 'no');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  bridgeState.origin = `http://127.0.0.1:${server.address().port}`;
});

after(() => server.close());

test('a JSON command sends its arguments and answers the value', async () => {
  assert.deepEqual(await invokeCommand('echo', { a: 1, data: new Uint8Array([3, 4]) }), { a: 1, data: [3, 4] });
  assert.deepEqual(await invokeCommand('echo'), {});
});

test('a failed command rejects with the host text', async () => {
  await assert.rejects(invokeCommand('fail', {}), (err) => err === '비밀번호가 올바르지 않습니다');
  await assert.rejects(invokeCommand('missing', {}), (err) => typeof err === 'string' && err.includes('404'));
});

test('raw bytes go out and come back raw, with the given headers', async () => {
  const out = await invokeCommand('unlock_pdf', new Uint8Array([7, 8]), { headers: { 'x-pdf-password': '%ED%95%9C' } });
  assert.ok(out instanceof Uint8Array);
  assert.deepEqual([...out], [0x25, 0x50, 0x44, 0x46, 7, 8]);
  const call = seen.at(-1);
  assert.equal(call.headers['content-type'], 'application/octet-stream');
  assert.equal(call.headers['x-pdf-password'], '%ED%95%9C');
});

test('a document goes out raw with the other arguments in x-tarnel-args', async () => {
  const out = await invokeCommandWithDocument('unlock_pdf', new Uint8Array([9, 0, 255]),
    { level: '강', pages: [1, 3], password: null }, { headers: { accept: 'application/octet-stream' } });
  assert.deepEqual([...out], [0x25, 0x50, 0x44, 0x46, 9, 0, 255]);
  const call = seen.at(-1);
  assert.equal(call.headers['content-type'], 'application/octet-stream');
  assert.equal(call.headers.accept, 'application/octet-stream');
  assert.match(call.headers['x-tarnel-args'], /^[A-Za-z0-9%._~!*'()-]+$/);
  assert.deepEqual(JSON.parse(decodeURIComponent(call.headers['x-tarnel-args'])),
    { level: '강', pages: [1, 3], password: null });
  assert.deepEqual([...call.body], [9, 0, 255]);
});

test('files are read and written as raw bytes', async () => {
  assert.deepEqual([...await readFileBytes('/tmp/a.png')], [0, 1, 2, 255]);
  await writeFileBytes('/tmp/새 폴더/a b.pdf', new Uint8Array([1, 2, 3]));
  const call = seen.at(-1);
  assert.equal(decodeURIComponent(call.headers['x-tarnel-path']), '/tmp/새 폴더/a b.pdf');
  assert.deepEqual([...call.body], [1, 2, 3]);
});

test('backendFetch answers a standard response with a streamed body', async () => {
  const res = await backendFetch('https://api.example.test/v1', {
    method: 'POST', headers: { 'x-key': 'k' }, body: JSON.stringify({ q: '안녕' }),
  });
  assert.equal(res.status, 201);
  assert.equal(res.ok, true);
  assert.equal(res.url, 'https://api.example.test/final');
  assert.equal(res.headers.get('x-a'), '1');
  assert.equal(await res.clone().text(), 'hello');
  const sent = JSON.parse(seen.find((c) => c.url === '/svc/http/fetch').body.toString());
  assert.equal(sent.method, 'POST');
  assert.equal(sent.body, '{"q":"안녕"}');
  assert.ok(sent.headers.some(([n, v]) => n === 'x-key' && v === 'k'));

  const empty = await backendFetch('https://api.example.test/empty');
  assert.equal(empty.status, 204);
  assert.equal(empty.body, null);
});

test('backendFetch sends a Request input\'s headers merged with init\'s, init winning', async () => {
  const input = new Request('https://api.example.test/v1', { headers: { 'x-from-request': 'r', 'x-both': 'request' } });
  const res = await backendFetch(input, { headers: { 'x-from-init': 'i', 'x-both': 'init' }, body: 'text', method: 'POST' });
  await res.text();
  const sent = JSON.parse(seen.filter((c) => c.url === '/svc/http/fetch').at(-1).body.toString());
  const headers = Object.fromEntries(sent.headers);
  assert.equal(headers['x-from-request'], 'r');
  assert.equal(headers['x-from-init'], 'i');
  assert.equal(headers['x-both'], 'init');
  // The body's own type still goes along when nobody named one.
  assert.equal(headers['content-type'], 'text/plain;charset=UTF-8');
});

test('an aborted signal cancels before anything is sent', async () => {
  const controller = new AbortController();
  controller.abort();
  const before = seen.length;
  await assert.rejects(backendFetch('https://api.example.test/x', { signal: controller.signal }), /Request cancelled/);
  assert.equal(seen.length, before);
});
