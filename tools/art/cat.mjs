// The parametric cat: a pose record (body, head, ears, eyes, legs, tail, effects) painted onto a
// logical grid with one skin. Pose units are art pixels, origin at the ground under the cat.
import { C, SKINS } from './palette.mjs';
import { stamp, stampFor } from './stamps.mjs';
import { ellipse, capsule, polygon, strand, union, minus, intersect, bezier, paint, cover, GW, GH, OX, OY } from './raster.mjs';

const FURS = new Set([C.FUR, C.FUR_SH, C.FUR_HI]);

// Light from the upper left: tone from an ellipse-local position.
function furTone(u, v, bias = 0) {
  const b = -0.3 * u - 0.85 * v + bias;
  if (b > 0.62) return C.FUR_HI;
  if (b < -0.42) return C.FUR_SH;
  return C.FUR;
}

function furFill(shape, bias = 0) {
  return (i, j, x, y) => {
    const [u, v] = shape.local ? shape.local(x, y) : [0, 0];
    return furTone(u, v, bias);
  };
}

const rot = (x, y, a) => [x * Math.cos(a) - y * Math.sin(a), x * Math.sin(a) + y * Math.cos(a)];

function paintLeg(g, L, body) {
  const r = L.r ?? 3;
  const [ax, ay] = L.a, [bx, by] = L.b;
  // b is where the paw touches the ground (or, for a raised paw, the paw's centre)
  const py = L.pawUp ? by : by - r * 0.95;
  const leg = capsule(ax, ay, bx, py, r, r * 0.95);
  // a paw pressing down spreads sideways and flattens
  const wide = L.pawWide ?? 1;
  const pcy = L.pawUp ? by : by - (r * 0.95) / wide;
  const pawR = L.paw === false ? null : ellipse(bx + (L.pawDx ?? 0), pcy, r * 1.2 * wide, r * 0.95 / wide, L.pawRot ?? 0);
  const shape = pawR ? union(leg, pawR) : leg;
  const fill = L.far ? C.FUR_SH : (i, j, x, y) => {
    const t = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2 || 1);
    const side = ((x - ax) * (by - ay) - (y - ay) * (bx - ax)) / (Math.hypot(bx - ax, by - ay) || 1);
    if (side > r * 0.45) return C.FUR_SH;
    return t > 0.85 && L.sock ? C.CREAM : C.FUR;
  };
  const joint = body && L.join !== false ? intersect(body, ellipse(ax, ay, r * 2.2, r * 2.2)) : null;
  paint(g, shape, { fill, line: C.OUT, noLineAgainst: joint });
  if (pawR && !L.far) {
    // a lighter paw with two toe creases
    paint(g, ellipse(bx + (L.pawDx ?? 0), pcy + r * 0.1, r * 0.95 * wide, r * 0.7 / wide), { fill: C.FUR_HI });
    if (L.toes) {
      for (const dx of [-0.4, 0.4]) paint(g, capsule(bx + dx * r, py + r * 0.35, bx + dx * r, py + r * 0.8, 0.35), { fill: C.OUT });
    }
  }
}

const SYMBOLS = new Set(['tear']);

export function drawFx(g, fx) {
  for (const f of fx || []) {
    // tears read best a little larger than the pose math suggests
    const s = (f.s ?? 3) * (SYMBOLS.has(f.kind) ? 1.6 : 1);
    switch (f.kind) {
      case 'heart':
      case 'star':
      case 'spark':
      case 'z':
      case 'crumb':
      case 'anger':
        stamp(g, stampFor(f.kind, s), f.x, f.y, f.c ?? C.WHITE);
        break;
      case 'line':
        paint(g, capsule(f.x, f.y, f.x2, f.y2, f.r ?? 0.55), { fill: f.c ?? C.SPEED });
        break;
      case 'tear':
        paint(g, union(ellipse(f.x, f.y + s * 0.3, s * 0.7, s * 0.75), polygon([[f.x - s * 0.6, f.y + s * 0.1], [f.x + s * 0.6, f.y + s * 0.1], [f.x, f.y - s * 1.1]])),
          { fill: (i, j, x, y) => (x < f.x - s * 0.1 && y < f.y + s * 0.2 ? C.WHITE : C.TEAR), line: C.OUT });
        break;
      case 'dust':
        paint(g, ellipse(f.x, f.y, s, s * 0.7), { fill: C.DUST, line: f.line === false ? 0 : C.DUST });
        break;
      case 'orbit': {
        const pts = [];
        for (let i = 0; i <= 24; i++) {
          const a = (i / 24) * Math.PI * 2;
          pts.push([f.x + Math.cos(a) * s, f.y + Math.sin(a) * s * 0.3]);
        }
        paint(g, strand(pts, 0.5), { fill: C.SPEED });
        break;
      }
      default:
        throw new Error(`unknown effect ${f.kind}`);
    }
  }
}

