// Pose library: every named pose as a function of the frame index and the breed.
// Coordinates are art pixels; y = 0 is the ground, x = 0 the cat's centre; sequences face left.
// Every pose is drawn at the one cat scale: a pose that does not fit its canvas is redrawn here
// (legs tucked, tail lowered or curled, head turned or lowered), never shrunk by the renderer.
import { C } from './palette.mjs';
import { ellipse, capsule, polygon, union, paint } from './raster.mjs';

const TAU = Math.PI * 2;
const lerp = (a, b, t) => a + (b - a) * t;
const wave = (t) => Math.sin(TAU * t);

// The head. The idle image fixes its size for each breed (its eye centres and lid boxes are
// given); every other view uses the same head, so the cat keeps one size from state to state.
export const HEAD = { classic: { hrx: 17, hry: 14 }, devon: { hrx: 12.5, hry: 10.5 } };

// ---------- skeletons ----------

// Sitting cat, seen from the front (turn 0) or three-quarters (turn != 0).
export function sit(breed, o = {}) {
  const bx = o.bx ?? 0, by = o.by ?? 0; // body offset
  const sq = o.squash ?? 1; // vertical squash of the body
  const head = HEAD[breed];
  const hx = o.hx ?? bx, hy = o.hy ?? -34 * sq + (o.headDy ?? 0);
  const legL = o.pawL || { a: [bx - 6, -14 * sq], b: [bx - 6.5, 0] };
  const legR = o.pawR || { a: [bx + 5, -14 * sq], b: [bx + 5.5, 0] };
  return {
    body: { x: bx + (o.bodyDx ?? 0), y: -14.5 * sq + by, rx: o.brx ?? 13.5, ry: 14.5 * sq, rot: o.lean ?? 0 },
    rump: { x: bx, y: -7.5 * sq, rx: o.rrx ?? 16.5, ry: 7.5 * sq },
    chest: { x: hx * 0.3 + bx * 0.7, y: -20 * sq + by, rx: 6.5, ry: 8 * sq },
    haunch: o.haunch,
    legs: [
      { toes: !legL.pawUp, ...legL, r: legL.r ?? 3.3, top: legL.top },
      { toes: !legR.pawUp, ...legR, r: legR.r ?? 3.3, top: legR.top },
    ],
    tail: o.tail || tailSit(0.25, bx),
    head: {
      x: hx, y: hy, rx: o.hrx ?? head.hrx, ry: o.hry ?? head.hry, turn: o.turn ?? 0, tilt: o.tilt ?? 0,
      face: o.face, eyes: o.eyes, earsBack: o.earsBack, earFlick: o.earFlick,
    },
    fx: o.fx,
    fxBack: o.fxBack,
  };
}

// The four legs of a side-view cat: front far, back far, front near, back near. `feet` gives each
// foot [x, y] in that order (y < 0 lifts it); the far legs are drawn darker, behind the body.
function legs4(shoulderY, hipY, feet) {
  const [ff, bf, fn, bn] = feet;
  return [
    { a: [-9, shoulderY], b: ff, far: true },
    { a: [12, hipY], b: bf, far: true },
    { a: [-11, shoulderY], b: fn },
    { a: [10, hipY], b: bn },
  ];
}

// Standing or walking cat in side view, facing left. phase drives a walk cycle (0..1).
export function stand(breed, o = {}) {
  const by = o.by ?? 0; // body lift (negative = up)
  const low = o.low ?? 0; // crouch amount in art px
  const bodyY = -15 + low + by;
  const hipY = bodyY + 2;
  const stride = o.stride ?? 0;
  const ph = o.phase ?? 0;
  const foot = (base, off, lift) => {
    const up = Math.max(0, Math.cos(TAU * (ph + off))) * lift;
    return [base + wave(ph + off) * stride, -up];
  };
  const lf = o.liftF ?? 2.4, lb = o.liftB ?? 2.4;
  const legs = o.legs || legs4(hipY, hipY, [foot(-9, 0.5, lf), foot(12, 0, lb), foot(-11, 0, lf), foot(10, 0.5, lb)]);
  return {
    body: { x: o.bx ?? 0, y: bodyY, rx: o.brx ?? 17, ry: o.bry ?? 9.5, rot: o.rot ?? 0 },
    chest: { x: -11, y: bodyY + 1.5, rx: 5, ry: 6 },
    legs: legs.map((l) => ({ r: 3, ...l })),
    tail: o.tail || tailUp(0, bodyY),
    head: {
      x: o.hx ?? -19, y: o.hy ?? bodyY - 12, rx: o.hrx ?? HEAD[breed].hrx, ry: o.hry ?? HEAD[breed].hry,
      turn: o.turn ?? -0.6, tilt: o.tilt ?? 0, face: o.face, earsBack: o.earsBack, earFlick: o.earFlick,
    },
    fx: o.fx,
    fxBack: o.fxBack,
  };
}

// Lying cat: a loaf, tail along its side (curl 0) or curled up asleep, tail round the front (curl 1).
// `breath` lifts the back by that many art px; the head stays where it is.
export function lie(breed, o = {}) {
  const br = o.breath ?? 0;
  const curl = o.curl ?? 0;
  const bodyRy = 8.5 + br / 2;
  return {
    body: { x: 3, y: -bodyRy, rx: 18, ry: bodyRy },
    legs: o.legs || [
      { a: [-8, -4], b: [-13, 0], r: 2.9, join: true },
      { a: [-3, -4], b: [-7, 0], r: 2.9 },
    ],
    tail: o.tail || (curl
      ? { pts: [[19, -3], [14, 0], [2, 0], [-10, -2.2]], r: 2.5, back: false }
      : { pts: [[19, -3], [24, -2.6], [27, -5]], r: 2.5 }),
    head: {
      x: o.hx ?? -15, y: o.hy ?? -15, rx: o.hrx ?? HEAD[breed].hrx, ry: o.hry ?? HEAD[breed].hry,
      turn: o.turn ?? -0.4, tilt: o.tilt ?? 0, face: o.face, earsBack: o.earsBack,
    },
    fx: o.fx,
    fxBack: o.fxBack,
  };
}

