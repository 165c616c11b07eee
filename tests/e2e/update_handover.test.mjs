// The hand-over between the running program and the newer one it starts, with the real program
// installed by make install: the old program ends only once the new one has replaced the installed
// file; a new program that exits at once or hangs leaves the old one running with the failure shown;
// a link at bin/mewlark is refused before anything is downloaded; an old program that does not end
// is ended, a zombie one counts as ended; leftovers of a killed replacement go at the next start and
// with make uninstall; the restarted program gets the user's environment; PREFIX keeps its `$`.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { MEWLARK_BIN, e2eSkip, onPath, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';
import { makeReleaseKey, SIGNATURE_SUFFIX } from '../support/release_signing.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const skip = e2eSkip() || ['make', 'cmake', 'cc'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false;

// An offered version newer than the build's own.
const buildVersion = fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8').match(/project\(mewlark VERSION (\d+)\.\d+\.\d+/);
const NEWER = `${Number(buildVersion?.[1] ?? 0) + 1}.0.0`;
const CANNOT_REPLACE = '没有权限替换已安装的 Mewlark，无法在线更新: ';
const LAUNCH_FAILED = '启动安装程序失败: ';

function exeOf(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch { return null; }
}
function pidsWhere(pred) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => pred(exeOf(pid)));
}
function environOf(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).sort();
}

// A make of its own: nothing of a make that runs the tests reaches it. -o build: install what
// MEWLARK_BIN's build holds, never rebuild it from here.
function makeIn(prefix, ...args) {
  const { MAKEFLAGS, MFLAGS, MAKELEVEL, ...env } = process.env;
  return execFileSync('make', ['-s', '-C', repo, ...args, `PREFIX=${prefix}`, `BUILD=${path.dirname(MEWLARK_BIN)}`],
    { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 });
}
const install = (prefix) => makeIn(prefix, '-o', 'build', 'install');

// A small ELF program, padded past the size every installer must reach (bytes after it do not matter).
function program(dir, name, body) {
  const src = path.join(dir, `${name}.c`);
  const out = path.join(dir, name);
  fs.writeFileSync(src, `#include <unistd.h>\nint main(void) { ${body} }\n`);
  execFileSync('cc', ['-O0', '-o', out, src]);
  fs.appendFileSync(out, Buffer.alloc(1_100_000));
  return fs.readFileSync(out);
}

// Everything one case needs: a prefix installed from the build, a release key, a server offering
// what the case gives under /releases/NAME/mewlark, and a session.
async function setUp(t, releases) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-handover-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const prefix = path.join(work, 'd$Ax');
  fs.mkdirSync(prefix);
  install(prefix);
  const installed = path.join(prefix, 'bin', 'mewlark');
  const release = await makeReleaseKey(path.join(work, 'key'));
  const routes = {};
  for (const [name, bytes] of Object.entries(releases)) {
    const file = path.join(work, `release-${name}`);
    fs.writeFileSync(file, bytes);
    routes[`/releases/${name}/mewlark`] = { chunks: [bytes], delayMs: 1 };
    routes[`/releases/${name}/mewlark${SIGNATURE_SUFFIX}`] = { body: release.sign(file, NEWER) };
  }
  const { ca } = makeTestCa(path.join(work, 'ca'));
  const srv = await startFakeHttps({ certDir: path.join(work, 'ca'), routes });
  t.after(() => srv.close());
  const s = await startSession(t);
  // Programs started by an update run in sessions of their own, out of the harness's reach.
  t.after(() => {
    for (const pid of pidsWhere((exe) => exe?.startsWith(`${work}/`) || exe?.startsWith(`${s.dir}/`))) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  });
  const env = { MEWLARK_UPDATE_URL: srv.base, MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: release.key };
  return { work, prefix, installed, srv, s, env };
}

// The installed program, started from a shell that stays and says how it ended.
async function startInstalled({ s, installed, env }) {
  const shell = await s.launch({ bin: 'sh', args: ['-c', '"$1"; echo "mewlark ended: $?"; exec sleep 600', 'sh', installed], env });
  const pid = await waitFor(() => pidsWhere((exe) => exe === installed)[0], { what: 'the installed program to run' });
  const main = await shell.page('main');
  await waitFor(() => main.evaluate('typeof startOnlineUpdate === "function"'), { what: 'page start-up' });
  return { shell, pid, main };
}

