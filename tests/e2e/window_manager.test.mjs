// The windows under a real window manager (openbox): they stay off the taskbar and the pager
// however often they are hidden and shown again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, onPath, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip() || ['openbox', 'trayer'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false;
const OFF_BARS = ['_NET_WM_STATE_SKIP_TASKBAR', '_NET_WM_STATE_SKIP_PAGER'];

test('under a window manager every window stays off the taskbar across hide and show', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t, { wm: true });
  const tray = s.launch({ bin: 'trayer', debug: false });
  const panel = await s.x.windowByName('panel');
  const app = await s.launch();
  const main = await app.page('main');
  const cat = await s.x.windowByName('Mewlark');

  // Checked a while after the show: the window manager rewrites the state once it maps the window.
  const offBars = async (id, what) => {
    const st = await waitFor(async () => {
      const g = await s.x.geometry(id);
      const now = await s.x.netWmState(id);
      return g.mapped && OFF_BARS.every((a) => now.includes(a)) && now;
    }, { timeout: 5_000, what: `${what}: mapped and off the taskbar and pager` })
      .catch(async (e) => { e.message += `\n${await s.x.netWmState(id)}`; throw e; });
    return st;
  };
  const hidden = (id) => waitFor(async () => !(await s.x.geometry(id)).mapped, { what: 'the window hidden' });

  assert.ok((await offBars(cat, 'the cat at start')).includes('_NET_WM_STATE_ABOVE'));

  await t.test('the window hiding and showing itself', async () => {
    for (let round = 0; round < 2; round++) {
      assert.deepEqual(await main.settle('mewlarkHost.currentWindow.hide()'), { ok: true, value: null });
      await hidden(cat);
      assert.deepEqual(await main.settle('mewlarkHost.currentWindow.show()'), { ok: true, value: null });
      assert.ok((await offBars(cat, `the cat shown again (${round + 1})`)).includes('_NET_WM_STATE_ABOVE'));
    }
  });

  await t.test('the tray hiding and showing the cat', async () => {
    const icon = await waitFor(async () => {
      const tree = await s.x.run('xwininfo', ['-tree', '-id', String(panel)]);
      const m = tree.match(/"mewlark".*?(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)/);
      return m && { x: Number(m[3]) + Math.floor(Number(m[1]) / 2), y: Number(m[4]) + Math.floor(Number(m[2]) / 2) };
    }, { what: 'the tray icon' });
    // The menu popped up by the icon, at the screen's bottom left; its first item hides or shows the cat.
    const menuShown = async () => {
      const out = await s.x.run('xdotool', ['search', '--onlyvisible', '--name', ''])
        .catch((e) => (e.code === 1 ? '' : Promise.reject(e)));
      for (const id of out.split('\n').filter(Boolean).map(Number)) {
        const g = await s.x.geometry(id).catch(() => null);
        if (g && g.mapped && g.width > 60 && g.width < 600 && g.height > 30 && g.x < 300 && g.y < icon.y && g.y + g.height >= icon.y - 60) return true;
      }
      return false;
    };
    const trayToggle = async () => {
      // A click right after the last menu closed can go unanswered: click again until it opens.
      await waitFor(async () => {
        await s.x.run('xdotool', ['mousemove', String(icon.x), String(icon.y), 'click', '3']);
        return waitFor(menuShown, { timeout: 2_000, what: 'the tray menu' }).catch(() => false);
      }, { what: 'the tray menu' });
      await s.x.run('xdotool', ['key', 'Down', 'Return']);
      await waitFor(async () => !(await menuShown()), { what: 'the tray menu closed' });
    };
    await trayToggle();
    await hidden(cat);
    await trayToggle();
    assert.ok((await offBars(cat, 'the cat shown from the tray')).includes('_NET_WM_STATE_ABOVE'));
  });

  await t.test('the yarn window closed and opened again', async () => {
    assert.deepEqual(await main.invoke('open_yarn', { x: 500, y: 900 }), { ok: true, value: null });
    const yarn = await s.x.windowByName('Mewlark yarn');
    await offBars(yarn, 'the yarn window');
    assert.deepEqual(await main.invoke('close_yarn', {}), { ok: true, value: null });
    await hidden(yarn);
    assert.deepEqual(await main.invoke('open_yarn', { x: 600, y: 900 }), { ok: true, value: null });
    await offBars(yarn, 'the yarn window opened again');
  });

  await t.test('minimising the cat takes the ball away', async () => {
    const yarn = await s.x.windowByName('Mewlark yarn');
    // Under load the window manager can be many seconds behind while both windows move (every
    // move rewrites their size hints, and it answers each): ask again until it has minimised the cat.
    let asks = 0;
    await waitFor(async () => {
      if (asks++ % 40 === 0) await s.x.run('xdotool', ['windowminimize', String(cat)]);
      return !(await s.x.geometry(cat)).mapped;
    }, { timeout: 60_000, what: 'the cat minimised' });
    await hidden(yarn);
  });

  assert.deepEqual(await app.stop(), { code: 0, signal: null });
  await (await tray).stop();
});