// On its back, paws in the air (rolling, tickled).
export function back(breed, o = {}) {
  const w = o.wiggle ?? 0;
  return {
    body: { x: 0, y: -8.5, rx: 16, ry: 8.5, rot: o.rot ?? 0 },
    chest: { x: -2, y: -11, rx: 9, ry: 4.5 },
    legs: o.legs || [
      { a: [-8, -12], b: [-12 + w, -23 + Math.abs(w) * 0.3], r: 2.8, far: true },
      { a: [9, -12], b: [14 - w, -21], r: 2.8, far: true },
      { a: [-5, -13], b: [-4 - w, -25], r: 2.9 },
      { a: [6, -13], b: [8 + w, -23], r: 2.9 },
    ],
    tail: o.tail || { pts: [[15, -4], [21, -3], [26, -5], [28, -9]], r: 2.4 },
    head: {
      x: o.hx ?? -17, y: o.hy ?? -10.5, rx: HEAD[breed].hrx, ry: HEAD[breed].hry,
      turn: o.turn ?? -0.2, tilt: o.tilt ?? -0.35,
      face: o.face, earsBack: o.earsBack ?? 0.45,
    },
    fx: o.fx,
  };
}

// ---------- tails ----------
// Up and over the back, swaying with t (standing and walking).
function tailUp(t, bodyY = -15) {
  const s = wave(t);
  const pts = [[15, bodyY - 2], [20, bodyY - 6], [22 + s, bodyY - 14], [20 + 2 * s, bodyY - 20], [16 + 2 * s, bodyY - 22]];
  return { pts, r: 2.5 };
}
// Round the haunch of a sitting cat, tip swaying with t.
function tailSit(t, bx = 0) {
  const s = wave(t);
  return { pts: [[bx + 10, -3], [bx + 19, -3], [bx + 23, -8], [bx + 23 + s, -15], [bx + 20 + 2 * s, -19]], r: 2.6 };
}
// Flicking tail of a watching cat.
function tailFlick(t) {
  const s = wave(t);
  return { pts: [[11, -4], [20, -6], [25 + 2 * s, -14], [24 + 5 * s, -24], [19 + 7 * s, -30]], r: 2.7 };
}
// Tucked round the feet of a lying cat.
const TAIL_TUCKED = { pts: [[17, -2.5], [13, 0], [4, 0]], r: 2.5, back: false };

// ---------- faces ----------
const FACE = {
  calm: { eyes: 'open', mouth: 'w' },
  happy: { eyes: 'happy', mouth: 'w', blush: true },
  sleepy: { eyes: 'half', mouth: 'w' },
  asleep: { eyes: 'closed', mouth: 'w' },
};

// ---------- props ----------
function nestBack(g) {
  // basket rim (back half) and cushion
  paint(g, ellipse(0, -13, 35, 9), { fill: C.BASKET_D, line: C.PROP_OUT });
  paint(g, ellipse(0, -12, 30, 6.5), { fill: C.CUSHION, line: C.CUSHION_D });
}
function nestFront(g) {
  const bowl = polygon([[-35, -13], [35, -13], [31, -5], [25, 0], [-25, 0], [-31, -5]]);
  paint(g, union(bowl, ellipse(0, -6, 32, 6.5)), {
    fill: (i, j) => (((j % 3) + 3) % 3 === 0 ? C.BASKET_D : (((i + (j >> 1)) % 4) + 4) % 4 === 0 ? C.BASKET_L : C.BASKET),
    line: C.PROP_OUT,
  });
  const rim = (i) => (((i % 3) + 3) % 3 === 0 ? C.BASKET_D : C.BASKET_L);
  paint(g, capsule(-34, -13, 34, -13, 2.2), { fill: rim, line: C.PROP_OUT });
}

// ---------- breed-specific idle geometry ----------
// Eye centres (sheet px) come from the breed data; pose coordinates are (sheet - origin) / block.
export function eyeBoxes(data, which, origin, block) {
  const eyes = which === 'idle' ? data.idleEyes : data.kneadEyes;
  const pupil = which === 'idle' ? data.idlePupil : data.kneadPupil;
  const lids = data.lidBoxes;
  return eyes.map(([ex, ey], i) => {
    // The iris has room for the pupil plus its travel and stays inside the lid that covers it.
    const travel = data.pupMax / 0.14;
    const need = pupil / 2 + travel * 0.75;
    const lw = lids[i][0] / 2 - 2, lh = lids[i][1] / 2 - 2;
    const rx = Math.min(lw, Math.max(need, lids[i][0] * 0.42));
    const ry = Math.min(lh, Math.max(need, lids[i][1] * 0.44));
    // the outline ring sits just outside the iris (and the lid box)
    return { x: (ex - origin[0]) / block, y: (ey - origin[1]) / block, rx: rx / block + 0.9, ry: ry / block + 0.9 };
  });
}

const eyeMid = (eyes) => ({
  mx: (eyes[0].x + eyes[1].x) / 2,
  my: (eyes[0].y + eyes[1].y) / 2,
  tilt: Math.atan2(eyes[1].y - eyes[0].y, eyes[1].x - eyes[0].x),
});

