// The cat's life in the real main page over the fake bridge, on a fast clock: the frame loop,
// sleep and waking with the nest, calming, and kneading along with typing.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';
import { decodePNG } from '../../tools/art/png.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const MIN = 60000;
const GY = 1080 - 305;   // the ground line of the default 1920x1080 monitor for the 305 px window
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

// The main page on the ground line, started and looping on a paused clock.
async function openLife(options = {}) {
  const { sched, answers = {}, ...rest } = options;
  const p = await browser.open('index.html', {
    clock: { time: T0, paused: true }, seed: 7,
    storage: sched ? { mewlark_sched: JSON.stringify(sched) } : null,
    answers: { 'window:outer_position': { value: { x: 400, y: GY } }, ...answers }, ...rest,
  });
  await p.waitForCall('window:current_monitor');
  await p.page.waitForFunction('typeof hostStarted !== "undefined" && hostStarted');
  p.ev = (expr) => p.page.evaluate(expr);
  p.run = (ms) => p.clock.runFor(ms);
  return p;
}
const logs = async (p) => (await p.calls('js_log')).map((c) => c.args.msg);
const nest = (p) => p.ev('[napShown, +(document.getElementById("napNest").style.opacity || 0)]');

test('the countdown runs out: drowsy, yawn, lie down, sleep in a nest that fades in; the loop slows to 2 Hz', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: 1500, a: 0, m: 0.7 } });
  try {
    assert.deepEqual(await p.ev('[state, countdownMs, mood, wellRested]'), ['IDLE', 1500, 0.7, true]);
    await p.run(1000);
    assert.equal(await p.ev('state'), 'IDLE');
    await p.run(1000);   // the clock run at 2 s finds the countdown spent
    assert.equal(await p.ev('state'), 'DROWSY');
    const drowsyAt = await p.ev('drowsyUntil - 600');
    const t = () => p.ev('Date.now()');
    await p.run(drowsyAt + 125 - (await t()));
    const [shown, half] = await nest(p);
    assert.ok(shown && Math.abs(half - 0.5) < 0.08, `half way into the 250 ms fade: ${half}`);
    await p.run(200);
    assert.deepEqual(await nest(p), [true, 1]);
    const seen = [];
    for (let i = 0; i < 70; i++) {
      await p.run(100);
      const s = await p.ev('state');
      if (seen.at(-1) !== s) seen.push(s);
    }
    assert.deepEqual(seen, ['DROWSY', 'YAWNING', 'LIEDOWN', 'SLEEP'], 'two drowsy phases, then the chain');
    assert.deepEqual(await nest(p), [true, 1]);
    // The mask is rebuilt from decoded pictures, which the page clock does not drive: wait for it.
    await p.page.waitForFunction(() => window.__fakeHost.calls.filter((c) => c.name === 'set_mask').length >= 2,
      null, { timeout: 30_000 });
    // Asleep, one frame every 500 ms.
    await p.ev('window.__frames = 0; const f0 = tickBody; tickBody = function () { window.__frames++; f0(); }');
    await p.run(5000);
    const frames = await p.ev('window.__frames');
    assert.ok(frames >= 9 && frames <= 11, `${frames} frames in 5 s of sleep`);
    assert.ok(await p.ev('accumMs') > 4000);
  } finally {
    await p.close();
  }
});

test('a poke wakes the sleeper cross for 3200 ms; the nest goes at once; mood and countdown follow', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: FULL(), a: 0, m: 0.1 } });
  try {
    assert.equal(await p.ev('poke()'), false, 'awake: nothing to wake');
    await p.ev("state = 'SLEEP'; accumMs = 5000; render()");
    await p.run(600);
    assert.deepEqual(await nest(p), [true, 1]);
    const before = await p.ev('Date.now()');
    assert.equal(await p.ev('poke()'), true);
    assert.deepEqual(await p.ev('[state, annoyUntil - Date.now(), wellRested, accumMs, mood]'), ['ANNOYED', 3200, false, 0, 0]);
    const c = await p.ev('countdownMs');
    assert.ok(c >= 90 * MIN && c <= 150 * MIN, `next sleep after ${c / MIN} min`);
    assert.equal((await nest(p))[0], false, 'no nest while cross');
    await p.run(3150);
    assert.equal(await p.ev('state'), 'ANNOYED');
    await p.run(600);
    assert.equal(await p.ev('state'), 'IDLE');
    assert.ok(await p.ev('Date.now()') - before < 3800);
  } finally {
    await p.close();
  }
});

function FULL() { return 240 * MIN; }

