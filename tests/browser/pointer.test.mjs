// The pointer games in the real main page over the fake bridge, driven by global-cursor samples on a
// fast clock: a chase, a hunt that ends in a pounce, a click combo, a lift and drop and a fall.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const GY = 1080 - 305;
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

async function openCat() {
  const p = await browser.open('index.html', {
    clock: { time: T0, paused: true }, seed: 11,
    answers: { 'window:outer_position': { value: { x: 400, y: GY } } },
  });
  await p.waitForCall('window:current_monitor');
  await p.page.waitForFunction('typeof hostStarted !== "undefined" && hostStarted');
  p.ev = (expr) => p.page.evaluate(expr);
  // Samples (dx, dy) from the cat's centre, each followed by one 16 ms step of the page, in one
  // round trip; answers the state after each step.
  p.samples = (points, button = 0) => p.page.evaluate(async ([pts, b]) => {
    const out = [];
    for (const [x, y] of pts) {
      const gx = winPos.x + CATCX + x;
      const gy = winPos.y + CATCY + y;
      window.__fakeHost.emit('global-cursor', [gx, gy, gx - winPos.x, gy - winPos.y, b]);
      await __testClock.runFor(16);
      out.push(state);
    }
    return out;
  }, [points, button]);
  p.at = async (dx, dy, button = 0) => (await p.samples([[dx, dy]], button))[0];
  p.repeat = (n, dx, dy, button = 0) => p.samples(Array.from({ length: n }, () => [dx, dy]), button);
  return p;
}

test('the pointer moving near the cat starts a chase that runs along the ground, then ends at rest', { skip }, async () => {
  const p = await openCat();
  try {
    const x0 = await p.ev('winPos.x');
    const seen = [];
    for (const s of await p.samples(Array.from({ length: 40 }, (_, i) => [150 + (i % 2) * 4, -20]))) {
      if (seen.at(-1) !== s) seen.push(s);
    }
    assert.deepEqual(seen, ['IDLE', 'CHASING'].slice(seen[0] === 'CHASING' ? 1 : 0));
    assert.ok(await p.ev('winPos.x') > x0 + 20, 'it ran towards the pointer');
    assert.equal(await p.ev('winPos.y'), GY, 'only along the ground');
    // The pointer rests: the chase ends after 650 ms and cannot restart for 700 ms.
    await p.repeat(45, 150, -20);
    assert.equal(await p.ev('state'), 'IDLE');
    assert.ok(await p.ev('chaseCool > Date.now()'));
    assert.deepEqual(p.errors, []);
    assert.ok(!(await p.calls('js_log')).some((c) => /tick ERR/.test(c.args.msg)));
  } finally {
    await p.close();
  }
});