// The online update from the settings panel, as the user starts it; its failure text as shown.
async function updateFromPanel(main, url) {
  await main.settle('openSettings()');
  await main.evaluate(`pendingUpdate = { update: true, url: ${JSON.stringify(url)}, version: ${JSON.stringify(NEWER)} }; true`);
  await main.evaluate('startOnlineUpdate(); true');
  await waitFor(async () => !(await main.evaluate('updInstalling')), { what: 'the update to fail', timeout: 90_000 });
  return main.evaluate('setUpdMsg.textContent');
}

test('the honest update: replaced, told, ended, started again from the installed file with the user\'s environment; PREFIX keeps its $', { skip, timeout: 240_000 }, async (t) => {
  const before = fs.readFileSync(MEWLARK_BIN);
  const newer = Buffer.concat([before, Buffer.from(`\nmewlark-handover-${crypto.randomUUID()}\n`)]);
  const c = await setUp(t, { good: newer });
  assert.ok(c.installed.includes('/d$Ax/bin/'), 'make installed into the folder named, $ and all');
  assert.ok(fs.existsSync(c.installed));
  const old = await startInstalled(c);
  const oldEnviron = environOf(old.pid);
  assert.ok(!oldEnviron.some((e) => e.startsWith('QT_RELY_ON_NET_WORKAREA_ATOM=')), 'a variable the program sets for itself');

  const answer = await old.main.invoke('install_update', { url: `${c.srv.base}/releases/good/mewlark`, version: NEWER });
  assert.deepEqual(answer, { ok: true, value: null });
  // The old program ends only after the file was replaced, and by itself.
  assert.ok(fs.readFileSync(c.installed).equals(newer), 'replaced before the old program was let go');
  await old.shell.waitForLine(/^mewlark ended: 0$/, { timeout: 30_000 });
  const restarted = await waitFor(() => pidsWhere((exe) => exe === c.installed).filter((p) => p !== old.pid)[0],
    { what: 'the installed program to run again', timeout: 30_000 });
  // Its arguments and environment are in place only once its exec has gone further than its file.
  const cmdline = await waitFor(() => fs.readFileSync(`/proc/${restarted}/cmdline`, 'utf8'), { what: 'its command line' });
  assert.deepEqual(cmdline.split('\0').filter(Boolean), [c.installed]);
  // Exactly the environment the old one was given: none of what it set for itself, no handover.
  assert.deepEqual(environOf(restarted), oldEnviron);
  assert.deepEqual(fs.readdirSync(path.dirname(c.installed)), ['mewlark'], 'nothing is left beside it');

  process.kill(restarted, 'SIGTERM');
  await waitFor(() => exeOf(restarted) === null, { what: 'the restarted program to end' });
  makeIn(c.prefix, 'uninstall');
  assert.deepEqual(fs.readdirSync(c.prefix), []);
});

describe('a new program that fails leaves the old one running with the failure shown', { concurrency: true }, () => {
  const cases = [
    { name: 'exits at once', body: 'return 7;', shows: /ended with exit code 7 before it replaced / },
    { name: 'hangs', body: 'for (;;) pause();', shows: /did not replace .* within 30 s; it was ended/ },
  ];
  for (const k of cases) {
    test(`one that ${k.name}`, { skip, timeout: 240_000 }, async (t) => {
      const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-standin-'));
      t.after(() => fs.rmSync(work, { recursive: true, force: true }));
      const c = await setUp(t, { bad: program(work, 'standin', k.body) });
      const before = fs.readFileSync(c.installed);
      const old = await startInstalled(c);
      const text = await updateFromPanel(old.main, `${c.srv.base}/releases/bad/mewlark`);
      assert.ok(text.startsWith(`在线更新失败：${LAUNCH_FAILED}`), text);
      assert.match(text, k.shows);
      assert.equal(exeOf(old.pid), c.installed, 'the old program still runs');
      assert.ok(fs.readFileSync(c.installed).equals(before), 'the installed file is untouched');
      assert.deepEqual(pidsWhere((exe) => exe?.startsWith(`${c.s.dir}/`)), [], 'the new program is gone');
    });
  }
});

test('a link at bin/mewlark is refused before anything is downloaded, and the cat stays', { skip, timeout: 240_000 }, async (t) => {
  const c = await setUp(t, { good: fs.readFileSync(MEWLARK_BIN) });
  const old = await startInstalled(c);
  // Put a link to another program in the installed file's place, as a new install would put a file.
  const link = path.join(c.prefix, 'bin', '.link');
  fs.symlinkSync('/bin/true', link);
  fs.renameSync(link, c.installed);
  const text = await updateFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
  assert.equal(text, `在线更新失败：${CANNOT_REPLACE}${c.installed}: is a symbolic link（可重试或点网页下载）`);
  assert.deepEqual(c.srv.requests().filter((r) => r.url.startsWith('/releases/')), [], 'nothing was asked for');
  assert.equal(exeOf(old.pid), `${c.installed} (deleted)`, 'the cat runs on');
});

