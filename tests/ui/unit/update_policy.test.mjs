// The update policy's rules: the version order shared with the host, the
// flag words, rollout and buckets, the required rule and the package entry.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  compareVersions, versionParts, feedFlag, feedRolloutPercent, updateBucket, inRollout, isUpdateRequired,
  isUpToDate, feedIsNewer, feedHasPackage, feedNotes, feedVersion, policyCheckUrl, minimumText, downloadText,
  BUCKET_KEY,
} from '../../../ui/src/update_policy_logic.js';

const versionCases = JSON.parse(readFileSync(new URL('../../fixtures/version_order.json', import.meta.url), 'utf8'));

test('versions order by the table the host updater also runs', () => {
  for (const [a, b, want] of versionCases) {
    assert.equal(compareVersions(a, b), want, `${a} vs ${b}`);
    assert.equal(compareVersions(b, a), want === 0 ? 0 : -want, `${b} vs ${a}`);
  }
  assert.deepEqual(versionParts(' v1.9.2-beta.1 '), [1, 9, 2, 0, 1]);
});

function memoryStorage(initial) {
  const map = new Map(initial === undefined ? [] : [[BUCKET_KEY, initial]]);
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
}

test('rollout percentages and stored buckets', () => {
  const percents = [
    [{}, 100], [{ rollout_percent: 30 }, 30], [{ rollout: 'abc' }, 100], [{ rollout: -5 }, 0], [{ rollout: 99.6 }, 100],
    [{ rolloutPercent: '45' }, 45], [{ rollout_percent: 0, rollout: 50 }, 0], [{ rollout_percent: null, rollout: 20 }, 20],
    [{ rollout: '' }, 100], [{ rollout: 250 }, 100],
  ];
  for (const [feed, want] of percents) assert.equal(feedRolloutPercent(feed), want, JSON.stringify(feed));

  assert.equal(updateBucket(memoryStorage('07')), 7);
  const fresh = memoryStorage('x1');
  assert.equal(updateBucket(fresh, () => 0.421), 42);
  assert.equal(fresh.map.get(BUCKET_KEY), '42');
  assert.equal(updateBucket(fresh, () => 0.99), 42, 'kept across checks');
  assert.equal(updateBucket(memoryStorage('250')), 99);

  const feed = { version: '1.10.0', rollout: 30 };
  assert.equal(inRollout(feed, memoryStorage('45')), false);
  assert.equal(inRollout(feed, memoryStorage('12')), true);
  assert.equal(inRollout({ rollout: 0 }, memoryStorage('0')), false);
  assert.equal(inRollout({ rollout: 100 }, memoryStorage('99')), true);
});

test('flag words decide in order, unknown ones are skipped', () => {
  const cases = [
    [{ required: 'yes' }, true], [{ required: ' Mandatory ' }, true], [{ required: 'no', mandatory: true }, false],
    [{ mandatory: 'maybe', forceUpdate: true }, true], [{ force_update: 2 }, true], [{ required: 0, mandatory: true }, false],
    [{ required: null, mandatory: 'y' }, true], [{ required: {} }, false], [{}, false],
  ];
  for (const [feed, want] of cases) {
    assert.equal(feedFlag(feed, ['required', 'mandatory', 'force_update', 'forceUpdate']), want, JSON.stringify(feed));
  }
});

test('required, newer and up to date', () => {
  const cases = [
    // feed, current, required, newer, upToDate
    [{ version: '1.9.2' }, '1.9.2', false, false, true],
    [{ version: '1.10.0' }, '1.9.2', false, true, false],
    [{ version: '2.0.0', min_supported_version: '2.0' }, '1.9.2', true, true, false],
    [{ version: '1.9.2', required: 'yes' }, '1.9.2', false, false, true],
    [{ version: '1.9.3', mandatory: 'maybe', forceUpdate: true }, '1.9.2', true, true, false],
    [{ latestVersion: 'v1.9.5', minVersion: '' }, '1.9.2', false, true, false],
    [{ min_version: '1.0' }, '1.9.2', false, null, false],
  ];
  for (const [feed, current, required, newer, upToDate] of cases) {
    const name = JSON.stringify(feed);
    assert.equal(isUpdateRequired(feed, current), required, name);
    assert.equal(feedIsNewer(feed, current), newer, name);
    assert.equal(isUpToDate(feed, current), upToDate, name);
  }
  assert.equal(isUpdateRequired(null, '1.9.2'), false);
  assert.equal(feedVersion({ version: ' 1.9.3 ' }), '1.9.3');
});

test('the package entry is linux-x86_64 with a url and a signature', () => {
  const entry = (e) => ({ platforms: { 'linux-x86_64': e } });
  assert.equal(feedHasPackage(entry({ url: 'https://x/p.tar.gz', signature: 'c2ln' })), true);
  assert.equal(feedHasPackage(entry({ url: 'https://x/p.tar.gz', signature: '' })), false);
  assert.equal(feedHasPackage(entry({ url: 'https://x/p.tar.gz' })), false);
  assert.equal(feedHasPackage({ platforms: { 'windows-x86_64': { url: 'u', signature: 's' } } }), false);
  assert.equal(feedHasPackage({}), false);
});

test('texts: notes, minimum, progress and the feed address', () => {
  const t = (k) => ({ 'upd.minRequired': 'MIN', 'upd.required': 'REQ', 'upd.downloading': 'DL' })[k];
  assert.equal(feedNotes({ notes: '<b>x</b>' }, 'fallback'), '<b>x</b>');
  assert.equal(feedNotes({ body: 'b' }), 'b');
  assert.equal(feedNotes({}, 'fallback'), 'fallback');
  assert.equal(minimumText(true, { min_supported_version: '2.0' }, '1.9.2', t), 'MIN 2.0');
  assert.equal(minimumText(true, { required: true }, '1.9.2', t), 'REQ');
  assert.equal(minimumText(false, {}, '1.9.2', t), '');
  assert.equal(downloadText(t, 50, 200), 'DL 25%');
  assert.equal(downloadText(t, 50, 0), 'DL');
  assert.equal(policyCheckUrl('https://a/b.json', 5), 'https://a/b.json?policy_check=5');
  assert.equal(policyCheckUrl('https://a/b.json?x=1', 5), 'https://a/b.json?x=1&policy_check=5');
});
