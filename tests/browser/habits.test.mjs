// The cat's own habits in the real main page over the fake bridge, on a fast clock with a seeded
// random: the schedule of fidgets, stretches, rolls, jumps, grooming and walks under the player's
// switches, and the mischief walk with its dropping, flight and peek on monitors of two sizes.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const MIN = 60000;
const CAUGHT = "没…没干什么喵!";
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

const prefs = (autoMove, mischief) => JSON.stringify({ version: 1, autoMove, mischief });

// One monitor of w x h logical px at logical (mx, 0), the window on its ground line at logical x.
function monitor(dpr, mx, w, h) {
  return {
    name: 'Xvfb-0', position: { x: mx * dpr, y: 0 }, size: { width: w * dpr, height: h * dpr },
    workArea: { position: { x: mx * dpr, y: 0 }, size: { width: w * dpr, height: h * dpr } }, scaleFactor: dpr,
  };
}

async function openCat({ dpr = 1, mon = monitor(1, 0, 1920, 1080), x = 400, storage = {}, seed = 7 } = {}) {
  const groundY = mon.workArea.size.height - 305 * dpr;
  const p = await browser.open('index.html', {
    clock: { time: T0, paused: true }, seed, deviceScaleFactor: dpr, monitor: mon,
    storage: { mewlark_sched: JSON.stringify({ w: true, c: 240 * MIN, a: 0, m: 0.9 }), ...storage },
    answers: { 'window:outer_position': { value: { x: mon.position.x + x * dpr, y: groundY } } },
  });
  await p.page.waitForFunction('typeof hostStarted !== "undefined" && hostStarted');
  p.ev = (expr) => p.page.evaluate(expr);
  p.run = (ms) => p.clock.runFor(ms);
  // Every state a frame ends in, in order of first appearance, and every sound asked for.
  await p.ev(`(() => {
    window.__seen = [];
    window.__snd = [];
    const body = tickBody;
    tickBody = function () { body(); if (__seen[__seen.length - 1] !== state) __seen.push(state); };
    const play = sndPlay;
    sndPlay = function (n) { __snd.push(n); play(n); };
  })()`);
  return p;
}
const logs = async (p) => (await p.calls('js_log')).map((c) => c.args.msg);
const AUTONOMOUS = ['TAIL', 'YAWN', 'CLAW', 'SHAKE', 'STRETCH', 'PLAY', 'JUMP', 'GROOM'];
const MOVING = ['WANDER', 'BACKUP'];
const MISCHIEF = ['MIS_GO', 'POOPING', 'FLEE', 'PEEK'];

// Fifteen minutes with the pointer at rest: every first-due time (the mischief's latest is 14 min)
// comes round at least once.
test('the schedule under the player switches over fifteen quiet-pointer minutes', { skip }, async () => {
  const cases = [
    // label, storage, states that must start, states that never start
    ['default switches: everything but mischief', {}, [...AUTONOMOUS, ...MOVING], MISCHIEF],
    ['autonomous movement off (mischief on)', { mewlark_player_preferences: prefs(false, true) }, AUTONOMOUS, [...MOVING, ...MISCHIEF]],
    ['quiet mode', { mewlark_quiet: '1', mewlark_player_preferences: prefs(true, true) }, [], [...AUTONOMOUS, ...MOVING, ...MISCHIEF]],
  ];
  for (const [label, storage, must, never] of cases) {
    const p = await openCat({ storage });
    try {
      const c0 = await p.ev('countdownMs');
      await p.run(15 * MIN);
      const seen = await p.ev('__seen');
      for (const s of must) assert.ok(seen.includes(s), `${label}: ${s} started (${seen.join(' ')})`);
      for (const s of never) assert.ok(!seen.includes(s), `${label}: ${s} never starts (${seen.join(' ')})`);
      const snd = await p.ev('__snd');
      assert.equal(snd.includes('claw'), must.includes('CLAW'), `${label}: scratching sounds`);
      assert.equal(snd.includes('toy'), must.includes('PLAY'), `${label}: the roll sounds`);
      if (!must.length) {
        const c1 = await p.ev('countdownMs');
        assert.ok(c0 - c1 > 14.5 * MIN, `${label}: the awake countdown still runs (${(c0 - c1) / MIN} min)`);
      }
      assert.deepEqual(p.errors, []);
      assert.deepEqual((await logs(p)).filter((m) => m.startsWith('tick ERR')), []);
    } finally {
      await p.close();
    }
  }
});

