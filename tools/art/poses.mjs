// Pose library: every named pose as a function of the frame index and the breed.
// Coordinates are art pixels; y = 0 is the ground, x = 0 the cat's centre; sequences face left.
import { C } from './palette.mjs';
import { ellipse, capsule, polygon, union, paint } from './raster.mjs';

const TAU = Math.PI * 2;
const lerp = (a, b, t) => a + (b - a) * t;

// ---------- skeletons ----------

// Sitting cat, seen from the front (turn 0) or three-quarters (turn != 0).
export function sit(o = {}) {
  const bx = o.bx ?? 0, by = o.by ?? 0; // body offset
  const sq = o.squash ?? 1; // vertical squash of the body
  const hx = o.hx ?? bx, hy = o.hy ?? -36 * sq + (o.headDy ?? 0);
  const legL = o.pawL || { a: [bx - 6, -14 * sq], b: [bx - 6.5, 0] };
  const legR = o.pawR || { a: [bx + 5, -14 * sq], b: [bx + 5.5, 0] };
  const tail = o.tail || { pts: [[bx + 10, -3], [bx + 19, -3], [bx + 23, -8], [bx + 23, -15], [bx + 20, -19]], r: 2.6 };
  return {
    body: { x: bx + (o.bodyDx ?? 0), y: -14.5 * sq + by, rx: o.brx ?? 13.5, ry: 14.5 * sq, rot: o.lean ?? 0 },
    rump: { x: bx, y: -7.5 * sq, rx: o.rrx ?? 16.5, ry: 7.5 * sq },
    chest: { x: hx * 0.3 + bx * 0.7, y: -20 * sq + by, rx: 6.5, ry: 8 * sq },
    haunch: o.haunch,
    legs: [
      { toes: !legL.pawUp, ...legL, r: legL.r ?? 3.3, top: legL.top },
      { toes: !legR.pawUp, ...legR, r: legR.r ?? 3.3, top: legR.top },
      ...(o.extraLegs || []),
    ],
    tail,
    head: { x: hx, y: hy, rx: o.hrx ?? 15, ry: o.hry ?? 12.5, turn: o.turn ?? 0, tilt: o.tilt ?? 0, face: o.face, eyes: o.eyes, earsBack: o.earsBack, earFlick: o.earFlick, eyeR: o.eyeR },
    fx: o.fx,
    fxBack: o.fxBack,
  };
}

// Standing or walking cat in side view, facing left. phase drives a walk cycle (0..1).
export function stand(o = {}) {
  const by = o.by ?? 0; // body lift (negative = up)
  const low = o.low ?? 0; // crouch amount in art px
  const bodyY = -15 + low + by;
  const hipY = bodyY + 2;
  const stride = o.stride ?? 0;
  const ph = o.phase ?? 0;
  const foot = (base, off, lift) => {
    const s = Math.sin(TAU * (ph + off));
    const up = Math.max(0, Math.cos(TAU * (ph + off))) * lift;
    return [base + s * stride, -up];
  };
  const legs = o.legs || [
    { a: [-8, hipY], b: foot(-9, 0.5, o.liftF ?? 2.4), far: true },
    { a: [12, hipY], b: foot(12, 0.0, o.liftB ?? 2.4), far: true },
    { a: [-10.5, hipY], b: foot(-11, 0.0, o.liftF ?? 2.4) },
    { a: [10, hipY], b: foot(10, 0.5, o.liftB ?? 2.4) },
  ];
  const tail = o.tail || { pts: [[15, bodyY - 2], [21, bodyY - 6], [24, bodyY - 14], [22, bodyY - 21], [18, bodyY - 23]], r: 2.5 };
  return {
    body: { x: 0, y: bodyY, rx: o.brx ?? 17, ry: o.bry ?? 9.5, rot: o.rot ?? 0 },
    chest: { x: -11, y: bodyY + 1.5, rx: 5, ry: 6 },
    legs: legs.map((l) => ({ r: 3, ...l })),
    tail,
    head: {
      x: o.hx ?? -19, y: o.hy ?? bodyY - 12, rx: o.hrx ?? 12.5, ry: o.hry ?? 10.5,
      turn: o.turn ?? -0.6, tilt: o.tilt ?? 0, face: o.face, earsBack: o.earsBack, earFlick: o.earFlick,
    },
    fx: o.fx,
    fxBack: o.fxBack,
  };
}

// Lying cat: a loaf (curl 0) or curled up asleep (curl 1).
export function lie(o = {}) {
  const br = o.breath ?? 0;
  const curl = o.curl ?? 0;
  const bodyRy = 8.5 + br;
  return {
    body: { x: 3, y: -bodyRy, rx: 19, ry: bodyRy },
    legs: o.legs || [
      { a: [-8, -4], b: [-13, 0], r: 2.9, join: true },
      { a: [-3, -4], b: [-7, 0], r: 2.9 },
    ],
    tail: o.tail || (curl
      ? { pts: [[20, -3], [14, 0], [2, 0], [-10, -2.2]], r: 2.5, back: false }
      : { pts: [[20, -3], [26, -2.6], [30, -5]], r: 2.5 }),
    head: {
      x: o.hx ?? -16, y: o.hy ?? -15 - br * 0.5, rx: o.hrx ?? 12.5, ry: o.hry ?? 10.5,
      turn: o.turn ?? -0.4, tilt: o.tilt ?? 0, face: o.face, earsBack: o.earsBack,
    },
    fx: o.fx,
    fxBack: o.fxBack,
  };
}

