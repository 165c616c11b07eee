// The clip table: each page sound's file name and the recipe that synthesises it.
import {
  SR, samples, rng, envelope, smoothEnvelope, wander, filterChain, mixInto, normalise,
  peakOf, dcBlock, softClip,
} from './dsp.mjs';
import { voice } from './voice.mjs';

const unit = (buf) => normalise(buf, 0);

// ---------------------------------------------------------------- voices

function meow(r) {
  return voice(r, {
    dur: 0.85,
    f0: [[0, 540], [0.12, 680], [0.3, 760], [0.5, 730], [0.7, 590], [0.85, 470]],
    vowels: [[0, 'm'], [0.07, 'i'], [0.3, 'a'], [0.55, 'a'], [0.75, 'o'], [0.85, 'u']],
    amp: [[0, 0], [0.04, 0.6], [0.12, 1], [0.55, 0.95], [0.75, 0.6], [0.85, 0]],
    vibrato: { rate: 6, cents: 30, onset: 0.25 },
    breath: 0.12,
    tilt: 1.0,
  });
}

// Short, high and bright: a kitten-ish "mew".
function meowV2(r) {
  return voice(r, {
    dur: 0.6,
    f0: [[0, 700], [0.1, 880], [0.22, 950], [0.4, 830], [0.6, 650]],
    vowels: [[0, 'i'], [0.18, 'e'], [0.35, 'a'], [0.6, 'o']],
    amp: [[0, 0], [0.03, 0.8], [0.1, 1], [0.4, 0.8], [0.6, 0]],
    vibrato: { rate: 7, cents: 20, onset: 0.15 },
    breath: 0.1,
    tilt: 0.9,
  });
}

// Lower "mrrraow" that opens with a rolled trill.
function meowV3(r) {
  return voice(r, {
    dur: 1.05,
    f0: [[0, 430], [0.2, 520], [0.45, 650], [0.65, 610], [0.9, 470], [1.05, 420]],
    vowels: [[0, 'm'], [0.22, 'm'], [0.35, 'e'], [0.55, 'a'], [0.85, 'o'], [1.05, 'u']],
    amp: [[0, 0], [0.05, 0.7], [0.25, 0.8], [0.5, 1], [0.85, 0.6], [1.05, 0]],
    trill: { rate: 28, depth: [[0, 0.75], [0.22, 0.75], [0.34, 0]] },
    vibrato: { rate: 5.5, cents: 25, onset: 0.4 },
    breath: 0.14,
    tilt: 1.05,
  });
}

// Two insistent calls: an alarm should be hard to ignore.
function alert(r) {
  const out = new Float64Array(samples(1.25));
  const a = voice(r, {
    dur: 0.5,
    f0: [[0, 780], [0.12, 980], [0.3, 940], [0.5, 700]],
    vowels: [[0, 'i'], [0.1, 'a'], [0.35, 'a'], [0.5, 'o']],
    amp: [[0, 0], [0.02, 0.9], [0.08, 1], [0.35, 0.9], [0.5, 0]],
    vibrato: { rate: 7, cents: 30, onset: 0.15 },
    breath: 0.08,
    tilt: 0.8,
  });
  const b = voice(r, {
    dur: 0.62,
    f0: [[0, 800], [0.15, 1020], [0.35, 970], [0.62, 680]],
    vowels: [[0, 'm'], [0.05, 'i'], [0.15, 'a'], [0.42, 'a'], [0.62, 'o']],
    amp: [[0, 0], [0.03, 0.9], [0.1, 1], [0.45, 0.85], [0.62, 0]],
    vibrato: { rate: 7, cents: 35, onset: 0.2 },
    breath: 0.08,
    tilt: 0.8,
  });
  mixInto(out, unit(a), samples(0.01), 0.9);
  mixInto(out, unit(b), samples(0.6), 1);
  return out;
}

