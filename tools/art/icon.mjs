// Program icons: the black cat's face on a cream rounded tile.
import { Grid, ellipse, polygon, union, paint } from './raster.mjs';
import { C, toRGBA } from './palette.mjs';
import { drawHead } from './cat.mjs';
import { encodePNG } from './png.mjs';

// 16 x 16 face drawn by hand: k = fur, y/Y = eye, p = pink; the tile around it is generated.
const FACE16 = [
  '.k........k.',
  '.kk......kk.',
  '.kpk....kpk.',
  'kkkkkkkkkkkk',
  'kkkkkkkkkkkk',
  'kYykkkkkkYyk',
  'kyykkkkkkyyk',
  'kkkkkppkkkkk',
  'kkkkkkkkkkkk',
  '.kkkkkkkkkk.',
  '..kkkkkkkk..',
];

const RGBA16 = {
  r: [59, 42, 30, 190], c: [246, 231, 200, 255], k: [40, 45, 52, 255], y: [244, 196, 49, 255],
  Y: [255, 240, 160, 255], p: [224, 138, 156, 255], o: [59, 42, 30, 255],
};

export function icon16() {
  const out = Buffer.alloc(16 * 16 * 4);
  const put = (x, y, ch) => {
    const c = RGBA16[ch];
    if (!c) return;
    out.set(c, (y * 16 + x) * 4);
  };
  for (let y = 0; y < 16; y++) {
    for (let x = 0; x < 16; x++) {
      const edgeX = x === 0 || x === 15, edgeY = y === 0 || y === 15;
      const corner = edgeY && (x <= 1 || x >= 14);
      if (corner) continue; // two fully transparent pixels at each corner
      if (edgeX || edgeY) put(x, y, 'r');
      else if ((x === 1 || x === 14) && (y === 1 || y === 14)) put(x, y, 'o');
      else put(x, y, 'c');
    }
  }
  FACE16.forEach((row, fy) => [...row].forEach((ch, fx) => { if (ch !== '.') put(2 + fx, 2 + fy, ch); }));
  return out;
}

// Larger sizes: the tile and a classic head drawn on an n x n logical grid.
function iconGrid(n) {
  const g = new Grid();
  const h = n / 2;
  // logical pixel (i, j) maps to image pixel (i + h, j + n) (ground at the bottom edge)
  const cy = -h;
  const r = n * 0.2;
  const tile = union(
    polygon([[-h + r, -n], [h - r, -n], [h, -n + r], [h, -r], [h - r, 0], [-h + r, 0], [-h, -r], [-h, -n + r]]),
    ellipse(-h + r, -n + r, r, r), ellipse(h - r, -n + r, r, r), ellipse(-h + r, -r, r, r), ellipse(h - r, -r, r, r),
  );
  paint(g, tile, { fill: (i, j) => (j > -n * 0.22 ? C.TILE_D : C.TILE), line: C.TILE_RIM });
  drawHead(g, { x: 0, y: cy + n * 0.08, rx: n * 0.33, ry: n * 0.27, turn: 0, face: { eyes: 'open', mouth: 'w' } }, 'classic');
  return g;
}

function gridToRGBA(g, n) {
  const out = Buffer.alloc(n * n * 4);
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      const c = g.get(x - n / 2, y - n);
      if (!c) continue;
      out.set(toRGBA('classic', c), (y * n + x) * 4);
    }
  }
  return out;
}

function upscale(rgba, n, f) {
  const m = n * f;
  const out = Buffer.alloc(m * m * 4);
  for (let y = 0; y < m; y++) for (let x = 0; x < m; x++) rgba.copy(out, (y * m + x) * 4, ((Math.floor(y / f)) * n + Math.floor(x / f)) * 4, ((Math.floor(y / f)) * n + Math.floor(x / f)) * 4 + 4);
  return out;
}

function softenCorners(rgba, n) {
  // the tile's outermost ring is partly transparent, like the small icon
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (x === 0 || y === 0 || x === n - 1 || y === n - 1) {
        const o = (y * n + x) * 4 + 3;
        if (rgba[o]) rgba[o] = Math.min(rgba[o], 200);
      }
    }
  }
  return rgba;
}

export function iconRGBA(size) {
  if (size === 16) return icon16();
  const base = size === 24 ? 24 : size === 48 ? 24 : 32;
  const g = iconGrid(base);
  const rgba = softenCorners(gridToRGBA(g, base), base);
  return size === base ? rgba : upscale(rgba, base, size / base);
}

export const ICO_SIZES = [16, 24, 32, 48, 64, 128, 256];

export function buildIco() {
  const images = ICO_SIZES.map((n) => {
    const rgba = iconRGBA(n);
    if (n === 256) return encodePNG(n, n, rgba);
    const maskRow = Math.ceil(n / 32) * 4;
    const hdr = Buffer.alloc(40);
    hdr.writeUInt32LE(40, 0);
    hdr.writeInt32LE(n, 4);
    hdr.writeInt32LE(n * 2, 8);
    hdr.writeUInt16LE(1, 12);
    hdr.writeUInt16LE(32, 14);
    hdr.writeUInt32LE(n * n * 4 + maskRow * n, 20);
    const px = Buffer.alloc(n * n * 4);
    const mask = Buffer.alloc(maskRow * n);
    for (let y = 0; y < n; y++) {
      const sy = n - 1 - y; // bottom-up
      for (let x = 0; x < n; x++) {
        const s = (sy * n + x) * 4, d = (y * n + x) * 4;
        px[d] = rgba[s + 2];
        px[d + 1] = rgba[s + 1];
        px[d + 2] = rgba[s];
        px[d + 3] = rgba[s + 3];
        if (!rgba[s + 3]) mask[y * maskRow + (x >> 3)] |= 0x80 >> (x & 7);
      }
    }
    return Buffer.concat([hdr, px, mask]);
  });
  const head = Buffer.alloc(6 + 16 * images.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(images.length, 4);
  let off = head.length;
  images.forEach((img, i) => {
    const n = ICO_SIZES[i];
    const e = 6 + 16 * i;
    head[e] = n >= 256 ? 0 : n;
    head[e + 1] = n >= 256 ? 0 : n;
    head[e + 2] = 0;
    head[e + 3] = 0;
    head.writeUInt16LE(1, e + 4);
    head.writeUInt16LE(32, e + 6);
    head.writeUInt32LE(img.length, e + 8);
    head.writeUInt32LE(off, e + 12);
    off += img.length;
  });
  return Buffer.concat([head, ...images]);
}
