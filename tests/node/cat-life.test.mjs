// The cat's day as rules: stored sleep record, sleep clock, mood, frame clock and kneading tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const { MewlarkCatLife: L } = loadPage(['ui/cat-life-model.js']);
const MIN = 60000;
const FULL = 240 * MIN;
const near = (a, b) => Math.abs(a - b) < 1e-9;

test('the stored sleep record: missing, zero, non-numeric and out-of-range members', () => {
  const rec = (o) => JSON.stringify(o);
  const cases = [
    // stored text, wellRested, countdown, mood
    [null, true, FULL, 0.7],
    ['not json', true, FULL, 0.7],
    ['null', true, FULL, 0.7],
    ['42', true, FULL, 0.7],
    [rec({ w: false, c: 5000, a: 0, m: 0.4 }), false, 5000, 0.4],
    [rec({ w: true, c: 0, m: 0.5 }), true, FULL, 0.5],
    [rec({ w: 1 }), true, FULL, 0.7],
    [rec({ c: 'soon', m: 'happy' }), false, FULL, 0.7],
    [rec({ c: null }), false, FULL, 0.7],
    [rec({ w: true, c: -300 }), true, 0, 0.7],
    [rec({ w: true, c: FULL + 1 }), true, FULL, 0.7],
    [rec({ w: true, c: 1e12, m: 1.4 }), true, FULL, 1],
    [rec({ w: true, c: 90000, m: -2 }), true, 90000, 0],
    [rec({ w: true, c: '90000' }), true, 90000, 0.7],
  ];
  for (const [text, w, c, m] of cases) {
    assert.deepEqual(plain(L.loadSchedule(text)), { wellRested: w, countdownMs: c, mood: m }, String(text));
  }
});

test('the saved record keeps its members in order and a is always 0', () => {
  const t = L.scheduleText(false, 123456, 0.42);
  assert.equal(t, '{"w":false,"c":123456,"a":0,"m":0.42}');
  assert.deepEqual(plain(L.loadSchedule(t)), { wellRested: false, countdownMs: 123456, mood: 0.42 });
});

test('the sleep clock counts only in its states and says when to get drowsy or wake', () => {
  const cases = [
    // state, countdown, accum, dt -> countdown, accum, event
    ['IDLE', 5000, 0, 1000, 4000, 0, null],
    ['KNEADING', 1000, 0, 1000, 0, 0, 'drowsy'],
    ['PETTING', 500, 0, 1000, -500, 0, 'drowsy'],
    ['IDLE', -10, 0, 1000, -1010, 0, 'drowsy'],
    ['SLEEP', 5000, 0, 1000, 5000, 1000, null],
    ['SLEEP', 5000, 30 * MIN - 1000, 1000, 5000, 30 * MIN, 'wake'],
    ['SLEEP', 5000, 30 * MIN - 1001, 1000, 5000, 30 * MIN - 1, null],
    ['IDLE', 5000, 0, 4000, 1000, 0, null],    // a late timer counts its whole delay
    ['IDLE', 5000, 0, -3000, 5000, 0, null],   // a clock that went back counts nothing
  ];
  for (const s of ['WANDER', 'PLAY', 'EATING', 'LIFTED', 'CHASING', 'DROWSY', 'YAWNING', 'LIEDOWN', 'STRETCH', 'ANNOYED', 'TOY', 'BOOP']) {
    cases.push([s, 1000, 7, 5000, 1000, 7, null]);
  }
  for (const [state, c, a, dt, c2, a2, ev] of cases) {
    assert.deepEqual(plain(L.sleepClock(state, c, a, dt)), { countdownMs: c2, accumMs: a2, event: ev }, `${state} ${c} ${a} ${dt}`);
  }
});

test('mood drifts 2 % of the way to 0.6 and stays within 0..1; labels and the poke countdown', () => {
  let m = 0.7;
  for (let n = 1; n <= 200; n++) {
    m = L.driftMood(m);
    assert.ok(near(m, 0.6 + 0.1 * 0.98 ** n), `step ${n}`);
  }
  for (const start of [0, 1, 0.6]) {
    let v = start;
    for (let n = 0; n < 500; n++) {
      const next = L.driftMood(v);
      assert.ok(next >= 0 && next <= 1 && Math.abs(next - 0.6) <= Math.abs(v - 0.6));
      v = next;
    }
  }
  assert.deepEqual([L.clampMood(1.3), L.clampMood(-0.1), L.clampMood(0.5)], [1, 0, 0.5]);
  const labels = [0.76, 0.75, 0.5, 0.35, 0.34].map(L.moodLabel);
  assert.equal(labels[1], labels[2]);
  assert.equal(labels[3], labels[2]);
  assert.deepEqual(new Set(labels).size, 3);
  assert.equal(labels[0], '精神饱满、爱玩闹');
  assert.equal(labels[4], '没睡好、懒散闹脾气');
  assert.equal(labels[2], '心情一般、慵懒');
  assert.deepEqual([0, 0.5, 1].map(L.pokeCountdown), [90 * MIN, 120 * MIN, 150 * MIN]);
});

test('frame step is clamped to 0.1..2 and a new moving state ramps from 30 % to full speed at 280 ms', () => {
  assert.ok(near(L.frameStepOf(0, 1000 / 60), 1));
  assert.equal(L.frameStepOf(0, 5000), 2);
  assert.equal(L.frameStepOf(0, 0), 0.1);
  assert.ok(near(L.strideOf(2, 1.5, 1, 0), 2 * 1.5 * 0.3));
  assert.ok(near(L.strideOf(2, 1.5, 1, 140), 2 * 1.5 * 0.65));
  assert.ok(near(L.strideOf(2, 1.5, 2, 280), 6));
  assert.ok(near(L.strideOf(2, 1.5, 2, 9000), 6));
  assert.equal(L.strideOf(2, 1.5, 1, null), 0, 'not moving until the state is drawn');
});