test('a full sleep ends in a stretch, the nest stays 1000 ms then fades out over 250 ms', { skip }, async () => {
  const p = await openLife({ sched: { w: false, c: 5000, a: 0, m: 0.9 } });
  try {
    await p.ev("state = 'SLEEP'; accumMs = 30 * MIN - 1500; render()");
    await p.run(300);
    assert.deepEqual(await nest(p), [true, 1]);
    let waited = 0;
    while ((await p.ev('state')) === 'SLEEP' && waited < 3000) { await p.run(50); waited += 50; }
    assert.deepEqual(await p.ev('[state, wellRested, countdownMs, mood]'), ['STRETCH', true, FULL(), 1]);
    const woke = await p.ev('stretchUntil - 1800');
    const at = async (ms) => { await p.run(woke + ms - (await p.ev('Date.now()'))); return nest(p); };
    assert.deepEqual(await at(900), [true, 1], 'held');
    const [v, mid] = await at(1125);
    assert.ok(v && Math.abs(mid - 0.5) < 0.08, `fading out: ${mid}`);
    assert.deepEqual(await at(1300), [false, 0]);
    await at(1850);
    assert.equal(await p.ev('state'), 'IDLE');
  } finally {
    await p.close();
  }
});

// The scene's pixels, with the page held still; hide lists elements drawn as if absent.
async function sceneShot(p, hide) {
  const box = await p.ev(`(() => { const r = catScene.getBoundingClientRect(); return { x: r.left, y: r.top, width: r.width, height: r.height }; })()`);
  await p.page.evaluate((ids) => { for (const el of ids.map((x) => (0, eval)(x))) el.style.visibility = 'hidden'; }, hide);
  const png = decodePNG(await p.page.screenshot({ clip: box, omitBackground: true }));
  await p.page.evaluate((ids) => { for (const el of ids.map((x) => (0, eval)(x))) el.style.visibility = ''; }, hide);
  return png;
}

// How much of a's cat, above the basket's rim, b shows in the same colour when moved by (dx, dy).
function colourMatch(a, b, dx, dy, rimTop) {
  let n = 0;
  let same = 0;
  for (let y = 0; y < rimTop; y++) {
    for (let x = 0; x < a.width; x++) {
      const o = (y * a.width + x) * 4;
      if (a.data[o + 3] < 200) continue;
      n++;
      const bx = x + dx;
      const by = y + dy;
      if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
      const q = (by * b.width + bx) * 4;
      if (b.data[q + 3] < 200) continue;
      if (Math.abs(a.data[o] - b.data[q]) + Math.abs(a.data[o + 1] - b.data[q + 1]) + Math.abs(a.data[o + 2] - b.data[q + 2]) < 40) same++;
    }
  }
  return same / n;
}

