// The cat scene in headless chromium, over the real host bridge and a fake channel.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';
import { encodePNG } from '../../tools/art/png.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

// Opens the main page on a paused clock and waits for the first mask.
async function openScene(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 7, ...options });
  await p.waitForCall('set_mask');
  await p.waitForCall('window:current_monitor');
  return p;
}
const masks = async (p) => (await p.calls('set_mask')).map((c) => c.args);
const logs = async (p) => (await p.calls('js_log')).map((c) => c.args.msg);
const cell = (m, col, row) => m.mask[row][col];

test('the first mask comes from the real art: solid over the body, empty in the corners', { skip }, async () => {
  for (const dpr of [1, 1.25]) {
    const p = await openScene({ deviceScaleFactor: dpr });
    try {
      const [m] = await masks(p);
      assert.deepEqual([m.cols, m.rows, m.scale, m.mask.length], [38, 61, 5 * dpr, 61]);
      assert.ok(m.mask.every((r) => /^[01]{38}$/.test(r)), 'rows of 38 cells');
      for (const [c, r] of [[0, 0], [37, 0], [0, 60], [37, 60], [0, 30], [37, 30], [19, 0], [19, 10]]) {
        assert.equal(cell(m, c, r), '0', `corner or sky cell ${c},${r}`);
      }
      // The idle cat's box spans CSS x 36.9-153.1, y 188.8-305 of the window.
      for (const [c, r] of [[19, 45], [19, 50], [19, 55], [15, 50], [23, 50]]) assert.equal(cell(m, c, r), '1', `body cell ${c},${r}`);
      assert.ok((await logs(p)).includes('mask 38x61'));
      assert.deepEqual(p.errors, []);
      assert.deepEqual(p.notFound, [], 'every image and sound the page names exists');
    } finally {
      await p.close();
    }
  }
});

// A sheet that is opaque everywhere: each frame drawn from it is a solid rectangle.
const solidSheet = (w, h) => encodePNG(w, h, new Uint8Array(w * h * 4).fill(255));

test('the nest and the toy add their cells while shown and take them away after', { skip }, async () => {
  // Solid sheets, so their frames reach beyond the cat's other silhouettes whatever the art.
  const p = await openScene({ files: {
    '/art/nap-nest/nap-nest-6frames.png': solidSheet(1536, 1024),
    '/art/cat-toy/cat-play-2dir-8frames.png': solidSheet(1254, 1254),
  } });
  try {
    const rebuild = (expr) => p.page.evaluate(`(async () => { ${expr}; await buildMask(); })()`);
    const count = (m) => m.mask.join('').split('1').length - 1;
    const covers = (big, small) => small.mask.every((r, j) => [...r].every((ch, i) => ch === '0' || big.mask[j][i] === '1'));
    await rebuild('napShown = true');
    await rebuild('napShown = false');
    await rebuild('toyActive = true');
    await rebuild('toyActive = false');
    const [base, nest, afterNest, toy, afterToy] = await masks(p);
    assert.ok(covers(nest, base) && count(nest) > count(base), 'the nest adds cells');
    assert.deepEqual(afterNest.mask, base.mask, 'and takes them away');
    assert.ok(covers(toy, base) && count(toy) > count(base), 'the toy frames add cells');
    assert.deepEqual(afterToy.mask, base.mask);
  } finally {
    await p.close();
  }
});

test('a mask image that fails is logged with its path and the mask is still sent', { skip }, async () => {
  const p = await openScene({ files: { '/sprites/run/run01.png': 'not a picture' } });
  try {
    assert.ok((await logs(p)).includes('ERR mask image: sprites/run/run01.png'));
    const [m] = await masks(p);
    assert.equal(m.rows, 61);
    assert.equal(cell(m, 19, 50), '1', 'the rest of the cat is still in the mask');
  } finally {
    await p.close();
  }
});

test('breeds: the stored choice, the switch and the fallbacks', { skip }, async () => {
  const p = await openScene({ storage: { mewlark_breed: 'devon' } });
  try {
    await p.page.waitForFunction(() => document.getElementById('imIdle').getAttribute('src').startsWith('breeds/devon/'));
    await p.page.waitForFunction(() => window.__fakeHost.calls.filter((c) => c.name === 'set_mask').length >= 2);
    const look = () => p.page.evaluate(() => {
      render();
      const a = document.getElementById('pupA').style;
      return { breed: currentBreed, pack: activePack.id, pupil: a.width, idle: imIdle.getAttribute('src'),
        run: RN.frames[0].getAttribute('src'), stored: localStorage.getItem('mewlark_breed'), lid: lid.style.background };
    });
    let s = await look();
    assert.deepEqual([s.breed, s.pack, s.pupil, s.idle, s.run, s.stored],
      ['devon', 'devon', '7.84px', 'breeds/devon/art/cat-motion/idle-front.png', 'breeds/devon/sprites/run/run01.png', 'devon']);
    assert.equal(s.lid, 'rgb(230, 201, 162)');

    await p.page.evaluate(() => applyBreed('classic'));
    s = await look();
    assert.deepEqual([s.breed, s.pupil, s.idle, s.run, s.stored],
      ['classic', '14.56px', 'art/cat-motion/idle-front.png', 'sprites/run/run01.png', 'classic']);
    assert.equal((await masks(p)).length, 3, 'a switch rebuilds the mask');
    await p.page.evaluate(() => applyBreed('classic'));
    assert.equal((await masks(p)).length, 3, 'the breed in force: drawn again, no new mask');

    const stored = await p.page.evaluate(() => ['devon', 'Devon', ' devon', '', 'siamese'].map((v) => {
      localStorage.setItem('mewlark_breed', v);
      return storedBreed();
    }));
    assert.deepEqual(stored, ['devon', 'classic', 'classic', 'classic', 'classic']);
    await p.setStorageThrows(true);
    assert.equal(await p.page.evaluate(() => storedBreed()), 'classic', 'unreadable storage: classic');
    await p.page.evaluate(() => applyBreed('devon'));
    assert.equal(await p.page.evaluate(() => activePack.id), 'devon', 'a failed write does not stop the switch');
    await p.page.evaluate(() => applyBreed('persian'));
    assert.equal(await p.page.evaluate(() => activePack.id), 'classic', 'a key without a pack is classic');
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});
