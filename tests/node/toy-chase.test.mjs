// The cat's play model around the ball, run frame by frame as the main page runs it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const win = loadPage(['ui/toy-chase-model.js', 'ui/motion-pose.js']);
const T = win.MewlarkToyChase;
const P = win.MewlarkMotionPose;
const AREA = { x: 0, y: 0, width: 1920, height: 1040 };

// Runs frames of dt ms, moving the cat by each dx, until stop(out) or the limit; gives the trace.
function play({ cat, ball, canMove = true, scale = 1, dt = 16, start = 0, until = 20000, stop, model = T.create() }) {
  const c = { x: cat.x, y: cat.y, scale };
  const trace = [];
  for (let now = start; now <= until; now += dt) {
    const b = typeof ball === 'function' ? ball(now) : { vx: 0, vy: 0, held: false, visible: true, ...ball, receivedAt: now };
    const out = T.update(model, { now, dt, ball: b, cat: { ...c }, area: AREA, canMove, enabled: true });
    c.x += out.dx;
    trace.push({ now, x: c.x, ...plain(out) });
    if (stop && stop(out)) break;
  }
  return { trace, model, cat: c };
}
const phases = (trace) => trace.map((t) => t.phase).filter((p, i, a) => i === 0 || a[i - 1] !== p);

test('a full round: watch, turn, walk up, crouch, pounce, bat towards the middle, settle, rest', () => {
  const { trace, cat } = play({ cat: { x: 1000, y: 1000 }, ball: { x: 1200, y: 1000 },
    stop: (o) => o.phase === 'rest' && o.active === false && o.walkDistance > 0 });
  assert.deepEqual(phases(trace), ['watch', 'turn', 'approach', 'crouch', 'pounce', 'bat', 'settle', 'rest']);
  assert.ok(cat.x >= 1200 - 55 - 24 && cat.x < 1145, `stops once the ball is within reach in front: ${cat.x}`);
  const bats = trace.filter((t) => t.bat);
  assert.equal(bats.length, 1);
  assert.deepEqual(bats[0].bat, { x: 1200, y: 1000, direction: -1 }, 'right half: kicked to the left');
  const approach = trace.filter((t) => t.phase === 'approach');
  assert.ok(Math.abs(Math.abs(approach[1].dx) - 180 * 16 / 1000) < 1e-9, 'full speed while far');
  const slow = approach.filter((t) => t.dx !== 0).at(-1);
  assert.ok(Math.abs(slow.dx) < 180 * 16 / 1000, 'slows near contact');
  assert.ok(trace.filter((t) => t.phase === 'rest').at(-1).now >= trace.find((t) => t.phase === 'settle').now + 500);
});

test('a ball near the left edge is kicked to the right even when the cat faces left', () => {
  const { trace } = play({ cat: { x: 400, y: 1000 }, ball: { x: 200, y: 1000 }, stop: (o) => o.bat });
  const last = trace.at(-1);
  assert.equal(last.direction, -1);
  assert.equal(last.bat.direction, 1);
});

test('three rounds earn a long break of 8000 ms', () => {
  const m = T.create();
  let bats = 0;
  let restStart = null;
  play({ model: m, cat: { x: 1000, y: 1000 }, ball: { x: 1150, y: 1000 }, until: 60000,
    stop: (o) => {
      if (o.bat) bats += 1;
      if (bats === 3 && o.phase === 'rest' && restStart === null) restStart = m.since;
      return restStart !== null;
    } });
  assert.equal(m.restUntil - restStart, 8000);
});

test('out of play: held, hidden, stale, off the area, unreachable height, disabled', () => {
  const base = { x: 1200, y: 1000, vx: 0, vy: 0, held: false, visible: true };
  const cases = [
    ['held', { ...base, held: true }, 0],
    ['hidden', { ...base, visible: false }, 0],
    ['stale', { ...base, receivedAt: -1 }, null],
    ['closer than 16 px to the area edge', { ...base, x: 1910 }, 0],
    ['too far above the feet', { ...base, y: 900 }, 0],
  ];
  for (const [label, ball, receivedAt] of cases) {
    const m = T.create();
    let out;
    for (let now = 0; now <= 3000; now += 16) {
      out = T.update(m, { now, dt: 16, ball: { ...ball, receivedAt: receivedAt === null ? -2000 : now },
        cat: { x: 1000, y: 1000, scale: 1 }, area: AREA, canMove: true, enabled: true });
      assert.equal(out.active, false, `${label} at ${now}`);
    }
  }
  const m = T.create();
  const out = T.update(m, { now: 5000, dt: 16, ball: { ...base, receivedAt: 5000 }, cat: { x: 1000, y: 1000 }, area: AREA, canMove: true, enabled: false });
  assert.equal(out.active, false);
  assert.equal(m.lastNow, 5000);
});

test('a resting ball 60 px above the feet with the cat already at the target: rest, no walking on the spot', () => {
  const { trace } = play({ cat: { x: 1145, y: 1000 }, ball: { x: 1200, y: 940 }, until: 3000 });
  assert.ok(trace.every((t) => t.dx === 0));
  assert.ok(!trace.some((t) => t.phase === 'approach' || t.phase === 'crouch'));
});