test('first due times after a start', { skip }, async () => {
  const first = {
    nextTailAt: [13000, 20000], nextYawnAt: [180000, 300000], nextClawAt: [200000, 340000],
    nextShakeAt: [220000, 360000], nextBackupAt: [300000, 600000], nextStretchAt: [13500, 20500],
    nextPlayAt: [40000, 60000], nextJumpAt: [48000, 72000], nextGroomAt: [30000, 44000],
    nextWanderAt: [24000, 36000], nextMisAt: [420000, 840000],
  };
  const seen = {};
  for (const seed of [1, 2, 3, 4, 5, 6]) {
    const p = await openCat({ seed });
    try {
      const got = await p.ev(`({ ${Object.keys(first).map((n) => `${n}: ${n} - ${T0}`).join(', ')} })`);
      for (const [n, [lo, hi]] of Object.entries(first)) {
        assert.ok(got[n] >= lo && got[n] <= hi, `seed ${seed}: ${n} in ${got[n]}`);
        (seen[n] ||= []).push(got[n]);
      }
    } finally {
      await p.close();
    }
  }
  for (const [n, [lo, hi]] of Object.entries(first)) {
    assert.ok(Math.max(...seen[n]) - Math.min(...seen[n]) > 0.2 * (hi - lo), `${n} varies with the random`);
  }
});

test('a quiet cat still falls asleep on its schedule', { skip }, async () => {
  const p = await openCat({ storage: { mewlark_quiet: '1', mewlark_sched: JSON.stringify({ w: true, c: 3 * MIN, a: 0, m: 0.9 }) } });
  try {
    await p.ev('nextTailAt = nextStretchAt = nextWanderAt = Date.now() - 1');
    await p.run(3 * MIN + 10000);
    assert.deepEqual(await p.ev('[__seen, state]'), [['IDLE', 'DROWSY', 'YAWNING', 'LIEDOWN', 'SLEEP'], 'SLEEP']);
  } finally {
    await p.close();
  }
});

test('fidgets: one per frame in order; a due one whose condition fails lets a later one start', { skip }, async () => {
  const p = await openCat();
  try {
    const cases = [
      // due fidgets, ms since the pointer moved, mood, autoMove -> the state that starts
      [['Tail', 'Yawn', 'Shake'], 60000, 0.9, true, 'TAIL'],
      [['Yawn', 'Shake'], 60000, 0.9, true, 'YAWN'],
      [['Yawn', 'Shake'], 1000, 0.9, true, 'SHAKE'],
      [['Claw', 'Shake'], 20000, 0.9, true, 'SHAKE'],
      [['Claw', 'Shake'], 26000, 0.9, true, 'CLAW'],
      [['Yawn', 'Backup'], 3000, 0.9, true, 'BACKUP'],
      [['Yawn', 'Backup'], 3000, 0.5, true, 'IDLE'],
      [['Backup'], 60000, 0.9, false, 'IDLE'],
    ];
    for (const [due, rested, mood, autoMove, want] of cases) {
      const got = await p.ev(`(() => {
        const now = Date.now();
        state = 'IDLE'; mood = ${mood}; lastCurMove = now - ${rested};
        for (const n of ['Tail', 'Yawn', 'Claw', 'Shake', 'Backup']) window['next' + n + 'At'] = 0;
        nextTailAt = nextYawnAt = nextClawAt = nextShakeAt = nextBackupAt = now + 1e9;
        ${due.map((n) => `next${n}At = now - 1;`).join(' ')}
        fidgetFrame(now, true, ${autoMove});
        return [state, nextTailAt - now, nextYawnAt - now, nextClawAt - now, nextShakeAt - now, nextBackupAt - now];
      })()`);
      assert.equal(got[0], want, `${due} rested ${rested} mood ${mood} autoMove ${autoMove}`);
      // The one that started got its next time from now; the others still wait.
      const ranges = { TAIL: [1, 32000, 70000], YAWN: [2, 75000, 165000], CLAW: [3, 140000, 280000], SHAKE: [4, 95000, 190000], BACKUP: [5, 150000, 300000] };
      if (ranges[want]) {
        const [i, lo, hi] = ranges[want];
        assert.ok(got[i] >= lo && got[i] <= hi, `${want} next in ${got[i]}`);
      }
      const stillDue = due.filter((n) => n.toUpperCase() !== want).length;
      assert.equal(got.slice(1).filter((v) => v < 0).length, stillDue, `${want}: the others stay due`);
    }
    // Not IDLE, or not autonomous: nothing.
    assert.equal(await p.ev("state = 'GROOM'; nextTailAt = 0; fidgetFrame(Date.now(), true, true); state"), 'GROOM');
    assert.equal(await p.ev("state = 'IDLE'; fidgetFrame(Date.now(), false, true); state"), 'IDLE');
  } finally {
    await p.close();
  }
});