// Face features, given the head frame. eyes: explicit centres/radii in pose units.
function drawEye(g, e, expr, skin, opts) {
  const { x, y, rx, ry } = e;
  const sk = SKINS[skin];
  const thick = Math.max(0.55, Math.min(rx, ry) * 0.16);
  const arc = (a0, a1, sx, sy, dy = 0) => {
    const pts = [];
    for (let i = 0; i <= 12; i++) {
      const a = a0 + ((a1 - a0) * i) / 12;
      pts.push([x + Math.cos(a) * sx, y + dy + Math.sin(a) * sy]);
    }
    return strand(pts, thick);
  };
  switch (expr) {
    case 'closed': // sleeping: a soft downward curve
      paint(g, arc(0.15, Math.PI - 0.15, rx * 0.95, ry * 0.45, -ry * 0.15), { fill: C.OUT });
      return;
    case 'happy': // ^ ^
      paint(g, arc(Math.PI + 0.2, 2 * Math.PI - 0.2, rx * 0.95, ry * 0.7, ry * 0.35), { fill: C.OUT });
      return;
    case 'squint': { // > <
      const s = e.side; // -1 left eye, +1 right eye
      const pts = [[x + s * rx * 0.8, y - ry * 0.55], [x - s * rx * 0.6, y], [x + s * rx * 0.8, y + ry * 0.55]];
      paint(g, strand(pts, thick), { fill: C.OUT });
      return;
    }
    case 'x': {
      const a = rx * 0.7, b = ry * 0.7;
      paint(g, union(capsule(x - a, y - b, x + a, y + b, thick), capsule(x - a, y + b, x + a, y - b, thick)), { fill: C.OUT });
      return;
    }
    case 'swirl': {
      const pts = [];
      for (let i = 0; i <= 30; i++) {
        const t = i / 30;
        const a = (opts.spin ?? 0) + t * Math.PI * 3.6 * (e.side || 1);
        pts.push([x + Math.cos(a) * rx * t, y + Math.sin(a) * ry * t]);
      }
      paint(g, ellipse(x, y, rx, ry), { fill: C.WHITE, line: C.OUT });
      paint(g, strand(pts, thick * 0.8), { fill: C.OUT });
      return;
    }
    case 'heart':
      stamp(g, Math.min(rx, ry) >= 4.5 ? 'heart9' : 'heart7', x, y);
      return;
    default:
      break;
  }
  // open-eyed variants
  const eye = ellipse(x, y, rx, ry);
  paint(g, eye, {
    fill: (i, j, px, py) => {
      const v = (py - y) / ry;
      if (v < -0.35) return C.IRIS_D;
      if (v > 0.55 && expr === 'teary') return C.TEAR;
      return C.IRIS;
    },
    line: C.OUT,
  });
  if (!opts.pupils && expr === 'open') {
    // a catch-light at the rim, clear of where the page's pupil travels most
    paint(g, ellipse(x - rx * 0.55, y - ry * 0.5, Math.max(0.55, rx * 0.16), Math.max(0.55, ry * 0.14)), { fill: C.IRIS_HI });
  }
  if (opts.pupils) {
    const gx = (opts.gaze?.[0] ?? 0) * rx * 0.3, gy = (opts.gaze?.[1] ?? 0) * ry * 0.3;
    const small = expr === 'wide' ? 0.55 : 1;
    const prx = (sk.roundPupil ? rx * 0.5 : rx * 0.36) * small, pry = (sk.roundPupil ? ry * 0.5 : ry * 0.72) * small;
    paint(g, ellipse(x + gx, y + gy, Math.max(0.6, prx), Math.max(0.6, pry)), { fill: C.PUPIL });
    paint(g, ellipse(x + gx - rx * 0.28, y + gy - ry * 0.3, Math.max(0.55, rx * 0.2), Math.max(0.55, ry * 0.18)), { fill: C.WHITE });
  }
  // lids for moods
  if (expr === 'half' || expr === 'angry' || expr === 'sad') {
    const s = e.side || 1;
    let pts;
    if (expr === 'half') pts = [[x - rx * 1.3, y - ry * 1.4], [x + rx * 1.3, y - ry * 1.4], [x + rx * 1.3, y - ry * 0.05], [x - rx * 1.3, y - ry * 0.05]];
    else if (expr === 'angry') pts = [[x - rx * 1.3, y - ry * 1.5], [x + rx * 1.3, y - ry * 1.5], [x + s * -rx * 1.3, y - ry * 0.05], [x + s * rx * 1.3, y - ry * 0.75]];
    else pts = [[x - rx * 1.3, y - ry * 1.5], [x + rx * 1.3, y - ry * 1.5], [x + s * rx * 1.3, y - ry * 0.1], [x - s * rx * 1.3, y - ry * 0.8]];
    const lid = minus(polygon(pts), minus(polygon(pts), eye));
    const covered = cover(g, lid);
    for (const [i, j] of covered) g.set(i, j, C.FACE);
    // lid edge line
    const cs = new Set(covered.map(([i, j]) => `${i},${j}`));
    for (const [i, j] of covered) if (!cs.has(`${i},${j + 1}`) && g.get(i, j + 1) !== C.OUT) g.set(i, j, C.OUT);
  }
}

