// CPU share of the whole process tree while droppings steam: the cat asleep (its loop at 2 Hz, so
// the droppings' 420 ms frames stand out) with no dropping, then one, then five, in one session.
// Also the CPU time and the thread wake-ups each change of picture costs (five droppings against
// none), which move less with the machine's load than the share does; then the private memory of
// each process kind before the first dropping and 8 s after twenty droppings were cleaned away.
//   node bench/poop-cpu.mjs [--build DIR] [--before DIR] [--rounds N] [--seconds N]
// --before runs an earlier build's program in the same rounds, alternating with this one; medians.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { median, sleep, tree } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const builds = [['this build', path.resolve(opt('--build', 'build'))]];
if (opt('--before', null)) builds.unshift(['earlier build', path.resolve(opt('--before', null))]);
const seconds = Number(opt('--seconds', 30));
const rounds = Number(opt('--rounds', 1));
const STEAM_MS = 420;
for (const [, dir] of builds) {
  if (!fs.existsSync(path.join(dir, 'mewlark'))) { console.error(`${dir}/mewlark is not built`); process.exit(2); }
}

// CPU nanoseconds (schedstat) and context switches of every thread of the tree.
function usage(root) {
  let ns = 0;
  let wakes = 0;
  for (const pid of tree(root)) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch {}
    for (const tid of tids) {
      try {
        ns += Number(fs.readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
        const st = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
        wakes += Number(st.match(/^voluntary_ctxt_switches:\s+(\d+)/m)[1]) + Number(st.match(/^nonvoluntary_ctxt_switches:\s+(\d+)/m)[1]);
      } catch {}
    }
  }
  return { ns, wakes, at: performance.now() };
}

// Private memory (MiB) by process kind: pages no other process maps, so other programs do not move it.
function privateByKind(root) {
  const out = { all: 0 };
  for (const pid of tree(root)) {
    try {
      const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      let kib = 0;
      for (const f of ['Private_Clean', 'Private_Dirty']) kib += Number((t.match(new RegExp(`^${f}:\\s+(\\d+) kB`, 'm')) || [, 0])[1]);
      const kind = pid === root ? 'host' : (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').match(/--type=([\w-]+)/) || [, 'other'])[1];
      out[kind] = (out[kind] || 0) + kib / 1024;
      out.all += kib / 1024;
    } catch {}
  }
  return out;
}

async function oneSession(bin) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  const rows = {};
  try {
    const app = await s.launch({ bin });
    const main = await app.page('main');
    await waitFor(() => main.evaluate('startupDone === true'), { timeout: 60_000 });
    // Asleep far from where the droppings go; nothing on the main page asks for frames.
    await main.evaluate("moveTo(1500, GY).then(() => { state = 'SLEEP'; render(); return true; })");
    const shown = async () => (await app.pages()).filter((p) => /poop\.html$/.test(p.url)).length;
    const measure = async () => {
      app.closePages();  // no DevTools session open while measuring
      await sleep(3000);  // the new pages load and settle
      const a = usage(app.pid);
      await sleep(seconds * 1000);
      const b = usage(app.pid);
      const wall = (b.at - a.at) / 1000;
      return { share: (100 * (b.ns - a.ns)) / 1e9 / wall, wakesPerS: (b.wakes - a.wakes) / wall };
    };
    let count = 0;
    await sleep(3000);
    rows.memBefore = privateByKind(app.pid);
    for (const want of [0, 1, 5]) {
      const m = await app.page('main');
      for (; count < want; count++) {
        const r = await m.invoke('spawn_poop', { x: 100 + count * 80, y: 200 });
        if (!r.ok) throw new Error(`spawn_poop: ${r.value}`);
        await sleep(5);  // a new label each time
      }
      await waitFor(async () => (await shown()) === want, { timeout: 30_000, what: `${want} droppings` });
      rows[want] = await measure();
    }
    // Twenty at once, then every one cleaned as a click would.
    const m = await app.page('main');
    for (; count < 20; count++) {
      const r = await m.invoke('spawn_poop', { x: 100 + (count % 10) * 80, y: 200 + Math.floor(count / 10) * 80 });
      if (!r.ok) throw new Error(`spawn_poop: ${r.value}`);
      await sleep(5);
    }
    await waitFor(async () => (await shown()) === 20, { timeout: 60_000, what: '20 droppings' });
    await sleep(2000);
    for (const p of await app.pages()) {
      if (!/poop\.html$/.test(p.url)) continue;
      await (await app.pageFor(p.target)).evaluate('(document.images[0].click(), true)').catch(() => {});
    }
    await waitFor(async () => (await shown()) === 0, { timeout: 60_000, what: 'the droppings gone' });
    app.closePages();
    await sleep(8000);
    rows.memAfter = privateByKind(app.pid);
    await app.stop();
  } finally {
    for (const fn of cleanups) await fn();
  }
  return rows;
}

const results = builds.map(() => []);
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const loads = [load()];
for (let r = 0; r < rounds; r++) {
  for (let b = 0; b < builds.length; b++) {
    const rows = await oneSession(path.join(builds[b][1], 'mewlark'));
    results[b].push(rows);
    console.error(`round ${r + 1} ${builds[b][0]}: ${[0, 1, 5].map((n) => `${n}: ${rows[n].share.toFixed(2)} %`).join(', ')} [load ${load()}]`);
  }
  loads.push(load());
}

const date = new Date().toISOString().slice(0, 10);
console.log(`\n${rounds} round(s) of ${seconds} s each, medians, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}); ` +
  `share of one core; load average (1, 5, 15 min): ${loads.join(' → ')}\n`);
console.log('| build | droppings | whole process tree | above none | per dropping | per change of picture |');
console.log('|---|---|---|---|---|---|');
const changesPerS = 1000 / STEAM_MS;
for (let b = 0; b < builds.length; b++) {
  const med = (f) => median(results[b].map(f));
  const base = med((x) => x[0].share);
  for (const n of [0, 1, 5]) {
    const v = med((x) => x[n].share);
    const perChange = n ? med((x) => (((x[n].share - x[0].share) / 100) * 1e6) / (n * changesPerS)) : 0;
    const wakes = n ? med((x) => (x[n].wakesPerS - x[0].wakesPerS) / (n * changesPerS)) : 0;
    console.log(`| ${builds[b][0]} | ${n} | ${v.toFixed(2)} % | ${n ? `${(v - base).toFixed(2)} %` : ''} | ${n ? `${((v - base) / n).toFixed(2)} %` : ''} | ` +
      `${n ? `${perChange.toFixed(0)} µs CPU, ${wakes.toFixed(1)} thread wake-ups` : ''} |`);
  }
}
console.log('\nPrivate memory before the first dropping and 8 s after twenty were cleaned away (medians, MiB):\n');
console.log('| build | whole tree | host | renderer |');
console.log('|---|---|---|---|');
for (let b = 0; b < builds.length; b++) {
  const med = (f) => median(results[b].map(f));
  const cell = (k) => `${med((x) => x.memBefore[k] || 0).toFixed(1)} → ${med((x) => x.memAfter[k] || 0).toFixed(1)} (+${med((x) => (x.memAfter[k] || 0) - (x.memBefore[k] || 0)).toFixed(1)})`;
  console.log(`| ${builds[b][0]} | ${cell('all')} | ${cell('host')} | ${cell('renderer')} |`);
}
