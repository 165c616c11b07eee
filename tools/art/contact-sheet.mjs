// Contact sheet of every frame of both breeds at their on-screen size (or --scale N times it):
//   node tools/art/contact-sheet.mjs [out.png] [--scale N]
// A faint line under each frame marks its ground line (anchor for sheet frames).
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { decodePNG, encodePNG } from './png.mjs';
import { BREED_ROOT, SEQUENCES, SINGLES, ATLASES, POSE_GEO, seqPath, POOP } from './catalog.mjs';
import { drawText } from './font.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const args = process.argv.slice(2);
const si = args.indexOf('--scale');
const S = si >= 0 ? Number(args[si + 1]) : 1;
const outArg = args.filter((a, i) => !a.startsWith('--') && (si < 0 || i !== si + 1))[0];
const out = path.resolve(outArg || path.join(repo, 'build/art-sheet.png'));

const cache = new Map();
function load(rel) {
  if (!cache.has(rel)) {
    const p = path.join(repo, 'ui', rel);
    cache.set(rel, fs.existsSync(p) ? decodePNG(fs.readFileSync(p)) : null);
  }
  return cache.get(rel);
}

// A tile: part of an image drawn at a scale, with its ground row (in source px) if any.
const tile = (rel, crop, scale, ground) => ({ rel, crop, scale: scale * S, ground });

function rowsFor(breed) {
  const root = BREED_ROOT[breed];
  const rows = [];
  const whole = (rel) => {
    const im = load(rel);
    return im ? [0, 0, im.width, im.height] : [0, 0, 10, 10];
  };
  const singles = [tile(`${root}art/cat-motion/idle-front.png`, whole(`${root}art/cat-motion/idle-front.png`), 0.14, POSE_GEO.idle.h)];
  for (const s of SINGLES) {
    const rel = `${root}sprites/${s.file}.png`;
    const c = whole(rel);
    singles.push(s.size ? tile(rel, c, 18 / s.size[0], null) : tile(rel, c, 0.14, c[3]));
  }
  rows.push({ label: 'IDLE-FRONT + SINGLES', tiles: singles });
  for (const q of SEQUENCES) {
    const tiles = [];
    for (let i = 0; i < q.frames; i++) tiles.push(tile(root + seqPath(q.folder, i), [0, 0, q.w, q.h], 0.14, q.groundY));
    rows.push({ label: q.folder.toUpperCase(), tiles });
  }
  const modules = breed === 'classic' ? ['cat-motion', 'cat-petting', 'cat-toy', 'nap-nest', 'yarn'] : [];
  const atlasData = loadAtlases(breed, modules);
  for (const [name, a] of Object.entries(ATLASES)) {
    const data = atlasData[name];
    if (!data) continue;
    const tiles = [];
    const lists = Array.isArray(data.frames) ? [['', data.frames]] : Object.entries(data.frames);
    for (const [, list] of lists) {
      for (const f of list) {
        const [x, y, w, h] = f.rect;
        const top = y;
        const bottom = Math.max(y + h, Math.ceil(f.anchor[1]));
        tiles.push(tile(root + a.file, [x, top, w, bottom - top], data.displayScale, f.anchor[1] - top));
      }
    }
    rows.push({ label: `SHEET ${name.toUpperCase()}`, tiles });
  }
  if (breed === 'classic') {
    const tiles = [];
    for (let i = 1; i <= POOP.frames; i++) tiles.push(tile(`sprites/poop/poop0${i}.png`, [0, 0, POOP.w, POOP.h], 44 / POOP.w, POOP.h));
    rows.push({ label: 'POOP', tiles });
  }
  return rows;
}

function loadAtlases(breed, modules) {
  const sandbox = {};
  const run = (file) => {
    const p = path.join(repo, 'ui', file);
    if (!fs.existsSync(p)) return;
    new Function('window', fs.readFileSync(p, 'utf8'))(sandbox);
  };
  if (breed === 'classic') {
    for (const m of modules) run(`art/${m}/atlas.js`);
    return {
      ...(sandbox.MewlarkMotionAtlas || {}), ...(sandbox.MewlarkPettingAtlas || {}),
      toy: sandbox.MewlarkToyAtlas, nest: sandbox.MewlarkNestAtlas, yarn: sandbox.MewlarkYarnAtlas,
    };
  }
  run('breeds/devon/breed-pack.js');
  const p = sandbox.MewlarkDevonPack;
  return p ? { ...p.motion, ...p.petting, toy: p.toy, nest: p.nest } : {};
}

