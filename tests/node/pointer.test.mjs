// The pointer rules of the main page (ui/main/pointer.js) on a manual clock: the global pointer
// feed, the chase, the hunt, the startle, presses, lifts, falls, click combos and emotes. A small
// stand-in of the page around the pointer gives it a window, a clamped moveTo and records what the
// cat shows, plays and says.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, evalIn, pageControls, plain } from './harness.mjs';

const TEXT = {
  lift: "喵～拎起长猫条啦，松手即可放下",
  fall: "@_@ 摔成小猫饼了喵…",
  boopAgain: "喵哈哈哈还戳？！",
  boop: "喵？！戳我小脑袋干嘛～",
  tickleDevon: "哈哈哈痒死zu啦！别挠粉肉垫！",
  tickle: "哈哈哈痒死本喵啦！别挠白手套！",
  tantrum: "💢 再戳咬你手指头喵！！",
  cry: "呜呜呜别戳了猫猫错了喵😭",
  love: "嚼嚼…最喜欢你啦喵😍",
};

// The state owner (ui/main/states.js) is the page's own; its sequence table only names the sprite
// sets, which the pointer never draws.
const SPRITE_SETS = `
  const SG = window.MewlarkSceneGeometry;
  const SH = {}, TL = {}, Y1 = {}, Y2 = {}, CL = {}, LD = {}, BK = {}, SQ = {}, PK = {}, GL = {}, DZ = {}, BP = {},
    TK = {}, TT = {}, CY = {}, LV = {};
`;

// The window sits on the ground of a 1920 x 1040 work area; the cat's centre is (95, 215) CSS px
// into the 190 x 305 window, the scene's top-left at (0, 90).
const STAGE = `
  let DPR = 1, winW = 190, winH = 305, monY = 0;
  let workArea = { x: 0, y: 0, width: 1920, height: 1040 };
  let CATCX = 95, CATCY = 215, sceneLeft = 0, sceneTop = 90, GY = 735;
  let winPos = { x: 1000, y: 735 };
  let reducedMotion = false, activePack = { id: 'classic' };
  let mood = 0.7, frameStep = 1, busy = false;
  let playerPreferences = window.MewlarkPlayerPreferences.normalize({}), yarnVisible = false;
  // The areas the pointer hands over to: petting, the toy and the alarm stay still here.
  const petSession = { reset() {} };
  function petStep() {}
  function endPetting() {}
  function stopToy() {}
  function stopAlarm() {}
  const out = [];
  const SEQ_MS = { SHAKE: 1120, BACKUP: 2600, DIZZY: 1680, BOOP: 920, TICKLE: 1320, TANTRUM: 1760, CRY: 2100, LOVE: 1540 };
  function render() {}
  function renderNapNest() {}
  function syncInteractive() { out.push(['interactive', !!grab]); }
  function uiBusy() { return busy; }
  function hint(t, ms) { out.push(['hint', t, ms]); }
  function sndPlay(n) { out.push(['snd', n]); }
  function sndMeow() { out.push(['snd', 'meow']); }
  function spawnHeart() { out.push(['heart']); }
  function jlog(m) { out.push(['log', m]); }
  function fail(step, e) { jlog('ERR ' + step + ': ' + (e && e.message)); }
  // Over the owner's startSeq: the same start, recorded.
  function startSeq(n) { state = n; animStart = Date.now(); animUntil = animStart + SEQ_MS[n]; out.push(['seq', n]); }
  function stride(speed) { return speed * DPR * frameStep; }
  function moveTo(x, y) { winPos = SG.clampMove(x, y, workArea, monY, GY, DPR); }
  function poke() { if (state !== 'SLEEP') return false; state = 'ANNOYED'; return true; }
  const catWrap = { animate() { out.push(['bounce']); } };
  let appWin = { startDragging() { out.push(['startDragging']); return Promise.resolve(); } };
  // What the frame loop would do between clicks: a finished sequence hands back to IDLE.
  function settle() { if (SEQ_MS[state] && Date.now() > animUntil) state = 'IDLE'; }
`;

