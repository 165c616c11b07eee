// The cat window on the desktop: placement, click-through by the hit mask, the global pointer
// feed, the keyboard signals and the push-to-talk key, with the real program under Xvfb.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { e2eSkip, onPath, startBelow, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip() || (!onPath('xev') && 'xev is not installed');



function startDetached(t, cmd, args, env) {
  const child = spawn(cmd, args, { env, detached: true, stdio: 'ignore' });
  t.after(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} });
  return child;
}

// 38 × 61 cells of 5 px; the cat occupies columns 10..29 of rows 30..60.
function catMask() {
  const rows = [];
  for (let r = 0; r < 61; r++) {
    let row = '';
    for (let c = 0; c < 38; c++) row += r >= 30 && c >= 10 && c < 30 ? '1' : '0';
    rows.push(row);
  }
  return { cols: 38, rows: 61, scale: 5, mask: rows };
}

test('desktop presence of the cat window', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  await s.run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1920, 1040']);
  const presses = startBelow(t, s.env);
  await s.x.windowByName('below');

  const app = await s.launch();
  const main = await app.page('main');
  const cat = await s.x.windowByName('Mewlark');
  // The cat chases and shies from the pointer; here its window must stay put.
  await waitFor(() => main.evaluate("typeof chaseCool === 'number' && (chaseCool = backupCool = nextWanderAt = Date.now() + 3600000)"),
    { what: 'the pointer games held off' });

  // Every event the page hears, in order.
  await main.evaluate(`(() => {
    window.__ev = [];
    window.__downs = 0;
    window.__ups = 0;
    addEventListener('mousedown', () => { __downs++; });
    addEventListener('mouseup', () => { __ups++; });
    return Promise.all(['global-cursor', 'kbd-activity', 'kbd-tap', 'ptt-state'].map((n) =>
      mewlarkHost.listenEvent(n, (e) => { __ev.push([e.event, e.payload]); }))).then(() => true);
  })()`);
  const events = () => main.evaluate('__ev.slice()');
  const names = async (from) => (await events()).slice(from).map(([n, p]) => `${n} ${p}`)
    .filter((e) => !e.startsWith('global-cursor'));

  // Waits until the poller has finished a whole cycle with the pointer at (x, y): two samples taken
  // after this move (each cycle sends its sample before it switches click-through). Samples from an
  // earlier visit to the same point prove nothing about where the pointer is now.
  async function pointerSettled(x, y) {
    const from = (await events()).length;
    await s.run('xdotool', ['mousemove', String(x), String(y)]);
    const at = (e) => e[0] === 'global-cursor' && e[1][0] === x && e[1][1] === y;
    await waitFor(async () => (await events()).slice(from).filter(at).length >= 2, { what: `two samples at ${x},${y}` });
  }

  await t.test('sits at the bottom right of the work area, 48 px from its right edge', async () => {
    const g = await waitFor(async () => {
      const geo = await s.x.geometry(cat);
      return geo.x === 1682 && geo.y === 735 ? geo : null;
    }, { what: 'the window at (1682, 735)' });
    assert.equal(g.width, 190);
    assert.equal(g.height, 305);
  });

  await t.test('global-cursor carries the pointer and the left button', async () => {
    await pointerSettled(1702, 811);
    const sample = (await events()).filter((e) => e[0] === 'global-cursor').at(-1)[1];
    assert.deepEqual(sample, [1702, 811, 20, 76, 0]);
    await s.run('xdotool', ['mousedown', '1']);
    await waitFor(async () => (await events()).some((e) => e[0] === 'global-cursor' && e[1][4] === 1),
      { what: 'a sample with the button held' });
    await s.run('xdotool', ['mouseup', '1']);
    await app.waitForLine(/^\[mewlark\] hb cursor=\(\d+,\d+\) win=\(1682,735\) rel=\(-?\d+,-?\d+\) mask=(true|false) inside=(true|false)$/,
      { timeout: 15_000 });
  });

  await t.test('a click on a transparent part reaches the window below; inside the mask, the page', async () => {
    // The page sends its own first mask; this one must arrive after it.
    await app.waitForLine(/^\[mewlark:js\] mask 38x61$/);
    assert.deepEqual(await main.invoke('set_mask', catMask()), { ok: true, value: null });
    await app.waitForLine(/^\[mewlark\] set_mask received: 38x61 scale=5$/);

    await pointerSettled(1682 + 5, 735 + 5);
    const before = presses.length;
    await s.run('xdotool', ['click', '1']);
    await waitFor(() => presses.length > before, { what: 'the press below the cat' });
    assert.deepEqual(presses.at(-1), [1687, 740]);

    const downs = await main.evaluate('__downs');
    const ups = await main.evaluate('__ups');
    await pointerSettled(1682 + 100, 735 + 250);
    await s.run('xdotool', ['click', '1']);
    await waitFor(async () => (await main.evaluate('__downs')) > downs, { what: 'the press on the page' });
    assert.equal(presses.length, before + 1, 'nothing more reached the window below');
    // While a press on the cat lasts the page holds the whole window for the mouse: wait for the
    // release, then for the host to have taken the page's call that gives the mouse back to the
    // mask (a later call on the same bridge is answered after it).
    await waitFor(async () => (await main.evaluate('__ups')) > ups, { what: 'the release on the page' });
    assert.deepEqual(await main.invoke('js_log', { msg: 'click on the cat done' }), { ok: true, value: null });

    // Back outside: the desktop gets the clicks again.
    await pointerSettled(1682 + 5, 735 + 5);
    await s.run('xdotool', ['click', '1']);
    await waitFor(() => presses.length > before + 1, { what: 'the second press below the cat' });
  });

  await t.test('set_interactive makes the whole window take the mouse', async () => {
    assert.deepEqual(await main.invoke('set_interactive', { on: true }), { ok: true, value: null });
    const downs = await main.evaluate('__downs');
    const before = presses.length;
    await pointerSettled(1682 + 5, 735 + 6);
    await s.run('xdotool', ['click', '1']);
    await waitFor(async () => (await main.evaluate('__downs')) > downs, { what: 'the press on the page' });
    assert.equal(presses.length, before);
    assert.deepEqual(await main.invoke('set_interactive', { on: false }), { ok: true, value: null });
  });

  await t.test('held keys give kbd-activity and kbd-tap; the push-to-talk key gives ptt-state', async () => {
    let from = (await events()).length;
    await s.run('xdotool', ['keydown', 'a']);
    await waitFor(async () => (await names(from)).length >= 2, { what: 'activity and tap' });
    assert.deepEqual(await names(from), ['kbd-activity true', 'kbd-tap true']);
    await s.run('xdotool', ['keyup', 'a']);
    await waitFor(async () => (await names(from)).includes('kbd-activity false'), { what: 'activity off' });
    assert.deepEqual(await names(from), ['kbd-activity true', 'kbd-tap true', 'kbd-activity false']);

    from = (await events()).length;
    await s.run('xdotool', ['keydown', 'grave']);  // the default push-to-talk key
    await waitFor(async () => (await names(from)).includes('ptt-state true'), { what: 'ptt on' });
    assert.deepEqual(await names(from), ['kbd-activity true', 'kbd-tap true', 'ptt-state true']);
    await s.run('xdotool', ['keyup', 'grave']);
    await waitFor(async () => (await names(from)).includes('ptt-state false'), { what: 'ptt off' });
    assert.deepEqual((await names(from)).slice(3), ['kbd-activity false', 'ptt-state false']);

    assert.deepEqual(await main.invoke('set_ptt_key', { key: 'F8' }), { ok: true, value: null });
    await app.waitForLine(/^\[mewlark\] ptt key -> F8$/);
    from = (await events()).length;
    await s.run('xdotool', ['keydown', '74']);  // F8 by keycode
    await waitFor(async () => (await names(from)).includes('ptt-state true'), { what: 'F8 ptt on' });
    await s.run('xdotool', ['keyup', '74']);
    await waitFor(async () => (await names(from)).includes('ptt-state false'), { what: 'F8 ptt off' });
  });

  await t.test('with no tray host the program logs that once and keeps running', async () => {
    const trayLines = app.lines.filter((l) => /tray/i.test(l.text));
    assert.equal(trayLines.length, 1, app.text());
  });

  await app.stop();
});

