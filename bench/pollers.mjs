// What the pollers and the ball at rest cost, by the scheduler's own account (load-independent):
// CPU nanoseconds and wake-ups per second of the cursor and key poller threads and the host's main
// thread (/proc/PID/task/TID/schedstat), plus the whole tree's share of a core, for the cat awake
// idle, asleep, and awake with the ball asleep on the floor. Interleaved rounds; medians.
//   node bench/pollers.mjs [--build DIR] [--before DIR] [--rounds N] [--seconds N] [--modes awake,asleep,ball]
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { AWAKE, ASLEEP } from './cat-states.mjs';
import { median, sleep, threadSched, treeTicks } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const builds = { after: path.resolve(opt('--build', 'build')) };
if (opt('--before', null)) builds.before = path.resolve(opt('--before'));
const rounds = Number(opt('--rounds', 2));
const seconds = Number(opt('--seconds', 15));
const modes = opt('--modes', 'awake,asleep,ball').split(',');
const HZ = 100;
const THREADS = ['mewlark-cursor', 'mewlark-keys', 'mewlark'];

const SETUP = {
  awake: AWAKE,
  asleep: ASLEEP,
  ball: AWAKE,
};

// Run time (ns) and timeslices of every thread, by name.
function sched(pid) {
  const out = {};
  for (const t of threadSched(pid)) {
    const o = out[t.name] || (out[t.name] = { ns: 0, slices: 0 });
    o.ns += t.ns;
    o.slices += t.runs;
  }
  return out;
}

async function measure(bin, mode) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  try {
    const app = await s.launch({ bin, debug: true });
    const main = await app.page('main');
    await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { timeout: 60_000 });
    await main.evaluate(SETUP[mode]);
    if (mode === 'ball') {
      await main.evaluate('moveTo(100, 100).then(() => startToy()).then(() => true)');
      const yarn = await app.page('yarn');
      await waitFor(() => yarn.evaluate(`document.getElementById('ball').dataset.sleeping === 'true'`), { timeout: 30_000 });
      yarn.close();
    }
    main.close();
    await sleep(4000);
    const a = { t: sched(app.pid), ticks: treeTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const b = { t: sched(app.pid), ticks: treeTicks(app.pid), at: performance.now() };
    const wall = (b.at - a.at) / 1000;
    const row = { tree: (100 * (b.ticks - a.ticks)) / HZ / wall };
    for (const n of THREADS) {
      const x = a.t[n] || { ns: 0, slices: 0 }, y = b.t[n] || { ns: 0, slices: 0 };
      row[`${n} %`] = (y.ns - x.ns) / 1e7 / wall;
      row[`${n} wakes/s`] = (y.slices - x.slices) / wall;
    }
    await app.stop();
    return row;
  } finally {
    for (const fn of cleanups) await fn();
  }
}

const results = {};
for (let r = 0; r < rounds; r++) {
  for (const mode of modes) {
    for (const [which, dir] of Object.entries(builds)) {
      const key = `${mode} ${which}`;
      const row = await measure(path.join(dir, 'mewlark'), mode);
      (results[key] || (results[key] = [])).push(row);
      console.error(`round ${r + 1} ${key}: ${JSON.stringify(row, (k, v) => (typeof v === 'number' ? +v.toFixed(3) : v))} load ${os.loadavg()[0].toFixed(1)}`);
    }
  }
}
console.log(`\nmedians of ${rounds} rounds x ${seconds} s; load ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const [key, rows] of Object.entries(results)) {
  const cols = Object.keys(rows[0]).map((k) => `${k} ${median(rows.map((r) => r[k])).toFixed(3)}`);
  console.log(`${key}: ${cols.join(', ')}`);
}
