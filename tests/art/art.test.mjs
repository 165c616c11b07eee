// Art lint: the committed images and atlas modules against the catalogue and placement rules.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodePNG, encodePNG, pngSize } from '../../tools/art/png.mjs';
import {
  BREEDS, BREED_ROOT, SINGLES, ATLASES, AIRBORNE, YARN_FRAME, POOP,
  seqPath, breedImagePaths,
} from '../../tools/art/catalog.mjs';
import { SKINS, C } from '../../tools/art/palette.mjs';
import { renderSingle } from '../../tools/art/render.mjs';
import { POSE_BOXES, SEQUENCE_TABLE, SHEETS, GIVEN_FRAMES, BREED_PACKS, ATLAS_FRAMES } from './page-tables.mjs';

// The sequences as the page places them: folder, frames, canvas, ground row, centre column.
const SEQ = SEQUENCE_TABLE.map(([folder, frames, w, h, groundY, centerX]) => ({ folder, frames, w, h, groundY, centerX }));
// Our own choice where the page gives no size.
const HEART_SIZE = [72, 72];

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ui = (rel) => path.join(repo, 'ui', rel);

const images = new Map();
function image(rel) {
  if (!images.has(rel)) images.set(rel, decodePNG(fs.readFileSync(ui(rel))));
  return images.get(rel);
}
const alpha = (im, x, y) => im.data[(y * im.width + x) * 4 + 3];
const rgb = (im, x, y) => {
  const o = (y * im.width + x) * 4;
  return (im.data[o] << 16) | (im.data[o + 1] << 8) | im.data[o + 2];
};

// Opaque bounding box inside [x0, y0, x1, y1) or null.
function opaqueBox(im, [x0, y0, x1, y1] = [0, 0, im.width, im.height]) {
  let a = Infinity, b = Infinity, c = -1, d = -1;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      if (alpha(im, x, y)) {
        if (x < a) a = x;
        if (x > c) c = x;
        if (y < b) b = y;
        if (y > d) d = y;
      }
    }
  }
  return c < 0 ? null : { left: a, top: b, right: c, bottom: d };
}

function loadModule(rel, sandbox = {}) {
  new Function('window', fs.readFileSync(ui(rel), 'utf8'))(sandbox);
  return sandbox;
}

function atlasesOf(breed) {
  if (breed === 'classic') {
    const w = {};
    for (const m of ['cat-motion', 'cat-petting', 'cat-toy', 'nap-nest', 'yarn']) loadModule(`art/${m}/atlas.js`, w);
    return {
      ...w.MewlarkMotionAtlas, ...w.MewlarkPettingAtlas, toy: w.MewlarkToyAtlas, nest: w.MewlarkNestAtlas, yarn: w.MewlarkYarnAtlas,
    };
  }
  const p = loadModule('breeds/devon/breed-pack.js').MewlarkDevonPack;
  return { ...p.motion, ...p.petting, toy: p.toy, nest: p.nest };
}

function sizeOf(rel) {
  const root = rel.startsWith('breeds/devon/') ? 'breeds/devon/' : '';
  const r = rel.slice(root.length);
  if (r === 'art/cat-motion/idle-front.png') return POSE_BOXES.idle;
  if (r === 'sprites/heart_red.png') return HEART_SIZE;
  // the kneading, crouch and lifted sprites have boxes of their own; sleep, annoyed and the wrap
  // poses share the idle box
  const single = r.match(/^sprites\/(\w+)\.png$/);
  if (single) {
    const name = single[1];
    return POSE_BOXES[name.startsWith('knead') ? 'knead' : name] || POSE_BOXES.idle;
  }
  if (SHEETS[r]) return SHEETS[r].slice(0, 2);
  if (r.startsWith('sprites/poop/')) return [POOP.w, POOP.h];
  const q = SEQ.find((s) => r.startsWith(`sprites/${s.folder}/`));
  return [q.w, q.h];
}

