// Petting in the real main page over the fake bridge, driven by global-cursor samples on a paused
// clock: strokes over the head and the body, the tail flick, the rest after a long stroke, an
// annoyed cat won over, and the states in which the cat cannot be petted.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const GY = 1080 - 305;
const TEXT = { rest: '让我歇一小会儿喵', tail: '尾巴有点痒喵', head: '再摸摸头…', body: '呼噜呼噜…' };
// Scene rows: across the head, across the body, across the tail.
const ROW = { head: [50, 130, 120], body: [50, 130, 190], tail: [150, 185, 190] };
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

async function openCat() {
  const p = await browser.open('index.html', {
    clock: { time: T0, paused: true }, seed: 5,
    storage: { mewlark_sched: JSON.stringify({ w: true, c: 200 * 60000, a: 0, m: 0.5 }) },
    answers: { 'window:outer_position': { value: { x: 400, y: GY } } },
  });
  await p.waitForCall('window:current_monitor');
  await p.page.waitForFunction('typeof hostStarted !== "undefined" && hostStarted && hasPixels(petHeadFrame) && hasPixels(petBodyFrame)');
  p.ev = (expr) => p.page.evaluate(expr);
  // No chase, startle or welcome hint in the way; hearts and meows recorded with their times.
  await p.ev(`chaseCool = backupCool = Date.now() + 600000; markGuideSeen();
    window.__hearts = []; const heart0 = spawnHeart; spawnHeart = function () { __hearts.push(Date.now()); heart0(); };
    window.__played = []; const play0 = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { __played.push(this.getAttribute('src')); return play0.call(this); }; true`);
  // Samples at scene positions (x, y), each followed by one 16 ms step of the page, in one round
  // trip; answers the state and the time after each step.
  p.samples = (points) => p.page.evaluate(async (pts) => {
    const out = [];
    for (const [sx, sy] of pts) {
      const wx = (sx + sceneLeft) * DPR;
      const wy = (sy + sceneTop) * DPR;
      window.__fakeHost.emit('global-cursor', [winPos.x + wx, winPos.y + wy, wx, wy, 0]);
      await __testClock.runFor(16);
      out.push([state, Date.now()]);
    }
    return out;
  }, points);
  // Every change of state seen after a sample, with its time.
  p.changes = [];
  const note = async (seen, points) => {
    for (const [s, at] of await p.samples(points)) {
      if (seen.at(-1) !== s) seen.push(s);
      if (p.changes.at(-1)?.[0] !== s) p.changes.push([s, at]);
    }
    return seen;
  };
  // Back and forth along a row, 8 px a sample, for ms; answers the states seen in order.
  p.stroke = async (row, ms, seen = []) => {
    const [x0, x1, y] = ROW[row];
    const span = x1 - x0;
    const points = [];
    for (let t = 0, d = 0; t < ms; t += 16, d += 8) {
      const k = d % (2 * span);
      points.push([x0 + (k < span ? k : 2 * span - k), y]);
    }
    return note(seen, points);
  };
  p.hold = async (x, y, ms, seen = []) => {
    const points = [];
    for (let t = 0; t < ms; t += 16) points.push([x, y]);
    return note(seen, points);
  };
  p.hint = () => p.ev("interactionHint.style.display === 'block' ? interactionHint.textContent : null");
  return p;
}

const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);

