// The nest's fade timeline, driven by states and times as the main page feeds them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const { MewlarkNapNest: N } = loadPage(['ui/nap-nest-model.js']);
const ground = { grounded: true, grab: false, falling: false, reducedMotion: false, quietMode: false };

// Runs [time, state, extra?] steps and gives the outputs.
function run(model, steps) {
  return steps.map(([now, state, extra]) => N.update(model, { ...ground, now, state, ...extra }));
}
const near = (a, b) => Math.abs(a - b) < 1e-9;

test('default timeline: fade in, hold through sleep, stay 1000 ms after waking, fade out', () => {
  const m = N.create();
  const out = run(m, [
    [1000, 'DROWSY'], [1125, 'DROWSY'], [1250, 'YAWNING'], [5000, 'SLEEP'],
    [6000, 'STRETCH'], [6999, 'STRETCH'], [7125, 'STRETCH'], [7250, 'STRETCH'], [7300, 'IDLE'],
  ]);
  assert.deepEqual(out.map((o) => o.visible), [true, true, true, true, true, true, true, false, false]);
  const op = out.map((o) => o.opacity);
  assert.ok(near(op[0], 0) && near(op[1], 0.5) && near(op[2], 1) && near(op[3], 1));
  assert.ok(near(op[4], 1) && near(op[5], 1), 'held for the first 1000 ms after waking');
  assert.ok(near(op[6], 0.5), 'half way through the fade-out');
  assert.equal(op[7], 0);
});

test('hiding conditions and states outside sleep hide at once', () => {
  for (const extra of [{ grounded: false }, { grab: true }, { falling: true }]) {
    const m = N.create();
    run(m, [[0, 'SLEEP']]);
    assert.deepEqual(plain(N.update(m, { ...ground, now: 10, state: 'SLEEP', ...extra })), { visible: false, opacity: 0 });
  }
  const m = N.create();
  run(m, [[0, 'SLEEP'], [300, 'SLEEP']]);
  assert.equal(N.update(m, { ...ground, now: 400, state: 'ANNOYED' }).visible, false);
  // grounded must be exactly false to hide; undefined counts as grounded
  const u = N.create();
  assert.equal(N.update(u, { now: 0, state: 'SLEEP' }).visible, true);
});

test('stretch after a sleep without a nest shows none', () => {
  const m = N.create();
  run(m, [[0, 'SLEEP', { grounded: false }]]);
  assert.equal(N.update(m, { ...ground, now: 100, state: 'STRETCH' }).visible, false);
});

test('back to sleep during the wake-up keeps the current opacity', () => {
  const m = N.create();
  const out = run(m, [[0, 'SLEEP'], [1000, 'SLEEP'], [2000, 'STRETCH'], [2500, 'SLEEP'], [2600, 'SLEEP']]);
  assert.ok(out.slice(1).every((o) => o.visible && near(o.opacity, 1)));
});

test('waking 100 ms into the fade-in keeps rising through the hold, then falls from 1', () => {
  const m = N.create();
  const out = run(m, [[0, 'DROWSY'], [100, 'STRETCH'], [200, 'STRETCH'], [350, 'STRETCH'], [1100, 'STRETCH'],
    [1225, 'STRETCH'], [1350, 'STRETCH']]);
  const op = out.map((o) => o.opacity);
  assert.ok(near(op[1], 0.4) && near(op[2], 0.8) && near(op[3], 1) && near(op[4], 1));
  assert.ok(near(op[5], 0.5));
  assert.equal(out[6].visible, false);
});

test('reduced motion shows at full opacity at once and vanishes at the end of the hold', () => {
  const m = N.create();
  const r = { reducedMotion: true };
  const out = run(m, [[0, 'SLEEP', r], [10, 'STRETCH', r], [1009, 'STRETCH', r], [1010, 'STRETCH', r]]);
  assert.deepEqual(out.map((o) => [o.visible, o.opacity]), [[true, 1], [true, 1], [true, 1], [false, 0]]);
});

test('a clock that goes back hides, then a sleeping cat fades in again from 0', () => {
  const m = N.create();
  run(m, [[5000, 'SLEEP'], [6000, 'SLEEP']]);
  const back = N.update(m, { ...ground, now: 100, state: 'SLEEP' });
  assert.equal(back.visible, true);
  assert.equal(back.opacity, 0);
  assert.ok(near(N.update(m, { ...ground, now: 225, state: 'SLEEP' }).opacity, 0.5));
  // a time that is not a number keeps the last one
  assert.ok(near(N.update(m, { ...ground, now: NaN, state: 'SLEEP' }).opacity, 0.5));
});

test('options: 0 fades instantly, bad values take the defaults; quiet mode changes nothing', () => {
  const z = N.create({ fadeMs: 0, wakeHoldMs: 0 });
  assert.deepEqual(run(z, [[0, 'SLEEP'], [10, 'STRETCH']]).map((o) => [o.visible, o.opacity]), [[true, 1], [false, 0]]);
  for (const bad of [-1, 'x', NaN, Infinity, null]) {
    const m = N.create({ fadeMs: bad, wakeHoldMs: bad });
    assert.equal(m.fadeMs, 250);
    assert.equal(m.wakeHoldMs, 1000);
  }
  const a = N.create(), b = N.create();
  const steps = [[0, 'DROWSY'], [100, 'SLEEP'], [400, 'STRETCH'], [1500, 'STRETCH']];
  assert.deepEqual(plain(run(a, steps)), plain(run(b, steps.map(([t, s]) => [t, s, { quietMode: true }]))));
});