test('a walk: target inside the margins, slows to a stop within 24 px, about 3 in 10 end in a stretch', { skip }, async () => {
  const p = await openCat({ dpr: 2, mon: monitor(2, 0, 1000, 800), x: 100 });
  try {
    // Many triggers: every target is at least 180 x DPR from either side of the monitor.
    const targets = await p.ev(`(() => {
      const out = [];
      for (let i = 0; i < 300; i++) {
        state = 'IDLE'; nextWanderAt = 0; lastCurMove = Date.now() - 5000;
        nextStretchAt = nextPlayAt = nextJumpAt = nextGroomAt = Date.now() + 1e9;
        autonomyFrame(Date.now(), true, true);
        out.push(wanderTarget);
      }
      state = 'IDLE';
      return out;
    })()`);
    assert.ok(Math.min(...targets) >= 360 && Math.max(...targets) <= 2000 - 360, `${Math.min(...targets)}..${Math.max(...targets)}`);
    assert.ok(Math.max(...targets) - Math.min(...targets) > 1000, 'spread over the monitor');
  } finally {
    await p.close();
  }
  // One real walk at DPR 1 from the left to a target on the right.
  const q = await openCat({ mon: monitor(1, 0, 1000, 800), x: 100 });
  try {
    await q.ev(`nextStretchAt = nextPlayAt = nextJumpAt = nextGroomAt = nextTailAt = nextYawnAt = nextClawAt = nextShakeAt = nextBackupAt = Date.now() + 1e9;
      Math.random = () => 0.5; lastCurMove = Date.now() - 5000; nextWanderAt = 0`);
    await q.run(16);
    const walk = await q.page.evaluate(async () => {
      const out = [];
      for (let i = 0; i < 3000 && state === 'WANDER'; i++) {
        out.push([winPos.x + CATCX, wanderTarget, wanderWalkDist]);
        await __testClock.runFor(16);
      }
      return out;
    });
    const target = walk[0][1];
    assert.equal(target, 180 + 0.5 * (1000 - 360));
    const [x1, dist1] = await q.ev('[winPos.x + CATCX, wanderWalkDist]');
    assert.equal(await q.ev('state'), 'IDLE', 'r = 0.5: no stretch');
    assert.ok(Math.abs(x1 - target) < 24 && x1 < target, `arrived at ${x1}`);
    const d = walk.map((s, i) => (i ? s[0] - walk[i - 1][0] : 0)).slice(1);
    assert.ok(d.every((v) => v >= 0 && v <= 2), 'always toward the target, at most speed 1 x 2 frames a step');
    // Unslowed the last 46 px before arrival take about 48 frames; slowing over the last 70 px
    // (v = stride x |dx| / 70) takes about 78.
    const last = walk.filter((s) => target - s[0] <= 70).length;
    assert.ok(last > 65 && last < 95, `${last} frames over the last 70 px`);
    assert.ok(Math.abs(dist1 - walk[0][2] - (x1 - walk[0][0])) < 2, 'walked distance counted');

    // Seeded: how many of 400 arrivals stretch.
    const stretched = await q.ev(`(() => {
      let s = 0;
      let a = 12345;
      Math.random = function () { a = (a * 1103515245 + 12345) % 2147483648; return a / 2147483648; };
      for (let i = 0; i < 400; i++) {
        state = 'WANDER'; wanderTarget = winPos.x + CATCX + 10; lastCurMove = Date.now() - 5000;
        autonomyFrame(Date.now(), true, true);
        if (state === 'STRETCH') s++;
      }
      state = 'IDLE';
      return s;
    })()`);
    assert.ok(stretched > 0.24 * 400 && stretched < 0.36 * 400, `${stretched} of 400 stretched`);

    // The owner's pointer back: the walk stops at once.
    await q.ev('Math.random = () => 0.9; lastCurMove = Date.now() - 5000; nextWanderAt = 0');
    await q.run(200);
    assert.equal(await q.ev('state'), 'WANDER');
    await q.ev(`window.__fakeHost.emit('global-cursor', [10, 10, 10 - winPos.x, 10 - winPos.y, 0]);
      window.__fakeHost.emit('global-cursor', [40, 10, 40 - winPos.x, 10 - winPos.y, 0])`);
    await q.run(32);
    assert.equal(await q.ev('state'), 'IDLE');
  } finally {
    await q.close();
  }
});

