// The main page's overlays: one open at a time, the mouse never let through between two of them,
// the Escape chain, and the right-click menu with its items, labels and states.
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

// Every overlay of the main page: its keep name, flag and element, how it is opened and closed
// (page expressions, awaited) and its place in the Escape chain (null: Escape leaves it open).
// A new overlay adds its row here; every test below runs over all rows.
const OVERLAYS = [
  { name: 'ctx', flag: 'ctxOpen', el: 'ctx', open: 'openCtx()', close: 'closeCtx()', escape: null },
  { name: 'guide', flag: 'guideOpen', el: 'guidepanel', open: 'openGuide()', close: 'closeGuide()', escape: 1 },
  { name: 'set', flag: 'setOpen', el: 'setpanel', open: 'openSettings()', close: 'closeSettings()', escape: 2 },
  { name: 'pomo', flag: 'pomoOpen', el: 'pomopanel', open: 'openPomoPanel()', close: 'closePomoPanel()', escape: 3 },
  { name: 'belly', flag: 'bellyOpen', el: 'bellypanel', open: 'openBelly()', close: 'closeBelly()', escape: 4 },
  { name: 'chat', flag: 'chatOpen', el: 'chatbar', open: 'openChat()', close: 'closeChat()', escape: null },
];

async function openMain(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 5, ...options });
  // The last start-up step refreshes the quiet labels.
  await p.page.waitForFunction(() => document.getElementById('miQuiet')?.hasAttribute('aria-checked'));
  return p;
}
const run = (p, expr) => p.page.evaluate(`(async () => { await (${expr}); })()`);
const interactive = async (p) => (await p.calls('set_interactive')).map((c) => c.args.on);
// Which overlays are open, by flag and by what shows.
const openNow = (p) => p.page.evaluate((rows) => ({
  flags: rows.filter((o) => (0, eval)(o.flag)).map((o) => o.name),
  shown: rows.filter((o) => isShown($(o.el))).map((o) => o.name),
}), OVERLAYS);
const only = (...names) => ({ flags: names, shown: names });
// Lets the page finish what an input started: the fake host answers in microtasks, and the
// paused clock runs no timer, so a few round trips see every chain through.
async function settle(p) {
  for (let i = 0; i < 3; i++) await p.page.evaluate(() => Promise.resolve());
}

