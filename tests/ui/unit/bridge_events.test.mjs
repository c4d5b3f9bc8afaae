// The bridge's event stream with a stand-in EventSource: handlers get their
// events, and every open after the first calls the reconnect hook.
import { test } from 'node:test';
import assert from 'node:assert/strict';

class FakeEventSource extends EventTarget {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  static made = [];

  constructor(url, options) {
    super();
    this.url = url;
    this.options = options;
    this.readyState = FakeEventSource.CONNECTING;
    FakeEventSource.made.push(this);
  }

  open() {
    this.readyState = FakeEventSource.OPEN;
    this.dispatchEvent(new Event('open'));
  }

  // The browser's own reconnect: an error while connected, then open again.
  drop() {
    this.readyState = FakeEventSource.CONNECTING;
    this.dispatchEvent(new Event('error'));
  }

  send(data) {
    const event = new Event('message');
    event.data = JSON.stringify(data);
    this.dispatchEvent(event);
  }
}

globalThis.EventSource = FakeEventSource;
const { bridgeState, listenEvent } = await import('../../../ui/src/bridge.js');

test('a reopened event stream calls the reconnect hook, the first open does not', async () => {
  const reconnects = [];
  bridgeState.onReconnect = () => reconnects.push(Date.now());
  const seen = [];
  const listening = listenEvent('open-files-available', (event) => seen.push(event));
  const [source] = FakeEventSource.made;
  assert.equal(source.url, '/events');
  source.open();
  await listening;
  assert.equal(reconnects.length, 0);
  source.send({ event: 'open-files-available', payload: null });
  assert.deepEqual(seen, [{ event: 'open-files-available', payload: null }]);

  for (let i = 1; i <= 2; i++) {
    source.drop();
    source.open();
    assert.equal(reconnects.length, i);
  }
  // One stream throughout; handlers stay subscribed across reconnects.
  assert.equal(FakeEventSource.made.length, 1);
  source.send({ event: 'open-files-available', payload: null });
  assert.equal(seen.length, 2);

  // A hook that throws does not stop the stream.
  bridgeState.onReconnect = () => { throw new Error('hook failed'); };
  const errors = console.error;
  console.error = () => {};
  try {
    source.drop();
    source.open();
  } finally {
    console.error = errors;
  }
  source.send({ event: 'open-files-available', payload: null });
  assert.equal(seen.length, 3);
});

test('an action run with the stream closed reopens it and looks for missed events', async () => {
  const { withEventsClosed } = await import('../../../ui/src/bridge.js');
  FakeEventSource.prototype.close = function close() { this.readyState = FakeEventSource.CLOSED; };
  const reconnects = [];
  bridgeState.onReconnect = () => reconnects.push('drain');
  const seen = [];
  await listenEvent('open-files-available', (event) => seen.push(event.event));
  const before = FakeEventSource.made.at(-1);
  let stateDuring = null;
  const answer = withEventsClosed(() => {
    stateDuring = before.readyState;
    return 'printed';
  });
  assert.equal(answer, 'printed');
  assert.equal(stateDuring, FakeEventSource.CLOSED);
  const after = FakeEventSource.made.at(-1);
  assert.notEqual(after, before);
  assert.equal(reconnects.length, 0);
  after.open();
  assert.deepEqual(reconnects, ['drain']);
  // Handlers stay subscribed on the new stream; the closed one is left alone.
  after.send({ event: 'open-files-available', payload: null });
  assert.deepEqual(seen, ['open-files-available']);
  // A throwing action still reopens the stream.
  assert.throws(() => withEventsClosed(() => { throw new Error('no printer'); }), /no printer/u);
  assert.equal(FakeEventSource.made.at(-1).readyState, FakeEventSource.CONNECTING);
});
