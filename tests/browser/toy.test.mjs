// The cat's side of the yarn toy on the real main page: where a new ball is put, the refusals,
// the held ball, the bat and the Escape rule.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
const TEXT = {
  quiet: '先关闭勿扰，再陪它玩吧',
  busy: '等它忙完或睡醒，再玩吧',
  howTo: '拖住球，松手放下或甩出 · 右键收起',
};
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

// The default fake window: 190 x 305 at 100,100 on a 1920 x 1080 monitor, scale 1. The cat's
// centre is 95 px from the window's left, its feet on the window's bottom (y 405).
async function openScene(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 3, ...options });
  await p.waitForCall('set_mask');
  await p.waitForCall('window:current_monitor');
  await p.page.waitForFunction(() => [catToyFrame, motionWalk, motionTurn, motionLeap].every(hasPixels));
  assert.deepEqual(await p.page.evaluate(() => [winPos, sceneLeft, sceneTop, DPR]), [{ x: 100, y: 100 }, 0, 90, 1]);
  return p;
}
const hintShown = (p) => p.page.evaluate(() => (interactionHint.style.display === 'block' ? interactionHint.textContent : null));
const ball = (x, y, more = {}) => ({ x, y, held: false, vx: 0, vy: 0, visible: true, ...more });

test('each new ball goes to the other side of the cat, below the scene top', { skip }, async () => {
  const p = await openScene();
  try {
    await p.page.evaluate(() => startToy());
    await p.page.evaluate(() => startToy());
    const opens = (await p.calls('open_yarn')).map((c) => c.args);
    // 50 px left, then right, of the centre line (95); 190 px below the scene's top (90).
    assert.deepEqual(opens, [{ x: 145, y: 380 }, { x: 245, y: 380 }]);
    assert.deepEqual(await p.page.evaluate(() => [yarnVisible, latestBall.x, latestBall.y, latestBall.held]), [true, 245, 380, false]);
    assert.equal(await hintShown(p), TEXT.howTo);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('in quiet mode, asleep or busy the toy answers with a hint and opens nothing', { skip }, async () => {
  const p = await openScene();
  try {
    const cases = [
      ["quietMode = true; state = 'IDLE'", TEXT.quiet],
      ["state = 'SLEEP'", TEXT.busy],
      ["state = 'DROWSY'", TEXT.busy],
      ["state = 'YAWNING'", TEXT.busy],
      ["state = 'LIEDOWN'", TEXT.busy],
      ["state = 'EATING'", TEXT.busy],
    ];
    for (const [setup, text] of cases) {
      const got = await p.page.evaluate(`(async () => {
        quietMode = false; interactionHint.style.display = 'none';
        ${setup};
        await startToy();
        return interactionHint.style.display === 'block' ? interactionHint.textContent : null;
      })()`);
      assert.equal(got, text, setup);
    }
    assert.deepEqual(await p.calls('open_yarn'), []);
    assert.equal(await p.page.evaluate(() => yarnVisible), false);
  } finally {
    await p.close();
  }
});

test('a relayed ball beside the cat starts the play; held by the user, the play stops', { skip }, async () => {
  const p = await openScene();
  try {
    await p.emit('yarn-state', ball(300, 400));
    assert.deepEqual(await p.page.evaluate(() => [yarnVisible, toyActive, state, toyPhase]), [true, true, 'TOY_MOTION', 'watch']);
    await p.emit('yarn-state', ball(300, 400, { held: true, vx: 5 }));
    assert.deepEqual(await p.page.evaluate(() => [yarnVisible, toyActive, state, toyModel.phase, catMotion.style.display]),
      [true, false, 'IDLE', 'rest', 'none']);
    // Malformed reports are ignored; a hidden ball is gone.
    await p.emit('yarn-state', { x: 'a', y: 1, vx: 0, vy: 0, visible: false });
    assert.equal(await p.page.evaluate(() => yarnVisible), true);
    await p.emit('yarn-state', ball(300, 400, { visible: false }));
    assert.deepEqual(await p.page.evaluate(() => [yarnVisible, latestBall]), [false, null]);
  } finally {
    await p.close();
  }
});

test('the pounce ends in a bat sent at the ball, kicked towards the middle of the work area', { skip }, async () => {
  const p = await openScene();
  try {
    // The ball lies 55 px left of the cat's centre: the cat turns left, crouches, pounces and bats.
    await p.emit('yarn-state', ball(140, 400));
    for (let i = 0; i < 30 && !(await p.calls('bat_yarn')).length; i++) {
      await p.page.evaluate(() => { latestBall.receivedAt = Date.now(); });
      await p.clock.runFor(100);
    }
    const bats = (await p.calls('bat_yarn')).map((c) => c.args);
    // Left of the middle, so it flies right although the cat faces left.
    assert.deepEqual(bats, [{ expectedX: 140, expectedY: 400, direction: 1 }]);
    assert.deepEqual(await p.page.evaluate(() => [toyPhase, state, catToy.dataset.direction, dirRight, winPos.x]),
      ['bat', 'TOY', 'left', false, 100]);
  } finally {
    await p.close();
  }
});

test('Escape puts the ball away unless the guide is open', { skip }, async () => {
  const p = await openScene();
  try {
    await p.emit('yarn-state', ball(300, 400));
    await p.page.evaluate(() => { guideOpen = true; });
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.calls('close_yarn'), []);
    await p.page.evaluate(() => { guideOpen = false; });
    await p.page.keyboard.press('Escape');
    await p.waitForCall('close_yarn');
    assert.deepEqual(await p.page.evaluate(() => [yarnVisible, toyActive, latestBall]), [false, false, null]);
  } finally {
    await p.close();
  }
});

test('the ball\'s listener comes early in start-up and, failing, ends it', { skip }, async () => {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 3, answers: { 'event:listen': { error: 'no events' } } });
  try {
    const msg = await p.waitForCall('js_log', (a) => /^init: /.test(a.msg));
    assert.deepEqual(msg, { msg: 'init: no events' });
    const listens = (await p.calls('event:listen')).map((c) => c.args.event);
    assert.deepEqual(listens, ['yarn-state']);
    assert.equal(await p.page.evaluate(() => startupDone), false);
  } finally {
    await p.close();
  }
});