describe('catalogue', () => {
  test('every catalogued image exists for both breeds at its exact size', () => {
    for (const breed of BREEDS) {
      for (const rel of breedImagePaths(breed)) {
        assert.ok(fs.existsSync(ui(rel)), `missing ${rel}`);
        const { width, height } = pngSize(fs.readFileSync(ui(rel)));
        assert.deepEqual([width, height], sizeOf(rel), rel);
      }
    }
  });

  test('the art folders hold exactly the catalogue: 158 classic files and 150 devon files', () => {
    const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true })
      .flatMap((e) => (e.isDirectory() ? walk(path.join(dir, e.name)) : [path.join(dir, e.name)]));
    const rel = (p) => path.relative(ui(''), p).split(path.sep).join('/');
    const devon = walk(ui('breeds')).map(rel).sort();
    const classic = [...walk(ui('art')), ...walk(ui('sprites'))].map(rel).sort();
    const expectClassic = [...breedImagePaths('classic'), ...['cat-motion', 'cat-petting', 'cat-toy', 'nap-nest', 'yarn'].map((m) => `art/${m}/atlas.js`)].sort();
    const expectDevon = [...breedImagePaths('devon'), 'breeds/devon/breed-pack.js'].sort();
    assert.deepEqual(classic, expectClassic);
    assert.deepEqual(devon, expectDevon);
    assert.equal(classic.length, 158);
    assert.equal(devon.length, 150);
    // sequence frames per breed: 129 in 23 folders (plus 3 droppings for the classic tree)
    assert.equal(SEQ.reduce((s, q) => s + q.frames, 0), 129);
    for (const q of SEQ) {
      for (const root of ['', 'breeds/devon/']) {
        const names = fs.readdirSync(ui(`${root}sprites/${q.folder}`)).sort();
        const want = Array.from({ length: q.frames }, (_, i) => `${q.folder}${String(i + 1).padStart(2, '0')}.png`);
        assert.deepEqual(names, want, `${root}${q.folder}`);
      }
    }
  });

  test('the two breeds are drawn differently', () => {
    for (const rel of ['art/cat-motion/idle-front.png', 'sprites/walk/walk01.png', 'sprites/sleep0.png']) {
      assert.ok(!fs.readFileSync(ui(rel)).equals(fs.readFileSync(ui(`breeds/devon/${rel}`))), rel);
    }
  });
});

