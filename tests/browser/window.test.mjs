// The page's window operations against the fake window: clamped moves, resizes that keep the cat's
// feet and centre, the serialised overlay layout and the interactive switch.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();
const T0 = Date.parse('2026-03-02T10:00:00');

// The page on a paused clock: its own loop (walks, moods, the overlay observer) cannot move the
// window between a mark and the check.
async function openScene(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 3, ...options });
  await p.waitForCall('set_mask');
  await p.waitForCall('window:current_monitor');
  await p.page.waitForFunction(() => startupDone);
  // The overlay observer's first report runs one layout; let it end.
  await p.clock.runFor(50);
  await p.page.waitForFunction(() => layoutRunning === null);
  return p;
}
// Window calls made after a mark, as [name, args].
async function since(p, mark, names = ['window:set_size', 'window:set_position', 'set_mask', 'set_interactive']) {
  return (await p.calls()).slice(mark).filter((c) => names.includes(c.name))
    .map((c) => [c.name, c.name === 'set_mask' ? [c.args.cols, c.args.rows] : c.args]);
}
const mark = async (p) => (await p.calls()).length;

const MONITOR = {
  name: 'X', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
  workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1040 } }, scaleFactor: 1,
};

test('moveTo clamps to the work area and the ground; winResize keeps feet and centre', { skip }, async () => {
  const p = await openScene({ monitor: MONITOR });
  try {
    let m = await mark(p);
    await p.page.evaluate(async () => { await moveTo(5000, -500); await moveTo(-500, 5000); });
    assert.deepEqual(await since(p, m), [
      ['window:set_position', { x: 1770, y: -20 }],
      ['window:set_position', { x: -30, y: 735 }],
    ]);
    await p.page.evaluate(() => moveTo(100, 100));

    m = await mark(p);
    await p.page.evaluate(() => winResize(299.2, 400));
    assert.deepEqual(await since(p, m), [
      ['window:set_size', { width: 300, height: 400 }],
      ['window:set_position', { x: 45, y: 5 }],
      ['set_mask', [60, 80]],
    ]);
    assert.deepEqual(await p.page.evaluate(() => [winW, winH, CATCX, WINB, sceneLeft, sceneTop, GY]), [300, 400, 150, 400, 55, 185, 640]);

    m = await mark(p);
    await p.page.evaluate(() => winResize(8, 179));
    assert.deepEqual(await since(p, m), [
      ['window:set_size', { width: 190, height: 305 }],
      ['window:set_position', { x: 100, y: 100 }],
      ['set_mask', [38, 61]],
    ], 'back to 190 x 305 around the same feet and centre');

    m = await mark(p);
    await p.page.evaluate(() => winResize(100, 100));
    assert.deepEqual(await since(p, m), [], 'nothing changes: nothing is sent');

    await p.setAnswer('window:set_size', { error: 'size refused' });
    m = await mark(p);
    await p.page.evaluate(() => winResize(300, 400));
    assert.deepEqual(await since(p, m), [['window:set_size', { width: 300, height: 400 }]],
      'a refused resize neither moves nor sends a mask');
    assert.ok((await p.calls('js_log')).some((c) => c.args.msg === 'ERR setSize: size refused'));
    assert.deepEqual(await p.page.evaluate(() => [winW, winH]), [190, 305]);
  } finally {
    await p.close();
  }
});

test('fitWindow runs one layout at a time and coalesces the requests made meanwhile', { skip }, async () => {
  const p = await openScene({ monitor: MONITOR });
  try {
    await p.setAnswer('window:current_monitor', { hold: true });
    const before = (await p.calls('window:current_monitor')).length;
    await p.page.evaluate(() => { window.__fit = [fitWindow(), fitWindow(), fitWindow()]; });
    await p.page.waitForFunction((n) => window.__fakeHost.calls.filter((c) => c.name === 'window:current_monitor').length === n, before + 1);
    assert.equal(await p.page.evaluate(() => window.__fit[0] === window.__fit[2]), true, 'callers share the running layout');
    const held = (await p.calls()).findLastIndex((c) => c.name === 'window:current_monitor');
    await p.setAnswer('window:current_monitor', { value: MONITOR });
    await p.settle(held, { value: MONITOR });
    await p.page.evaluate(() => window.__fit[0]);
    assert.equal(await p.page.evaluate(() => layoutRunning), null);
    assert.equal((await p.calls('window:current_monitor')).length - before, 2,
      'three requests during one layout: one more run, not three');
  } finally {
    await p.close();
  }
});

test('an overlay grows the window around it and pushes it inside the work area; closing shrinks it back', { skip }, async () => {
  const p = await openScene({ monitor: MONITOR });
  try {
    await p.page.evaluate(() => moveTo(1800, 735));
    let m = await mark(p);
    // The context menu, shown at 120 x 150.
    await p.page.evaluate(() => {
      const ctx = $('ctx');
      ctx.style.width = '120px';
      ctx.style.height = '150px';
      ctx.style.display = 'block';
      return fitWindow();
    });
    // Menu at 24, 40: right edge 144 + 8 -> 190 minimum; bottom 190 + 8 + 171 = 369.
    assert.deepEqual(await since(p, m), [
      ['window:set_size', { width: 190, height: 369 }],
      ['window:set_position', { x: 1730, y: 671 }],
      ['set_mask', [38, 74]],
    ]);
    m = await mark(p);
    await p.page.evaluate(() => { $('ctx').style.display = 'none'; return fitWindow(); });
    assert.deepEqual(await since(p, m), [
      ['window:set_size', { width: 190, height: 305 }],
      ['window:set_position', { x: 1730, y: 735 }],
      ['set_mask', [38, 61]],
    ]);
  } finally {
    await p.close();
  }
});

test('set_interactive is sent only when the wanted value changes', { skip }, async () => {
  const p = await openScene();
  try {
    const m = await mark(p);
    await p.page.evaluate(async () => {
      await syncInteractive();
      ctxOpen = true;
      await syncInteractive();
      await syncInteractive();
      ctxOpen = false;
      grab = { x: 1 };
      await syncInteractive();
      grab = null;
      await syncInteractive();
    });
    assert.deepEqual(await since(p, m), [['set_interactive', { on: true }], ['set_interactive', { on: false }]]);
    assert.deepEqual(await p.page.evaluate(() => [uiBusy(), (bubble.style.display = 'block', uiBusy())]), [false, false],
      'the bubble is not an overlay');
  } finally {
    await p.close();
  }
});