// Sitting idle cat fitted to the breed's eye centres.
function idleSit(breed, ctx, extra = {}) {
  const eyes = eyeBoxes(ctx.data, 'idle', ctx.origin, ctx.block);
  const { mx, my, tilt } = eyeMid(eyes);
  const face = { eyes: 'open', pupils: false, mouth: 'w', ...(extra.face || {}) };
  if (breed === 'classic') {
    // three-quarter view: face turned to the right, body behind to the right
    return sit(breed, {
      bx: 7, hx: mx - 3.4, hy: my + 1.4, turn: 0.38, tilt, eyes,
      pawL: { a: [-4, -15], b: [-5, 0] }, pawR: { a: [4, -14], b: [4, 0] },
      haunch: { x: 14, y: -8, rx: 9, ry: 8 },
      tail: { pts: [[16, -3], [23, -4], [26, -11], [25, -19], [21, -23]], r: 2.7 },
      brx: 14.5, rrx: 17,
      ...extra, face,
    });
  }
  return sit(breed, {
    bx: 0, hx: mx, hy: my + 1.4, turn: 0, tilt, eyes,
    pawL: { a: [-6, -14], b: [-6.5, 0] }, pawR: { a: [4, -14], b: [4.5, 0] },
    tail: { pts: [[11, -3], [19, -3], [23, -8], [24, -15], [21, -20]], r: 2.6 },
    ...extra, face,
  });
}

// Kneading: both front paws on the blanket (base), or one pressing down flat while the other is
// lifted (L, R). The pressing paw spreads and the shoulder above it dips.
function kneadSit(breed, ctx, press) {
  const eyes = eyeBoxes(ctx.data, 'knead', ctx.origin, ctx.block);
  const { mx, my, tilt } = eyeMid(eyes);
  const classic = breed === 'classic';
  const bx = classic ? mx - 1 : mx;
  const paw = (side) => {
    const s = side === 'L' ? -1 : 1;
    const x = bx + s * 7;
    if (!press) return { a: [bx + s * 5, -17], b: [x, 0], r: 3.6, top: true };
    if (press === side) return { a: [bx + s * 5, -15], b: [x + s, 0], r: 3.6, top: true, pawWide: 1.4 };
    // the other paw is up, bent at the wrist, ready to come down
    return { a: [bx + s * 5, -20], b: [x + s * 2, -13], r: 3.6, top: true, pawUp: true };
  };
  const ps = press === 'L' ? -1 : 1;
  // little press marks either side of the paw that is pushing down
  const px = bx + ps * 8;
  const marks = press ? [
    { kind: 'line', x: px - 7, y: -1, x2: px - 9, y2: -3, c: C.SPEED },
    { kind: 'line', x: px + 7, y: -1, x2: px + 9, y2: -3, c: C.SPEED },
  ] : [];
  return sit(breed, {
    bx, hx: mx + (classic ? -2 : 0), hy: my + (classic ? 1.6 : 1.2),
    turn: classic ? 0.3 : 0, tilt, eyes, squash: 1.18,
    lean: press ? ps * 0.05 : 0,
    face: { eyes: 'open', pupils: false, mouth: press ? 'open' : 'w', blush: true },
    pawL: paw('L'), pawR: paw('R'),
    tail: { pts: [[bx + 14, -3], [bx + 23, -3], [bx + 28, -9], [bx + 29, -17], [bx + 26, -22]], r: 2.8 },
    brx: 15, rrx: 18,
    fx: marks,
  });
}

// ---------- per-frame values of the sequences ----------
// Each row is one frame; the pose functions below read them by frame index.
const TABLE = {
  yawn2: {
    open: [0.2, 0.6, 1, 1, 1, 0.6, 0.3, 0.1, 0], // how wide the mouth is
    sink: [0, 0, 0, 0, 0, 0.25, 0.5, 0.75, 1], // settling down afterwards
  },
  stretch2: { bow: [0, 0.4, 0.8, 1, 0.7, 0.3] },
  squat: { strain: [0, 0.5, 1, 1, 1, 0.6, 0.2] },
  peek: { look: [0, 0.6, 0, -0.3] },
  boop: { reach: [0.3, 0.7, 1, 1] },
  tickle: { wiggle: [-3, 3, -2, 2], rot: [0.05, -0.05, 0.05, -0.05] },
  love: { tilt: [0.1, 0.14, 0.1, 0.06] },
  phead: { press: [0, 0.4, 0.8, 1, 1, 0.8, 0.4, 0.2] },
  // The waking cat stands on the scene's ground, one art px (2 CSS px) below the nest's ground line.
  nest: { lift: [7, 7, 8, 9, 9, -1] },
};

// The nest's waking frame copies this stretch frame: the page fades the nest out 1000 to 1250 ms
// into the 1800 ms stretch of 6 frames, which is frame 3. NEST_WAKE_DX moves the cat within the
// basket (art px) to where the stretch sequence stands it, after both families are centred.
const NEST_WAKE_STRETCH = 3;
const NEST_WAKE_DX = { classic: 9, devon: 10 };