// A chirp, then two mews, the second rising like a question.
function askFood(r) {
  const out = new Float64Array(samples(1.45));
  const chirp = voice(r, {
    dur: 0.22,
    f0: [[0, 520], [0.22, 820]],
    vowels: [[0, 'm'], [0.12, 'm'], [0.22, 'e']],
    amp: [[0, 0], [0.03, 0.8], [0.18, 1], [0.22, 0]],
    trill: { rate: 30, depth: 0.7 },
    vibrato: { rate: 6, cents: 0, onset: 1 },
    breath: 0.12,
  });
  const mew1 = voice(r, {
    dur: 0.4,
    f0: [[0, 650], [0.15, 810], [0.4, 700]],
    vowels: [[0, 'i'], [0.15, 'a'], [0.4, 'o']],
    amp: [[0, 0], [0.03, 0.9], [0.25, 0.9], [0.4, 0]],
    vibrato: { rate: 6, cents: 15, onset: 0.15 },
    breath: 0.12,
  });
  const mew2 = voice(r, {
    dur: 0.58,
    f0: [[0, 620], [0.2, 740], [0.45, 880], [0.58, 930]],
    vowels: [[0, 'm'], [0.05, 'i'], [0.25, 'a'], [0.45, 'e'], [0.58, 'i']],
    amp: [[0, 0], [0.04, 0.9], [0.3, 1], [0.5, 0.8], [0.58, 0]],
    vibrato: { rate: 6, cents: 25, onset: 0.2 },
    breath: 0.13,
    tilt: 0.95,
  });
  mixInto(out, unit(chirp), samples(0.01), 0.75);
  mixInto(out, unit(mew1), samples(0.3), 0.9);
  mixInto(out, unit(mew2), samples(0.82), 1);
  return out;
}

// Contented, low and lazy, with a purring flutter running through it.
function yum(r) {
  return voice(r, {
    dur: 1.6,
    f0: [[0, 360], [0.3, 420], [0.7, 480], [1.1, 420], [1.6, 330]],
    vowels: [[0, 'm'], [0.45, 'm'], [0.72, 'a'], [1.1, 'o'], [1.6, 'u']],
    amp: [[0, 0], [0.15, 0.7], [0.7, 1], [1.2, 0.7], [1.6, 0]],
    trill: { rate: 24, depth: [[0, 0.55], [0.5, 0.4], [1.0, 0.25], [1.6, 0.4]] },
    vibrato: { rate: 4.5, cents: 20, onset: 0.6 },
    breath: 0.2,
    tilt: 1.3,
  });
}

// A low grumble that ends in a complaining "waow".
function unhappy(r) {
  return voice(r, {
    dur: 1.3,
    f0: [[0, 290], [0.5, 320], [0.8, 420], [1.0, 480], [1.3, 360]],
    vowels: [[0, 'm'], [0.55, 'u'], [0.85, 'a'], [1.3, 'o']],
    amp: [[0, 0], [0.1, 0.6], [0.6, 0.7], [0.95, 1], [1.3, 0]],
    growl: { sub: [[0, 0.6], [0.7, 0.45], [1.0, 0.15]], flutter: [[0, 0.6], [0.7, 0.5], [1.0, 0.2]], rate: 35 },
    vibrato: { rate: 5, cents: 30, onset: 0.8 },
    breath: 0.18,
    jitter: 20,
    tilt: 1.1,
  });
}

// Sudden shriek: instant attack, very high, harsh and shaky, then a falling yowl.
function tailStepped(r) {
  const v = voice(r, {
    dur: 1.0,
    f0: [[0, 1000], [0.06, 1300], [0.25, 1250], [0.55, 950], [1.0, 620]],
    vowels: [[0, 'e'], [0.05, 'a'], [0.5, 'a'], [0.8, 'o'], [1.0, 'u']],
    amp: [[0, 0], [0.015, 1], [0.4, 0.9], [0.75, 0.6], [1.0, 0]],
    vibrato: { rate: 8, cents: 50, onset: 0.1 },
    growl: { sub: 0.15, flutter: 0.25, rate: 60 },
    breath: 0.3,
    jitter: 40,
    tilt: 0.7,
  });
  return softClip(unit(v), 1.6);
}