function page({ dpr = 1 } = {}) {
  const win = loadPage(['ui/scene-geometry.js', 'ui/interaction-model.js', 'ui/player-preferences.js',
    { code: SPRITE_SETS, filename: 'sprite-sets.js' }, 'ui/main/states.js', { code: STAGE, filename: 'stage.js' }, 'ui/main/pointer.js'],
    { fakeTime: true, seed: 7 });
  const { clock } = pageControls(win);
  const ev = (code) => evalIn(win, code);
  ev('startPointerInput()');
  if (dpr !== 1) ev(`DPR = ${dpr}; CATCX = 95 * DPR; CATCY = 215 * DPR; workArea = { x: 0, y: 0, width: 1920 * DPR, height: 1040 * DPR }; GY = 1040 * DPR - 305 * DPR; winPos = { x: 1000 * DPR, y: GY };`);
  const p = {
    win, clock, ev,
    get state() { return ev('state'); },
    set(code) { ev(code); },
    // A sample at desktop (gx, gy), button 0 or 1; the window-relative part follows the window.
    sample(gx, gy, button = 0) { ev(`onCursorSample([${gx}, ${gy}, ${gx} - winPos.x, ${gy} - winPos.y, ${button}])`); },
    // A sample at (dx, dy) logical px from the cat's centre.
    at(dx, dy, button = 0) {
      const c = ev('[winPos.x + CATCX, winPos.y + CATCY, DPR]');
      p.sample(c[0] + dx * c[2], c[1] + dy * c[2], button);
    },
    out() { return plain(ev('out.splice(0)')); },
    tick(ms) { clock.tick(ms); },
    now() { return ev('Date.now()'); },
  };
  return p;
}

const press = (p, pageY = 200) => p.ev(`onStagePress({ button: 0, preventDefault() {}, pageX: 95, pageY: ${pageY} })`);
const release = (p, pageY = 200) => p.ev(`finishGrab({ pageY: ${pageY} })`);
const emotes = (out) => out.filter((e) => e[0] === 'seq').map((e) => e[1]);
const hints = (out) => out.filter((e) => e[0] === 'hint').map((e) => e[1]);

test('samples that are not five finite numbers are ignored', () => {
  const p = page();
  const bad = ['null', '"12"', '{}', '[1, 2, 3, 4]', '[1, 2, 3, 4, 0, 0]', '[1, 2, 3, 4, NaN]', '[1, 2, Infinity, 4, 0]',
    '["1", 2, 3, 4, 0]', '[1, 2, 3, null, 0]'];
  for (const payload of bad) p.ev(`onCursorSample(${payload})`);
  assert.deepEqual(plain(p.ev('[lastEvtAt, cur, rel, ox, oy, lastCur]')), [0, { gx: -1e9, gy: -1e9 }, { x: -1e9, y: -1e9 }, 0, 0, null]);
  p.sample(1100, 900);
  assert.equal(p.ev('lastEvtAt'), p.now());
});

test('the gaze follows the pointer, clamped, but not asleep or dizzy; at rest it wanders', () => {
  const p = page({ dpr: 2 });
  // Window-relative position in CSS px: x - 95, y - 195, over 95.
  const cases = [
    ['IDLE', [95 + 47.5, 195 - 19], [0.5, -0.2]],
    ['IDLE', [1000, -500], [1, -1]],
    ['CHASING', [0, 195], [-1, 0]],
    ['SLEEP', [190, 290], [-1, 0]],
    ['DIZZY', [190, 290], [-1, 0]],
  ];
  for (const [st, [x, y], want] of cases) {
    p.set(`state = '${st}'`);
    p.ev(`onCursorSample([0, 0, ${x * 2}, ${y * 2}, 0])`);
    assert.deepEqual(plain(p.ev('[ox, oy]')).map((v) => Math.round(v * 1000) / 1000), want, `${st} ${x},${y}`);
  }
  p.set("state = 'IDLE'");
  p.tick(2400 * 1);  // rested 2.4 s: the gaze stays
  assert.deepEqual(plain(p.ev('[ox, oy]')), [-1, 0]);
  const seen = new Set();
  for (let i = 0; i < 12; i++) {
    p.tick(2400);
    const [x, y] = plain(p.ev('[ox, oy]'));
    assert.ok([x, y].every((v) => v === -1 || v === 0 || v === 1));
    seen.add(`${x},${y}`);
  }
  assert.ok(seen.size > 2, 'the wandering gaze changes');
});