// ---------- the pose table ----------
// Each entry: (i, breed, ctx) -> { cat, mirror?, air?, ground?, nest?, catLift? }.
export const POSES = {
  // ----- single images on the idle, knead, crouch and lift boxes -----
  idle: (i, b, ctx) => ({ cat: idleSit(b, ctx) }),
  drowsy: (i, b, ctx) => ({
    cat: idleSit(b, ctx, {
      face: { eyes: 'half', pupils: false, mouth: 'w' }, headDy: 1,
      fx: [{ kind: 'z', x: 22, y: -48, s: 2 }],
    }),
  }),
  crouching: (i, b, ctx) => ({
    cat: idleSit(b, ctx, { squash: 0.85, face: { eyes: 'open', pupils: true, mouth: 'small' }, earsBack: 0.3 }),
  }),
  pounce: (i, b, ctx) => ({
    cat: idleSit(b, ctx, {
      face: { eyes: 'wide', pupils: true, mouth: 'open' },
      pawL: { a: [-4, -16], b: [-16, -22], top: true },
      fx: [{ kind: 'line', x: 24, y: -30, x2: 29, y2: -30 }, { kind: 'line', x: 24, y: -24, x2: 28, y2: -24 }],
    }),
  }),
  annoy: (i, b, ctx) => ({
    cat: idleSit(b, ctx, {
      face: { eyes: 'angry', pupils: true, mouth: 'hiss', brows: 'angry' }, earsBack: 0.8,
      tail: { pts: [[15, -3], [21, -6], [23, -15], [22, -25]], r: 3.3 },
      fx: [{ kind: 'anger', x: b === 'classic' ? 14 : 13, y: -50, s: 2.6 }],
    }),
  }),
  // Two breaths of one sleeping cat: the back rises a pixel, the head stays put.
  sleep: (i, b) => ({
    cat: lie(b, {
      curl: 1, breath: i ? 1.6 : 0, hx: -12, hy: -9, turn: -0.1, tilt: 0.25, face: FACE.asleep, earsBack: 0.2,
      fx: i
        ? [{ kind: 'z', x: -22, y: -30, s: 3 }, { kind: 'z', x: -28, y: -37, s: 2 }]
        : [{ kind: 'z', x: -22, y: -30, s: 2 }],
    }),
  }),
  knead: (i, b, ctx) => ({ cat: kneadSit(b, ctx, [null, 'L', 'R'][i]) }),
  // Stalking low, tail curled up so the long cat fits its box.
  crouch: (i, b) => ({
    cat: stand(b, {
      low: 7, brx: 16, bry: 8, hx: -17, hy: -15, turn: -0.55, earsBack: 0.55,
      face: { eyes: 'open', mouth: 'small', gaze: [-1, 0] },
      legs: legs4(-8, -8, [[-13, 0], [8, 0], [-15, 0], [5, 0]]),
      tail: { pts: [[14, -9], [18, -11], [20, -17], [17, -21]], r: 2.5 },
    }),
    mirror: b === 'classic',
  }),
  lift: (i, b) => ({
    cat: {
      body: { x: 0, y: -26, rx: 10.5, ry: 15 },
      chest: { x: 0, y: -30, rx: 5.5, ry: 7 },
      legs: [
        { a: [-5, -30], b: [-8, -17], r: 3 },
        { a: [5, -30], b: [8, -17], r: 3 },
        { a: [-6, -16], b: [-7, -3.6], r: 3.2, far: true },
        { a: [6, -16], b: [7, -3.6], r: 3.2, far: true },
      ],
      tail: { pts: [[2, -12], [3, -6], [1, -1.5], [-2, -0.5]], r: 2.4, back: false },
      head: {
        x: 0, y: -42, rx: HEAD[b].hrx, ry: HEAD[b].hry, turn: 0, earsBack: 0.75,
        face: { eyes: 'wide', mouth: 'open' },
      },
      fx: [{ kind: 'line', x: -16, y: -57, x2: -14, y2: -53 }, { kind: 'line', x: 16, y: -57, x2: 14, y2: -53 }],
    },
  }),

  // ----- sequences (face left) -----
  walk: (i, b) => ({
    cat: stand(b, { phase: i / 6, stride: 5, by: -Math.abs(wave(i / 6)) * 0.6, face: FACE.calm, tail: tailUp(i / 6) }),
  }),
  run: (i, b) => ({ cat: runPose(i / 6, b) }),
  // Head down at the bowl, hind legs tucked under, tail curled up.
  eat: (i, b) => {
    const chew = i % 2;
    return {
      cat: stand(b, {
        // the chin rests just above the floor, so the feet stay the lowest point
        low: 4, brx: 15, hx: -17, hy: -HEAD[b].hry - 1 + chew * 0.5, turn: -0.5, tilt: -0.3, earsBack: 0.2,
        face: { eyes: i >= 2 ? 'happy' : 'open', mouth: chew ? 'open' : 'w', gaze: [-0.4, 1], blush: i >= 3 },
        legs: legs4(-11, -11, [[-10, 0], [9, 0], [-13, 0], [6, 0]]),
        tail: { pts: [[13, -13], [18, -16], [19, -22], [16, -26]], r: 2.5 },
        fx: i >= 2 && chew ? [{ kind: 'crumb', x: -27, y: -3 }, { kind: 'spark', x: -28, y: -22, s: 1 }] : [],
      }),
    };
  },
  jump: (i, b) => {
    if (i === 0) return { cat: stand(b, { low: 5, face: FACE.calm, tail: tailUp(0, -10) }) };
    if (i === 1) {
      return {
        cat: stand(b, {
          by: -4, rot: 0.35, hx: -20, hy: -34, face: { eyes: 'open', mouth: 'open' },
          legs: legs4(-22, -11, [[-18, -30], [16, 0], [-20, -27], [13, 0]]),
        }),
      };
    }
    if (i === 2) {
      return {
        cat: stand(b, {
          by: -6, face: FACE.happy,
          legs: legs4(-19, -19, [[-14, -15], [17, -15], [-15, -13], [15, -14]]),
        }),
        ground: [{ kind: 'dust', x: -12, y: -1.2, s: 1.4 }, { kind: 'dust', x: 12, y: -1.2, s: 1.4 }],
      };
    }
    return {
      cat: stand(b, {
        low: 3, face: FACE.happy,
        fx: [{ kind: 'dust', x: -22, y: -1.5, s: 1.5 }, { kind: 'dust', x: 20, y: -1.5, s: 1.5 }],
      }),
    };
  },
  // Head bent to the raised paw (the canvas is lower than the sitting cat).
  groom: (i, b) => {
    const lick = i % 2;
    return {
      cat: sit(b, {
        turn: -0.5, hx: -3, hy: -30 + lick, tilt: lick ? 0.2 : 0.1, earsBack: 0.25,
        face: { eyes: 'happy', mouth: lick ? 'lick' : 'w' },
        pawL: { a: [-5, -18], b: [-12, -24 - (i % 3)], top: true, pawUp: true },
        tail: tailSit(i / 6),
      }),
    };
  },
  // Roll over: side, back (wiggling), side.
  play: (i, b) => {
    if (i === 0 || i === 7) {
      return { cat: lie(b, { face: FACE.happy, tail: { pts: [[19, -3], [25, -5], [27, -11]], r: 2.5 } }) };
    }
    const t = i / 8;
    return {
      cat: back(b, {
        wiggle: wave(t * 2) * 3, rot: wave(t) * 0.08,
        face: { eyes: i % 2 ? 'happy' : 'open', mouth: 'open', blush: true, gaze: [0.5, -0.5] },
      }),
    };
  },
  // Play bow: front down, rear up, then release.
  stretch2: (i, b) => {
    const a = TABLE.stretch2.bow[i];
    return {
      cat: stand(b, {
        rot: -0.28 * a, by: -1 * a, hx: -21, hy: -27 + 5 * a, tilt: -0.1 * a,
        face: { eyes: a > 0.6 ? 'happy' : 'open', mouth: a > 0.9 ? 'yawn' : 'w' },
        legs: legs4(-13 + 5 * a, -15 - 5 * a, [[-10 - 10 * a, 0], [12, 0], [-13 - 11 * a, 0], [9, 0]]),
        tail: { pts: [[15, -17 - 6 * a], [20, -23 - 8 * a], [22, -31 - 8 * a], [19, -36 - 8 * a]], r: 2.5 },
      }),
    };
  },
  // Shaking the head: ears flung out sideways, head low between the shoulders.
  shake: (i, b) => {
    const s = [-1, 1, -1, 1][i];
    return {
      cat: sit(b, {
        hx: s * 2.5, hy: -31, tilt: s * 0.22, turn: s * 0.25, earsBack: 0.6,
        face: { eyes: 'squint', mouth: 'small' },
        fx: [
          { kind: 'line', x: -s * 21, y: -40, x2: -s * 23, y2: -34 },
          { kind: 'line', x: -s * 22, y: -28, x2: -s * 24, y2: -23 },
          { kind: 'spark', x: s * 22, y: -44, s: 1, c: C.TEAR },
        ],
      }),
    };
  },
  tail: (i, b) => ({
    cat: sit(b, { turn: -0.35, face: { eyes: 'open', mouth: 'w', gaze: [0.8, 0.2] }, tail: tailFlick(i / 3) }),
  }),
  yawn1: (i, b) => ({
    cat: sit(b, {
      turn: -0.2, hy: -34 - i * 0.6, tilt: i === 1 ? -0.12 : 0,
      face: { eyes: i ? 'closed' : 'half', mouth: ['open', 'yawn', 'open'][i] },
    }),
  }),
  // A big yawn, a paw up, then settling down.
  yawn2: (i, b) => {
    const open = TABLE.yawn2.open[i], sink = TABLE.yawn2.sink[i];
    return {
      cat: sit(b, {
        squash: 1 - sink * 0.2, hy: -34 + sink * 7 - open * 1.2, tilt: -0.15 * open,
        face: { eyes: open > 0.5 ? 'closed' : 'half', mouth: open > 0.7 ? 'yawn' : open > 0.25 ? 'open' : 'w' },
        pawR: i >= 3 && i <= 5 ? { a: [5, -16], b: [10, -28], top: true, pawUp: true } : undefined,
        fx: open > 0.9 ? [{ kind: 'spark', x: -18, y: -44, s: 1, c: C.TEAR }] : [],
      }),
    };
  },
  // Up on the hind legs scratching a post on the left.
  claw: (i, b) => {
    const up = i % 2;
    return {
      cat: {
        body: { x: 0, y: -24, rx: 10, ry: 16, rot: -0.35 },
        chest: { x: -3, y: -27, rx: 5, ry: 7 },
        legs: [
          { a: [3, -12], b: [7, -2], far: true },
          { a: [-1, -12], b: [-3, -2], r: 3.2 },
          { a: [-5, -32], b: [-16, -36 - up * 4 - (i % 3)], r: 2.9, far: true },
          { a: [-6, -30], b: [-17, -30 + up * 4], r: 3 },
        ],
        tail: { pts: [[7, -12], [14, -9], [19, -4], [24, -3]], r: 2.5 },
        head: {
          x: -2, y: -43, rx: HEAD[b].hrx, ry: HEAD[b].hry, turn: -0.45,
          face: { eyes: 'squint', mouth: 'small' },
        },
        fx: [
          { kind: 'line', x: -22, y: -40 + up * 2, x2: -22, y2: -33 + up * 2, c: C.SPEED },
          { kind: 'line', x: -24.5, y: -37 + up * 2, x2: -24.5, y2: -30 + up * 2, c: C.SPEED },
        ],
      },
    };
  },
  // Sit, lower the front, loaf, curl up.
  liedown: (i, b) => {
    if (i <= 2) {
      const t = i / 3;
      return {
        cat: sit(b, {
          squash: 1 - t * 0.35, turn: -0.3, face: { eyes: 'half', mouth: 'w' },
          pawL: { a: [-6, -12], b: [-8 - 6 * t, 0] }, pawR: { a: [4, -12], b: [2 - 4 * t, 0] },
        }),
      };
    }
    if (i <= 5) {
      const face = { eyes: i === 5 ? 'closed' : 'half', mouth: 'w' };
      return { cat: lie(b, { face, hy: -15 + (i - 3) * 1.5, tilt: (i - 3) * 0.08 }) };
    }
    return {
      cat: lie(b, {
        curl: 1, hx: -12, hy: -9, tilt: 0.25, turn: -0.1, face: FACE.asleep,
        fx: i === 7 ? [{ kind: 'z', x: -22, y: -30, s: 2 }] : [],
      }),
    };
  },
  // Startled hop backwards: arched back, big eyes, bottle-brush tail straight up.
  backup: (i, b) => {
    const ph = i / 10;
    return {
      cat: stand(b, {
        phase: -ph * 2, stride: 2.5, by: -3 - Math.abs(wave(ph * 2)) * 1.5, rot: 0.04, brx: 14.5, bry: 10.5,
        hx: -13, face: { eyes: 'wide', mouth: 'hiss' }, earsBack: 0.8,
        tail: { pts: [[13, -20], [16, -28], [16, -36], [13, -41]], r: 3.4 },
        fx: [{ kind: 'line', x: 22, y: -14, x2: 25, y2: -14 }, { kind: 'line', x: 22, y: -9, x2: 26, y2: -9 }],
      }),
    };
  },
  squat: (i, b) => {
    const strain = TABLE.squat.strain[i];
    return {
      cat: stand(b, {
        low: 4 + 2 * strain, rot: 0.22, hx: -19, hy: -25 + 2 * strain,
        face: { eyes: strain > 0.7 ? 'squint' : 'open', mouth: strain > 0.7 ? 'wobble' : 'small', gaze: [1, 0] },
        legs: legs4(-12, -6, [[-12, 0], [9, 0], [-14, 0], [6, 0]]),
        tail: { pts: [[15, -12], [19, -20], [21, -30], [19, -36]], r: 2.4 },
        fx: strain > 0.7 ? [{ kind: 'tear', x: -31, y: -34, s: 1.5 }] : [],
      }),
    };
  },
  // Half a cat round the screen edge: head and a paw, body behind the edge.
  peek: (i, b) => {
    const look = TABLE.peek.look[i];
    return {
      cat: {
        body: { x: -13, y: -20, rx: 13, ry: 16 },
        legs: [
          { a: [-8, -10], b: [-5, -2], r: 3.2 },
          { a: [-9, -30], b: [0, -30 + (i % 2)], r: 3, top: true },
        ],
        head: {
          x: -5, y: -40, rx: HEAD[b].hrx, ry: HEAD[b].hry, turn: 0.45, tilt: 0.3 + look * 0.08, earsBack: 0.35,
          face: { eyes: 'open', mouth: i === 2 ? 'small' : 'w', gaze: [1, look] },
        },
        fx: i === 3 ? [{ kind: 'spark', x: 10, y: -55, s: 1 }] : [],
      },
    };
  },
  guilty: (i, b) => ({
    cat: stand(b, {
      phase: i / 5, stride: 5, low: 4, brx: 17.5, hx: -19, hy: -20, turn: 0.35, earsBack: 0.85,
      face: { eyes: 'sad', mouth: 'wobble', gaze: [1, 0] },
      tail: { pts: [[15, -10], [21, -8], [26, -4], [30, -3]], r: 2.3 },
      fx: [{ kind: 'tear', x: -9, y: -34, s: 1.5 }],
    }),
  }),
  // Swaying, slumped, stars circling the head.
  dizzy: (i, b) => {
    const s = [-1, 0, 1, 0][i];
    const a = TAU / 8 + i * (TAU / 4); // the stars pass beside the head, never over it
    return {
      cat: sit(b, {
        lean: s * 0.08, hx: s * 3, hy: -31, tilt: s * 0.18, earsBack: 0.6,
        face: { eyes: 'swirl', mouth: 'wobble', spin: i * 1.5 },
        fx: [
          { kind: 'star', x: 20 * Math.cos(a), y: -43 + 3 * Math.sin(a), s: 2.3 },
          { kind: 'star', x: 20 * Math.cos(a + Math.PI), y: -43 + 3 * Math.sin(a + Math.PI), s: 1.6 },
        ],
        fxBack: [{ kind: 'orbit', x: 0, y: -43, s: 20 }],
      }),
    };
  },
  boop: (i, b) => {
    const reach = TABLE.boop.reach[i];
    return {
      cat: sit(b, {
        turn: -0.15, tilt: -0.08 * reach,
        face: { eyes: i >= 2 ? 'squint' : 'open', mouth: i >= 2 ? 'open' : 'w', blush: i >= 2 },
        pawL: { a: [-5, -20], b: [-12 - 6 * reach, -28 - 10 * reach], top: true, pawUp: true },
        fx: i >= 2
          ? [{ kind: 'spark', x: -24, y: -48, s: 1.6, c: C.STAR }, { kind: 'heart', x: -28, y: -38, s: 1.4 }]
          : [],
      }),
    };
  },
  tickle: (i, b) => ({
    cat: back(b, {
      wiggle: TABLE.tickle.wiggle[i], rot: TABLE.tickle.rot[i], face: { eyes: 'happy', mouth: 'laugh', blush: true },
      fx: [
        { kind: 'line', x: 6 + (i % 2) * 2, y: -25, x2: 9 + (i % 2) * 2, y2: -29 },
        { kind: 'line', x: 14, y: -22, x2: 18, y2: -25 },
        { kind: 'spark', x: -26, y: -26 + (i % 2) * 3, s: 1.3, c: C.STAR },
      ],
    }),
  }),
  tantrum: (i, b) => {
    const f = i % 2;
    return {
      cat: sit(b, {
        hy: -34 + f, tilt: f ? 0.1 : -0.1, earsBack: 0.9,
        face: { eyes: 'squint', mouth: 'hiss', brows: 'angry' },
        pawL: { a: [-6, -20], b: f ? [-19, -34] : [-17, -18], top: true, pawUp: true },
        pawR: { a: [6, -20], b: f ? [17, -16] : [19, -33], top: true, pawUp: true },
        tail: { pts: [[10, -3], [18, -6], [22, -13], [21, -22]], r: 3.4 },
        fx: [
          { kind: 'anger', x: 16, y: -52, s: 2.4 },
          { kind: 'line', x: f ? -24 : 22, y: -38, x2: f ? -27 : 25, y2: -41, c: C.SPEED },
          { kind: 'line', x: f ? 22 : -23, y: -22, x2: f ? 25 : -26, y2: -20, c: C.SPEED },
          { kind: 'dust', x: i < 2 ? -12 : 12, y: -1.2, s: 1.5 },
        ],
      }),
    };
  },
  cry: (i, b) => ({
    cat: sit(b, {
      hy: -33 + (i % 2) * 0.8, tilt: (i % 2) * 0.05, earsBack: 0.6,
      face: { eyes: 'teary', mouth: 'cry', tears: true, brows: 'sad', gaze: [0, -0.4] },
      fx: [
        { kind: 'tear', x: -16 - (i % 2) * 2, y: -24 + i * 2, s: 1.4 },
        { kind: 'tear', x: 16 + (i % 2) * 2, y: -26 + i * 2, s: 1.4 },
      ],
    }),
  }),
  // Heart eyes, paws together; small hearts rise beside the head.
  love: (i, b) => ({
    cat: sit(b, {
      hy: -32, tilt: TABLE.love.tilt[i], face: { eyes: 'heart', mouth: 'w', blush: true },
      pawL: { a: [-5, -17], b: [-5, -25], top: true, pawUp: true },
      pawR: { a: [5, -17], b: [5, -25], top: true, pawUp: true },
      fx: [
        { kind: 'heart', x: -24, y: -40 - i * 2, s: 2 - (i % 2) * 0.6 },
        { kind: 'heart', x: 24, y: -36 - ((i + 2) % 4) * 2, s: 1.4 },
      ],
    }),
  }),

  // ----- motion atlases (face left; right frames are mirrors) -----
  mwalk: (i, b) => ({
    cat: stand(b, { phase: i / 4, stride: 5.5, by: -Math.abs(wave(i / 4)) * 0.6, face: FACE.calm, tail: tailUp(i / 4) }),
  }),
  // Side view (0) to facing the viewer (3).
  mturn: (i, b) => {
    if (i === 3) return { cat: sit(b, { face: FACE.calm, turn: 0 }) };
    const t = i / 3;
    return {
      cat: stand(b, {
        hx: lerp(-17, -9, t), hy: -27 - 2 * t, turn: lerp(-0.6, -0.1, t), brx: lerp(16, 14, t), face: FACE.calm,
        legs: legs4(-13, -13, [[-9 + 4 * t, 0], [12 - 3 * t, 0], [-11 + 5 * t, 0], [10 - 2 * t, 0]]),
      }),
    };
  },
  mleap: (i, b) => {
    if (i === 0) {
      return {
        cat: stand(b, {
          low: 6, earsBack: 0.2, face: { eyes: 'open', mouth: 'small', gaze: [-1, 0.3] },
          legs: legs4(-7, -7, [[-14, 0], [10, 0], [-16, 0], [7, 0]]),
        }),
      };
    }
    // mid-leap: stretched out, tail streaming low behind
    if (i === 1) {
      return {
        cat: stand(b, {
          rot: 0.18, face: { eyes: 'wide', mouth: 'open', gaze: [-1, 0.4] },
          legs: legs4(-15, -16, [[-23, -10], [21, -9], [-25, -14], [19, -12]]),
          tail: { pts: [[15, -18], [20, -21], [23, -25], [23, -30]], r: 2.4 },
        }),
        air: true,
      };
    }
    if (i === 2) {
      return {
        cat: stand(b, {
          rot: -0.2, hx: -20, hy: -21, face: { eyes: 'squint', mouth: 'open' },
          legs: legs4(-11, -19, [[-18, 0], [18, -9], [-21, 0], [16, -6]]),
        }),
      };
    }
    return { cat: stand(b, { low: 2, face: FACE.happy }) };
  },

  // ----- petting: lying loaf, head and body zones -----
  phead: (i, b) => {
    const press = TABLE.phead.press[i];
    return {
      cat: lie(b, {
        hy: -14 + press * 2, tilt: press * 0.12, earsBack: press * 0.5, tail: TAIL_TUCKED,
        face: { eyes: press > 0.5 ? 'happy' : 'closed', mouth: 'w', blush: press > 0.3 },
        fx: press > 0.7 ? [{ kind: 'heart', x: 0, y: -25 - (i % 2), s: 1.4 }] : [],
      }),
    };
  },
  pbody: (i, b) => {
    const arch = wave(i / 8);
    return {
      cat: lie(b, {
        breath: 1 + arch, hy: -15 - arch * 0.5,
        face: { eyes: 'happy', mouth: i % 4 === 1 ? 'open' : 'w', blush: true },
        tail: { pts: [[19, -4], [24, -7], [25, -14 - arch * 2], [23, -18 - arch * 2]], r: 2.5 },
        fx: i % 4 === 2 ? [{ kind: 'heart', x: 10, y: -26, s: 1.4 }] : [],
      }),
    };
  },

  // ----- toy play: batting at the ball -----
  // 0 watch, 1 crouch, 2 pounce (airborne), 3 land, 4 paw up, 5 bat, 6 hop (airborne), 7 settle
  mtoy: (i, b) => {
    switch (i) {
      case 0:
        return { cat: sit(b, { turn: -0.45, face: { eyes: 'open', mouth: 'w', gaze: [-1, 0.2] }, tail: tailSit(0.2) }) };
      case 1:
        return {
          cat: stand(b, {
            low: 6, brx: 15, hx: -17, earsBack: 0.3, face: { eyes: 'wide', mouth: 'small', gaze: [-1, 0.3] },
            legs: legs4(-7, -7, [[-13, 0], [9, 0], [-15, 0], [6, 0]]),
            tail: { pts: [[13, -9], [18, -12], [19, -18], [16, -21]], r: 2.5 },
          }),
        };
      case 2:
        return {
          cat: stand(b, {
            rot: 0.22, brx: 15, hx: -13, earsBack: 0.3, face: { eyes: 'wide', mouth: 'open', gaze: [-1, 0.6] },
            legs: legs4(-15, -16, [[-20, -7], [16, -7], [-22, -10], [14, -10]]),
            tail: { pts: [[13, -18], [18, -21], [20, -26], [18, -30]], r: 2.4 },
          }),
          air: true,
        };
      case 3:
        return {
          cat: stand(b, {
            rot: -0.15, low: 3, brx: 15, hx: -17, face: { eyes: 'open', mouth: 'open', gaze: [-1, 1] },
            tail: tailUp(0.25, -12),
          }),
        };
      case 4:
        return {
          cat: sit(b, {
            turn: -0.45, face: { eyes: 'open', mouth: 'open', gaze: [-1, 0.3] },
            pawL: { a: [-5, -18], b: [-13, -26], top: true, pawUp: true }, tail: tailSit(0.5),
          }),
        };
      case 5:
        return {
          cat: sit(b, {
            turn: -0.45, face: { eyes: 'squint', mouth: 'open' },
            pawL: { a: [-5, -16], b: [-19, -12], top: true, pawUp: true }, tail: tailSit(0.7),
            fx: [{ kind: 'line', x: -24, y: -18, x2: -27, y2: -22 }, { kind: 'line', x: -24, y: -9, x2: -27, y2: -6 }],
          }),
        };
      case 6:
        return {
          cat: sit(b, {
            turn: -0.3, face: FACE.happy,
            pawL: { a: [-5, -18], b: [-10, -22], top: true, pawUp: true },
            pawR: { a: [5, -18], b: [8, -21], top: true, pawUp: true },
          }),
          air: true,
        };
      default:
        return { cat: sit(b, { turn: -0.3, face: FACE.happy, tail: tailSit(0.9) }) };
    }
  },

  // ----- nap nest: the cat inside a basket -----
  // 0 sitting drowsy, 1 yawning, 2 lying down, 3-4 sleeping breaths, 5 stretching
  nest: (i, b) => {
    const stub = { pts: [[10, -6], [18, -8]], r: 2.4 };
    let cat;
    if (i === 0) cat = sit(b, { hy: -32, face: { eyes: 'half', mouth: 'w' }, tail: stub });
    else if (i === 1) cat = sit(b, { hy: -32, tilt: -0.12, face: { eyes: 'closed', mouth: 'yawn' }, tail: stub });
    else if (i === 2) cat = lie(b, { face: { eyes: 'half', mouth: 'w' }, tail: { pts: [[19, -5], [25, -8]], r: 2.4 } });
    else if (i === 5) {
      // Waking: the stretch sequence's own frame at the time the nest fades out, standing in the
      // basket, so the fading nest and the solid stretch frame show one cat in one place.
      return { cat: POSES.stretch2(NEST_WAKE_STRETCH, b).cat, nest: true, catLift: TABLE.nest.lift[i], catDx: NEST_WAKE_DX[b] };
    } else {
      cat = lie(b, {
        curl: 1, breath: i === 4 ? 1.6 : 0, hx: -12, hy: -9, tilt: 0.25, turn: -0.1, face: FACE.asleep,
        fx: [{ kind: 'z', x: -20, y: -32, s: i === 4 ? 3 : 2 }],
      });
    }
    return { cat, nest: true, catLift: TABLE.nest.lift[i] };
  },
};

// Gallop: gather and extend; short stride and a raised tail keep it inside its canvas.
function runPose(t, b) {
  const e = wave(t);
  const g = Math.cos(TAU * t);
  const up = Math.max(0, g), down = Math.max(0, -g);
  return stand(b, {
    brx: 16.5 + e, bry: 8.5, rot: e * 0.06, by: -2 - up * 2, hx: -19 - e, hy: -24 - up * 2,
    face: { eyes: 'open', mouth: 'open', gaze: [-1, 0] }, earsBack: 0.5,
    legs: legs4(-14, -14, [[-13 - 7 * e, -up * 5], [13 + 7 * e, -down * 5], [-15 - 6 * e, -up * 3], [10 + 6 * e, -down * 3]]),
    tail: { pts: [[15, -19], [21, -23 + e], [25, -28 + 2 * e], [26, -33 + 2 * e]], r: 2.4 },
    fx: [{ kind: 'line', x: 25, y: -10, x2: 29, y2: -10 }, { kind: 'line', x: 26, y: -4, x2: 30, y2: -4 }],
  });
}

export { nestBack, nestFront };