// Runs the page in short steps until the expression holds (the steps inside the page).
async function until(p, expr, { step = 50, max = 60000 } = {}) {
  const held = await p.page.evaluate(async ([e, dt, end]) => {
    for (let t = 0; t <= end; t += dt) {
      if ((0, eval)(e)) return true;
      await __testClock.runFor(dt);
    }
    return false;
  }, [expr, step, max]);
  if (!held) throw new Error(`not within ${max} ms: ${expr}`);
}

// A cat allowed its mischief, the pointer untouched for a minute, mischief due now and nothing else.
async function mischiefCat(options) {
  const p = await openCat({ ...options, storage: { mewlark_player_preferences: prefs(true, true) } });
  await p.ev(`(() => {
    const far = Date.now() + 1e9;
    nextTailAt = nextYawnAt = nextClawAt = nextShakeAt = nextBackupAt = far;
    nextStretchAt = nextPlayAt = nextJumpAt = nextGroomAt = nextWanderAt = far;
    window.__trail = [];
    const body = tickBody;
    tickBody = function () {
      body();
      const last = __trail[__trail.length - 1];
      if (!last || last.state !== state) __trail.push({ state: state, at: Date.now(), cx: winPos.x + CATCX, x: winPos.x, y: winPos.y });
    };
    lastCurMove = Date.now() - 61000;
    nextMisAt = 0;
  })()`);
  return p;
}
const pointerMoves = (p) => p.ev(`(() => {
  const x = winPos.x + 300, y = winPos.y - 200;
  window.__fakeHost.emit('global-cursor', [x, y, 300, -200, 0]);
  window.__fakeHost.emit('global-cursor', [x + 30, y, 330, -200, 0]);
})()`);