test('leftovers of a replacement killed before its rename go at the next start and with make uninstall', { skip, timeout: 240_000 }, async (t) => {
  const c = await setUp(t, {});
  const bin = path.dirname(c.installed);
  const plant = () => fs.writeFileSync(path.join(bin, '.mewlark.update-4711'), Buffer.alloc(4096, 1));
  plant();
  const app = await startInstalled(c);
  assert.deepEqual(fs.readdirSync(bin), ['mewlark']);
  process.kill(app.pid, 'SIGTERM');
  await app.shell.waitForLine(/^mewlark ended: 0$/);
  plant();
  makeIn(c.prefix, 'uninstall');
  assert.deepEqual(fs.readdirSync(c.prefix), []);
});

// The replace step alone, told by a stand-in starter: it reports on descriptor 3, waits for the
// starter, then becomes the installed program.
// A process group of its own, ended with the test: the program it becomes starts web processes.
function replaceStep(t, c, starter) {
  const child = spawn(MEWLARK_BIN, ['/P', '/UPDATE', '/R'], {
    env: { ...c.s.env, MEWLARK_UPDATE_TARGET: c.installed, MEWLARK_UPDATE_PID: String(starter), MEWLARK_UPDATE_REPORT: '3' },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    detached: true,
  });
  t.after(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} });
  let report = '';
  let err = '';
  child.stdio[3].on('data', (d) => { report += d; });
  child.stderr.on('data', (d) => { err += d; });
  child.stdout.resume();
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, report: () => report, err: () => err };
}

describe('the old program\'s end', { concurrency: true }, () => {
  const cases = [
    // Ended already, only not reaped by its parent: it counts as ended at once.
    { name: 'a zombie starter counts as ended', script: 'true & echo $!; exec sleep 600', ended: false },
    // Never ends by itself: once the limit has passed it is ended, and the new program starts.
    { name: 'an old program that does not end is ended', script: 'echo $$; exec sleep 600', ended: true },
  ];
  for (const k of cases) {
    test(k.name, { skip, timeout: 240_000 }, async (t) => {
      const c = await setUp(t, {});
      const holder = spawn('sh', ['-c', k.script], { stdio: ['ignore', 'pipe', 'ignore'] });
      t.after(() => { try { holder.kill('SIGKILL'); } catch {} });
      const holderExit = new Promise((resolve) => holder.once('exit', (code, signal) => resolve(signal)));
      const starter = Number(await new Promise((resolve) => holder.stdout.once('data', (d) => resolve(String(d).trim()))));
      const step = replaceStep(t, c, starter);
      // It becomes the installed program: its own file is the installed one.
      await waitFor(() => exeOf(step.child.pid) === c.installed, { what: 'the replace step to start the installed program', timeout: 60_000 });
      assert.equal(step.report(), 'R');
      if (k.ended) assert.equal(await holderExit, 'SIGKILL');
      else assert.equal(exeOf(holder.pid), '/usr/bin/sleep', 'the zombie\'s parent was left alone');
    });
  }
});

test('the replace step\'s own failure and exit code reach the user\'s panic log', { skip }, async (t) => {
  const c = await setUp(t, {});
  fs.rmSync(c.installed);
  const step = replaceStep(t, c, process.pid);
  assert.deepEqual(await step.exited, { code: 3, signal: null });
  assert.equal(step.report(), '', 'nothing was reported replaced');
  const log = fs.readFileSync(path.join(c.s.env.XDG_DATA_HOME, 'com.qv.mewlark', 'mewlark_panic.log'), 'utf8');
  assert.match(log, new RegExp(`^\\[\\d+\\] panicked at \\S*src/updater/replace\\.cpp:\\d+:\\d+:\\nupdate: could not replace ${c.installed.replaceAll('$', '\\$')}: .*No such file or directory; the running program stays\\n$`));
  assert.match(step.err(), /^\[mewlark\] update: could not replace /m);
  assert.deepEqual(fs.readdirSync(path.dirname(c.installed)), [], 'nothing was written in its place');
  assert.ok(!fs.existsSync(path.join(c.s.env.TMPDIR, 'mewlark_panic.log')), 'nothing in the shared temporary folder');
});
