// Turns poses into images: places each pose family in its canvas or sheet cells at the one cat
// scale, blits the logical grid with nearest-neighbour blocks and records atlas rects and anchors.
import { Grid, ellipse, strand, union, paint, bezier } from './raster.mjs';
import { C, toRGBA } from './palette.mjs';
import { POSES, nestBack, nestFront } from './poses.mjs';
import { drawCat, drawFx } from './cat.mjs';
import { stamp } from './stamps.mjs';
import { POSE_GEO, SINGLES, ATLASES, AIRBORNE, FIXED_FRAMES, YARN_FRAME, BREED_DATA, POOP } from './catalog.mjs';

// Sheet pixels per art pixel, chosen so one art pixel is about 2 CSS px on screen.
// Sheet pixels per art pixel. One art pixel is PITCH CSS px on screen in every image of the cat, so
// the sheets' blocks follow from their display scales (5.44 sheet px for walk, 4.45 for toy...).
export const PITCH = 14 * 0.14;
export const BLOCK = { pose: 14, yarn: 12, poop: 6, heart: 6 };
for (const name of ['walk', 'turn', 'leap', 'head', 'body', 'toy', 'nest']) BLOCK[name] = PITCH / ATLASES[name].scale;

const LIFT = { leap: 23, toy: 20 };
const ATLAS_POSE = { walk: 'mwalk', turn: 'mturn', leap: 'mleap', head: 'phead', body: 'pbody', toy: 'mtoy', nest: 'nest' };

export class Image {
  constructor(w, h) {
    this.w = w;
    this.h = h;
    this.data = new Uint8Array(w * h * 4);
  }
}

// Draw one pose entry on a fresh grid (one grid pixel = one art pixel).
function drawEntry(entry, breed) {
  const g = new Grid();
  if (entry.nest) {
    nestBack(g);
    g.tx = entry.catDx || 0;
    g.ty = -entry.catLift;
    drawCat(g, entry.cat, breed);
    g.tx = 0;
    g.ty = 0;
    nestFront(g);
    // A cat standing lower than the basket's bottom is cut there: its feet are inside the basket.
    if (entry.catLift < 0) {
      const basket = new Grid();
      nestBack(basket);
      nestFront(basket);
      const { x0, x1, y1 } = g.bbox();
      for (let j = basket.bbox().y1 + 1; j <= g.bbox().y1; j++) for (let i = x0; i <= x1; i++) g.set(i, j, 0);
    }
  } else {
    if (entry.ground) drawFx(g, entry.ground);
    drawCat(g, entry.cat, breed);
  }
  if (entry.mirror) g.mirror();
  return g;
}

// Copy grid pixels into an image: logical (i, j) covers [cx + i*B, cx + (i+1)*B) x [gy + j*B, ...).
function blit(img, g, skin, cx, gy, B, clip) {
  const box = g.bbox();
  if (!box) return;
  const [cx0, cy0, cx1, cy1] = clip || [0, 0, img.w, img.h];
  for (let j = box.y0; j <= box.y1; j++) {
    for (let i = box.x0; i <= box.x1; i++) {
      const c = g.get(i, j);
      if (!c) continue;
      const rgba = toRGBA(skin, c);
      const x0 = Math.max(cx0, Math.round(cx + i * B)), x1 = Math.min(cx1, Math.round(cx + (i + 1) * B));
      const y0 = Math.max(cy0, Math.round(gy + j * B)), y1 = Math.min(cy1, Math.round(gy + (j + 1) * B));
      for (let y = y0; y < y1; y++) {
        for (let x = x0; x < x1; x++) {
          const o = (y * img.w + x) * 4;
          img.data[o] = rgba[0];
          img.data[o + 1] = rgba[1];
          img.data[o + 2] = rgba[2];
          img.data[o + 3] = rgba[3];
        }
      }
    }
  }
}

