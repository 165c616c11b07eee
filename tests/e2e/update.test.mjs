// The update on Linux with the real program: installed by make install into a prefix of its own and
// started from there, it downloads a newer build and its signature from a local HTTPS server (signed
// with the real minisign tool and a key made here), refuses a tampered file and an older build, and with a good one ends, has its installed file replaced and
// runs again from there as a new process. A new install put over it while it ran (its own file then
// reads "… (deleted)") is not overwritten: only a restart, which runs that install, updates again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { MEWLARK_BIN, e2eSkip, onPath, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';
import { makeReleaseKey, SIGNATURE_SUFFIX } from '../support/release_signing.mjs';

const ANOTHER_INSTALLED = '已经安装了另一个 Mewlark，新版没有覆盖它；重启 Mewlark 就会运行那一个: ';
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const skip = e2eSkip();
const skipInstall = skip || ['make', 'cmake', 'desktop-file-validate'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false;

// The program's own file, or null for a process that is gone.
function exeOf(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch { return null; }
}
function processesRunning(file) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => exeOf(pid) === file);
}
// Processes whose program file lies under dir (gone files included).
function processesUnder(dir) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => exeOf(pid)?.startsWith(`${dir}/`));
}

test('a signed newer build replaces the installed program and starts again; a tampered one is refused', { skip: skipInstall, timeout: 240_000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-update-e2e-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const { ca } = makeTestCa(path.join(work, 'ca'));

  // The real install: make install PREFIX=… of what MEWLARK_BIN's build holds (-o build: never
  // rebuilt from here), with a make of its own.
  const prefix = path.join(work, 'prefix');
  fs.mkdirSync(prefix);
  const { MAKEFLAGS, MFLAGS, MAKELEVEL, ...makeEnv } = process.env;
  const make = (...args) => execFileSync('make', ['-s', '-C', repo, ...args, `PREFIX=${prefix}`],
    { env: makeEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 });
  make('-o', 'build', 'install', `BUILD=${path.dirname(MEWLARK_BIN)}`);
  const installed = path.join(prefix, 'bin', 'mewlark');
  const menuEntry = path.join(prefix, 'share/applications/com.qv.mewlark.desktop');
  const valid = spawnSync('desktop-file-validate', [menuEntry], { encoding: 'utf8' });
  assert.equal(valid.status, 0, valid.stdout + valid.stderr);
  assert.equal(valid.stdout + valid.stderr, '', 'desktop-file-validate has nothing to say');
  assert.match(fs.readFileSync(menuEntry, 'utf8'), new RegExp(`^Exec="${installed}"$`, 'm'));
  assert.equal(fs.statSync(installed).mode & 0o7777, 0o755);
  const before = fs.readFileSync(installed);

  // The newer builds: the installed file plus a marker (an ELF file still runs with bytes after it).
  const marked = () => Buffer.concat([before, Buffer.from(`\nmewlark-update-marker-${crypto.randomUUID()}\n`)]);
  const newer = marked();
  const newest = marked();
  const tampered = Buffer.from(newer);
  tampered[tampered.length - 3] ^= 1;
  const { key, sign: signFile } = await makeReleaseKey(path.join(work, 'key'));
  const sign = (bytes, version) => {
    const file = path.join(work, 'to-sign');
    fs.writeFileSync(file, bytes);
    return signFile(file, version);
  };
  const srv = await startFakeHttps({
    certDir: path.join(work, 'ca'),
    routes: {
      '/releases/0.14.0/mewlark': { chunks: [newer.subarray(0, 1 << 20), newer.subarray(1 << 20)], delayMs: 1 },
      [`/releases/0.14.0/mewlark${SIGNATURE_SUFFIX}`]: { body: sign(newer, '0.14.0') },
      // The old signature with a changed file.
      '/releases/tampered/mewlark': { chunks: [tampered], delayMs: 1 },
      [`/releases/tampered/mewlark${SIGNATURE_SUFFIX}`]: { body: sign(newer, '0.14.0') },
      // The running build, validly signed as what it is, offered as 99.0.0.
      '/releases/99.0.0/mewlark': { chunks: [before], delayMs: 1 },
      [`/releases/99.0.0/mewlark${SIGNATURE_SUFFIX}`]: { body: sign(before, '0.13.1') },
      '/releases/0.15.0/mewlark': { chunks: [newest], delayMs: 1 },
      [`/releases/0.15.0/mewlark${SIGNATURE_SUFFIX}`]: { body: sign(newest, '0.15.0') },
    },
  });
  t.after(() => srv.close());

  const s = await startSession(t);
  const updaterDir = path.join(s.env.XDG_CACHE_HOME, 'mewlark', 'updates');
  // The restarted programs run in sessions of their own, out of the harness's reach: whatever runs
  // from the prefix or the download folder when the test ends is ended here.
  t.after(() => {
    for (const pid of [...processesUnder(prefix), ...processesUnder(updaterDir)]) { try { process.kill(pid, 'SIGKILL'); } catch {} }
  });
  // Started from a shell that stays, so that every program started after it keeps its DevTools
  // address (the environment passes on) and the first one's exit status is seen.
  const env = { MEWLARK_UPDATE_URL: srv.base, MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: key };
  const startShell = () => s.launch({ bin: 'sh', args: ['-c', '"$1"; echo "mewlark ended: $?"; exec sleep 600', 'sh', installed], env });
  let shell = await startShell();
  const first = await waitFor(() => processesRunning(installed)[0], { what: 'the installed program to run' });
  let main = await shell.page('main');
  const listenProgress = () => main.evaluate('window.__prog = []; mewlarkHost.listenEvent("update-progress", (e) => __prog.push(e.payload.phase)).then(() => true)');
  await listenProgress();

  const refused = await main.invoke('install_update', { url: srv.base + '/releases/tampered/mewlark', version: '0.14.0' });
  assert.deepEqual(refused, { ok: false, value: '安装包签名校验失败，已拒绝安装' });
  assert.ok(fs.readFileSync(installed).equals(before), 'the installed file keeps its bytes');
  assert.ok(!(await main.evaluate('__prog')).includes('installing'));
  assert.deepEqual(fs.readdirSync(updaterDir), [], 'the refused file is gone');
  assert.equal(fs.statSync(updaterDir).mode & 0o777, 0o700);

  // Never back: the running version, signed as such but offered as 99.0.0, and offered honestly.
  const seen = srv.requests().length;
  const rollback = await main.invoke('install_update', { url: srv.base + '/releases/99.0.0/mewlark', version: '99.0.0' });
  assert.deepEqual(rollback, { ok: false, value: '安装包签名的版本 0.13.1 不比正在运行的版本新，已拒绝安装' });
  const honest = await main.invoke('install_update', { url: srv.base + '/releases/99.0.0/mewlark', version: '0.13.1' });
  assert.deepEqual(honest, { ok: false, value: '当前已是最新版 🐾' });
  assert.deepEqual(srv.requests().slice(seen).map((r) => r.url), [`/releases/99.0.0/mewlark${SIGNATURE_SUFFIX}`], 'the old build itself is never downloaded');

  // Updated, ended, replaced, started again from the installed path.
  const updateTo = async (version, bytes, old) => {
    const from = shell.mark();
    const answer = await main.invoke('install_update', { url: `${srv.base}/releases/${version}/mewlark`, version });
    assert.deepEqual(answer, { ok: true, value: null });
    const escaped = version.replaceAll('.', '\\.');
    await shell.waitForLine(new RegExp(`^\\[mewlark\\] launching updater ${updaterDir}/Mewlark_${escaped}_x86_64-linux -> restarting$`), { from });
    await waitFor(() => exeOf(old) === null, { what: 'the old program to end', timeout: 30_000 });
    await waitFor(() => fs.readFileSync(installed).equals(bytes), { what: 'the installed file to hold the served bytes', timeout: 30_000 });
    assert.equal(fs.statSync(installed).mode & 0o7777, 0o755, 'the mode is kept');
    assert.deepEqual(fs.readdirSync(path.dirname(installed)), ['mewlark'], 'nothing is left beside it');
    // A new process whose program is the replaced file.
    const restarted = await waitFor(() => {
      const pids = processesRunning(installed).filter((pid) => pid !== old);
      return pids.length ? pids : null;
    }, { what: 'the installed program to run again', timeout: 30_000 });
    assert.equal(restarted.length, 1);
    const cmdline = fs.readFileSync(`/proc/${restarted[0]}/cmdline`, 'utf8').split('\0').filter(Boolean);
    assert.deepEqual(cmdline, [installed]);
    const environ = fs.readFileSync(`/proc/${restarted[0]}/environ`, 'utf8').split('\0');
    assert.ok(!environ.some((e) => e.startsWith('MEWLARK_UPDATE_TARGET=')), 'the handover is not passed on');
    main = await shell.page('main');
    return restarted[0];
  };

  const second = await updateTo('0.14.0', newer, first);
  await shell.waitForLine(/^mewlark ended: 0$/);  // the old program ended by itself

  // A new install put over the running program (as make install does: a new file under the same
  // name). Its own file now reads "… (deleted)"; run at logon and the update still mean the prefix's.
  const fresh = path.join(prefix, 'bin', '.fresh');
  fs.copyFileSync(installed, fresh);
  fs.chmodSync(fresh, 0o755);
  fs.renameSync(fresh, installed);
  assert.equal(exeOf(second), `${installed} (deleted)`);
  // The restarted page's own start-up first; then the panel is awaited as the page opens and saves it.
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { timeout: 60_000, what: 'page start-up' });
  assert.equal(await main.evaluate('openSettings().then(() => setOpen)'), true, 'settings open');
  assert.equal(await main.evaluate("$('setAuto').checked = true, saveSettings().then(() => !setOpen)"), true, 'settings saved');
  const autostart = path.join(s.env.XDG_CONFIG_HOME, 'autostart/Mewlark.desktop');
  await waitFor(() => fs.existsSync(autostart), { what: 'the autostart entry' });
  assert.match(fs.readFileSync(autostart, 'utf8'), new RegExp(`^Exec="${installed}"$`, 'm'));
  // Only the program that runs is replaced: the new install stays until a restart runs it.
  for (const round of [1, 2]) {
    const refusedAnother = await main.invoke('install_update', { url: `${srv.base}/releases/0.15.0/mewlark`, version: '0.15.0' });
    assert.deepEqual(refusedAnother, { ok: false, value: `${ANOTHER_INSTALLED}${installed}: not the file of the program that runs` }, `round ${round}`);
  }
  process.kill(second, 'SIGTERM');
  await waitFor(() => exeOf(second) === null, { what: 'the program to end', timeout: 20_000 });
  shell = await startShell();
  const fromFresh = await waitFor(() => processesRunning(installed)[0], { what: 'the new install to run' });
  main = await shell.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { timeout: 60_000, what: 'page start-up' });
  await listenProgress();
  const third = await updateTo('0.15.0', newest, fromFresh);

  // End it as the user would: it quits cleanly on SIGTERM.
  process.kill(third, 'SIGTERM');
  await waitFor(() => exeOf(third) === null, { what: 'the restarted program to end', timeout: 20_000 });
  // What the updates wrote is what make install listed: uninstall leaves nothing.
  make('uninstall');
  assert.deepEqual(fs.readdirSync(prefix), []);
});

