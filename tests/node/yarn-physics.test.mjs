// The yarn ball's physics: the desktop outline, bounces and sleep, crossing between monitors,
// recovery after a layout change, throws from drag samples, bats, time handling and sprites.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const P = loadPage(['ui/yarn-physics.js']).MewlarkYarnPhysics;

const STEP = 1 / 240;
const near = (a, b, eps = 1e-9) => Math.abs(a - b) <= eps * Math.max(1, Math.abs(b));
const runSeconds = (w, s) => { for (let i = 0; i < Math.round(s * 60); i++) P.step(w, 1000 / 60); };
const untilAsleep = (w, limit = 30) => {
  for (let i = 0; i < limit * 60 && !w.sleeping; i++) P.step(w, 1000 / 60);
  return w.sleeping;
};

const SAME_HEIGHT = [{ x: 0, y: 0, width: 960, height: 1040 }, { x: 960, y: 0, width: 960, height: 1040 }];
// The right monitor is lower: its floor is 140 px above the left one's.
const STEPPED = [{ x: 0, y: 0, width: 960, height: 1040 }, { x: 960, y: 0, width: 960, height: 900 }];

test('the outline keeps the exposed edges only', () => {
  const edge = (axis, at, from, to, nx, ny) => ({ axis, at, from, to, nx, ny });
  const cases = [
    { what: 'side by side, same height', areas: SAME_HEIGHT, edges: [
      edge('x', 0, 0, 1040, 1, 0), edge('y', 0, 0, 960, 0, 1), edge('y', 1040, 0, 960, 0, -1),
      edge('x', 1920, 0, 1040, -1, 0), edge('y', 0, 960, 1920, 0, 1), edge('y', 1040, 960, 1920, 0, -1)] },
    // Every side is cut where another area's bounds fall inside it, shared or not.
    { what: 'a step between the floors', areas: STEPPED, edges: [
      edge('x', 0, 0, 900, 1, 0), edge('x', 0, 900, 1040, 1, 0), edge('x', 960, 900, 1040, -1, 0), edge('y', 0, 0, 960, 0, 1),
      edge('y', 1040, 0, 960, 0, -1), edge('x', 1920, 0, 900, -1, 0), edge('y', 0, 960, 1920, 0, 1),
      edge('y', 900, 960, 1920, 0, -1)] },
    { what: 'the same area twice', areas: [SAME_HEIGHT[0], SAME_HEIGHT[0]], edges: [
      edge('x', 0, 0, 1040, 1, 0), edge('x', 960, 0, 1040, -1, 0), edge('y', 0, 0, 960, 0, 1),
      edge('y', 1040, 0, 960, 0, -1)] },
  ];
  for (const c of cases) {
    const w = P.create({ x: 100, y: 100, areas: c.areas });
    assert.deepEqual(plain(w._edges), c.edges, c.what);
  }
  const stepped = P.create({ areas: STEPPED });
  assert.ok(plain(stepped._endpoints).some((p) => p.x === 960 && p.y === 900), 'the corner of the step');
});

test('a dropped ball bounces at 0.58 until impacts are slow, then rests and sleeps', () => {
  const w = P.create({ x: 500, y: 300, areas: [{ x: 0, y: 0, width: 1000, height: 1000 }] });
  const floorY = 1000 - 16;
  const bounces = [];
  let groundedAt = null;
  let t = 0;
  while (!w.sleeping && t < 20) {
    const vy = w.vy;
    P.step(w, 1000 * STEP);
    t += STEP;
    // The speed this sub-step hit the floor with, from the step's own arithmetic.
    const incoming = vy * Math.exp(-0.08 * STEP) + 1800 * STEP;
    if (vy >= 0 && w.vy < 0) bounces.push({ incoming, out: -w.vy });
    if (w._grounded && groundedAt === null) groundedAt = t;
    if (!w._grounded) groundedAt = null;
  }
  assert.ok(bounces.length >= 3, `bounced ${bounces.length} times`);
  for (const b of bounces) {
    assert.ok(b.incoming >= 80, `a bounce at ${b.incoming} px/s`);
    assert.ok(near(b.out, 0.58 * b.incoming), `${b.out} is 0.58 × ${b.incoming}`);
  }
  assert.equal(w.sleeping, true);
  assert.equal(w.y, floorY);
  assert.deepEqual([w.vx, w.vy], [0, 0]);
  // Asleep 0.2 s (48 steps, give or take the float sum) after it last touched down.
  assert.ok(t - groundedAt >= 0.2 - STEP && t - groundedAt <= 0.2 + 2 * STEP, `slept ${t - groundedAt} s after grounding`);
  const y = w.y;
  P.step(w, 100);
  assert.equal(w.y, y, 'a sleeping ball does not move');
});

test('the ball rolls from one monitor onto the next without a bump', () => {
  const w = P.create({ x: 700, y: 1040 - 16, areas: SAME_HEIGHT });
  w.vx = 900;
  let maxLift = 0;
  for (let i = 0; i < 120; i++) {
    P.step(w, 1000 / 60);
    maxLift = Math.max(maxLift, (1040 - 16) - w.y);
  }
  assert.ok(w.x > 960 + 16, `crossed to ${w.x}`);
  assert.ok(maxLift < 0.5, `lifted ${maxLift} px`);
  untilAsleep(w);
  assert.equal(w.y, 1040 - 16);
});

