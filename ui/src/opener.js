// The URL opener binding: opens an address in the system's browser. Loaded on
// first use (the About dialog's website link).
import { callService } from './bridge.js';

export function openUrl(url) {
  return callService('opener', 'open_url', { url: String(url) });
}