test('switching from any overlay to any other keeps the mouse; closing the last lets it go', { skip }, async () => {
  const p = await openMain();
  try {
    for (const a of OVERLAYS) {
      for (const b of OVERLAYS) {
        if (a === b) continue;
        await run(p, a.open);
        assert.deepEqual(await openNow(p), only(a.name));
        const mark = (await interactive(p)).length;
        await run(p, b.open);
        assert.deepEqual(await openNow(p), only(b.name), `${a.name} -> ${b.name}`);
        assert.deepEqual((await interactive(p)).slice(mark), [], `${a.name} -> ${b.name}: no interactive switch`);
        await run(p, b.close);
        assert.deepEqual(await openNow(p), only());
        assert.deepEqual((await interactive(p)).slice(mark), [false], `${b.name} closed: the mouse goes back to the mask`);
      }
    }
    assert.deepEqual(await interactive(p), OVERLAYS.flatMap(() => Array(OVERLAYS.length - 1).fill([true, false]).flat()));
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// The waits of the openings, each on a host call the test holds and then answers: the settings'
// fill (the run-at-logon answer), the stomach list before its layout, the keyboard taken before
// the layout, and every opening's interactive switch. [overlay, call, its usual answer].
const WAITS = [
  ['set', 'autostart:is_enabled', { value: false }],
  ['belly', 'stomach_list', { value: [] }],
  ['guide', 'window:set_focus', { value: null }],
  ...OVERLAYS.map((o) => [o.name, 'set_interactive', { value: null }]),
];
// What happens while the opening waits, and which overlay is open after it.
const MEANWHILE = {
  switch: (a, b) => ({ steps: [b.open], after: [b.name] }),
  close: (a) => ({ steps: [a.close], after: [] }),
  anew: (a) => ({ steps: [a.close, a.open], after: [a.name] }),
};

test('an opening that waits stops when its overlay was closed, switched away or opened anew meanwhile', { skip }, async () => {
  const p = await openMain();
  try {
    const row = (name) => OVERLAYS.find((o) => o.name === name);
    for (const [name, call, usual] of WAITS) {
      const a = row(name);
      const b = OVERLAYS[(OVERLAYS.indexOf(a) + 1) % OVERLAYS.length];
      for (const [kind, plan] of Object.entries(MEANWHILE)) {
        const what = `${name} waiting on ${call}, ${kind}`;
        const { steps, after: open } = plan(a, b);
        const from = (await p.calls()).length;
        await p.setAnswer(call, { hold: true });
        await p.page.evaluate((expr) => { window.__opening = (0, eval)(expr); }, a.open);
        let held = -1;
        while (held < 0) held = (await p.calls()).findIndex((c, i) => i >= from && c.name === call);
        await p.setAnswer(call, usual);
        for (const step of steps) await run(p, step);
        const mark = (await p.calls()).length;
        await p.settle(held, usual);
        await run(p, '__opening');
        await settle(p);
        assert.deepEqual(await openNow(p), only(...open), what);
        // Layouts may follow from the panels' resize observer; the mouse and the keyboard may not.
        const late = (await p.calls()).slice(mark).map((c) => c.name);
        assert.deepEqual(late.filter((n) => n === 'set_interactive' || n === 'window:set_focus'), [],
          `${what}: the stale opening took no further step`);
        assert.equal((await interactive(p)).at(-1), open.length > 0, `${what}: the mouse follows what is open`);
        // Escape and the closers work on what shows; the window returns to its own size.
        for (const n of open) await run(p, row(n).close);
        assert.deepEqual(await openNow(p), only(), what);
        assert.deepEqual(await p.page.evaluate(() => [winW, winH, forceIntOn]), [190, 305, false], what);
      }
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// Each overlay's own closing steps run however it closes: by its closer or by another's opening.
test('closing steps run on a switch as on the closer: the held stepper stops, the key field empties, the bubble goes', { skip }, async () => {
  const p = await openMain();
  try {
    for (const how of ['closer', 'switch']) {
      const away = (closer) => run(p, how === 'closer' ? closer : 'openCtx()');
      await run(p, 'openPomoPanel()');
      await p.page.evaluate(() => {
        $('pomoW').value = '25';
        const plus = document.querySelector('#pomopanel .pomoStep[data-field="pomoW"][data-step="1"]');
        plus.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true }));
      });
      await p.clock.runFor(400);
      assert.equal(await p.page.evaluate(() => $('pomoW').value), '27', 'the stepper repeats while held');
      await away('closePomoPanel()');
      await p.clock.runFor(3000);
      assert.equal(await p.page.evaluate(() => $('pomoW').value), '27', `${how}: the repeat stopped`);

      await run(p, 'openSettings()');
      await p.page.evaluate(() => { $('setKey').value = 'sk-typed-not-saved'; });
      await away('closeSettings()');
      assert.equal(await p.page.evaluate(() => $('setKey').value), '', `${how}: the key field emptied`);

      await run(p, 'openChat()');
      await p.page.evaluate(() => showBubble('喵'));
      await p.clock.runFor(10000);
      await away('closeChat()');
      await p.clock.runFor(2499);
      assert.equal(await p.page.evaluate(() => isShown($('bubble'))), true, `${how}: the bubble stays a while`);
      await p.clock.runFor(2);
      assert.equal(await p.page.evaluate(() => isShown($('bubble'))), false, `${how}: and goes 2500 ms after`);
      if (how === 'switch') await run(p, 'closeCtx()');
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a right click on an open panel closes it and opens the menu without letting the mouse through', { skip }, async () => {
  const p = await openMain();
  try {
    for (const o of OVERLAYS.filter((x) => x.name !== 'ctx')) {
      await run(p, o.open);
      const mark = (await interactive(p)).length;
      const box = await p.page.evaluate((id) => { const r = $(id).getBoundingClientRect(); return [r.left + 20, r.top + 8]; }, o.el);
      await p.page.mouse.click(box[0], box[1], { button: 'right' });
      await p.page.waitForFunction(() => ctxOpen);
      await settle(p);
      assert.deepEqual(await openNow(p), only('ctx'), o.name);
      assert.deepEqual((await interactive(p)).slice(mark), [], o.name);
      await run(p, 'closeCtx()');
    }
  } finally {
    await p.close();
  }
});

test('Escape closes the first open panel of the chain, one per press, and never the menu', { skip }, async () => {
  const p = await openMain();
  try {
    const chain = OVERLAYS.filter((o) => o.escape !== null).sort((x, y) => x.escape - y.escape);
    // Every overlay shown at once, by hand, to see which one each press takes.
    await p.page.evaluate((rows) => {
      for (const o of rows) { (0, eval)(`${o.flag} = true`); $(o.el).style.display = 'block'; }
    }, OVERLAYS);
    for (let i = 0; i < chain.length; i++) {
      await p.page.keyboard.press('Escape');
      await settle(p);
      const left = OVERLAYS.filter((o) => !chain.slice(0, i + 1).includes(o)).map((o) => o.name);
      assert.deepEqual(await openNow(p), only(...left), `press ${i + 1}`);
    }
    await p.page.keyboard.press('Escape');
    await settle(p);
    assert.deepEqual(await openNow(p), only(...OVERLAYS.filter((o) => o.escape === null).map((o) => o.name)));
    const prevented = await p.page.evaluate(() => {
      const e = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true, bubbles: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    });
    assert.equal(prevented, false, 'nothing in the chain is open: the key keeps its default');
  } finally {
    await p.close();
  }
});

test('right clicks: on the menu they close it, beside the open menu it opens anew; a left press outside closes it', { skip }, async () => {
  const p = await openMain();
  try {
    await p.page.evaluate(() => {
      window.__spy = [];
      stopAlarm = function () { __spy.push('stopAlarm'); };
      calmCat = function () { __spy.push('calmCat'); };
    });
    const spy = () => p.page.evaluate(() => window.__spy.splice(0));
    const focusCalls = async () => (await p.calls('window:set_focus')).length;
    const menuAt = () => p.page.evaluate(() => { const r = ctxMenu.getBoundingClientRect(); return [r.left, r.top, r.width]; });
    await p.page.mouse.click(10, 295, { button: 'right' });
    await p.page.waitForFunction(() => ctxOpen);
    await settle(p);
    assert.deepEqual(await spy(), ['stopAlarm', 'calmCat']);
    assert.deepEqual(await openNow(p), only('ctx'));
    assert.equal(await focusCalls(), 1, 'the window takes the keyboard');
    const menuBox = await menuAt();
    assert.deepEqual(menuBox, [24, 40, 142]);

    // A right click on the cat: the press closes the menu, its contextmenu opens it again, placed
    // afresh (a stale position is put right) with the cat calmed and the keyboard taken again.
    await p.page.evaluate(() => { ctxMenu.style.left = '60px'; ctxMenu.style.top = '90px'; });
    await p.page.mouse.click(10, 295, { button: 'right' });
    await p.page.waitForFunction(() => ctxOpen && ctxMenu.style.top === '40px');
    await settle(p);
    assert.deepEqual(await openNow(p), only('ctx'), 'a right click outside the open menu leaves it open');
    assert.deepEqual(await spy(), ['stopAlarm', 'calmCat']);
    assert.deepEqual(await menuAt(), [24, 40, 142], 'laid out anew');
    assert.equal(await focusCalls(), 2);
    assert.deepEqual(await interactive(p), [true, false, true]);

    await p.page.mouse.click(menuBox[0] + 20, menuBox[1] + 20, { button: 'right' });
    await settle(p);
    assert.deepEqual(await openNow(p), only(), 'a right click on the menu closes it');
    assert.deepEqual(await spy(), ['stopAlarm']);

    await p.page.mouse.click(10, 295, { button: 'right' });
    await p.page.waitForFunction(() => ctxOpen);
    await p.page.mouse.click(10, 295);
    await settle(p);
    assert.deepEqual(await openNow(p), only(), 'a left press outside closes it');
    assert.deepEqual(await interactive(p), [true, false, true, false, true, false]);

    await p.page.keyboard.press('Escape');
    await run(p, 'openCtx()');
    await p.page.keyboard.press('Escape');
    await settle(p);
    assert.deepEqual(await openNow(p), only('ctx'), 'Escape leaves the menu open');
    // Presses on the menu and the panels stay there; a press beside them reaches the page.
    await p.page.evaluate(() => { window.__reached = 0; document.addEventListener('mousedown', () => window.__reached++); });
    for (const o of OVERLAYS) {
      await run(p, o.open);
      const [x, y] = await p.page.evaluate((id) => { const r = $(id).getBoundingClientRect(); return [r.left + r.width / 2, r.top + 3]; }, o.el);
      await p.page.mouse.click(x, y);
      await settle(p);
      assert.equal(await p.page.evaluate(() => window.__reached), 0, o.name);
      assert.deepEqual(await openNow(p), only(o.name), `a press on ${o.name} leaves it open`);
      await run(p, o.close);
    }
    await p.page.mouse.click(10, 295);
    assert.equal(await p.page.evaluate(() => window.__reached), 1);
  } finally {
    await p.close();
  }
});

test('menu items: labels and states follow quiet mode, the ball, the pomodoro and voice', { skip }, async () => {
  const p = await openMain();
  try {
    const items = () => p.page.evaluate(() => [...ctxMenu.querySelectorAll('.mi')].map((e) =>
      [e.id, isShown(e) ? e.textContent : null, e.getAttribute('aria-disabled') === 'true', e.getAttribute('aria-checked')]));
    await run(p, 'openCtx()');
    assert.deepEqual(await items(), [
      ['miUpd', null, false, null],
      ['miGuide', '🐾 怎么玩', false, null],
      ['miToy', '🧶 玩毛线球', false, null],
      ['miPutToy', '收起毛线球', true, null],
      ['miQuiet', '🌙 勿扰模式', false, 'false'],
      ['miPomo', '🍅 番茄闹钟', false, null],
      ['miBelly', '🐟 猫胃', false, null],
      ['miAsr', '🎤 语音输入', false, null],
      ['miBreed', '✨ 换猫：德文卷毛猫', false, null],
      ['miSet', '⚙️ 设置', false, null],
    ]);
    const badge = () => p.page.evaluate(() => {
      const b = $('quietBadge');
      const s = getComputedStyle(b);
      const r = b.getBoundingClientRect();
      const c = catScene.getBoundingClientRect();
      return { shown: isShown(b), text: b.textContent, pointer: s.pointerEvents, right: c.right - r.right, bottom: c.bottom - r.bottom, size: s.fontSize };
    });
    assert.equal((await badge()).shown, false);

    // The ball out, quiet mode on, a pomodoro running, voice on: labels at the next opening.
    await run(p, 'closeCtx()');
    await p.page.evaluate(() => {
      yarnVisible = true; quietMode = true; pomo = { phase: 'work', until: 0, workM: 25, restM: 5 }; asrOn = true;
      pttLbl = function () { return 'F8'; };
    });
    await run(p, 'openCtx()');
    const on = Object.fromEntries((await items()).map((r) => [r[0], r.slice(1)]));
    assert.deepEqual(on.miToy, ['🧶 拿回毛线球', true, null], 'quiet mode disables the toy whatever the ball does');
    assert.deepEqual(on.miPutToy, ['收起毛线球', false, null]);
    assert.deepEqual(on.miQuiet, ['☀ 结束勿扰', false, 'true']);
    assert.deepEqual(on.miPomo, ['🍅 番茄钟(进行中…)', false, null]);
    assert.deepEqual(on.miAsr, ['🎤 语音(开,按住 F8 说话)', false, null]);
    assert.deepEqual(await badge(), { shown: true, text: '☾ 勿扰', pointer: 'none', right: 5, bottom: 4, size: '10px' });

    await p.page.evaluate(() => { quietMode = false; yarnVisible = false; updateQuietUI(); });
    const off = Object.fromEntries((await items()).map((r) => [r[0], r.slice(1)]));
    assert.deepEqual([off.miToy, off.miPutToy], [['🧶 玩毛线球', false, null], ['收起毛线球', true, null]]);
    assert.equal((await badge()).shown, false);
  } finally {
    await p.close();
  }
});

test('choosing items: each closes the menu its way and calls its part; disabled items do nothing', { skip }, async () => {
  // The welcome hint seen already: only the items' hints show.
  const p = await openMain({ storage: { mewlark_guide_seen: '1' } });
  try {
    await p.page.evaluate(() => {
      window.__spy = [];
      const rec = (name) => function (...a) { __spy.push([name, ...a, ctxOpen, isShown(ctxMenu), __fakeHost.calls.filter((c) => c.name === 'set_interactive').map((c) => c.args.on).join()]); };
      startToy = rec('startToy'); putAwayYarn = rec('putAwayYarn'); selectBreed = rec('selectBreed');
      openGuide = rec('openGuide'); openPomoPanel = rec('openPomoPanel'); openSettings = rec('openSettings');
      setQuiet = function (on) { __spy.push(['setQuiet', on]); quietMode = on; updateQuietUI(); };
    });
    const spy = () => p.page.evaluate(() => window.__spy.splice(0));
    const choose = async (id, how = 'click') => {
      await run(p, 'openCtx()');
      if (how === 'click') await p.page.click('#' + id, { force: true });
      else { await p.page.focus('#' + id); await p.page.keyboard.press(how); }
      await settle(p);
    };
    // Closed by closeCtx before the action: the interactive switch went off.
    await choose('miToy');
    assert.deepEqual(await spy(), [['startToy', false, false, 'true,false']]);
    await p.page.evaluate(() => { yarnVisible = true; });
    await choose('miPutToy', 'Enter');
    assert.deepEqual(await spy(), [['putAwayYarn', false, false, 'true,false,true,false']]);
    // Handed over without closeCtx: the menu is hidden and no switch was sent.
    await choose('miSet');
    assert.deepEqual(await spy(), [['openSettings', false, false, 'true,false,true,false,true']]);
    await run(p, 'closeCtx()');
    for (const [id, name] of [['miGuide', 'openGuide'], ['miPomo', 'openPomoPanel']]) {
      await choose(id, ' ');
      assert.deepEqual((await spy()).map((r) => r[0]), [name]);
      await run(p, 'closeCtx()');
    }
    await choose('miBreed');
    assert.deepEqual((await spy()).map((r) => r.slice(0, 2)), [['selectBreed', 'devon']]);
    await p.page.evaluate(() => { currentBreed = 'devon'; });
    await run(p, 'closeCtx()');
    await choose('miBreed');
    assert.deepEqual((await spy()).map((r) => r.slice(0, 2)), [['selectBreed', 'classic']]);
    await run(p, 'closeCtx()');

    await choose('miBelly', 'Enter');
    assert.deepEqual(await openNow(p), only('belly'));
    await run(p, 'closeBelly()');

    // The quiet item twice: back where it started, the two hints in turn.
    const hints = [];
    for (let i = 0; i < 2; i++) {
      await choose('miQuiet');
      hints.push(await p.page.evaluate(() => [quietMode, ctxOpen, interactionHint.textContent, isShown(interactionHint)]));
    }
    assert.deepEqual(hints, [[true, false, '我安静陪你，提醒还会显示', true], [false, false, '好啦，继续陪你玩', true]]);
    assert.deepEqual((await spy()).map((r) => r.slice(0, 2)), [['setQuiet', true], ['setQuiet', false]]);
    await p.clock.runFor(2399);
    assert.equal(await p.page.evaluate(() => isShown(interactionHint)), true);
    await p.clock.runFor(2);
    assert.equal(await p.page.evaluate(() => isShown(interactionHint)), false, 'for 2400 ms');

    // Disabled: in quiet mode the toy, without a ball the put-away item.
    await p.page.evaluate(() => { quietMode = true; yarnVisible = false; });
    for (const [id, how] of [['miToy', 'click'], ['miPutToy', 'Enter'], ['miToy', ' ']]) {
      await choose(id, how);
      assert.deepEqual(await spy(), [], id);
      assert.deepEqual(await openNow(p), only('ctx'), `${id} leaves the menu open`);
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('keyboard: arrows walk the shown items with a focus ring and highlight', { skip }, async () => {
  const p = await openMain();
  try {
    await run(p, 'openCtx()');
    const focused = () => p.page.evaluate(() => {
      const e = document.activeElement;
      const s = getComputedStyle(e);
      return [e.id, s.outlineStyle, s.outlineWidth, s.outlineColor, s.backgroundColor];
    });
    await p.page.keyboard.press('ArrowDown');
    assert.deepEqual(await focused(), ['miGuide', 'solid', '2px', 'rgb(197, 139, 82)', 'rgb(243, 232, 214)'], 'the hidden update item is skipped');
    await p.page.keyboard.press('ArrowUp');
    assert.equal((await focused())[0], 'miSet', 'and it wraps');
    await p.page.keyboard.press('ArrowUp');
    await p.page.keyboard.press('Enter');
    await settle(p);
    await p.page.waitForFunction(() => localStorage.getItem('mewlark_breed') === 'devon');
    assert.deepEqual(await openNow(p), only(), 'the breed item closes the menu and switches');
    const disabled = await p.page.evaluate(() => getComputedStyle($('miPutToy')).opacity);
    assert.equal(disabled, '0.42');
  } finally {
    await p.close();
  }
});