test("waking from a full sleep: the fading nest's stretch frame and the solid stretch frame are one cat in one place", { skip }, async () => {
  for (const breed of ['classic', 'devon']) {
    const p = await openLife({ sched: { w: false, c: 5000, a: 0, m: 0.9 } });
    try {
      if (breed === 'devon') await p.ev("applyBreed('devon', false)");
      await p.ev("state = 'SLEEP'; accumMs = 30 * MIN - 1500; render()");
      let waited = 0;
      while ((await p.ev('state')) === 'SLEEP' && waited < 3000) { await p.run(50); waited += 50; }
      // Mid-fade: both show, the nest at about half its opacity; the paused clock holds the page.
      await p.run((await p.ev('stretchUntil - 1800')) + 1100 - (await p.ev('Date.now()')));
      const seen = await p.ev(`[state, napShown, napNest.dataset.frame, +napNest.style.opacity, ST2.frames.filter((f) => f.style.display === 'block').length]`);
      assert.equal(seen[0], 'STRETCH', breed);
      assert.deepEqual(seen.slice(1, 3), [true, '5'], breed);
      assert.ok(seen[3] > 0.2 && seen[3] < 0.8, `${breed}: fading, ${seen[3]}`);
      assert.equal(seen[4], 1, `${breed}: one stretch frame shows`);
      // Each drawn alone at full strength: the sprite without the nest, the nest without the sprite.
      await p.ev("catScene.style.setProperty('--rest-alpha', '1')");
      const sprite = await sceneShot(p, ['napNest']);
      await p.ev("catScene.style.removeProperty('--rest-alpha'); napNest.style.opacity = '1'");
      const nestOnly = await sceneShot(p, ["ST2.frames.find((f) => f.style.display === 'block')"]);
      // Above the basket's front rim (15 art px of 1.96 px over the nest's ground line at 213).
      const rimTop = Math.floor(213 - 15 * 1.96);
      let best = { r: -1 };
      for (let dy = -20; dy <= 20; dy++) {
        for (let dx = -20; dx <= 20; dx++) {
          const r = colourMatch(sprite, nestOnly, dx, dy, rimTop);
          if (r > best.r) best = { dx, dy, r };
        }
      }
      assert.ok(Math.abs(best.dx) <= 1 && Math.abs(best.dy) <= 1, `${breed}: the nest's cat is off by ${best.dx}, ${best.dy}`);
      assert.ok(colourMatch(sprite, nestOnly, 0, 0, rimTop) >= 0.8, `${breed}: same cat in place`);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  }
});

test('under the full nest the sleep frames are left alone; when it uncovers the cat the current one shows', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: FULL(), a: 0, m: 0.6 } });
  try {
    await p.ev("state = 'SLEEP'; accumMs = 0; render()");
    await p.run(300);
    assert.deepEqual(await nest(p), [true, 1]);
    await p.ev(`window.__poses = []; new MutationObserver((rs) => { for (const r of rs) if (r.target.classList.contains('pose')) __poses.push(r.target.id); })
      .observe(catScene, { attributes: true, subtree: true }); true`);
    const zp = await p.ev('ZP');
    await p.run(3700);   // three sleep-frame switches
    assert.equal(await p.ev('ZP'), 1 - zp);
    assert.deepEqual(await p.ev('__poses'), [], 'nothing hidden under the nest is written');
    // Carried off the ground while asleep: the nest goes and the cat shows the frame of now.
    const drawn = '[catScene.classList.contains("nest-full"), ZP, ...["imSl0", "imSl1"].map((id) => $(id).style.display)]';
    let r = await p.ev(`(onWindowMoved({ payload: { x: winPos.x, y: winPos.y - 200 } }), ${drawn})`);
    for (let i = 0; r[0] && i < 40; i++) { await p.run(16); r = await p.ev(drawn); }
    assert.deepEqual(r, [false, r[1], r[1] ? 'none' : 'block', r[1] ? 'block' : 'none']);
    assert.equal(await p.ev('state'), 'SLEEP');
  } finally {
    await p.close();
  }
});

test('the record is saved every 30 s in order; a restart begins awake and calm', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: 2 * MIN, a: 0, m: 0.5 } });
  try {
    await p.ev("state = 'SLEEP'; render()");
    await p.run(29000);
    assert.equal(await p.ev('localStorage.getItem("mewlark_sched")'), JSON.stringify({ w: true, c: 2 * MIN, a: 0, m: 0.5 }));
    await p.run(1500);
    const rec = JSON.parse(await p.ev('localStorage.getItem("mewlark_sched")'));
    assert.deepEqual(Object.keys(rec), ['w', 'c', 'a', 'm']);
    assert.equal(rec.c, 2 * MIN, 'asleep: the countdown stood still');
    assert.ok(Math.abs(rec.m - (0.5 + 0.1 * 0.02)) < 1e-9, 'one drift step');
    await p.page.reload({ waitUntil: 'load' });
    await p.page.waitForFunction('typeof hostStarted !== "undefined" && hostStarted');
    assert.deepEqual(await p.ev('[state, accumMs, annoyUntil, countdownMs]'), ['IDLE', 0, 0, 2 * MIN]);
  } finally {
    await p.close();
  }
});

test('a throwing frame is logged and the loop goes on; sequences hand over on time', { skip }, async () => {
  const p = await openLife();
  try {
    await p.ev("window.__boom = 2; globalThis.chaseFrame = function () { if (window.__boom-- > 0) throw new Error('boom'); }");
    await p.run(200);
    const errs = (await logs(p)).filter((m) => m.startsWith('tick ERR '));
    assert.deepEqual(errs, ['tick ERR Error: boom', 'tick ERR Error: boom']);
    const at0 = await p.ev('frameAt');
    await p.run(100);
    assert.ok(await p.ev('frameAt') > at0, 'frames keep coming');
    // DIZZY 1680 -> SHAKE 1120 -> IDLE; DROWSY two 600 ms phases -> YAWNING.
    const t0 = await p.ev("startSeq('DIZZY'); Date.now()");
    const stateAt = async (ms) => { await p.run(t0 + ms - (await p.ev('Date.now()'))); return p.ev('state'); };
    assert.equal(await stateAt(1670), 'DIZZY');
    assert.equal(await stateAt(1710), 'SHAKE');
    const shakeAt = await p.ev('animStart') - t0;
    assert.ok(shakeAt > 1680 && shakeAt <= 1700, `SHAKE starts at the frame after the end: ${shakeAt}`);
    assert.equal(await stateAt(shakeAt + 1110), 'SHAKE');
    assert.equal(await stateAt(shakeAt + 1150), 'IDLE');
    await p.ev("state = 'STRETCH'; stretchUntil = Date.now() + 300; render()");
    await p.run(350);
    assert.equal(await p.ev('state'), 'IDLE');
    // While the toy owns the frame nothing else in it runs: the stretch is not ended, no kneading.
    await p.ev("globalThis.tickToy = () => true; state = 'STRETCH'; stretchUntil = Date.now() - 10");
    await p.emit('kbd-activity', true);
    await p.run(300);
    assert.equal(await p.ev('state'), 'STRETCH');
    await p.emit('kbd-activity', false);
    await p.ev('tickToy = () => false');
    await p.run(50);
    assert.equal(await p.ev('state'), 'IDLE');
  } finally {
    await p.close();
  }
});

