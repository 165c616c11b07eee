// The cat's mischief with the real program under Xvfb: the dropping window opens where the cat
// squatted, and the peek puts the real window past the monitor edge until the real pointer moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip();
const CAUGHT = "没…没干什么喵!";

// Every habit put off, mischief allowed, the chase and the welcome hint held back.
const QUIET_HABITS = `(() => {
  chaseCool = backupCool = Date.now() + 600000;
  if (typeof markGuideSeen === 'function') markGuideSeen();
  nextTailAt = nextYawnAt = nextClawAt = nextShakeAt = nextBackupAt = nextStretchAt = nextPlayAt =
    nextJumpAt = nextGroomAt = nextWanderAt = nextMisAt = Date.now() + 1e9;
  applyPlayerPreferences({ autoMove: true, mischief: true });
  return true;
})()`;

// The walk's length follows the frame rate (a step per frame, at most two frames' worth): wait while
// the window keeps moving rather than for a fixed time, and fail once it stands still.
async function walkUntil(page, target, what, stillFor = 15_000) {
  let last = null;
  let movedAt = Date.now();
  for (;;) {
    const [st, x] = await page.evaluate('[state, winPos.x]');
    if (st === target) return;
    if (x !== last) {
      last = x;
      movedAt = Date.now();
    } else if (Date.now() - movedAt > stillFor) {
      throw new Error(`waiting for ${what}: the cat stood still in ${st} at ${x} for ${stillFor} ms`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a mischief walk leaves a real dropping window where the cat squatted; the peek hangs past the edge', { skip, timeout: 180_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { what: 'start-up', timeout: 60_000 });
  await s.run('xdotool', ['mousemove', '300', '200']);
  // The move reaches the page a while later; seen after the rest is set below, it would count as
  // the owner coming back and call the walk off.
  await waitFor(() => main.evaluate('!!lastCur && lastCur.gx === 300 && lastCur.gy === 200'), { what: 'the pointer at 300,200' });
  await main.evaluate(QUIET_HABITS);
  const id = await s.x.windowByName('Mewlark');
  const mon = await main.evaluate('[monX, monW, DPR]');
  assert.deepEqual(mon, [0, 1920, 1], 'the session screen');

  // The walk to a spot in the right half, the squat, the dropping.
  await main.evaluate('Math.random = () => 0.75; lastCurMove = Date.now() - 61000; nextMisAt = 0');
  await walkUntil(main, 'POOPING', 'the squat');
  const squat = await s.x.geometry(id);
  assert.ok(Math.abs(squat.x + 95 - (200 + 0.75 * 1520)) < 24, `squats at the spot: window at ${squat.x}`);
  const line = await app.waitForLine(/^\[mewlark\] poop spawned at (-?\d+),(-?\d+)$/, { timeout: 10_000 });
  assert.deepEqual([Number(line[1]), Number(line[2])], [squat.x + 95 - 26, squat.y + squat.height - 54]);
  const label = await waitFor(async () => (await app.pages()).map((p) => p.label).find((l) => /^poop\d+$/.test(l || '')), { what: 'the dropping' });
  const poop = await app.page(label);
  assert.deepEqual(await poop.evaluate('[innerWidth, innerHeight, screenX, screenY]'), [56, 56, Number(line[1]), Number(line[2])]);
  // Right half: it runs left, ends far from both edges of a 1920 px screen and stays.
  await waitFor(() => main.evaluate('state === "IDLE"'), { what: 'the end of the flight', timeout: 10_000 });
  const ran = await s.x.geometry(id);
  assert.ok(ran.x < squat.x - 200 && ran.x + 95 >= 320 && ran.x + 95 <= 1600, `ran left to ${ran.x}`);

  // A flight that ends near an edge: the real window goes past the edge, on either side.
  for (const [fromX, dir, peekX, backX] of [[1500, 1, 1920 - 98, 1920 - 200], [150, -1, -92, 10]]) {
    await main.evaluate(`moveTo(${fromX}, winPos.y); fleeDir = ${dir}; lastCurMove = Date.now() - 61000; startSeq('FLEE'); true`);
    await waitFor(() => main.evaluate('state === "PEEK"'), { what: 'the peek', timeout: 10_000 });
    await waitFor(async () => (await s.x.geometry(id)).x === peekX, { what: `the window at ${peekX}` });
    await s.run('xdotool', ['mousemove_relative', '--', '40', '0']);
    await waitFor(() => main.evaluate('state === "IDLE"'), { what: 'caught', timeout: 5_000 });
    assert.equal(await main.evaluate('bubble.textContent'), CAUGHT);
    await waitFor(async () => (await s.x.geometry(id)).x === backX, { what: `back at ${backX}` });
  }
  await app.stop();
});