describe('atlas modules', () => {
  const cellOf = (a, col, row) => [col * a.cell, row * a.cell, (col + 1) * a.cell, (row + 1) * a.cell];

  for (const breed of BREEDS) {
    test(`${breed}: sheets, scales and frame lists follow the layout`, () => {
      const atlases = atlasesOf(breed);
      for (const [name, a] of Object.entries(ATLASES)) {
        if (name === 'yarn' && breed !== 'classic') continue;
        const got = atlases[name];
        assert.ok(got, `${name} missing`);
        assert.equal(got.image, BREED_ROOT[breed] + a.file);
        const [w, h, scale] = SHEETS[a.file];
        assert.equal(got.width, w);
        assert.equal(got.height, h);
        assert.equal(got.displayScale, scale);
        const want = ATLAS_FRAMES[name];
        if (typeof want === 'number') {
          assert.ok(Array.isArray(got.frames), `${name} frames are one list`);
          assert.equal(got.frames.length, want);
        } else {
          assert.deepEqual(Object.keys(got.frames), Object.keys(want));
          for (const [d, n] of Object.entries(want)) assert.equal(got.frames[d].length, n, `${name} ${d}`);
        }
      }
      if (breed === 'classic') {
        assert.equal(atlases.yarn.frameMs, 90);
        assert.equal(atlases.yarn.viewport, 48);
      }
    });

    test(`${breed}: every rect lies in its cell, anchors on the column centre and baseline`, () => {
      const atlases = atlasesOf(breed);
      for (const [name, a] of Object.entries(ATLASES)) {
        if (name === 'yarn' && breed !== 'classic') continue;
        const got = atlases[name];
        for (const [dir, cells] of Object.entries(a.grid)) {
          const list = dir === 'all' ? got.frames : got.frames[dir];
          cells.forEach(([col, row], i) => {
            const { rect, anchor } = list[i];
            const where = `${breed} ${name} ${dir} ${i}`;
            assert.ok(rect.every(Number.isInteger), `${where}: rect ${rect} not integers`);
            const [cx0, cy0, cx1, cy1] = cellOf(a, col, row);
            assert.ok(rect[0] >= cx0 && rect[1] >= cy0 && rect[0] + rect[2] <= cx1 && rect[1] + rect[3] <= cy1, `${where}: rect ${rect} leaves its cell`);
            assert.ok(Math.abs(anchor[0] - a.anchorsX[col]) <= 1, `${where}: anchor x ${anchor[0]}`);
            assert.equal(anchor[0] * 2 % 1, 0, `${where}: anchor x has at most a half pixel`);
            const air = AIRBORNE[name]?.[i] ?? 0;
            assert.equal(anchor[1], a.baselines[row] + air, `${where}: anchor y`);
            if (name === 'yarn') assert.deepEqual([rect[2], rect[3]], YARN_FRAME[dir], where);
          });
        }
      }
    });

    test(`${breed}: sheet art stays inside its frame rects, grounded frames touch the baseline`, () => {
      const atlases = atlasesOf(breed);
      for (const [name, a] of Object.entries(ATLASES)) {
        if (name === 'yarn' && breed !== 'classic') continue;
        const got = atlases[name];
        const im = image(got.image);
        for (const [dir, cells] of Object.entries(a.grid)) {
          const list = dir === 'all' ? got.frames : got.frames[dir];
          cells.forEach(([col, row], i) => {
            const where = `${breed} ${name} ${dir} ${i}`;
            const [x, y, w, h] = list[i].rect;
            const cell = cellOf(a, col, row).map((v, k) => (k < 2 ? Math.ceil(v) : Math.floor(v)));
            const inCell = opaqueBox(im, cell);
            assert.ok(inCell, `${where}: blank`);
            assert.ok(inCell.left >= x && inCell.top >= y && inCell.right < x + w && inCell.bottom < y + h, `${where}: art outside rect`);
            if (name === 'yarn') return;
            const air = AIRBORNE[name]?.[i] ?? 0;
            if (air) assert.ok(inCell.bottom < a.baselines[row] - 1, `${where}: airborne frame on the ground`);
            else assert.equal(inCell.bottom, list[i].anchor[1] - 1, `${where}: not standing on the baseline`);
          });
        }
      }
    });
  }

  test('the given frames appear verbatim in the modules', () => {
    const text = {
      classic: ['cat-motion', 'cat-petting', 'cat-toy', 'nap-nest', 'yarn'].map((m) => fs.readFileSync(ui(`art/${m}/atlas.js`), 'utf8')).join('\n'),
      devon: fs.readFileSync(ui('breeds/devon/breed-pack.js'), 'utf8'),
    };
    for (const breed of BREEDS) {
      const atlases = atlasesOf(breed);
      for (const [b, atlas, dir, i, rect, anchor] of GIVEN_FRAMES) {
        if (b !== breed) continue;
        const list = dir === 'all' ? atlases[atlas].frames : atlases[atlas].frames[dir];
        assert.deepEqual(list[i], { rect, anchor }, `${breed} ${atlas} ${dir} ${i}`);
        const a = anchor.map((v) => (Number.isInteger(v) ? `${v}.0` : String(v))).join(', ');
        assert.ok(text[breed].includes(`rect: [${rect.join(', ')}], anchor: [${a}]`), `${breed} ${atlas} ${i} not verbatim`);
      }
    }
  });

  test('the devon pack carries its eyes, lids and persona', () => {
    const p = loadModule('breeds/devon/breed-pack.js').MewlarkDevonPack;
    const d = BREED_PACKS.devon;
    for (const k of Object.keys(d)) assert.deepEqual(p[k], d[k], k);
  });

  test('the classic pack fields for the main page script match the page tables', () => {
    const text = fs.readFileSync(path.join(repo, 'tools/art/classic-pack.snippet.js'), 'utf8');
    const got = new Function(`return {${text}}`)();
    assert.deepEqual(got, BREED_PACKS.classic);
  });
});