// Keyboard feed helpers.
const dice = (v) => () => v;
const kb = (over = {}) => Object.assign(L.newKeyboard(), over);

test('kneading start test: every condition must hold, the dice against 0.25 + 0.45 x mood', () => {
  const ready = () => kb({ kbdSupported: true, kbdActive: true, lastKbdSeen: 10000, lastTapAt: 10000, burstDice: 0.5 });
  const g = { state: 'IDLE', autonomous: true, pttDown: false, mood: 0.6 };
  const cases = [
    [{}, {}, 10100, true],
    [{}, {}, 11399, true],
    [{}, {}, 11400, false],                       // last tap 1400 ms ago
    [{}, { state: 'SLEEP' }, 10100, false],
    [{}, { autonomous: false }, 10100, false],
    [{}, { pttDown: true }, 10100, false],
    [{ kbdSupported: false }, {}, 10100, false],
    [{ kbdActive: false }, {}, 10100, false],
    [{ burstDice: 0.52 }, {}, 10100, false],      // 0.25 + 0.45 x 0.6 = 0.52, strict
    [{ burstDice: 0.519 }, {}, 10100, true],
    [{ burstDice: 0.249 }, { mood: 0 }, 10100, true],
    [{ burstDice: 0.25 }, { mood: 0 }, 10100, false],
    [{ burstDice: 0.69 }, { mood: 1 }, 10100, true],
  ];
  for (const [k, gg, now, want] of cases) {
    assert.equal(L.kneadStarts(Object.assign(ready(), k), { ...g, ...gg }, now), want, JSON.stringify([k, gg, now]));
  }
  assert.equal(L.kneadStarts(kb(), g, 10), false, 'no keyboard feed, no kneading');
});

test('kneading end test: keys released for over 900 ms, or no tap for over 1800 ms', () => {
  const cases = [
    [{ kbdActive: false, lastKbdSeen: 1000, lastTapAt: 1000 }, 1900, false],
    [{ kbdActive: false, lastKbdSeen: 1000, lastTapAt: 1000 }, 1901, true],
    [{ kbdActive: true, lastKbdSeen: 1000, lastTapAt: 1000 }, 2800, false],
    [{ kbdActive: true, lastKbdSeen: 1000, lastTapAt: 1000 }, 2801, true],
  ];
  for (const [k, now, want] of cases) assert.equal(L.kneadEnds(kb(k), now), want, JSON.stringify([k, now]));
});

test('a burst draws its dice once, after more than 4 s of keyboard silence', () => {
  const k = kb();
  L.keyActivity(k, true, 5000, dice(0.3));
  assert.deepEqual([k.kbdSupported, k.kbdActive, k.burstDice, k.lastTapAt, k.lastKbdSeen], [true, true, 0.3, 5000, 5000]);
  L.keyActivity(k, false, 6000, dice(0.9));
  L.keyActivity(k, true, 10000, dice(0.9));   // exactly 4000 ms: same burst
  assert.equal(k.burstDice, 0.3);
  L.keyTap(k, 13000, false, false);
  L.keyActivity(k, false, 13100, dice(0.9));
  L.keyActivity(k, true, 17101, dice(0.8));   // 4001 ms of silence: a new burst
  assert.equal(k.burstDice, 0.8);
  assert.equal(k.kbdActive, true);
});

test('taps while kneading: paws take turns, streaks of fast taps show the badge and a heart every sixth', () => {
  const k = kb({ lastTapAt: 0 });
  L.keyTap(k, 100, false, false);
  assert.deepEqual([k.knSide, k.tapStreak, k.lastTapAt], [0, 0, 100], 'not kneading: only the times move');
  const sides = [];
  const hearts = [];
  let t = 1000;
  for (let i = 1; i <= 18; i++) {
    hearts.push(L.keyTap(k, t, true, false));
    sides.push(k.knSide);
    assert.equal(k.knPressUntil, t + 190);
    assert.equal(k.tapStreak, i);
    assert.equal(k.turboUntil, i >= 6 ? t + 950 : 0, `badge after tap ${i}`);
    t += 549;
  }
  assert.deepEqual(sides.slice(0, 4), [1, 0, 1, 0], 'the first tap presses the right paw');
  assert.deepEqual(hearts.map((h, i) => (h ? i + 1 : 0)).filter(Boolean), [6, 12, 18]);
  const turbo = k.turboUntil;
  L.keyTap(k, t + 1, true, false);   // 550 ms after the last: the streak starts again
  assert.equal(k.tapStreak, 1);
  assert.equal(k.turboUntil, turbo, 'the badge is not renewed by a slow tap');
  // A key pressed after a pause arrives as activity then tap: the tap extends the streak.
  const q = kb({ tapStreak: 3, lastTapAt: 0 });
  L.keyActivity(q, true, 9000, dice(0.1));
  L.keyTap(q, 9000, true, false);
  assert.equal(q.tapStreak, 4);
  // Quiet: the streak counts, no badge and no heart.
  const s = kb({ tapStreak: 5, lastTapAt: 100 });
  assert.equal(L.keyTap(s, 200, true, true), false);
  assert.deepEqual([s.tapStreak, s.turboUntil], [6, 0]);
});
