// The yarn toy from the main page with the real program, on one Xvfb screen split into two
// monitors: the ball is brought out, falls to the floor, is thrown across the monitor boundary by
// a real pointer drag, comes to rest on the other monitor's floor, and a right click puts it away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, onPath, startSession, waitFor } from './harness.mjs';


const skip = e2eSkip() || (!onPath('xrandr') && 'xrandr is not installed');
const TITLE = 'Mewlark yarn';
const FLOOR = 1040 - 16;  // the ball's centre at rest: the work area's bottom minus its radius

test('the ball brought out from the main page falls, is thrown to the other monitor and put away', { skip, timeout: 150_000 }, async (t) => {
  const s = await startSession(t);
  await s.run('xrandr', ['--setmonitor', 'left', '960/254x1080/286+0+0', 'screen']);
  await s.run('xrandr', ['--setmonitor', 'right', '960/254x1080/286+960+0', 'none']);
  await s.run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1920, 1040']);

  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('startupDone === true'), { what: 'the main page started' });
  // The cat high up on the left monitor: the ball falls a long way and stays out of its reach.
  await main.evaluate('nextWanderAt = Date.now() + 600000; moveTo(100, 100).then(() => true)');  // and no walk of its own
  await main.evaluate(`(() => { window.__balls = [];
    return mewlarkHost.listenEvent('yarn-state', (e) => { __balls.push(e.payload); }).then(() => true); })()`);
  const balls = () => main.evaluate('__balls.slice()');

  // The menu: a right click on the cat, then its ball item.
  const cat = await main.evaluate('({ x: Math.round(winPos.x + CATCX), y: Math.round(winPos.y + CATCY) })');
  await s.run('xdotool', ['mousemove', String(cat.x), String(cat.y), 'sleep', '0.2', 'click', '3']);
  await waitFor(() => main.evaluate('ctxOpen === true'), { what: 'the menu open' });
  const item = await waitFor(() => main.evaluate(`(() => {
    const r = $('miToy').getBoundingClientRect();
    return r.width > 0 && !layoutRunning ? { x: Math.round(winPos.x + (r.left + r.width / 2) * DPR), y: Math.round(winPos.y + (r.top + r.height / 2) * DPR) } : null;
  })()`), { what: 'the ball item laid out' });
  await s.run('xdotool', ['mousemove', String(item.x), String(item.y), 'sleep', '0.2', 'click', '1']);
  const win = await s.x.windowByName(TITLE);
  await waitFor(() => main.evaluate('ctxOpen === false && !layoutRunning'), { what: 'the menu closed' });
  // Where the ball must appear: 50 px left of the cat's centre line, 190 px below the scene's top.
  const point = await main.evaluate('({ x: winPos.x + (sceneLeft + 45) * DPR, y: winPos.y + (sceneTop + 190) * DPR })');
  assert.deepEqual((await balls())[0], { x: point.x, y: point.y, held: false, vx: 0, vy: 0, visible: true });
  assert.equal(await main.evaluate('yarnVisible'), true);
  const yarn = await app.page('yarn');
  const sleeping = () => yarn.evaluate(`document.getElementById('ball').dataset.sleeping === 'true'`);
  const restingAt = async (what) => waitFor(async () => {
    if (!(await sleeping())) return null;
    const last = (await balls()).at(-1);
    return last.vx === 0 && last.vy === 0 && !last.held ? last : null;
  }, { what });

  // Down onto the left monitor's floor (the cat may bat it while it falls past its feet); the
  // window follows.
  const landed = await restingAt('the ball at rest on the floor');
  assert.equal(Math.round(landed.y), FLOOR);
  assert.ok(landed.x >= 16 && landed.x <= 1920 - 16);
  await waitFor(async () => {
    const g = await s.x.geometry(win);
    return g.x === Math.round(landed.x) - 28 && g.y === FLOOR - 28;
  }, { what: 'the yarn window around the resting ball' });

  // Grab it, carry it over the boundary to the other monitor and let go while still moving.
  const x0 = Math.round(landed.x);
  const dir = x0 < 960 ? 1 : -1;
  const steps = ['mousemove', String(x0), String(FLOOR), 'sleep', '0.2', 'mousedown', '1', 'sleep', '0.1'];
  for (let x = x0 + dir * 60; dir * (960 + dir * 40 - x) >= 0; x += dir * 60) steps.push('mousemove', String(x), '990', 'sleep', '0.03');
  for (let i = 1; i <= 5; i++) steps.push('mousemove', String(960 + dir * (40 + 30 * i)), '990', 'sleep', '0.05');
  steps.push('mouseup', '1');
  await s.run('xdotool', steps);
  await waitFor(async () => (await balls()).some((b) => b.held), { what: 'the ball held' });
  const other = (x) => (dir > 0 ? x > 960 + 16 && x < 1920 - 16 : x > 16 && x < 960 - 16);
  const thrown = await waitFor(async () => (await balls()).find((b) => !b.held && Math.sign(b.vx) === dir && other(b.x)),
    { what: 'the ball thrown over the boundary' });
  assert.equal(Math.sign(thrown.vx), dir);
  const rest = await restingAt('the thrown ball at rest');
  assert.ok(other(rest.x), `at rest on the other monitor (x ${rest.x})`);
  assert.equal(Math.round(rest.y), FLOOR);
  await waitFor(async () => (await s.x.geometry(win)).x === Math.round(rest.x) - 28, { what: 'the yarn window on the other monitor' });

  // A right click on the ball puts it away.
  await s.run('xdotool', ['mousemove', String(Math.round(rest.x)), String(FLOOR), 'sleep', '0.2', 'click', '3']);
  await waitFor(async () => (await s.x.windowsByName(TITLE)).length === 0, { what: 'the yarn window hidden' });
  await waitFor(() => main.evaluate('yarnVisible === false && latestBall === null && toyActive === false'),
    { what: 'the main page knowing the ball is away' });
  assert.equal((await balls()).at(-1).visible, false);

  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});
