// Measurements taken from the committed images alone (no generator code): the size of one art
// pixel, the width of the cat's face, opaque boxes and silhouettes.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { decodePNG } from '../../tools/art/png.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const ui = (rel) => path.join(repo, 'ui', rel);

const cache = new Map();
export function image(rel) {
  if (!cache.has(rel)) cache.set(rel, decodePNG(fs.readFileSync(ui(rel))));
  return cache.get(rel);
}

export const alpha = (im, x, y) => im.data[(y * im.width + x) * 4 + 3];
export const rgb = (im, x, y) => {
  const o = (y * im.width + x) * 4;
  return (im.data[o] << 16) | (im.data[o + 1] << 8) | im.data[o + 2];
};
const key = (im, x, y) => (alpha(im, x, y) ? rgb(im, x, y) + 1 : 0);
export const hex = (h) => parseInt(h.replace('#', ''), 16);

// Rows [y0, y1) of a box, or the whole image.
export function opaqueBox(im, [x0, y0, x1, y1] = [0, 0, im.width, im.height], skip = null) {
  let a = Infinity, b = Infinity, c = -1, d = -1;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      if (!alpha(im, x, y) || (skip && skip.has(rgb(im, x, y)))) continue;
      if (x < a) a = x;
      if (x > c) c = x;
      if (y < b) b = y;
      if (y > d) d = y;
    }
  }
  return c < 0 ? null : { left: a, top: b, right: c, bottom: d };
}

// The art pixel's height in sheet px. The image is a grid of square blocks whose rows start on
// the ground line `groundY`; every row where any column changes colour is a block edge. Returns the
// block size at which all those edges fall on the grid (searched in [lo, hi] sheet px).
export function blockSize(im, [x0, y0, x1, y1], groundY, lo, hi) {
  const edges = new Set();
  for (let y = y0 + 1; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      if (key(im, x, y) !== key(im, x, y - 1)) {
        edges.add(y);
        break;
      }
    }
  }
  const ys = [...edges];
  let best = -1, fits = [];
  for (let p = lo; p <= hi; p += 0.0005) {
    let n = 0;
    for (const y of ys) {
      const k = Math.round((groundY - y) / p);
      if (Math.abs(groundY - k * p - y) <= 0.5001) n++;
    }
    if (n > best) {
      best = n;
      fits = [p];
    } else if (n === best) fits.push(p);
  }
  return { size: fits.reduce((s, v) => s + v, 0) / fits.length, onGrid: best / ys.length, edges: ys.length };
}

// Width (sheet px) of the face: the fur around the eyes is the breed's lid colour.
export function faceWidth(im, lidColour, box = [0, 0, im.width, im.height]) {
  const b = opaqueBox(im, box, null);
  if (!b) return null;
  let a = Infinity, c = -1;
  for (let y = box[1]; y < box[3]; y++) {
    for (let x = box[0]; x < box[2]; x++) {
      if (alpha(im, x, y) && rgb(im, x, y) === lidColour) {
        if (x < a) a = x;
        if (x > c) c = x;
      }
    }
  }
  return c < 0 ? null : c - a + 1;
}

export const median = (v) => {
  const s = [...v].sort((p, q) => p - q);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
