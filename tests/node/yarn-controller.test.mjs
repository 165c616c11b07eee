// The yarn window's controller against a fake host, fake elements and a manual clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain, flush } from './harness.mjs';

const win = loadPage(['ui/art/yarn/atlas.js', 'ui/yarn-physics.js', 'ui/yarn-controller.js'], { globals: { window: undefined } });
const { MewlarkYarnController: C, MewlarkYarnPhysics: physics, MewlarkYarnAtlas: atlas } = win;

function el() {
  return { hidden: true, style: {}, dataset: {} };
}

function setup({ imageLoaded = true } = {}) {
  let t = 1000;
  const calls = [];
  const moves = [];
  const listeners = {};
  const host = {
    invokeCommand(name, args) {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      if (name === 'move_yarn') return new Promise((resolve, reject) => moves.push({ args, resolve, reject }));
      if (name === 'yarn_ready') return Promise.resolve(reset);
      return Promise.resolve(null);
    },
    listenEvent(name, fn) { listeners[name] = fn; calls.push({ name: `listen ${name}` }); return Promise.resolve(() => {}); },
  };
  let frames = [];
  let loaded = imageLoaded;
  let decodeDone;
  const decoded = new Promise((r) => { decodeDone = () => { loaded = true; r(); }; });
  const image = {
    get complete() { return loaded; }, get naturalWidth() { return loaded ? 1536 : 0; },
    decode: () => decoded,
  };
  const logs = [];
  const ball = el();
  const c = C.create({
    host, physics, atlas, ball, crop: el(), frame: el(), image,
    now: () => t, requestFrame: (fn) => { frames.push(fn); return frames.length; }, cancelFrame: () => { frames = []; },
    log: (...a) => logs.push(a.map(String).join(' ')),
  });
  const reset = { x: 500, y: 1064, scale: 1, areas: [{ x: 0, y: 0, width: 1920, height: 1080, scale: 1 }], mouse: { x: 10, y: 20, down: false } };
  return {
    c, calls, moves, listeners, ball, logs, reset,
    advance(ms) { t += ms; }, now: () => t,
    runFrames(n, ms = 16) { for (let i = 0; i < n && frames.length; i++) { t += ms; const f = frames.shift(); f(t); } },
    decode: () => decodeDone(),
    named: (n) => calls.filter((x) => x.name === n),
  };
}

test('start: listeners in order, then ready, then the ball shows and reports', async () => {
  const h = setup();
  await h.c.start();
  await flush();
  assert.deepEqual(h.calls.slice(0, 5).map((x) => x.name), ['listen yarn-input', 'listen yarn-bat', 'listen yarn-reset', 'listen yarn-hidden', 'yarn_ready']);
  assert.equal(h.ball.hidden, false);
  assert.deepEqual(h.named('set_yarn_dragging').map((x) => x.args), [{ dragging: false }]);
  assert.deepEqual(h.named('yarn_state')[0].args, { payload: { x: 500, y: 1064, vx: 0, vy: 0, held: false, visible: true } });
  assert.deepEqual(h.named('move_yarn').map((x) => x.args), [{ x: 500, y: 1064 }]);
  assert.deepEqual(plain(h.c.state.mouse), { x: 10, y: 20, down: false });
});

test('a newer reset wins over one still waiting for the sheet', async () => {
  const h = setup({ imageLoaded: false });
  const first = h.c.reset({ ...h.reset, x: 100 });
  const second = h.c.reset({ ...h.reset, x: 900 });
  h.decode();
  await Promise.all([first, second]);
  assert.equal(h.c.state.world.x, 900);
  assert.equal(h.named('yarn_state').length, 1);
});

test('moves: one in flight, only the latest waiting position follows it', async () => {
  const h = setup();
  await h.c.reset({ ...h.reset, y: 300 });
  assert.equal(h.moves.length, 1);
  h.runFrames(10);
  assert.equal(h.moves.length, 1, 'still one in flight while the ball falls');
  const latest = h.c.state.world.y;
  h.moves[0].resolve(null);
  await flush();
  assert.equal(h.moves.length, 2);
  assert.equal(h.moves[1].args.y, latest);
  h.moves[1].reject('gone');
  await flush();
  assert.ok(h.logs.some((l) => l.startsWith('Cannot move yarn')));
  h.runFrames(1);
  assert.equal(h.moves.length, 3, 'a failed flush ends; the next change starts a new one');
});

test('grab, drag far outside the window, throw; an early button-up sample does not release', async () => {
  const h = setup();
  await h.c.reset(h.reset);
  h.c.grab({ button: 0, clientX: 28, clientY: 28, preventDefault() {}, target: { setPointerCapture() { throw new Error('no'); } } });
  assert.equal(h.c.state.world.held, true);
  assert.equal(h.ball.dataset.held, 'true');
  assert.deepEqual(h.named('set_yarn_dragging').at(-1).args, { dragging: true });
  h.advance(20);
  h.c.input({ x: 500, y: 1064, down: false, areas: h.reset.areas, scale: 1 });
  assert.equal(h.c.state.world.held, true, 'within 50 ms and no down sample yet');
  for (let i = 1; i <= 6; i++) {
    h.advance(16);
    h.c.input({ x: 500 + i * 150, y: 800, down: true, areas: h.reset.areas, scale: 1 });
  }
  assert.equal(h.c.state.world.x, 1400, 'follows the pointer far outside the window');
  h.advance(16);
  h.c.input({ x: 1550, y: 800, down: false });
  assert.equal(h.c.state.world.held, false);
  assert.ok(h.c.state.world.vx > 5000 / 1000 * 100, 'thrown to the right');
  assert.deepEqual(h.named('set_yarn_dragging').at(-1).args, { dragging: false });
  assert.equal(h.named('yarn_state').at(-1).args.payload.held, false);
});

test('bats: only near the page\'s own ball, never while held', async () => {
  const h = setup();
  await h.c.reset(h.reset);
  h.c.bat({ x: 500 + 49, y: 1064, direction: 1 });
  assert.equal(h.c.state.world.vx, 0, 'more than 48 px away');
  h.c.bat({ x: 500 + 40, y: 1064, direction: 1 });
  assert.equal(h.c.state.world.vx, 360);
  h.c.grab({ button: 0, clientX: 28, clientY: 28, preventDefault() {} });
  h.c.bat({ x: 500, y: 1064, direction: -1 });
  assert.equal(h.c.state.world.vx, 0);
});

test('a sleeping ball sends no moves and reports about twice a second; hide reports it gone', async () => {
  const h = setup();
  await h.c.reset(h.reset);
  h.moves[0].resolve(null);
  h.runFrames(200);
  assert.equal(h.c.state.world.sleeping, true);
  const movesBefore = h.named('move_yarn').length;
  const reportsBefore = h.named('yarn_state').length;
  for (let i = 0; i < 125; i++) { h.advance(16); h.c.input({ x: 1, y: 1, down: false }); }
  assert.equal(h.named('move_yarn').length, movesBefore);
  const n = h.named('yarn_state').length - reportsBefore;
  assert.ok(n >= 3 && n <= 5, `reports in 2 s: ${n}`);
  h.c.close({ preventDefault() {} });
  assert.equal(h.ball.hidden, true);
  assert.equal(h.named('yarn_state').at(-1).args.payload.visible, false);
  assert.equal(h.calls.at(-1).name, 'close_yarn');
});