test('the chase starts and ends by distance, rest, mood and cool-down', () => {
  // [name, setup, pointer offset from the cat centre (logical px), ms since it moved, expect]
  const starts = [
    ['inside the ring', '', [150, 0], 0, 'CHASING'],
    ['at 80', '', [80, 0], 0, 'IDLE'],
    ['just past 80', '', [81, 0], 0, 'CHASING'],
    ['at 180', '', [180, 0], 0, 'IDLE'],
    ['rested 350 ms', '', [150, 0], 350, 'IDLE'],
    ['rested 349 ms', '', [150, 0], 349, 'CHASING'],
    ['mood at 0.35', 'mood = 0.35', [150, 0], 0, 'IDLE'],
    ['in cool-down', 'chaseCool = Date.now() + 5000', [150, 0], 0, 'IDLE'],
    ['over the cat', '', [90, 85], 0, 'IDLE'],
    ['autoMove off', 'AUTO = false', [150, 0], 0, 'IDLE'],
  ];
  for (const dpr of [1, 2]) {
    for (const [name, setup, [dx, dy], rest, want] of starts) {
      const p = page({ dpr });
      p.ev('var AUTO = true');
      p.at(dx + 40, dy);
      p.tick(20);
      p.at(dx, dy);
      p.tick(rest);
      p.set(setup);
      p.ev('chaseFrame(Date.now(), AUTO)');
      assert.equal(p.state, want, `${name} at DPR ${dpr}`);
    }
  }

  // A running chase: each frame runs 2.2 logical px towards the pointer, along the ground only.
  const ends = [
    ['pointer far right', [200, -50], 0, 'CHASING', 2.2],
    ['pointer left', [-200, 0], 0, 'CHASING', -2.2],
    ['within 80', [79, 0], 0, 'IDLE', 0],
    ['beyond 240', [241, 0], 0, 'IDLE', 0],
    ['within 12 horizontally', [11, 100], 0, 'IDLE', 0],
    ['rested 651 ms', [150, 0], 651, 'IDLE', 0],
    ['rested 650 ms', [150, 0], 650, 'CHASING', 2.2],
  ];
  for (const dpr of [1, 2]) {
    for (const [name, [dx, dy], rest, want, step] of ends) {
      const p = page({ dpr });
      p.at(dx + 30, dy);
      p.at(dx, dy);
      p.set("state = 'CHASING'");
      p.tick(rest);
      const before = plain(p.ev('winPos'));
      p.ev('chaseFrame(Date.now(), true)');
      const after = plain(p.ev('winPos'));
      assert.equal(p.state, want, name);
      assert.equal(after.x - before.x, Math.round(step * dpr), name);
      assert.equal(after.y, before.y, name);
      if (want === 'CHASING') assert.equal(p.ev('dirRight'), dx >= 0, name);
      else assert.equal(p.ev('chaseCool'), p.now() + 700, name);
    }
  }
});