// However Qt is scaled, the host's monitor scale is the page's device pixel ratio: the placement's
// margin is 48 logical px, and a panel opened and closed leaves the feet on the work area's bottom.
for (const [scale, qtEnv] of [[1.5, { QT_SCALE_FACTOR: '1.5' }], [1.25, { QT_SCREEN_SCALE_FACTORS: '1.25' }]]) {
  test(`scaled by ${JSON.stringify(qtEnv)}, host and page agree on the monitor's scale`, { skip, timeout: 120_000 }, async (t) => {
    const s = await startSession(t);
    await s.run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1920, 1040']);
    const app = await s.launch({ env: qtEnv });
    const main = await app.page('main');
    const cat = await s.x.windowByName('Mewlark');
    await waitFor(() => main.evaluate("typeof hostStarted !== 'undefined' && hostStarted && (chaseCool = backupCool = nextWanderAt = Date.now() + 3600000)"),
      { what: 'the page started, its pointer games held off' });
    const w = Math.round(190 * scale);
    const h = Math.round(305 * scale);
    // Qt places a window on whole logical pixels: the nearest of those to the wanted place (at 1.5
    // the place itself; at 1.25, 1622 is out of reach and 1623 is what the toolkit gives).
    const reach = (v) => Math.round(Math.round(v / scale) * scale);
    const home = { x: reach(1920 - Math.round(48 * scale) - w), y: reach(1040 - h) };
    const at = (g) => [g.x, g.y, g.width, g.height];
    let last = null;
    await waitFor(async () => {
      last = await s.x.geometry(cat);
      return last.x === home.x && last.y === home.y;
    }, { what: `the window at (${home.x}, ${home.y})` }).catch((e) => { e.message += `: ${JSON.stringify(last)}`; throw e; });
    assert.deepEqual(at(await s.x.geometry(cat)), [home.x, home.y, w, h]);
    assert.deepEqual(await main.evaluate('mewlarkHost.currentWindow.currentMonitor().then((m) => [m.scaleFactor, DPR])'), [scale, scale]);

    await main.settle('openSettings()');
    await waitFor(async () => (await s.x.geometry(cat)).height > h, { what: 'the window grown around the panel' });
    if (process.env.MEWLARK_SHOTS) await s.run('import', ['-window', 'root', `${process.env.MEWLARK_SHOTS}/scale-${scale}-panel.png`]);
    await main.settle('closeSettings()');
    const g = await waitFor(async () => {
      const geo = await s.x.geometry(cat);
      return geo.height === h && geo.width === w ? geo : null;
    }, { what: 'the window back to its own size' });
    assert.equal(g.y + g.height, 1040, `feet on the work area's bottom: ${JSON.stringify(g)}`);
    assert.equal(await main.evaluate('winPos.y === GY && GY + WINB'), 1040);
    if (process.env.MEWLARK_SHOTS) await s.run('import', ['-window', 'root', `${process.env.MEWLARK_SHOTS}/scale-${scale}.png`]);
    await app.stop();
  });
}