// A download that the program's end cuts off (killed, so nothing of its own tidies up) leaves its
// partial files behind; the next start removes them, the speech model's too, before any page runs.
test('what killed downloads left is removed at the next start', { skip, timeout: 120_000 }, async (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-leftovers-e2e-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const { ca } = makeTestCa(path.join(work, 'ca'));
  const { key, sign } = await makeReleaseKey(path.join(work, 'key'));
  const release = path.join(work, 'release');
  fs.writeFileSync(release, Buffer.concat([Buffer.from('\x7fELF', 'latin1'), Buffer.alloc(2_000_000, 0x41)]));
  const body = fs.readFileSync(release);
  const srv = await startFakeHttps({
    certDir: path.join(work, 'ca'),
    routes: {
      // Half of it, then nothing more: the download stays open until the program is killed.
      '/releases/0.14.0/mewlark': { chunks: [body.subarray(0, 1_000_000)], contentLength: body.length, stall: true },
      [`/releases/0.14.0/mewlark${SIGNATURE_SUFFIX}`]: { body: sign(release, '0.14.0') },
    },
  });
  t.after(() => srv.close());

  const s = await startSession(t);
  const updaterDir = path.join(s.env.XDG_CACHE_HOME, 'mewlark', 'updates');
  const modelDir = path.join(s.env.XDG_DATA_HOME, 'com.qv.mewlark', 'models', 'sense-voice');
  fs.mkdirSync(modelDir, { recursive: true });
  fs.writeFileSync(path.join(modelDir, 'model.int8.onnx.1a2b3c.part'), 'cut off');
  fs.writeFileSync(path.join(modelDir, 'tokens.txt'), 'a 0\n');
  const env = { MEWLARK_UPDATE_URL: srv.base, MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: key };

  const first = await s.launch({ env });
  const main = await first.page('main');
  await main.evaluate(`mewlarkHost.invokeCommand('install_update', { url: ${JSON.stringify(srv.base + '/releases/0.14.0/mewlark')}, version: '0.14.0' }).catch(() => {}), true`);
  const part = await waitFor(() => fs.existsSync(updaterDir) && fs.readdirSync(updaterDir).find((n) => n.endsWith('.part')),
    { what: 'the download to be under way' });
  assert.match(part, /^Mewlark_0\.14\.0_x86_64-linux\..*\.part$/);
  await first.stop({ signal: 'SIGKILL' });
  assert.deepEqual(fs.readdirSync(updaterDir), [part], 'the kill left it');

  const again = await s.launch({ env });
  await again.page('main');
  assert.deepEqual(fs.readdirSync(updaterDir), []);
  assert.deepEqual(fs.readdirSync(modelDir).sort(), ['tokens.txt'], 'only the partial file goes');
  await again.stop();
});