test('five quick wide reversals start the hunt; slow or small wiggles never do', () => {
  // [name, DPR, horizontal swing (logical px), ms between reversals, distance from the cat, crouches]
  const cases = [
    ['quick and wide', 1, 30, 150, 200, true],
    ['quick and wide at DPR 2', 2, 30, 150, 200, true],
    ['swing of 14', 1, 14, 150, 200, false],
    ['swing of 15', 1, 15, 150, 200, true],
    ['too slow', 1, 30, 1010, 200, false],
    ['too close', 1, 30, 150, 60, false],
    ['too far', 1, 30, 150, 430, false],
  ];
  for (const [name, dpr, swing, gap, dist, crouches] of cases) {
    const p = page({ dpr });
    let crouchAt = null;
    const sample = (x) => {
      p.at(x, 0);
      if (crouchAt === null && p.state === 'CROUCHING') crouchAt = p.now();
    };
    let x = dist;
    sample(x);
    p.tick(16);
    // One sample of motion, then samples at rest until the next reversal.
    let reversals = 0;
    let dir = 1;
    for (let i = 0; i < 7 && crouchAt === null; i++) {
      x += dir * swing;
      sample(x);
      if (i > 0) reversals++;
      for (let t = 16; t < gap && crouchAt === null; t += 16) { p.tick(16); sample(x); }
      p.tick(16);
      dir = -dir;
    }
    assert.equal(crouchAt !== null, crouches, name);
    if (crouches) {
      assert.equal(reversals, 5, name);
      assert.deepEqual([p.ev('crouchTransUntil') - crouchAt, p.ev('chaseStart') - crouchAt], [450, 450], name);
    }
  }
});

test('a hunt: stalk ramps up, crouches near the pointer, pounces, then plays or idles', () => {
  const p = page();
  p.at(300, 0);
  p.set("state = 'STALK'; chaseStart = Date.now()");
  // The stalk's speed ramps from 0 to 1.15 px a frame over 1200 ms.
  const x0 = p.ev('winPos.x');
  p.tick(600);
  p.at(300, 0);
  p.ev('huntFrame(Date.now())');
  assert.equal(p.ev('winPos.x') - x0, Math.round(0.575));
  p.set('winPos = { x: 1000.0, y: 735 }; moveTo = function (x, y) { winPos = { x: x, y: y }; }');
  p.tick(600);
  p.at(300, 0);
  p.ev('huntFrame(Date.now())');
  assert.ok(Math.abs(p.ev('winPos.x - 1000') - 1.15) < 1e-9);
  assert.equal(p.ev('dirRight'), true);
  // Close to the pointer: crouch for 900 ms with the eyes locked on it.
  p.at(-119, 0);
  p.ev('huntFrame(Date.now())');
  assert.equal(p.state, 'CROUCH');
  assert.equal(p.ev('crouchUntil - Date.now()'), 900);
  p.tick(900);
  p.at(-119, 0);
  p.ev('huntFrame(Date.now())');
  assert.deepEqual([p.state, p.ev('ox')], ['CROUCH', -1]);
  p.tick(1);
  const x1 = p.ev('winPos.x');
  p.ev('frameStep = 2; huntFrame(Date.now())');
  assert.deepEqual([p.state, p.ev('lungeVX'), p.ev('dirRight'), p.ev('pounceUntil - Date.now()')], ['POUNCE', -9, false, 320]);
  assert.equal(p.ev('winPos.x') - x1, -18, 'the lunge step scales with the frame length');
  p.tick(320);
  p.ev('frameStep = 1; huntFrame(Date.now())');
  assert.equal(p.state, 'POUNCE');
  // After the pounce: a roll only with mood above 0.5 and a draw below 0.4.
  const endings = [[0.7, 0.39, 'PLAY'], [0.7, 0.4, 'IDLE'], [0.5, 0.1, 'IDLE']];
  for (const [m, r, want] of endings) {
    p.set(`state = 'POUNCE'; pounceUntil = Date.now() - 1; mood = ${m}; Math.random = () => ${r}; out.length = 0`);
    p.ev('huntFrame(Date.now())');
    assert.equal(p.state, want, `mood ${m} draw ${r}`);
    assert.deepEqual([p.ev('chaseCool - Date.now()'), p.ev('lungeVX')], [2000, 0]);
    if (want === 'PLAY') {
      assert.equal(p.ev('playUntil - Date.now()'), 1600);
      assert.deepEqual(p.out(), [['snd', 'toy']]);
    }
  }
});

