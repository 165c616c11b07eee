// What one change of the main page costs the whole program, measured inside one running program:
// a page expression switches the change on, another switches it off, and the process tree's CPU
// and wake-ups a second are read from each thread's schedstat while it is on and while it is off,
// alternating. One program and one Xvfb for both sides, so what a session adds by itself (where
// the pointer sits, the machine's load at start) cancels out.
//   node bench/page-ab.mjs [--build DIR] [--mode asleep|awake] [--rounds N] [--seconds N] --on EXPR --off EXPR
//   e.g. the nest's sleeping frames held still:
//     --on  '(window.__nr = window.__nr || nestView.render, nestView.render = (p) => __nr({ ...p, elapsed: 0 }), 1)'
//     --off '(window.__nr && (nestView.render = __nr), 1)'
// Prints, per side and round, the tree's share of one core and each thread's share and wake-ups
// a second (threads that lived through the whole reading); then the medians per side.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { AWAKE, ASLEEP } from './cat-states.mjs';
import { kindOf, median, sleep, threadSched, tree } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const bin = path.join(path.resolve(opt('--build', 'build')), 'mewlark');
const mode = opt('--mode', 'asleep');
const rounds = Number(opt('--rounds', 3));
const seconds = Number(opt('--seconds', 15));
const on = opt('--on');
const off = opt('--off');
if (!on || !off) { console.error('--on and --off are both needed'); process.exit(2); }
if (!fs.existsSync(bin)) { console.error(`${bin} is not built`); process.exit(2); }

const SETUP = { awake: AWAKE, asleep: ASLEEP };
if (!SETUP[mode]) { console.error(`no mode ${mode}`); process.exit(2); }

// Run time (ns) and times put on a CPU of every thread of the tree, by thread id.
function snapshot(root) {
  const threads = new Map();
  for (const pid of tree(root)) {
    const kind = kindOf(pid, root);
    for (const t of threadSched(pid)) threads.set(t.tid, { key: `${kind}/${t.name}`, ns: t.ns, runs: t.runs });
  }
  return { threads, at: performance.now() };
}

function between(a, b) {
  const wall = (b.at - a.at) / 1000;
  const by = {};
  let all = 0;
  for (const [tid, t] of b.threads) {
    const s = a.threads.get(tid);
    if (!s) continue;
    const share = ((t.ns - s.ns) / 1e9 / wall) * 100;
    const wakes = (t.runs - s.runs) / wall;
    by[t.key] ||= { share: 0, wakes: 0 };
    by[t.key].share += share;
    by[t.key].wakes += wakes;
    all += share;
  }
  return { all, by };
}

const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const results = { off: [], on: [] };
const cleanups = [];
const s = await startSession({ after: (fn) => cleanups.push(fn) });
try {
  const app = await s.launch({ bin, debug: true });
  let page = await app.page('main');
  await waitFor(() => page.evaluate('typeof startupDone !== "undefined" && startupDone'), { what: 'start-up', timeout: 60_000 });
  await page.evaluate(SETUP[mode]);
  for (let r = 0; r < rounds; r++) {
    for (const side of ['off', 'on']) {
      page = await app.page('main');
      await page.evaluate(side === 'on' ? on : off);
      page.close();  // no DevTools session stays open while measuring
      await sleep(2000);
      const a = snapshot(app.pid);
      await sleep(seconds * 1000);
      const d = between(a, snapshot(app.pid));
      results[side].push(d);
      const top = Object.entries(d.by).filter(([, v]) => v.share >= 0.005 || v.wakes >= 1)
        .sort((x, y) => y[1].share - x[1].share).map(([k, v]) => `${k} ${v.share.toFixed(2)} %/${v.wakes.toFixed(0)}`);
      console.error(`round ${r + 1} ${side}: ${d.all.toFixed(2)} % [load ${load()}]\n  ${top.join(', ')}`);
    }
  }
  await app.stop();
} finally {
  for (const fn of cleanups) await fn();
}

console.log(`\n${mode}, ${rounds} rounds of ${seconds} s a side in one program, medians (share of one core / wake-ups a second):`);
for (const side of ['off', 'on']) {
  const keys = new Set(results[side].flatMap((d) => Object.keys(d.by)));
  const row = [...keys].map((k) => [k, median(results[side].map((d) => d.by[k]?.share ?? 0)), median(results[side].map((d) => d.by[k]?.wakes ?? 0))])
    .filter(([, sh, w]) => sh >= 0.005 || w >= 1).sort((x, y) => y[1] - x[1]);
  console.log(`${side}: ${median(results[side].map((d) => d.all)).toFixed(2)} %  ` + row.map(([k, sh, w]) => `${k} ${sh.toFixed(2)}/${w.toFixed(0)}`).join(', '));
}
