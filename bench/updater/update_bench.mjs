#!/usr/bin/env node
// Download, verify and unpack a 50 MB update through the host's updater
// (from a copy of the program in an installed layout, against the loopback
// TLS fake), beside the same three steps by their usual tools in the same
// run: curl, minisign -V and tar xzf. The updater hashes while it
// downloads, so it should take at most the tools' sum.
//   node bench/updater/update_bench.mjs [build/tarnel] [MB]
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, copyFileSync, symlinkSync, rmSync, chmodSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = fileURLToPath(new URL('../../', import.meta.url));
const program = path.resolve(process.argv[2] || path.join(repo, 'build', 'tarnel'));
const megabytes = Number(process.argv[3] || 50);
const root = mkdtempSync(path.join(tmpdir(), 'tarnel-update-bench-'));
const time = (fn) => { const t = process.hrtime.bigint(); fn(); return Number(process.hrtime.bigint() - t) / 1e6; };

function waitLine(child, re) {
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => { out += c; const m = out.match(re); if (m) resolve(m); });
    child.on('exit', (code) => reject(new Error(`exited ${code}`)));
  });
}

try {
  // The package: bin/tarnel and an incompressible payload.
  const stage = path.join(root, 'stage');
  mkdirSync(path.join(stage, 'bin'), { recursive: true });
  mkdirSync(path.join(stage, 'share'));
  copyFileSync(program, path.join(stage, 'bin', 'tarnel'));
  chmodSync(path.join(stage, 'bin', 'tarnel'), 0o755);
  writeFileSync(path.join(stage, 'share', 'payload.bin'), randomBytes(megabytes << 20));
  const fakeDir = path.join(root, 'fake');
  const served = path.join(fakeDir, 'files', 'releases', 'tarnel');
  mkdirSync(served, { recursive: true });
  const pkg = path.join(served, 'p.tar.gz');
  execFileSync('tar', ['-C', stage, '-czf', pkg, '.']);
  execFileSync('minisign', ['-G', '-W', '-p', path.join(root, 'k.pub'), '-s', path.join(root, 'k.key')], { stdio: 'ignore' });
  execFileSync('minisign', ['-S', '-s', path.join(root, 'k.key'), '-m', pkg, '-t', 'v99.0.0'], { stdio: 'ignore' });
  const signature = readFileSync(`${pkg}.minisig`).toString('base64');
  const pubkey = readFileSync(path.join(root, 'k.pub')).toString('base64');
  writeFileSync(path.join(served, 'latest.json'), JSON.stringify({
    version: '99.0.0', platforms: { 'linux-x86_64': { url: 'https://updates.tarnel.app/releases/tarnel/p.tar.gz', signature } },
  }));
  const fake = spawn(path.join(repo, '.venv', 'bin', 'python'),
    [path.join(repo, 'tests', 'fixtures', 'tls_fake.py'), fakeDir, 'updates.tarnel.app'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const [, port, ca] = await waitLine(fake, /^TLS_FAKE (\d+) (\S+)$/m);

  // The peers: curl, minisign -V, tar xzf.
  const peerDir = path.join(root, 'peer');
  mkdirSync(peerDir);
  const got = path.join(peerDir, 'p.tar.gz');
  const curlMs = time(() => execFileSync('curl', ['-sSf', '--cacert', ca, '--connect-to', `::127.0.0.1:${port}`,
    '-o', got, 'https://updates.tarnel.app/releases/tarnel/p.tar.gz']));
  copyFileSync(`${pkg}.minisig`, `${got}.minisig`);
  const verifyMs = time(() => execFileSync('minisign', ['-Vm', got, '-p', path.join(root, 'k.pub')], { stdio: 'ignore' }));
  mkdirSync(path.join(peerDir, 'out'));
  const tarMs = time(() => execFileSync('tar', ['-xzf', got, '-C', path.join(peerDir, 'out')]));

  // The updater, from an installed copy.
  const prefix = path.join(root, 'prefix');
  mkdirSync(path.join(prefix, 'versions', '1.9.2', 'bin'), { recursive: true });
  copyFileSync(program, path.join(prefix, 'versions', '1.9.2', 'bin', 'tarnel'));
  chmodSync(path.join(prefix, 'versions', '1.9.2', 'bin', 'tarnel'), 0o755);
  symlinkSync('versions/1.9.2', path.join(prefix, 'current'));
  const host = spawn(path.join(prefix, 'versions', '1.9.2', 'bin', 'tarnel'), ['--test-mode'], {
    env: { ...process.env, XDG_CONFIG_HOME: path.join(root, 'config') }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  const [, url] = await waitLine(host, /^TARNEL_URL (\S+)$/m);
  const u = new URL(url);
  const call = async (route, body) => {
    const r = await fetch(u.origin + route, {
      method: 'POST', headers: { 'x-tarnel-key': u.searchParams.get('key'), 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(`${route}: ${text}`);
    return text ? JSON.parse(text) : null;
  };
  await call('/test/https-fake', { port: Number(port), ca });
  await call('/test/updater-key', { pubkey });
  const { rid } = await call('/svc/updater/check', {});
  const t0 = process.hrtime.bigint();
  await call('/svc/updater/download_and_install', { rid });
  const updaterMs = Number(process.hrtime.bigint() - t0) / 1e6;
  host.stdin.end();
  fake.stdin.end();

  const peers = curlMs + verifyMs + tarMs;
  console.log(`package ${megabytes} MB`);
  console.log(`peers: curl ${curlMs.toFixed(0)} ms + minisign -V ${verifyMs.toFixed(0)} ms + tar xzf ${tarMs.toFixed(0)} ms = ${peers.toFixed(0)} ms`);
  console.log(`updater download_and_install: ${updaterMs.toFixed(0)} ms (${(updaterMs / peers).toFixed(2)}x the peers' sum; target <= 1.00x)`);
} finally {
  rmSync(root, { recursive: true, force: true });
}