function drawMouth(g, m, expr) {
  const { x, y, s } = m; // s: head scale unit
  const t = Math.max(0.5, s * 0.035);
  const line = C.OUT;
  switch (expr) {
    case 'none':
      return;
    case 'w': // a small "ω" under the nose
      stamp(g, s >= 14 ? 'mouth7' : 'mouth5', x, y + 0.8);
      return;
    case 'small':
      paint(g, capsule(x - s * 0.08, y + s * 0.02, x + s * 0.08, y + s * 0.02, t), { fill: line });
      return;
    case 'frown':
      paint(g, strand(bezier([x - s * 0.18, y + s * 0.1], [x, y - s * 0.06], [x + s * 0.18, y + s * 0.1], 6), t), { fill: line });
      return;
    case 'wobble':
      paint(g, strand([[x - s * 0.24, y + s * 0.06], [x - s * 0.12, y - s * 0.02], [x, y + s * 0.06], [x + s * 0.12, y - s * 0.02], [x + s * 0.24, y + s * 0.06]], t), { fill: line });
      return;
    case 'open':
    case 'laugh':
    case 'yawn':
    case 'cry':
    case 'lick':
    case 'hiss': {
      const w = { open: 0.16, laugh: 0.3, yawn: 0.3, cry: 0.26, lick: 0.12, hiss: 0.26 }[expr] * s;
      const h = { open: 0.14, laugh: 0.24, yawn: 0.46, cry: 0.2, lick: 0.1, hiss: 0.2 }[expr] * s;
      const cy = y + h * 0.7;
      const mouth = expr === 'laugh' ? union(ellipse(x, cy, w, h), polygon([[x - w, cy - 0.01], [x + w, cy - 0.01], [x, cy - h]])) : ellipse(x, cy, w, h);
      paint(g, mouth, { fill: (i, j, px, py) => (py > cy + h * 0.3 ? C.TONGUE : C.MOUTH), line: C.OUT });
      if (expr === 'yawn' || expr === 'hiss') {
        // fangs
        paint(g, polygon([[x - w * 0.75, cy - h * 0.78], [x - w * 0.35, cy - h * 0.78], [x - w * 0.55, cy - h * 0.35]]), { fill: C.WHITE });
        paint(g, polygon([[x + w * 0.35, cy - h * 0.78], [x + w * 0.75, cy - h * 0.78], [x + w * 0.55, cy - h * 0.35]]), { fill: C.WHITE });
      }
      if (expr === 'lick') paint(g, ellipse(x, cy + h * 1.1, w * 0.9, h * 1.1), { fill: C.TONGUE, line: C.OUT });
      return;
    }
    default:
      throw new Error(`unknown mouth ${expr}`);
  }
}