// Hiss: broadband air through bared teeth, with a spit at the onset.
function hiss(r, dur) {
  const n = samples(dur);
  const raw = new Float64Array(n);
  const flutter = wander(r, dur, 20);
  const env = envelope([[0, 0], [0.012, 1], [0.05, 0.75], [dur * 0.6, 0.6], [dur, 0]], 1);
  for (let i = 0; i < n; i++) {
    const t = i / SR;
    const spit = t < 0.03 ? 1.6 * Math.exp(-t / 0.008) : 0;
    raw[i] = r.bi() * (env(t) * (0.85 + 0.15 * flutter(t)) + spit);
  }
  return filterChain(raw, [['highpass', 1800, 0.7], ['peak', 4300, 1.5, 8], ['peak', 7200, 2, 5], ['lowpass', 11000, 0.7]]);
}

// Angry cry: a growl rising into a wailing yowl, ending in a hiss.
function angryCry(r) {
  const out = new Float64Array(samples(2.25));
  const v = voice(r, {
    dur: 1.75,
    f0: [[0, 220], [0.45, 260], [0.7, 420], [1.0, 640], [1.3, 700], [1.75, 480]],
    vowels: [[0, 'u'], [0.5, 'o'], [0.8, 'o'], [1.1, 'a'], [1.45, 'a'], [1.75, 'o']],
    amp: [[0, 0], [0.08, 0.55], [0.5, 0.6], [0.9, 0.9], [1.3, 1], [1.75, 0]],
    growl: { sub: [[0, 0.7], [0.55, 0.6], [0.9, 0.15]], flutter: [[0, 0.7], [0.55, 0.6], [1.0, 0.2]], rate: 32 },
    vibrato: { rate: 4.5, cents: 60, onset: 0.8 },
    breath: 0.22,
    jitter: 25,
    tilt: 0.9,
  });
  mixInto(out, unit(v), 0, 1);
  mixInto(out, unit(hiss(r, 0.55)), samples(1.68), 0.8);
  return out;
}

// ---------------------------------------------------------------- purr

// Purring is a train of laryngeal pulses, about 25 a second, through breathing out and in, with a
// short pause where the breath turns. The clip is built as one period of that pattern: the pulses are
// laid on a circle, the filters run until they settle and one lap is kept, so the last sample runs
// straight into the first. The loop point sits in a breath turn, where any gap a player leaves at
// the seam only lengthens a natural pause.
export const PURR_LOOP_SAMPLES = 155 * 1024; // whole AAC frames: no partial frame to pad

function purr(r) {
  const L = PURR_LOOP_SAMPLES;
  const exc = new Float64Array(L);
  const breaths = 2;
  const cycle = L / breaths;
  const turn = 0.05; // seconds of pause at each turn of the breath

  // One pulse: a sharp glottal snap plus a short burst of rushing air, both added around the circle.
  const addPulse = (at, amp, widthSec, noisiness) => {
    const snap = samples(0.0025);
    for (let k = 0; k < snap; k++) {
      exc[(((at + k) % L) + L) % L] += amp * (1 - noisiness) * Math.sin((Math.PI * k) / snap);
    }
    const w = samples(widthSec);
    for (let k = 0; k < w; k++) {
      const j = (((at + k) % L) + L) % L;
      exc[j] += amp * noisiness * r.bi() * Math.exp(-k / (w * 0.45));
    }
  };

  for (let b = 0; b < breaths; b++) {
    const segments = [
      { start: b * cycle, len: cycle * 0.56, rate: 23.5, amp: 1, width: 0.02, noisiness: 0.5 },
      { start: b * cycle + cycle * 0.56, len: cycle * 0.44, rate: 27, amp: 0.68, width: 0.016, noisiness: 0.65 },
    ];
    for (const s of segments) {
      const from = s.start / SR + turn / 2;
      const to = (s.start + s.len) / SR - turn / 2;
      const count = Math.round((to - from) * s.rate);
      const ramp = smoothEnvelope([[0, 0.25], [0.1, 1], [0.9, 1], [1, 0.25]]);
      for (let p = 0; p < count; p++) {
        const u = (p + 0.5) / count;
        // Pulses wander a little in time, except the ones that bound a breath turn: every pause
        // (and so the loop seam) keeps one length.
        const edge = p === 0 || p === count - 1;
        const t = from + u * (to - from) + (edge ? 0 : r.bi() * 0.0012);
        const a = s.amp * ramp(u) * (1 + 0.12 * r.bi());
        addPulse(Math.round(t * SR), a, s.width, s.noisiness);
      }
    }
  }

  // Three laps through the filters; the third has forgotten the silent start, so it is one exact period.
  const tiled = new Float64Array(L * 3);
  for (let k = 0; k < 3; k++) tiled.set(exc, k * L);
  // Chest and throat resonances; the 300-700 Hz part keeps the purr audible on small speakers.
  const body = (x) => {
    const bands = [[150, 1.2, 1.0], [330, 1.4, 1.1], [650, 1.6, 0.7], [1300, 2, 0.25]];
    const y = new Float64Array(x.length);
    for (const [f, q, g] of bands) {
      const b = filterChain(x, [['bandpass', f, q]]);
      for (let i = 0; i < x.length; i++) y[i] += g * b[i];
    }
    return dcBlock(filterChain(y, [['lowpass', 2500, 0.7]]), 30);
  };
  // Saturation is memoryless, so the lap stays periodic while the pulse peaks come down.
  const lap = softClip(unit(body(tiled).slice(2 * L, 3 * L)), 2.2);

  // Start on an upward zero crossing in the middle of the first breath turn.
  let start = 0;
  for (let d = 0; d < samples(turn / 2); d++) {
    const i = (d + L) % L;
    const j = (i - 1 + L) % L;
    if (lap[j] < 0 && lap[i] >= 0) { start = i; break; }
    const i2 = (L - d) % L;
    const j2 = (i2 - 1 + L) % L;
    if (lap[j2] < 0 && lap[i2] >= 0) { start = i2; break; }
  }
  const out = new Float64Array(L);
  for (let i = 0; i < L; i++) out[i] = lap[(start + i) % L];
  return out;
}

