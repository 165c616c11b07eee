// The hand-over between the running program and the newer one it starts, with the real program
// installed by make install: the old program ends only once the installed file runs as the new one;
// a new program that exits at once, hangs, is killed after its rename or cannot write bin/ leaves the
// old one running with the truth shown (replaced or not, and why), and so does one that is killed or
// stopped as the old one is about to end; another build put in place during the download is left as
// it is; a server that sends in bursts is
// ended by the total limit; a link at bin/mewlark is refused before anything is downloaded; an old
// program that does not end is ended; leftovers of a killed replacement go at the next start and with
// make uninstall; the restarted program gets the user's environment; PREFIX keeps its `$`.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { MEWLARK_BIN, onPath, waitFor } from './harness.mjs';
import {
  skip, NEWER, CANNOT_REPLACE, LAUNCH_FAILED, REPLACE_REFUSED, ANOTHER_INSTALLED, DOWNLOAD_BROKEN, FAILED, HANDOVER_MS, exeOf, pidsWhere, environOf, plainCat, statOf, makeIn, install, program, setUp, startInstalled, startFromPanel, updateFromPanel, failed, newerProgram,
} from './update_setup.mjs';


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
    { name: 'hangs', body: 'for (;;) pause();', shows: new RegExp(`did not replace .* within ${HANDOVER_MS / 1000} s; it was ended`) },
  ];
  for (const k of cases) {
    test(`one that ${k.name}`, { skip, timeout: 240_000 }, async (t) => {
      const c = await setUp(t, { bad: program(k.body) });
      const before = fs.readFileSync(c.installed);
      const old = await startInstalled(c);
      const text = await updateFromPanel(old.main, `${c.srv.base}/releases/bad/mewlark`);
      assert.ok(text.startsWith(`${FAILED[0]}${LAUNCH_FAILED}`), text);
      assert.match(text, k.shows);
      assert.equal(exeOf(old.pid), c.installed, 'the old program still runs');
      assert.ok(fs.readFileSync(c.installed).equals(before), 'the installed file is untouched');
      assert.deepEqual(pidsWhere((exe) => exe?.startsWith(`${c.s.dir}/`)), [], 'the new program is gone');
    });
  }
});

