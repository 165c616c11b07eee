// The page's sound bank: the committed clips under ui/sounds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { spawnSync, execFileSync } from 'node:child_process';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { decode } from '../../tools/sound/codec.mjs';
import { CLIPS, renderClip } from '../../tools/sound/clips.mjs';

const dir = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui/sounds');
const RATE = 44100;

// The names the page loads, with the length each clip may reasonably have (seconds).
const BANK = [
  ['meow.m4a', 'm4a', 0.3, 2.5],
  ['meow-alert.m4a', 'm4a', 0.5, 3],
  ['purring.m4a', 'm4a', 1.5, 6],
  ['sound-of-a-cat39s-quotmeowquot-version-2.mp3', 'mp3', 0.3, 2.5],
  ['the-sound-of-a-cat-quotmeowquot.mp3', 'mp3', 0.3, 2.5],
  ['the-cry-of-a-cat-whose-tail-has-been-stepped-on.mp3', 'mp3', 0.3, 2.5],
  ['an-angry-cat-cry.mp3', 'mp3', 0.5, 3],
  ['the-cat-lands-on-the-carpet-or-sofa.mp3', 'mp3', 0.2, 1.5],
  ['nervous-cat-released-its-claws.mp3', 'mp3', 0.3, 2.5],
  ['the-cat-is-played-with-a-ringing-toy.mp3', 'mp3', 0.3, 2.5],
  ['moan-of-a-cat-that-went-on-a-spree.mp3', 'mp3', 0.5, 3],
  ['domestic-cat-asks-for-food.mp3', 'mp3', 0.5, 3],
  ['the-sound-when-a-cat-is-unhappy-with-something.mp3', 'mp3', 0.3, 2.5],
];

const ffmpegReady = spawnSync('ffmpeg', ['-hide_banner', '-version'], { stdio: 'ignore' }).status === 0
  && spawnSync('ffprobe', ['-hide_banner', '-version'], { stdio: 'ignore' }).status === 0;
const NO_FFMPEG = 'ffmpeg/ffprobe not installed (scripts/install-deps adds them)';

const db = (g) => 20 * Math.log10(Math.max(g, 1e-12));
const rms = (pcm, from = 0, to = pcm.length) => {
  let s = 0;
  for (let i = from; i < to; i++) s += pcm[i] * pcm[i];
  return Math.sqrt(s / Math.max(1, to - from));
};
const peak = (pcm) => pcm.reduce((m, v) => Math.max(m, Math.abs(v)), 0);

const decoded = new Map();
const pcmOf = (name) => {
  if (!decoded.has(name)) decoded.set(name, decode(join(dir, name), RATE));
  return decoded.get(name);
};

test('the folder holds exactly the 13 clips, each in the container its extension names', () => {
  assert.deepEqual(readdirSync(dir).sort(), BANK.map(([n]) => n).sort());
  for (const [name, kind] of BANK) {
    const b = readFileSync(join(dir, name));
    assert.ok(b.length > 2000 && b.length < 200_000, `${name}: ${b.length} bytes`);
    if (kind === 'm4a') {
      assert.equal(b.toString('latin1', 4, 8), 'ftyp', `${name}: no ftyp box`);
      assert.ok(b.includes('mp4a'), `${name}: no AAC sample entry`);
    } else {
      // Skip an ID3v2 tag (syncsafe size) and expect an MPEG-1 Layer III frame header.
      let at = 0;
      if (b.toString('latin1', 0, 3) === 'ID3') at = 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]);
      assert.equal(b[at], 0xff, `${name}: no frame sync at ${at}`);
      assert.equal(b[at + 1] & 0xfe, 0xfa, `${name}: not MPEG-1 Layer III`);
      assert.equal(b[at + 3] >> 6, 3, `${name}: not mono`);
    }
  }
});

test('the generator renders the same samples every time', () => {
  for (const clip of CLIPS) {
    assert.deepEqual(renderClip(clip), renderClip(clip), clip.key);
  }
});