// On its back, paws in the air (rolling, tickled).
export function back(o = {}) {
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
    tail: o.tail || { pts: [[15, -4], [22, -2.5], [28, -4], [31, -8]], r: 2.4 },
    head: {
      x: o.hx ?? -18, y: o.hy ?? -10.5, rx: 12, ry: 10, turn: o.turn ?? -0.2, tilt: o.tilt ?? -0.35,
      face: o.face, earsBack: o.earsBack ?? 0.3,
    },
    fx: o.fx,
  };
}

// ---------- face presets ----------
const F = {
  calm: { eyes: 'open', mouth: 'w' },
  happy: { eyes: 'happy', mouth: 'w', blush: true },
  sleepy: { eyes: 'half', mouth: 'w' },
  asleep: { eyes: 'closed', mouth: 'w' },
};

// ---------- props ----------
function nestBack(g) {
  // basket rim (back half) and cushion
  paint(g, ellipse(0, -13, 37, 9), { fill: C.BASKET_D, line: C.PROP_OUT });
  paint(g, ellipse(0, -12, 32, 6.5), { fill: C.CUSHION, line: C.CUSHION_D });
}
function nestFront(g) {
  const bowl = polygon([[-37, -13], [37, -13], [33, -5], [26, 0], [-26, 0], [-33, -5]]);
  paint(g, union(bowl, ellipse(0, -6, 34, 6.5)), {
    fill: (i, j) => (((j % 3) + 3) % 3 === 0 ? C.BASKET_D : (((i + (j >> 1)) % 4) + 4) % 4 === 0 ? C.BASKET_L : C.BASKET),
    line: C.PROP_OUT,
  });
  paint(g, capsule(-36, -13, 36, -13, 2.2), { fill: (i) => ((i % 3) + 3) % 3 === 0 ? C.BASKET_D : C.BASKET_L, line: C.PROP_OUT });
}

// ---------- breed-specific idle geometry ----------
// Eye centres (sheet px) come from the breed data; pose coordinates are (sheet - origin) / block.
export function eyeBoxes(data, which, origin, block) {
  const eyes = which === 'idle' ? data.idleEyes : data.kneadEyes;
  const pupil = which === 'idle' ? data.idlePupil : data.kneadPupil;
  const lids = data.lidBoxes;
  return eyes.map(([ex, ey], i) => {
    // The iris has room for the pupil plus its travel and stays inside the lid that covers it.
    const travel = (data.pupMax / 0.14);
    const need = pupil / 2 + travel * 0.75;
    const lw = lids[i][0] / 2 - 2, lh = lids[i][1] / 2 - 2;
    const rx = Math.min(lw, Math.max(need, lids[i][0] * 0.42));
    const ry = Math.min(lh, Math.max(need, lids[i][1] * 0.44));
    // the outline ring sits just outside the iris (and the lid box)
    return { x: (ex - origin[0]) / block, y: (ey - origin[1]) / block, rx: rx / block + 0.9, ry: ry / block + 0.9 };
  });
}

// Sitting idle cat fitted to the breed's eye centres.
function idleSit(breed, ctx, extra = {}) {
  const eyes = eyeBoxes(ctx.data, 'idle', ctx.origin, ctx.block);
  const mx = (eyes[0].x + eyes[1].x) / 2, my = (eyes[0].y + eyes[1].y) / 2;
  const tilt = Math.atan2(eyes[1].y - eyes[0].y, eyes[1].x - eyes[0].x);
  if (breed === 'classic') {
    // three-quarter view: face turned to the right, body behind to the right
    return sit({
      bx: 7, hx: mx - 3.4, hy: my + 1.4, hrx: 17, hry: 14, turn: 0.38, tilt,
      eyes, face: { eyes: 'open', pupils: false, mouth: 'w', ...(extra.face || {}) },
      pawL: { a: [-4, -15], b: [-5, 0] }, pawR: { a: [4, -14], b: [4, 0] },
      haunch: { x: 14, y: -8, rx: 9, ry: 8 },
      tail: { pts: [[16, -3], [23, -4], [26, -11], [25, -19], [21, -23]], r: 2.7 },
      brx: 14.5, rrx: 17,
      ...extra, face: { eyes: 'open', pupils: false, mouth: 'w', ...(extra.face || {}) },
    });
  }
  return sit({
    bx: 0, hx: mx, hy: my + 1.4, hrx: 12.5, hry: 10.5, turn: 0, tilt,
    eyes, pawL: { a: [-6, -14], b: [-6.5, 0] }, pawR: { a: [4, -14], b: [4.5, 0] },
    tail: { pts: [[11, -3], [19, -3], [23, -8], [24, -15], [21, -20]], r: 2.6 },
    ...extra, face: { eyes: 'open', pupils: false, mouth: 'w', ...(extra.face || {}) },
  });
}