test('a cat that may not move plays in place with a nearby ball and never bats', () => {
  const near = play({ cat: { x: 1000, y: 1000 }, ball: { x: 1060, y: 1000 }, canMove: false, until: 6000 });
  assert.ok(near.trace.every((t) => t.dx === 0 && t.bat === null));
  assert.ok(phases(near.trace).includes('bat'), 'swats in place');
  const far = play({ cat: { x: 1000, y: 1000 }, ball: { x: 1300, y: 1000 }, canMove: false, until: 6000 });
  assert.ok(far.trace.every((t) => !t.active));
});

test('an approach series never walks more than 1200 px', () => {
  // the ball keeps running away at walking pace
  const { trace } = play({ cat: { x: 200, y: 1000 }, ball: (now) => ({ x: 400 + now * 0.2, y: 1000, vx: 0, vy: 0, held: false, visible: true, receivedAt: now }), until: 15000 });
  const walked = trace.reduce((n, t) => n + Math.abs(t.dx), 0);
  assert.ok(walked <= 1200 + 1e-6, String(walked));
  assert.ok(walked > 1100);
});

test('time never goes back and dt 0 moves nothing', () => {
  const m = T.create();
  const ball = { x: 1400, y: 1000, vx: 0, vy: 0, held: false, visible: true };
  for (let now = 0; now <= 3000; now += 16) {
    T.update(m, { now, dt: 16, ball: { ...ball, receivedAt: now }, cat: { x: 1000, y: 1000 }, area: AREA, canMove: true, enabled: true });
  }
  assert.equal(m.phase, 'approach');
  const out = T.update(m, { now: 3016, dt: 0, ball: { ...ball, receivedAt: 3016 }, cat: { x: 1000, y: 1000 }, area: AREA, canMove: true, enabled: true });
  assert.equal(out.dx, 0);
  T.update(m, { now: 10, dt: 16, ball: { ...ball, receivedAt: 10 }, cat: { x: 1000, y: 1000 }, area: AREA, canMove: true, enabled: true });
  assert.equal(m.lastNow, 3016);
  T.reset(m, NaN);
  assert.equal(m.lastNow, 0);
});

test('motion pose: which sheet, facing and frame', () => {
  const table = [
    [{ phase: 'watch', direction: -1 }, ['turn', 'left', 3]],
    [{ phase: 'approach', direction: 1, walkDistance: 54, scale: 1 }, ['walk', 'right', 3]],
    [{ phase: 'approach', direction: 1, walkDistance: 72, scale: 2 }, ['walk', 'right', 2]],
    [{ phase: 'approach', direction: 1, walkDistance: NaN, scale: 1 }, ['walk', 'right', 0]],
    [{ phase: 'turn', direction: 1, turnFrom: 0, turnTo: 0 }, ['turn', 'right', 3]],
    [{ phase: 'turn', direction: 1, turnFrom: -1, turnTo: -1 }, ['turn', 'left', 0]],
    [{ phase: 'turn', direction: 1, turnFrom: 0, turnTo: 1, progress: 0 }, ['turn', 'right', 3]],
    [{ phase: 'turn', direction: 1, turnFrom: 0, turnTo: 1, progress: 1 }, ['turn', 'right', 0]],
    [{ phase: 'turn', direction: -1, turnFrom: -1, turnTo: 0, progress: 0.5 }, ['turn', 'left', 2]],
    [{ phase: 'turn', direction: 1, turnFrom: -1, turnTo: 1, progress: 0.25 }, ['turn', 'left', 2]],
    [{ phase: 'turn', direction: 1, turnFrom: -1, turnTo: 1, progress: 0.5 }, ['turn', 'right', 3]],
    [{ phase: 'turn', direction: 1, turnFrom: -1, turnTo: 1, progress: 1 }, ['turn', 'right', 0]],
    [{ phase: 'turn', direction: 1, turnFrom: 'x', turnTo: 1, progress: 1 }, ['turn', 'right', 0]],
    [{ phase: 'settle', direction: -1, progress: 0.6 }, ['turn', 'left', 2]],
    [{ phase: 'crouch', direction: 1 }, ['leap', 'right', 0]],
    [{ phase: 'pounce', direction: 1, frame: 2 }, ['leap', 'right', 1]],
    [{ phase: 'pounce', direction: 1, frame: 3 }, ['leap', 'right', 2]],
    [{ phase: 'recover', direction: 1, progress: 0.49 }, ['leap', 'right', 2]],
    [{ phase: 'recover', direction: 1, progress: 0.5 }, ['leap', 'right', 3]],
    [{ phase: 'bat', direction: 1, frame: 4.7 }, ['toy', 'right', 4]],
    [{ phase: 'bat', direction: 0, frame: 12 }, ['toy', 'right', 7]],
    [{ phase: 'bat', direction: -1, frame: NaN }, ['toy', 'left', 0]],
  ];
  for (const [pose, [atlas, direction, frame]] of table) {
    assert.deepEqual(plain(P.select(pose)), { atlas, direction, frame }, JSON.stringify(pose));
  }
});