// A window manager keeps a window to the size steps Qt gives it (at 1.5, two device pixels):
// with the menu and the settings open the window is still exactly the page's size with the feet on
// the work area, and closing them brings back the very geometry it had.
test('at scale 1.5 under a window manager, overlays keep the size whole and the feet on the work area',
  { skip: skip || ['openbox', 'trayer'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false, timeout: 120_000 }, async (t) => {
    const s = await startSession(t, { wm: true });
    // A 40 px panel at the bottom, from which the window manager takes the work area.
    s.launch({ bin: 'trayer', debug: false, args: ['--edge', 'bottom', '--height', '40', '--SetDockType', 'true',
      '--SetPartialStrut', 'true', '--widthtype', 'percent', '--width', '100'] });
    await waitFor(async () => /= 0, 0, 1920, 1040\b/.test(await s.run('xprop', ['-root', '_NET_WORKAREA'])),
      { what: 'the work area above the panel' });
    const app = await s.launch({ env: { QT_SCALE_FACTOR: '1.5' } });
    const main = await app.page('main');
    const cat = await s.x.windowByName('Mewlark');
    await waitFor(() => main.evaluate("typeof hostStarted !== 'undefined' && hostStarted && (chaseCool = backupCool = nextWanderAt = Date.now() + 3600000)"),
      { what: 'the page started, its pointer games held off' });
    const at = (g) => [g.x, g.y, g.width, g.height];
    const bottom = await main.evaluate('workArea.y + workArea.height');
    assert.equal(bottom, 1040);
    let last = null;
    const settled = (want, what) => waitFor(async () => {
      last = await s.x.geometry(cat);
      return want(last) ? last : null;
    }, { what }).catch((e) => { e.message += `: ${JSON.stringify(last)}`; throw e; });
    const home = at(await settled((g) => g.width === 285 && g.height === 458 && g.y + g.height === bottom, 'the cat on the ground'));
    for (const [open, close] of [['openCtx()', 'closeCtx()'], ['openSettings()', 'closeSettings()']]) {
      assert.deepEqual(await main.settle(open), { ok: true, value: null });
      const [w, h] = await main.evaluate('[Math.round(winW * DPR), Math.round(winH * DPR)]');
      assert.ok(h > 458, `${open}: the window grows`);
      const g = await settled((x) => x.width === w && x.height === h, `${open}: the window at ${w}x${h}`);
      assert.equal(g.y + g.height, bottom, `${open}: feet on the work area's bottom`);
      assert.deepEqual(await main.evaluate('[innerWidth, innerHeight, winW, winH]').then((v) => [v[0] - v[2], v[1] - v[3]]), [0, 0],
        `${open}: the page's view is the size it asked for`);
      if (process.env.MEWLARK_SHOTS) await s.run('import', ['-window', 'root', `${process.env.MEWLARK_SHOTS}/wm-1.5-${open.slice(0, -2)}.png`]);
      assert.deepEqual(await main.settle(close), { ok: true, value: null });
      await settled((x) => x.height === 458, `${close}: the window back`);
      assert.deepEqual(at(await s.x.geometry(cat)), home, `${close}: the geometry it had`);
    }
    await app.stop();
  });

test('the tray icon docks into a tray host that is there at start', { skip: skip || (!onPath('trayer') && 'trayer is not installed'), timeout: 60_000 }, async (t) => {
  const s = await startSession(t);
  startDetached(t, 'trayer', [], s.env);
  const panel = await s.x.windowByName('panel');
  const app = await s.launch();
  await app.page('main');
  await waitFor(async () => /"mewlark"/.test(await s.x.run('xwininfo', ['-tree', '-id', String(panel)])),
    { what: 'the icon inside the tray' });
  assert.equal(app.lines.filter((l) => /tray/i.test(l.text)).length, 0, app.text());
  await app.stop();
});
