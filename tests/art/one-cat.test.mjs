// One cat: the same art-pixel size and the same head in every state, breaths that only move the
// body, planted feet that stay put, and tiny symbols drawn as their pixel stamps. Everything is
// measured from the committed images.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { image, alpha, rgb, hex, opaqueBox, blockSize, faceWidth } from './measure.mjs';
import { POSE_BOXES, SEQUENCE_TABLE, SHEETS, BREED_PACKS, F } from './page-tables.mjs';
import fs from 'node:fs';
import { ui } from './measure.mjs';

const BREEDS = { classic: '', devon: 'breeds/devon/' };
const SEQ = SEQUENCE_TABLE.map(([folder, frames, w, h, groundY, centerX]) => ({ folder, frames, w, h, groundY, centerX }));
const frameFile = (folder, i) => `sprites/${folder}/${folder}${String(i + 1).padStart(2, '0')}.png`;

// Atlas frames of one breed, as its page module lists them.
function atlases(root) {
  const w = {};
  const run = (rel) => new Function('window', fs.readFileSync(ui(rel), 'utf8'))(w);
  if (!root) {
    for (const m of ['cat-motion', 'cat-petting', 'cat-toy', 'nap-nest']) run(`art/${m}/atlas.js`);
    return { ...w.MewlarkMotionAtlas, ...w.MewlarkPettingAtlas, toy: w.MewlarkToyAtlas, nest: w.MewlarkNestAtlas };
  }
  run('breeds/devon/breed-pack.js');
  const p = w.MewlarkDevonPack;
  return { ...p.motion, ...p.petting, toy: p.toy, nest: p.nest };
}
const framesOf = (a) => (Array.isArray(a.frames) ? a.frames : Object.values(a.frames).flat());

// Every image family the scene shows, as { name, scale, items: [{ rel, box, groundY }] }. Items
// with groundY null (airborne sheet frames) are measured for the face only.
function families(breed) {
  const root = BREEDS[breed];
  const whole = (rel) => {
    const im = image(rel);
    return { rel, box: [0, 0, im.width, im.height], groundY: im.height };
  };
  const out = [];
  const singles = {
    knead: ['knead_base', 'knead_L', 'knead_R'], sleep: ['sleep0', 'sleep1'], annoy: ['annoy'], crouch: ['crouch'],
    lift: ['lift'], drowsy: ['drowsy'], crouching: ['crouching'], pounce: ['pounce'],
  };
  for (const [name, files] of Object.entries(singles)) {
    out.push({ name, scale: F, items: files.map((f) => whole(`${root}sprites/${f}.png`)) });
  }
  for (const q of SEQ) {
    out.push({
      name: q.folder, scale: F,
      items: Array.from({ length: q.frames }, (_, i) => ({ rel: root + frameFile(q.folder, i), box: [0, 0, q.w, q.h], groundY: q.groundY })),
    });
  }
  for (const [name, a] of Object.entries(atlases(root))) {
    out.push({
      name: `sheet ${name}`, scale: a.displayScale,
      items: framesOf(a).map(({ rect: [x, y, w, h], anchor }) => ({
        rel: a.image, box: [x, y, x + w, y + h], groundY: anchor[1] === y + h ? anchor[1] : null,
      })),
    });
  }
  return out;
}

const LIDDED = new Set(['annoy', 'drowsy']);

describe('one cat size', () => {
  for (const [breed, root] of Object.entries(BREEDS)) {
    test(`${breed}: every family has the idle cat's art pixel and head`, () => {
      const lid = hex(BREED_PACKS[breed].lidColor);
      const idle = image(`${root}art/cat-motion/idle-front.png`);
      const [iw, ih] = POSE_BOXES.idle;
      const pitch = blockSize(idle, [0, 0, iw, ih], ih, 1.5 / F, 2.6 / F).size * F; // CSS px
      const face = faceWidth(idle, lid) * F;
      assert.ok(pitch > 1.8 && pitch < 2.2, `idle art pixel ${pitch} CSS px`);
      const report = [], bad = [];
      for (const fam of families(breed)) {
        const s = fam.scale;
        const pitches = [], faces = [];
        for (const it of fam.items) {
          const im = image(it.rel);
          if (it.groundY != null) {
            const b = blockSize(im, it.box, it.groundY, 1.5 / s, 2.6 / s);
            assert.equal(b.onGrid, 1, `${fam.name} ${it.rel}: not a grid of square blocks`);
            pitches.push(b.size * s);
          }
          // the annoyed and drowsy cats are the idle pose with lids (in the face colour) drawn over
          // eyes that reach past the face, so their face colour is wider than the face
          const fw = LIDDED.has(fam.name) ? null : faceWidth(im, lid, it.box);
          if (fw) faces.push(fw * s);
        }
        // the art pixel: within 3 % of the idle's in every image
        for (const p of pitches) assert.ok(Math.abs(p / pitch - 1) <= 0.03, `${fam.name}: art pixel ${p.toFixed(3)} vs ${pitch.toFixed(3)} CSS px`);
        // the head: the widest face of the family (others may be hidden by a paw) is the idle's,
        // give or take the one art pixel a face can gain or lose at its edge
        if (!faces.length) continue;
        const widest = Math.max(...faces);
        report.push(`${fam.name} ${(widest / face).toFixed(3)}`);
        if (Math.abs(widest - face) > pitch * 1.25) bad.push(`${fam.name}: face ${widest.toFixed(1)} vs idle ${face.toFixed(1)} CSS px`);
      }
      if (process.env.ART_REPORT) console.log(breed, report.join(', '));
      assert.deepEqual(bad, []);
      assert.ok(report.length >= 36, report.join(', '));
    });
  }
});