test('calmCat ends agitated states, leaves sleep and the others, and brings a peeking cat back quietly', { skip }, async () => {
  const p = await openLife();
  try {
    for (const [s, want] of [['ANNOYED', 'IDLE'], ['KNEADING', 'IDLE'], ['DIZZY', 'IDLE'], ['LOVE', 'IDLE'], ['PET_EXIT', 'IDLE'],
      ['SLEEP', 'SLEEP'], ['STRETCH', 'STRETCH'], ['GROOM', 'GROOM'], ['EATING', 'EATING'], ['LIFTED', 'LIFTED'], ['DROWSY', 'DROWSY']]) {
      assert.equal(await p.ev(`state = '${s}'; annoyUntil = Date.now() + 5000; stretchUntil = groomUntil = eatUntil = drowsyUntil = Date.now() + 5000; calmCat(); [state, annoyUntil]`).then((r) => r[0]), want, s);
      assert.equal(await p.ev('annoyUntil'), 0);
    }
    const moves = (await p.calls('window:set_position')).length;
    await p.ev("peekSide = -1; winPos = { x: -150, y: winPos.y }; startSeq('PEEK'); calmCat()");
    assert.deepEqual(await p.ev('[state, winPos.x, bubble.style.display]'), ['IDLE', 10, '']);
    await p.ev("peekSide = 1; startSeq('PEEK'); endPeek(true)");
    assert.deepEqual(await p.ev('[state, winPos.x, bubble.textContent]'), ['IDLE', 1920 - 200, '没…没干什么喵!']);
    assert.ok((await p.calls('window:set_position')).length >= moves + 2);
  } finally {
    await p.close();
  }
});

// Emits one key going down as the poller does: activity, then a tap in the same poll.
async function type(p, n, gap) {
  for (let i = 0; i < n; i++) {
    await p.emit('kbd-activity', true);
    await p.emit('kbd-tap', true);
    await p.run(gap / 2);
    await p.emit('kbd-activity', false);
    await p.run(gap / 2);
  }
}

test('typing: the cat kneads along, a paw per tap, faster typing shows the badge; it stops when typing does', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: FULL(), a: 0, m: 1 } });
  try {
    await p.ev('Math.random = () => 0.5');   // the burst's dice: 0.5 < 0.25 + 0.45 x 1
    await p.emit('kbd-activity', true);
    await p.run(50);
    assert.equal(await p.ev('state'), 'KNEADING');
    await p.emit('kbd-activity', false);
    const shown = () => p.ev("['imKnL', 'imKnR', 'imKnB'].filter((id) => document.getElementById(id).style.display === 'block')");
    const badge = () => p.ev("document.getElementById('turboBadge').style.display === 'block' && document.getElementById('turboBadge').textContent");
    const paws = [];
    for (let i = 0; i < 4; i++) {
      await p.emit('kbd-tap', true);
      await p.run(20);
      paws.push((await shown())[0]);
      await p.run(400);
    }
    assert.deepEqual(paws, ['imKnR', 'imKnL', 'imKnR', 'imKnL'], 'the paws take turns, right first');
    await p.run(200);
    assert.deepEqual(await shown(), ['imKnB'], 'both paws rest between taps');
    assert.equal(await badge(), false, 'slow taps: no badge');
    const hearts0 = await p.ev('hpLayer.children.length');
    await type(p, 6, 120);
    assert.equal(await p.ev('state'), 'KNEADING');
    assert.equal(await badge(), '⚡手速狂飙');
    assert.ok(await p.ev('hpLayer.children.length') > hearts0, 'a heart at the sixth fast tap');
    await p.run(1000);
    assert.equal(await p.ev('state'), 'IDLE', 'keys released: the kneading ends');
  } finally {
    await p.close();
  }
});

