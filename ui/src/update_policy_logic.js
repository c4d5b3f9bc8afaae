// The update policy's rules over a release feed, DOM-free: the version order
// (the host's updater runs the same case table), the feed's member names,
// the required rule and the staged rollout.

export const PLATFORM_KEY = 'linux-x86_64';
export const BUCKET_KEY = 'tarnel_update_bucket';

const VERSION_NAMES = ['version', 'latest_version', 'latestVersion'];
const MIN_VERSION_NAMES = ['min_supported_version', 'minimum_supported_version', 'minVersion', 'min_version'];
const REQUIRED_NAMES = ['required', 'mandatory', 'force_update', 'forceUpdate'];
const ROLLOUT_NAMES = ['rollout_percent', 'rolloutPercent', 'rollout'];
const TRUE_WORDS = new Set(['true', '1', 'y', 'yes', 'required', 'mandatory']);
const FALSE_WORDS = new Set(['false', '0', 'n', 'no']);

export function versionParts(text) {
  let v = String(text ?? '').trim() || '0';
  if (v[0] === 'v' || v[0] === 'V') v = v.slice(1);
  return v.split(/[.+-]/).map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? Number(digits[0]) : 0;
  });
}

export function compareVersions(a, b) {
  const pa = versionParts(a);
  const pb = versionParts(b);
  const n = Math.max(pa.length, pb.length, 3);
  for (let i = 0; i < n; i++) {
    const x = pa[i] ?? 0;
    const y = pb[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

// The first member present that is not empty, false or zero.
function firstPresent(feed, names) {
  if (!feed || typeof feed !== 'object') return undefined;
  for (const name of names) {
    const value = feed[name];
    if (value !== undefined && value !== null && value !== '' && value !== false && value !== 0) return value;
  }
  return undefined;
}

export function feedFlag(feed, names) {
  if (!feed || typeof feed !== 'object') return false;
  for (const name of names) {
    const value = feed[name];
    if (value === true || value === false) return value;
    if (typeof value === 'string') {
      const word = value.trim().toLowerCase();
      if (TRUE_WORDS.has(word)) return true;
      if (FALSE_WORDS.has(word)) return false;
    } else if (typeof value === 'number') {
      return value !== 0;
    }
  }
  return false;
}

const asText = (value) => (value === undefined ? '' : String(value).trim());

export function feedVersion(feed) {
  return asText(firstPresent(feed, VERSION_NAMES));
}

export function feedMinVersion(feed) {
  return asText(firstPresent(feed, MIN_VERSION_NAMES));
}

export function feedNotes(feed, fallback = '') {
  const notes = firstPresent(feed, ['notes']) ?? firstPresent(feed, ['body']);
  return notes === undefined ? String(fallback ?? '') : String(notes);
}

export function feedIsNewer(feed, current) {
  const version = feedVersion(feed);
  if (!version) return null;
  return compareVersions(version, current) > 0;
}

export function isUpToDate(feed, current) {
  const version = feedVersion(feed);
  if (!version) return false;
  return compareVersions(version, current) <= 0;
}

export function feedPlatformEntry(feed) {
  const platforms = feed && typeof feed === 'object' ? feed.platforms : null;
  if (!platforms || typeof platforms !== 'object') return null;
  const entry = platforms[PLATFORM_KEY];
  return entry && typeof entry === 'object' ? entry : null;
}

// A package the updater can install: both texts present and not empty.
export function feedHasPackage(feed) {
  const entry = feedPlatformEntry(feed);
  const filled = (v) => typeof v === 'string' && v.trim() !== '';
  return Boolean(entry && filled(entry.url) && filled(entry.signature));
}

export function feedRolloutPercent(feed) {
  let raw;
  if (feed && typeof feed === 'object') {
    for (const name of ROLLOUT_NAMES) {
      if (feed[name] !== undefined && feed[name] !== null) { raw = feed[name]; break; }
    }
  }
  if (raw === undefined) return 100;
  const n = typeof raw === 'number' ? raw : (typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN);
  if (!Number.isFinite(n)) return 100;
  return Math.min(100, Math.max(0, Math.round(n)));
}

// This installation's bucket 0-99, drawn once and kept in `storage`.
export function updateBucket(storage, random = Math.random) {
  let stored = null;
  try { stored = storage?.getItem(BUCKET_KEY) ?? null; } catch { stored = null; }
  let n;
  if (typeof stored === 'string' && /^\d+$/.test(stored)) {
    n = Number(stored);
  } else {
    n = Math.floor(random() * 100);
    try { storage?.setItem(BUCKET_KEY, String(n)); } catch { /* kept for this run only */ }
  }
  return Math.min(99, Math.max(0, n));
}

export function inRollout(feed, storage, random) {
  return updateBucket(storage, random) < feedRolloutPercent(feed);
}

export function isUpdateRequired(feed, current) {
  if (!feed) return false;
  const min = feedMinVersion(feed);
  if (min && compareVersions(current, min) < 0) return true;
  return feedFlag(feed, REQUIRED_NAMES) && feedIsNewer(feed, current) === true;
}

// The feed address with its cache-busting `policy_check`.
export function policyCheckUrl(url, now) {
  return `${url}${url.includes('?') ? '&' : '?'}policy_check=${now}`;
}

// The minimum text beside a required version ("" when not required).
export function minimumText(required, feed, current, t) {
  if (!required) return '';
  const min = feedMinVersion(feed);
  if (min && compareVersions(current, min) < 0) return `${t('upd.minRequired')} ${min}`;
  return t('upd.required');
}

// "Downloading... 42%" once the total is known.
export function downloadText(t, received, total) {
  if (!total) return t('upd.downloading');
  return `${t('upd.downloading')} ${Math.round((received / total) * 100)}%`;
}