// Distance (px) from the farthest point of either silhouette to the other one, sampled every
// `step` px; a and b are [image, box] pairs aligned on their boxes' bottom centres.
function silhouetteDistance([ia, ba], [ib, bb], skip, step) {
  const pts = (im, box) => {
    const ox = (box[0] + box[2]) / 2, oy = box[3];
    const out = [];
    for (let y = box[1]; y < box[3]; y += step) {
      for (let x = box[0]; x < box[2]; x += step) {
        if (alpha(im, x, y) && !skip.has(rgb(im, x, y))) out.push([x - ox, y - oy]);
      }
    }
    return out;
  };
  const A = pts(ia, ba), B = pts(ib, bb);
  const far = (P, Q) => Math.max(...P.map(([x, y]) => Math.min(...Q.map(([u, v]) => Math.hypot(x - u, y - v)))));
  return Math.max(far(A, B), far(B, A));
}

describe('breathing', () => {
  const zzz = new Set([hex('#8fb6e8')]);
  for (const [breed, root] of Object.entries(BREEDS)) {
    test(`${breed}: the two sleeping breaths differ by a pixel or two of body, the head stays`, () => {
      const lid = hex(BREED_PACKS[breed].lidColor);
      const pitch = 14 * F; // CSS px per art pixel of single poses
      const [s0, s1] = ['sleep0', 'sleep1'].map((f) => image(`${root}sprites/${f}.png`));
      const box = [0, 0, s0.width, s0.height];
      const headOf = (im, b) => {
        const f = faceWidth(im, lid, b);
        const o = opaqueBox(im, b, new Set([...zzz]));
        return { f, bottom: o.bottom, left: o.left };
      };
      assert.deepEqual(headOf(s0, box), headOf(s1, box), 'same face, same ground, same front');
      const d = silhouetteDistance([s0, box], [s1, box], zzz, 7) * F;
      assert.ok(d > 0 && d <= 2 * pitch + 0.5, `breaths ${d.toFixed(2)} CSS px apart`);
      // the face itself does not move
      const faceBox = (im) => {
        let a = Infinity, t = Infinity;
        for (let y = 0; y < im.height; y++) for (let x = 0; x < im.width; x++) if (alpha(im, x, y) && rgb(im, x, y) === lid) { a = Math.min(a, x); t = Math.min(t, y); }
        return [a, t];
      };
      assert.deepEqual(faceBox(s0), faceBox(s1));
    });

    test(`${breed}: the nest's two sleeping frames are one cat breathing`, () => {
      const nest = atlases(root).nest;
      const im = image(nest.image);
      const [f3, f4] = [nest.frames[3], nest.frames[4]];
      // compare the two cells around their anchors
      const around = (f) => [f.anchor[0] - 250, f.anchor[1] - 470, f.anchor[0] + 250, f.anchor[1]];
      const d = silhouetteDistance([im, around(f3)], [im, around(f4)], zzz, 3) * nest.displayScale;
      assert.ok(d <= 2 * 1.96 + 0.5, `nest breaths ${d.toFixed(2)} CSS px apart`);
    });
  }
});