test('a stalk is abandoned far away or after a long rest, and waits without live samples', () => {
  const cases = [
    ['beyond 560', [561, 0], 0, 'IDLE'],
    ['at 560', [560, 0], 0, 'STALK'],
    ['rested 2601 ms', [300, 0], 2601, 'IDLE'],
    ['within 18 horizontally', [17, -200], 0, 'CROUCH'],
  ];
  for (const [name, [dx, dy], rest, want] of cases) {
    const p = page();
    p.at(dx + 30, dy);
    p.at(dx, dy);
    p.set("state = 'STALK'; chaseStart = Date.now()");
    // Keep samples alive while the pointer rests.
    for (let t = 0; t < rest; t += 500) { p.tick(Math.min(500, rest - t)); p.at(dx, dy); }
    p.ev('huntFrame(Date.now())');
    assert.equal(p.state, want, name);
    if (want === 'IDLE') assert.equal(p.ev('chaseCool - Date.now()'), 1000, name);
  }
  const p = page();
  p.at(600, 0);
  p.set("state = 'STALK'");
  p.tick(1500);
  const x = p.ev('winPos.x');
  p.ev('huntFrame(Date.now())');
  assert.deepEqual([p.state, p.ev('winPos.x')], ['STALK', x]);
});

test('the pointer rushing at an idle cat makes it back away, at most every 8 s', () => {
  const p = page();
  p.at(200, 0);
  p.ev('startleFrame(Date.now(), true)');
  p.tick(16);
  p.at(150, 0);
  p.ev('startleFrame(Date.now(), true)');
  p.tick(16);
  p.at(109, 0);
  p.ev('startleFrame(Date.now(), true)');
  assert.deepEqual([p.state, p.ev('backupDir'), p.ev('backupCool - Date.now()')], ['BACKUP', -1, 8000]);

  const cases = [
    // [name, previous offset, offset, ms since it moved, cool-down passed, backs away]
    ['from the left', -130, -100, 0, true, 1],
    ['closing by only 14', 120, 106, 0, true, 0],
    ['still outside 110', 140, 110, 0, true, 0],
    ['moved 120 ms ago', 130, 100, 120, true, 0],
    ['in the cool-down', 130, 100, 0, false, 0],
  ];
  for (const [name, before, after, rest, cooled, dir] of cases) {
    const q = page();
    q.set(`backupCool = ${cooled ? 0 : 'Date.now() + 10'}`);
    q.at(before, 0);
    q.ev('startleFrame(Date.now(), true)');
    q.at(after, 0);
    q.tick(rest);
    q.ev('startleFrame(Date.now(), true)');
    assert.equal(q.state, dir ? 'BACKUP' : 'IDLE', name);
    if (dir) assert.equal(q.ev('backupDir'), dir, name);
  }
});

