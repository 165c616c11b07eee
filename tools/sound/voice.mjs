// Source-filter cat voice. A harmonic source on a pitch contour (with vibrato and jitter) is shaped by
// gliding formants, so a contour through the vowels m-i-a-o reads as "mi-aa-ow"; breath noise shaped by
// the same formants and pulsed at the pitch rate makes it breathy, and sub-harmonics plus irregular
// amplitude flutter turn it into a growl.
import { SR, Biquad, envelope, smoothEnvelope, wander, samples } from './dsp.mjs';

// Cat formants sit higher than a person's (a shorter vocal tract). Each is [Hz, bandwidth Hz, gain dB].
export const VOWELS = {
  m: [[420, 180, 0], [1500, 400, -20], [2900, 500, -28], [4300, 600, -34]],
  i: [[700, 220, 0], [2700, 320, -4], [4100, 450, -12], [5600, 600, -20]],
  e: [[1000, 240, 0], [2300, 300, -3], [3900, 450, -11], [5400, 600, -18]],
  a: [[1350, 280, 0], [2050, 320, -2], [3700, 450, -9], [5200, 600, -16]],
  o: [[900, 220, 0], [1450, 260, -4], [3500, 450, -14], [5000, 600, -22]],
  u: [[620, 200, 0], [1150, 260, -8], [3300, 450, -18], [4800, 600, -26]],
};

// Turn [[t, vowel], ...] keyframes into per-formant glides of frequency, bandwidth and gain.
function formantTracks(keys) {
  const frames = keys.map(([t, v]) => [t, typeof v === 'string' ? VOWELS[v] : v]);
  const count = frames[0][1].length;
  const tracks = [];
  for (let k = 0; k < count; k++) {
    tracks.push({
      // Glide in log frequency, like a tongue moving at an even pace.
      logF: smoothEnvelope(frames.map(([t, f]) => [t, Math.log(f[k][0])])),
      bw: smoothEnvelope(frames.map(([t, f]) => [t, f[k][1]])),
      gain: smoothEnvelope(frames.map(([t, f]) => [t, Math.pow(10, f[k][2] / 20)])),
    });
  }
  return tracks;
}

const asFn = (v, fallback) =>
  v === undefined ? () => fallback : typeof v === 'number' ? () => v : smoothEnvelope(v);

/**
 * Render one vocalisation.
 * opts.dur      seconds
 * opts.f0       [[t, Hz], ...] pitch contour
 * opts.vowels   [[t, vowel name or formant table], ...]
 * opts.amp      [[t, 0..1], ...] loudness contour
 * opts.vibrato  { rate Hz, cents, onset s }
 * opts.jitter   cents of slow random pitch wander
 * opts.tilt     source roll-off exponent (harmonic k has amplitude k^-tilt); number or contour
 * opts.breath   breath-noise level relative to the voice; number or contour
 * opts.trill    { rate Hz, depth: number or contour } rolled-r amplitude flutter
 * opts.growl    { sub: sub-harmonic level, flutter: irregular AM depth, rate Hz } number or contour each
 */
export function voice(r, opts) {
  const n = samples(opts.dur);
  const out = new Float64Array(n);
  const f0 = smoothEnvelope(opts.f0);
  const amp = smoothEnvelope(opts.amp);
  const tracks = formantTracks(opts.vowels);
  const tilt = asFn(opts.tilt, 1.1);
  const breath = asFn(opts.breath, 0.15);
  const vib = opts.vibrato ?? { rate: 5.5, cents: 25, onset: 0.2 };
  const vibDepth = envelope([[0, 0], [vib.onset ?? 0.2, 0], [(vib.onset ?? 0.2) + 0.15, 1]]);
  const jitter = wander(r, opts.dur, 14);
  const jitterCents = opts.jitter ?? 12;
  const trillRate = opts.trill?.rate ?? 0;
  const trillDepth = asFn(opts.trill?.depth, 0);
  const sub = asFn(opts.growl?.sub, 0);
  const flutterDepth = asFn(opts.growl?.flutter, 0);
  const flutter = wander(r, opts.dur, opts.growl?.rate ?? 38);

  const H = 48;
  const phases = Float64Array.from({ length: H }, () => r() * 2 * Math.PI);
  const subPhases = Float64Array.from({ length: H }, () => r() * 2 * Math.PI);
  // One filter per formant for the breath noise, retuned every block.
  const noiseFilters = tracks.map(() => new Biquad());
  const air = new Biquad().set('highpass', 2500, 0.7);
  const airLow = new Biquad().set('lowpass', 9000, 0.7); // breath has little energy above this
  const BLOCK = 32;

  let phi = 0;
  let trillPhi = 0;
  const F = new Float64Array(tracks.length);
  const B = new Float64Array(tracks.length);
  const G = new Float64Array(tracks.length);

  for (let i = 0; i < n; i++) {
    const t = i / SR;
    if (i % BLOCK === 0) {
      for (let k = 0; k < tracks.length; k++) {
        F[k] = Math.exp(tracks[k].logF(t));
        B[k] = tracks[k].bw(t);
        G[k] = tracks[k].gain(t);
        noiseFilters[k].set('bandpass', F[k], F[k] / (B[k] * 1.4));
      }
    }
    const cents = vib.cents * vibDepth(t) * Math.sin(2 * Math.PI * vib.rate * t) + jitterCents * jitter(t);
    const fr = f0(t) * Math.pow(2, cents / 1200);
    phi += (2 * Math.PI * fr) / SR;
    if (phi > 2 * Math.PI * 1e6) phi -= 2 * Math.PI * 1e6;

    const a = tilt(t);
    const subLevel = sub(t);
    let v = 0;
    for (let h = 1; h <= H; h++) {
      const f = h * fr;
      if (f > 16000) break;
      let shape = 0;
      for (let k = 0; k < F.length; k++) {
        const d = (f - F[k]) / (B[k] * 0.5);
        shape += G[k] / (1 + d * d);
      }
      const lvl = Math.pow(h, -a) * (shape + 0.004);
      v += lvl * Math.sin(h * phi + phases[h - 1]);
      if (subLevel > 0) {
        // Half-integer partials: the period-doubling heard in a growl.
        const fs = (h - 0.5) * fr;
        let shapeS = 0;
        for (let k = 0; k < F.length; k++) {
          const d = (fs - F[k]) / (B[k] * 0.5);
          shapeS += G[k] / (1 + d * d);
        }
        v += subLevel * Math.pow(h - 0.5, -a) * (shapeS + 0.004) * Math.sin((h - 0.5) * phi + subPhases[h - 1]);
      }
    }

    // Breath: white noise pulsed with the glottal cycle, then coloured by the formants.
    const w = r.bi() * (0.55 + 0.45 * Math.cos(phi));
    let nz = 0;
    for (let k = 0; k < noiseFilters.length; k++) nz += G[k] * noiseFilters[k].step(w);
    nz += 0.25 * airLow.step(air.step(w));
    let s = v + breath(t) * nz * 2.2;

    if (trillRate > 0) {
      trillPhi += (2 * Math.PI * trillRate) / SR;
      const d = trillDepth(t);
      s *= 1 - d * (0.5 - 0.5 * Math.cos(trillPhi));
    }
    const fd = flutterDepth(t);
    if (fd > 0) s *= 1 - fd * (0.5 + 0.5 * flutter(t));
    out[i] = s * amp(t);
  }
  return out;
}