// ---------------------------------------------------------------- effects

// Landing on a carpet or sofa: soft low thuds (front paws, then the body) with a fabric swish.
function land(r) {
  const out = new Float64Array(samples(0.55));
  const thud = (at, strength, pitch) => {
    const n = samples(0.25);
    const buf = new Float64Array(n);
    let ph = 0;
    const fabric = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const t = i / SR;
      const f = pitch * (0.5 + 0.5 * Math.exp(-t / 0.03));
      ph += (2 * Math.PI * f) / SR;
      const att = Math.min(1, t / 0.002);
      buf[i] = Math.sin(ph) * att * Math.exp(-t / 0.045);
      fabric[i] = r.bi() * att * Math.exp(-t / 0.022);
    }
    const muffled = filterChain(fabric, [['lowpass', 900, 0.7], ['peak', 400, 1, 4]]);
    const g = peakOf(muffled) || 1;
    for (let i = 0; i < n; i++) buf[i] += (1.1 * muffled[i]) / g;
    mixInto(out, buf, samples(at), strength);
  };
  thud(0.03, 0.55, 150);
  thud(0.115, 1.0, 120);
  thud(0.27, 0.2, 170);
  // Fur and fabric brushing as the body settles.
  const n = out.length;
  const swish = new Float64Array(n);
  const env = smoothEnvelope([[0, 0], [0.04, 0.5], [0.13, 1], [0.3, 0.3], [0.5, 0]]);
  for (let i = 0; i < n; i++) swish[i] = r.bi() * env(i / SR);
  mixInto(out, unit(filterChain(swish, [['bandpass', 1400, 0.8]])), 0, 0.12);
  return softClip(unit(out), 1.8);
}

// Claws raking fabric: strokes of dense micro-catches on the fibres over a scratchy noise bed.
function claw(r) {
  const out = new Float64Array(samples(1.3));
  const strokes = [[0.02, 0.24, 0.8], [0.32, 0.22, 1], [0.62, 0.25, 0.9], [0.93, 0.3, 1]];
  for (const [at, len, strength] of strokes) {
    const n = samples(len);
    const buf = new Float64Array(n);
    const speed = (u) => Math.sin(Math.PI * Math.min(1, u * 1.15));
    let next = 0;
    for (let i = 0; i < n; i++) {
      const u = i / n;
      const v = speed(u);
      buf[i] += 0.22 * v * r.bi();
      if (i >= next) {
        // A fibre catches and snaps free: a tiny decaying burst.
        const a = (0.35 + 0.65 * r()) * v;
        const w = samples(0.002);
        for (let k = 0; k < w && i + k < n; k++) buf[i + k] += a * r.bi() * Math.exp(-k / (w * 0.3));
        const rate = 80 + 320 * v;
        next = i + Math.max(1, Math.round((-Math.log(1 - r() * 0.999) / rate) * SR));
      }
    }
    mixInto(out, buf, samples(at), strength);
  }
  const scratchy = filterChain(out, [['highpass', 900, 0.7], ['peak', 2800, 2, 6], ['peak', 5200, 2, 4], ['lowpass', 12000, 0.7]]);
  // The catches are far louder than the bed; saturate them so the strokes carry the level.
  return softClip(unit(scratchy), 3.5);
}

