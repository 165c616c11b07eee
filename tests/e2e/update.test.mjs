// The update on Linux with the real program: installed into a prefix of its own, it downloads a newer
// build and its signature from a local HTTPS server (a key made here), refuses a tampered file, and
// with a good one ends, has its installed file replaced and runs again from there as a new process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { MEWLARK_BIN, e2eSkip, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';

const skip = e2eSkip();

// The program's own file, or null for a process that is gone.
function exeOf(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch { return null; }
}
function processesRunning(file) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => exeOf(pid) === file);
}

test('a signed newer build replaces the installed program and starts again; a tampered one is refused', { skip, timeout: 180_000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-update-e2e-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const { ca } = makeTestCa(path.join(work, 'ca'));

  // The install layout: PREFIX/bin/mewlark.
  const prefix = path.join(work, 'prefix');
  const installed = path.join(prefix, 'bin', 'mewlark');
  fs.mkdirSync(path.dirname(installed), { recursive: true });
  fs.copyFileSync(MEWLARK_BIN, installed);
  fs.chmodSync(installed, 0o755);
  const before = fs.readFileSync(installed);

  // The newer build: the installed file plus a marker (an ELF file still runs with bytes after it).
  const newer = Buffer.concat([before, Buffer.from(`\nmewlark-update-marker-${crypto.randomUUID()}\n`)]);
  const tampered = Buffer.from(newer);
  tampered[tampered.length - 3] ^= 1;
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const key = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
  const signature = crypto.sign(null, newer, privateKey).toString('base64') + '\n';
  const srv = await startFakeHttps({
    certDir: path.join(work, 'ca'),
    routes: {
      '/releases/0.14.0/mewlark': { chunks: [newer.subarray(0, 1 << 20), newer.subarray(1 << 20)], delayMs: 1 },
      '/releases/0.14.0/mewlark.sig': { body: signature },
      // The old signature with a changed file.
      '/releases/tampered/mewlark': { chunks: [tampered], delayMs: 1 },
      '/releases/tampered/mewlark.sig': { body: signature },
    },
  });
  t.after(() => srv.close());

  const s = await startSession(t);
  const env = { MEWLARK_UPDATE_URL: srv.base, MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: key };
  const app = await s.launch({ bin: installed, env });
  const main = await app.page('main');
  await main.evaluate('window.__prog = []; mewlarkHost.listenEvent("update-progress", (e) => __prog.push(e.payload.phase)).then(() => true)');

  const refused = await main.invoke('install_update', { url: srv.base + '/releases/tampered/mewlark', version: '0.14.0' });
  assert.deepEqual(refused, { ok: false, value: '安装包签名校验失败，已拒绝安装' });
  assert.ok(fs.readFileSync(installed).equals(before), 'the installed file keeps its bytes');
  assert.ok(!(await main.evaluate('__prog')).includes('installing'));
  assert.deepEqual(fs.readdirSync(path.join(s.dir, 'tmp', 'mewlark-updater')), [], 'the refused file is gone');

  // The restarted program runs in a session of its own, out of the harness's reach: whatever runs
  // the installed file when the test ends is ended here.
  t.after(() => { for (const pid of processesRunning(installed)) { try { process.kill(pid, 'SIGKILL'); } catch {} } });
  const answer = await main.invoke('install_update', { url: srv.base + '/releases/0.14.0/mewlark', version: '0.14.0' });
  assert.deepEqual(answer, { ok: true, value: null });
  await app.waitForLine(/^\[mewlark\] launching updater .*\/mewlark-updater\/Mewlark_0\.14\.0_[^/]*-linux -> restarting$/);
  assert.deepEqual(await app.exited, { code: 0, signal: null }, 'the old program ends by itself');

  await waitFor(() => fs.readFileSync(installed).equals(newer), { what: 'the installed file to hold the served bytes', timeout: 30_000 });
  const mode = fs.statSync(installed).mode & 0o7777;
  assert.equal(mode, 0o755, 'the mode is kept');
  assert.deepEqual(fs.readdirSync(path.dirname(installed)), ['mewlark'], 'nothing is left beside it');

  // Started again from the installed path: a new process whose program is the replaced file.
  const restarted = await waitFor(() => {
    const pids = processesRunning(installed).filter((pid) => pid !== app.pid);
    return pids.length ? pids : null;
  }, { what: 'the installed program to run again', timeout: 30_000 });
  assert.equal(restarted.length, 1);
  const cmdline = fs.readFileSync(`/proc/${restarted[0]}/cmdline`, 'utf8').split('\0').filter(Boolean);
  assert.deepEqual(cmdline, [installed]);
  const environ = fs.readFileSync(`/proc/${restarted[0]}/environ`, 'utf8').split('\0');
  assert.ok(!environ.some((e) => e.startsWith('MEWLARK_UPDATE_TARGET=')), 'the handover is not passed on');

  // End it as the user would: it quits cleanly on SIGTERM.
  process.kill(restarted[0], 'SIGTERM');
  await waitFor(() => exeOf(restarted[0]) === null, { what: 'the restarted program to end', timeout: 20_000 });
});

// Without a display and without a cat: the newer program's replace step alone, failing because the
// installed file is gone. The failure is written to the panic log.
test('a replacement that fails is written to the panic log', { skip }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-replace-e2e-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  fs.mkdirSync(path.join(work, 'bin'));
  const target = path.join(work, 'bin', 'mewlark');
  const ended = spawnSync('true');
  const r = spawnSync(MEWLARK_BIN, ['/P', '/UPDATE', '/R'], {
    env: { PATH: process.env.PATH, TMPDIR: work, MEWLARK_UPDATE_TARGET: target, MEWLARK_UPDATE_PID: String(ended.pid) },
    encoding: 'utf8', timeout: 30_000,
  });
  assert.equal(r.status, 101, r.stderr);
  const log = fs.readFileSync(path.join(work, 'mewlark_panic.log'), 'utf8');
  assert.match(log, new RegExp(`^\\[\\d+\\] panicked at \\S*src/updater/replace\\.cpp:\\d+:\\d+:\\nupdate: could not replace ${target}: `));
  assert.match(r.stderr, /^\[mewlark\] PANIC: panicked at \S*src\/updater\/replace\.cpp/m);
  assert.deepEqual(fs.readdirSync(path.join(work, 'bin')), [], 'nothing was written in its place');
});
