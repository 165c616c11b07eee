// Petting zones, strokes, rewards, rests and poses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const I = loadPage(['ui/interaction-model.js']).MewlarkInteractions;

test('zones of the scene, tail before head', () => {
  const table = [
    [30, 92, 'head'], [29.9, 100, null], [142, 156, 'tail'], [150, 160, 'tail'], [141, 170, 'body'],
    [156, 100, null], [100, 164.9, 'head'], [100, 165, 'body'], [188, 215, 'tail'], [188.1, 200, null],
    [100, 91.9, null], [100, 215.1, null], [NaN, 100, null], [100, Infinity, null], ['100', 100, null],
  ];
  for (const [x, y, zone] of table) assert.equal(I.petZone(x, y), zone, `${x},${y}`);
});

// Strokes along the head row at y 120 starting from x 40.
function stroke(session, steps) {
  return steps.map(([now, x, y = 120]) => plain(session.sample({ x, y, now })));
}

test('a stroke activates at 35 px of travel and levels up to 140 px', () => {
  const s = I.createPettingSession();
  const out = stroke(s, [[0, 40], [16, 74], [32, 75], [48, 145], [64, 40]]);
  assert.equal(out[0].active, false);
  assert.equal(out[1].active, false, '34 px never activates');
  assert.deepEqual(out[2], { zone: 'head', active: true, level: 0.25, reward: false, resting: false });
  assert.equal(out[3].level, 105 / 140);
  assert.equal(out[4].level, 1);
});

test('a pause over 600 ms, a zone change or time going back restarts the stroke', () => {
  for (const [label, last] of [['pause', [700, 80]], ['back in time', [5, 80]], ['zone', [40, 80, 170]]]) {
    const s = I.createPettingSession();
    stroke(s, [[0, 40], [16, 60]]);
    const [restart] = stroke(s, [last]);
    assert.equal(restart.active, false, label);
    const [after] = stroke(s, [[last[0] + 16, 100, last[2]]]);
    assert.equal(after.level, 20 / 140, `${label}: distance starts again at 0`);
  }
  const s = I.createPettingSession();
  stroke(s, [[100, 40]]);
  assert.equal(s.sample({ x: 80, y: 120, now: NaN }).level, 40 / 140, 'no valid time: the previous one');
});

test('rewards need a 1000 ms stroke, a 4000 ms cooldown and movement', () => {
  const s = I.createPettingSession();
  const steps = [];
  for (let t = 0, x = 40; t <= 5200; t += 100, x = x === 40 ? 120 : 40) steps.push([t, x]);
  const out = stroke(s, steps);
  const rewards = steps.filter((_, i) => out[i].reward).map(([t]) => t);
  assert.deepEqual(rewards, [1000, 5000]);
  const still = I.createPettingSession();
  const o2 = stroke(still, [[0, 40], [100, 120], [500, 40], [1000, 40], [1100, 40]]);
  assert.ok(o2.every((r) => !r.reward), 'a sample that did not move earns nothing');
});

test('after 6000 ms of active stroking the cat rests for 3500 ms', () => {
  const s = I.createPettingSession();
  const steps = [];
  for (let t = 0, x = 40; t <= 6100; t += 100, x = x === 40 ? 120 : 40) steps.push([t, x]);
  const out = stroke(s, steps);
  const first = out.findIndex((r) => r.resting);
  assert.equal(steps[first][0], 6100, 'active from 100 ms, so the rest starts on the first move at 6100');
  assert.deepEqual(out[first], { zone: 'head', active: false, level: 0, reward: false, resting: true });
  const during = stroke(s, [[6200, 40], [9500, 120], [9599, 40]]);
  assert.ok(during.every((r) => r.resting && !r.active));
  assert.equal(stroke(s, [[9600, 120]])[0].resting, false);
  s.reset();
});

test('the tail and leaving the cat never build a stroke', () => {
  const s = I.createPettingSession();
  const out = stroke(s, [[0, 150, 200], [16, 180, 200], [32, 40, 300]]);
  assert.deepEqual(out.map((r) => [r.zone, r.active]), [['tail', false], ['tail', false], [null, false]]);
});

test('petting poses: zone, phase and frame timing', () => {
  const table = [
    [[0, 'head', 'enter'], ['head', 'enter', 0]], [[179, 'tail', 'enter'], ['head', 'enter', 0]],
    [[180, 'body', 'enter'], ['body', 'enter', 1]], [[500, 'body', 'enter', true], ['body', 'enter', 0]],
    [[0, 'head', 'active'], ['head', 'active', 2]], [[540, 'head', 'active'], ['head', 'active', 5]],
    [[720, 'head', 'active'], ['head', 'active', 2]], [[720, 'head', 'active', true], ['head', 'active', 2]],
    [[129, 'head', 'exit'], ['head', 'exit', 6]], [[130, 'head', 'exit'], ['head', 'exit', 7]],
    [[0, 'head', 'exit', true], ['head', 'exit', 7]], [[Infinity, 'head', 'enter'], ['head', 'enter', 1]],
    [[Infinity, 'head', 'exit'], ['head', 'exit', 7]], [[Infinity, 'head', 'active'], ['head', 'active', 2]],
    [[NaN, 'head', 'enter'], ['head', 'enter', 0]], [[-50, 'head', 'bogus'], ['head', 'enter', 0]],
  ];
  for (const [args, [zone, phase, frame]] of table) {
    assert.deepEqual(plain(I.pettingPose(...args)), { zone, phase, frame }, JSON.stringify(args));
  }
});