function kneadSit(breed, ctx, paw) {
  const eyes = eyeBoxes(ctx.data, 'knead', ctx.origin, ctx.block);
  const mx = (eyes[0].x + eyes[1].x) / 2, my = (eyes[0].y + eyes[1].y) / 2;
  const tilt = Math.atan2(eyes[1].y - eyes[0].y, eyes[1].x - eyes[0].x);
  const up = (side) => (paw === side ? 5 : 0);
  const classic = breed === 'classic';
  const hrx = classic ? 17 : 12.5, hry = classic ? 14 : 10.5;
  const bx = classic ? mx - 1 : mx;
  return sit({
    bx, hx: mx + (classic ? -2 : 0), hy: my + (classic ? 1.6 : 1.2), hrx, hry, turn: classic ? 0.3 : 0, tilt, eyes,
    squash: 1.18,
    face: { eyes: 'open', pupils: false, mouth: paw ? 'open' : 'w', blush: true },
    pawL: { a: [bx - 5, -17], b: up('L') ? [bx - 9, -9] : [bx - 7, 0], r: 3.6, pawUp: !!up('L'), top: true },
    pawR: { a: [bx + 5, -17], b: up('R') ? [bx + 9, -9] : [bx + 7, 0], r: 3.6, pawUp: !!up('R'), top: true },
    tail: { pts: [[bx + 14, -3], [bx + 23, -3], [bx + 28, -9], [bx + 29, -17], [bx + 26, -22]], r: 2.8 },
    brx: 15, rrx: 18,
    fx: paw ? [
      { kind: 'line', x: bx + (paw === 'L' ? -15 : 15), y: -12, x2: bx + (paw === 'L' ? -17 : 17), y2: -9, c: C.SPEED },
      { kind: 'line', x: bx + (paw === 'L' ? -14 : 14), y: -5, x2: bx + (paw === 'L' ? -17 : 17), y2: -5, c: C.SPEED },
    ] : [],
  });
}

