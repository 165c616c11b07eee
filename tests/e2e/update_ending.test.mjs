// The old program's ending with the real program installed by make install: the coming cat killed or
// stopped at many moments while the old program ends leaves exactly one cat, whole; only the program
// that runs is replaced, on the first try and on every retry; a version already installed for the next
// start is not offered again; leftovers of killed updates go before each try.
//
// The old program holds at two steps (the suite's seam): `exiting`, before it looks at the coming cat
// and begins to end, and `ending`, in its own file run once more after it has closed, just before its
// last look. A kill lands somewhere between them or at the second, so each one comes while the old
// program still runs, whatever the machine's speed: what is asserted does not depend on the moment.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  skip, NEWER, ANOTHER_INSTALLED, exeOf, pidsWhere, environOf, plainCat, statOf, setUp, startInstalled, startFromPanel,
  updateFromPanel, failed, newerProgram,
} from './update_setup.mjs';
import { waitFor } from './harness.mjs';

const NEXT_START = ['新版 v', ' 已经替换好，下次启动 Mewlark 就是新版了 🐾'];
const CAT_WINDOW = 'Mewlark';
// Long enough that no limit ends a program the test holds (the old one, or the replace step).
const HELD_LIMIT_MS = '120000';

// The processes showing a cat: each mapped main window's process.
async function cats(c) {
  const ids = await c.s.x.windowsByName(CAT_WINDOW);
  const pids = [];
  for (const id of ids) pids.push(Number((await c.s.x.xprop(id, '_NET_WM_PID')).split('=')[1]));
  return pids;
}
const stoppedAt = (pid, ending) => statOf(pid)?.state === 'T' &&
  environOf(pid).some((e) => e.startsWith('MEWLARK_UPDATE_ENDING=')) === ending;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The update started and the old program held at `exiting`: the coming cat has reported and waits.
async function heldAtExiting(t) {
  const c = await setUp(t, { good: newerProgram() },
    { MEWLARK_TEST_UPDATE_STOP: 'exiting,ending', MEWLARK_TEST_HANDOVER_MS: HELD_LIMIT_MS });
  const old = await startInstalled(c);
  // What the page keeps, and a mark of this very page: a page started anew has none.
  await old.main.evaluate(`localStorage.setItem('mewlark_test_kept', 'yes'); window.__thisRun = true; true`);
  await startFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
  await waitFor(() => stoppedAt(old.pid, false), { what: 'the old program to hold before its look', timeout: 90_000 });
  const coming = pidsWhere((exe) => exe === c.installed)[0];
  assert.ok(coming, 'the coming cat runs the installed file');
  return { c, old, coming };
}

// After the old program went on: it stays as it was, or it closed and holds at `ending` (then it is
// let go). Either way exactly one cat is left: the old program, whole, and the coming cat is gone.
async function oneOldCat(c, old, coming) {
  const how = await waitFor(async () => {
    if (stoppedAt(old.pid, true)) return 'ending';
    try { return (await old.main.evaluate('!updInstalling && setUpdMsg.textContent')) ? 'stayed' : null; } catch { return null; }
  }, { what: 'the old program to stay or to hold at its last look', timeout: 90_000 });
  // Let go once the signal has taken hold: a kill is done when the coming cat is a zombie.
  if (how === 'ending') {
    await waitFor(() => ['Z', 'T'].includes(statOf(coming)?.state) || statOf(coming) === null, { what: 'the signal to take hold' });
    process.kill(old.pid, 'SIGCONT');
  }
  await waitFor(() => statOf(coming) === null, { what: 'the coming cat to be gone' });
  assert.equal(exeOf(old.pid), `${c.installed} (deleted)`, 'the old program runs on (the same process)');
  const main = await waitFor(async () => {
    const page = await old.shell.page('main');
    return (await page.evaluate('typeof startupDone !== "undefined" && startupDone === true')) ? page : null;
  }, { what: 'the cat\'s page', timeout: 90_000 });
  assert.deepEqual(await waitFor(async () => { const p = await cats(c); return p.length ? p : null; }, { what: 'a cat window' }), [old.pid]);
  assert.deepEqual(pidsWhere((exe) => exe?.startsWith(c.installed)), [old.pid], 'no other program of ours runs');
  // Whole: the same page with the yarn still out, or a new start with what the page kept.
  if (how === 'stayed') {
    assert.equal(await main.evaluate('window.__thisRun === true'), true);
    assert.equal(await main.evaluate('document.hidden'), false);
  } else {
    assert.equal(await main.evaluate('window.__thisRun === undefined && localStorage.getItem("mewlark_test_kept")'), 'yes');
    assert.equal(await main.evaluate('pendingUpdate'), null);
  }
  return how;
}

