// The renderer, state by state, and the scene's outputs: bubble, hint and sounds.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

async function openScene(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 3, ...options });
  await p.waitForCall('set_mask');
  await p.waitForCall('window:current_monitor');
  return p;
}

// In the page: set the state and its values, render, and report what shows.
function drawn(setup) {
  return `(() => {
    const now = Date.now();
    ${setup};
    render();
    const vis = (el) => el.style.display === 'block';
    const frames = [...document.querySelectorAll('.sp')].filter(vis);
    const singles = ['imKnB', 'imKnL', 'imKnR', 'imSl0', 'imSl1', 'imAng', 'imCro', 'imLif'].filter((id) => vis($(id)));
    return {
      frames: frames.map((e) => e.getAttribute('src').replace(/^sprites\\//, '') + (e.style.transform === 'scaleX(-1)' ? ' mirrored' : '')),
      singles, wrap: vis(catWrap), motion: vis(catMotion) ? catMotion.dataset.direction + ' ' + catMotion.dataset.frame : null,
    };
  })()`;
}

test('each state shows its pose or the right frame of its sequence', { skip }, async () => {
  const p = await openScene();
  try {
    const cases = [
      // setup, frames, singles, catWrap shown
      ["state = 'IDLE'", [], [], true],
      ["state = 'DROWSY'", [], [], true],
      ["startSeq('BOOP'); animStart = now - (3 * 130 + 65)", ['boop/boop04.png'], [], false],
      ["startSeq('BOOP'); animStart = now - 900", ['boop/boop04.png'], [], false],
      ["startSeq('TICKLE'); animStart = now - (4 * 120 + 60)", ['tickle/tickle01.png'], [], false],
      ["startSeq('YAWNING'); animStart = now - 5000", ['yawn2/yawn209.png'], [], false],
      ["startSeq('CLAW'); animStart = now - (9 * 170 + 85)", ['claw/claw10.png'], [], false],
      ["startSeq('LIEDOWN'); animStart = now - 2079", ['liedown/liedown08.png'], [], false],
      ["peekSide = 1; startSeq('PEEK')", ['peek/peek01.png mirrored'], [], false],
      ["peekSide = -1; startSeq('PEEK')", ['peek/peek01.png'], [], false],
      ["fleeDir = 1; startSeq('FLEE'); animStart = now - 160", ['guilty/guilty02.png mirrored'], [], false],
      ["fleeDir = -1; startSeq('FLEE')", ['guilty/guilty01.png'], [], false],
      ["state = 'STRETCH'; stretchUntil = now - 50", ['stretch2/stretch206.png'], [], false],
      ["state = 'STRETCH'; stretchUntil = now + 900", ['stretch2/stretch204.png'], [], false],
      ["state = 'JUMP'; dirRight = true; jumpUntil = now + 450", ['jump/jump03.png mirrored'], [], false],
      ["state = 'PLAY'; dirRight = false; playUntil = now + 1600", ['play/play01.png'], [], false],
      ["state = 'GROOM'; groomStart = now - (7 * 200 + 100)", ['groom/groom02.png'], [], false],
      ["state = 'CHASING'; dirRight = true; WF = 7", ['run/run02.png mirrored'], [], false],
      ["state = 'SLEEP'; ZP = 1", [], ['imSl1'], false],
      ["state = 'SLEEP'; ZP = 0", [], ['imSl0'], false],
      ["state = 'ANNOYED'", [], ['imAng'], false],
      ["state = 'KNEADING'; knPressUntil = now + 100; knSide = 1", [], ['imKnR'], false],
      ["state = 'KNEADING'; knPressUntil = now + 100; knSide = 0", [], ['imKnL'], false],
      ["state = 'KNEADING'; knPressUntil = now - 1", [], ['imKnB'], false],
      ["state = 'STALK'", [], ['imCro'], false],
      ["state = 'LIFTED'", [], ['imLif'], false],
      ["state = 'TOY'", [], [], false],
    ];
    for (const [setup, frames, singles, wrap] of cases) {
      const d = await p.page.evaluate(drawn(setup));
      assert.deepEqual([d.frames, d.singles, d.wrap], [frames, singles, wrap], setup);
    }
    // Walking is drawn from the motion atlas, one step frame per 18 CSS px.
    let d = await p.page.evaluate(drawn("state = 'WANDER'; dirRight = true; wanderWalkDist = 18 * 5 + 1"));
    assert.deepEqual([d.frames, d.motion], [[], 'right 1']);
    d = await p.page.evaluate(drawn("state = 'MIS_GO'; dirRight = false; wanderWalkDist = 18 * 3"));
    assert.deepEqual([d.frames, d.motion], [[], 'left 3']);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the sequence table', { skip }, async () => {
  const p = await openScene();
  try {
    const table = await p.page.evaluate(() => Object.entries(ANIM).map(([k, a]) =>
      [k, a.seq.folder, a.count, a.ms, a.loop, a.dur, a.next]));
    assert.deepEqual(table, [
      ['SHAKE', 'shake', 4, 140, true, 1120, 'IDLE'], ['TAIL', 'tail', 3, 200, true, 2400, 'IDLE'],
      ['YAWN', 'yawn1', 3, 260, false, 780, 'IDLE'], ['YAWNING', 'yawn2', 9, 200, false, 1800, 'LIEDOWN'],
      ['CLAW', 'claw', 10, 170, true, 3400, 'IDLE'], ['LIEDOWN', 'liedown', 8, 260, false, 2080, 'SLEEP'],
      ['BACKUP', 'backup', 10, 130, true, 2600, 'IDLE'], ['POOPING', 'squat', 7, 340, false, 2380, 'FLEE'],
      ['FLEE', 'guilty', 5, 150, true, 2400, 'PEEK'], ['PEEK', 'peek', 4, 260, true, 3200, 'IDLE'],
      ['DIZZY', 'dizzy', 4, 140, true, 1680, 'SHAKE'], ['BOOP', 'boop', 4, 130, false, 920, 'IDLE'],
      ['TICKLE', 'tickle', 4, 120, true, 1320, 'IDLE'], ['TANTRUM', 'tantrum', 4, 110, true, 1760, 'IDLE'],
      ['CRY', 'cry', 4, 140, true, 2100, 'IDLE'], ['LOVE', 'love', 4, 140, true, 1540, 'IDLE'],
    ]);
    const first = await p.page.evaluate(() => { startSeq('TAIL'); return [animStart, animUntil]; });
    await p.clock.runFor(500);
    const [again, st] = await p.page.evaluate(() => { startSeq('TAIL'); return [[animStart, animUntil], state]; });
    assert.equal(first[1] - first[0], 2400);
    assert.deepEqual([again[0] - first[0], again[1] - again[0], st], [500, 2400, 'TAIL'], 'a running sequence restarts');
  } finally {
    await p.close();
  }
});

test('eyes: pupils follow the gaze, blinks and drowsiness close the lids', { skip }, async () => {
  const p = await openScene();
  try {
    const eyes = (setup) => p.page.evaluate(`(() => { ${setup}; render();
      const s = (id) => { const e = $(id).style; return e.display === 'block' ? [e.left, e.top, e.width, e.height].join(' ') : 'hidden'; };
      return { pupA: s('pupA'), pupB: s('pupB'), lid: s('lid'), lidB: s('lidB') }; })()`);
    let e = await eyes("state = 'IDLE'; blinkOn = false; ox = 1; oy = -1");
    // Classic eye 0 at (234.7, 349.7) art units, pupil 104 units, travel 3 px.
    const num = (box) => box.split(' ').map((v) => +parseFloat(v).toFixed(3));
    assert.deepEqual(num(e.pupA), [234.7 * 0.14 - 7.28 + 3, 349.7 * 0.14 - 7.28 - 3, 14.56, 14.56].map((v) => +v.toFixed(3)));
    assert.deepEqual([e.lid, e.lidB], ['hidden', 'hidden']);
    e = await eyes("state = 'IDLE'; blinkOn = true; ox = 0; oy = 0");
    assert.deepEqual([e.pupA, e.pupB], ['hidden', 'hidden'], 'no pupils during a blink');
    const lidA = e.lid.split(' ').map(parseFloat);
    // The classic first lid is centred at x 230, not on the eye at 234.7; 174 x 178 units.
    assert.deepEqual(lidA.map((v) => +v.toFixed(3)), [+((230 - 87) * 0.14).toFixed(3), +((349.7 - 89) * 0.14).toFixed(3), 24.36, 24.92]);
    e = await eyes("state = 'DROWSY'; blinkOn = false");
    assert.equal(e.pupA, 'hidden');
    assert.equal(+parseFloat(e.lid.split(' ')[3]).toFixed(3), +(178 * 0.14 * 0.65).toFixed(3), 'lids droop to 65 %');
    e = await eyes("state = 'KNEADING'");
    assert.deepEqual([e.pupA, e.lid], ['hidden', 'hidden']);
    await p.page.evaluate(() => applyBreed('devon', false));
    e = await eyes("state = 'IDLE'; blinkOn = true");
    assert.equal(+parseFloat(e.lid.split(' ')[0]).toFixed(3), +((268.1 - 51) * 0.14).toFixed(3), 'devon lids sit on its eyes');
    e = await eyes("state = 'IDLE'; blinkOn = false; ox = 1; oy = 0");
    assert.match(e.pupA, / 7\.84px 7\.84px$/);
    assert.equal(+parseFloat(e.pupA).toFixed(3), +(268.1 * 0.14 - 3.92 + 2.3).toFixed(3), 'devon pupils travel 2.3 px');
  } finally {
    await p.close();
  }
});

test('eating: the prop is bitten stage by stage, two crumbs fall at frames 2, 3 and 4, gone at 5', { skip }, async () => {
  const p = await openScene();
  try {
    const steps = await p.page.evaluate(() => {
      state = 'EATING';
      lastEatIdx = -1;
      const out = [];
      for (const e of [0, 1, 2, 2, 3, 4, 5]) {
        eatUntil = Date.now() + 1700 - (e + 0.5) * (1700 / 6);
        render();
        out.push([e, food.style.display, food.style.clipPath, hpLayer.querySelectorAll('.crumb').length]);
      }
      state = 'IDLE';
      render();
      out.push(['idle', food.style.display]);
      return out;
    });
    assert.deepEqual(steps.map((s) => [s[0], s[1], s[3]]), [
      [0, 'block', 0], [1, 'block', 0], [2, 'block', 2], [2, 'block', 2], [3, 'block', 4], [4, 'block', 6], [5, 'none', 6], ['idle', 'none', undefined],
    ]);
    assert.deepEqual(steps.slice(0, 5).map((s) => s[2].slice(0, 12)), ['none', 'none', 'polygon(0px ', 'polygon(0px ', 'polygon(0px ']);
    assert.notEqual(steps[2][2], steps[4][2], 'a deeper bite');
    await p.clock.runFor(900);
    assert.equal(await p.page.evaluate(() => hpLayer.children.length), 0, 'crumbs are removed');
  } finally {
    await p.close();
  }
});

test('a render that changes nothing writes nothing; idle breathing changes the size in whole device pixels', { skip }, async () => {
  const p = await openScene({ deviceScaleFactor: 1.25 });
  try {
    const writes = await p.page.evaluate(() => {
      state = 'IDLE';
      render();
      const mo = new MutationObserver(() => {});
      mo.observe(document.body, { attributes: true, subtree: true, childList: true });
      render();
      render();
      const seen = mo.takeRecords().map((x) => x.target.id || x.target.className);
      mo.disconnect();
      return seen;
    });
    assert.deepEqual(writes, [], 'no style written by a render with nothing new');

    // Over one breath the drawn box keeps whole device pixels and changes a handful of times.
    const seen = new Set();
    for (let k = 0; k < 70; k++) {
      const r = await p.page.evaluate(() => {
        state = 'IDLE';
        blinkOn = false;
        render();
        const b = imIdle.getBoundingClientRect();
        return [b.width * 1.25, b.height * 1.25, catWrap.style.transform];
      });
      assert.ok(Math.abs(r[0] - Math.round(r[0])) < 0.05 && Math.abs(r[1] - Math.round(r[1])) < 0.05, `whole device px: ${r}`);
      seen.add(r[2]);
      await p.clock.runFor(50);
    }
    assert.ok(seen.size > 3 && seen.size < 40, `${seen.size} distinct breathing frames in 3.5 s`);
  } finally {
    await p.close();
  }
});

test('reduced motion: no breathing, no settle, the toy pose is frame 0', { skip }, async () => {
  for (const [reducedMotion, breathing, settles, toyFrame] of [['reduce', false, 0, '0'], ['no-preference', true, 1, '5']]) {
    const p = await openScene({ reducedMotion });
    try {
      const r = await p.page.evaluate(() => {
        state = 'WANDER';
        render();
        state = 'IDLE';
        render();
        displayToyCat({ direction: 'left', frame: 5, phase: 'play' });
        return { t: catWrap.style.transform, anims: catWrap.getAnimations().length, toy: catToy.dataset.frame, rm: reducedMotion };
      });
      assert.equal(r.rm, reducedMotion === 'reduce');
      assert.equal(r.t.startsWith('scale('), breathing, r.t);
      assert.equal(r.anims, settles);
      assert.equal(r.toy, toyFrame);
    } finally {
      await p.close();
    }
  }
});

test('the bubble shows outside text as text, then hides; the hint hides after its time', { skip }, async () => {
  const p = await openScene();
  try {
    const text = '<b>喵</b><img src=x onerror="window.__pwned=1">😺 你好';
    const b = await p.page.evaluate((t) => {
      showBubble(t);
      return { text: bubble.textContent, children: bubble.children.length, shown: isShown(bubble) };
    }, text);
    assert.deepEqual(b, { text, children: 0, shown: true });
    await p.clock.runFor(100);
    assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
    await p.clock.runFor(6000);
    assert.equal(await p.page.evaluate(() => isShown(bubble)), false, 'hidden 6 s later');

    await p.page.evaluate(() => { chatOpen = true; showBubble('一'); showBubble('二'); });
    await p.clock.runFor(7000);
    assert.deepEqual(await p.page.evaluate(() => [isShown(bubble), bubble.textContent]), [true, '二'], 'stays while the chat is open');
    await p.page.evaluate(() => { chatOpen = false; bubble.style.display = 'none'; });

    await p.page.evaluate(() => hint('喵?'));
    await p.clock.runFor(1799);
    assert.equal(await p.page.evaluate(() => isShown(interactionHint)), true);
    await p.clock.runFor(2);
    assert.equal(await p.page.evaluate(() => isShown(interactionHint)), false);
    await p.page.evaluate(() => hint('long', 4500));
    await p.clock.runFor(4400);
    assert.equal(await p.page.evaluate(() => isShown(interactionHint)), true);
  } finally {
    await p.close();
  }
});

test('sounds play only with sound on and quiet mode off; the purr follows petting', { skip }, async () => {
  const p = await openScene();
  try {
    await p.page.evaluate(() => {
      window.__played = [];
      const real = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function () { window.__played.push(this.getAttribute('src')); return real.call(this); };
    });
    const played = () => p.page.evaluate(() => window.__played.splice(0));
    await p.page.evaluate(() => { sndPlay('claw'); quietMode = true; sndPlay('claw'); quietMode = false; soundOn = false; sndPlay('claw'); soundOn = true; });
    assert.deepEqual(await played(), ['sounds/nervous-cat-released-its-claws.mp3']);
    await p.page.evaluate(() => { for (let i = 0; i < 30; i++) sndMeow(); });
    assert.deepEqual([...new Set(await played())].sort(),
      ['sounds/meow.m4a', 'sounds/sound-of-a-cat39s-quotmeowquot-version-2.mp3', 'sounds/the-sound-of-a-cat-quotmeowquot.mp3']);

    // Petting held on whatever the pointer does: only the purr is under test here.
    await p.page.evaluate(() => { endPetting = function () {}; state = 'PETTING'; render(); });
    await p.clock.runFor(400);
    assert.deepEqual(await played(), ['sounds/purring.m4a']);
    await p.page.waitForFunction(() => !SND.purr.paused);
    await p.page.evaluate(() => { quietMode = true; });
    await p.clock.runFor(400);
    assert.equal(await p.page.evaluate(() => SND.purr.paused), true, 'quiet mode pauses the purr');
    await p.page.evaluate(() => { quietMode = false; });
    await p.clock.runFor(400);
    assert.deepEqual(await played(), ['sounds/purring.m4a'], 'and it resumes');
    await p.page.evaluate(() => { state = 'IDLE'; });
    await p.clock.runFor(400);
    assert.equal(await p.page.evaluate(() => SND.purr.paused), true);
  } finally {
    await p.close();
  }
});

test('the bubble resizes from its handles, never below 120 x 40; no handles while a panel is open', { skip }, async () => {
  const p = await openScene({ viewport: { width: 400, height: 500 } });
  try {
    await p.page.evaluate(() => { chatOpen = true; showBubble('喵'); });
    await p.page.waitForFunction(() => layoutRunning === null && handles.length === 8 && handles[7].style.display === 'block');
    const box = () => p.page.evaluate(() => { const r = bubble.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; });
    const drag = async (i, dx, dy) => {
      // The outer half of a handle: the inner half lies under the bubble.
      const h = await p.page.evaluate((k) => {
        const r = handles[k].getBoundingClientRect();
        return [r.left + r.width / 2 + HANDLES[k][0] * 3, r.top + r.height / 2 + HANDLES[k][1] * 3];
      }, i);
      await p.page.mouse.move(h[0], h[1]);
      await p.page.mouse.down();
      await p.page.mouse.move(h[0] + dx, h[1] + dy, { steps: 4 });
      await p.page.mouse.up();
    };
    const [l0, t0, w0, h0] = await box();
    await drag(7, 50, 30);
    assert.deepEqual(await box(), [l0, t0, w0 + 50, h0 + 30], 'bottom-right: 50 x 30 larger');
    // The bubble sits 8 px from the page's left edge: a short pull on its left side.
    await drag(3, -4, 0);
    assert.deepEqual(await box(), [l0, t0, w0 + 54, h0 + 30], 'left side: wider, the left edge stays');
    await drag(4, -1000, 0);
    await drag(6, 0, -1000);
    assert.deepEqual((await box()).slice(2), [120, 40]);
    await p.page.evaluate(() => {
      $('ctx').style.display = 'block';
      placeHandles();
    });
    assert.deepEqual(await p.page.evaluate(() => handles.map((h) => h.style.display)), Array(8).fill('none'));
  } finally {
    await p.close();
  }
});

test('the idle cat blinks for 130 ms every 2.2 to 6 s; the art timers run the frames', { skip }, async () => {
  const p = await openScene();
  try {
    await p.page.evaluate(() => {
      state = 'IDLE';
      window.__lids = [];
      new MutationObserver(() => window.__lids.push([Date.now(), lid.style.display])).observe(lid, { attributes: true });
    });
    await p.clock.runFor(20_000);
    const changes = await p.page.evaluate(() => window.__lids.filter((x, i, a) => i === 0 || x[1] !== a[i - 1][1]));
    const closes = changes.filter((c) => c[1] === 'block').map((c) => c[0]);
    const opens = changes.filter((c) => c[1] === 'none').map((c) => c[0]);
    assert.ok(closes.length >= 3 && closes.length <= 10, `${closes.length} blinks in 20 s`);
    closes.forEach((t, i) => assert.equal(opens.find((o) => o > t) - t, 130, 'each blink lasts 130 ms'));
    closes.slice(1).forEach((t, i) => {
      const gap = t - closes[i];
      assert.ok(gap >= 2200 && gap <= 6000 + 130, `${gap} ms between blinks`);
    });

    // Sleep breathes every 1200 ms and the run frames move every 100 ms, whatever the frame loop does.
    await p.page.evaluate(() => { state = 'SLEEP'; ZP = 0; render(); });
    await p.clock.runFor(1200);
    assert.equal(await p.page.evaluate(() => imSl1.style.display), 'block');
    // With no pointer about, the chase's own frame step would end the run at once: hold it.
    const wf = await p.page.evaluate(() => { window.chaseFrame = () => {}; state = 'CHASING'; render(); return WF; });
    await p.clock.runFor(1000);
    assert.deepEqual(await p.page.evaluate(() => [state, WF]), ['CHASING', wf + 10]);
    await p.page.evaluate(() => { state = 'IDLE'; render(); });
  } finally {
    await p.close();
  }
});