describe('poses', () => {
  test('sequence frames stand on their ground line, centred on their column, unclipped', () => {
    for (const breed of BREEDS) {
      for (const q of SEQ) {
        for (let i = 0; i < q.frames; i++) {
          const rel = BREED_ROOT[breed] + seqPath(q.folder, i);
          const im = image(rel);
          const b = opaqueBox(im);
          assert.ok(b, `${rel} blank`);
          assert.equal(b.bottom, q.groundY - 1, `${rel}: lowest opaque row`);
          assert.ok(b.left > 0 && b.top > 0 && b.right < q.w - 1, `${rel}: touches the canvas edge`);
          const centre = (b.left + b.right + 1) / 2;
          assert.ok(Math.abs(centre - q.centerX) <= q.w * 0.12, `${rel}: silhouette centre ${centre} far from ${q.centerX}`);
        }
      }
    }
  });

  test('frames of a sequence do not drift sideways', () => {
    for (const breed of BREEDS) {
      for (const q of SEQ) {
        const centres = [];
        for (let i = 0; i < q.frames; i++) {
          const b = opaqueBox(image(BREED_ROOT[breed] + seqPath(q.folder, i)));
          centres.push((b.left + b.right + 1) / 2);
        }
        const spread = Math.max(...centres) - Math.min(...centres);
        assert.ok(spread <= q.w * 0.16, `${breed} ${q.folder}: centres spread ${spread}px`);
      }
    }
  });

  test('single poses stand on the bottom edge, unclipped', () => {
    for (const breed of BREEDS) {
      for (const s of SINGLES) {
        const rel = `${BREED_ROOT[breed]}sprites/${s.file}.png`;
        const im = image(rel);
        const b = opaqueBox(im);
        assert.ok(b, `${rel} blank`);
        assert.ok(b.left > 0 && b.top > 0 && b.right < im.width - 1, `${rel}: touches the edge`);
        if (!s.size) assert.equal(b.bottom, im.height - 1, `${rel}: not on the ground`);
      }
    }
  });

  // Every iris pixel lies under its lid box, and the pupil with its full travel stays on the iris.
  for (const breed of BREEDS) {
    for (const [which, rel] of [['idle', 'art/cat-motion/idle-front.png'], ['knead', 'sprites/knead_base.png']]) {
      test(`${breed}: ${which} eyes fit the page's pupils${which === 'idle' ? ' and lids' : ''}`, () => {
        const d = BREED_PACKS[breed];
        const im = image(BREED_ROOT[breed] + rel);
        const skin = SKINS[breed].colours;
        const iris = new Set([C.IRIS, C.IRIS_D, C.IRIS_HI].map((c) => (skin[c][0] << 16) | (skin[c][1] << 8) | skin[c][2]));
        const eyes = which === 'idle' ? d.idleEyes : d.kneadEyes;
        const pupilR = (which === 'idle' ? d.idlePupil : d.kneadPupil) / 2;
        for (const [ex, ey] of eyes) {
          // the pupil disc at rest (its edge taken half a block in) lies on the iris
          const r = pupilR - 7;
          for (const [dx, dy] of [[0, 0], [r, 0], [-r, 0], [0, r], [0, -r]]) {
            const x = Math.round(ex + dx), y = Math.round(ey + dy);
            assert.ok(iris.has(rgb(im, x, y)), `${breed} ${which}: (${x}, ${y}) is not iris`);
          }
        }
        if (which !== 'idle') return;
        const boxes = eyes.map(([ex, ey], i) => {
          const cx = breed === 'classic' && i === 0 ? Math.min(ex, 230) : ex;
          const [w, h] = d.lidBoxes[i];
          return [cx - w / 2, ey - h / 2, cx + w / 2, ey + h / 2];
        });
        let count = 0;
        for (let y = 0; y < im.height; y++) {
          for (let x = 0; x < im.width; x++) {
            if (!alpha(im, x, y) || !iris.has(rgb(im, x, y))) continue;
            count++;
            assert.ok(boxes.some(([a, b, c, e]) => x >= a && x < c && y >= b && y < e), `${breed}: iris pixel (${x}, ${y}) outside the lids`);
          }
        }
        assert.ok(count > 0);
      });
    }
  }
});