describe('planted feet', () => {
  // Families whose cat keeps its feet where they are (sitting, eating, straining, scratching).
  const PLANTED = ['eat', 'groom', 'shake', 'tail', 'yawn1', 'yawn2', 'claw', 'squat', 'peek', 'dizzy', 'boop', 'tantrum', 'cry', 'love'];
  // effects drawn near the ground (dust, motion lines, tears, sparkles) are not feet
  const FX = new Set(['#c9bfae', '#b9c4d0', '#8fd6ff', '#ffffff', '#8fb6e8', '#ffd84a', '#e8384f'].map(hex));
  for (const [breed, root] of Object.entries(BREEDS)) {
    test(`${breed}: the feet region (lowest two art pixels) does not drift between frames`, () => {
      for (const folder of PLANTED) {
        const q = SEQ.find((s) => s.folder === folder);
        const band = [0, q.groundY - 2 * 14, q.w, q.groundY];
        const boxes = Array.from({ length: q.frames }, (_, i) => opaqueBox(image(root + frameFile(folder, i)), band, FX));
        boxes.forEach((b, i) => assert.ok(b && b.bottom === q.groundY - 1, `${folder} ${i + 1}: feet off the ground`));
        for (const side of ['left', 'right']) {
          const v = boxes.map((b) => b[side]);
          const drift = Math.max(...v) - Math.min(...v);
          assert.ok(drift <= 14, `${folder}: ${side} edge of the feet drifts ${drift} px`);
        }
      }
    });
  }
});

// ---------- pixel stamps ----------
// o outline, r heart, h heart highlight, y star, z sleep letter, c/d crumbs, a anger mark, w sparkle.
const STAMPS = {
  heart7: ['.oo.oo.', 'ohrorro', 'orrrrro', 'orrrrro', '.orrro.', '..oro..', '...o...'],
  heart9: ['.ooo.ooo.', 'ohhrorrro', 'ohrrrrrro', 'orrrrrrro', 'orrrrrrro', '.orrrrro.', '..orrro..', '...oro...', '....o....'],
  heart11: [
    '.ooo...ooo.', 'ohhro.orrro', 'ohrrrorrrro', 'orrrrrrrrro', 'orrrrrrrrro',
    '.orrrrrrro.', '..orrrrro..', '...orrro...', '....oro....', '.....o.....',
  ],
  star7: ['...o...', '..oyo..', 'ooyyyoo', 'oyyyyyo', '.oyyyo.', '.oyoyo.', '.oo.oo.'],
  star9: ['....o....', '...oyo...', '...oyo...', 'oooyyyooo', 'oyyyyyyyo', '.oyyyyyo.', '..oyyyo..', '.oyyoyyo.', '.ooo.ooo.'],
  spark3: ['.w.', 'www', '.w.'],
  spark5: ['..w..', '..w..', 'ww.ww', '..w..', '..w..'],
  z5: ['zzzzz', '...z.', '..z..', '.z...', 'zzzzz'],
  z6: ['zzzzzz', '....z.', '...z..', '..z...', '.z....', 'zzzzzz'],
  crumbs: ['c...d', '.d...', '...c.'],
  anger7: ['..a.a..', '..a.a..', 'aa...aa', '.......', 'aa...aa', '..a.a..', '..a.a..'],
};
const INK = {
  classic: { o: '#0c0d10' }, devon: { o: '#4a3020' },
  all: { a: '#e8384f', r: '#e8384f', h: '#ff98a6', y: '#ffd84a', z: '#8fb6e8', c: '#d9a86a', d: '#7d5028' },
};
const SPARK = { star: '#ffd84a', tear: '#8fd6ff', white: '#ffffff' };

// The logical grid of an image drawn in square blocks of `block` px: the offsets are found from
// the colour edges, each cell is the colour at its block centre (-1 for clear).
function cells(im, block) {
  const offset = (horizontal) => {
    const votes = new Array(block).fill(0);
    const [n, m] = horizontal ? [im.height, im.width] : [im.width, im.height];
    for (let u = 0; u < n; u += 3) {
      for (let v = 1; v < m; v++) {
        const [x, y, px, py] = horizontal ? [v, u, v - 1, u] : [u, v, u, v - 1];
        const k = (a, b) => (alpha(im, a, b) ? rgb(im, a, b) : -1);
        if (k(x, y) !== k(px, py)) votes[v % block]++;
      }
    }
    return votes.indexOf(Math.max(...votes));
  };
  const ox = offset(true), oy = offset(false);
  const grid = [];
  for (let y = oy + block / 2 - block; y < im.height; y += block) {
    if (y < 0) continue;
    const row = [];
    for (let x = ox + block / 2 - block; x < im.width; x += block) {
      if (x < 0) continue;
      const xi = Math.floor(x), yi = Math.floor(y);
      row.push(alpha(im, xi, yi) ? rgb(im, xi, yi) : -1);
    }
    grid.push(row);
  }
  return grid;
}

// Where a stamp occurs in a grid (all its inked cells match), as [col, row] list.
function find(grid, name, breed, spark) {
  const rows = STAMPS[name];
  const ink = { ...INK.all, ...INK[breed], w: spark };
  const out = [];
  for (let j = 0; j + rows.length <= grid.length; j++) {
    for (let i = 0; i + rows[0].length <= grid[j].length; i++) {
      const ok = rows.every((r, dj) => [...r].every((ch, di) => ch === '.' || grid[j + dj][i + di] === hex(ink[ch])));
      if (ok) out.push([i, j]);
    }
  }
  return out;
}

