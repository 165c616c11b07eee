// Lifting the cat with the real pointer under Xvfb: put down at mid-height it stays; let go at the
// top of the screen it falls onto the work area's floor and lands dizzy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const FLOOR = 1040;           // the work area's bottom
const GROUND = FLOOR - 305;   // the window's y with the cat's feet on it

test('the cat is lifted by its body, put down, and falls from the top', { skip: e2eSkip(), timeout: 180_000 }, async (t) => {
  const s = await startSession(t);
  await s.run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', `0, 0, 1920, ${FLOOR}`]);
  const app = await s.launch();
  const main = await app.page('main');
  const cat = await s.x.windowByName('Mewlark');
  await waitFor(() => main.evaluate('typeof hostStarted !== "undefined" && hostStarted && lastEvtAt > 0'),
    { what: 'the page started and hearing the pointer' });
  const state = () => main.evaluate('state');
  const geo = () => s.x.geometry(cat);
  const pageNow = () => main.evaluate('Date.now()');

  // Moves the pointer in steps, each seen by the page before the next.
  async function glide(from, to, steps = 12) {
    for (let i = 1; i <= steps; i++) {
      const x = Math.round(from[0] + ((to[0] - from[0]) * i) / steps);
      const y = Math.round(from[1] + ((to[1] - from[1]) * i) / steps);
      await s.run('xdotool', ['mousemove', String(x), String(y)]);
      await waitFor(() => main.evaluate(`cur.gx === ${x} && cur.gy === ${y}`), { what: `the pointer at ${x},${y}` });
    }
  }
  // The body: the lower middle of the cat, 50 px above the window's bottom edge.
  const body = (g) => [g.x + 95, g.y + g.height - 50];

  const start = await waitFor(async () => { const g = await geo(); return g.y === GROUND ? g : null; },
    { what: 'the cat on the floor' });
  // The chase and the startle would have the cat run about as the pointer comes; hold them off.
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000');
  let p = body(start);
  await glide(p, p, 1);
  await s.run('xdotool', ['mousedown', '1']);
  const mid = [p[0] - 300, 620];
  await glide(p, mid);
  assert.equal(await state(), 'LIFTED');
  await waitFor(async () => (await geo()).y === mid[1] - 255, { what: 'the window carried to mid-height' });
  await s.run('xdotool', ['mouseup', '1']);
  await waitFor(async () => (await state()) !== 'LIFTED', { what: 'the drop' });
  const t0 = await pageNow();
  await waitFor(async () => (await pageNow()) > t0 + 1500, { what: '1.5 s of the page' });
  const put = await geo();
  assert.equal(put.y, mid[1] - 255, 'put down at mid-height, it stays');
  assert.equal(await main.evaluate('falling'), false);

  // Lift again and let go at the top of the screen.
  p = body(put);
  await glide(mid, p, 2);
  await s.run('xdotool', ['mousedown', '1']);
  await glide(p, [p[0], 2]);
  assert.equal(await state(), 'LIFTED');
  await waitFor(async () => (await geo()).y === -20, { what: 'the window at the top' });
  await s.run('xdotool', ['mouseup', '1']);
  const landed = await waitFor(async () => {
    const [g, st] = [await geo(), await state()];
    return g.y === GROUND && st === 'DIZZY' ? g : null;
  }, { what: 'the cat on the floor, dizzy', interval: 20 });
  assert.equal(landed.y, GROUND);
  assert.equal(await main.evaluate('falling'), false);
  await waitFor(async () => (await state()) === 'IDLE', { what: 'dizzy, shake, then idle' });
  assert.equal((await geo()).y, GROUND);
  const errors = app.lines.filter((l) => /tick ERR|ERR startDragging/.test(l.text));
  assert.deepEqual(errors, []);
  await app.stop();
});
