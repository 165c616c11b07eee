// Small DSP kit for the clip synthesiser: seeded randomness, envelopes, filters, level helpers.
// Everything works on Float64Array buffers at one sample rate so renders are reproducible.

export const SR = 44100;

export const secs = (n) => n / SR;
export const samples = (t) => Math.round(t * SR);
export const dbToGain = (db) => Math.pow(10, db / 20);
export const gainToDb = (g) => (g > 0 ? 20 * Math.log10(g) : -Infinity);

// mulberry32: tiny, fast, and the same on every platform; seeded from the clip name.
export function rng(seed) {
  let a = typeof seed === 'number' ? seed >>> 0 : hashString(seed);
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  next.range = (lo, hi) => lo + (hi - lo) * next();
  next.bi = () => next() * 2 - 1;
  // Approximate normal deviate; a sum of uniforms avoids log(0) edge cases.
  next.gauss = () => (next() + next() + next() + next() + next() + next() - 3) * Math.SQRT2;
  return next;
}

export function hashString(s) {
  let h = 2166136261 >>> 0;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h;
}

// Envelope through [time, value] points, each segment bent by ease(u) for u in [0, 1]. Before
// the first and after the last point it holds the end values.
function easedEnvelope(points, ease) {
  const pts = points.slice().sort((a, b) => a[0] - b[0]);
  return (t) => {
    if (t <= pts[0][0]) return pts[0][1];
    for (let i = 1; i < pts.length; i++) {
      if (t <= pts[i][0]) {
        const [t0, v0] = pts[i - 1];
        const [t1, v1] = pts[i];
        const u = t1 > t0 ? (t - t0) / (t1 - t0) : 1;
        return v0 + (v1 - v0) * ease(u);
      }
    }
    return pts[pts.length - 1][1];
  };
}

// `curve` bends each segment (1 = linear, >1 eases in, <1 eases out).
export function envelope(points, curve = 1) {
  return easedEnvelope(points, (u) => Math.pow(u, curve));
}

// Cosine-eased: no corners, so no clicks.
export function smoothEnvelope(points) {
  return easedEnvelope(points, (u) => 0.5 - 0.5 * Math.cos(Math.PI * u));
}

// Band-limited random control signal: random knots every 1/rate s, cosine-interpolated.
export function wander(r, duration, rate) {
  const n = Math.ceil(duration * rate) + 2;
  const knots = Array.from({ length: n }, () => r.bi());
  return (t) => {
    const x = Math.max(0, t * rate);
    const i = Math.min(Math.floor(x), n - 2);
    const u = x - i;
    const w = 0.5 - 0.5 * Math.cos(Math.PI * u);
    return knots[i] * (1 - w) + knots[i + 1] * w;
  };
}

// RBJ cookbook biquad with coefficients that may be retuned while running.
export class Biquad {
  constructor() {
    this.b0 = 1; this.b1 = 0; this.b2 = 0; this.a1 = 0; this.a2 = 0;
    this.x1 = 0; this.x2 = 0; this.y1 = 0; this.y2 = 0;
  }
  set(type, freq, q, gainDb = 0) {
    const f = Math.min(Math.max(freq, 10), SR * 0.49);
    const w = (2 * Math.PI * f) / SR;
    const cw = Math.cos(w);
    const alpha = Math.sin(w) / (2 * q);
    let b0, b1, b2, a0, a1, a2;
    if (type === 'lowpass') {
      b0 = (1 - cw) / 2; b1 = 1 - cw; b2 = (1 - cw) / 2;
      a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    } else if (type === 'highpass') {
      b0 = (1 + cw) / 2; b1 = -(1 + cw); b2 = (1 + cw) / 2;
      a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    } else if (type === 'bandpass') {
      // Peak gain 1 at the centre frequency.
      b0 = alpha; b1 = 0; b2 = -alpha;
      a0 = 1 + alpha; a1 = -2 * cw; a2 = 1 - alpha;
    } else if (type === 'peak') {
      const A = Math.pow(10, gainDb / 40);
      b0 = 1 + alpha * A; b1 = -2 * cw; b2 = 1 - alpha * A;
      a0 = 1 + alpha / A; a1 = -2 * cw; a2 = 1 - alpha / A;
    } else {
      throw new Error(`unknown filter type ${type}`);
    }
    this.b0 = b0 / a0; this.b1 = b1 / a0; this.b2 = b2 / a0;
    this.a1 = a1 / a0; this.a2 = a2 / a0;
    return this;
  }
  step(x) {
    const y = this.b0 * x + this.b1 * this.x1 + this.b2 * this.x2 - this.a1 * this.y1 - this.a2 * this.y2;
    this.x2 = this.x1; this.x1 = x;
    this.y2 = this.y1; this.y1 = y;
    return y;
  }
}

// Run a buffer through a fixed filter chain: [[type, freq, q, gainDb?], ...].
export function filterChain(buf, chain) {
  const out = Float64Array.from(buf);
  for (const [type, freq, q, gain] of chain) {
    const f = new Biquad().set(type, freq, q, gain);
    for (let i = 0; i < out.length; i++) out[i] = f.step(out[i]);
  }
  return out;
}

export function peakOf(buf) {
  let p = 0;
  for (let i = 0; i < buf.length; i++) p = Math.max(p, Math.abs(buf[i]));
  return p;
}

export function rmsOf(buf, from = 0, to = buf.length) {
  let s = 0;
  for (let i = from; i < to; i++) s += buf[i] * buf[i];
  return Math.sqrt(s / Math.max(1, to - from));
}

export function scale(buf, g) {
  for (let i = 0; i < buf.length; i++) buf[i] *= g;
  return buf;
}

export function normalise(buf, peakDb) {
  const p = peakOf(buf);
  if (p > 0) scale(buf, dbToGain(peakDb) / p);
  return buf;
}

// Raised-cosine fades so a clip never starts or stops on a step.
export function fade(buf, inSec, outSec) {
  const ni = Math.min(samples(inSec), buf.length);
  const no = Math.min(samples(outSec), buf.length);
  for (let i = 0; i < ni; i++) buf[i] *= 0.5 - 0.5 * Math.cos((Math.PI * i) / ni);
  for (let i = 0; i < no; i++) buf[buf.length - 1 - i] *= 0.5 - 0.5 * Math.cos((Math.PI * i) / no);
  return buf;
}

// Mix `src` into `dst` at sample offset `at` with gain `g` (clipped to dst's length).
export function mixInto(dst, src, at = 0, g = 1) {
  for (let i = 0; i < src.length; i++) {
    const j = at + i;
    if (j >= 0 && j < dst.length) dst[j] += src[i] * g;
  }
  return dst;
}

// Gentle saturation used to tame a few peaks so loudness, not one spike, sets the level.
export function softClip(buf, drive) {
  const k = Math.tanh(drive);
  for (let i = 0; i < buf.length; i++) buf[i] = Math.tanh(buf[i] * drive) / k;
  return buf;
}

// Remove DC and subsonic drift (a single-pole high-pass run forwards).
export function dcBlock(buf, hz = 20) {
  const R = Math.exp((-2 * Math.PI * hz) / SR);
  let x1 = 0, y1 = 0;
  for (let i = 0; i < buf.length; i++) {
    const y = buf[i] - x1 + R * y1;
    x1 = buf[i]; y1 = y;
    buf[i] = y;
  }
  return buf;
}