// ---------- the pose table ----------
// Each entry: (i, breed, ctx) -> { cat, pre?, post?, air? }. pre/post paint props under/over the cat.
export const POSES = {
  // single images on the idle, knead, crouch and lift boxes
  idle: (i, b, ctx) => ({ cat: idleSit(b, ctx) }),
  drowsy: (i, b, ctx) => ({ cat: idleSit(b, ctx, { face: { eyes: 'half', pupils: false, mouth: 'w' }, headDy: 1, fx: [{ kind: 'z', x: 22, y: -50, s: 2 }] }) }),
  crouching: (i, b, ctx) => ({ cat: idleSit(b, ctx, { squash: 0.85, face: { eyes: 'open', pupils: true, mouth: 'small' }, earsBack: 0.3 }) }),
  pounce: (i, b, ctx) => ({ cat: idleSit(b, ctx, { face: { eyes: 'wide', pupils: true, mouth: 'open' }, pawL: { a: [-4, -16], b: [-16, -22], top: true }, fx: [{ kind: 'line', x: 24, y: -30, x2: 29, y2: -30 }, { kind: 'line', x: 24, y: -24, x2: 28, y2: -24 }] }) }),
  annoy: (i, b, ctx) => ({
    cat: idleSit(b, ctx, {
      face: { eyes: 'angry', pupils: true, mouth: 'hiss', brows: 'angry' }, earsBack: 0.8,
      tail: { pts: [[15, -3], [21, -6], [23, -15], [22, -25]], r: 3.3 },
      fx: [{ kind: 'anger', x: b === 'classic' ? 14 : 13, y: -50, s: 2.6 }],
    }),
  }),
  sleep: (i, b) => ({
    cat: lie({ curl: 1, breath: i ? 0.9 : 0, hx: -12, hy: -9 - (i ? 0.6 : 0), turn: -0.1, tilt: 0.25, face: F.asleep, earsBack: 0.2,
      fx: [{ kind: 'z', x: i ? -24 : -22, y: i ? -38 : -34, s: i ? 2.4 : 1.8 }, ...(i ? [{ kind: 'z', x: -30, y: -46, s: 1.6 }] : [])] }),
    scale: 1.2,
  }),
  knead: (i, b, ctx) => ({ cat: kneadSit(b, ctx, [null, 'L', 'R'][i]) }),
  crouch: (i, b) => ({
    cat: stand({ low: 7, brx: 18, bry: 8, hx: -20, hy: -17, turn: -0.55, face: { eyes: 'open', mouth: 'small', gaze: [-1, 0] }, earsBack: 0.25,
      legs: [
        { a: [-9, -8], b: [-15, 0], far: true }, { a: [12, -8], b: [9, 0], far: true },
        { a: [-11, -8], b: [-18, 0] }, { a: [10, -8], b: [6, 0] },
      ],
      tail: { pts: [[15, -9], [23, -6], [30, -5], [34, -8]], r: 2.5 } }),
    mirror: b === 'classic', scale: 1.25,
  }),
  lift: (i, b) => ({
    cat: {
      body: { x: 0, y: -26, rx: 10.5, ry: 15 },
      chest: { x: 0, y: -30, rx: 5.5, ry: 7 },
      legs: [
        { a: [-5, -30], b: [-8, -17], r: 3 }, { a: [5, -30], b: [8, -17], r: 3 },
        { a: [-6, -16], b: [-7, -3.6], r: 3.2, far: true }, { a: [6, -16], b: [7, -3.6], r: 3.2, far: true },
      ],
      tail: { pts: [[2, -12], [3, -6], [1, -1.5], [-2, -0.5]], r: 2.4, back: false },
      head: { x: 0, y: -45, rx: 13.5, ry: 11, turn: 0, face: { eyes: 'wide', mouth: 'open' }, earsBack: 0.55 },
      fx: [{ kind: 'line', x: -17, y: -55, x2: -15, y2: -51 }, { kind: 'line', x: 17, y: -55, x2: 15, y2: -51 }],
    },
    scale: 1.3,
  }),

  // ---------- sequences (face left) ----------
  walk: (i) => ({ cat: stand({ phase: i / 6, stride: 5, by: -Math.abs(Math.sin((TAU * i) / 6)) * 0.6, face: F.calm, tail: tailSway(i / 6) }) }),
  run: (i) => ({ cat: runPose(i / 6) }),
  eat: (i) => {
    const chew = i % 2;
    return {
      cat: stand({ low: 4, hx: -22, hy: -10 + (chew ? 1 : 0), turn: -0.5, tilt: -0.3,
        face: { eyes: i >= 2 ? 'happy' : 'open', mouth: chew ? 'open' : 'w', gaze: [-0.4, 1], blush: i >= 3 },
        legs: [{ a: [-8, -11], b: [-12, 0], far: true }, { a: [12, -11], b: [12, 0], far: true }, { a: [-10, -11], b: [-16, 0] }, { a: [10, -11], b: [9, 0] }],
        fx: i >= 2 && chew ? [{ kind: 'spark', x: -33, y: -24, s: 1.2, c: C.STAR }] : [] }),
    };
  },
  jump: (i) => {
    if (i === 0) return { cat: stand({ low: 5, face: F.calm, tail: tailSway(0) }) };
    if (i === 1) return { cat: stand({ by: -4, rot: 0.35, hx: -20, hy: -34, face: { eyes: 'open', mouth: 'open' },
      legs: [{ a: [-9, -22], b: [-18, -30], far: true }, { a: [12, -11], b: [16, 0], far: true }, { a: [-11, -22], b: [-20, -27] }, { a: [10, -11], b: [13, 0] }] }) };
    if (i === 2) return { cat: stand({ by: -6, face: F.happy,
      legs: [{ a: [-8, -19], b: [-14, -15], far: true }, { a: [12, -19], b: [17, -15], far: true }, { a: [-10, -19], b: [-15, -13] }, { a: [10, -19], b: [15, -14] }] }), air: 0, ground: [{ kind: 'dust', x: -12, y: -1.2, s: 1.4 }, { kind: 'dust', x: 12, y: -1.2, s: 1.4 }] };
    return { cat: stand({ low: 3, face: F.happy, fx: [{ kind: 'dust', x: -22, y: -1.5, s: 1.5 }, { kind: 'dust', x: 20, y: -1.5, s: 1.5 }] }) };
  },
  groom: (i) => {
    const lick = i % 2;
    return { cat: sit({ turn: -0.5, hx: -3, hy: -34 + (lick ? 1 : 0), tilt: lick ? 0.15 : 0.05,
      face: { eyes: 'happy', mouth: lick ? 'lick' : 'w' },
      pawL: { a: [-5, -18], b: [-11, -27 - (i % 3)], top: true, pawUp: true },
      tail: tailSit(i / 6) }) };
  },
  play: (i) => {
    // roll over: side -> back -> side, wiggling
    const t = i / 8;
    if (i === 0 || i === 7) return { cat: lie({ face: F.happy, tail: { pts: [[20, -3], [27, -5], [29, -11]], r: 2.5 } }) };
    return { cat: back({ wiggle: Math.sin(TAU * t * 2) * 3, rot: Math.sin(TAU * t) * 0.08, face: { eyes: i % 2 ? 'happy' : 'open', mouth: 'open', blush: true, gaze: [0.5, -0.5] } }) };
  },
  stretch2: (i) => {
    // play bow: front down, rear up, then release
    const a = [0, 0.4, 0.8, 1, 0.7, 0.3][i];
    return { cat: stand({ rot: -0.28 * a, by: -1 * a, hx: -21, hy: -27 + 12 * a, tilt: -0.1 * a,
      face: { eyes: a > 0.6 ? 'happy' : 'open', mouth: a > 0.9 ? 'yawn' : 'w' },
      legs: [
        { a: [-8, -13 + 5 * a], b: [-10 - 10 * a, 0], far: true }, { a: [12, -15 - 5 * a], b: [12, 0], far: true },
        { a: [-10, -13 + 5 * a], b: [-13 - 11 * a, 0] }, { a: [10, -15 - 5 * a], b: [9, 0] },
      ],
      tail: { pts: [[15, -17 - 6 * a], [20, -23 - 8 * a], [22, -31 - 8 * a], [19, -36 - 8 * a]], r: 2.5 } }) };
  },
  shake: (i) => {
    const s = [-1, 1, -1, 1][i];
    return { cat: sit({ hx: s * 2.5, tilt: s * 0.22, turn: s * 0.25, face: { eyes: 'squint', mouth: 'small' }, earsBack: 0.3,
      fx: [{ kind: 'line', x: -s * 19, y: -42, x2: -s * 21, y2: -36 }, { kind: 'line', x: -s * 20, y: -30, x2: -s * 22, y2: -25 },
        { kind: 'spark', x: s * 20, y: -47, s: 1.2, c: C.TEAR }] }) };
  },
  tail: (i) => ({ cat: sit({ turn: -0.35, face: { eyes: 'open', mouth: 'w', gaze: [0.8, 0.2] }, tail: tailFlick(i / 3) }) }),
  yawn1: (i) => ({ cat: sit({ turn: -0.2, hy: -36 - i * 0.6, tilt: i === 1 ? -0.12 : 0, face: { eyes: i ? 'closed' : 'half', mouth: ['open', 'yawn', 'open'][i] } }) }),
  yawn2: (i) => {
    // big yawn then settling down to lie
    const open = [0.2, 0.6, 1, 1, 1, 0.6, 0.3, 0.1, 0][i];
    const sink = Math.max(0, (i - 4) / 4);
    return { cat: sit({ squash: 1 - sink * 0.2, hy: -36 + sink * 7 - open * 1.2, tilt: -0.15 * open,
      face: { eyes: open > 0.5 ? 'closed' : 'half', mouth: open > 0.7 ? 'yawn' : open > 0.25 ? 'open' : 'w' },
      pawR: i >= 3 && i <= 5 ? { a: [5, -16], b: [10, -30], top: true, pawUp: true } : undefined,
      fx: open > 0.9 ? [{ kind: 'spark', x: -16, y: -46, s: 1, c: C.TEAR }] : [] }) };
  },
  claw: (i) => {
    // up on hind legs scratching a post on the left
    const up = i % 2;
    return { cat: {
      body: { x: 0, y: -24, rx: 10, ry: 16, rot: -0.35 },
      chest: { x: -3, y: -27, rx: 5, ry: 7 },
      legs: [
        { a: [3, -12], b: [7, -2], far: true }, { a: [-1, -12], b: [-3, -2], r: 3.2 },
        { a: [-5, -32], b: [-16, -36 - up * 4 - (i % 3)], r: 2.9, far: true },
        { a: [-6, -30], b: [-17, -30 + up * 4], r: 3 },
      ],
      tail: { pts: [[7, -12], [14, -9], [19, -4], [24, -3]], r: 2.5 },
      head: { x: -2, y: -43, rx: 12.5, ry: 10.5, turn: -0.45, face: { eyes: 'squint', mouth: 'small' } },
      fx: [
        { kind: 'line', x: -22, y: -40 + up * 2, x2: -22, y2: -33 + up * 2, c: C.SPEED },
        { kind: 'line', x: -24.5, y: -37 + up * 2, x2: -24.5, y2: -30 + up * 2, c: C.SPEED },
      ],
    } };
  },
  liedown: (i) => {
    // sit -> lower front -> loaf -> curl
    if (i <= 2) {
      const t = i / 3;
      return { cat: sit({ squash: 1 - t * 0.35, turn: -0.3, face: { eyes: 'half', mouth: 'w' },
        pawL: { a: [-6, -12], b: [-8 - 6 * t, 0] }, pawR: { a: [4, -12], b: [2 - 4 * t, 0] } }) };
    }
    if (i <= 5) return { cat: lie({ face: { eyes: i === 5 ? 'closed' : 'half', mouth: 'w' }, hy: -15 + (i - 3) * 1.5, tilt: (i - 3) * 0.08 }) };
    return { cat: lie({ curl: 1, hx: -12, hy: -9, tilt: 0.25, turn: -0.1, face: F.asleep, fx: i === 7 ? [{ kind: 'z', x: -22, y: -30, s: 1.6 }] : [] }) };
  },
  backup: (i) => {
    // startled hop backwards: arched back, big eyes, bottle-brush tail
    const ph = i / 10;
    return { cat: stand({ phase: -ph * 2, stride: 3, by: -3 - Math.abs(Math.sin(TAU * ph * 2)) * 1.5, rot: 0.04, bry: 10.5,
      hx: -17, face: { eyes: 'wide', mouth: 'hiss' }, earsBack: 0.7,
      tail: { pts: [[15, -20], [20, -28], [21, -36], [18, -41]], r: 3.4 },
      fx: [{ kind: 'line', x: 27, y: -14, x2: 31, y2: -14 }, { kind: 'line', x: 27, y: -9, x2: 32, y2: -9 }] }) };
  },
  squat: (i) => {
    const strain = [0, 0.5, 1, 1, 1, 0.6, 0.2][i];
    return { cat: stand({ low: 4 + 2 * strain, rot: 0.22, hx: -19, hy: -25 + 2 * strain,
      face: { eyes: strain > 0.7 ? 'squint' : 'open', mouth: strain > 0.7 ? 'wobble' : 'small', gaze: [1, 0] },
      legs: [
        { a: [-8, -12], b: [-12, 0], far: true }, { a: [12, -6], b: [9, 0], far: true },
        { a: [-10, -12], b: [-14, 0] }, { a: [10, -6], b: [6, 0] },
      ],
      tail: { pts: [[15, -12], [19, -20], [21, -30], [19, -36]], r: 2.4 },
      fx: strain > 0.7 ? [{ kind: 'tear', x: -31, y: -34, s: 1.5 }] : [] }) };
  },
  peek: (i) => {
    // half a cat round the screen edge: head and a paw, body behind
    const look = [0, 0.6, 0, -0.3][i];
    return { cat: {
      body: { x: -14, y: -20, rx: 14, ry: 16 },
      legs: [{ a: [-8, -10], b: [-4, -2], r: 3.2 }, { a: [-6, -30], b: [6, -30 + (i % 2)], r: 3, top: true }],
      head: { x: 2, y: -42, rx: 13, ry: 11, turn: 0.45, tilt: 0.3 + look * 0.08, face: { eyes: 'open', mouth: i === 2 ? 'small' : 'w', gaze: [1, look] } },
      fx: i === 3 ? [{ kind: 'spark', x: 16, y: -56, s: 1.2, c: C.STAR }] : [],
    }, cutLeft: -14 };
  },
  guilty: (i) => ({
    cat: stand({ phase: i / 5, stride: 5, low: 4, brx: 17.5, hx: -19, hy: -20, turn: 0.35,
      face: { eyes: 'sad', mouth: 'wobble', gaze: [1, 0] }, earsBack: 0.85,
      tail: { pts: [[15, -10], [21, -8], [26, -4], [30, -3]], r: 2.3 },
      fx: [{ kind: 'tear', x: -9, y: -34, s: 1.5 }] }),
  }),
  dizzy: (i) => {
    const s = [-1, 0, 1, 0][i];
    return { cat: sit({ lean: s * 0.08, hx: s * 3, tilt: s * 0.18, face: { eyes: 'swirl', mouth: 'wobble', spin: i * 1.5 }, earsBack: 0.4,
      fx: [
        { kind: 'star', x: -14 + 12 * Math.cos(i * 1.57), y: -52 + 2 * Math.sin(i * 1.57), s: 2.3, spin: i * 0.4 },
        { kind: 'star', x: 14 * Math.cos(i * 1.57 + 3.1), y: -54 + 2 * Math.sin(i * 1.57 + 3.1), s: 1.8, spin: i * 0.4 },
      ],
      fxBack: [{ kind: 'orbit', x: 0, y: -52, s: 15 }] }) };
  },
  boop: (i) => {
    const reach = [0.3, 0.7, 1, 1][i];
    return { cat: sit({ turn: -0.15, tilt: -0.08 * reach,
      face: { eyes: i >= 2 ? 'squint' : 'open', mouth: i >= 2 ? 'open' : 'w', blush: i >= 2 },
      pawL: { a: [-5, -20], b: [-12 - 6 * reach, -28 - 10 * reach], top: true, pawUp: true },
      fx: i >= 2 ? [{ kind: 'spark', x: -24, y: -44, s: 1.6, c: C.STAR }, { kind: 'heart', x: -28, y: -36, s: 1.6 }] : [] }) };
  },
  tickle: (i) => ({
    cat: back({ wiggle: [-3, 3, -2, 2][i], rot: [0.05, -0.05, 0.05, -0.05][i], face: { eyes: 'happy', mouth: 'laugh', blush: true },
      fx: [{ kind: 'line', x: 6 + (i % 2) * 2, y: -25, x2: 9 + (i % 2) * 2, y2: -29 }, { kind: 'line', x: 14, y: -22, x2: 18, y2: -25 }, { kind: 'spark', x: -30, y: -24 + (i % 2) * 3, s: 1.3, c: C.STAR }] }),
  }),
  tantrum: (i) => {
    const f = i % 2;
    return { cat: sit({ hy: -36 + f, tilt: f ? 0.1 : -0.1, face: { eyes: 'squint', mouth: 'hiss', brows: 'angry' }, earsBack: 0.9,
      pawL: { a: [-6, -20], b: f ? [-19, -34] : [-17, -18], top: true, pawUp: true },
      pawR: { a: [6, -20], b: f ? [17, -16] : [19, -33], top: true, pawUp: true },
      tail: { pts: [[10, -3], [18, -6], [22, -13], [21, -22]], r: 3.4 },
      fx: [
        { kind: 'anger', x: 14, y: -52, s: 2.4 },
        { kind: 'line', x: f ? -24 : 22, y: -38, x2: f ? -27 : 25, y2: -41, c: C.SPEED },
        { kind: 'line', x: f ? 22 : -23, y: -22, x2: f ? 25 : -26, y2: -20, c: C.SPEED },
        { kind: 'dust', x: i < 2 ? -12 : 12, y: -1.2, s: 1.5 },
      ] }) };
  },
  cry: (i) => ({
    cat: sit({ hy: -35 + (i % 2) * 0.8, tilt: (i % 2) * 0.05, face: { eyes: 'teary', mouth: 'cry', tears: true, brows: 'sad', gaze: [0, -0.4] }, earsBack: 0.6,
      fx: [{ kind: 'tear', x: -14 - (i % 2) * 2, y: -26 + i * 2, s: 1.4 }, { kind: 'tear', x: 14 + (i % 2) * 2, y: -28 + i * 2, s: 1.4 }] }),
  }),
  love: (i) => ({
    cat: sit({ tilt: [0.1, 0.14, 0.1, 0.06][i], face: { eyes: 'heart', mouth: 'w', blush: true },
      pawL: { a: [-5, -17], b: [-5, -25], top: true, pawUp: true }, pawR: { a: [5, -17], b: [5, -25], top: true, pawUp: true },
      fx: [{ kind: 'heart', x: -8, y: -62 - i * 2, s: 2.4 - (i % 2) * 0.4 }, { kind: 'heart', x: 10, y: -57 - ((i + 2) % 4) * 2, s: 1.8 }] }),
  }),

  // ---------- motion atlases (face left; right frames are mirrors) ----------
  mwalk: (i) => ({ cat: stand({ phase: i / 4, stride: 5.5, by: -Math.abs(Math.sin((TAU * i) / 4)) * 0.6, face: F.calm, tail: tailSway(i / 4) }) }),
  mturn: (i) => {
    // side view (0) to facing the viewer (3)
    const t = i / 3;
    if (i === 3) return { cat: sit({ face: F.calm, turn: 0 }) };
    return { cat: stand({ hx: lerp(-19, -9, t), hy: -27 - 2 * t, turn: lerp(-0.6, -0.1, t), brx: lerp(17, 14, t), face: F.calm,
      legs: [
        { a: [-8, -13], b: [-9 + 4 * t, 0], far: true }, { a: [12, -13], b: [12 - 3 * t, 0], far: true },
        { a: [-10.5, -13], b: [-11 + 5 * t, 0] }, { a: [10, -13], b: [10 - 2 * t, 0] },
      ] }) };
  },
  mleap: (i) => {
    if (i === 0) return { cat: stand({ low: 6, face: { eyes: 'open', mouth: 'small', gaze: [-1, 0.3] }, earsBack: 0.2,
      legs: [{ a: [-9, -7], b: [-14, 0], far: true }, { a: [12, -7], b: [10, 0], far: true }, { a: [-11, -7], b: [-16, 0] }, { a: [10, -7], b: [7, 0] }] }) };
    if (i === 1) return { cat: stand({ rot: 0.18, face: { eyes: 'wide', mouth: 'open', gaze: [-1, 0.4] },
      legs: [{ a: [-9, -15], b: [-24, -10], far: true }, { a: [12, -16], b: [24, -9], far: true }, { a: [-11, -15], b: [-26, -14] }, { a: [10, -16], b: [22, -12] }],
      tail: { pts: [[15, -18], [23, -20], [30, -24], [34, -27]], r: 2.4 } }), air: true };
    if (i === 2) return { cat: stand({ rot: -0.2, hx: -20, hy: -21, face: { eyes: 'squint', mouth: 'open' },
      legs: [{ a: [-8, -11], b: [-18, 0], far: true }, { a: [12, -19], b: [18, -9], far: true }, { a: [-10, -11], b: [-21, 0] }, { a: [10, -19], b: [16, -6] }] }) };
    return { cat: stand({ low: 2, face: F.happy }) };
  },
  // ---------- petting: lying loaf, head and body zones ----------
  phead: (i) => {
    const press = [0, 0.4, 0.8, 1, 1, 0.8, 0.4, 0.2][i];
    return { cat: lie({ hy: -14 + press * 2, tilt: press * 0.12, face: { eyes: press > 0.5 ? 'happy' : 'closed', mouth: 'w', blush: press > 0.3 }, earsBack: press * 0.5,
      fx: press > 0.7 ? [{ kind: 'heart', x: -28, y: -28 - i, s: 1.5 }] : [] }) };
  },
  pbody: (i) => {
    const arch = Math.sin((TAU * i) / 8);
    return { cat: lie({ breath: 0.5 + arch * 0.6, hy: -15 - arch, face: { eyes: 'happy', mouth: i % 4 === 1 ? 'open' : 'w', blush: true },
      tail: { pts: [[20, -4], [27, -7], [29, -14 - arch * 2], [27, -18 - arch * 2]], r: 2.5 },
      fx: i % 4 === 2 ? [{ kind: 'heart', x: 12, y: -26, s: 1.4 }] : [] }) };
  },
  // ---------- toy play: batting at the ball ----------
  mtoy: (i) => {
    // 0 watch, 1 crouch, 2 pounce (airborne), 3 land, 4 bat start, 5 bat, 6 hop (airborne), 7 settle
    switch (i) {
      case 0: return { cat: sit({ turn: -0.45, face: { eyes: 'open', mouth: 'w', gaze: [-1, 0.2] }, tail: tailSit(0.2) }) };
      case 1: return { cat: stand({ low: 6, face: { eyes: 'wide', mouth: 'small', gaze: [-1, 0.3] }, legs: [{ a: [-9, -7], b: [-14, 0], far: true }, { a: [12, -7], b: [10, 0], far: true }, { a: [-11, -7], b: [-16, 0] }, { a: [10, -7], b: [7, 0] }] }) };
      case 2: return { cat: stand({ rot: 0.22, face: { eyes: 'wide', mouth: 'open', gaze: [-1, 0.6] }, legs: [{ a: [-9, -15], b: [-22, -6], far: true }, { a: [12, -16], b: [20, -7], far: true }, { a: [-11, -15], b: [-24, -9] }, { a: [10, -16], b: [18, -10] }], tail: { pts: [[15, -18], [22, -20], [28, -24], [31, -28]], r: 2.4 } }), air: true };
      case 3: return { cat: stand({ rot: -0.15, low: 3, face: { eyes: 'open', mouth: 'open', gaze: [-1, 1] } }) };
      case 4: return { cat: sit({ turn: -0.45, face: { eyes: 'open', mouth: 'open', gaze: [-1, 0.3] }, pawL: { a: [-5, -18], b: [-13, -26], top: true, pawUp: true }, tail: tailSit(0.5) }) };
      case 5: return { cat: sit({ turn: -0.45, face: { eyes: 'squint', mouth: 'open' }, pawL: { a: [-5, -16], b: [-19, -12], top: true, pawUp: true }, tail: tailSit(0.7), fx: [{ kind: 'line', x: -24, y: -18, x2: -27, y2: -22 }, { kind: 'line', x: -24, y: -9, x2: -27, y2: -6 }] }) };
      case 6: return { cat: sit({ turn: -0.3, face: F.happy, pawL: { a: [-5, -18], b: [-10, -22], top: true, pawUp: true }, pawR: { a: [5, -18], b: [8, -21], top: true, pawUp: true } }), air: true };
      default: return { cat: sit({ turn: -0.3, face: F.happy, tail: tailSit(0.9) }) };
    }
  },
  // ---------- nap nest: the cat inside a basket ----------
  nest: (i) => {
    let cat;
    if (i === 0) cat = sit({ by: 0, hy: -34, face: { eyes: 'half', mouth: 'w' }, tail: { pts: [[10, -6], [18, -8]], r: 2.4 } });
    else if (i === 1) cat = sit({ hy: -34, tilt: -0.12, face: { eyes: 'closed', mouth: 'yawn' }, tail: { pts: [[10, -6], [18, -8]], r: 2.4 } });
    else if (i === 2) cat = lie({ face: { eyes: 'half', mouth: 'w' }, tail: { pts: [[20, -5], [26, -8]], r: 2.4 } });
    else if (i === 5) cat = stand({ rot: -0.2, hx: -21, hy: -22, face: { eyes: 'happy', mouth: 'yawn' }, tail: { pts: [[15, -20], [19, -28], [18, -35]], r: 2.5 },
      legs: [{ a: [-8, -11], b: [-22, -6], far: true }, { a: [12, -17], b: [12, -6], far: true }, { a: [-10, -11], b: [-25, -6] }, { a: [10, -17], b: [9, -6] }] });
    else cat = lie({ curl: 1, breath: i === 4 ? 0.9 : 0, hx: -12, hy: -9 - (i === 4 ? 0.6 : 0), tilt: 0.25, turn: -0.1, face: F.asleep,
      fx: [{ kind: 'z', x: -20, y: i === 4 ? -36 : -32, s: i === 4 ? 2.2 : 1.7 }] });
    const lift = [7, 7, 8, 9, 9, 7][i];
    return { cat, nest: true, catLift: lift };
  },
};

