// The drawn cat under Xvfb with the real program: its pixels lie where its hit mask says, a click on
// it reaches the page and a click beside it the window below.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, onPath, startBelow, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip() || ['xev', 'xcompmgr', 'import'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false;


// The screen's pixels in a rectangle, as RGB bytes.
function grab(env, g) {
  return new Promise((resolve, reject) => {
    execFile('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '-depth', '8', 'rgb:-'],
      { env, encoding: 'buffer', maxBuffer: 64 << 20 }, (e, out) => (e ? reject(e) : resolve(out)));
  });
}

test('the cat on the desktop', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t, { compositor: true });
  await s.run('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', '0, 0, 1920, 1040']);
  const presses = startBelow(t, s.env);
  await s.x.windowByName('below');
  const app = await s.launch();
  const main = await app.page('main');
  await app.waitForLine(/^\[mewlark:js\] mask 38x61$/);
  const cat = await s.x.windowByName('Mewlark');
  const g = await waitFor(async () => { const geo = await s.x.geometry(cat); return geo.mapped && geo; }, { what: 'the cat window' });
  const mask = await main.evaluate('sentMask');
  assert.deepEqual([mask.cols, mask.rows, g.width, g.height], [38, 61, 190, 305]);

  // Off the cat the white window below shows through (black would mean no transparency).
  const W = g.width;
  const px = (buf, x, y) => [buf[(y * W + x) * 3], buf[(y * W + x) * 3 + 1], buf[(y * W + x) * 3 + 2]];
  const isCat = (p) => 765 - (p[0] + p[1] + p[2]) > 90;
  const shot = await waitFor(async () => {
    await main.evaluate('(state = "IDLE", blinkOn = false, render(), true)');
    const buf = await grab(s.env, g);
    return px(buf, 2, 2).every((v) => v > 245) && buf;
  }, { what: 'a composited screen with the window below showing through' });
  fs.writeFileSync(path.join(s.dir, 'shot.rgb'), shot);
  if (process.env.E2E_SHOT) fs.copyFileSync(path.join(s.dir, 'shot.rgb'), process.env.E2E_SHOT);

  await t.test('cat pixels lie in the mask', () => {
    const solid = (c, r) => mask.mask[r]?.[c] === '1';
    const near = (c, r) => [-1, 0, 1].some((dc) => [-1, 0, 1].some((dr) => solid(c + dc, r + dr)));
    let stray = [];
    let drawnSolid = 0;
    let drawn = 0;
    for (let r = 0; r < mask.rows; r++) {
      for (let c = 0; c < mask.cols; c++) {
        let catPx = 0;
        for (let y = r * 5; y < Math.min(r * 5 + 5, g.height); y++) {
          for (let x = c * 5; x < Math.min(c * 5 + 5, W); x++) if (isCat(px(shot, x, y))) catPx++;
        }
        if (catPx) drawn++;
        if (solid(c, r)) { if (catPx) drawnSolid++; }
        // A cell beside the silhouette may hold edge pixels between the sample points.
        else if (catPx && !near(c, r)) stray.push(`${c},${r}`);
      }
    }
    assert.deepEqual(stray, [], 'no cat pixels away from the mask');
    // The mask is the union of every pose, so it is larger than the idle cat drawn now.
    assert.ok(drawn > 250, `the cat is drawn (${drawn} cells)`);
    assert.ok(drawnSolid / drawn > 0.95, `${drawnSolid} of ${drawn} cells with cat pixels are solid`);
    assert.ok(mask.mask.slice(0, 25).every((row) => !row.includes('1')), 'the sky above the cat lets clicks through');
  });

  await main.evaluate(`(() => { window.__downs = 0; addEventListener('mousedown', () => { __downs++; }); return true; })()`);
  // The cat stays where it was measured: no chase, startle or walk of its own during the clicks.
  await main.evaluate('chaseCool = backupCool = nextWanderAt = nextBackupAt = nextMisAt = Date.now() + 600000; true');
  // The host takes the pointer or lets it through in the cycle after it sends a sample; two samples
  // at the new place mean the window's input already follows it.
  await main.evaluate(`(() => { window.__samples = [];
    return mewlarkHost.listenEvent('global-cursor', (e) => { __samples.push(e.payload); }).then(() => true); })()`);
  const pointerAt = async (x, y) => {
    await s.run('xdotool', ['mousemove', String(x), String(y)]);
    await waitFor(async () => (await main.evaluate('__samples.slice(-2)')).filter((p) => p[0] === x && p[1] === y).length === 2,
      { what: `the pointer at ${x},${y}` });
  };

  await t.test('a click on the cat reaches the page, a click beside it the window below', async () => {
    // The body: the idle cat's centre, 95 px from the left and 60 px above the bottom.
    const bx = g.x + 95;
    const by = g.y + g.height - 60;
    assert.equal(mask.mask[Math.floor((by - g.y) / 5)][Math.floor((bx - g.x) / 5)], '1');
    const before = presses.length;
    await pointerAt(bx, by);
    await waitFor(async () => {
      await s.run('xdotool', ['click', '1']);
      return main.evaluate('__downs > 0');
    }, { what: 'a press on the cat reaching the page', interval: 200 });
    assert.equal(presses.length, before, 'nothing reached the window below');

    const sx = g.x + 20;
    const sy = g.y + 40;
    await pointerAt(sx, sy);
    const downs = await main.evaluate('__downs');
    await waitFor(async () => {
      await s.run('xdotool', ['click', '1']);
      return presses.some(([x, y]) => x === sx && y === sy);
    }, { what: 'a press beside the cat reaching the window below', interval: 200 });
    assert.equal(await main.evaluate('__downs'), downs, 'the page heard nothing');
  });
});