test('the mischief chain: walk to the spot, squat, dropping where the cat sat, flight, peek from the nearer edge', { skip }, async () => {
  const cases = [
    // dpr, monitor (logical), start x (logical, in the monitor), spot (logical, in the monitor), flight, peek side
    { dpr: 1, mon: [1920, 1000, 800], x: 100, spot: 490, flee: 1, peek: 1, caught: true },
    { dpr: 2, mon: [0, 1000, 800], x: 800, spot: 510, flee: -1, peek: -1, caught: false, poopFails: true },
    { dpr: 1, mon: [0, 1920, 1080], x: 200, spot: 700, flee: 1, peek: 0 },
  ];
  for (const c of cases) {
    const label = `DPR ${c.dpr}, ${c.mon[1]} px monitor at ${c.mon[0]}, spot ${c.spot}`;
    const D = c.dpr;
    const [mx, mw, mh] = c.mon;
    const p = await mischiefCat({ dpr: D, mon: monitor(D, mx, mw, mh), x: c.x });
    try {
      if (c.poopFails) await p.setAnswer('spawn_poop', { error: 'a window labelled poop1 exists' });
      else await p.setAnswer('spawn_poop', { hold: true });   // the chain never waits for it
      await p.run(16);
      assert.equal(await p.ev('state'), 'MIS_GO', label);
      const chosen = await p.ev('misTarget');
      assert.ok(chosen >= (mx + 200) * D && chosen <= (mx + mw - 200) * D, `${label}: spot ${chosen} inside the margins`);
      await p.ev(`misTarget = ${(mx + c.spot) * D}`);
      await until(p, "state !== 'MIS_GO'");
      const squat = await p.ev('__trail.find((t) => t.state === "POOPING")');
      assert.ok(squat, `${label}: squats`);
      assert.ok(Math.abs(squat.cx - (mx + c.spot) * D) < 24 * D, `${label}: squats at the spot (${squat.cx})`);
      assert.equal((await p.calls('spawn_poop')).length, 0, 'nothing dropped before the squat ends');
      await until(p, "state !== 'POOPING'", { step: 20 });
      const flee = await p.ev('__trail.find((t) => t.state === "FLEE")');
      assert.ok(flee.at - squat.at >= 2380 && flee.at - squat.at < 2420, `${label}: a 2380 ms squat`);
      // The dropping: top-left at the cat's centre less 26, feet less 54, logical px.
      const calls = await p.calls('spawn_poop');
      assert.deepEqual(calls.map((k) => k.args), [{ x: Math.round(squat.cx / D - 26), y: Math.round((squat.y + 305 * D) / D - 54) }], label);
      assert.equal(calls[0].args.y, mh - 54, 'the feet stand on the monitor bottom');
      assert.equal(await p.ev('fleeDir'), c.flee, `${label}: runs toward the wider side`);
      await until(p, "state !== 'FLEE'", { step: 20 });
      const after = await p.ev('__trail[__trail.length - 1]');
      const fled = await p.ev('__trail.filter((t) => t.state === "FLEE")[0]');
      assert.ok(after.at - fled.at >= 2400 && after.at - fled.at < 2440, `${label}: a 2400 ms flight`);
      if (c.poopFails) {
        assert.ok((await logs(p)).includes('poop a window labelled poop1 exists'), `${label}: the failure is logged`);
      }
      if (!c.peek) {
        assert.equal(after.state, 'IDLE', `${label}: far from both edges, no peek`);
        const cx = await p.ev('winPos.x + CATCX');
        assert.ok(cx - mx * D >= 320 * D && (mx + mw) * D - cx >= 320 * D, `${label}: ended at ${cx}`);
        assert.ok(Math.abs(cx - squat.cx) > 200 * D, `${label}: it ran`);
        continue;
      }
      assert.equal(after.state, 'PEEK', label);
      assert.equal(await p.ev('peekSide'), c.peek);
      const peekX = Math.round(c.peek === 1 ? (mx + mw - 98) * D : (mx - 92) * D);
      assert.deepEqual(await p.ev('[winPos.x, winPos.y]'), [peekX, after.y], `${label}: the window half off the monitor`);
      const moves = (await p.calls('window:set_position')).map((k) => k.args);
      assert.deepEqual(moves.at(-1), { x: peekX, y: after.y }, `${label}: placed directly, past the clamp`);
      const back = c.peek === 1 ? (mx + mw - 200) * D : (mx + 10) * D;
      if (c.caught) {
        await p.run(400);
        assert.equal(await p.ev('state'), 'PEEK', 'the pointer at rest: still peeking');
        const snd0 = (await p.ev('__snd')).length;
        await pointerMoves(p);
        await p.run(20);
        assert.deepEqual(await p.ev('[state, winPos.x, bubble.textContent]'), ['IDLE', back, CAUGHT], `${label}: caught`);
        assert.deepEqual((await p.ev('__snd')).slice(snd0), ['unhappy']);
      } else {
        await until(p, "state !== 'PEEK'", { step: 20 });
        const done = await p.ev('__trail[__trail.length - 1]');
        assert.ok(done.at - after.at >= 3200 && done.at - after.at < 3240, `${label}: a 3200 ms peek`);
        assert.deepEqual(await p.ev('[state, winPos.x, bubble.style.display]'), ['IDLE', back, ''], `${label}: back without a word`);
      }
      assert.deepEqual(p.errors, []);
      assert.deepEqual((await logs(p)).filter((m) => m.startsWith('tick ERR')), []);
    } finally {
      await p.close();
    }
  }
});

test('the mischief walk gives up when the pointer moves; the next one is 8 to 16 minutes on; nothing while the pointer is busy', { skip }, async () => {
  const p = await mischiefCat({});
  try {
    await p.run(200);
    assert.equal(await p.ev('state'), 'MIS_GO');
    const next = await p.ev('nextMisAt - __trail.find((t) => t.state === "MIS_GO").at');
    assert.ok(next >= 8 * MIN && next <= 16 * MIN, `${next / MIN} min`);
    await pointerMoves(p);
    await p.run(20);
    assert.equal(await p.ev('state'), 'IDLE');
    // Due again, but the pointer moved 59 s ago: no start; at 60 s rest it goes.
    await p.ev('nextMisAt = 0; lastCurMove = Date.now() - 59000');
    await p.run(500);
    assert.equal(await p.ev('state'), 'IDLE');
    await p.run(1000);
    assert.equal(await p.ev('state'), 'MIS_GO');
    // Switching mischief off mid-walk ends it.
    await p.ev('applyPlayerPreferences({ autoMove: true, mischief: false })');
    await p.run(20);
    assert.equal(await p.ev('state'), 'IDLE');
  } finally {
    await p.close();
  }
});
