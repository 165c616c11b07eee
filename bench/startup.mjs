// Start-up time and memory of the program against a bare transparent page in the same shell.
//   node bench/startup.mjs [--build DIR] [--runs N]
// Each run gets its own Xvfb and HOME (so web storage starts empty), no DevTools port.
// Start-up: spawn to the first "[mewlark:js] " line (the page's first script, after one bridge
// round trip). PSS: the whole process tree (program + Qt WebEngine helpers) once it has settled.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../tests/e2e/harness.mjs';
import { median, pssKiB, sleep } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const build = path.resolve(opt('--build', 'build'));
const runs = Number(opt('--runs', 7));
const bins = { program: path.join(build, 'mewlark'), probe: path.join(build, 'shell_probe') };
for (const b of Object.values(bins)) if (!fs.existsSync(b)) { console.error(`${b} is not built`); process.exit(2); }

// Settled: at least 3 s after the first page line and two readings 500 ms apart within 1 %.
async function settledPss(pid) {
  await sleep(3000);
  let prev = pssKiB(pid);
  for (let i = 0; i < 20; i++) {
    await sleep(500);
    const cur = pssKiB(pid);
    if (Math.abs(cur.kib - prev.kib) <= prev.kib * 0.01) return cur;
    prev = cur;
  }
  return prev;
}

async function once(kind) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  try {
    const app = await s.launch({ bin: kind === 'bare' ? bins.probe : bins.program, args: kind === 'bare' ? ['--bare'] : [], debug: false });
    const first = await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
    const startMs = first.line.at - app.spawnedAt;
    const mem = await settledPss(app.pid);
    await app.stop();
    return { startMs, pssMiB: mem.kib / 1024, procs: mem.procs };
  } finally {
    for (const fn of cleanups) await fn();
  }
}

const results = { program: [], bare: [] };
await once('program');  // warms the disk cache; not counted
await once('bare');
for (let i = 0; i < runs; i++) {
  // Interleaved so drift on the machine touches both alike.
  for (const kind of ['program', 'bare']) {
    const r = await once(kind);
    results[kind].push(r);
    console.error(`${kind} run ${i + 1}: start ${r.startMs.toFixed(0)} ms, PSS ${r.pssMiB.toFixed(1)} MiB in ${r.procs} processes`);
  }
}

const row = (kind) => ({
  startMs: median(results[kind].map((r) => r.startMs)),
  pssMiB: median(results[kind].map((r) => r.pssMiB)),
  procs: median(results[kind].map((r) => r.procs)),
});
const p = row('program');
const b = row('bare');
const date = new Date().toISOString().slice(0, 10);
console.log(`\nMedians of ${runs} runs, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length})\n`);
console.log('| | start to first page script | PSS, whole tree | processes |');
console.log('|---|---|---|---|');
console.log(`| main page (mewlark) | ${p.startMs.toFixed(0)} ms | ${p.pssMiB.toFixed(1)} MiB | ${p.procs} |`);
console.log(`| bare page (shell_probe --bare) | ${b.startMs.toFixed(0)} ms | ${b.pssMiB.toFixed(1)} MiB | ${b.procs} |`);
console.log(`| ratio | ${(p.startMs / b.startMs).toFixed(2)} | ${(p.pssMiB / b.pssMiB).toFixed(2)} | |`);