test('click combos: boop or tickle, tantrum on the fourth, cry on the sixth or during a tantrum', () => {
  // [ms since the previous click, release page y, emote, hint]; the scene's top is at page y 90.
  const combos = {
    'quick clicks: the fifth cries while the tantrum plays': [
      [0, 200, 'BOOP', TEXT.boop], [300, 200, 'BOOP', TEXT.boopAgain], [300, 200, 'BOOP', TEXT.boopAgain],
      [300, 200, 'TANTRUM', TEXT.tantrum], [300, 200, 'CRY', TEXT.cry], [300, 200, 'BOOP', TEXT.boop],
    ],
    'slower clicks: tantrum twice, then the sixth cries and the count restarts': [
      [0, 200, 'BOOP', TEXT.boop], [1800, 200, 'BOOP', TEXT.boopAgain], [1800, 200, 'BOOP', TEXT.boopAgain],
      [1800, 200, 'TANTRUM', TEXT.tantrum], [1800, 200, 'TANTRUM', TEXT.tantrum], [1800, 200, 'CRY', TEXT.cry],
      [1800, 200, 'BOOP', TEXT.boop],
    ],
    'paws and belly tickle; 2400 ms apart starts again': [
      [0, 90 + 166, 'TICKLE', TEXT.tickle], [2399, 90 + 165.9, 'BOOP', TEXT.boopAgain],
      [2400, 200, 'BOOP', TEXT.boop], [100, 90 + 215, 'TICKLE', TEXT.tickle],
    ],
  };
  for (const [name, clicks] of Object.entries(combos)) {
    const p = page();
    p.at(0, 0);
    p.tick(3000);
    p.at(0, 0);
    p.out();
    clicks.forEach(([gap, y, seq, text], i) => {
      p.tick(gap);
      p.at(0, 0);
      p.ev('settle()');
      press(p, y);
      release(p, y);
      const o = p.out();
      assert.deepEqual([emotes(o), hints(o)], [[seq], [text]], `${name}: click ${i + 1}`);
    });
  }
  // The emote the guide or chat plays counts too: a click during its tantrum cries.
  const p = page();
  p.at(0, 0);
  p.ev("playEmote('tantrum')");
  press(p);
  release(p);
  assert.deepEqual([p.state, p.ev('pokeCount')], ['CRY', 0]);
  // The rule itself, by count, state and release height.
  const rule = [[1, 'IDLE', 100, 'boop'], [3, 'IDLE', 166, 'tickle'], [4, 'IDLE', 200, 'tantrum'], [5, 'BOOP', 100, 'tantrum'],
    [6, 'IDLE', 200, 'cry'], [9, 'IDLE', 100, 'cry'], [1, 'TANTRUM', 200, 'cry']];
  for (const [n, st, ly, kind] of rule) assert.equal(p.ev(`clickEmote(${n}, '${st}', ${ly})`), kind, `${n} ${st} ${ly}`);
});

test('every emote: its sequence, sound, hearts, mood and hint, in any state', () => {
  const table = [
    // kind, sequence, sounds, hearts, mood change, hint, ms
    ['boop', 'BOOP', ['meow'], 0, 0.02, TEXT.boop, 1500],
    ['tickle', 'TICKLE', ['toy'], 1, 0.03, TEXT.tickle, 1700],
    ['tantrum', 'TANTRUM', ['angry2'], 0, -0.04, TEXT.tantrum, 1900],
    ['cry', 'CRY', ['unhappy'], 0, 0, TEXT.cry, 2200],
    ['dizzy', 'DIZZY', ['land'], 0, 0, TEXT.fall, 2000],
    ['love', 'LOVE', ['yum'], 2, 0.06, TEXT.love, 1800],
  ];
  for (const [kind, seq, sounds, hearts, dm, text, ms] of table) {
    for (const from of ['IDLE', 'SLEEP']) {
      const p = page();
      p.set(`state = '${from}'; annoyUntil = Date.now() + 999; mood = 0.5`);
      p.ev(`playEmote('${kind}')`);
      const o = p.out();
      assert.equal(p.state, seq, kind);
      assert.deepEqual(o.filter((e) => e[0] === 'snd').map((e) => e[1]), sounds, kind);
      assert.equal(o.filter((e) => e[0] === 'heart').length, hearts, kind);
      assert.ok(Math.abs(p.ev('mood') - (0.5 + dm)) < 1e-9, kind);
      assert.deepEqual(o.filter((e) => e[0] === 'hint').map((e) => e.slice(1)), [[text, ms]], kind);
      assert.equal(p.ev('annoyUntil'), 0);
    }
  }
  const p = page();
  p.set("activePack = { id: 'devon' }; mood = 0.99");
  p.ev("playEmote('tickle'); playEmote('love')");
  assert.equal(hints(p.out())[0], TEXT.tickleDevon);
  assert.equal(p.ev('mood'), 1);
  p.set('mood = 0.02');
  p.ev("playEmote('tantrum')");
  assert.equal(p.ev('mood'), 0);
  p.set("state = 'SLEEP'; annoyUntil = 5; out.length = 0");
  p.ev("playEmote('wave'); playEmote('toString')");
  assert.deepEqual([p.state, p.ev('annoyUntil'), p.out()], ['SLEEP', 0, []]);
});

