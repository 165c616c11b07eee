// Installer download: the updater's own download (real client, written to disk chunk by chunk)
// against `curl` fetching the same body from the same local HTTPS server, and the updater's peak
// RSS for a small and a large body (streamed: it must not grow with the file).
// node bench/updater-download.mjs --build BUILD [--runs N]
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { makeTestCa } from '../tests/support/fake-https.mjs';
import { makeReleaseKey } from '../tests/support/release_signing.mjs';
import { median } from './proc.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const build = path.resolve(arg('--build', 'build'));
const runs = Number(arg('--runs', 5));
const driver = path.join(build, 'bench_updater_download');
const MiB = 1024 * 1024;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-bench-dl-'));
const { dir: certDir, ca } = makeTestCa(path.join(work, 'ca'));

// A body of `size` bytes beginning with the ELF magic, generated as it is sent (/files/app-SIZE), and
// its signature by a key made here with minisign, a release of 9.9.9 (/files/app-SIZE.minisig).
const block = Buffer.alloc(256 * 1024, 0x41);
const release = await makeReleaseKey(path.join(work, 'key'));
const updateKey = release.key;
const signatures = new Map();
function signatureOf(size) {
  if (!signatures.has(size)) {
    const body = Buffer.alloc(size, 0x41);
    body.write('\x7fELF', 0, 'latin1');
    const file = path.join(work, 'signed-body');
    fs.writeFileSync(file, body);
    signatures.set(size, release.sign(file, '9.9.9'));
    fs.rmSync(file);
  }
  return signatures.get(size);
}
const server = https.createServer({
  key: fs.readFileSync(path.join(certDir, 'server.key')),
  cert: fs.readFileSync(path.join(certDir, 'server.pem')),
}, (req, res) => {
  const [, sizeText, sig] = /^\/files\/app-(\d+)(\.minisig)?$/.exec(req.url) ?? [];
  const size = Number(sizeText);
  if (sig) return res.end(signatureOf(size));
  res.setHeader('content-length', String(size));
  let left = size;
  let first = true;
  const pump = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      const piece = Buffer.from(block.subarray(0, n));
      if (first) { piece.write('\x7fELF', 0, 'latin1'); first = false; }
      left -= n;
      if (!res.write(piece)) return res.once('drain', pump);
    }
    res.end();
  };
  pump();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `https://127.0.0.1:${server.address().port}`;

function runAsync(cmd, args, env) {
  return new Promise((resolve, reject) => {
    import('node:child_process').then(({ execFile }) => {
      execFile(cmd, args, { env: { ...process.env, ...env }, maxBuffer: 1 << 20 }, (err, out) =>
        (err ? reject(err) : resolve(out)));
    });
  });
}

async function updater(size) {
  const tmp = fs.mkdtempSync(path.join(work, 'run-'));
  signatureOf(size);  // made before the clock starts
  const out = await runAsync(driver, [`${base}/files/app-${size}`, tmp], { SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: updateKey });
  fs.rmSync(tmp, { recursive: true, force: true });
  const r = JSON.parse(out);
  if (r.bytes !== size) throw new Error(`downloaded ${r.bytes} of ${size}`);
  return r;
}

async function curl(size) {
  const t0 = process.hrtime.bigint();
  const file = path.join(work, 'curl.out');
  await runAsync('curl', ['-sS', '--fail', '--cacert', ca, '-o', file, `${base}/files/app-${size}`], {});
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  if (fs.statSync(file).size !== size) throw new Error('curl: short body');
  fs.rmSync(file);
  return ms;
}

try {
  const big = 200 * MiB;
  const small = 20 * MiB;
  await updater(small); await curl(small);  // warm-up
  const ours = [];
  const theirs = [];
  for (let i = 0; i < runs; i++) {
    ours.push((await updater(big)).ms);
    theirs.push(await curl(big));
  }
  const peakSmall = median(await Promise.all([0, 1, 2].map(async () => (await updater(small)).peak_rss_kib)));
  const peakBig = median([await updater(big), await updater(big), await updater(big)].map((r) => r.peak_rss_kib));
  const o = median(ours);
  const t = median(theirs);
  console.log(`installer download, ${big / MiB} MiB over local HTTPS, median of ${runs}:`);
  console.log(`  updater ${o.toFixed(0)} ms (${(big / MiB / (o / 1000)).toFixed(0)} MiB/s), ` +
              `curl ${t.toFixed(0)} ms (${(big / MiB / (t / 1000)).toFixed(0)} MiB/s), ratio ${(o / t).toFixed(2)}`);
  console.log(`  updater peak RSS: ${(peakSmall / 1024).toFixed(1)} MiB for ${small / MiB} MiB, ` +
              `${(peakBig / 1024).toFixed(1)} MiB for ${big / MiB} MiB`);
} finally {
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