test('stroking the head: intro, petting with purr and hearts every 650 ms, a better mood; still, it ends', { skip }, async () => {
  const p = await openCat();
  try {
    const seen = await p.stroke('head', 2600);
    assert.deepEqual(seen, ['IDLE', 'PET_INTRO', 'PETTING']);
    assert.deepEqual(await p.ev('[petZone, catPet.dataset.zone, catPet.dataset.phase]'), ['head', 'head', 'active']);
    assert.equal(await p.hint(), TEXT.head);
    const played = await p.ev('__played');
    assert.equal(played.filter((s) => /meow|quotmeowquot/.test(s)).length, 1, 'one meow as petting starts');
    assert.ok(played.includes('sounds/purring.m4a'), 'the purr follows petting');
    assert.equal(await p.ev('SND.purr.paused'), false);
    const hearts = await p.ev('__hearts');
    assert.ok(hearts.length >= 3, `hearts: ${hearts.length}`);
    assert.ok(gaps(hearts).every((g) => g > 650 && g <= 650 + 32), gaps(hearts).join(' '));
    // One reward so far (the stroke is 1 s old, then 4 s between rewards).
    assert.ok(Math.abs(await p.ev('mood') - 0.56) < 1e-9);
    // The pointer stops on the cat: petting ends 800 ms later through the short exit.
    const after = await p.hold(90, 120, 1200);
    assert.deepEqual(after, ['PETTING', 'PET_EXIT', 'IDLE']);
    await p.clock.runFor(800);
    assert.equal(await p.ev('SND.purr.paused'), true, 'the purr stops with petting');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the body has its own hint and slower hearts; moving to the other zone ends petting and starts it again', { skip }, async () => {
  const p = await openCat();
  try {
    await p.stroke('head', 600);
    assert.equal(await p.ev('[state, petZone].join()'), 'PETTING,head');
    await p.ev('__hearts.length = 0');
    const seen = await p.stroke('body', 2600, ['PETTING']);
    assert.deepEqual(seen, ['PETTING', 'PET_EXIT', 'PET_INTRO', 'PETTING']);
    assert.deepEqual(await p.ev('[petZone, catPet.dataset.zone]'), ['body', 'body']);
    assert.equal(await p.hint(), TEXT.body);
    const hearts = await p.ev('__hearts');
    assert.ok(hearts.length >= 2);
    assert.ok(gaps(hearts).every((g) => g > 950 && g <= 950 + 32), gaps(hearts).join(' '));
    // Leaving the cat ends petting at once.
    assert.deepEqual(await p.hold(300, 120, 400, ['PETTING']), ['PETTING', 'PET_EXIT', 'IDLE']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('stroking the tail flicks it for 900 ms, at most once every 3.5 s and only while moving', { skip }, async () => {
  const p = await openCat();
  try {
    assert.deepEqual(await p.hold(170, 190, 500), ['IDLE'], 'a pointer resting on the tail does nothing');
    const t0 = await p.ev('Date.now()');
    p.changes.length = 0;
    const seen = await p.stroke('tail', 4000);
    assert.deepEqual(seen, ['TAIL', 'IDLE', 'TAIL']);
    assert.equal(await p.hint(), TEXT.tail);
    const [[, flick1], [, idle], [, flick2]] = p.changes;
    // Samples and frames come every 16 ms: each time is known to within one step.
    assert.ok(flick1 - t0 <= 16, 'the first moving sample flicks');
    assert.ok(idle - flick1 > 900 - 16 && idle - flick1 <= 900 + 32, `TAIL lasted ${idle - flick1} ms`);
    assert.ok(flick2 - flick1 > 3500 - 16 && flick2 - flick1 <= 3500 + 32, `next flick after ${flick2 - flick1} ms`);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('an annoyed cat stroked actively forgets its annoyance and goes into petting', { skip }, async () => {
  const p = await openCat();
  try {
    await p.ev("state = 'SLEEP'; poke(); true");
    assert.deepEqual(await p.ev('[state, annoyUntil > Date.now()]'), ['ANNOYED', true]);
    const seen = await p.stroke('head', 200);
    assert.deepEqual(seen, ['ANNOYED', 'PET_INTRO']);
    assert.equal(await p.ev('annoyUntil'), 0);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('six seconds of active stroking: the cat asks for a rest, petting ends and stays off for 3.5 s', { skip }, async () => {
  const p = await openCat();
  try {
    const seen = await p.stroke('head', 6500);
    assert.deepEqual(seen, ['IDLE', 'PET_INTRO', 'PETTING', 'PET_EXIT', 'IDLE']);
    assert.equal(await p.hint(), TEXT.rest);
    const during = await p.stroke('head', 3000, ['IDLE']);
    assert.deepEqual(during, ['IDLE'], 'no petting during the rest whatever the pointer does');
    assert.equal(await p.hint(), TEXT.rest);
    const again = await p.stroke('head', 1000, ['IDLE']);
    assert.deepEqual(again, ['IDLE', 'PET_INTRO', 'PETTING'], 'after the rest petting comes back');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('no petting while asleep, drowsy, with a panel open or while the yarn toy plays', { skip }, async () => {
  const cases = [
    ["state = 'SLEEP'", 'SLEEP'],
    ["state = 'DROWSY'; drowsyUntil = Date.now() + 60000", 'DROWSY'],
    ['await openSettings()', 'IDLE'],
    ["__fakeHost.emit('yarn-state', { x: 600, y: 1060, held: false, vx: 0, vy: 0, visible: true })", null],
  ];
  for (const [setup, stays] of cases) {
    const p = await openCat();
    try {
      await p.ev(`(async () => { ${setup}; })()`);
      await p.clock.runFor(16);
      const seen = await p.stroke('head', 800);
      assert.ok(!seen.some((s) => s.startsWith('PET')), `${setup}: ${seen}`);
      if (stays) assert.deepEqual(seen, [stays], setup);
      else assert.equal(await p.ev('toyActive'), true, 'the toy played all along');
      assert.deepEqual(await p.ev('__hearts'), []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});