// Every family is drawn at the one cat scale (k = 1): grounded on its ground line and centred as a
// family so frames do not drift. A frame that leaves its room is a pose to redraw, never to shrink.
// frames: [{ entry, room: { l, r, t } }] in logical px around the origin (inclusive limits).
export const overflows = [];
const MAX_SHIFT = 4; // art px a family may sit off its centre column to use the room on one side
function placeFamily(breed, entries, room, what) {
  const grids = entries.map((e) => drawEntry(e, breed));
  const boxes = grids.map((g) => g.bbox());
  grids.forEach((g, n) => g.shift(0, -1 - boxes[n].y1));
  const b2 = grids.map((g) => g.bbox());
  const mean = b2.reduce((s, b) => s + (b.x0 + b.x1 + 1) / 2, 0) / b2.length;
  const roomOf = (n) => (Array.isArray(room) ? room[n] : room);
  let dx = -Math.round(mean);
  // overflow left / right after centring; move towards the roomier side when that absorbs it
  const ol = Math.max(...b2.map((b, n) => roomOf(n).l - (b.x0 + dx)));
  const or = Math.max(...b2.map((b, n) => b.x1 + dx - roomOf(n).r));
  if (ol > 0 && ol <= -or) dx += Math.min(ol, MAX_SHIFT);
  else if (or > 0 && or <= -ol) dx -= Math.min(or, MAX_SHIFT);
  grids.forEach((g) => g.shift(dx, 0));
  const bad = [];
  grids.forEach((g, n) => {
    const b = g.bbox();
    const r = roomOf(n);
    const over = { l: r.l - b.x0, r: b.x1 - r.r, t: r.t - b.y0 };
    if (over.l > 0 || over.r > 0 || over.t > 0) bad.push(`frame ${n}: ${JSON.stringify(over)}`);
  });
  if (bad.length) {
    const msg = `${breed} ${what}: pose leaves its room by (art px) ${bad.join('; ')}`;
    if (!process.env.ART_LENIENT) throw new Error(msg);
    overflows.push(msg);
  }
  return { grids };
}

// ---------- sequences ----------
export function renderSequence(q, breed) {
  const B = BLOCK.pose;
  const pose = POSES[q.folder];
  const entries = Array.from({ length: q.frames }, (_, i) => pose(i, breed));
  // clear of the canvas edges by at least one sheet pixel
  const room = {
    l: Math.ceil((1 - q.centerX) / B),
    r: Math.floor((q.w - 1 - q.centerX) / B) - 1,
    t: Math.ceil((1 - q.groundY) / B),
  };
  const { grids } = placeFamily(breed, entries, room, q.folder);
  return grids.map((g) => {
    const img = new Image(q.w, q.h);
    blit(img, g, breed, q.centerX, q.groundY, B);
    return img;
  });
}

// ---------- single poses ----------
const SINGLE_POSE = {
  knead_base: ['knead', 0], knead_L: ['knead', 1], knead_R: ['knead', 2],
  sleep0: ['sleep', 0], sleep1: ['sleep', 1], annoy: ['annoy', 0], crouch: ['crouch', 0], lift: ['lift', 0],
  drowsy: ['drowsy', 0], crouching: ['crouching', 0], pounce: ['pounce', 0], idle: ['idle', 0],
};
const EYE_FITTED = new Set(['idle', 'knead', 'annoy', 'drowsy', 'crouching', 'pounce']);

function singleOrigin(geo) {
  const { w, h } = POSE_GEO[geo];
  return [Math.floor(w / 2), h];
}

export function renderSingle(file, breed) {
  if (file === 'heart_red') return renderHeart();
  const s = SINGLES.find((x) => x.file === file) || { file, geo: 'idle' };
  const [name, i] = SINGLE_POSE[file];
  const { w, h } = POSE_GEO[s.geo];
  const B = BLOCK.pose;
  const origin = singleOrigin(s.geo);
  const ctx = { data: BREED_DATA[breed], origin, block: B };
  const entry = POSES[name](i, breed, ctx);
  const room = { l: Math.ceil((1 - origin[0]) / B), r: Math.floor((w - 1 - origin[0]) / B) - 1, t: Math.ceil((1 - h) / B) };
  let g;
  if (EYE_FITTED.has(name)) {
    // The eyes sit where the page expects them: no scaling, no shifting.
    g = drawEntry(entry, breed);
    plant(g);
    const b = g.bbox();
    if (b.y1 !== -1 || b.x0 < room.l || b.x1 > room.r || b.y0 < room.t) {
      throw new Error(`${breed} ${file}: pose leaves its box ${JSON.stringify(b)}`);
    }
  } else {
    // the frames of a single-image family (the two breaths) are placed together
    const family = Object.keys(SINGLE_POSE).filter((f) => SINGLE_POSE[f][0] === name);
    const entries = family.map((f) => POSES[name](SINGLE_POSE[f][1], breed, ctx));
    g = placeFamily(breed, entries, room, name).grids[family.indexOf(file)];
  }
  const img = new Image(w, h);
  blit(img, g, breed, origin[0], origin[1], B);
  return img;
}

// Cut anything below the ground line and close the cut with the outline colour.
function plant(g) {
  const box = g.bbox();
  for (let i = box.x0; i <= box.x1; i++) {
    if (g.get(i, 0) && g.get(i, -1)) g.set(i, -1, C.OUT);
    for (let j = 0; j <= box.y1; j++) g.set(i, j, 0);
  }
}