describe('tiny symbols are pixel stamps', () => {
  test('the floating heart image is the heart stamp, centred, nothing else drawn', () => {
    const im = image('sprites/heart_red.png');
    const b = opaqueBox(im);
    const block = (b.right - b.left + 1) / 11;
    assert.ok(Number.isInteger(block), `block ${block}`);
    assert.equal((b.bottom - b.top + 1) / block, 10);
    assert.ok(Math.abs(b.left - (im.width - 1 - b.right)) <= 1 && Math.abs(b.top - (im.height - 1 - b.bottom)) <= 1, 'centred');
    STAMPS.heart11.forEach((row, j) => [...row].forEach((ch, i) => {
      for (const [dx, dy] of [[0, 0], [block - 1, 0], [0, block - 1], [block - 1, block - 1]]) {
        const x = b.left + i * block + dx, y = b.top + j * block + dy;
        if (ch === '.') assert.equal(alpha(im, x, y), 0, `(${i}, ${j}) should be clear`);
        else assert.equal(rgb(im, x, y), hex({ ...INK.all, ...INK.classic }[ch]), `(${i}, ${j}) should be ${ch}`);
      }
    }));
    assert.ok(fs.readFileSync(ui('breeds/devon/sprites/heart_red.png')).equals(fs.readFileSync(ui('sprites/heart_red.png'))));
  });

  // breed, image, stamps that must appear (name or [name, sparkle colour])
  const CASES = [
    ['classic', frameFile('love', 0), ['heart9', 'heart7']],
    ['devon', frameFile('love', 1), ['heart7']],
    ['classic', frameFile('boop', 2), ['heart7', ['spark5', SPARK.star]]],
    ['devon', frameFile('boop', 3), ['heart7', ['spark5', SPARK.star]]],
    ['classic', frameFile('dizzy', 0), ['star9', 'star7']],
    ['devon', frameFile('dizzy', 2), ['star9', 'star7']],
    ['classic', 'sprites/sleep0.png', ['z5']],
    ['devon', 'sprites/sleep1.png', ['z6', 'z5']],
    ['classic', frameFile('eat', 3), ['crumbs', ['spark3', SPARK.white]]],
    ['devon', frameFile('tickle', 1), [['spark5', SPARK.star]]],
    ['classic', frameFile('yawn2', 3), [['spark3', SPARK.tear]]],
    ['devon', frameFile('liedown', 7), ['z5']],
    ['classic', frameFile('tantrum', 0), ['anger7']],
    ['devon', 'sprites/annoy.png', ['anger7']],
  ];
  test('hearts, stars, sparkles, z, crumbs and anger marks in the frames are their stamps', () => {
    for (const [breed, rel, want] of CASES) {
      const grid = cells(image(BREEDS[breed] + rel), 14);
      for (const w of want) {
        const [name, spark] = Array.isArray(w) ? w : [w, null];
        assert.ok(find(grid, name, breed, spark).length >= 1, `${breed} ${rel}: no ${name}`);
      }
    }
  });

  test('every heart, star and z pixel of those frames belongs to a stamp (no rasterised blobs)', () => {
    const colour = { heart: '#e8384f', star: '#ffd84a', z: '#8fb6e8' };
    const stampsOf = { heart: ['heart7', 'heart9'], star: ['star7', 'star9'], z: ['z5', 'z6'] };
    for (const [breed, rel, kind] of [
      ['classic', frameFile('love', 2), 'heart'], ['devon', frameFile('love', 3), 'heart'],
      ['classic', frameFile('dizzy', 1), 'star'], ['devon', frameFile('dizzy', 3), 'star'],
      ['classic', 'sprites/sleep1.png', 'z'], ['devon', 'sprites/sleep0.png', 'z'],
    ]) {
      const grid = cells(image(BREEDS[breed] + rel), 14);
      const covered = new Set();
      for (const name of stampsOf[kind]) {
        for (const [i, j] of find(grid, name, breed, null)) {
          STAMPS[name].forEach((row, dj) => [...row].forEach((ch, di) => ch !== '.' && covered.add(`${i + di},${j + dj}`)));
        }
      }
      const c = hex(colour[kind]);
      let n = 0;
      grid.forEach((row, j) => row.forEach((v, i) => {
        if (v !== c) return;
        n++;
        assert.ok(covered.has(`${i},${j}`), `${breed} ${rel}: ${kind} pixel (${i}, ${j}) outside any stamp`);
      }));
      assert.ok(n > 0, `${breed} ${rel}: no ${kind} at all`);
    }
  });
});