// The real newer program stopped at one step of the hand-over (the suite's seam), then killed or let
// go: there is always a cat, and the panel says what became of the installed file.
describe('killed at a step of the hand-over, a cat is left', { concurrency: true }, () => {
  // Long enough that no limit ends a held program before the test has killed or stopped it.
  const HELD_MS = '120000';
  const stopped = (c) => waitFor(() => pidsWhere((exe) => exe?.startsWith(`${c.s.dir}/`) || exe === c.installed)
    .filter((pid) => statOf(pid)?.state === 'T')[0], { what: 'the new program to stop at its step', timeout: 90_000 });

  test('killed after its rename, before any report: the old cat stays and says the file was replaced', { skip, timeout: 240_000 }, async (t) => {
    const newer = newerProgram();
    const c = await setUp(t, { good: newer }, { MEWLARK_TEST_UPDATE_STOP: 'replaced', MEWLARK_TEST_HANDOVER_MS: HELD_MS });
    const old = await startInstalled(c);
    await startFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
    const step = await stopped(c);
    assert.ok(fs.readFileSync(c.installed).equals(newer), 'renamed over the installed file');
    process.kill(step, 'SIGKILL');
    const text = await waitFor(() => old.main.evaluate('window.__updateDone'), { what: 'the update to answer', timeout: 90_000 });
    assert.ok(text.startsWith(`新版 v${NEWER} 已经替换好，但没能自动重启（`), text);
    assert.match(text, /ended with signal 9 after it replaced .*），下次启动 Mewlark 就是新版了 🐾$/);
    assert.equal(await old.main.evaluate('pendingUpdate'), null, 'nothing left to install');
    assert.equal(exeOf(old.pid), `${c.installed} (deleted)`, 'the old cat runs on');
    assert.ok(fs.readFileSync(c.installed).equals(newer));
  });

  // The old program stops itself just before it looks at the coming cat again (which has reported and
  // waits for it to end) and begins to end; the coming cat is then killed or stopped, and the old
  // program let go: it stays as it is.
  for (const k of [
    { name: 'killed', signal: 'SIGKILL', state: 'Z', shows: /: ended with signal 9 after it replaced / },
    { name: 'stopped', signal: 'SIGSTOP', state: 'T', shows: /: was stopped and then ended after it replaced / },
  ]) {
    test(`${k.name} after its report, as the old program is about to end: the old cat stays and says the file was replaced`, { skip, timeout: 240_000 }, async (t) => {
      const newer = newerProgram();
      const c = await setUp(t, { good: newer }, { MEWLARK_TEST_UPDATE_STOP: 'exiting', MEWLARK_TEST_HANDOVER_MS: HELD_MS });
      const old = await startInstalled(c);
      await startFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
      await waitFor(() => statOf(old.pid)?.state === 'T', { what: 'the old program to stop before its last look', timeout: 90_000 });
      // The installed (new) file runs as the coming cat; the old one runs the file it replaced.
      const cat = pidsWhere((exe) => exe === c.installed)[0];
      assert.ok(cat, 'the coming cat runs');
      process.kill(cat, k.signal);
      await waitFor(() => statOf(cat)?.state === k.state, { what: `the coming cat ${k.name}` });
      process.kill(old.pid, 'SIGCONT');
      // Answered (null) as the coming cat took over; what became of it comes after.
      const text = await waitFor(() => old.main.evaluate('!updInstalling && setUpdMsg.textContent'), { what: 'the old program to say it stays', timeout: 90_000 });
      assert.ok(text.startsWith(`新版 v${NEWER} 已经替换好，但没能自动重启（`), text);
      assert.match(text, k.shows);
      assert.ok(text.endsWith('），下次启动 Mewlark 就是新版了 🐾'), text);
      assert.equal(exeOf(old.pid), `${c.installed} (deleted)`, 'the old cat runs on');
      await waitFor(() => statOf(cat) === null, { what: 'the coming cat to be gone' });
      assert.ok(fs.readFileSync(c.installed).equals(newer));
    });
  }

  test('bin/ made read-only during the download: the reason is shown, the old cat stays, no panic', { skip: skip || (process.getuid?.() !== 0 && 'needs root for chattr') || (!onPath('chattr') && 'chattr is not installed'), timeout: 240_000 }, async (t) => {
    const newer = newerProgram();
    // Slow enough that bin/ changes while it arrives.
    const pieces = [];
    for (let at = 0; at < newer.length; at += 256 * 1024) pieces.push(newer.subarray(at, at + 256 * 1024));
    const c = await setUp(t, { slow: { bytes: newer, chunks: pieces, delayMs: 100, contentLength: newer.length } });
    const bin = path.dirname(c.installed);
    c.cleanups.push(() => { try { execFileSync('chattr', ['-i', bin]); } catch {} });
    const before = fs.readFileSync(c.installed);
    const old = await startInstalled(c);
    await startFromPanel(old.main, `${c.srv.base}/releases/slow/mewlark`);
    await waitFor(() => c.srv.requests().some((r) => r.url === '/releases/slow/mewlark'), { what: 'the download to begin' });
    execFileSync('chattr', ['+i', bin]);
    const text = await waitFor(() => old.main.evaluate('window.__updateDone'), { what: 'the update to answer', timeout: 90_000 });
    execFileSync('chattr', ['-i', bin]);
    // The folder is named: the copy it could not make never existed.
    assert.equal(text, failed(`${REPLACE_REFUSED}${bin}: Operation not permitted`));
    assert.equal(exeOf(old.pid), c.installed, 'the old cat runs on');
    assert.ok(fs.readFileSync(c.installed).equals(before), 'the installed file is untouched');
    assert.deepEqual(fs.readdirSync(bin), ['mewlark']);
    assert.match(old.shell.lines.map((l) => l.text).join('\n'), /\[mewlark\] update: could not replace .*Operation not permitted; the running program stays/);
    assert.ok(!fs.existsSync(path.join(c.s.env.XDG_DATA_HOME, 'com.qv.mewlark', 'mewlark_panic.log')), 'not a panic');
  });
});

// Another build put in the installed file's place while the update downloads (a package manager, an
// install of another version) is left as it is: only the file the update began with is replaced.
test('another build put in place during the download is left as it is, and the old cat stays', { skip, timeout: 240_000 }, async (t) => {
  const newer = Buffer.concat([fs.readFileSync(MEWLARK_BIN), Buffer.from(`\nmewlark-handover-${crypto.randomUUID()}\n`)]);
  let release;
  const hold = new Promise((r) => { release = r; });
  const c = await setUp(t, { held: { bytes: newer, chunks: [newer.subarray(0, 65536), newer.subarray(65536)], hold, contentLength: newer.length } });
  t.after(() => release());
  const bin = path.dirname(c.installed);
  const old = await startInstalled(c);
  await startFromPanel(old.main, `${c.srv.base}/releases/held/mewlark`);
  await waitFor(() => c.srv.requests().some((r) => r.url === '/releases/held/mewlark'), { what: 'the download to begin' });
  // Written beside it and renamed over it, as installers do.
  const other = Buffer.concat([fs.readFileSync(MEWLARK_BIN), Buffer.from('\nanother build\n')]);
  fs.writeFileSync(path.join(bin, '.mewlark.other'), other, { mode: 0o755 });
  fs.renameSync(path.join(bin, '.mewlark.other'), c.installed);
  release();
  const text = await waitFor(() => old.main.evaluate('window.__updateDone'), { what: 'the update to answer', timeout: 90_000 });
  assert.equal(text, failed(`${ANOTHER_INSTALLED}${c.installed}: not the file of the program that runs`));
  assert.ok(fs.readFileSync(c.installed).equals(other), 'the other build stays in place');
  assert.deepEqual(fs.readdirSync(bin), ['mewlark']);
  assert.equal(exeOf(old.pid), `${c.installed} (deleted)`, 'the old cat runs on');
});