test('a press lifts the cat after 6 px of motion and carries it; a smaller one is a click', () => {
  for (const dpr of [1, 2]) {
    const p = page({ dpr });
    p.at(0, 0);
    p.out();
    press(p);
    assert.deepEqual(p.out(), [['interactive', true]]);
    assert.equal(p.ev('grab !== null'), true);
    p.at(3, 4, 1);  // 5 logical px
    assert.equal(p.state, 'IDLE');
    p.at(6, 0, 1);
    assert.equal(p.state, 'IDLE', `6 px is not yet a lift at DPR ${dpr}`);
    p.at(6, 1, 1);
    assert.equal(p.state, 'LIFTED');
    assert.deepEqual(hints(p.out()), [TEXT.lift]);
    assert.equal(p.ev('document.documentElement.classList.contains("grabbing")'), true);
    // Carried: the cat keeps its hold point under the pointer.
    const hold = plain(p.ev('[grab.ox, grab.oy]'));
    p.sample(700 * dpr, 300 * dpr, 1);
    assert.deepEqual(plain(p.ev('winPos')), { x: 700 * dpr - hold[0], y: 300 * dpr - hold[1] });
    // Put down at mid-height it stays there.
    p.set('Math.random = () => 0.6');
    release(p);
    assert.deepEqual([p.state, p.ev('falling'), p.ev('grab'), plain(p.ev('winPos'))],
      ['IDLE', false, null, { x: 700 * dpr - hold[0], y: 300 * dpr - hold[1] }]);
    assert.equal(p.ev('document.documentElement.classList.contains("grabbing")'), false);
    assert.deepEqual(emotes(p.out()), []);
  }
  // Half the drops shake.
  const p = page();
  p.at(0, 0);
  press(p);
  p.at(20, -300, 1);
  p.set('Math.random = () => 0.49');
  release(p);
  assert.equal(p.state, 'SHAKE');
  // The release can arrive as a sample with the button up, once 60 ms passed; later callers find nothing.
  const q = page();
  q.at(0, 0);
  press(q);
  q.tick(60);
  q.at(0, 0, 0);
  assert.equal(q.ev('grab !== null'), true);
  q.tick(1);
  q.at(0, 0, 0);
  assert.deepEqual([q.ev('grab'), emotes(q.out())], [null, ['BOOP']]);
  release(q);
  assert.deepEqual(emotes(q.out()), []);
});

