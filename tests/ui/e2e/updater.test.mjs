// The update policy and the self-updater against a loopback TLS fake that
// serves the release feed and packages: the bar in and out of the rollout,
// the required overlays, a failed check's texts, and from a copy of the
// program in an installed layout a refused signature and a real update
// that restarts into the new version.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import {
  mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, copyFileSync, symlinkSync, readlinkSync, readdirSync,
  existsSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { openApp, tarnelBinary, startTlsFake } from './harness.mjs';

const FEED_PATH = 'releases/tarnel/latest.json';
let work;
let fake;
let keys;

// A minisign key pair made for this run: {pub (Base64 of the file), sign(file, version) -> Base64 of the
// .minisig, whose trusted comment names the version}.
function makeKeys(dir) {
  const pk = path.join(dir, 'test.pub');
  const sk = path.join(dir, 'test.key');
  execFileSync('minisign', ['-G', '-W', '-p', pk, '-s', sk], { stdio: 'ignore' });
  return {
    pub: readFileSync(pk).toString('base64'),
    sign(file, version) {
      rmSync(`${file}.minisig`, { force: true });
      execFileSync('minisign', ['-S', '-s', sk, '-m', file, '-t', `test release v${version}`], { stdio: 'ignore' });
      return readFileSync(`${file}.minisig`).toString('base64');
    },
  };
}

function serve(relative, bytes) {
  const target = path.join(fake.folder, 'files', relative);
  mkdirSync(path.dirname(target), { recursive: true });
  writeFileSync(target, bytes);
  return target;
}

function serveFeed(feed) {
  if (feed === null) rmSync(path.join(fake.folder, 'files', FEED_PATH), { force: true });
  else serve(FEED_PATH, typeof feed === 'string' ? feed : JSON.stringify(feed));
}

const packageEntry = (name = 'tarnel.tar.gz', signature = 'c2lnbmF0dXJl') => ({
  platforms: {
    'linux-x86_64': {
      url: name.startsWith('https://') ? name : `https://updates.tarnel.app/releases/tarnel/${name}`, signature,
    },
  },
});

async function withApp(options, run) {
  const app = await openApp(options);
  try {
    await app.test('https-fake', { port: fake.port, ca: fake.ca });
    return await run(app);
  } finally {
    await app.close();
  }
}

const bucketInit = (bucket) => async (page) => {
  await page.addInitScript((b) => localStorage.setItem('tarnel_update_bucket', b), bucket);
};

// Runs the settings dialog's check; answers the status line and the row's text.
async function checkFromSettings(page) {
  await page.evaluate(() => document.getElementById('settings-modal').classList.remove('hidden'));
  await page.click('#settings-update-check');
  await page.waitForFunction(() => document.getElementById('settings-update-status').textContent !== '확인 중...');
  return page.evaluate(() => ({
    closed: document.getElementById('settings-modal').classList.add('hidden'),
    status: document.getElementById('status').textContent,
    row: document.getElementById('settings-update-status').textContent,
    bar: document.getElementById('update-bar')?.classList.contains('hidden') === false
      ? document.getElementById('upd-text').textContent : null,
  }));
}

before(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'tarnel-update-'));
  const folder = path.join(work, 'fake');
  fake = { ...(await startTlsFake(folder, ['updates.tarnel.app'])), folder };
  keys = makeKeys(work);
});

after(() => {
  fake?.child.stdin.end();
  rmSync(work, { recursive: true, force: true });
});

test('the rollout bucket decides whether the bar is offered', async () => {
  serveFeed({ version: '1.10.0', rollout_percent: 30, notes: 'n', ...packageEntry() });
  await withApp({ beforeGoto: bucketInit('45') }, async ({ page }) => {
    const seen = await checkFromSettings(page);
    assert.deepEqual(seen, { status: '최신 버전입니다', row: '최신 버전입니다', bar: null, closed: undefined });
  });
  await withApp({ beforeGoto: bucketInit('12') }, async ({ page }) => {
    const seen = await checkFromSettings(page);
    assert.equal(seen.bar, '⬆ 새 버전이 있습니다 v1.10.0');
    // The row says what About says: the bar is behind the dialog's backdrop.
    assert.equal(seen.row, '새 버전이 있습니다 v1.10.0 · 지금 업데이트');
    // Below the status bar, the last child of the page's column.
    assert.equal(await page.evaluate(() => document.getElementById('app').lastElementChild.id), 'update-bar');
    assert.equal(await page.locator('#upd-later').count(), 1);
    // This build runs outside an installed layout: the install is refused
    // before any download, and the button can be pressed again.
    await page.click('#upd-now');
    await page.waitForFunction(() => document.getElementById('upd-text').textContent.startsWith('업데이트 확인 실패: '));
    assert.match(await page.textContent('#upd-text'), /not from an installed layout/);
    assert.equal(await page.isEnabled('#upd-now'), true);
    await page.click('#upd-later');
    assert.equal(await page.evaluate(() => document.getElementById('update-bar').classList.contains('hidden')), true);
  });
});

