// The menu and the stomach with the real program under Xvfb: a right click on the cat opens the
// menu, files dragged from another program onto the cat are eaten, and the stomach panel lists,
// restores and flushes them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MEWLARK_BIN, e2eSkip, startSession, waitFor } from './harness.mjs';

const DRAG_SOURCE = MEWLARK_BIN ? path.join(path.dirname(MEWLARK_BIN), 'drag_source') : '';
const skip = e2eSkip() || (!fs.existsSync(DRAG_SOURCE) && `${DRAG_SOURCE} is not built`);

// The page's layout and window moves have settled: no layout running, the window where it says.
// A panel that changed size shows to the page's resize observer, which lays out again, only at the
// next frame: two frames go by first.
async function settled(s, main, id) {
  return waitFor(async () => {
    await main.evaluate('new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))');
    if (!(await main.evaluate('layoutRunning === null'))) return null;
    const g = await s.x.geometry(id);
    const [w, h] = await main.evaluate('[winW, winH]');
    return g.width === w && g.height === h ? g : null;
  }, { what: 'the window to settle' });
}

// The cat's head in the scene: over the cat whatever frame is showing.
const HEAD = '[sceneLeft + 95, sceneTop + 130]';
// Window point (CSS px) of an element's centre.
const centre = (selector) => `(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
  return [r.left + r.width / 2, r.top + r.height / 2]; })()`;

// Clicks `selector` at the window point `at` gives (its centre by default) until the page shows
// what the click should bring. Each try aims afresh at the settled window and clicks only once the
// host's pointer samples put the pointer over that element, with no layout running. A press that
// reached the element is never repeated: a second one could undo the first (a right click toggles
// the menu, a flush twice flushes nothing) or land on what the first one brought. One that reached
// nothing (the window let it through) or another element (the window moved meanwhile) is.
async function clickUntil(s, main, id, selector, button, expr, what, { at = centre(selector) } = {}) {
  const sel = JSON.stringify(selector);
  await main.evaluate(`(async () => {
    if (window.__pressed !== undefined) return true;
    window.__pressed = null;  // { hit }: whether the last press was on the element aimed at
    window.__aim = null;
    window.__samples = [];
    addEventListener('mousedown', (e) => { __pressed = { hit: !!__aim && !!e.target.closest(__aim) }; }, true);
    await mewlarkHost.listenEvent('global-cursor', (e) => { __samples.push(e.payload); if (__samples.length > 8) __samples.shift(); });
    return true;
  })()`);
  let clicked = false;
  return waitFor(async () => {
    if (await main.evaluate(expr)) return true;
    if (clicked) {
      // The press may still be on its way to the page.
      const pressed = await waitFor(() => main.evaluate('__pressed'), { timeout: 3_000 }).catch(() => null);
      if (pressed && pressed.hit) return false;  // its effect is on the way
    }
    const g = await settled(s, main, id);
    const [px, py] = await main.evaluate(at);
    const [x, y] = [g.x + Math.round(px), g.y + Math.round(py)];
    await s.run('xdotool', ['mousemove', String(x), String(y)]);
    const over = await waitFor(() => main.evaluate(`(() => {
      const last = __samples.slice(-2);
      if (last.length < 2 || !last.every((p) => p[0] === ${x} && p[1] === ${y}) || layoutRunning !== null) return false;
      const e = document.elementFromPoint(last[1][2] / DPR, last[1][3] / DPR);
      return !!e && !!e.closest(${sel});
    })()`), { timeout: 3_000 }).catch(() => false);
    if (!over) return false;
    await main.evaluate(`__aim = ${sel}; __pressed = null; true`);
    await s.run('xdotool', ['click', String(button)]);
    clicked = true;
    return false;
  }, { what, interval: 100, timeout: 30_000 });
}

async function shot(s, name) {
  if (!process.env.E2E_SHOT_DIR) return;
  await s.run('import', ['-window', 'root', path.join(process.env.E2E_SHOT_DIR, name)]);
}

test('a right click on the cat opens the menu; the stomach panel opens from it and Escape closes it', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('startupDone === true'), { what: 'page start-up' });
  await main.evaluate('nextWanderAt = Date.now() + 600000');  // the cat stays where it is clicked
  const id = await s.x.windowByName('Mewlark');
  await clickUntil(s, main, id, '#catScene', 3, 'ctxOpen', 'the menu', { at: HEAD });
  await settled(s, main, id);
  const labels = await main.evaluate(`[...ctxMenu.querySelectorAll('.mi')].filter(isShown).map((e) => e.id)`);
  assert.deepEqual(labels, ['miGuide', 'miToy', 'miPutToy', 'miQuiet', 'miPomo', 'miBelly', 'miAsr', 'miBreed', 'miSet']);
  await shot(s, 'menu.png');

  // Escape is not for the menu; it stays open.
  await s.run('xdotool', ['key', 'Escape']);
  await main.evaluate('new Promise((r) => setTimeout(r, 100))');
  assert.equal(await main.evaluate('ctxOpen'), true);

  await clickUntil(s, main, id, '#miBelly', 1, 'bellyOpen', 'the stomach panel');
  await settled(s, main, id);
  assert.deepEqual(await main.evaluate('[ctxOpen, isShown(ctxMenu), isShown(bellypanel)]'), [false, false, true]);
  assert.equal(await main.evaluate('bellyList.textContent'), await main.evaluate('BELLY_TEXT.empty'));
  await s.run('xdotool', ['key', 'Escape']);
  await waitFor(() => main.evaluate('!bellyOpen && !isShown(bellypanel)'), { what: 'Escape to close the panel' });
  assert.equal(await main.evaluate('forceIntOn'), false, 'the mouse goes back to the hit mask');
  await app.stop();
});

