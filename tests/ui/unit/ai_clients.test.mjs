import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  defaultModels, effectiveModel, buildTranslatePrompt, buildRequest, translateWith, maskSecret,
  NO_KEY_TEXT, UNKNOWN_PROVIDER_TEXT, REPLY_TIMEOUT_MS,
} from '../../../ui/src/ai_clients.js';

const PROMPT_HEAD = 'Translate the following text into Korean. Output ONLY the translation, no explanations, no quotes. Preserve line breaks.\n\n';

// A fetch that records its call and answers `status` with `body` (text).
function fakeFetch(status, body) {
  const calls = [];
  const fetchFn = async (url, init) => {
    calls.push({ url, init, headers: Object.fromEntries(new Headers(init.headers)) });
    return { ok: status >= 200 && status < 300, status, text: async () => body };
  };
  return { fetchFn, calls };
}

const settings = (provider, extra = {}) => ({ provider, api_key: 'K3Y-abc', model: '', target_lang: 'Korean', ...extra });

test('each provider: address without the key, headers, exact body bytes, answer place', async () => {
  const cases = [
    ['gemini', 'https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-flash:generateContent',
      { 'content-type': 'application/json', 'x-goog-api-key': 'K3Y-abc' },
      `{"contents":[{"parts":[{"text":${JSON.stringify(PROMPT_HEAD + 'hi')}}]}]}`,
      { candidates: [{ content: { parts: [{ text: '  안녕 \n' }] } }] }],
    ['openai', 'https://api.openai.com/v1/chat/completions',
      { 'content-type': 'application/json', authorization: 'Bearer K3Y-abc' },
      `{"model":"gpt-4o-mini","messages":[{"role":"user","content":${JSON.stringify(PROMPT_HEAD + 'hi')}}],"temperature":0.3}`,
      { choices: [{ message: { content: '안녕' } }] }],
    ['claude', 'https://api.anthropic.com/v1/messages',
      { 'content-type': 'application/json', 'x-api-key': 'K3Y-abc', 'anthropic-version': '2023-06-01' },
      `{"model":"claude-3-5-sonnet-20241022","max_tokens":1024,"messages":[{"role":"user","content":${JSON.stringify(PROMPT_HEAD + 'hi')}}]}`,
      { content: [{ text: '안녕' }] }],
    ['grok', 'https://api.x.ai/v1/chat/completions',
      { 'content-type': 'application/json', authorization: 'Bearer K3Y-abc' },
      `{"model":"grok-2-latest","messages":[{"role":"user","content":${JSON.stringify(PROMPT_HEAD + 'hi')}}],"temperature":0.3}`,
      { choices: [{ message: { content: '안녕' } }] }],
  ];
  for (const [provider, url, headers, body, reply] of cases) {
    const { fetchFn, calls } = fakeFetch(200, JSON.stringify(reply));
    assert.equal(await translateWith(settings(provider), 'hi', fetchFn), '안녕', provider);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].url, url);
    assert.doesNotMatch(calls[0].url, /key=/);
    assert.equal(calls[0].init.method, 'POST');
    assert.deepEqual(calls[0].headers, headers, provider);
    assert.equal(calls[0].init.body, body, provider);
  }
});

test('blank text, no key and an unknown provider send nothing', async () => {
  const cases = [
    [settings('openai'), ' \n\t ', ''],
    [settings('openai', { api_key: '' }), '  \n', ''],
    [settings('openai'), undefined, ''],
    [settings('openai', { api_key: '' }), 'hi', NO_KEY_TEXT],
    [settings('deepl'), 'hi', UNKNOWN_PROVIDER_TEXT],
    [settings('toString'), 'hi', UNKNOWN_PROVIDER_TEXT],
  ];
  for (const [s, text, expected] of cases) {
    const { fetchFn, calls } = fakeFetch(200, '{}');
    if (expected === '') assert.equal(await translateWith(s, text, fetchFn), '');
    else await assert.rejects(translateWith(s, text, fetchFn), { message: expected });
    assert.equal(calls.length, 0);
  }
});

test('models: blank means the default; the model is one path segment', () => {
  assert.equal(effectiveModel(settings('claude', { model: '   ' })), 'claude-3-5-sonnet-20241022');
  assert.equal(effectiveModel(settings('openai', { model: ' gpt-x ' })), 'gpt-x');
  assert.equal(effectiveModel(settings('nobody')), '');
  assert.deepEqual(Object.keys(defaultModels), ['gemini', 'openai', 'claude', 'grok']);
  const request = buildRequest(settings('gemini', { model: '../x?y' }), 'p');
  assert.equal(request.url, 'https://generativelanguage.googleapis.com/v1beta/models/..%2Fx%3Fy:generateContent');
});

