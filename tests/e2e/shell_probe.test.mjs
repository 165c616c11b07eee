// The real shell with the windows the program makes later (yarn, a dropping window), through the
// shell probe: broadcast events and the per-window grants.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip({ probe: true });
const POOP = 'poop1712345678901';

test('shell probe: events and grants across windows', { skip }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch({ probe: true });
  await app.waitForLine(/^\[mewlark\] probe windows ready$/);
  const [main, yarn, poop] = await Promise.all(['main', 'yarn', POOP].map((l) => app.page(l)));

  await t.test('an event reaches every window listening, in the order emitted', async () => {
    const listenAll = (p) => p.evaluate(`(async () => {
      window.got = [];
      window.stopPing = await mewlarkHost.listenEvent('probe-ping', (e) => got.push(e));
      await mewlarkHost.listenEvent('probe-sync', (e) => got.push(e));
      return true;
    })()`);
    await listenAll(yarn);
    await listenAll(poop);
    const emit = (event, payload) => main.invoke('probe_emit', { event, payload });

    for (const n of [1, 2.5, 3]) assert.deepEqual(await emit('probe-ping', { n, text: '喵' }), { ok: true, value: null });
    await emit('probe-sync', null);
    const expected = [
      { event: 'probe-ping', payload: { n: 1, text: '喵' } },
      { event: 'probe-ping', payload: { n: 2.5, text: '喵' } },
      { event: 'probe-ping', payload: { n: 3, text: '喵' } },
      { event: 'probe-sync', payload: null },
    ];
    for (const p of [yarn, poop]) {
      const got = await waitFor(async () => { const g = await p.evaluate('got'); return g.length >= 4 ? g : null; },
        { what: 'four events' });
      assert.deepEqual(got, expected);
    }

    // After unlistening in yarn, only poop still hears the ping; the sync event marks the end.
    await yarn.evaluate('stopPing(); got.length = 0; true');
    await poop.evaluate('got.length = 0; true');
    await emit('probe-ping', { n: 4 });
    await emit('probe-sync', 'end');
    const yarnGot = await waitFor(async () => { const g = await yarn.evaluate('got'); return g.length ? g : null; });
    assert.deepEqual(yarnGot, [{ event: 'probe-sync', payload: 'end' }]);
    const poopGot = await waitFor(async () => { const g = await poop.evaluate('got'); return g.length >= 2 ? g : null; });
    assert.deepEqual(poopGot, [{ event: 'probe-ping', payload: { n: 4 } }, { event: 'probe-sync', payload: 'end' }]);
  });

  await t.test('yarn may query its window but not move, resize, show, hide or use run at logon', async () => {
    const before = await s.x.geometry(await s.x.windowByName('yarn'));
    const refused = ['currentWindow.setSize({ width: 80, height: 90 })', 'currentWindow.setPosition({ x: 5, y: 5 })',
      'currentWindow.hide()', 'currentWindow.show()', 'currentWindow.setFocus()', 'currentWindow.startDragging()',
      'autostart.enable()', 'autostart.isEnabled()'];
    for (const op of refused) {
      const r = await yarn.settle(`mewlarkHost.${op}`);
      assert.equal(r.ok, false, `yarn: ${op} must be refused`);
      assert.equal(typeof r.value, 'string');
      assert.notEqual(r.value, '');
    }
    for (const op of ['currentWindow.outerPosition()', 'currentWindow.innerSize()', 'currentMonitor()', 'availableMonitors()']) {
      const r = await yarn.settle(`mewlarkHost.${op}`);
      assert.equal(r.ok, true, `yarn: ${op} is allowed: ${JSON.stringify(r.value)}`);
    }
    // Nothing above changed the window: same place, same size, still shown.
    assert.deepEqual(await s.x.geometry(await s.x.windowByName('yarn')), before);
    assert.equal(before.width, 56);
  });

  await t.test('a dropping window may resize and move itself', async () => {
    const id = await s.x.windowByName(POOP);
    assert.equal((await s.x.geometry(id)).width, 56);
    assert.deepEqual(await poop.settle('mewlarkHost.currentWindow.setSize({ width: 80, height: 90 })'), { ok: true, value: null });
    await waitFor(async () => { const g = await s.x.geometry(id); return g.width === 80 && g.height === 90; },
      { what: 'the dropping window at 80x90' });
    assert.deepEqual(await poop.settle('mewlarkHost.currentWindow.setPosition({ x: 300, y: 200 })'), { ok: true, value: null });
    await waitFor(async () => { const g = await s.x.geometry(id); return g.x === 300 && g.y === 200; },
      { what: 'the dropping window at 300,200' });
    assert.deepEqual(await poop.settle('mewlarkHost.currentWindow.outerPosition()'), { ok: true, value: { x: 300, y: 200 } });
  });

  await t.test('the main page may resize its window although the user cannot', async () => {
    const id = await s.x.windowByName('Mewlark');
    assert.deepEqual(await main.settle('mewlarkHost.currentWindow.setSize({ width: 200, height: 320 })'), { ok: true, value: null });
    await waitFor(async () => { const g = await s.x.geometry(id); return g.width === 200 && g.height === 320; },
      { what: 'the main window at 200x320' });
  });

  await t.test('a worker task creates a window and queries it; a taken label is refused', async () => {
    assert.deepEqual(await main.invoke('probe_task_window', { label: 'poop1' }),
      { ok: true, value: { width: 56, height: 56, onLoop: false } });
    await s.x.windowByName('poop1');
    assert.deepEqual(await main.invoke('probe_task_window', { label: 'yarn' }),
      { ok: false, value: 'a window with label `yarn` already exists' });
  });

  await t.test('answers meant for the page before a reload settle nothing in the page after it', async () => {
    // The old page leaves 40 calls to be answered late, then the page reloads and the new one
    // keeps 80 calls waiting: had call ids restarted with the page, late answers would meet them.
    const from = app.mark();
    await yarn.evaluate(`for (let i = 0; i < 40; i++) mewlarkHost.invokeCommand('probe_late', { ms: 1500 }); location.reload(); true`)
      .catch(() => {});  // the reload may cut the evaluation's answer
    const fresh = await waitFor(async () => {
      const p = await app.page('yarn');
      return (await p.evaluate('window.got === undefined && document.readyState === "complete"').catch(() => false)) ? p : null;
    }, { what: 'the reloaded yarn page' });
    await fresh.evaluate(`window.holds = []; for (let i = 0; i < 80; i++) {
      const h = { settled: null }; holds.push(h);
      mewlarkHost.invokeCommand('probe_hold').then((v) => { h.settled = v; });
    } true`);
    await waitFor(() => app.lines.slice(from).filter((l) => l.text === '[mewlark] probe late answered').length === 40,
      { what: '40 late answers' });
    assert.deepEqual(await main.invoke('js_log', { msg: 'after late answers' }), { ok: true, value: null });
    assert.equal(await fresh.evaluate('holds.filter((h) => h.settled !== null).length'), 0);
    assert.deepEqual(await main.invoke('probe_release'), { ok: true, value: 80 });
    const settled = await waitFor(async () => {
      const v = await fresh.evaluate('holds.map((h) => h.settled)');
      return v.every((x) => x !== null) ? v : null;
    }, { what: 'the held calls answered' });
    assert.deepEqual(settled, Array(80).fill('released'));
  });

  await t.test('an answer that comes after its window closed is dropped; the rest goes on', async () => {
    const from = app.mark();
    await poop.evaluate(`window.late = mewlarkHost.invokeCommand('probe_late', { ms: 700 }); true`);
    assert.deepEqual(await main.invoke('probe_close', { label: POOP }), { ok: true, value: null });
    await waitFor(async () => (await s.x.windowsByName(POOP)).length === 0, { what: 'the dropping window gone' });
    await app.waitForLine(/^\[mewlark\] probe late answered$/, { from });
    assert.deepEqual(await main.invoke('js_log', { msg: 'still answering' }), { ok: true, value: null });
    // Late answers still pending when the program quits go nowhere either.
    await main.evaluate(`mewlarkHost.invokeCommand('probe_late', { ms: 300 }); true`);
  });

  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});