export function drawHead(g, H, skin) {
  const sk = SKINS[skin];
  const { x, y, rx, ry } = H;
  const turn = H.turn ?? 0, tilt = H.tilt ?? 0;
  const W = (u, v) => {
    const [a, b] = rot(u * rx, v * ry, tilt);
    return [x + a, y + b];
  };
  const face = H.face || {};
  // ears behind the head
  const ear = { ...sk.ear, ...(H.ear || {}) };
  const back = H.earsBack ?? 0;
  const headShape = union(
    ellipse(x, y, rx, ry, tilt),
    ellipse(...W(-0.52 + turn * 0.15, 0.42), rx * (0.5 - turn * 0.08), ry * 0.42, tilt),
    ellipse(...W(0.52 + turn * 0.15, 0.42), rx * (0.5 + turn * 0.08), ry * 0.42, tilt),
  );
  for (const s of [-1, 1]) {
    const far = turn * s < -0.15;
    const a = s * ear.angle + turn * 0.35 + (s === -1 ? -(H.earFlick ?? 0) : 0);
    const [bu, bv] = [Math.sin(a) * 0.78, -Math.cos(a) * 0.78];
    const [bx, by] = W(bu, bv);
    const dir = a + tilt + s * (ear.splay + back * 1.0);
    const len = ear.len * ry * (far ? 0.85 : 1) * (1 - 0.35 * back);
    const half = ear.base * rx * (far ? 0.8 : 1);
    const dx = Math.sin(dir), dy = -Math.cos(dir);
    const px = -dy, py = dx;
    const tip = [bx + dx * len, by + dy * len];
    const b1 = [bx + px * half - dx * 1.5, by + py * half - dy * 1.5];
    const b2 = [bx - px * half - dx * 1.5, by - py * half - dy * 1.5];
    const outer = polygon([b1, tip, b2]);
    paint(g, outer, { fill: C.FUR, line: C.OUT });
    const inner = polygon([
      [bx + px * half * 0.55 + dx * 1.2, by + py * half * 0.55 + dy * 1.2],
      [bx + dx * len * 0.78, by + dy * len * 0.78],
      [bx - px * half * 0.55 + dx * 1.2, by - py * half * 0.55 + dy * 1.2],
    ]);
    paint(g, minus(inner, headShape), { fill: C.EAR_IN });
  }
  // head
  const main = ellipse(x, y, rx, ry, tilt);
  const faceZone = ellipse(...W(turn * 0.28, 0.12), rx * 0.78, ry * 0.66, tilt);
  paint(g, headShape, {
    fill: (i, j, px, py) => {
      if (faceZone.test(px, py)) return C.FACE;
      const [u, v] = main.local(px, py);
      return furTone(u, v, 0.15);
    },
    line: C.OUT,
  });
  // muzzle / nose / mouth
  const [nx, ny] = W(turn * 0.42, 0.36);
  if (sk.muzzle) paint(g, union(ellipse(nx - rx * 0.09, ny + ry * 0.1, rx * 0.11, ry * 0.1), ellipse(nx + rx * 0.09, ny + ry * 0.1, rx * 0.11, ry * 0.1)), { fill: C.CREAM });
  if (face.blush) {
    for (const s of [-1, 1]) {
      const [bx, by] = W(s * 0.5 + turn * 0.3, 0.3);
      const bl = ellipse(bx, by, rx * 0.14 * (turn * s < -0.2 ? 0.7 : 1), ry * 0.08);
      paint(g, bl, { fill: (i, j) => ((i + j) % 2 === 0 || !sk.curly ? C.BLUSH : 0) });
    }
  }
  // eyes
  const er = H.eyeR || sk.eyeR;
  let eyes = H.eyes;
  if (!eyes) {
    eyes = [-1, 1].map((s) => {
      const far = turn * s < -0.1;
      const [ex, ey] = W(s * 0.42 * (1 - 0.22 * Math.abs(turn)) + turn * 0.3, 0.0);
      return { x: ex, y: ey, rx: er[0] * rx * (far ? 1 - 0.32 * Math.abs(turn) : 1), ry: er[1] * rx, side: s };
    });
  }
  const exprs = Array.isArray(face.eyes) ? face.eyes : [face.eyes || 'open', face.eyes || 'open'];
  eyes.forEach((e, idx) => drawEye(g, { side: idx ? 1 : -1, ...e }, exprs[idx], skin, { pupils: face.pupils !== false, gaze: face.gaze, spin: face.spin }));
  const nose = polygon([[nx - rx * 0.09, ny - ry * 0.05], [nx + rx * 0.09, ny - ry * 0.05], [nx, ny + ry * 0.07]]);
  paint(g, union(nose, ellipse(nx, ny - ry * 0.03, rx * 0.08, ry * 0.05)), { fill: C.NOSE });
  drawMouth(g, { x: nx, y: ny + ry * 0.08, s: rx }, face.mouth || 'w');
  if (face.tears) {
    for (const e of eyes) paint(g, capsule(e.x, e.y + e.ry * 0.9, e.x + (e.side || 1) * 0.2, e.y + e.ry * 2.6, Math.max(0.6, e.rx * 0.22)), { fill: C.TEAR });
  }
  if (face.brows) {
    for (const e of eyes) {
      const s = e.side || 1;
      const sl = face.brows === 'angry' ? 1 : -1;
      const yy = e.y - e.ry * 1.35;
      paint(g, capsule(e.x - e.rx * 0.7, yy - s * sl * e.ry * 0.25, e.x + e.rx * 0.7, yy + s * sl * e.ry * 0.25, 0.55), { fill: C.OUT });
    }
  }
  return { eyes, nose: [nx, ny] };
}

