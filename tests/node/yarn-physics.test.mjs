// The yarn ball's world: edges of the monitor union, bounces, sleep, throws, bats and recovery.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const Y = loadPage(['ui/yarn-physics.js']).MewlarkYarnPhysics;
const TICK = 1000 / 240;
const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

function runUntil(w, pred, limitMs = 20000) {
  for (let t = 0; t < limitMs; t += TICK) {
    Y.step(w, TICK);
    if (pred(w)) return t;
  }
  return null;
}

test('exposed edges: no wall between touching monitors, a wall and a corner where heights differ', () => {
  const same = Y.create({ areas: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }] });
  const walls = plain(same._edges).map((e) => `${e.axis}@${e.at}:${e.from}-${e.to}`).sort();
  assert.deepEqual(walls, ['x@0:0-1080', 'x@3840:0-1080', 'y@0:0-1920', 'y@0:1920-3840', 'y@1080:0-1920', 'y@1080:1920-3840'].sort());
  const diff = Y.create({ areas: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1280, height: 1024 }] });
  const inner = diff._edges.filter((e) => e.axis === 'x' && e.at === 1920);
  assert.deepEqual(plain(inner), [{ axis: 'x', at: 1920, from: 1024, to: 1080, nx: -1, ny: 0 }]);
  assert.ok(diff._endpoints.some((p) => p.x === 1920 && p.y === 1024), 'the corner where the shorter edge ends');
});

test('a dropped ball bounces with 0.58, stops bouncing under 80 px/s and sleeps 0.2 s after it is grounded', () => {
  const w = Y.create({ x: 500, y: 300, scale: 1, areas: [{ x: 0, y: 0, width: 1920, height: 1080 }] });
  let bounces = 0;
  let groundedAt = null;
  for (let t = 0; t < 20000 && !w.sleeping; t += TICK) {
    const before = w.vy;
    Y.step(w, TICK);
    if (before > 0 && w.vy < 0) {
      const incoming = before * Math.exp(-0.08 / 240) + 1800 / 240;
      assert.ok(near(w.vy, -0.58 * incoming, 1e-9), `bounce ${bounces}`);
      bounces += 1;
    }
    if (groundedAt === null && w._grounded) groundedAt = t;
  }
  assert.ok(bounces >= 3, `bounces ${bounces}`);
  assert.ok(w.sleeping);
  assert.equal(w.y, 1080 - 16);
  assert.deepEqual([w.vx, w.vy], [0, 0]);
  assert.deepEqual(plain(Y.sprite(w)), { direction: w._direction, frame: 0 });
});

test('rolling across monitors of equal height has no bump; a taller neighbour is a wall', () => {
  const two = Y.create({ x: 1800, y: 1064, scale: 1, areas: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }] });
  two.vx = 600;
  let minY = Infinity;
  runUntil(two, (w) => { minY = Math.min(minY, w.y); return w.x > 2100; }, 3000);
  assert.ok(two.x > 2100, 'reached the second monitor');
  assert.ok(near(minY, 1064, 1e-9), 'stayed on the floor');
  assert.ok(two.vx > 0);

  const wall = Y.create({ x: 1800, y: 1064, scale: 1, areas: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1280, height: 1024 }] });
  wall.vx = 600;
  runUntil(wall, (w) => w.vx < 0, 3000);
  assert.ok(wall.vx < 0, 'bounced back off the protruding edge');
  assert.ok(wall.x <= 1920 - 16 + 1e-6);
});