describe('the coming cat killed or stopped at any moment of the old program\'s ending leaves one cat', { concurrency: 2 }, () => {
  for (const delay of [0, 1, 2, 5, 10, 20, 50, 100, 150, 200, 300]) {
    test(`killed ${delay} ms after the old program went on`, { skip, timeout: 240_000 }, async (t) => {
      const { c, old, coming } = await heldAtExiting(t);
      process.kill(old.pid, 'SIGCONT');
      await sleep(delay);
      process.kill(coming, 'SIGKILL');
      await oneOldCat(c, old, coming);
    });
  }
  test('stopped 20 ms after the old program went on', { skip, timeout: 240_000 }, async (t) => {
    const { c, old, coming } = await heldAtExiting(t);
    process.kill(old.pid, 'SIGCONT');
    await sleep(20);
    process.kill(coming, 'SIGSTOP');
    await oneOldCat(c, old, coming);
  });
  // The last moment: the old program has closed and run itself again, and is about to look.
  for (const signal of ['SIGKILL', 'SIGSTOP']) {
    test(`${signal === 'SIGKILL' ? 'killed' : 'stopped'} at the old program's last look: it comes back as it was started, with what its page kept`, { skip, timeout: 240_000 }, async (t) => {
      const { c, old, coming } = await heldAtExiting(t);
      process.kill(old.pid, 'SIGCONT');
      await waitFor(() => stoppedAt(old.pid, true), { what: 'the old program to hold at its last look', timeout: 90_000 });
      assert.deepEqual(await cats(c), [], 'closed: no window of its own any more');
      process.kill(coming, signal);
      assert.equal(await oneOldCat(c, old, coming), 'ending');
      await old.shell.waitForLine(new RegExp(`^\\[mewlark\\] update: the newer program (ended with signal 9|was stopped and then ended) as this program ended; this one runs again, and the new version ${NEWER} starts next time$`));
      // Its command line is the one it was started with, and the version it put in place is not
      // offered again: that starts next time.
      assert.equal(fs.readFileSync(`/proc/${old.pid}/cmdline`, 'utf8'), `${c.installed}\0`);
      c.routes['/update/check'] = { body: JSON.stringify({ update: true, version: NEWER, url: `${c.srv.base}/releases/good/mewlark` }) };
      const main = await old.shell.page('main');
      assert.equal((await main.evaluate('checkUpdateNow(false)')).update, false);
      assert.equal(await main.evaluate('setUpdMsg.textContent'), NEXT_START[0] + NEWER + NEXT_START[1]);
    });
  }
  test('let go at the last look, the coming cat becomes the one cat', { skip, timeout: 240_000 }, async (t) => {
    const { c, old, coming } = await heldAtExiting(t);
    process.kill(old.pid, 'SIGCONT');
    await waitFor(() => stoppedAt(old.pid, true), { what: 'the old program to hold at its last look', timeout: 90_000 });
    process.kill(old.pid, 'SIGCONT');
    await old.shell.waitForLine(/^mewlark ended: 0$/, { timeout: 30_000 });
    await waitFor(() => plainCat(coming, c.installed), { what: 'the coming cat to become the plain installed program', timeout: 30_000 });
    await waitFor(async () => (await cats(c)).length === 1, { what: 'its window', timeout: 90_000 });
    assert.deepEqual(await cats(c), [coming]);
  });
});