describe('icons', () => {
  test('icon16.rgba is 16 x 16 RGBA with clear corners, soft edges and an opaque face', () => {
    const buf = fs.readFileSync(path.join(repo, 'icons/icon16.rgba'));
    assert.equal(buf.length, 1024);
    const a = (x, y) => buf[(y * 16 + x) * 4 + 3];
    for (const [x, y] of [[0, 0], [1, 0], [14, 0], [15, 0], [0, 15], [1, 15], [14, 15], [15, 15]]) assert.equal(a(x, y), 0, `corner (${x}, ${y})`);
    const edge = [];
    for (let i = 2; i < 14; i++) edge.push(a(i, 0), a(0, i), a(15, i), a(i, 15));
    assert.ok(edge.every((v) => v > 0 && v < 255), 'edges partly transparent');
    assert.equal(a(8, 8), 255);
  });

  test('icon.ico holds seven 32-bit images, the 256 one as PNG', () => {
    const ico = fs.readFileSync(path.join(repo, 'icons/icon.ico'));
    assert.equal(ico.readUInt16LE(2), 1);
    assert.equal(ico.readUInt16LE(4), 7);
    const sizes = [];
    for (let i = 0; i < 7; i++) {
      const e = 6 + 16 * i;
      const n = ico[e] || 256;
      sizes.push(n);
      assert.equal(ico.readUInt16LE(e + 6), 32);
      const len = ico.readUInt32LE(e + 8), off = ico.readUInt32LE(e + 12);
      assert.ok(off + len <= ico.length);
      const img = ico.subarray(off, off + len);
      if (n === 256) assert.deepEqual(pngSize(img), { width: 256, height: 256 });
      else {
        assert.equal(img.readUInt32LE(0), 40);
        assert.deepEqual([img.readInt32LE(4), img.readInt32LE(8), img.readUInt16LE(14)], [n, 2 * n, 32]);
      }
    }
    assert.deepEqual(sizes, [16, 24, 32, 48, 64, 128, 256]);
    assert.deepEqual(pngSize(fs.readFileSync(path.join(repo, 'icons/icon.png'))), { width: 256, height: 256 });
  });
});

describe('codec and generator', () => {
  test('PNG round trip, and a corrupted chunk is refused', () => {
    const w = 7, h = 5;
    const px = new Uint8Array(w * h * 4).map((_, i) => (i * 37) & 0xff);
    const buf = encodePNG(w, h, px);
    const back = decodePNG(buf);
    assert.deepEqual([back.width, back.height], [w, h]);
    assert.deepEqual(new Uint8Array(back.data), px);
    const bad = Buffer.from(buf);
    bad[40] ^= 0xff;
    assert.throws(() => decodePNG(bad), /CRC/);
  });

  test('regenerating an image gives the committed bytes', () => {
    for (const [file, breed] of [['annoy', 'devon'], ['sleep1', 'classic']]) {
      const img = renderSingle(file, breed);
      const fresh = encodePNG(img.w, img.h, img.data);
      assert.ok(fresh.equals(fs.readFileSync(ui(`${BREED_ROOT[breed]}sprites/${file}.png`))), `${breed} ${file} differs`);
    }
  });
});
