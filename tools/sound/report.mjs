#!/usr/bin/env node
// One line per page sound: file, format, duration, peak and RMS level of the decoded audio.
//   node tools/sound/report.mjs [--dir DIR] [--json]
import { existsSync, readFileSync } from 'node:fs';
import { join, dirname, resolve, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CLIPS } from './clips.mjs';
import { decode, levels, containerOf, hasFfmpeg } from './codec.mjs';

const RATE = 44100;
const here = dirname(fileURLToPath(import.meta.url));

export function measure(dir) {
  return CLIPS.map((clip) => {
    const path = join(dir, clip.file);
    const row = { file: clip.file, key: clip.key, expected: extname(clip.file).slice(1) };
    if (!existsSync(path)) return { ...row, error: 'missing' };
    row.format = containerOf(readFileSync(path));
    const pcm = decode(path, RATE);
    const { peakDb, rmsDb } = levels(pcm);
    return { ...row, seconds: pcm.length / RATE, peakDb, rmsDb, loop: !!clip.loop };
  });
}

const fmtDb = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-inf').padStart(6);

function main() {
  const argv = process.argv.slice(2);
  let dir = resolve(here, '../../ui/sounds');
  const i = argv.indexOf('--dir');
  if (i >= 0) dir = resolve(argv[i + 1]);
  if (!hasFfmpeg()) {
    console.error('report: ffmpeg not found (apt-get install ffmpeg)');
    process.exit(1);
  }
  const rows = measure(dir);
  if (argv.includes('--json')) {
    console.log(JSON.stringify(rows, null, 2));
  } else {
    const w = Math.max(...rows.map((r) => r.file.length));
    for (const r of rows) {
      if (r.error) {
        console.log(`${r.file.padEnd(w)}  ${r.error}`);
        continue;
      }
      const fmt = r.format === r.expected ? r.format : `${r.format}!=${r.expected}`;
      console.log(
        `${r.file.padEnd(w)}  ${fmt.padEnd(4)} ${r.seconds.toFixed(3).padStart(6)} s` +
          `  peak ${fmtDb(r.peakDb)} dBFS  rms ${fmtDb(r.rmsDb)} dBFS${r.loop ? '  loop' : ''}`,
      );
    }
  }
  if (rows.some((r) => r.error || r.format !== r.expected)) process.exitCode = 1;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