// The program that runs is no longer the installed one once another file was put there: a touch is
// still the same file, another build is not, and retries are refused too, before any download.
test('only the program that runs is replaced, on the first try and every retry; a touch is still it', { skip, timeout: 240_000 }, async (t) => {
  const newer = newerProgram();
  let release;
  const hold = new Promise((r) => { release = r; });
  const c = await setUp(t, { good: { bytes: newer, chunks: [newer.subarray(0, 65536), newer.subarray(65536)], hold, contentLength: newer.length } },
    { MEWLARK_TEST_UPDATE_STOP: 'replaced', MEWLARK_TEST_HANDOVER_MS: HELD_LIMIT_MS });
  t.after(() => release());
  const bin = path.dirname(c.installed);
  const old = await startInstalled(c);
  // Touched while the download is held: still the same file, replaced by the update (held right
  // after its rename, then ended there).
  await startFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
  await waitFor(() => c.srv.requests().some((r) => r.url === '/releases/good/mewlark'), { what: 'the download to begin' });
  const later = new Date(Date.now() + 3_600_000);
  fs.utimesSync(c.installed, later, later);
  release();
  // Held after its rename, unless the update has answered (refused) already.
  const step = await waitFor(async () => pidsWhere((exe) => exe?.startsWith(`${c.s.dir}/`)).find((pid) => statOf(pid)?.state === 'T') ||
    await old.main.evaluate('window.__updateDone'), { what: 'the replace step to hold after its rename', timeout: 90_000 });
  assert.equal(typeof step, 'number', `a touch is not another file: ${step}`);
  process.kill(step, 'SIGKILL');
  const replaced = await waitFor(() => old.main.evaluate('window.__updateDone'), { what: 'the update to answer', timeout: 90_000 });
  assert.ok(replaced.startsWith(`新版 v${NEWER} 已经替换好，但没能自动重启（`), replaced);
  // Another build installed by hand since: never overwritten, first try or retry, nothing fetched.
  const other = Buffer.concat([fs.readFileSync(c.installed), Buffer.from('\nanother build\n')]);
  fs.writeFileSync(path.join(bin, '.mewlark.other'), other, { mode: 0o755 });
  fs.renameSync(path.join(bin, '.mewlark.other'), c.installed);
  const asked = () => c.srv.requests().filter((r) => r.url.startsWith('/releases/')).length;
  const before = asked();
  for (const round of [1, 2]) {
    const text = await updateFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
    assert.equal(text, failed(`${ANOTHER_INSTALLED}${c.installed}: not the file of the program that runs`), `round ${round}`);
  }
  assert.equal(asked(), before, 'nothing was downloaded');
  assert.ok(fs.readFileSync(c.installed).equals(other), 'the other build stays');
  assert.deepEqual(fs.readdirSync(bin), ['mewlark']);
});

// After "replaced, starts next time" the offer of that same version is no offer: the panel keeps
// saying it starts next time, and nothing is installed again.
test('a version already installed for the next start is not offered again', { skip, timeout: 240_000 }, async (t) => {
  const c = await setUp(t, { good: newerProgram() }, { MEWLARK_TEST_UPDATE_STOP: 'replaced', MEWLARK_TEST_HANDOVER_MS: HELD_LIMIT_MS });
  const old = await startInstalled(c);
  await startFromPanel(old.main, `${c.srv.base}/releases/good/mewlark`);
  const step = await waitFor(() => pidsWhere((exe) => exe?.startsWith(`${c.s.dir}/`)).find((pid) => statOf(pid)?.state === 'T'),
    { what: 'the replace step to hold after its rename', timeout: 90_000 });
  process.kill(step, 'SIGKILL');
  const note = await waitFor(() => old.main.evaluate('window.__updateDone'), { what: 'the update to answer', timeout: 90_000 });
  assert.ok(note.startsWith(`新版 v${NEWER} 已经替换好，但没能自动重启（`), note);
  c.routes['/update/check'] = { body: JSON.stringify({ update: true, version: NEWER, url: `${c.srv.base}/releases/good/mewlark` }) };
  for (const silent of [true, false]) {
    const info = await old.main.evaluate(`checkUpdateNow(${silent})`);
    assert.equal(info.update, false, `silent ${silent}`);
    assert.equal(info.installed, NEWER);
    assert.equal(await old.main.evaluate('pendingUpdate'), null, 'nothing to install');
    assert.equal(await old.main.evaluate('setUpdMsg.textContent'), note, 'the note stays');
    assert.equal(await old.main.evaluate('setUpdActions.hidden'), true, 'no install button');
  }
});

// A replace step killed as it writes its copy leaves it in bin/: the next try removes it first.
test('what a killed update left beside the installed file goes before the next try', { skip, timeout: 240_000 }, async (t) => {
  const c = await setUp(t, {});
  const bin = path.dirname(c.installed);
  const old = await startInstalled(c);
  const left = path.join(bin, '.mewlark.update-4711');
  fs.writeFileSync(left, Buffer.alloc(4096, 1));
  // A try that fails at once (nothing served): the sweep came first all the same.
  await updateFromPanel(old.main, `${c.srv.base}/releases/none/mewlark`);
  assert.deepEqual(fs.readdirSync(bin), ['mewlark']);
});
