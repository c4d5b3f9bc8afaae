// The four translation clients and their shared rules, free of the page so
// they run under node:test. Each client sends one POST through the fetch it is
// given and answers the translated text; the key goes only to its provider,
// and never into an error text.

export const defaultModels = {
  gemini: 'gemini-1.5-flash',
  openai: 'gpt-4o-mini',
  claude: 'claude-3-5-sonnet-20241022',
  grok: 'grok-2-latest',
};

export const NO_KEY_TEXT = 'API 키가 설정되지 않았습니다. ⚙ 설정에서 입력하세요.';
export const UNKNOWN_PROVIDER_TEXT = '알 수 없는 제공자';
const DEFAULT_TARGET = 'Korean';
const MASK = '••••';

export function effectiveModel(settings) {
  const model = String(settings?.model ?? '').trim();
  return model || defaultModels[settings?.provider] || '';
}

export function buildTranslatePrompt(text, targetLang) {
  return `Translate the following text into ${targetLang || DEFAULT_TARGET}. `
    + 'Output ONLY the translation, no explanations, no quotes. Preserve line breaks.\n\n'
    + text;
}

const chatBody = (model, prompt) => ({
  model, messages: [{ role: 'user', content: prompt }], temperature: 0.3,
});

// Per provider: where the request goes, how the key travels, the body in its
// key order, where the answer sits, and the label of its error texts.
export const CLIENTS = {
  gemini: {
    label: 'Gemini',
    // The model is the user's text: encoded, it can only name a model.
    url: (model) => `https://generativelanguage.googleapis.com/v1beta/models/${encodeURIComponent(model)}:generateContent`,
    headers: (key) => ({ 'x-goog-api-key': key }),
    body: (model, prompt) => ({ contents: [{ parts: [{ text: prompt }] }] }),
    answer: (reply) => reply?.candidates?.[0]?.content?.parts?.[0]?.text,
  },
  openai: {
    label: 'OpenAI',
    url: () => 'https://api.openai.com/v1/chat/completions',
    headers: (key) => ({ Authorization: `Bearer ${key}` }),
    body: chatBody,
    answer: (reply) => reply?.choices?.[0]?.message?.content,
  },
  claude: {
    label: 'Claude',
    url: () => 'https://api.anthropic.com/v1/messages',
    headers: (key) => ({ 'x-api-key': key, 'anthropic-version': '2023-06-01' }),
    body: (model, prompt) => ({ model, max_tokens: 1024, messages: [{ role: 'user', content: prompt }] }),
    answer: (reply) => reply?.content?.[0]?.text,
  },
  grok: {
    label: 'Grok',
    url: () => 'https://api.x.ai/v1/chat/completions',
    headers: (key) => ({ Authorization: `Bearer ${key}` }),
    body: chatBody,
    answer: (reply) => reply?.choices?.[0]?.message?.content,
  },
};

// The request a client sends, as {url, init}; null for an unknown provider.
export function buildRequest(settings, prompt) {
  const client = CLIENTS[settings?.provider];
  if (!client || !Object.hasOwn(CLIENTS, settings.provider)) return null;
  const model = effectiveModel(settings);
  return {
    client,
    url: client.url(model),
    init: {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...client.headers(settings.api_key) },
      body: JSON.stringify(client.body(model, prompt)),
    },
  };
}

// Every form in which the key could be quoted back, replaced by a mask.
export function maskSecret(text, secret) {
  let out = String(text ?? '');
  if (!secret) return out;
  const forms = new Set([secret, encodeURIComponent(secret), JSON.stringify(secret).slice(1, -1)]);
  for (const form of [...forms].sort((a, b) => b.length - a.length)) {
    if (form) out = out.split(form).join(MASK);
  }
  return out;
}

function errorMessageOf(err) {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  return String(err?.message ?? err);
}

// A provider that takes the request and never answers fails after this long.
export const REPLY_TIMEOUT_MS = 90_000;

// The reply's text as the translation. The body is read as JSON before the
// status is looked at; a failure that is not JSON (a proxy's HTML page) is
// named by the provider's label and the status.
function answerOf(client, response, text) {
  let reply;
  try {
    reply = JSON.parse(text);
  } catch (err) {
    if (!response.ok) throw new Error(`${client.label} 오류 ${response.status}`);
    throw err;
  }
  if (!response.ok) {
    const message = reply?.error?.message;
    throw new Error(typeof message === 'string' && message ? message : `${client.label} 오류 ${response.status}`);
  }
  const answer = client.answer(reply);
  return typeof answer === 'string' ? answer.trim() : '';
}

// One request with a deadline for the whole reply: when it passes, the
// request is cancelled (the signal reaches the host) and the call fails at
// once, whether or not the fetch honours the signal.
async function sendRequest(request, fetchFn, timeoutMs) {
  // A key that is no header value fails here, before anything is sent.
  const headers = new Headers(request.init.headers);
  const controller = new AbortController();
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error(`${request.client.label} 응답 시간 초과`));
    }, timeoutMs);
  });
  const exchange = (async () => {
    const response = await fetchFn(request.url, { ...request.init, headers, signal: controller.signal });
    return answerOf(request.client, response, await response.text());
  })();
  exchange.catch(() => {});
  try {
    return await Promise.race([exchange, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// The translation of `text` with the given settings; "" for a blank text,
// without a request. Failures reject with an Error whose text holds no key.
export async function translateWith(settings, text, fetchFn, { timeoutMs = REPLY_TIMEOUT_MS } = {}) {
  if (text == null || String(text).trim() === '') return '';
  if (!settings?.api_key) throw new Error(NO_KEY_TEXT);
  const prompt = buildTranslatePrompt(String(text), settings.target_lang);
  const request = buildRequest(settings, prompt);
  if (!request) throw new Error(UNKNOWN_PROVIDER_TEXT);
  try {
    return await sendRequest(request, fetchFn, timeoutMs);
  } catch (err) {
    throw new Error(maskSecret(errorMessageOf(err), settings.api_key));
  }
}