test('two files dropped on the cat are eaten; the panel lists, restores and flushes them', { skip, timeout: 180_000 }, async (t) => {
  const s = await startSession(t);
  const dataHome = s.env.XDG_DATA_HOME;
  const files = [path.join(s.dir, 'notes 1.txt'), path.join(s.dir, '<i>喵 &amp; 1.bin')];
  const bytes = [Buffer.from('plain words\n'), Buffer.from(Array.from({ length: 7000 }, (_, i) => (i * 13) & 255))];
  files.forEach((f, i) => fs.writeFileSync(f, bytes[i]));

  const app = await s.launch({ env: { XDG_CURRENT_DESKTOP: 'GNOME' } });
  const main = await app.page('main');
  await waitFor(() => main.evaluate('startupDone === true'), { what: 'page start-up' });
  // The pointer rushing in with the files would startle the cat or start a chase, and only an idle
  // cat asks for food; hold both off.
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000');
  await main.evaluate(`(() => { window.__states = []; const r = render; render = function () { if (__states[__states.length - 1] !== state) __states.push(state); return r(); }; return true; })()`);
  const id = await s.x.windowByName('Mewlark');
  const g = await settled(s, main, id);
  const [tx, ty] = [g.x + 95, g.y + g.height - 60];

  const source = await s.launch({ bin: DRAG_SOURCE, args: files, debug: false });
  await source.waitForLine(/^drag-source: ready$/);
  await s.run('xdotool', ['mousemove', '60', '60', 'mousedown', '1']);
  for (let i = 1; i <= 10; i++) {
    await s.run('xdotool', ['mousemove', String(60 + Math.round(((tx - 60) * i) / 10)), String(60 + Math.round(((ty - 60) * i) / 10))]);
  }
  let nudge = 0;
  await waitFor(async () => {
    if (await main.evaluate('isShown(bubble)')) return true;
    await s.run('xdotool', ['mousemove', String(tx + (nudge ^= 1)), String(ty)]);
    return false;
  }, { what: 'the cat to ask for food', interval: 100 });
  assert.equal(await main.evaluate('bubble.textContent'), await main.evaluate('BELLY_TEXT.askFood'));
  await s.run('xdotool', ['mousemove', String(tx + 1), String(ty + 1)]);
  await s.run('xdotool', ['mouseup', '1']);
  assert.equal((await source.waitForLine(/^drag-source: done (\d+)$/))[1], '1', 'the drop was taken as a copy');

  const thanks = await main.evaluate('BELLY_TEXT.ateA + 2 + BELLY_TEXT.ateB');
  await waitFor(async () => (await main.evaluate('bubble.textContent')) === thanks, { what: 'the thanks' });
  // Ended only now: while it handles the drop the program still asks the source for the dragged
  // data, as it may of any program that stays open.
  await source.stop();
  assert.ok((await main.evaluate('__states')).includes('EATING'));
  for (const f of files) assert.ok(!fs.existsSync(f), `${f} was eaten`);
  const stomach = path.join(dataHome, 'com.qv.mewlark', 'stomach');
  assert.equal(fs.readdirSync(stomach).filter((n) => !n.endsWith('.meta')).length, 2);

  // The panel, opened from the menu, lists both, newest first (both came in one meal: the second).
  await clickUntil(s, main, id, '#catScene', 3, 'ctxOpen', 'the menu', { at: HEAD });
  await clickUntil(s, main, id, '#miBelly', 1, 'bellyOpen && bellyList.querySelectorAll(".bellyRow").length === 2', 'the panel');
  await settled(s, main, id);
  const names = await main.evaluate(`[...bellyList.querySelectorAll('.bellyName')].map((e) => [e.textContent, e.title, e.children.length])`);
  assert.deepEqual(names, [[path.basename(files[1]), files[1], 0], [path.basename(files[0]), files[0], 0]]);
  await shot(s, 'belly.png');

  // Restore the text file (second row) by clicking its button.
  await clickUntil(s, main, id, '#bellyList .bellyRow:nth-child(2) .bellyRestore', 1,
    'bellyList.querySelectorAll(".bellyRow").length === 1', 'the restore');
  assert.deepEqual(fs.readFileSync(files[0]), bytes[0], 'back where it came from, byte for byte');
  assert.ok(!fs.existsSync(files[1]));

  await clickUntil(s, main, id, '#bellyFlush', 1, 'bellyList.querySelector(".bellyEmpty") !== null', 'the flush');
  assert.equal(await main.evaluate('bubble.textContent'), await main.evaluate('BELLY_TEXT.flushedA + 1 + BELLY_TEXT.flushedB'));
  const trash = path.join(dataHome, 'Trash');
  const trashed = fs.readdirSync(path.join(trash, 'files'));
  assert.equal(trashed.length, 1);
  assert.deepEqual(fs.readFileSync(path.join(trash, 'files', trashed[0])), bytes[1]);
  const info = fs.readFileSync(path.join(trash, 'info', `${trashed[0]}.trashinfo`), 'utf8');
  assert.match(info, /^\[Trash Info\]\nPath=.+\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n?$/);
  assert.deepEqual(fs.readdirSync(stomach), [], 'the stomach is empty, sidecars included');
  await app.stop();
});
