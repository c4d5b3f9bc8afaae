// Builds a command's JSON body off the page's thread: a document travels as
// an array of numbers, and turning tens of megabytes into that text would
// stall the page. Answers {body: Blob} or {error}.
import { encodeArgs } from './helpers.js';

self.onmessage = ({ data }) => {
  try {
    self.postMessage({ id: data.id, body: new Blob([encodeArgs(data.args)], { type: 'application/json' }) });
  } catch (err) {
    self.postMessage({ id: data.id, error: String(err?.message ?? err) });
  }
};
