// The release package and the user install: scripts/package.sh makes the
// tarball, scripts/install.sh lays it out under a temporary prefix and home,
// the installed program runs in test mode and extracts a table with the
// engine environment beside its versions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import {
  mkdtempSync, rmSync, readFileSync, writeFileSync, readlinkSync, readdirSync, existsSync, renameSync, chmodSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { repoRoot } from './harness.mjs';
import { imageExts, videoExts } from '../../../ui/src/helpers.js';

const version = JSON.parse(readFileSync(path.join(repoRoot, 'config', 'app.json'), 'utf8')).version;

function startInstalled(program, home) {
  const child = spawn(program, ['--test-mode'], {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), TARNEL_ENGINE_PYTHON: '' },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (c) => { err += c; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no TARNEL_URL\n${err}`)), 20000);
    child.stdout.on('data', (c) => {
      out += c;
      const m = out.match(/^TARNEL_URL (\S+)$/m);
      if (m) { clearTimeout(timer); resolve({ child, url: new URL(m[1]) }); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`exited ${code}\n${err}`)); });
  });
}

// The entry's MimeType claims exactly the kinds the program opens: each type
// is the one shared-mime-info gives a supported extension, and each supported
// extension has one of its types listed.
function checkMimeTypes(field) {
  const listed = field.split(';').filter(Boolean);
  assert.equal(new Set(listed).size, listed.length, `no type twice: ${field}`);
  const typesOf = new Map();
  for (const line of readFileSync('/usr/share/mime/globs2', 'utf8').split('\n')) {
    const m = line.match(/^\d+:([^:]+):\*\.([a-z0-9]+)$/);
    if (!m) continue;
    if (!typesOf.has(m[2])) typesOf.set(m[2], new Set());
    typesOf.get(m[2]).add(m[1]);
  }
  const supported = ['pdf', ...imageExts, ...videoExts];
  for (const ext of supported) {
    assert.ok([...(typesOf.get(ext) ?? [])].some((type) => listed.includes(type)), `.${ext} is claimed: ${field}`);
  }
  for (const type of listed) {
    assert.ok(supported.some((ext) => typesOf.get(ext)?.has(type)), `${type} belongs to a supported extension`);
  }
}

test('package, install into a prefix and home, run the installed copy with its engine environment',
  { timeout: 600000 }, async () => {
    const root = mkdtempSync(path.join(tmpdir(), 'tarnel-bundle-'));
    const home = path.join(root, 'home');
    const prefix = path.join(root, 'prefix');
    const out = path.join(root, 'package');
    try {
      execFileSync(path.join(repoRoot, 'scripts', 'package.sh'), ['--out', out],
        { env: { ...process.env, TARNEL_PACKAGE_SKIP_BUILD: '1' }, stdio: 'pipe' });
      const tarball = path.join(out, `tarnel-${version}-linux-x86_64.tar.gz`);
      const members = execFileSync('tar', ['-tzvf', tarball]).toString();
      for (const want of ['./bin/tarnel', './share/applications/app.tarnel.viewer.desktop',
        './share/icons/hicolor/32x32/apps/app.tarnel.viewer.png', './share/icons/hicolor/128x128/apps/app.tarnel.viewer.png',
        './share/icons/hicolor/256x256/apps/app.tarnel.viewer.png', './share/tarnel/engine-requirements.txt']) {
        assert.ok(members.includes(want), `${want} in the package`);
      }
      assert.match(members, /^-rwxr-xr-x \S+ +\d+ .* \.\/bin\/tarnel$/m);

      execFileSync(path.join(repoRoot, 'scripts', 'install.sh'), [tarball, prefix],
        { env: { ...process.env, HOME: home }, stdio: 'pipe' });
      assert.equal(readlinkSync(path.join(prefix, 'current')), `versions/${version}`);
      assert.equal(readlinkSync(path.join(home, '.local', 'bin', 'tarnel')), path.join(prefix, 'current', 'bin', 'tarnel'));
      const entry = path.join(home, '.local', 'share', 'applications', 'app.tarnel.viewer.desktop');
      execFileSync('desktop-file-validate', [entry]);
      execFileSync('desktop-file-validate', [path.join(prefix, 'current', 'share', 'applications', 'app.tarnel.viewer.desktop')]);
      const desktop = readFileSync(entry, 'utf8');
      assert.match(desktop, /^Categories=Office;Viewer;$/m);
      assert.match(desktop, /^MimeType=application\/pdf;.*image\/png;.*video\/mp4;/m);
      checkMimeTypes(desktop.match(/^MimeType=(.*)$/m)[1]);
      const icon = readFileSync(path.join(home, '.local', 'share', 'icons', 'hicolor', '256x256', 'apps', 'app.tarnel.viewer.png'));
      assert.equal(icon.readUInt32BE(16), 256);
      assert.ok(existsSync(path.join(prefix, 'engine-venv', 'bin', 'python')));

      // A second install of the same requirements leaves the environment alone.
      const stamp = path.join(prefix, 'engine-venv', '.requirements-stamp');
      const before = readFileSync(stamp, 'utf8');
      execFileSync(path.join(repoRoot, 'scripts', 'install.sh'), [tarball, prefix],
        { env: { ...process.env, HOME: home }, stdio: 'pipe' });
      assert.equal(readFileSync(stamp, 'utf8'), before);
      assert.deepEqual(readdirSync(prefix).sort(), ['current', 'engine-venv', 'versions']);

      // The engine's interpreter, wrapped so its use is seen.
      const python = path.join(prefix, 'engine-venv', 'bin', 'python');
      const marker = path.join(root, 'engine-used');
      renameSync(python, `${python}-real`);
      writeFileSync(python, `#!/bin/sh\necho used >> '${marker}'\nexec '${python}-real' "$@"\n`);
      chmodSync(python, 0o755);

      const app = await startInstalled(path.join(home, '.local', 'bin', 'tarnel'), home);
      try {
        assert.equal(readlinkSync(`/proc/${app.child.pid}/exe`), path.join(prefix, 'versions', version, 'bin', 'tarnel'));
        const key = app.url.searchParams.get('key');
        const output = path.join(root, 'out.xlsx');
        // A page of text in two columns, written by the fixture PDF writer.
        const pdf = execFileSync(path.join(repoRoot, '.venv', 'bin', 'python'), ['-c', [
          'import sys; sys.path.insert(0, "tests/fixtures")',
          'from pdfwriter import Page, build_pdf, text_op',
          'rows = [("Name", "Count"), ("Alpha", "12"), ("Beta", "7")]',
          'ops = "".join(text_op(72, 700 - 20 * i, a) + text_op(300, 700 - 20 * i, b) for i, (a, b) in enumerate(rows))',
          'sys.stdout.buffer.write(build_pdf([Page(ops)]))',
        ].join('\n')], { cwd: repoRoot });
        const response = await fetch(`${app.url.origin}/ipc/extract_pdf_tables_to_excel`, {
          method: 'POST',
          headers: { 'x-tarnel-key': key, 'content-type': 'application/json' },
          body: JSON.stringify({ data: [...pdf], outputPath: output }),
        });
        const text = await response.text();
        assert.equal(response.status, 200, text);
        assert.equal(JSON.parse(text).status, 'success', text);
        assert.ok(existsSync(output));
        assert.match(readFileSync(marker, 'utf8'), /used/);
      } finally {
        app.child.kill('SIGKILL');
      }
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
