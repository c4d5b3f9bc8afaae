// The host services driven from the page over the wire, in test mode: file
// access with raw bytes, dialogs from the script, window and opener calls
// recorded, and HTTPS fetch streaming and cancel against a loopback TLS fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, startTlsFake } from './harness.mjs';

let app;
let fake;

before(async () => {
  app = await openApp();
  fake = await startTlsFake(mkdtempSync(path.join(tmpdir(), 'tarnel-tls-')), ['api.openai.com', 'api.x.ai', 'updates.tarnel.app']);
  await app.test('https-fake', { port: fake.port, ca: fake.ca });
});

after(async () => {
  fake?.child.stdin.end();
  await app?.close();
});

// One service call from the page; answers {ok, status, json|bytes|error, eof}.
function svc(name, body, { raw, headers } = {}) {
  return app.page.evaluate(async ({ name, body, raw, headers }) => {
    const response = await fetch(`/svc/${name}`, {
      method: 'POST',
      headers: { 'content-type': raw ? 'application/octet-stream' : 'application/json', ...(headers || {}) },
      body: raw ? new Uint8Array(body) : JSON.stringify(body ?? {}),
    });
    const type = response.headers.get('content-type') || '';
    const out = { ok: response.ok, status: response.status, eof: response.headers.get('x-tarnel-eof') === '1' };
    if (type.startsWith('application/octet-stream')) out.bytes = [...new Uint8Array(await response.arrayBuffer())];
    else out.json = await response.json();
    return out;
  }, { name, body, raw, headers });
}

test('file access writes and reads raw bytes, and names the missing file', async () => {
  const target = path.join(app.dir, '저장 본.pdf');
  const bytes = [0, 1, 2, 255, 37, 80, 68, 70];
  const written = await svc('fs/write_file', bytes, { raw: true, headers: { 'x-tarnel-path': encodeURIComponent(target) } });
  assert.deepEqual(written, { ok: true, status: 200, eof: false, json: null });
  assert.deepEqual([...readFileSync(target)], bytes);
  const read = await svc('fs/read_file', { path: target });
  assert.deepEqual(read.bytes, bytes);
  const missing = await svc('fs/read_file', { path: path.join(app.dir, 'gone.pdf') });
  assert.equal(missing.status, 400);
  assert.match(missing.json, /No such file or directory \(os error 2\)/);
  // A failed write leaves the old file whole.
  writeFileSync(path.join(app.dir, 'keep.txt'), 'old');
  const intoFile = await svc('fs/write_file', [1], { raw: true,
    headers: { 'x-tarnel-path': encodeURIComponent(path.join(app.dir, 'keep.txt', 'child')) } });
  assert.equal(intoFile.status, 400);
  assert.equal(readFileSync(path.join(app.dir, 'keep.txt'), 'utf8'), 'old');
});

test('dialogs answer from the script; window and opener calls are recorded', async () => {
  await app.test('dialog', ['/picked/a.pdf', null, '/picked/out']);
  const filters = [{ name: 'PDF', extensions: ['pdf'] }];
  assert.equal((await svc('dialog/open', { filters })).json, '/picked/a.pdf');
  assert.equal((await svc('dialog/open', { filters })).json, null);
  assert.equal((await svc('dialog/save', { filters })).json, '/picked/out.pdf');
  assert.equal((await svc('window/set_fullscreen', { fullscreen: true })).json, null);
  assert.equal((await svc('window/is_fullscreen')).json, true);
  assert.equal((await svc('opener/open_url', { url: 'mailto:help@example.org' })).json, null);
  const refused = await svc('opener/open_url', { url: 'file:///etc/passwd' });
  assert.equal(refused.status, 400);
  assert.equal((await svc('app/version')).json, '1.9.2');
  assert.equal((await svc('app/name')).json, 'Tarnel');
  assert.match((await svc('window/set_size', {})).json, /not allowed by ACL/);
  const calls = await app.calls();
  assert.ok(calls.some((c) => c.command === 'set_fullscreen' && c.args.fullscreen === true));
  assert.ok(calls.some((c) => c.service === 'opener' && c.args.url === 'mailto:help@example.org'));
});

test('fetch streams a body in parts to its end and reports redirects it refuses', async () => {
  const { json: { rid } } = await svc('http/fetch', {
    method: 'GET', url: 'https://api.openai.com/stream?chunks=30&size=50000&delay_ms=5', headers: [], body: null });
  const head = (await svc('http/fetch_send', { rid })).json;
  assert.equal(head.status, 200);
  assert.equal(head.rid, rid);
  let total = 0;
  let parts = 0;
  for (;;) {
    const part = await svc('http/fetch_read_body', { rid });
    assert.ok(part.ok);
    if (part.eof) { assert.equal(part.bytes.length, 0); break; }
    total += part.bytes.length;
    parts += 1;
  }
  assert.equal(total, 30 * 50000);
  assert.ok(parts > 1, 'the body came in more than one part');

  const bad = (await svc('http/fetch', {
    method: 'GET', url: 'https://api.x.ai/redirect?to=https://elsewhere.example/x', headers: [], body: null })).json;
  const sent = await svc('http/fetch_send', { rid: bad.rid });
  assert.equal(sent.status, 400);
  assert.equal(sent.json, 'url not allowed on the configured scope: https://elsewhere.example/x');
  const plain = await svc('http/fetch', { method: 'GET', url: 'http://api.openai.com/v1', headers: [], body: null });
  assert.equal(plain.status, 400);
});

test('a cancelled fetch fails its pending read with "Request cancelled"', async () => {
  const { json: { rid } } = await svc('http/fetch', {
    method: 'GET', url: 'https://updates.tarnel.app/hang', headers: [], body: null });
  assert.equal((await svc('http/fetch_send', { rid })).json.status, 200);
  const result = await app.page.evaluate(async (rid) => {
    const call = (name, body) => fetch(`/svc/http/${name}`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    // Read until a read stays pending, then cancel it.
    for (;;) {
      const pending = call('fetch_read_body', { rid });
      const settled = await Promise.race([pending.then(() => true), new Promise((r) => setTimeout(() => r(false), 300))]);
      if (settled) continue;
      await call('fetch_cancel', { rid });
      const response = await pending;
      return { status: response.status, text: await response.json() };
    }
  }, rid);
  assert.deepEqual(result, { status: 400, text: 'Request cancelled' });
});
