// The yarn host with the real program under Xvfb split into two monitors: the yarn window made
// and placed by open_yarn, the relayed ball state, moves, bats, the input feed with its
// near/far click-through, and putting the ball away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

function onPath(cmd) {
  return (process.env.PATH || '').split(':').some((d) => d && fs.existsSync(path.join(d, cmd)));
}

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
  const collect = (page, names) => page.evaluate(`(() => {
    window.__ev = window.__ev || [];
    return Promise.all(${JSON.stringify(names)}.map((n) =>
      mewlarkHost.listenEvent(n, (e) => { __ev.push([e.event, e.payload]); }))).then(() => true);
  })()`);
  const eventsOf = async (page, name) => (await page.evaluate('__ev.slice()')).filter((e) => e[0] === name).map((e) => e[1]);
  await collect(main, ['yarn-state']);

  let yarnWin;
  let yarn;
  await t.test('open_yarn makes the yarn window centred on the ball and relays the shown ball', async () => {
    assert.deepEqual(await main.invoke('open_yarn', { x: 500, y: 400 }), { ok: true, value: null });
    yarnWin = await s.x.windowByName(TITLE);
    assert.deepEqual(await s.x.geometry(yarnWin), { x: 472, y: 372, width: 56, height: 56, mapped: true });
    const states = await waitFor(async () => { const e = await eventsOf(main, 'yarn-state'); return e.length ? e : null; },
      { what: 'yarn-state on the main page' });
    assert.deepEqual(states, [{ x: 500, y: 400, held: false, vx: 0, vy: 0, visible: true }]);
    yarn = await app.page('yarn');
    await collect(yarn, ['yarn-input', 'yarn-bat', 'yarn-hidden', 'yarn-reset']);
  });

  await t.test('yarn_ready gives the start data with both monitors\' work areas', async () => {
    const r = await yarn.invoke('yarn_ready', {});
    assert.equal(r.ok, true, JSON.stringify(r));
    assert.deepEqual(Object.keys(r.value), ['x', 'y', 'scale', 'areas', 'mouse']);
    assert.deepEqual(r.value.areas, [
      { x: 0, y: 0, width: 960, height: 1040, scale: 1 },
      { x: 960, y: 0, width: 960, height: 1040, scale: 1 },
    ]);
    assert.deepEqual([r.value.x, r.value.y, r.value.scale], [500, 400, 1]);
    assert.deepEqual(await main.invoke('yarn_ready', {}), { ok: false, value: 'Only the yarn window can call this command' });
  });

  await t.test('the yarn page\'s reports reach the main page; moves follow the ball', async () => {
    const payload = { x: 1300, y: 600, held: false, vx: -20.5, vy: 0, visible: true };
    assert.deepEqual(await yarn.invoke('move_yarn', { x: 1300, y: 600 }), { ok: true, value: null });
    await waitFor(async () => { const g = await s.x.geometry(yarnWin); return g.x === 1272 && g.y === 572; },
      { what: 'the yarn window on the right monitor' });
    assert.deepEqual(await yarn.invoke('yarn_state', { payload }), { ok: true, value: null });
    await waitFor(async () => (await eventsOf(main, 'yarn-state')).length === 2, { what: 'the relayed report' });
    assert.deepEqual((await eventsOf(main, 'yarn-state'))[1], payload);
  });

  await t.test('an accepted bat goes to the yarn page with the stored centre', async () => {
    assert.deepEqual(await main.invoke('bat_yarn', { expectedX: 1320, expectedY: 610, direction: -1 }), { ok: true, value: true });
    assert.deepEqual(await main.invoke('bat_yarn', { expectedX: 1300, expectedY: 600, direction: 1 }), { ok: true, value: false });
    const bats = await waitFor(async () => { const b = await eventsOf(yarn, 'yarn-bat'); return b.length ? b : null; });
    assert.deepEqual(bats, [{ x: 1300, y: 600, direction: -1 }]);
  });

  await t.test('yarn-input feeds the pointer; the window takes clicks only near the ball', async () => {
    await yarn.evaluate(`(() => { window.__downs = 0; addEventListener('mousedown', () => { __downs++; }); return true; })()`);
    const settled = async (x, y) => {
      await s.run('xdotool', ['mousemove', String(x), String(y)]);
      await waitFor(async () => (await eventsOf(yarn, 'yarn-input')).filter((i) => i.x === x && i.y === y).length >= 2,
        { what: `two yarn-input samples at ${x},${y}` });
    };
    // A corner of the window is more than 20 px from its centre: the click passes through.
    await settled(1272 + 2, 572 + 2);
    const input = (await eventsOf(yarn, 'yarn-input')).at(-1);
    assert.deepEqual(input, { x: 1274, y: 574, down: false, scale: 1 });
    await s.run('xdotool', ['click', '1']);
    await settled(1300, 600);
    await s.run('xdotool', ['click', '1']);
    await waitFor(() => yarn.evaluate('__downs > 0'), { what: 'the press on the ball' });
    assert.equal(await yarn.evaluate('__downs'), 1, 'the press at the corner went through');
  });

  await t.test('close_yarn hides the window and relays the stopped ball; later reports are dropped', async () => {
    assert.deepEqual(await main.invoke('close_yarn', {}), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 0, { what: 'the yarn window hidden' });
    const states = await waitFor(async () => { const e = await eventsOf(main, 'yarn-state'); return e.length === 3 ? e : null; });
    assert.deepEqual(states[2], { x: 1300, y: 600, held: false, vx: 0, vy: 0, visible: false });
    await waitFor(async () => (await eventsOf(yarn, 'yarn-hidden')).length === 1, { what: 'yarn-hidden' });
    assert.deepEqual(await yarn.invoke('yarn_state', { payload: { x: 1, y: 1, held: false, vx: 0, vy: 0, visible: true } }),
      { ok: true, value: null });
    assert.deepEqual(await main.invoke('bat_yarn', { expectedX: 1300, expectedY: 600, direction: 1 }), { ok: true, value: false });
    // A move still in flight from the page does not bring the window back or move it.
    assert.deepEqual(await yarn.invoke('move_yarn', { x: 200, y: 200 }), { ok: true, value: null });
    assert.equal((await s.x.geometry(yarnWin)).x, 1272);
    assert.equal((await eventsOf(main, 'yarn-state')).length, 3);
  });

  await t.test('hiding the cat takes the ball away', async () => {
    assert.deepEqual(await main.invoke('open_yarn', { x: 300, y: 300 }), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 1, { what: 'the yarn window shown again' });
    assert.deepEqual(await s.x.geometry(yarnWin), { x: 272, y: 272, width: 56, height: 56, mapped: true });
    assert.deepEqual(await main.settle('mewlarkHost.currentWindow.hide()'), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 0, { what: 'the yarn window hidden by the poller' });
    const last = (await eventsOf(main, 'yarn-state')).at(-1);
    assert.equal(last.visible, false);
    assert.deepEqual(await main.settle('mewlarkHost.currentWindow.show()'), { ok: true, value: null });
  });

  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});