// A jingle bell rolling in a toy: a few strikes of two small bells with beating inharmonic partials.
function toy(r) {
  const dur = 1.1;
  const n = samples(dur);
  const out = new Float64Array(n);
  const bells = [
    { f: 2350, modes: [[1, 1, 0.7], [1.0035, 0.8, 0.7], [2.32, 0.5, 0.35], [2.335, 0.45, 0.35], [4.1, 0.3, 0.2], [5.43, 0.2, 0.12], [6.8, 0.12, 0.08]] },
    { f: 3120, modes: [[1, 1, 0.55], [1.004, 0.7, 0.55], [2.41, 0.45, 0.28], [4.3, 0.25, 0.15], [5.9, 0.15, 0.09]] },
  ];
  const strikes = [[0.0, 0, 1], [0.05, 1, 0.6], [0.13, 0, 0.75], [0.19, 1, 0.5], [0.3, 0, 0.55], [0.36, 1, 0.35], [0.47, 0, 0.3], [0.55, 1, 0.2]];
  for (const [at, which, strength] of strikes) {
    const bell = bells[which];
    const start = samples(at + 0.004 * r());
    for (const [ratio, amp, t60] of bell.modes) {
      const f = bell.f * ratio;
      const ph = r() * 2 * Math.PI;
      const a = amp * strength * (0.7 + 0.3 * r());
      const decay = Math.log(1000) / t60;
      for (let i = start; i < n; i++) {
        const t = (i - start) / SR;
        out[i] += a * Math.sin(2 * Math.PI * f * t + ph) * Math.exp(-decay * t) * Math.min(1, t / 0.0008);
      }
    }
    // The clapper's tick.
    for (let k = 0; k < samples(0.003) && start + k < n; k++) out[start + k] += 0.5 * strength * r.bi() * Math.exp(-k / 30);
  }
  return out;
}

// ---------------------------------------------------------------- table

export const CLIPS = [
  { key: 'meow', file: 'meow.m4a', render: meow },
  { key: 'alert', file: 'meow-alert.m4a', render: alert },
  { key: 'purr', file: 'purring.m4a', render: purr, loop: true },
  { key: 'meow2', file: 'sound-of-a-cat39s-quotmeowquot-version-2.mp3', render: meowV2 },
  { key: 'meow3', file: 'the-sound-of-a-cat-quotmeowquot.mp3', render: meowV3 },
  { key: 'angry', file: 'the-cry-of-a-cat-whose-tail-has-been-stepped-on.mp3', render: tailStepped },
  { key: 'angry2', file: 'an-angry-cat-cry.mp3', render: angryCry },
  { key: 'land', file: 'the-cat-lands-on-the-carpet-or-sofa.mp3', render: land },
  { key: 'claw', file: 'nervous-cat-released-its-claws.mp3', render: claw },
  { key: 'toy', file: 'the-cat-is-played-with-a-ringing-toy.mp3', render: toy },
  { key: 'yum', file: 'moan-of-a-cat-that-went-on-a-spree.mp3', render: yum },
  { key: 'askfood', file: 'domestic-cat-asks-for-food.mp3', render: askFood },
  { key: 'unhappy', file: 'the-sound-when-a-cat-is-unhappy-with-something.mp3', render: unhappy },
];

// Each clip draws from its own stream, so editing one recipe leaves the others' bytes alone.
export function renderClip(clip) {
  return clip.render(rng(`mewlark-sound:${clip.key}`));
}