test('no feed, a failed dice, push-to-talk and malformed payloads never start kneading', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: FULL(), a: 0, m: 0 } });
  try {
    for (const bad of ['yes', 1, null, { v: true }, [true]]) await p.emit('kbd-activity', bad);
    for (const bad of [false, 'x', null]) await p.emit('kbd-tap', bad);
    await p.run(100);
    assert.deepEqual(await p.ev('[kbd.kbdSupported, state]'), [false, 'IDLE']);
    await p.ev('Math.random = () => 0.3');   // 0.3 >= 0.25 at mood 0: this burst is not kneaded
    await type(p, 5, 100);
    assert.equal(await p.ev('state'), 'IDLE');
    await p.ev('mood = 1');                  // same burst, same dice: now it would pass
    await type(p, 1, 100);
    assert.equal(await p.ev('state'), 'KNEADING');
    await p.ev("calmCat(); pttDown = true");
    await type(p, 3, 100);
    assert.equal(await p.ev('state'), 'IDLE', 'the push-to-talk key keeps it from starting');
    await p.ev('pttDown = false');
    await type(p, 1, 100);
    assert.equal(await p.ev('state'), 'KNEADING');
    await p.ev('pttDown = true');
    await type(p, 1, 100);
    assert.equal(await p.ev('state'), 'KNEADING', 'but does not end a running kneading');
    assert.deepEqual((await logs(p)).filter((m) => m.startsWith('tick ERR ')), []);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('start-up: log lines in order, failed listeners logged by step and the loop still starts', { skip }, async () => {
  const p = await openLife();
  try {
    const l = await logs(p);
    const order = ['engine v6.1 init, DPR=1', 'getCurrentWindow ok', 'listen kbd ok', 'mask 38x61', 'pos ok'];
    assert.deepEqual(order.map((m) => l.indexOf(m)).every((v, i, a) => v >= 0 && (i === 0 || v > a[i - 1])), true, l.join(' | '));
  } finally {
    await p.close();
  }
  // Every listener fails but the ball's: a failure there ends the start-up (the toy's tests).
  const q = await browser.open('index.html', {
    clock: { time: T0, paused: true }, seed: 7,
    answers: { 'window:outer_position': { value: { x: 400, y: GY } }, 'event:listen': { hold: true } },
  });
  q.ev = (expr) => q.page.evaluate(expr);
  q.run = (ms) => q.clock.runFor(ms);
  const settled = new Set();
  while (!(await q.ev("startupDone"))) {
    const calls = await q.page.evaluate(() => window.__fakeHost.calls.map((c, i) => [i, c.name, c.args && c.args.event]));
    for (const [i, name, event] of calls) {
      if (name !== 'event:listen' || settled.has(i)) continue;
      settled.add(i);
      await q.settle(i, event === 'yarn-state' ? { value: null } : { error: 'no events' });
    }
    await q.page.waitForFunction((n) => window.__fakeHost.calls.length > n || startupDone,
      calls.length);
  }
  try {
    const l = await logs(q);
    for (const m of ['ERR listen kbd: no events', 'ERR listen tap: no events', 'ERR listen move: no events']) assert.ok(l.includes(m), m);
    assert.ok(!l.includes('listen kbd ok'));
    const at0 = await q.ev('frameAt');
    await q.run(100);
    assert.ok(await q.ev('frameAt') > at0, 'the loop runs');
  } finally {
    await q.close();
  }
});

test('awake, the loop runs once per frame period from a timer and asks for no animation frame', { skip }, async () => {
  const p = await openLife({ sched: { w: true, c: 240 * 60000, a: 0, m: 0.7 } });
  try {
    await p.run(500);   // the frame period is learnt from the first few animation frames
    assert.equal(await p.ev('framePeriod'), 16);
    await p.ev(`(() => {
      window.__frames = 0;
      window.__asked = 0;
      const body = tickBody;
      tickBody = function () { __frames++; body(); };
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = function (fn) { __asked++; return raf(fn); };
      return true;
    })()`);
    await p.run(1600);
    assert.equal(await p.ev('__frames'), 100);
    assert.equal(await p.ev('__asked'), 0, 'an idle cat asks Chromium for no frame');
    assert.equal(await p.ev('state'), 'IDLE');
  } finally {
    await p.close();
  }
});