test('dropped near the top the cat falls to the ground and lands dizzy; a fall ends after 121 steps', () => {
  for (const dpr of [1, 2]) {
    const p = page({ dpr });
    p.at(0, 0);
    press(p);
    p.sample(600 * dpr, 40 * dpr, 1);
    const top = p.ev('winPos.y');
    assert.ok(top < 50 * dpr, 'the window is carried near the top');
    release(p);
    assert.deepEqual([p.state, p.ev('falling')], ['IDLE', true]);
    const ys = [];
    for (let i = 0; i < 200 && p.ev('falling'); i++) { p.tick(16); ys.push(p.ev('winPos.y')); }
    assert.equal(ys.at(-1), p.ev('GY'));
    assert.equal(ys[1] - ys[0], 28 * dpr);
    assert.equal(ys.length, Math.ceil((p.ev('GY') - top) / (28 * dpr)));
    assert.equal(p.state, 'DIZZY');
    const o = p.out();
    assert.deepEqual(o.filter((e) => e[0] === 'snd'), [['snd', 'land']]);
    assert.deepEqual(o.filter((e) => e[0] === 'hint').at(-1), ['hint', TEXT.fall, 2000]);
  }
  // Dropped 50 px below the top: no fall.
  const p = page();
  p.at(0, 0);
  press(p);
  p.set('Math.random = () => 0.9');
  p.sample(600, 50 + p.ev('grab.oy'), 1);
  assert.equal(p.ev('winPos.y'), 50);
  release(p);
  assert.equal(p.ev('falling'), false);
  // Ground far below: the fall gives up after 121 steps and puts the cat on the ground line.
  const q = page();
  q.set('GY = 28 * 1000; winPos = { x: 500, y: 0 }; state = "LIFTED"; grab = { sx: 0, sy: 0, ox: 0, oy: 0, at: 0 }');
  release(q);
  let steps = 0;
  while (q.ev('falling') && steps < 1000) { q.tick(16); steps++; }
  assert.deepEqual([steps, q.ev('winPos.y'), q.state], [121, 28 * 1000, 'DIZZY']);
  // While falling, presses are refused.
  q.set('falling = true; state = "IDLE"; grab = null');
  q.at(0, 0);
  press(q);
  assert.equal(q.ev('grab'), null);
});

test('presses on a sleeping or dizzy cat, and without live samples', () => {
  // Asleep: the poke wakes it angrily; the release plays nothing.
  const p = page();
  p.at(0, 0);
  p.set("state = 'SLEEP'; Math.random = () => 0.5");
  press(p);
  release(p);
  const o = p.out();
  assert.deepEqual([p.state, emotes(o), o.filter((e) => e[0] === 'snd')], ['ANNOYED', [], [['snd', 'angry2']]]);
  // Dizzy: the press ends it, the release is a click.
  p.set("state = 'DIZZY'");
  press(p);
  assert.equal(p.state, 'IDLE');
  release(p);
  assert.deepEqual(emotes(p.out()), ['BOOP']);
  // No sample for 1500 ms: the window manager drags the window instead.
  p.tick(1500);
  press(p);
  assert.deepEqual([p.state, p.ev('grab'), p.ev('nativeDragUntil - Date.now()')], ['LIFTED', null, 600]);
  assert.deepEqual(p.out().filter((e) => e[0] !== 'interactive'), [['log', 'native drag'], ['startDragging']]);
  p.tick(0);
  // A window move pushes the end to 350 ms after it.
  p.tick(500);
  p.set('nativeDragUntil = Date.now() + 350');
  p.tick(340);
  assert.equal(p.state, 'LIFTED');
  p.tick(120);
  assert.deepEqual([p.state, p.ev('nativeDragUntil')], ['IDLE', 0]);
  // A refused drag is logged and the cat still comes back.
  p.set("appWin = { startDragging() { return Promise.reject(new Error('no wm')); } }");
  press(p);
  return Promise.resolve().then(() => new Promise((r) => setImmediate(r))).then(() => {
    assert.deepEqual(p.out().filter((e) => e[0] === 'log'), [['log', 'native drag'], ['log', 'ERR startDragging: no wm']]);
    p.tick(720);
    assert.equal(p.state, 'IDLE');
  });
});

test('the pointer coming over an idle cat bounces it once', () => {
  const p = page();
  p.at(200, 0);
  p.at(0, 40);
  p.at(1, 40);
  p.at(200, 0);
  p.set("state = 'SLEEP'");
  p.at(0, 40);
  p.set("state = 'IDLE'; reducedMotion = true");
  p.at(200, 0);
  p.at(0, 40);
  assert.deepEqual(p.out().filter((e) => e[0] === 'bounce'), [['bounce']]);
});
