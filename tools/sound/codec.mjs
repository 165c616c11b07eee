// WAV writing and the ffmpeg calls used to encode clips and to decode them again for measurement.
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

export const FFMPEG = process.env.FFMPEG || 'ffmpeg';

export function hasFfmpeg() {
  const r = spawnSync(FFMPEG, ['-hide_banner', '-version'], { stdio: 'ignore' });
  return r.status === 0;
}

// 32-bit float WAV keeps the synthesised signal exact until the encoder sees it.
export function writeWavFloat(path, buf, sampleRate) {
  const n = buf.length;
  const data = Buffer.alloc(n * 4);
  for (let i = 0; i < n; i++) data.writeFloatLE(buf[i], i * 4);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'ascii');
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVE', 8, 'ascii');
  h.write('fmt ', 12, 'ascii');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(3, 20); // IEEE float
  h.writeUInt16LE(1, 22); // mono
  h.writeUInt32LE(sampleRate, 24);
  h.writeUInt32LE(sampleRate * 4, 28);
  h.writeUInt16LE(4, 32);
  h.writeUInt16LE(32, 34);
  h.write('data', 36, 'ascii');
  h.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([h, data]));
}

const CODECS = {
  m4a: ['-c:a', 'aac', '-b:a', '80k'],
  mp3: ['-c:a', 'libmp3lame', '-b:a', '64k'],
};

// The bitexact flags and dropped metadata keep encoder versions and timestamps out of the file,
// so the same PCM gives the same bytes on every run.
export function encode(wavPath, outPath, format, sampleRate) {
  const codec = CODECS[format];
  if (!codec) throw new Error(`no encoder settings for .${format}`);
  execFileSync(FFMPEG, [
    '-nostdin', '-hide_banner', '-loglevel', 'error', '-y', '-threads', '1',
    '-i', wavPath,
    '-map', '0:a', '-ac', '1', '-ar', String(sampleRate), ...codec,
    '-fflags', '+bitexact', '-flags:a', '+bitexact', '-map_metadata', '-1',
    outPath,
  ]);
}

// Decode any clip to mono float PCM at the given rate.
export function decode(path, sampleRate = 44100) {
  const raw = execFileSync(FFMPEG, [
    '-nostdin', '-hide_banner', '-loglevel', 'error', '-threads', '1',
    '-i', path, '-f', 'f32le', '-ac', '1', '-ar', String(sampleRate), 'pipe:1',
  ], { maxBuffer: 256 * 1024 * 1024 });
  const out = new Float32Array(raw.length / 4);
  for (let i = 0; i < out.length; i++) out[i] = raw.readFloatLE(i * 4);
  return out;
}

// Peak and RMS of decoded PCM, in dBFS.
export function levels(pcm) {
  let peak = 0;
  let sum = 0;
  for (let i = 0; i < pcm.length; i++) {
    const a = Math.abs(pcm[i]);
    if (a > peak) peak = a;
    sum += pcm[i] * pcm[i];
  }
  const db = (g) => (g > 0 ? 20 * Math.log10(g) : -Infinity);
  return { peakDb: db(peak), rmsDb: db(Math.sqrt(sum / Math.max(1, pcm.length))) };
}

// Container sniffing: MP4 has an 'ftyp' box at byte 4; MP3 starts with an ID3 tag or a frame sync.
export function containerOf(bytes) {
  if (bytes.length >= 8 && bytes.toString('latin1', 4, 8) === 'ftyp') return 'm4a';
  if (bytes.length >= 3 && bytes.toString('latin1', 0, 3) === 'ID3') return 'mp3';
  if (bytes.length >= 2 && bytes[0] === 0xff && (bytes[1] & 0xe0) === 0xe0) return 'mp3';
  return 'unknown';
}