test('a layout change leaving the ball outside puts it at the nearest place that holds it, at rest', () => {
  const w = Y.create({ x: 3000, y: 500, scale: 1, areas: [{ x: 0, y: 0, width: 1920, height: 1080 }, { x: 1920, y: 0, width: 1920, height: 1080 }] });
  w.vx = 300;
  Y.setEnvironment(w, { areas: [{ x: 0, y: 0, width: 20, height: 20 }, { x: 0, y: 100, width: 1920, height: 980 }] });
  assert.deepEqual([w.x, w.y, w.vx, w.vy], [1920 - 16, 500, 0, 0]);
  // a too-small area is never chosen even when nearer
  Y.setEnvironment(w, { areas: [{ x: 0, y: 0, width: 20, height: 20 }, { x: 0, y: 500, width: 400, height: 400 }] });
  assert.deepEqual([w.x, w.y], [400 - 16, 516]);
  // the effective radius shrinks to the largest half-side
  Y.setEnvironment(w, { scale: 2, areas: [{ x: 0, y: 0, width: 40, height: 20 }] });
  assert.equal(w._radius, 10);
  // nothing valid: the default world
  Y.setEnvironment(w, { areas: [{ x: 0, y: 0, width: 0, height: 5 }, { x: NaN, y: 0, width: 5, height: 5 }] });
  assert.deepEqual(plain(w.areas), [{ x: 0, y: 0, width: 1920, height: 1080 }]);
});

test('throws: displacement over exactly the last 100 ms; a release after the pointer rested drops it', () => {
  const w = Y.create({ x: 500, y: 500, scale: 1 });
  Y.grab(w, { x: 500, y: 500, time: 1000 });
  for (let t = 1020; t <= 1200; t += 20) Y.drag(w, { x: 500 + (t - 1000), y: 500, time: t });
  assert.deepEqual(plain(w._samples.map((s) => s.time)), [1080, 1100, 1120, 1140, 1160, 1180, 1200], 'last 100 ms plus the one before');
  Y.release(w, { x: 710, y: 500, time: 1210 }, false);
  assert.ok(near(w.vx, 1000), `1 px/ms: ${w.vx}`);
  assert.equal(w.vy, 0);
  assert.equal(w.held, false);

  const rest = Y.create({ x: 500, y: 500, scale: 1 });
  Y.grab(rest, { x: 500, y: 500, time: 0 });
  Y.drag(rest, { x: 600, y: 500, time: 50 });
  Y.release(rest, { x: 600, y: 500, time: 180 }, false);
  assert.deepEqual([rest.vx, rest.vy], [0, 0], '130 ms after the last move');
  const cancel = Y.create({ x: 500, y: 500, scale: 1 });
  Y.grab(cancel, { x: 500, y: 500, time: 0 });
  Y.drag(cancel, { x: 600, y: 500, time: 50 });
  Y.release(cancel, { x: 650, y: 500, time: 60 }, true);
  assert.deepEqual([cancel.vx, cancel.vy, cancel.x], [0, 0, 650]);
  // a throw never exceeds the cap
  const fast = Y.create({ x: 500, y: 500, scale: 1 });
  Y.grab(fast, { x: 500, y: 500, time: 0 });
  Y.release(fast, { x: 900, y: 500, time: 10 }, false);
  assert.ok(near(Math.hypot(fast.vx, fast.vy), 2500));
});

test('step counts at most 100 ms a frame and nothing for a bad time; bats', () => {
  const w = Y.create({ x: 500, y: 300, scale: 1 });
  for (const bad of [NaN, -50, undefined]) {
    Y.step(w, bad);
    assert.deepEqual([w.y, w.vy], [300, 0], String(bad));
  }
  const a = Y.create({ x: 500, y: 300, scale: 1 });
  const b = Y.create({ x: 500, y: 300, scale: 1 });
  Y.step(a, 10000);
  Y.step(b, 100);
  assert.equal(a.y, b.y);
  Y.step(a, Infinity);
  Y.step(b, 100);
  assert.equal(a.y, b.y);

  const held = Y.create({ x: 500, y: 500, scale: 1 });
  Y.grab(held, { x: 500, y: 500, time: 0 });
  assert.equal(Y.bat(held, 1), false);
  assert.deepEqual([held.vx, held.vy], [0, 0]);
  const asleep = Y.create({ x: 500, y: 1064, scale: 2 });
  runUntil(asleep, (x) => x.sleeping);
  assert.equal(asleep.sleeping, true);
  assert.equal(Y.bat(asleep, 0), false);
  assert.equal(Y.bat(asleep, -1), true);
  assert.deepEqual([asleep.vx, asleep.vy, asleep.sleeping, asleep._direction], [-720, -360, false, 'left']);
});