export function renderIdleFront(breed) {
  return renderSingle('idle', breed);
}

// The floating heart: its own hand-placed stamp, 11 x 10 blocks of 6 px, centred on 72 x 72.
function renderHeart() {
  const g = new Grid();
  stamp(g, 'heart11', 0, 0);
  const img = new Image(72, 72);
  blit(img, g, 'classic', 36 - 0.5 * BLOCK.heart, 36, BLOCK.heart);
  return img;
}

// ---------- atlases ----------
function cellOf(a, col, row) {
  return [col * a.cell, row * a.cell, (col + 1) * a.cell, (row + 1) * a.cell];
}

export function renderAtlas(name, breed) {
  if (name === 'yarn') return renderYarn();
  const a = ATLASES[name];
  const B = BLOCK[name];
  const pose = POSES[ATLAS_POSE[name]];
  const img = new Image(a.w, a.h);
  const fixed = (FIXED_FRAMES[breed] || []).filter((f) => f.atlas === name);
  const dirs = Object.keys(a.grid);
  const frames = {};
  const n = a.grid[dirs[0]].length;
  const entries = Array.from({ length: n }, (_, i) => pose(i, breed));
  // Airborne frames float this far (sheet px) above the baseline; their anchors stay below it.
  const airPx = LIFT[name] ?? 0;
  // Room per frame: the cell (minus a margin) or the fixed rectangle, in logical px around the anchor.
  const rooms = entries.map((e, i) => {
    const [col, row] = a.grid[dirs[0]][i];
    const ax = a.anchorsX[col], by = a.baselines[row];
    const f = fixed.find((x) => x.i === i && (x.dir === dirs[0] || x.dir === 'all'));
    const [x0, y0, x1] = f ? [f.rect[0], f.rect[1], f.rect[0] + f.rect[2]] : cellOf(a, col, row).map((v, k) => v + (k < 2 ? 2 : -2));
    const lift = e.air ? airPx : 0;
    return { l: Math.ceil((x0 - ax) / B), r: Math.floor((x1 - ax) / B) - 1, t: Math.ceil((y0 - by + lift) / B) };
  });
  // Right frames mirror the left ones, so one placement serves both directions.
  const { grids } = placeFamily(breed, entries, rooms, name);
  for (const dir of dirs) {
    frames[dir] = [];
    a.grid[dir].forEach(([col, row], i) => {
      const g = grids[i];
      const gg = new Grid();
      gg.px = g.px.slice();
      if (dir === 'right') gg.mirror();
      const air = AIRBORNE[name]?.[i] ?? 0;
      const ax = a.anchorsX[col];
      const ay = a.baselines[row] + air;
      const fx = fixed.find((x) => x.i === i && x.dir === dir);
      // grids are grounded at y = 0 (or lifted for airborne frames): place that on the baseline
      const groundY = a.baselines[row] - (entries[i].air ? airPx : 0);
      const cell = cellOf(a, col, row);
      const clip = [Math.ceil(cell[0]), Math.ceil(cell[1]), Math.floor(cell[2]), Math.floor(cell[3])];
      const originX = fx ? fx.anchor[0] : ax;
      // block edges must fall on whole sheet pixels, also for a half-pixel anchor
      blit(img, gg, breed, originX - (originX % 1 ? 0.5 : 0), groundY, B, clip);
      let rect = opaqueRect(img, clip);
      if (fx) {
        const [rx, ry, rw, rh] = fx.rect;
        if (rect[0] < rx || rect[1] < ry || rect[0] + rect[2] > rx + rw || rect[1] + rect[3] > ry + rh) {
          const msg = `${breed} ${name} ${dir} ${i}: art ${rect} outside fixed rect ${fx.rect}`;
          if (!process.env.ART_LENIENT) throw new Error(msg);
          overflows.push(msg);
        }
        frames[dir][i] = { rect: fx.rect.slice(), anchor: fx.anchor.slice() };
      } else {
        // symmetric about the anchor column, so the anchor is the rectangle's centre
        const half = Math.max(originX - rect[0], rect[0] + rect[2] - originX);
        rect = [originX - half, rect[1], 2 * half, rect[3]];
        frames[dir][i] = { rect, anchor: [originX, ay] };
      }
    });
  }
  return { img, frames };
}

function opaqueRect(img, [x0, y0, x1, y1]) {
  let a = Infinity, b = Infinity, c = -1, d = -1;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      if (img.data[(y * img.w + x) * 4 + 3]) {
        if (x < a) a = x;
        if (x > c) c = x;
        if (y < b) b = y;
        if (y > d) d = y;
      }
    }
  }
  if (c < 0) throw new Error('empty frame');
  return [a, b, c - a + 1, d - b + 1];
}