const GAP = 6, PAD = 10, LABEL = 14;
const size = (t) => [Math.max(1, Math.round(t.crop[2] * t.scale)), Math.max(1, Math.round(t.crop[3] * t.scale))];

const classic = rowsFor('classic');
const devon = rowsFor('devon');
const labels = [...new Set([...classic, ...devon].map((r) => r.label))];
const rowW = (r) => (r ? r.tiles.reduce((s, t) => s + size(t)[0] + GAP, 0) : 0);
const rowH = (r) => (r ? Math.max(...r.tiles.map((t) => size(t)[1])) : 0);
const colW = Math.max(...classic.map(rowW), 200);
const colW2 = Math.max(...devon.map(rowW), 200);

let soundLines = [];
const report = path.join(repo, 'tools/sound/report.mjs');
if (fs.existsSync(report)) {
  try {
    soundLines = execFileSync(process.execPath, [report], { cwd: repo, encoding: 'utf8', timeout: 120000 })
      .split('\n').map((l) => l.trimEnd()).filter(Boolean);
  } catch (e) {
    soundLines = [`SOUND REPORT FAILED: ${String(e.message).split('\n')[0]}`];
  }
}

const W = PAD * 3 + colW + colW2;
let H = PAD + LABEL;
const layout = labels.map((label) => {
  const a = classic.find((r) => r.label === label), b = devon.find((r) => r.label === label);
  const h = Math.max(rowH(a), rowH(b));
  const y = H;
  H += LABEL + h + PAD;
  return { label, a, b, y, h };
});
const soundY = H;
H += soundLines.length * 12 + PAD;

const img = { w: W, h: H, data: new Uint8Array(W * H * 4) };
for (let i = 0; i < W * H; i++) img.data.set([244, 239, 230, 255], i * 4);
const put = (x, y, c) => {
  if (x < 0 || y < 0 || x >= W || y >= H) return;
  const o = (y * W + x) * 4, a = c[3] / 255;
  for (let k = 0; k < 3; k++) img.data[o + k] = Math.round(img.data[o + k] * (1 - a) + c[k] * a);
};

drawText(img, PAD, PAD, 'CLASSIC (VU)', [40, 40, 48, 255], 2);
drawText(img, PAD * 2 + colW, PAD, 'DEVON (ZU)', [120, 80, 40, 255], 2);
// a rule between the two columns
for (let y = PAD; y < H - PAD; y++) put(PAD + colW + PAD / 2, y, [150, 140, 125, 255]);

function drawRow(r, x0, y0, h) {
  let x = x0;
  for (const t of r.tiles) {
    const [w, th] = size(t);
    const im = load(t.rel);
    const top = y0 + h - th;
    if (t.ground != null) {
      const gy = top + Math.round(t.ground * t.scale);
      for (let xx = x - 2; xx < x + w + 2; xx++) put(xx, gy, [200, 120, 90, 140]);
    }
    if (!im) {
      drawText(img, x, top, 'MISSING', [220, 0, 0, 255], 1);
    } else {
      for (let y = 0; y < th; y++) {
        for (let xx = 0; xx < w; xx++) {
          const sx = t.crop[0] + Math.floor((xx + 0.5) / t.scale), sy = t.crop[1] + Math.floor((y + 0.5) / t.scale);
          if (sx < 0 || sy < 0 || sx >= im.width || sy >= im.height) continue;
          const o = (sy * im.width + sx) * 4;
          if (im.data[o + 3]) put(x + xx, top + y, [im.data[o], im.data[o + 1], im.data[o + 2], im.data[o + 3]]);
        }
      }
    }
    x += w + GAP;
  }
}

for (const L of layout) {
  // both columns carry the row's label, so either breed can be read on its own
  drawText(img, PAD, L.y, `VU ${L.label}`, [90, 80, 70, 255], 1);
  if (L.a) drawRow(L.a, PAD, L.y + LABEL, L.h);
  if (L.b) {
    drawText(img, PAD * 2 + colW, L.y, `ZU ${L.label}`, [120, 80, 40, 255], 1);
    drawRow(L.b, PAD * 2 + colW, L.y + LABEL, L.h);
  }
}
soundLines.forEach((l, i) => drawText(img, PAD, soundY + i * 12, l.toUpperCase(), [40, 60, 90, 255], 1));
if (soundLines.length) for (const l of soundLines) console.log(l);

fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, encodePNG(W, H, img.data));
console.log(`contact sheet: ${out} (${W} x ${H})`);
