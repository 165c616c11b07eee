// The yarn host with the real program under Xvfb split into two monitors: the yarn window made
// and placed by open_yarn, the relayed ball state, moves, bats, the input feed with its
// near/far click-through, and putting the ball away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, onPath, startSession, waitFor } from './harness.mjs';


const skip = e2eSkip() || (!onPath('xrandr') && 'xrandr is not installed');
const TITLE = 'Mewlark yarn';

test('yarn window and ball relay', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  // Two monitors side by side on one screen, and a 40 px panel along the bottom.
  await s.run('xrandr', ['--setmonitor', 'left', '960/254x1080/286+0+0', 'screen']);
  await s.run('xrandr', ['--setmonitor', 'right', '960/254x1080/286+960+0', 'none']);
  await s.run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1920, 1040']);

  const app = await s.launch();
  const main = await app.page('main');
  // The cat plays with a ball within its reach: keep it high up, far from the balls on the floor.
  await waitFor(() => main.evaluate('typeof startupDone === "undefined" || startupDone === true'), { what: 'the main page started' });
  await main.evaluate('typeof moveTo === "function" ? moveTo(100, 100).then(() => true) : true');
  const collect = (page, names) => page.evaluate(`(() => {
    window.__ev = window.__ev || [];
    return Promise.all(${JSON.stringify(names)}.map((n) =>
      mewlarkHost.listenEvent(n, (e) => { __ev.push([e.event, e.payload]); }))).then(() => true);
  })()`);
  const eventsOf = async (page, name) => (await page.evaluate('__ev.slice()')).filter((e) => e[0] === name).map((e) => e[1]);
  await collect(main, ['yarn-state']);

  // The yarn page runs for real: it falls, reports and moves its own window. Every check below
  // uses a ball lying on the floor (the work area's bottom minus the 16 px radius), which the page
  // leaves where it is once it sleeps.
  const FLOOR = 1040 - 16;
  const sleeping = () => yarn.evaluate(`document.getElementById('ball').dataset.sleeping === 'true'`);
  const atRest = (what) => waitFor(sleeping, { what: `the ball at rest ${what}` });
  const statesFrom = async (from) => (await eventsOf(main, 'yarn-state')).slice(from);
  const settledState = async (from) => waitFor(async () => {
    const e = await statesFrom(from);
    const last = e.at(-1);
    return last && last.visible && !last.held && last.vx === 0 && last.vy === 0 ? last : null;
  }, { what: 'a relayed ball at rest' });

  let yarnWin;
  let yarn;
  let rest;
  await t.test('open_yarn makes the yarn window centred on the ball and relays the shown ball', async () => {
    assert.deepEqual(await main.invoke('open_yarn', { x: 500, y: FLOOR }), { ok: true, value: null });
    yarnWin = await s.x.windowByName(TITLE);
    const states = await waitFor(async () => { const e = await eventsOf(main, 'yarn-state'); return e.length ? e : null; },
      { what: 'yarn-state on the main page' });
    assert.deepEqual(states[0], { x: 500, y: FLOOR, held: false, vx: 0, vy: 0, visible: true });
    yarn = await app.page('yarn');
    await collect(yarn, ['yarn-input', 'yarn-bat', 'yarn-hidden', 'yarn-reset']);
    await atRest('after opening');
    assert.deepEqual(await s.x.geometry(yarnWin), { x: 472, y: FLOOR - 28, width: 56, height: 56, mapped: true });
    rest = await settledState(0);
    assert.deepEqual([Math.round(rest.x), Math.round(rest.y)], [500, FLOOR]);
  });

  await t.test('yarn_ready gives the start data with both monitors\' work areas', async () => {
    const r = await yarn.invoke('yarn_ready', {});
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(Object.keys(r.value), ['x', 'y', 'scale', 'areas', 'mouse']);
    assert.deepEqual(r.value.areas, [
      { x: 0, y: 0, width: 960, height: 1040, scale: 1 },
      { x: 960, y: 0, width: 960, height: 1040, scale: 1 },
    ]);
    assert.deepEqual([Math.round(r.value.x), Math.round(r.value.y), r.value.scale], [500, FLOOR, 1]);
    assert.deepEqual(await main.invoke('yarn_ready', {}), { ok: false, value: 'Only the yarn window can call this command' });
  });

  await t.test('yarn-input feeds the pointer; the window takes clicks only near the ball', async () => {
    // Pointer presses: the ball's own handler cancels the mouse events that would follow.
    await yarn.evaluate(`(() => { window.__downs = 0; addEventListener('pointerdown', () => { __downs++; }, true); return true; })()`);
    const settled = async (x, y) => {
      await s.run('xdotool', ['mousemove', String(x), String(y)]);
      await waitFor(async () => (await eventsOf(yarn, 'yarn-input')).filter((i) => i.x === x && i.y === y).length >= 2,
        { what: `two yarn-input samples at ${x},${y}` });
    };
    // A corner of the window is more than 20 px from its centre: the click passes through.
    await settled(472 + 2, FLOOR - 28 + 2);
    const input = (await eventsOf(yarn, 'yarn-input')).at(-1);
    assert.deepEqual(input, { x: 474, y: FLOOR - 26, down: false, scale: 1 });
    await s.run('xdotool', ['click', '1']);
    await settled(500, FLOOR);
    await s.run('xdotool', ['click', '1']);
    await waitFor(() => yarn.evaluate('__downs > 0'), { what: 'the press on the ball' });
    assert.equal(await yarn.evaluate('__downs'), 1, 'the press at the corner went through');
    await s.run('xdotool', ['mousemove', '100', '100']);
    await atRest('after the click');
  });

  await t.test('an accepted bat goes to the yarn page with the stored centre', async () => {
    const from = (await eventsOf(main, 'yarn-state')).length;
    const at = await settledState(from);
    assert.deepEqual(await main.invoke('bat_yarn', { expectedX: at.x + 20, expectedY: at.y + 10, direction: -1 }), { ok: true, value: true });
    assert.deepEqual(await main.invoke('bat_yarn', { expectedX: at.x, expectedY: at.y, direction: 1 }), { ok: true, value: false });
    const bats = await waitFor(async () => { const b = await eventsOf(yarn, 'yarn-bat'); return b.length ? b : null; });
    assert.deepEqual(bats, [{ x: at.x, y: at.y, direction: -1 }]);
    // The page lets the struck ball fly left.
    const flying = await waitFor(async () => (await statesFrom(from)).find((e) => e.vx < 0), { what: 'the ball flying left' });
    assert.ok(flying.vx < 0);
    await atRest('after the bat');
  });

  await t.test('the yarn page\'s reports reach the main page; moves follow the ball', async () => {
    const from = (await eventsOf(main, 'yarn-state')).length;
    const payload = { x: 1300, y: 600, held: false, vx: -20.5, vy: 0, visible: true };
    assert.deepEqual(await yarn.invoke('yarn_state', { payload }), { ok: true, value: null });
    assert.deepEqual(await waitFor(async () => (await statesFrom(from)).find((e) => e.x === 1300), { what: 'the relayed report' }),
      payload);
    assert.deepEqual(await yarn.invoke('move_yarn', { x: 1300, y: FLOOR }), { ok: true, value: null });
    await waitFor(async () => { const g = await s.x.geometry(yarnWin); return g.x === 1272 && g.y === FLOOR - 28; },
      { what: 'the yarn window on the right monitor' });
  });

  await t.test('close_yarn hides the window and relays the stopped ball; later reports are dropped', async () => {
    // The page's own next report stores where it really lies.
    rest = await settledState((await eventsOf(main, 'yarn-state')).length);
    const placed = await s.x.geometry(yarnWin);
    assert.deepEqual(await main.invoke('close_yarn', {}), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 0, { what: 'the yarn window hidden' });
    const hidden = await waitFor(async () => (await eventsOf(main, 'yarn-state')).find((e) => !e.visible), { what: 'the hidden ball' });
    assert.deepEqual(hidden, { x: rest.x, y: rest.y, held: false, vx: 0, vy: 0, visible: false });
    const count = (await eventsOf(main, 'yarn-state')).length;
    assert.equal((await eventsOf(main, 'yarn-state')).at(-1).visible, false, 'no report after the hidden one');
    await waitFor(async () => (await eventsOf(yarn, 'yarn-hidden')).length === 1, { what: 'yarn-hidden' });
    assert.deepEqual(await yarn.invoke('yarn_state', { payload: { x: 1, y: 1, held: false, vx: 0, vy: 0, visible: true } }),
      { ok: true, value: null });
    assert.deepEqual(await main.invoke('bat_yarn', { expectedX: rest.x, expectedY: rest.y, direction: 1 }), { ok: true, value: false });
    // A move still in flight from the page does not bring the window back or move it.
    assert.deepEqual(await yarn.invoke('move_yarn', { x: 200, y: 200 }), { ok: true, value: null });
    assert.equal((await s.x.geometry(yarnWin)).x, placed.x);
    assert.equal((await eventsOf(main, 'yarn-state')).length, count);
  });

  await t.test('hiding the cat takes the ball away', async () => {
    const from = (await eventsOf(main, 'yarn-state')).length;
    assert.deepEqual(await main.invoke('open_yarn', { x: 300, y: FLOOR }), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 1, { what: 'the yarn window shown again' });
    const first = await waitFor(async () => (await statesFrom(from))[0], { what: 'the shown ball relayed' });
    assert.deepEqual(first, { x: 300, y: FLOOR, held: false, vx: 0, vy: 0, visible: true });
    await atRest('after opening again');
    assert.deepEqual(await s.x.geometry(yarnWin), { x: 272, y: FLOOR - 28, width: 56, height: 56, mapped: true });
    assert.deepEqual(await main.settle('mewlarkHost.currentWindow.hide()'), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 0, { what: 'the yarn window hidden by the poller' });
    await waitFor(async () => (await eventsOf(main, 'yarn-state')).at(-1).visible === false, { what: 'the hidden ball relayed' });
    assert.deepEqual(await main.settle('mewlarkHost.currentWindow.show()'), { ok: true, value: null });
  });

  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});