// ---------- yarn ball ----------
function yarnGrid(dir, i) {
  const g = new Grid();
  const R = 6.6;
  const cx = 0.5, cy = 0.5;
  const horiz = dir === 'left' || dir === 'right';
  const sgn = dir === 'left' || dir === 'up' ? -1 : 1; // direction of travel
  // trailing strand behind the ball
  const wig = Math.sin((i / 6) * Math.PI * 2) * 0.5;
  const tail = horiz
    ? bezier([cx - sgn * (R - 1), cy + 3], [cx - sgn * (R + 0.8), cy + 3.6 + wig], [cx - sgn * (R + 1.2), cy + 4.6 - wig], 8)
    : bezier([cx + 3, cy - sgn * (R - 1)], [cx + 3.8 + wig, cy - sgn * (R + 0.8)], [cx + 2.6 - wig, cy - sgn * (R + 1.2)], 8);
  paint(g, strand(tail, 0.6), { fill: C.YARN_D });
  const ball = ellipse(cx, cy, R, R);
  paint(g, ball, {
    fill: (ii, jj, x, y) => {
      const u = (x - cx) / R, v = (y - cy) / R;
      if (-0.5 * u - 0.7 * v > 0.55) return C.YARN_L;
      if (-0.5 * u - 0.7 * v < -0.5) return C.YARN_D;
      return C.YARN;
    },
    line: C.PROP_OUT,
  });
  // wound strands: three bands rotating as the ball rolls (3-fold symmetric, 40 degrees a frame)
  const spin = (horiz ? -sgn : sgn) * (i * Math.PI * 2) / 9;
  for (let b = 0; b < 3; b++) {
    const a = spin + (b * Math.PI * 2) / 3;
    const pts = [];
    for (let t = -1; t <= 1.001; t += 0.2) {
      const along = t * R * 0.85;
      const bow = (1 - t * t) * R * 0.35;
      pts.push([cx + Math.cos(a) * along - Math.sin(a) * bow, cy + Math.sin(a) * along + Math.cos(a) * bow]);
    }
    paint(g, strand(pts, 0.5), { fill: (ii, jj, x, y) => (ball.test(x, y) && (x - cx) ** 2 + (y - cy) ** 2 < (R - 1) ** 2 ? C.YARN_D : 0) });
  }
  paint(g, ellipse(cx - 2.4, cy - 2.6, 1.1, 0.8), { fill: C.WHITE });
  return g;
}

function renderYarn() {
  const a = ATLASES.yarn;
  const B = BLOCK.yarn;
  const img = new Image(a.w, a.h);
  const frames = {};
  for (const dir of Object.keys(a.grid)) {
    frames[dir] = a.grid[dir].map(([col, row], i) => {
      const g = yarnGrid(dir, i);
      const ax = a.anchorsX[col], ay = a.baselines[row];
      blit(img, g, 'classic', ax - B / 2, ay - B / 2, B, cellOf(a, col, row).map(Math.round));
      const [w, h] = YARN_FRAME[dir];
      return { rect: [ax - w / 2, ay - h / 2, w, h], anchor: [ax, ay] };
    });
  }
  return { img, frames };
}

// ---------- droppings ----------
export function renderPoop(i) {
  const g = new Grid();
  const body = union(ellipse(0, -4, 9.5, 4), ellipse(0, -8.5, 7.2, 3.4), ellipse(0.5, -12.2, 4.8, 2.8), ellipse(1.5, -15.4, 2.4, 2));
  paint(g, body, {
    fill: (ii, jj, x, y) => {
      const ridge = [-8, -12, -5].some((r) => Math.abs(y - r) < 0.6 && Math.abs(x) < 6);
      if (ridge) return C.POO_D;
      return x < -2 && y < -5 ? C.POO_L : C.POO;
    },
    line: C.PROP_OUT,
  });
  paint(g, ellipse(-3.5, -10, 0.7, 0.7), { fill: C.WHITE });
  // steam rising in three phases
  for (const [k, x0] of [[0, -5], [1, 0.5], [2, 5.5]]) {
    const ph = ((i + k) % 3) / 3;
    const base = -18 - ph * 4;
    const pts = [];
    for (let t = 0; t <= 1.001; t += 0.125) pts.push([x0 + Math.sin((t + ph) * Math.PI * 2) * 1.2, base - t * 5]);
    paint(g, strand(pts, 0.55), { fill: C.STEAM });
  }
  const img = new Image(POOP.w, POOP.h);
  blit(img, g, 'classic', 65 - 3, POOP.h, BLOCK.poop);
  return img;
}

