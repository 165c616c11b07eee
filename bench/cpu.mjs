// CPU share of the whole process tree with the cat idle and the pointer still, and with the
// pointer moving; plus the two pollers' own threads.
//   node bench/cpu.mjs [--build DIR] [--seconds N]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../tests/e2e/harness.mjs';
import { sleep, threadTicks, treeTicks } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const bin = path.join(path.resolve(opt('--build', 'build')), 'mewlark');
const seconds = Number(opt('--seconds', 60));
if (!fs.existsSync(bin)) { console.error(`${bin} is not built`); process.exit(2); }
const HZ = 100;  // USER_HZ

// One xdotool process sweeping the pointer across the screen every 16 ms, for the whole window.
function pointerSweep(env, ms) {
  const steps = Math.ceil(ms / 16);
  const args = [];
  for (let i = 0; i < steps; i++) {
    const x = 200 + ((i * 37) % 1500);
    args.push('mousemove', String(x), String(600 + ((i * 13) % 400)), 'sleep', '0.016');
  }
  return spawn('xdotool', args, { env, stdio: 'ignore' });
}

async function measure(moving) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  let sweep = null;
  try {
    const app = await s.launch({ bin, debug: false });
    await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
    await sleep(3000);  // let start-up work finish
    if (moving) sweep = pointerSweep(s.env, seconds * 1000 + 2000);
    await sleep(500);
    const t0 = { tree: treeTicks(app.pid), threads: threadTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const t1 = { tree: treeTicks(app.pid), threads: threadTicks(app.pid), at: performance.now() };
    const wall = (t1.at - t0.at) / 1000;
    const share = (ticks) => (100 * ticks) / HZ / wall;
    const thread = (name) => share((t1.threads[name] || 0) - (t0.threads[name] || 0));
    await app.stop();
    return { tree: share(t1.tree - t0.tree), cursor: thread('mewlark-cursor'), keys: thread('mewlark-keys') };
  } finally {
    if (sweep) sweep.kill();
    for (const fn of cleanups) await fn();
  }
}

const idle = await measure(false);
const moving = await measure(true);
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${seconds} s each, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}); share of one core\n`);
console.log('| | whole process tree | cursor poller thread | keyboard poller thread |');
console.log('|---|---|---|---|');
for (const [name, r] of [['cat idle, pointer still', idle], ['pointer moving', moving]])
  console.log(`| ${name} | ${r.tree.toFixed(2)} % | ${r.cursor.toFixed(2)} % | ${r.keys.toFixed(2)} % |`);
