// Scene geometry, the atlas frame rule, hit-mask sampling, window clamps and frame indexing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPage, plain, ROOT } from './harness.mjs';

const win = loadPage(['ui/scene-geometry.js', 'ui/nap-nest-view.js']);
const SG = win.MewlarkSceneGeometry;
const close = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} != ${b}`);

test('pose boxes: drawn size and place of each single-image pose', () => {
  const table = [
    // w, h, disp, dh, left, top
    [830, 830, 116.2, 116.2, 36.9, 98.8],
    [977, 936, 136.78, 131.04, 26.61, 83.96],
    [852, 773, 119.28, 108.22, 35.36, 106.78],
    [554, 853, 77.56, 119.42, 56.22, 95.58],
  ];
  for (const [w, h, disp, dh, left, top] of table) {
    const g = SG.geo(w, h);
    close(g.disp, disp, `${w} disp`);
    close(g.dh, dh, `${w} dh`);
    close(g.left, left, `${w} left`);
    close(g.top, top, `${w} top`);
  }
});

test('sequence boxes put the feet on the ground line and the centre on the scene centre', () => {
  for (const [w, h, groundY, centerX] of [[1003, 693, 678, 491], [662, 838, 823, 367], [1163, 809, 794, 588]]) {
    const s = SG.seqGeo('x', 'x', 1, w, h, groundY, centerX);
    close(s.top + groundY * 0.14, 215, 'feet on the ground line');
    close(s.left + centerX * 0.14, 95, 'centre on the scene centre');
    close(s.disp, w * 0.14, 'width');
  }
  assert.equal(SG.framePath({ folder: 'stretch2' }, 0), 'sprites/stretch2/stretch201.png');
  assert.equal(SG.framePath({ folder: 'yawn2' }, 8), 'sprites/yawn2/yawn209.png');
});

test('atlas rule: clip box and sheet offset for the given frames', () => {
  const cases = [
    // atlas (width, height, scale), rect, anchor, target -> clip box [left, top, w, h], sheet [left, top, w, h]
    { what: 'walk left 0', a: [1774, 887, 0.36], rect: [27, 58, 390, 359], anchor: [222, 417], at: [95, 215],
      box: [24.8, 85.76, 140.4, 129.24], sheet: [-9.72, -20.88, 638.64, 319.32] },
    { what: 'leap left 1, airborne', a: [1774, 887, 0.34], rect: [470, 71, 390, 323], anchor: [665, 446], at: [95, 215],
      box: [28.7, 87.5, 132.6, 109.82], sheet: [-159.8, -24.14, 603.16, 301.58] },
    { what: 'petting head 3', a: [1774, 887, 0.31], rect: [1357, 188, 390, 229], anchor: [1552, 417], at: [95, 213],
      box: [34.55, 142.01, 120.9, 70.99], sheet: [-420.67, -58.28, 549.94, 274.97] },
    { what: 'toy left 2', a: [1254, 1254, 0.44], rect: [645, 42, 276, 233], anchor: [783, 319], at: [95, 215],
      box: [34.28, 93.12, 121.44, 102.52], sheet: [-283.8, -18.48, 551.76, 551.76] },
    { what: 'nest 2', a: [1536, 1024, 0.34], rect: [1055, 180, 450, 301], anchor: [1280, 481], at: [95, 213],
      box: [18.5, 110.66, 153, 102.34], sheet: [-358.7, -61.2, 522.24, 348.16] },
    { what: 'yarn up 0', a: [1536, 1024, 1 / 6], rect: [50, 532, 156, 216], anchor: [128, 640], at: [24, 24],
      box: [11, 6, 26, 36], sheet: [-50 / 6, -532 / 6, 256, 1024 / 6] },
  ];
  for (const c of cases) {
    const atlas = { width: c.a[0], height: c.a[1], displayScale: c.a[2] };
    const b = SG.atlasBox(atlas, { rect: c.rect, anchor: c.anchor }, c.at[0], c.at[1]);
    [b.left, b.top, b.width, b.height].forEach((v, i) => close(v, c.box[i], `${c.what} box ${i}`));
    [b.sheetLeft, b.sheetTop, b.sheetWidth, b.sheetHeight].forEach((v, i) => close(v, c.sheet[i], `${c.what} sheet ${i}`));
  }
});

// RGBA pixels of a w x h image, opaque (alpha a) at the given points.
function pixels(w, h, points, a = 255) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (const [x, y] of points) data[(y * w + x) * 4 + 3] = a;
  return data;
}

test('mask: 5 px cells, sample points at offsets 1 and 3, alpha above 10', () => {
  assert.deepEqual([SG.maskRows(pixels(190, 305, []), 190, 305)].map((m) => [m.cols, m.rows, m.mask.length]), [[38, 61, 61]]);
  assert.deepEqual([SG.maskRows(pixels(203, 305, []), 203, 305)].map((m) => [m.cols, m.rows]), [[41, 61]]);

  // 13 x 7: three columns (the last one 3 px wide), two rows (the last one 2 px high).
  const cases = [
    { what: 'sample point (1,1)', pts: [[1, 1]], want: ['100', '000'] },
    { what: 'sample point (3,3)', pts: [[3, 3]], want: ['100', '000'] },
    { what: 'only offsets 0, 2 and 4', pts: [[0, 0], [2, 2], [4, 4], [0, 4], [4, 0], [2, 0]], want: ['000', '000'] },
    { what: 'last column: x 11 lies inside', pts: [[11, 1]], want: ['001', '000'] },
    { what: 'last column: x 12 is no sample point', pts: [[12, 1]], want: ['000', '000'] },
    { what: 'last row: y 6 is a sample point', pts: [[6, 6]], want: ['000', '010'] },
  ];
  for (const c of cases) assert.deepEqual(plain(SG.maskRows(pixels(13, 7, c.pts), 13, 7).mask), c.want, c.what);
  assert.deepEqual(plain(SG.maskRows(pixels(13, 7, [[1, 1]], 10), 13, 7).mask), ['000', '000'], 'alpha 10 lets through');
  assert.deepEqual(plain(SG.maskRows(pixels(13, 7, [[1, 1]], 11), 13, 7).mask), ['100', '000'], 'alpha 11 takes the mouse');
});

test('moveTo clamp: 30 px past the left edge, 150 px before the right, 20 above the monitor, never below ground', () => {
  const area = { x: 0, y: 0, width: 1920, height: 1032 };
  const cases = [
    // x, y, dpr, monY, gy -> x, y
    [5000, 500, 1, 0, 727, 1770, 500],
    [-500, 500, 1, 0, 727, -30, 500],
    [800, -500, 1, 0, 727, 800, -20],
    [800, 5000, 1, 0, 727, 800, 727],
    [5000, -500, 1.25, 0, 651, 1732.5 + 0.5, -25],
    [100.5, 200.5, 1, 0, 727, 101, 201],
  ];
  for (const [x, y, dpr, monY, gy, wx, wy] of cases) {
    assert.deepEqual({ ...SG.clampMove(x, y, area, monY, gy, dpr) }, { x: wx, y: wy }, `${x},${y} at ${dpr}`);
  }
  // A work area too narrow for both bounds: the left bound wins.
  assert.equal(SG.clampMove(500, 0, { x: 100, y: 0, width: 100, height: 500 }, 0, 0, 1).x, 70);
});

test('resize keeps the cat centre and feet, respects 190 x 305 and the work area', () => {
  const area = { x: 0, y: 0, width: 1920, height: 1032 };
  const at = (x, y, w, h) => ({ x, y, w, h });
  let r = SG.resizePlan(at(100, 100, 190, 305), 299.2, 400, false, area, 1);
  assert.deepEqual([r.w, r.h, r.x, r.y], [300, 400, 45, 5], 'grown around centre 195 and feet 405 (sizes rounded up)');
  r = SG.resizePlan(at(1000, 700, 190, 305), 300, 400, false, area, 1.25);
  assert.deepEqual([r.w, r.h, r.x, r.y, r.physW, r.physH], [300, 400, 931, 581, 375, 500]);
  r = SG.resizePlan(at(45, 5, 300, 400), 8, 179, false, area, 1);
  assert.deepEqual([r.w, r.h, r.x, r.y], [190, 305, 100, 100], 'shrinks back around the same feet and centre');
  r = SG.resizePlan(at(1800, 900, 190, 305), 300, 400, true, area, 1);
  assert.deepEqual([r.x, r.y], [1620, 632], 'pushed back inside the work area');
  // At 1.5 a 305 px window is 458 device px high: grown and shrunk back, the feet stay on 1040.
  const grounded = { x: 0, y: 0, width: 1920, height: 1040 };
  for (const [dpr, y0] of [[1.5, 1040 - 458], [1.25, 1040 - 381]]) {
    const grown = SG.resizePlan(at(1000, y0, 190, 305), 300, 400, false, grounded, dpr);
    assert.equal(grown.y + grown.physH, 1040, `grown at ${dpr}`);
    const back = SG.resizePlan(at(grown.x, grown.y, grown.w, grown.h), 8, 179, false, grounded, dpr);
    assert.deepEqual([back.y, back.physH], [y0, 1040 - y0], `shrunk back at ${dpr}`);
  }
  r = SG.resizePlan(at(0, 0, 190, 305), 500, 500, false, { x: 0, y: 0, width: 151, height: 1000 }, 1.25);
  assert.equal(r.w, 120, 'a work area narrower than 190 CSS px gives its own width, floored');
});

test('sequence frames: loops wrap, one-shots hold their last frame, timed ones never run past the end', () => {
  const boop = { count: 4, ms: 130, loop: false };
  const tickle = { count: 4, ms: 120, loop: true };
  assert.deepEqual([0, 129, 130, 390, 919, 5000].map((t) => SG.animFrame(boop, t)), [0, 0, 1, 3, 3, 3]);
  assert.deepEqual([0, 119, 120, 479, 480, 1319].map((t) => SG.animFrame(tickle, t)), [0, 0, 1, 3, 0, 2]);
  const end = 10_000;
  assert.equal(SG.timedFrame(6, end, 1800, end - 1800), 0, 'first frame at the start');
  assert.equal(SG.timedFrame(6, end, 1800, end - 900), 3);
  assert.equal(SG.timedFrame(6, end, 1800, end + 5000), 5, 'after the end: the last frame');
  assert.equal(SG.timedFrame(8, end, 1600, end - 9999), 0, 'before the start: the first frame');
});

test('breathing is drawn in whole device pixels, a few changes a second', () => {
  for (const dpr of [1, 1.25, 2]) {
    const w = 116.2 * dpr;
    const seen = new Set();
    for (let t = 0; t < 3519; t += 1000 / 60) {
      const tr = SG.breath(t, 0, 116.2, 116.2, dpr);
      const [, sx, sy] = /scale\(([-\d.]+),([-\d.]+)\)/.exec(tr).map(Number);
      const exactX = w * (1 - 0.014 * Math.sin(t / 560));
      assert.ok(Math.abs(sx * w - Math.round(sx * w)) < 0.02, `whole device px at ${t} (${dpr})`);
      assert.ok(Math.abs(sx * w - exactX) <= 0.51, 'within half a device pixel of the exact breath');
      assert.ok(Math.abs(sy - (1 + 0.016 * Math.sin(t / 560))) * w <= 0.52);
      seen.add(tr);
    }
    assert.ok(seen.size < 211 / 3, `${seen.size} distinct frames in one breath at ${dpr}`);
  }
  assert.match(SG.breath(0, 1, 116.2, 116.2, 1), /skewX\((0\.9\d|1\.[01]\d)deg\)$/, 'full gaze tilts about 1.1 degrees');
});

test('nest frame by state', () => {
  const f = win.MewlarkNestView.frameFor;
  const cases = [['YAWNING', 0, false, 1], ['LIEDOWN', 1039, false, 2], ['LIEDOWN', 1040, false, 3],
    ['LIEDOWN', 5000, true, 2], ['SLEEP', 0, false, 3], ['SLEEP', 900, false, 4], ['SLEEP', 1800, false, 3],
    ['SLEEP', 900, true, 3], ['SLEEP', -50, false, 3], ['STRETCH', 0, false, 5], ['IDLE', 0, false, 0], ['EATING', 0, false, 0]];
  for (const [s, e, rm, want] of cases) assert.equal(f(s, e, rm), want, `${s} ${e} ${rm}`);
});

test('the page builds the classic pack from the values generated with the art', () => {
  const snippet = fs.readFileSync(path.join(ROOT, 'tools/art/classic-pack.snippet.js'), 'utf8');
  const fromArt = new Function(`return {\n${snippet}\n};`)();
  const page = fs.readFileSync(path.join(ROOT, 'ui/main/scene.js'), 'utf8');
  const block = /const ClassicPack = (\{[\s\S]*?\n\});/.exec(page)[1];
  const atlases = { MewlarkMotionAtlas: 'm', MewlarkPettingAtlas: 'p', MewlarkToyAtlas: 't', MewlarkNestAtlas: 'n' };
  const inPage = new Function('window', `return ${block};`)(atlases);
  assert.deepEqual({ motion: inPage.motion, petting: inPage.petting, toy: inPage.toy, nest: inPage.nest },
    { motion: 'm', petting: 'p', toy: 't', nest: 'n' }, 'the atlases are the modules as loaded');
  for (const k of ['motion', 'petting', 'toy', 'nest']) delete inPage[k];
  assert.deepEqual(inPage, fromArt);
});