// A server that sends a little now and then never stalls; the total limit ends it (shortened for the
// suite), and a second install is not refused as still busy.
test('a server that sends in bursts is ended by the total limit, and the update can be tried again', { skip, timeout: 240_000 }, async (t) => {
  const burst = { bytes: Buffer.from('signed, never whole'), chunks: [Buffer.concat([Buffer.from('\x7fELF'), Buffer.alloc(8188)])], contentLength: 50_000_000,
    burst: { bytes: 8192, everyMs: 500, times: 2000 } };
  const c = await setUp(t, { burst }, { MEWLARK_TEST_REQUEST_MS: '4000' });
  const old = await startInstalled(c);
  for (const round of [1, 2]) {
    const text = await updateFromPanel(old.main, `${c.srv.base}/releases/burst/mewlark`);
    assert.ok(text.startsWith(FAILED[0] + DOWNLOAD_BROKEN), `round ${round}: ${text}`);
    assert.match(text, /timed out/);
  }
  assert.equal(c.srv.requests().filter((r) => r.url === '/releases/burst/mewlark').length, 2, 'the second one downloaded again');
  assert.equal(exeOf(old.pid), c.installed, 'the cat runs on');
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

// The replace step alone, started by a stand-in old program (a shell that is its parent, as the old
// program is): it reports on descriptor 3 once the installed file runs, waits for the old one and
// becomes the installed program. Its own process group, ended with the test (and by setUp's clean-up).
function replaceStep(t, c, script) {
  const child = spawn('sh', ['-c', script, 'sh', MEWLARK_BIN], {
    env: { ...c.s.env, MEWLARK_UPDATE_TARGET: c.installed, MEWLARK_UPDATE_REPORT: '3', MEWLARK_TEST_HANDOVER_MS: String(HANDOVER_MS) },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    detached: true,
  });
  t.after(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} });
  let report = '';
  let out = '';
  let err = '';
  child.stdio[3].on('data', (d) => { report += d; });
  child.stderr.on('data', (d) => { err += d; });
  child.stdout.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { child, exited, report: () => report, out: () => out, err: () => err };
}

describe('the old program\'s end', { concurrency: true }, () => {
  const cases = [
    // Gone before the new one could hold it: nothing to wait for.
    { name: 'an old program that has ended already counts as ended', script: 'MEWLARK_UPDATE_PID=$$ "$1" /P /UPDATE /R & echo $!; exit 0', ended: false },
    // Never ends by itself: once the (shortened) limit has passed it is ended through its pidfd.
    { name: 'an old program that does not end is ended', script: 'MEWLARK_UPDATE_PID=$$ "$1" /P /UPDATE /R & echo $!; exec sleep 600', ended: true },
  ];
  for (const k of cases) {
    test(k.name, { skip, timeout: 240_000 }, async (t) => {
      const c = await setUp(t, {});
      const step = replaceStep(t, c, k.script);
      const pid = Number(await waitFor(() => step.out().trim(), { what: 'the new program\'s number' }));
      // It reports at once, then becomes the plain installed program once the old one has gone.
      await waitFor(() => step.report() === 'R', { what: 'the report' });
      await waitFor(() => plainCat(pid, c.installed), { what: 'the replace step to start the installed program', timeout: 60_000 });
      const { signal } = await step.exited;
      assert.equal(signal, k.ended ? 'SIGKILL' : null);
    });
  }
});

test('the replace step\'s own failure reaches the error output, not the panic log', { skip }, async (t) => {
  const c = await setUp(t, {});
  fs.rmSync(c.installed);
  const step = replaceStep(t, c, 'MEWLARK_UPDATE_PID=$$ exec "$1" /P /UPDATE /R');
  assert.deepEqual(await step.exited, { code: 3, signal: null });
  assert.match(step.report(), /^F.*No such file or directory$/, 'the reason went back to the old program');
  assert.match(step.err(), new RegExp(`^\\[mewlark\\] update: could not replace ${c.installed.replaceAll('$', '\\$')}: .*No such file or directory; the running program stays$`, 'm'));
  assert.ok(!fs.existsSync(path.join(c.s.env.XDG_DATA_HOME, 'com.qv.mewlark', 'mewlark_panic.log')), 'not a panic');
  assert.deepEqual(fs.readdirSync(path.dirname(c.installed)), [], 'nothing was written in its place');
});