test('a required update blocks the window; without a package nothing can be done', async () => {
  serveFeed({ version: '2.0.1', min_supported_version: '2.0', notes: '<b>bold</b> & <i>x</i>', ...packageEntry() });
  await withApp({ beforeGoto: bucketInit('99') }, async ({ page }) => {
    await page.evaluate(async () => (await import('/src/registry.js')).features.checkForUpdate(true));
    await page.waitForSelector('#update-force-overlay');
    assert.equal(await page.textContent('#upd-force-notes'), '<b>bold</b> & <i>x</i>');
    assert.equal(await page.locator('#upd-force-notes b').count(), 0);
    assert.equal(await page.textContent('#upd-force-ver'), 'v2.0.1 · 최소 지원 버전 2.0');
    assert.equal(await page.evaluate(() => document.getElementById('update-bar').classList.contains('required')), true);
    assert.equal(await page.locator('#upd-later').count(), 0);
    // Escape, a backdrop click and a click on the title bar change nothing.
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await page.mouse.click(600, 15);
    assert.equal(await page.isVisible('#update-force-overlay'), true);
    assert.equal(await page.isVisible('#upd-force-now'), true);
  });

  serveFeed({ version: '2.0.1', min_supported_version: '2.0' });
  await withApp({}, async ({ page }) => {
    const seen = await checkFromSettings(page);
    assert.equal(seen.status, '필수 업데이트가 필요하지만 설치 패키지를 확인할 수 없습니다.');
    assert.equal(seen.row, seen.status);
    assert.equal(await page.textContent('#upd-force-desc'), seen.status);
    assert.equal(await page.textContent('#upd-force-status'), '업데이트 확인 실패');
    assert.equal(await page.locator('#upd-force-now').count(), 0);
  });
});

test('a failed check says so in the status line and the settings row', async () => {
  const cases = [
    [null, /업데이트 확인 실패: the release feed https:\/\/updates\.tarnel\.app\/\S+ answered status 404/],
    ['not json', /업데이트 확인 실패: the release feed is not a JSON object/],
    [{ notes: 'no version' }, /업데이트 확인 실패: the release feed names no version/],
  ];
  for (const [feed, want] of cases) {
    serveFeed(feed);
    await withApp({}, async ({ page }) => {
      const seen = await checkFromSettings(page);
      assert.match(seen.status, want, JSON.stringify(feed));
      assert.equal(seen.row, seen.status);
      assert.equal(seen.bar, null);
    });
  }
  // "abc" is no newer version: up to date.
  serveFeed({ version: 'abc', ...packageEntry() });
  await withApp({}, async ({ page }) => {
    assert.equal((await checkFromSettings(page)).status, '최신 버전입니다');
  });
});