test('after a chase only a pointer that rushes at the cat startles it, not one walked up to pet it', { skip }, async () => {
  for (const rush of [false, true]) {
    const p = await openCat();
    try {
      // Samples at a fixed desktop point, whatever the cat does meanwhile.
      const cx = await p.ev('winPos.x + CATCX');
      const cy = await p.ev('winPos.y + CATCY');
      const atDesk = async (gx, gy) => {
        await p.page.evaluate(([x, y]) => {
          window.__fakeHost.emit('global-cursor', [x, y, x - winPos.x, y - winPos.y, 0]);
        }, [gx, gy]);
        await p.clock.runFor(16);
        return p.ev('state');
      };
      const dist = () => p.ev('Math.round(ptrDist())');
      const seen = [];
      const note = (s) => { if (seen.at(-1) !== s) seen.push(s); };
      let x = cx + 150;
      for (let i = 0; i < 6; i++) note(await atDesk(x + (i % 2) * 4, cy - 20));
      // The pointer comes on at an easy pace (3 px a sample, so it counts as moving); the cat runs up
      // to it and stops next to it.
      while (!seen.includes('CHASING') || (await p.ev('state')) === 'CHASING') {
        x -= 3;
        note(await atDesk(x, cy - 20));
        assert.ok(x > cx, seen.join(' '));
      }
      assert.deepEqual(seen, ['IDLE', 'CHASING', 'IDLE'].slice(seen[0] === 'CHASING' ? 1 : 0),
        'stopping beside the moving pointer does not startle it');
      if (!rush) {
        // Walked on up to the cat to pet it at the same pace.
        while (await dist() > 25) note(await atDesk(x -= 3, cy - 20));
        for (let k = 0; k < 20; k++) note(await atDesk(x, cy - 20));
        assert.ok(!seen.includes('BACKUP'), seen.join(' '));
      } else {
        // A jump of 40 px at it in one step.
        note(await atDesk(x - 40, cy - 20));
        assert.equal(seen.at(-1), 'BACKUP', seen.join(' '));
      }
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});

test('quick wiggles start a hunt: crouching, stalk, crouch, pounce', { skip }, async () => {
  const p = await openCat();
  try {
    const seen = [];
    const note = (s) => { if (seen.at(-1) !== s) seen.push(s); };
    // Swing 30 px left and right about 200 px from the cat, a reversal every 128 ms.
    for (let i = 0; i < 8 && !seen.includes('CROUCHING'); i++) {
      (await p.repeat(8, 195 + (i % 2) * 30, 0)).forEach(note);
    }
    (await p.repeat(40, 225, 0)).forEach(note);
    assert.deepEqual(seen, ['IDLE', 'CROUCHING', 'STALK']);
    const stalkX = await p.ev('winPos.x');
    // The pointer comes close: the cat crouches 900 ms, then pounces at it for 320 ms.
    (await p.repeat(120, 100, 0)).forEach(note);
    assert.deepEqual(seen.slice(0, 5), ['IDLE', 'CROUCHING', 'STALK', 'CROUCH', 'POUNCE']);
    assert.ok(['PLAY', 'IDLE'].includes(seen[5]), seen.join(' '));
    assert.ok(await p.ev('winPos.x') > stalkX + 100, 'the pounce lunged at the pointer');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('six quick clicks: three boops, a tantrum, a cry while it rages, and a new first boop', { skip }, async () => {
  const p = await openCat();
  try {
    const states = [];
    for (let i = 0; i < 6; i++) {
      await p.repeat(18, 0, 0);
      await p.page.mouse.move(95, 200);
      await p.page.mouse.down();
      await p.page.mouse.up();
      states.push([await p.ev('state'), await p.ev('pokeCount'), await p.ev('interactionHint.textContent')]);
    }
    const hint = (i) => states[i][2];
    assert.deepEqual(states.map((s) => s[0]), ['BOOP', 'BOOP', 'BOOP', 'TANTRUM', 'CRY', 'BOOP']);
    assert.deepEqual(states.map((s) => s[1]), [1, 2, 3, 4, 0, 1]);
    assert.equal(hint(1), hint(2));
    assert.equal(hint(0), hint(5));
    assert.notEqual(hint(0), hint(1));
    const sets = (await p.calls('set_interactive')).map((c) => c.args.on);
    assert.deepEqual(sets.slice(-2), [true, false], 'the whole window took the mouse only while pressed');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('lifted and put down at mid-height it stays; let go near the top it falls to the floor dizzy', { skip }, async () => {
  const p = await openCat();
  try {
    await p.at(0, 0);
    await p.page.mouse.move(95, 200);
    await p.page.mouse.down();
    await p.repeat(10, 0, -30, 1);
    assert.equal(await p.ev('state'), 'LIFTED');
    const mid = await p.ev('winPos.y');
    assert.ok(mid < GY - 200 && mid > 100, `carried up to ${mid}`);
    await p.at(0, 0, 0);
    await p.clock.runFor(500);
    assert.equal(await p.ev('winPos.y'), mid, 'it stays where it was put');
    assert.ok(['IDLE', 'SHAKE'].includes(await p.ev('state')));
    await p.clock.runFor(1200);

    // Carried to the top of the screen and let go there.
    await p.at(0, 0);
    await p.page.mouse.down();
    await p.repeat(10, 0, -150, 1);
    assert.equal(await p.ev('winPos.y'), -20);
    await p.page.mouse.up();
    assert.equal(await p.ev('falling'), true);
    const seen = [];
    const fall = await p.page.evaluate(async () => {
      const out = [];
      for (let k = 0; k < 260; k++) {
        await __testClock.runFor(16);
        out.push(falling ? 'FALLING' : state);
      }
      return out;
    });
    for (const s of fall) if (seen.at(-1) !== s) seen.push(s);
    assert.deepEqual(seen, ['FALLING', 'DIZZY', 'SHAKE', 'IDLE']);
    assert.equal(await p.ev('winPos.y'), GY);
    const moves = (await p.calls('window:set_position')).map((c) => c.args.position ? c.args.position.y : c.args.y);
    assert.ok(moves.includes(GY));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('between the host\'s samples each frame repeats the last one; 1.5 s after the host falls silent presses drag natively', { skip }, async () => {
  const p = await openCat();
  try {
    await p.ev('(countdownMs = 240 * MIN, chaseCool = backupCool = nextWanderAt = Date.now() + 3600000, true)');
    await p.ev('window.__seen = 0; const on = onCursorSample; onCursorSample = function (s, r) { __seen++; return on(s, r); }; true');
    // One sample from the host, then 200 ms of frames without any: a repeat per frame.
    await p.at(200, -40);
    const first = await p.ev('__seen');
    await p.clock.runFor(200);
    const repeats = (await p.ev('__seen')) - first;
    assert.ok(repeats >= 11 && repeats <= 13, `${repeats} repeats in 200 ms`);
    // The host's own repeat (about twice a second, later on a loaded machine) keeps the feed
    // alive, a repeat in every frame between.
    for (let i = 0; i < 4; i++) {
      await p.at(200, -40);
      const at = await p.ev('__seen');
      await p.clock.runFor(1200);
      const n = (await p.ev('__seen')) - at;
      assert.ok(n >= 73 && n <= 77, `${n} repeats in the 1.2 s before the host's next one`);
      assert.equal(await p.ev('eventsAlive()'), true);
    }
    // The host falls silent. 1.4 s on, a press on the cat is still a pending press.
    await p.at(200, -40);
    const before = await p.ev('__seen');
    await p.clock.runFor(1400);
    assert.equal(await p.ev('eventsAlive()'), true);
    await p.page.mouse.move(95, 200);
    await p.page.mouse.down();
    assert.deepEqual(await p.ev('[!!grab, state]'), [true, 'IDLE']);
    await p.page.mouse.up();
    assert.equal(await p.ev('grab'), null);
    // At 1.5 s the repeats stop and the feed counts as dead: the window manager drags the cat.
    await p.clock.runFor(100);
    assert.equal(await p.ev('eventsAlive()'), false);
    const after = (await p.ev('__seen')) - before;
    assert.ok(after >= 91 && after <= 95, `${after} repeats after the last sample`);
    await p.clock.runFor(500);
    assert.equal((await p.ev('__seen')) - before, after, 'no repeats once the feed is dead');
    const drags = (await p.calls('window:start_dragging')).length;
    await p.ev("toIdle(), true");
    await p.page.mouse.down();
    assert.deepEqual(await p.ev('[grab, state]'), [null, 'LIFTED']);
    assert.equal((await p.calls('window:start_dragging')).length, drags + 1);
    assert.ok((await p.calls('js_log')).some((c) => c.args.msg === 'native drag'));
    await p.page.mouse.up();
    // Lifted until 350 ms after the window last moved (the click's hint still lays the window out).
    await p.clock.runFor(2000);
    assert.deepEqual(await p.ev('[state, nativeDragUntil]'), ['IDLE', 0]);

    // A press whose release the page never saw ends through the repeated button-up sample, as
    // it did when the host sent one every 16 ms.
    await p.at(0, 0);
    await p.page.mouse.move(95, 200);
    await p.page.mouse.down();
    assert.equal(await p.ev('!!grab'), true);
    await p.clock.runFor(100);
    assert.equal(await p.ev('grab'), null);
    await p.page.mouse.up();
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
