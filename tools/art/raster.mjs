// Logical pixel grid: shapes are tested at pixel centres in "art pixel" units, origin at the
// cat's ground contact (x right, y down, y = 0 is the ground). Each shape paints a palette index.

export const GW = 240;
export const GH = 200;
export const OX = 120; // grid column of x = 0
export const OY = 160; // grid row of y = 0

export class Grid {
  constructor() {
    this.px = new Uint8Array(GW * GH);
    this.k = 1; // pose scale: shapes are drawn k times their nominal size
    this.tx = 0; // pose translation in nominal units, applied before scaling
    this.ty = 0;
  }
  get(i, j) {
    const gi = i + OX;
    const gj = j + OY;
    if (gi < 0 || gj < 0 || gi >= GW || gj >= GH) return 0;
    return this.px[gj * GW + gi];
  }
  set(i, j, c) {
    const gi = i + OX;
    const gj = j + OY;
    if (gi < 0 || gj < 0 || gi >= GW || gj >= GH) return;
    this.px[gj * GW + gi] = c;
  }
  bbox() {
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (let gj = 0; gj < GH; gj++) {
      for (let gi = 0; gi < GW; gi++) {
        if (this.px[gj * GW + gi]) {
          if (gi < x0) x0 = gi;
          if (gi > x1) x1 = gi;
          if (gj < y0) y0 = gj;
          if (gj > y1) y1 = gj;
        }
      }
    }
    if (x1 < 0) return null;
    return { x0: x0 - OX, y0: y0 - OY, x1: x1 - OX, y1: y1 - OY }; // inclusive
  }
  // Shift content by whole logical pixels.
  shift(dx, dy) {
    if (!dx && !dy) return;
    const out = new Uint8Array(GW * GH);
    for (let gj = 0; gj < GH; gj++) {
      for (let gi = 0; gi < GW; gi++) {
        const c = this.px[gj * GW + gi];
        if (!c) continue;
        const ni = gi + dx;
        const nj = gj + dy;
        if (ni >= 0 && nj >= 0 && ni < GW && nj < GH) out[nj * GW + ni] = c;
      }
    }
    this.px = out;
  }
  mirror() {
    const out = new Uint8Array(GW * GH);
    for (let gj = 0; gj < GH; gj++) {
      for (let gi = 0; gi < GW; gi++) {
        // x -> -x maps pixel i to -1 - i
        const ni = -1 - (gi - OX) + OX;
        if (ni >= 0 && ni < GW) out[gj * GW + ni] = this.px[gj * GW + gi];
      }
    }
    this.px = out;
  }
}

// A shape: `test(x, y)` in nominal units and a box [x0, y0, x1, y1] bounding it.
export const ellipse = (cx, cy, rx, ry, rot = 0) => {
  const c = Math.cos(rot), s = Math.sin(rot);
  const r = Math.max(rx, ry);
  return {
    box: [cx - r, cy - r, cx + r, cy + r],
    test: (x, y) => {
      const dx = x - cx, dy = y - cy;
      const u = (dx * c + dy * s) / rx;
      const v = (-dx * s + dy * c) / ry;
      return u * u + v * v <= 1;
    },
    local: (x, y) => {
      const dx = x - cx, dy = y - cy;
      return [(dx * c + dy * s) / rx, (-dx * s + dy * c) / ry];
    },
  };
};

// Capsule from (x1, y1) radius r1 to (x2, y2) radius r2 (tapered).
export const capsule = (x1, y1, x2, y2, r1, r2 = r1) => {
  const dx = x2 - x1, dy = y2 - y1;
  const L2 = dx * dx + dy * dy || 1e-9;
  const r = Math.max(r1, r2);
  return {
    box: [Math.min(x1, x2) - r, Math.min(y1, y2) - r, Math.max(x1, x2) + r, Math.max(y1, y2) + r],
    test: (x, y) => {
      let t = ((x - x1) * dx + (y - y1) * dy) / L2;
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      const px = x1 + dx * t - x, py = y1 + dy * t - y;
      const rr = r1 + (r2 - r1) * t;
      return px * px + py * py <= rr * rr;
    },
    local: (x, y) => {
      let t = ((x - x1) * dx + (y - y1) * dy) / L2;
      return [0, t];
    },
  };
};