// Tail helpers
function tailSway(t) {
  const s = Math.sin(TAU * t);
  return { pts: [[15, -17], [21, -21], [24 + s, -29], [22 + 2 * s, -35], [18 + 2 * s, -37]], r: 2.5 };
}
function tailSit(t) {
  const s = Math.sin(TAU * t);
  return { pts: [[10, -3], [19, -3], [23, -8], [23 + s, -15], [20 + 2 * s, -19]], r: 2.6 };
}
function tailFlick(t) {
  const s = Math.sin(TAU * t);
  return { pts: [[11, -4], [20, -6], [25 + 2 * s, -14], [24 + 5 * s, -24], [19 + 7 * s, -30]], r: 2.7 };
}
function runPose(t) {
  // gallop: gather and extend
  const e = Math.sin(TAU * t);
  const g = Math.cos(TAU * t);
  return stand({
    brx: 18 + e * 1.5, bry: 8.5, rot: e * 0.06, by: -2 - Math.max(0, g) * 2, hx: -21 - e, hy: -24 - Math.max(0, g) * 2,
    face: { eyes: 'open', mouth: 'open', gaze: [-1, 0] }, earsBack: 0.35,
    legs: [
      { a: [-10, -14], b: [-13 - 10 * e, -Math.max(0, g) * 5], far: true },
      { a: [12, -14], b: [14 + 10 * e, -Math.max(0, -g) * 5], far: true },
      { a: [-11, -14], b: [-16 - 9 * e, -Math.max(0, g) * 3] },
      { a: [11, -14], b: [11 + 9 * e, -Math.max(0, -g) * 3] },
    ],
    tail: { pts: [[16, -19], [23, -22 + e], [30, -22 + 2 * e], [35, -25 + 2 * e]], r: 2.4 },
    fx: [{ kind: 'line', x: 30, y: -10, x2: 36, y2: -10 }, { kind: 'line', x: 32, y: -4, x2: 37, y2: -4 }],
  });
}

export { nestBack, nestFront };
