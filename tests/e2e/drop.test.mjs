// Files dragged from another program onto the cat reach the main page with their full paths.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { MEWLARK_BIN, e2eSkip, startSession, waitFor } from './harness.mjs';

const DRAG_SOURCE = MEWLARK_BIN ? path.join(path.dirname(MEWLARK_BIN), 'drag_source') : '';
const skip = e2eSkip() || (!fs.existsSync(DRAG_SOURCE) && `${DRAG_SOURCE} is not built`);

test('a file drop on the main window becomes file-drag-enter and file-drop with the paths', { skip }, async (t) => {
  const s = await startSession(t);
  const files = ['a b.txt', '喵 100% #1.PDF'].map((n) => path.join(s.dir, n));
  for (const f of files) fs.writeFileSync(f, 'x');

  const app = await s.launch();
  const main = await app.page('main');
  // The page's own meal is left out here: this test is about what the shell delivers. Its scripts
  // must have run first, or theirs would replace ours; and the cat must not back away from the
  // pointer bringing the files.
  await waitFor(() => main.evaluate('startupDone === true'), { what: 'page start-up' });
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000');
  await main.evaluate(`(async () => {
    eatFiles = async function () {};
    window.drops = [];
    await mewlarkHost.currentWindow.onFileDragEnter((e) => drops.push(['enter', e.payload]));
    await mewlarkHost.currentWindow.onFileDrop((e) => drops.push(['drop', e.payload]));
    return true;
  })()`);
  // The whole window takes the pointer, as while the page wants it.
  assert.deepEqual(await main.invoke('set_interactive', { on: true }), { ok: true, value: null });
  const id = await s.x.windowByName('Mewlark');
  const g = await s.x.geometry(id);
  const [tx, ty] = [g.x + Math.floor(g.width / 2), g.y + Math.floor(g.height / 2)];

  const source = await s.launch({ bin: DRAG_SOURCE, args: files, debug: false });
  await source.waitForLine(/^drag-source: ready$/);
  await s.run('xdotool', ['mousemove', '60', '60', 'mousedown', '1']);
  // Small steps, so the drag sees the pointer travel and each window on the way answers.
  for (let i = 1; i <= 10; i++) {
    await s.run('xdotool', ['mousemove', String(60 + Math.round(((tx - 60) * i) / 10)), String(60 + Math.round(((ty - 60) * i) / 10))]);
  }
  // A drag looks for its target only when the pointer moves: nudge it until the window answers.
  let nudge = 0;
  await waitFor(async () => {
    if ((await main.evaluate('drops.length')) >= 1) return true;
    await s.run('xdotool', ['mousemove', String(tx + (nudge ^= 1)), String(ty)]);
    return false;
  }, { what: 'file-drag-enter', interval: 100 });
  await s.run('xdotool', ['mousemove', String(tx + 1), String(ty + 1)]);
  await s.run('xdotool', ['mouseup', '1']);
  const done = await source.waitForLine(/^drag-source: done (\d+)$/);
  assert.equal(Number(done[1]), 1, 'the drop was accepted as a copy');

  const drops = await waitFor(async () => { const d = await main.evaluate('drops'); return d.length >= 2 ? d : null; },
    { what: 'file-drop' });
  assert.deepEqual(drops, [['enter', { paths: files }], ['drop', { paths: files }]]);
  assert.equal(await main.evaluate('location.href'), 'mewlark://localhost/index.html', 'the page stays');
  for (const f of files) assert.ok(fs.existsSync(f), 'the shell leaves the files where they are');
  await source.stop();
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});