test('decoded clips: codec, mono, length, level', async (t) => {
  if (!ffmpegReady) return t.skip(NO_FFMPEG);
  const levels = [];
  for (const [name, kind, minS, maxS] of BANK) {
    await t.test(name, () => {
      const probe = JSON.parse(execFileSync('ffprobe', [
        '-v', 'error', '-show_entries', 'stream=codec_name,channels,sample_rate', '-of', 'json', join(dir, name),
      ]).toString()).streams;
      assert.equal(probe.length, 1);
      assert.equal(probe[0].codec_name, kind === 'm4a' ? 'aac' : 'mp3');
      assert.equal(probe[0].channels, 1);
      assert.ok(['44100', '48000'].includes(probe[0].sample_rate), probe[0].sample_rate);

      const pcm = pcmOf(name);
      const seconds = pcm.length / RATE;
      assert.ok(seconds >= minS && seconds <= maxS, `${seconds.toFixed(3)} s outside ${minS}..${maxS}`);
      const p = db(peak(pcm));
      assert.ok(p <= -0.3 && p >= -3, `peak ${p.toFixed(2)} dBFS is not about -1`);
      const r = db(rms(pcm));
      assert.ok(r > -24, `rms ${r.toFixed(1)} dBFS: too quiet`);
      levels.push(r);
    });
  }
  // Played at nearly the same volume, so no clip may drown out or vanish beside the others.
  assert.ok(Math.max(...levels) - Math.min(...levels) <= 12, `rms spread ${levels.map((v) => v.toFixed(1))}`);
});

// Autocorrelation pitch of the loudest 60 ms: a cat's voice, not a pitch-shifted one.
function pitchAtLoudest(pcm) {
  const w = Math.round(0.06 * RATE);
  let best = 0;
  let at = 0;
  for (let i = 0; i + w < pcm.length; i += 441) {
    const v = rms(pcm, i, i + w);
    if (v > best) { best = v; at = i; }
  }
  let bestLag = 0;
  let bestC = -Infinity;
  for (let lag = Math.floor(RATE / 1500); lag <= Math.ceil(RATE / 250); lag++) {
    let c = 0;
    for (let i = at; i < at + w; i++) c += pcm[i] * pcm[i + lag];
    if (c > bestC) { bestC = c; bestLag = lag; }
  }
  return RATE / bestLag;
}

test('meows are pitched like a cat', async (t) => {
  if (!ffmpegReady) return t.skip(NO_FFMPEG);
  for (const name of ['meow.m4a', 'meow-alert.m4a', 'sound-of-a-cat39s-quotmeowquot-version-2.mp3',
    'the-sound-of-a-cat-quotmeowquot.mp3', 'domestic-cat-asks-for-food.mp3']) {
    const f0 = pitchAtLoudest(pcmOf(name));
    assert.ok(f0 >= 450 && f0 <= 1200, `${name}: ${f0.toFixed(0)} Hz`);
  }
});

test('the purr loops without a jump or a gap at the seam', (t) => {
  if (!ffmpegReady) return t.skip(NO_FFMPEG);
  const x = pcmOf('purring.m4a');
  const n = x.length;
  const steps = [];
  for (let i = 1; i < n; i++) steps.push(Math.abs(x[i] - x[i - 1]));
  steps.sort((a, b) => a - b);
  const p99 = steps[Math.floor(steps.length * 0.99)];
  assert.ok(Math.abs(x[0] - x[n - 1]) <= p99, `seam step ${Math.abs(x[0] - x[n - 1])} vs p99 ${p99}`);

  // The quiet stretch across the seam is no longer than the longest breath pause inside the clip
  // (coder padding or a loop cut short would add silence at every repeat).
  const quiet = (v) => Math.abs(v) < 0.003;
  let head = 0;
  while (head < n && quiet(x[head])) head++;
  let tail = 0;
  while (tail < n && quiet(x[n - 1 - tail])) tail++;
  let longest = 0;
  for (let i = head, run = 0; i < n - tail; i++) {
    run = quiet(x[i]) ? run + 1 : 0;
    longest = Math.max(longest, run);
  }
  assert.ok(head + tail <= longest + 0.005 * RATE,
    `seam pause ${((head + tail) / RATE * 1000).toFixed(1)} ms, longest inner ${(longest / RATE * 1000).toFixed(1)} ms`);

  // Breath on either side of the seam is at the usual level: no fade in or out.
  const w = Math.round(0.3 * RATE);
  const whole = db(rms(x));
  for (const [label, from, to] of [['start', 0, w], ['end', n - w, n]]) {
    const v = db(rms(x, from, to));
    assert.ok(Math.abs(v - whole) <= 6, `${label} ${v.toFixed(1)} dBFS vs whole ${whole.toFixed(1)}`);
  }
});

test('the clip table and the folder agree', () => {
  assert.deepEqual(CLIPS.map((c) => c.file).sort(), BANK.map(([n]) => n).sort());
  assert.ok(CLIPS.filter((c) => c.loop).every((c) => c.file === 'purring.m4a'));
  for (const [name] of BANK) assert.ok(existsSync(join(dir, name)), name);
});