// A copy of the program in <prefix>/versions/1.9.2/bin with `current`.
function installedCopy(root) {
  const prefix = path.join(root, 'prefix');
  const bin = path.join(prefix, 'versions', '1.9.2', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(tarnelBinary(), path.join(bin, 'tarnel'));
  execFileSync('chmod', ['755', path.join(bin, 'tarnel')]);
  symlinkSync('versions/1.9.2', path.join(prefix, 'current'));
  return { prefix, program: path.join(bin, 'tarnel') };
}

// Runs `run` with the harness starting `program` instead of the build's binary.
async function withProgram(program, run) {
  const saved = process.env.TARNEL_BIN;
  process.env.TARNEL_BIN = program;
  try {
    return await run();
  } finally {
    if (saved === undefined) delete process.env.TARNEL_BIN;
    else process.env.TARNEL_BIN = saved;
  }
}

function tarball(file, members) {
  const script = [
    'import io, sys, tarfile',
    't = tarfile.open(sys.argv[1], "w:gz")',
    'for name, source in zip(sys.argv[2::2], sys.argv[3::2]):',
    '    t.add(source, arcname=name)',
    't.close()',
  ].join('\n');
  execFileSync('python3', ['-c', script, file, ...members.flat()]);
  return readFileSync(file);
}

test('an installed copy refuses a bad signature, then installs and restarts into the new version', { timeout: 120000 },
  async () => {
    const root = mkdtempSync(path.join(work, 'layout-'));
    const { prefix, program } = installedCopy(root);
    const privateTmp = path.join(root, 'tmp');
    mkdirSync(privateTmp);
    const pkg = path.join(root, 'tarnel-1.9.3.tar.gz');
    tarball(pkg, [['bin/tarnel', tarnelBinary()]]);
    serve('releases/tarnel/tarnel-1.9.3.tar.gz', readFileSync(pkg));
    const goodSignature = keys.sign(pkg, '1.9.3');
    // A signature of other bytes: the package does not match it.
    const other = path.join(root, 'other.bin');
    writeFileSync(other, 'other bytes');
    const badSignature = keys.sign(other, '1.9.3');

    await withProgram(program, () => withApp({ beforeGoto: bucketInit('0'), env: { TMPDIR: privateTmp } }, async (app) => {
        const { page } = app;
        await app.test('updater-key', { pubkey: keys.pub });
        serveFeed({ version: '1.9.3', ...packageEntry('tarnel-1.9.3.tar.gz', badSignature) });
        assert.equal((await checkFromSettings(page)).bar, '⬆ 새 버전이 있습니다 v1.9.3');
        await page.click('#upd-now');
        await page.waitForFunction(() => document.getElementById('upd-text').textContent.startsWith('업데이트 확인 실패: '));
        assert.equal(await page.textContent('#upd-text'), '업데이트 확인 실패: the update package does not match its signature');
        assert.equal(readlinkSync(path.join(prefix, 'current')), 'versions/1.9.2');
        assert.deepEqual(readdirSync(path.join(prefix, 'versions')), ['1.9.2']);
        assert.deepEqual(readdirSync(prefix).sort(), ['current', 'versions']);
        assert.deepEqual(readdirSync(privateTmp), [], 'the download is removed');
        assert.equal(await page.isEnabled('#upd-now'), true);

        // The good signature: the update installs and the program restarts into it.
        serveFeed({ version: '1.9.3', ...packageEntry('tarnel-1.9.3.tar.gz', goodSignature) });
        assert.equal((await checkFromSettings(page)).bar, '⬆ 새 버전이 있습니다 v1.9.3');
        let out = '';
        app.child.stdout.on('data', (c) => { out += c; });
        await page.click('#upd-now');
        const end = Date.now() + 60000;
        while (!/TARNEL_URL/.test(out) && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
        assert.match(out, /^TARNEL_URL http:\/\/127\.0\.0\.1:\d+\/\?key=\w+$/m, app.stderr());
        assert.equal(readlinkSync(path.join(prefix, 'current')), 'versions/1.9.3');
        assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), path.join(prefix, 'versions', '1.9.3', 'bin', 'tarnel'));
        // The new version's start removes the old one: neither running nor named by `current`.
        assert.deepEqual(readdirSync(path.join(prefix, 'versions')).sort(), ['1.9.3']);
        assert.deepEqual(readdirSync(privateTmp), []);
    }));
    assert.equal(existsSync(path.join(prefix, 'versions', '1.9.3', 'bin', 'tarnel')), true);
  });

test('unsafe packages are refused and leave the layout as it was', { timeout: 60000 }, async () => {
  const root = mkdtempSync(path.join(work, 'unsafe-'));
  const { prefix, program } = installedCopy(root);
  const outside = path.join(root, 'outside.txt');
  writeFileSync(outside, 'x');
  const cases = [
    ['dotdot', [['bin/tarnel', tarnelBinary()], ['../escape', outside]], /leaving its folder/],
    ['truncated', [['bin/tarnel', tarnelBinary()]], /ended early|download .* failed/],
    // A redirect to plain HTTP is not followed.
    ['http', [['bin/tarnel', tarnelBinary()]], /download .* failed: .*[Pp]rotocol "?http"?/],
  ];
  const privateTmp = path.join(root, 'tmp');
  mkdirSync(privateTmp);
  await withProgram(program, () => withApp({ beforeGoto: bucketInit('0'), env: { TMPDIR: privateTmp } }, async (app) => {
      const { page } = app;
      await app.test('updater-key', { pubkey: keys.pub });
      for (const [name, members, want] of cases) {
        const pkg = path.join(root, `${name}.tar.gz`);
        tarball(pkg, members);
        serve(`releases/tarnel/${name}.tar.gz`, readFileSync(pkg));
        const signature = keys.sign(pkg, '1.9.4');
        const urls = {
          truncated: `${name}.tar.gz?truncate=1`,
          http: `https://updates.tarnel.app/redirect?to=${
            encodeURIComponent(`http://updates.tarnel.app/releases/tarnel/${name}.tar.gz`)}`,
        };
        serveFeed({ version: '1.9.4', ...packageEntry(urls[name] ?? `${name}.tar.gz`, signature) });
        await checkFromSettings(page);
        await page.click('#upd-now');
        await page.waitForFunction(() => document.getElementById('upd-text').textContent.startsWith('업데이트 확인 실패: '));
        assert.match(await page.textContent('#upd-text'), want, name);
        assert.equal(readlinkSync(path.join(prefix, 'current')), 'versions/1.9.2', name);
        assert.deepEqual(readdirSync(path.join(prefix, 'versions')), ['1.9.2'], name);
        assert.equal(existsSync(path.join(prefix, 'escape')), false);
        assert.deepEqual(readdirSync(privateTmp), [], `${name}: the download is removed`);
        assert.equal(await page.isEnabled('#upd-now'), true, name);
      }
  }));
});