test('with a step between the floors the taller side is a wall and the step a corner', () => {
  // Rolling right on the lower floor: the protruding part of the shared edge sends it back.
  const wall = P.create({ x: 800, y: 1040 - 16, areas: STEPPED });
  wall.vx = 600;
  runSeconds(wall, 0.5);
  assert.ok(wall.vx < 0 || wall.x < 960 - 16 - 1e-6, 'turned back by the wall');
  untilAsleep(wall);
  assert.ok(wall.x <= 960 - 16 + 1e-6 && wall.y === 1040 - 16, `rests at ${wall.x},${wall.y} on the left floor`);

  // Rolling left off the higher floor: round the corner and down onto the left floor.
  const off = P.create({ x: 1100, y: 900 - 16, areas: STEPPED });
  off.vx = -500;
  assert.equal(untilAsleep(off), true);
  assert.ok(off.x < 960 - 16 + 1e-6, `fell to ${off.x}`);
  assert.equal(off.y, 1040 - 16);

  // Thrown from the left monitor across the boundary: it comes to rest on the right floor.
  const thrown = P.create({ x: 400, y: 600, areas: STEPPED });
  P.grab(thrown, { x: 400, y: 600, time: 0 });
  for (let t = 16; t <= 96; t += 16) P.drag(thrown, { x: 400 + 0.9 * t, y: 600 - 0.7 * t, time: t });
  P.release(thrown, { x: 400 + 0.9 * 96, y: 600 - 0.7 * 96, time: 96 }, false);
  assert.ok(near(thrown.vx, 900) && near(thrown.vy, -700), `thrown at ${thrown.vx},${thrown.vy}`);
  assert.equal(untilAsleep(thrown), true);
  assert.ok(thrown.x >= 960 + 16 - 1e-6, `rests at x ${thrown.x}`);
  assert.equal(thrown.y, 900 - 16);
});

test('a layout change brings the ball to the nearest place that can hold it', () => {
  const cases = [
    { what: 'right monitor removed', from: SAME_HEIGHT, ball: [1500, 500], to: [SAME_HEIGHT[0]], at: [960 - 16, 500] },
    { what: 'below every area', from: SAME_HEIGHT, ball: [300, 1000], to: [{ x: 0, y: 0, width: 960, height: 700 }], at: [300, 700 - 16] },
    { what: 'an area too small is skipped', from: SAME_HEIGHT, ball: [10, 10],
      to: [{ x: 0, y: 0, width: 30, height: 30 }, { x: 500, y: 0, width: 400, height: 400 }], at: [500 + 16, 16] },
    { what: 'still valid: not moved', from: SAME_HEIGHT, ball: [300, 300], to: STEPPED, at: [300, 300] },
  ];
  for (const c of cases) {
    const w = P.create({ x: c.ball[0], y: c.ball[1], areas: c.from });
    w.vx = 50;
    w.vy = -20;
    P.setEnvironment(w, { areas: c.to });
    assert.deepEqual([w.x, w.y], c.at, c.what);
    if (c.at[0] !== c.ball[0] || c.at[1] !== c.ball[1]) assert.deepEqual([w.vx, w.vy], [0, 0], c.what);
  }
  // Only tiny areas: the effective radius shrinks to the largest half-side.
  const tiny = P.create({ x: 5, y: 5, areas: [{ x: 0, y: 0, width: 20, height: 24 }] });
  assert.equal(tiny._radius, 10);
  // Nothing usable: the default world.
  for (const areas of [[], [{ x: 0, y: 0, width: 0, height: 10 }, { x: NaN, y: 0, width: 5, height: 5 }], undefined]) {
    assert.deepEqual(plain(P.create({ x: 10, y: 10, areas }).areas), [{ x: 0, y: 0, width: 1920, height: 1080 }]);
  }
  // Scale: kept when not given, at least 0.1, and it sizes the ball.
  const w = P.create({ scale: 1.5, radius: 16 });
  assert.equal(w._radius, 24);
  P.setEnvironment(w, { areas: SAME_HEIGHT });
  assert.equal(w.scale, 1.5);
  P.setEnvironment(w, { scale: 0.01 });
  assert.equal(w.scale, 0.1);
});

