#!/usr/bin/env node
// Synthesises every page sound and encodes it into ui/sounds/.
//   node tools/sound/generate.mjs [--out DIR] [--only KEY[,KEY]] [--keep-wav DIR]
// Output is byte-identical run to run for a given ffmpeg build.
import { mkdtempSync, mkdirSync, rmSync, renameSync, copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SR, dcBlock, fade, normalise, scale, dbToGain } from './dsp.mjs';
import { CLIPS, renderClip } from './clips.mjs';
import { encode, decode, levels, writeWavFloat, hasFfmpeg } from './codec.mjs';

const TARGET_PEAK_DB = -1;
const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

function parseArgs(argv) {
  const args = { out: join(root, 'ui/sounds'), only: null, keepWav: null };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--out') args.out = resolve(argv[++i]);
    else if (a === '--only') args.only = new Set(argv[++i].split(','));
    else if (a === '--keep-wav') args.keepWav = resolve(argv[++i]);
    else throw new Error(`unknown argument ${a}`);
  }
  return args;
}

// Lossy coders move the source peak a little (either way, and not in step with the gain); measure the
// decoded file and re-encode with a corrected gain, keeping the closest try, so what the page plays
// peaks near the target and never close to full scale.
function encodeAtPeak(pcm, wav, out, format) {
  let gainDb = 0;
  let best = null;
  for (let pass = 0; pass < 6; pass++) {
    writeWavFloat(wav, scale(Float64Array.from(pcm), dbToGain(gainDb)), SR);
    encode(wav, out, format, SR);
    const { peakDb } = levels(decode(out, SR));
    const err = TARGET_PEAK_DB - peakDb;
    if (peakDb <= TARGET_PEAK_DB + 0.5 && (!best || Math.abs(err) < Math.abs(best.err))) {
      best = { err, bytes: readFileSync(out) };
    }
    if (best && Math.abs(best.err) <= 0.15) break;
    gainDb += err * 0.8;
  }
  if (!best) throw new Error(`${out}: could not bring the peak under ${TARGET_PEAK_DB + 0.5} dBFS`);
  writeFileSync(out, best.bytes);
}

function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!hasFfmpeg()) {
    console.error('generate: ffmpeg not found (apt-get install ffmpeg)');
    process.exit(1);
  }
  mkdirSync(args.out, { recursive: true });
  if (args.keepWav) mkdirSync(args.keepWav, { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), 'mewlark-sound-'));
  try {
    for (const clip of CLIPS) {
      if (args.only && !args.only.has(clip.key)) continue;
      const pcm = renderClip(clip);
      if (!clip.loop) {
        // A loop is periodic already; cutting or fading it would break the seam.
        dcBlock(pcm, 20);
        fade(pcm, 0.003, 0.015);
      }
      normalise(pcm, TARGET_PEAK_DB);
      const format = extname(clip.file).slice(1);
      const wav = join(tmp, `${clip.key}.wav`);
      const part = join(tmp, clip.file);
      encodeAtPeak(pcm, wav, part, format);
      if (args.keepWav) {
        writeWavFloat(join(args.keepWav, `${clip.key}.wav`), pcm, SR);
      }
      try {
        renameSync(part, join(args.out, clip.file));
      } catch {
        copyFileSync(part, join(args.out, clip.file)); // across file systems
      }
      console.log(`wrote ${clip.file} (${(pcm.length / SR).toFixed(3)} s)`);
    }
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

main();