test('the prompt names the target language, Korean when empty', () => {
  assert.ok(buildTranslatePrompt('a\nb', 'Japanese').startsWith('Translate the following text into Japanese. Output ONLY'));
  assert.equal(buildTranslatePrompt('a\nb', ''), `${PROMPT_HEAD}a\nb`);
});

test('replies: errors by message or label and status, JSON first, missing answers empty', async () => {
  const cases = [
    ['openai', 401, '{}', { reject: 'OpenAI 오류 401' }],
    ['gemini', 429, '{"error":{"code":429}}', { reject: 'Gemini 오류 429' }],
    ['claude', 400, '{"error":{"message":"model not found"}}', { reject: 'model not found' }],
    // A failure that is not JSON (a proxy's page) is named by label and status.
    ['grok', 502, '<html>Bad Gateway</html>', { reject: 'Grok 오류 502' }],
    ['openai', 503, '', { reject: 'OpenAI 오류 503' }],
    ['openai', 200, 'not json', { reject: /JSON|token/ }],
    ['gemini', 200, '{"candidates":[]}', { answer: '' }],
    ['claude', 200, '{"content":[{"text":42}]}', { answer: '' }],
    ['openai', 200, '{"choices":[{"message":{"content":"  x  "}}]}', { answer: 'x' }],
  ];
  for (const [provider, status, body, want] of cases) {
    const { fetchFn } = fakeFetch(status, body);
    const run = translateWith(settings(provider), 'hi', fetchFn);
    if (want.reject) {
      await assert.rejects(run, (err) => {
        assert.ok(err instanceof Error);
        if (typeof want.reject === 'string') assert.equal(err.message, want.reject);
        else assert.match(err.message, want.reject);
        return true;
      }, `${provider} ${status}`);
    } else {
      assert.equal(await run, want.answer, `${provider} ${body}`);
    }
  }
});

test('the key never shows in a failure text', async () => {
  const key = 'sk-live/abc+def';
  const quoted = fakeFetch(401, JSON.stringify({ error: { message: `Incorrect API key provided: ${key}. (${encodeURIComponent(key)})` } }));
  await assert.rejects(translateWith(settings('openai', { api_key: key }), 'hi', quoted.fetchFn), (err) => {
    assert.equal(err.message, 'Incorrect API key provided: ••••. (••••)');
    return true;
  });
  const failing = async () => { throw `error sending request for url (https://api.openai.com/v1/chat/completions): ${key}`; };
  await assert.rejects(translateWith(settings('openai', { api_key: key }), 'hi', failing), (err) => {
    assert.doesNotMatch(err.message, /abc\+def/);
    return true;
  });
  // A key that is no header value fails before anything is sent, unshown.
  const { fetchFn, calls } = fakeFetch(200, '{}');
  await assert.rejects(translateWith(settings('claude', { api_key: 'ключ\nsecret' }), 'hi', fetchFn), (err) => {
    assert.doesNotMatch(err.message, /ключ|secret/);
    return true;
  });
  assert.equal(calls.length, 0);
  assert.equal(maskSecret('a KEY b KEY', 'KEY'), 'a •••• b ••••');
  assert.equal(maskSecret('nothing', ''), 'nothing');
});

test('a provider that never answers fails after the deadline and its request is cancelled', async () => {
  const seen = [];
  const cases = [
    // Headers never come; the fetch honours the signal.
    ['openai', (url, init) => new Promise((_, reject) => {
      seen.push(init.signal);
      init.signal.addEventListener('abort', () => reject(new Error('Request cancelled')));
    }), 'OpenAI 응답 시간 초과'],
    // Headers come, the body never does, and nothing listens to the signal.
    ['claude', async (url, init) => {
      seen.push(init.signal);
      return { ok: true, status: 200, text: () => new Promise(() => {}) };
    }, 'Claude 응답 시간 초과'],
  ];
  for (const [provider, fetchFn, want] of cases) {
    await assert.rejects(translateWith(settings(provider), 'hi', fetchFn, { timeoutMs: 30 }),
      (err) => err instanceof Error && err.message === want);
  }
  assert.equal(seen.length, 2);
  assert.ok(seen.every((signal) => signal.aborted));
  // A reply within the deadline is the answer, and nothing is cancelled.
  const { fetchFn, calls } = fakeFetch(200, '{"choices":[{"message":{"content":"ok"}}]}');
  assert.equal(await translateWith(settings('openai'), 'hi', fetchFn, { timeoutMs: 1000 }), 'ok');
  assert.equal(calls[0].init.signal.aborted, false);
});

test('the default deadline is ninety seconds', () => {
  assert.equal(REPLY_TIMEOUT_MS, 90000);
});