test('a throw takes the speed of the last 100 ms, interpolating the older end', () => {
  const w = P.create({ x: 100, y: 500, areas: SAME_HEIGHT });
  P.grab(w, { x: 90, y: 490, time: 1000 });   // grabbed 10 px off the centre
  const path = [[1040, 140], [1080, 180], [1120, 260], [1160, 300], [1200, 360]];
  for (const [time, x] of path) P.drag(w, { x: x - 10, y: 490, time });
  assert.deepEqual(plain(w._samples).map((s) => s.time), [1080, 1120, 1160, 1200], 'the last 100 ms and the one before');
  P.release(w, { x: 360 - 10, y: 490, time: 1200 }, false);
  // The older end at 1100 ms lies halfway between 180 (1080 ms) and 260 (1120 ms).
  assert.ok(near(w.vx, (360 - 220) / 0.1), `vx ${w.vx}`);
  assert.equal(w.vy, 0);
  assert.equal(w.held, false);
  assert.deepEqual(plain(w._samples), []);

  const cases = [
    { what: 'let go 130 ms after the last move', release: 1330, cancel: false, speed: 0 },
    { what: 'cancelled', release: 1200, cancel: true, speed: 0 },
  ];
  for (const c of cases) {
    const b = P.create({ x: 100, y: 500, areas: SAME_HEIGHT });
    P.grab(b, { x: 100, y: 500, time: 1000 });
    for (const [time, x] of path) P.drag(b, { x, y: 500, time });
    P.release(b, { x: 360, y: 500, time: c.release }, c.cancel);
    assert.deepEqual([b.vx, b.vy], [c.speed, c.speed], c.what);
  }

  // A flick faster than the cap is capped; a release off the desktop comes back into it.
  const fast = P.create({ x: 100, y: 500, areas: SAME_HEIGHT });
  P.grab(fast, { x: 100, y: 500, time: 0 });
  P.drag(fast, { x: 1100, y: 500, time: 10 });
  P.release(fast, { x: 1100, y: 500, time: 20 }, false);
  assert.ok(near(Math.hypot(fast.vx, fast.vy), 2500), `speed ${Math.hypot(fast.vx, fast.vy)}`);
  const out = P.create({ x: 100, y: 500, areas: SAME_HEIGHT });
  P.grab(out, { x: 100, y: 500, time: 0 });
  P.release(out, { x: 2500, y: 500, time: 500 }, false);
  assert.deepEqual([out.x, out.y, out.vx, out.vy], [1920 - 16, 500, 0, 0]);
});

test('bats kick a free ball and wake it; a held ball or a bad direction refuses', () => {
  const w = P.create({ x: 500, y: 1040 - 16, scale: 1.25, areas: SAME_HEIGHT });
  untilAsleep(w);
  assert.equal(P.bat(w, -1), true);
  assert.deepEqual([w.vx, w.vy, w.sleeping, w._direction], [-450, -225, false, 'left']);
  for (const d of [0, 2, 0.5, '1', NaN]) assert.equal(P.bat(w, d), false, `direction ${d}`);
  P.grab(w, { x: 500, y: 1000, time: 0 });
  const before = JSON.stringify(w);
  assert.equal(P.bat(w, 1), false);
  assert.equal(JSON.stringify(w), before);
});

test('time: bad frame lengths advance nothing, long gaps count 100 ms', () => {
  const area = [{ x: 0, y: 0, width: 1920, height: 1080 }];
  const reference = P.create({ x: 500, y: 100, areas: area });
  P.step(reference, 100);
  assert.ok(reference.y > 100);
  for (const elapsed of [10_000, Infinity]) {
    const w = P.create({ x: 500, y: 100, areas: area });
    P.step(w, elapsed);
    assert.equal(w.y, reference.y, `elapsed ${elapsed}`);
  }
  for (const elapsed of [NaN, -50, -Infinity, '16', undefined]) {
    const w = P.create({ x: 500, y: 100, areas: area });
    P.step(w, elapsed);
    assert.deepEqual([w.y, w._accumulator], [100, 0], `elapsed ${elapsed}`);
  }
  // Time owed below one step is kept for the next frame.
  const w = P.create({ x: 500, y: 100, areas: area });
  P.step(w, 3);
  assert.equal(w.y, 100);
  P.step(w, 2);
  assert.ok(w.y > 100, 'two short frames add up to a step');
});

test('sprite: the roll frame follows the distance travelled, frozen while held or asleep', () => {
  const w = P.create({ x: 500, y: 1040 - 16, areas: SAME_HEIGHT });
  assert.deepEqual(plain(P.sprite(w)), { direction: 'right', frame: 0 });
  const cases = [[0, 0], [11.19, 0], [11.2, 1], [22.5, 2], [67.2, 0], [78.5, 1]];  // 0.7 × 16 = 11.2 px a frame
  for (const [travel, frame] of cases) {
    w._travel = travel;
    assert.equal(P.sprite(w).frame, frame, `travel ${travel}`);
  }
  w._travel = 30;
  P.grab(w, { x: 500, y: 1000, time: 0 });
  P.drag(w, { x: 500, y: 900, time: 16 });
  assert.deepEqual(plain(P.sprite(w)), { direction: 'up', frame: 0 });
  P.release(w, { x: 500, y: 900, time: 400 }, false);
  untilAsleep(w);
  assert.equal(P.sprite(w).frame, 0);
});

test('create takes defaults for missing or unusable options', () => {
  const w = P.create({ x: NaN, y: 'a', radius: 0.2 });
  assert.deepEqual([w.x, w.y, w.radius, w.scale, w._radius], [200, 200, 1, 1, 1]);
  const d = P.create();
  assert.deepEqual([d.x, d.y, d.radius, d.held, d.sleeping, d._direction], [200, 200, 16, false, false, 'right']);
});
