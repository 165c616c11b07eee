// Hand-placed pixel stamps for the tiny symbols. At a few art pixels across a rasterised shape
// turns into a blob or a triangle, so each symbol is drawn here pixel by pixel at every size used.
// Letters: o outline, r heart red, h heart highlight, y star, w the effect's own colour (sparkles),
// a anger mark, z the sleep letter, c / d crumb light / dark, m mouth line; anything else is clear.
import { C } from './palette.mjs';

export const STAMPS = {
  heart5: [
    'rr.rr',
    'rhrrr',
    'rrrrr',
    '.rrr.',
    '..r..',
  ],
  heart7: [
    '.oo.oo.',
    'ohrorro',
    'orrrrro',
    'orrrrro',
    '.orrro.',
    '..oro..',
    '...o...',
  ],
  heart9: [
    '.ooo.ooo.',
    'ohhrorrro',
    'ohrrrrrro',
    'orrrrrrro',
    'orrrrrrro',
    '.orrrrro.',
    '..orrro..',
    '...oro...',
    '....o....',
  ],
  // the floating heart image (heart_red.png)
  heart11: [
    '.ooo...ooo.',
    'ohhro.orrro',
    'ohrrrorrrro',
    'orrrrrrrrro',
    'orrrrrrrrro',
    '.orrrrrrro.',
    '..orrrrro..',
    '...orrro...',
    '....oro....',
    '.....o.....',
  ],
  star7: [
    '...o...',
    '..oyo..',
    'ooyyyoo',
    'oyyyyyo',
    '.oyyyo.',
    '.oyoyo.',
    '.oo.oo.',
  ],
  star9: [
    '....o....',
    '...oyo...',
    '...oyo...',
    'oooyyyooo',
    'oyyyyyyyo',
    '.oyyyyyo.',
    '..oyyyo..',
    '.oyyoyyo.',
    '.ooo.ooo.',
  ],
  spark3: [
    '.w.',
    'www',
    '.w.',
  ],
  spark5: [
    '..w..',
    '..w..',
    'ww.ww',
    '..w..',
    '..w..',
  ],
  z4: [
    'zzzz',
    '..z.',
    '.z..',
    'zzzz',
  ],
  z5: [
    'zzzzz',
    '...z.',
    '..z..',
    '.z...',
    'zzzzz',
  ],
  z6: [
    'zzzzzz',
    '....z.',
    '...z..',
    '..z...',
    '.z....',
    'zzzzzz',
  ],
  // the anger mark over a cross cat's head
  anger7: [
    '..a.a..',
    '..a.a..',
    'aa...aa',
    '.......',
    'aa...aa',
    '..a.a..',
    '..a.a..',
  ],
  crumbs: [
    'c...d',
    '.d...',
    '...c.',
  ],
  // the cat's "ω" mouth, under the nose
  mouth5: [
    'm.m.m',
    '.m.m.',
  ],
  mouth7: [
    'm..m..m',
    '.mm.mm.',
  ],
};

const INK = { a: C.MARK, o: C.OUT, r: C.HEART, h: C.HEART_HI, y: C.STAR, z: C.ZZZ, c: C.BASKET_L, d: C.BASKET_D, m: C.OUT };

// The stamp for a symbol of nominal size s (the size the pose asks for).
export function stampFor(kind, s) {
  switch (kind) {
    case 'heart': return s < 1.3 ? 'heart5' : s < 2 ? 'heart7' : 'heart9';
    case 'star': return s < 2 ? 'star7' : 'star9';
    case 'spark': return s < 1.3 ? 'spark3' : 'spark5';
    case 'z': return s < 2 ? 'z4' : s < 2.8 ? 'z5' : 'z6';
    case 'crumb': return 'crumbs';
    case 'anger': return 'anger7';
    default: throw new Error(`no stamp for ${kind}`);
  }
}

// Paint stamp `name` centred on (x, y) (pose units) onto grid g; `w` is the colour of 'w' pixels.
export function stamp(g, name, x, y, w = C.WHITE) {
  const rows = STAMPS[name];
  const h = rows.length, wd = rows[0].length;
  const i0 = Math.round((x + g.tx) * g.k - wd / 2), j0 = Math.round((y + g.ty) * g.k - h / 2);
  rows.forEach((row, j) => {
    for (let i = 0; i < wd; i++) {
      const ch = row[i];
      const c = ch === 'w' ? w : INK[ch];
      if (c) g.set(i0 + i, j0 + j, c);
    }
  });
  return { i0, j0, w: wd, h };
}