export const polygon = (pts) => {
  const xs = pts.map((p) => p[0]), ys = pts.map((p) => p[1]);
  return {
    box: [Math.min(...xs), Math.min(...ys), Math.max(...xs), Math.max(...ys)],
    test: (x, y) => {
      let inside = false;
      for (let i = 0, j = pts.length - 1; i < pts.length; j = i++) {
        const [xi, yi] = pts[i], [xj, yj] = pts[j];
        if (yi > y !== yj > y && x < ((xj - xi) * (y - yi)) / (yj - yi) + xi) inside = !inside;
      }
      return inside;
    },
  };
};

// Thick polyline through points (a chain of capsules), radius may taper from r1 to r2.
export const strand = (pts, r1, r2 = r1) => {
  const parts = [];
  for (let i = 0; i + 1 < pts.length; i++) {
    const a = r1 + ((r2 - r1) * i) / (pts.length - 1);
    const b = r1 + ((r2 - r1) * (i + 1)) / (pts.length - 1);
    parts.push(capsule(pts[i][0], pts[i][1], pts[i + 1][0], pts[i + 1][1], a, b));
  }
  return union(...parts);
};

export const union = (...shapes) => {
  const ss = shapes.filter(Boolean);
  return {
    box: [
      Math.min(...ss.map((s) => s.box[0])), Math.min(...ss.map((s) => s.box[1])),
      Math.max(...ss.map((s) => s.box[2])), Math.max(...ss.map((s) => s.box[3])),
    ],
    test: (x, y) => ss.some((s) => s.test(x, y)),
    local: ss[0].local,
  };
};

export const minus = (a, b) => ({ box: a.box, test: (x, y) => a.test(x, y) && !b.test(x, y), local: a.local });
export const intersect = (a, b) => ({ box: a.box, test: (x, y) => a.test(x, y) && b.test(x, y), local: a.local });

// Quadratic Bezier sampled into points.
export function bezier(p0, p1, p2, n = 10) {
  const out = [];
  for (let i = 0; i <= n; i++) {
    const t = i / n;
    const a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
    out.push([a * p0[0] + b * p1[0] + c * p2[0], a * p0[1] + b * p1[1] + c * p2[1]]);
  }
  return out;
}

// Pixel indices (i, j) covered by a shape on grid g (scale g.k).
export function cover(g, shape) {
  const k = g.k, tx = g.tx, ty = g.ty;
  const [x0, y0, x1, y1] = shape.box;
  const out = [];
  const i0 = Math.floor((x0 + tx) * k) - 1, i1 = Math.ceil((x1 + tx) * k) + 1;
  const j0 = Math.floor((y0 + ty) * k) - 1, j1 = Math.ceil((y1 + ty) * k) + 1;
  for (let j = j0; j <= j1; j++) {
    for (let i = i0; i <= i1; i++) {
      if (shape.test((i + 0.5) / k - tx, (j + 0.5) / k - ty)) out.push([i, j]);
    }
  }
  return out;
}

// Paint a shape. opts.fill(i, j, x, y) -> palette index (or a constant), opts.line: outline index
// for mask edges, opts.lineOnlyOver: outline only where the outside neighbour is empty.
export function paint(g, shape, opts) {
  const pts = cover(g, shape);
  if (!pts.length) return pts;
  const key = (i, j) => `${i},${j}`;
  const set = new Set(pts.map(([i, j]) => key(i, j)));
  const skip = opts.noLineAgainst ? new Set(cover(g, opts.noLineAgainst).map(([i, j]) => key(i, j))) : null;
  for (const [i, j] of pts) {
    let edge = false;
    if (opts.line) {
      for (const [di, dj] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
        const n = key(i + di, j + dj);
        if (set.has(n)) continue;
        if (skip && skip.has(n)) continue;
        if (opts.lineOnlyOver && g.get(i + di, j + dj)) continue;
        edge = true;
        break;
      }
    }
    const c = edge ? opts.line : typeof opts.fill === 'function' ? opts.fill(i, j, (i + 0.5) / g.k - g.tx, (j + 0.5) / g.k - g.ty) : opts.fill;
    if (c) g.set(i, j, c);
  }
  return pts;
}