// Full cat. P: { body, haunch, chest, legs[], tail, head, fx, fxBack, topLegs }
export function drawCat(g, P, skin) {
  const sk = SKINS[skin];
  drawFx(g, P.fxBack);
  const body = P.body ? ellipse(P.body.x, P.body.y, P.body.rx, P.body.ry, P.body.rot || 0) : null;
  const bodyShape = body && P.rump ? union(body, ellipse(P.rump.x, P.rump.y, P.rump.rx, P.rump.ry, P.rump.rot || 0)) : body;
  const legs = P.legs || [];
  for (const L of legs) if (L.far) paintLeg(g, L, bodyShape);
  const tail = P.tail ? strand(P.tail.pts, P.tail.r ?? 2.4, (P.tail.r ?? 2.4) * 0.8) : null;
  if (tail && P.tail.back !== false) paint(g, tail, { fill: C.FUR, line: C.OUT, noLineAgainst: bodyShape });
  if (P.head?.behind) drawHead(g, P.head, skin);
  if (bodyShape) {
    paint(g, bodyShape, { fill: furFill(body), line: C.OUT });
    if (P.chest) paint(g, ellipse(P.chest.x, P.chest.y, P.chest.rx, P.chest.ry, P.chest.rot || 0), { fill: sk.muzzle ? C.CREAM : C.FUR_HI });
  }
  if (P.haunch) {
    const h = ellipse(P.haunch.x, P.haunch.y, P.haunch.rx, P.haunch.ry, P.haunch.rot || 0);
    paint(g, h, { fill: furFill(h, -0.1), line: C.OUT, noLineAgainst: P.haunch.soft ? bodyShape : null });
  }
  for (const L of legs) if (!L.far && !L.top) paintLeg(g, L, bodyShape);
  if (tail && P.tail.back === false) paint(g, tail, { fill: C.FUR, line: C.OUT, noLineAgainst: bodyShape });
  let headInfo = null;
  if (P.head && !P.head.behind) headInfo = drawHead(g, P.head, skin);
  for (const L of legs) if (L.top) paintLeg(g, { ...L, join: false }, null);
  drawFx(g, P.fx);
  finish(g, skin);
  return headInfo;
}

// Rim light on top edges and, for the curly coat, a two-tone curl dither.
export function finish(g, skin) {
  const sk = SKINS[skin];
  const snap = g.px.slice();
  const at = (i, j) => {
    const gi = i + OX, gj = j + OY;
    if (gi < 0 || gj < 0 || gi >= GW || gj >= GH) return 0;
    return snap[gj * GW + gi];
  };
  for (let j = -OY; j < GH - OY; j++) {
    for (let i = -OX; i < GW - OX; i++) {
      const c = at(i, j);
      if (!FURS.has(c)) continue;
      if (at(i, j - 1) === C.OUT && !at(i, j - 2)) {
        g.set(i, j, C.RIM);
        continue;
      }
      if (sk.curly && curlAt(i, j)) g.set(i, j, c === C.FUR_SH ? C.CURL_SH : C.CURL);
    }
  }
}

// Curly coat: short broken wave crests, rows about 4 px apart, each row and each crest with its
// own phase and length from a fixed hash, so the coat ripples without forming a lattice.
function hash(a, b) {
  let h = Math.imul(a, 374761393) + Math.imul(b, 668265263);
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}
function curlAt(i, j) {
  const band = Math.floor((j + 2) / 4);
  const phase = hash(band, 7) * 6.28;
  const y = band * 4 - 2 + Math.round(1.3 * Math.sin(i * 0.75 + phase) + (hash(band, 11) - 0.5));
  if (j !== y) return false;
  // crests of 3 to 6 px with gaps between them
  const shift = Math.floor(hash(band, 3) * 9);
  const seg = Math.floor((i + shift) / 6);
  const pos = (((i + shift) % 6) + 6) % 6;
  return pos < 3 + Math.floor(hash(band, seg) * 3) && hash(seg, band + 101) > 0.2;
}
