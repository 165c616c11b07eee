// The program's footprint beside the shell's bare page, measured interleaved in one run: share of
// one core of the whole process tree (and of each process kind and poller thread) and PSS, for
// the bare page still and with the scene's per-frame breathing, the cat awake and idle (its own
// habits put off) and asleep; then what the ball at rest, one dropping, listening with the key up
// and a streamed chat answer add, and the memory after droppings, the ball and the panels are gone.
//   node bench/footprint.mjs [--build DIR] [--rounds N] [--seconds N] [--modes a,b,...] [--split] [--wakeups]
//   modes: bare, breathing, awake, asleep, ball, dropping, memory (all by default); soak (only when
//   named: the program for --minutes N (20), the pointer moving every 20 ms and a right click on the
//   cat each minute, memory read each minute; prints the trend). With --before DIR, memory and soak
//   also run the earlier build's program (soak after this one's, memory right after this one's); also the
//   modes bare-before, awake-before, asleep-before, dropping-before, memory-before (interleaved).
//   --wakeups: also each thread's wake-ups a second, by process kind (load-independent)
//   --exact: CPU from each thread's run time in schedstat (ns) in place of stat's 10 ms ticks
//   Floors in the bare page (only when named): bare-timer (an empty 16 ms timer grid like the cat's frame
//   clock), breathing-timer (the bare breathing driven from that timer), bare-blink (a 6 px square changing
//   every 420 ms, a dropping's rate), bare-pieces (text appended every 25 ms, a chat stream's rate).
// Each measurement has its own Xvfb and HOME and a DevTools port (closed while measuring); medians.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { makeTestCa } from '../tests/support/fake-https.mjs';
import { AWAKE, ASLEEP } from './cat-states.mjs';
import { cpuTicks, kindOf, median, pssKiB, sleep, threadSched, threadTicks, tree, treeWakeups } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const build = path.resolve(opt('--build', 'build'));
const rounds = Number(opt('--rounds', opt('--runs', 3)));
const seconds = Number(opt('--seconds', 30));
const split = argv.includes('--split');
const wakeups = argv.includes('--wakeups');
const exact = argv.includes('--exact');
// Extra Chromium switches for every launch, to try one out: --chromium-flags '--a --b'.
const extraFlags = opt('--chromium-flags', '');
const HZ = 100;  // USER_HZ
const bins = { program: path.join(build, 'mewlark'), probe: path.join(build, 'shell_probe') };
for (const b of Object.values(bins)) if (!fs.existsSync(b)) { console.error(`${b} is not built`); process.exit(2); }

// Run time of a process's live threads in ticks, by thread name (--exact): schedstat counts
// nanoseconds, where stat's ticks round a share of a few tenths of a percent to nothing or 0.05.
function runTicks(pid) {
  const out = {};
  for (const t of threadSched(pid)) out[t.name] = (out[t.name] || 0) + (t.ns * HZ) / 1e9;
  return out;
}
const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);

function snapshot(root) {
  const kinds = {};
  let all = 0;
  for (const pid of tree(root)) {
    const t = exact ? sum(runTicks(pid)) : cpuTicks(`/proc/${pid}/stat`);
    all += t;
    const k = kindOf(pid, root);
    kinds[k] = (kinds[k] || 0) + t;
  }
  // With --exact the renderers' threads too, for the split.
  const rthreads = {};
  if (exact) {
    for (const pid of tree(root)) {
      if (kindOf(pid, root) !== 'renderer') continue;
      for (const [n, t] of Object.entries(runTicks(pid))) rthreads[n] = (rthreads[n] || 0) + t;
    }
  }
  return { all, kinds, threads: exact ? runTicks(root) : threadTicks(root), rthreads, wakes: wakeups ? treeWakeups(root, kindOf) : null, at: performance.now() };
}

function shares(a, b) {
  const wall = (b.at - a.at) / 1000;
  const s = (t) => (100 * t) / HZ / wall;
  const kinds = {};
  for (const k of Object.keys(b.kinds)) kinds[k] = s(b.kinds[k] - (a.kinds[k] || 0));
  const threads = {};
  for (const k of Object.keys(b.threads)) threads[k] = s(b.threads[k] - (a.threads[k] || 0));
  const rthreads = {};
  for (const k of Object.keys(b.rthreads)) rthreads[k] = s(b.rthreads[k] - (a.rthreads[k] || 0));
  let wakes = null;
  if (b.wakes) {
    wakes = {};
    for (const k of Object.keys(b.wakes)) if (k in a.wakes) wakes[k] = (b.wakes[k] - a.wakes[k]) / wall;
  }
  return { tree: s(b.all - a.all), kinds, threads, rthreads, wakes };
}

// PSS once it has settled: two readings 1 s apart within 1 %.
async function settledPss(pid) {
  let prev = pssKiB(pid);
  for (let i = 0; i < 20; i++) {
    await sleep(1000);
    const cur = pssKiB(pid);
    if (Math.abs(cur.kib - prev.kib) <= prev.kib * 0.01) return cur;
    prev = cur;
  }
  return prev;
}

async function measureWindow(app) {
  const a = snapshot(app.pid);
  await sleep(seconds * 1000);
  return shares(a, snapshot(app.pid));
}

async function mainPage(app) {
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { what: 'start-up', timeout: 60_000 });
  return main;
}

// One measurement in a session of its own. body(app, s) does the set-up and returns extra fields.
async function session(bin, args, body, env = {}) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  try {
    const app = await s.launch({ bin, args, debug: true,
      env: extraFlags ? { QTWEBENGINE_CHROMIUM_FLAGS: `${s.env.QTWEBENGINE_CHROMIUM_FLAGS} ${extraFlags}`, ...env } : env });
    await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
    const out = await body(app, s);
    await app.stop();
    return out;
  } finally {
    for (const fn of cleanups) await fn();
  }
}

// ready(app): the main page once it can take the set-up (the bare page has no start-up to wait for).
const still = (bin, args, setup, ready = mainPage) => () => session(bin, args, async (app) => {
  if (setup) {
    const main = await ready(app);
    await main.evaluate(setup);
    main.close();   // no DevTools session stays open while measuring
  }
  await sleep(5000);
  const pss = await settledPss(app.pid);
  const cpu = await measureWindow(app);
  return { ...cpu, pss: pss.kib / 1024, procs: pss.procs };
});

const MODES = {
  bare: still(bins.probe, ['--bare']),
  breathing: still(bins.probe, ['--bare', '--breathing']),
  awake: still(bins.program, [], AWAKE),
  asleep: still(bins.program, [], ASLEEP),
};
// What the 60 Hz frame timer and the breathing's picture changes cost by themselves in the bare
// page, whatever the cat's own work: an empty 16 ms timer grid like the cat's frame clock, and the
// bare page's breathing driven from that timer instead of animation frames.
const TIMER_GRID = `(() => { let next = 0; const P = 16;
  globalThis.__grid = (fn) => { const t = performance.now();
    next = next && t - next < P ? next + P : t + P; setTimeout(() => fn(performance.now()), next - t); };
  return true; })()`;
const bareEval = (args, js) => still(bins.probe, args, js, (app) => app.page('main'));
MODES['bare-timer'] = bareEval(['--bare'], `${TIMER_GRID} && (function f() { __grid(f); })(), true`);
MODES['breathing-timer'] = bareEval(['--bare', '--breathing'],
  `${TIMER_GRID} && (window.requestAnimationFrame = (fn) => { __grid(fn); return 0; }, true)`);
// The cheapest picture changes at a dropping's and a chat stream's rates in the bare page: a 6 px
// square changing colour every 420 ms, and a piece of text appended every 25 ms.
const CHANGE_EVERY = (ms, change) => `(() => { const d = document.createElement('div');
  d.style.cssText = 'position:absolute;left:8px;top:8px;width:120px;font:14px sans-serif;color:#333;background:#fff8';
  document.body.appendChild(d); let n = 0; setInterval(() => { ${change} n++; }, ${ms}); return true; })()`;
MODES['bare-blink'] = bareEval(['--bare'], CHANGE_EVERY(420, "d.style.width = d.style.height = '6px'; d.style.background = n % 3 ? '#a86' : '#864';"));
MODES['bare-pieces'] = bareEval(['--bare'], CHANGE_EVERY(25, "if (n % 200 === 0) d.textContent = ''; d.appendChild(document.createTextNode('喵字 ' + (n % 10)));"));
// An earlier build in the same rounds (--before DIR): modes bare-before, awake-before, asleep-before.
const before = opt('--before', null);
if (before) {
  MODES['bare-before'] = still(path.join(path.resolve(before), 'shell_probe'), ['--bare']);
  MODES['breathing-before'] = still(path.join(path.resolve(before), 'shell_probe'), ['--bare', '--breathing']);
  MODES['awake-before'] = still(path.join(path.resolve(before), 'mewlark'), [], AWAKE);
  MODES['asleep-before'] = still(path.join(path.resolve(before), 'mewlark'), [], ASLEEP);
}

// The cat awake, then the same session with something added: the share above the cat alone.
const added = (prepare, extraEnv = {}, bin = bins.program) => () => session(bin, [], async (app, s) => {
  const main = await mainPage(app);
  await main.evaluate(AWAKE);
  main.close();
  await sleep(3000);
  const base = await measureWindow(app);
  const label = await prepare(app, s);
  await sleep(3000);
  const withIt = await measureWindow(app);
  return { base: base.tree, tree: withIt.tree, above: withIt.tree - base.tree, label };
}, extraEnv);

async function oneDropping(app) {
  const main = await mainPage(app);
  const r = await main.invoke('spawn_poop', { x: 1500, y: 200 });
  if (!r.ok) throw new Error(`spawn_poop: ${r.value}`);
  await waitFor(async () => (await app.pages()).some((p) => /poop\.html$/.test(p.url)), { timeout: 30_000, what: 'the dropping' });
  main.close();
}

const EXTRAS = {
  // The ball out and asleep on the floor, the cat moved out of its reach.
  ball: added(async (app) => {
    const main = await mainPage(app);
    await main.evaluate('moveTo(100, 100).then(() => startToy()).then(() => true)');
    const yarn = await app.page('yarn');
    await waitFor(() => yarn.evaluate(`document.getElementById('ball').dataset.sleeping === 'true'`), { timeout: 30_000, what: 'the ball asleep' });
    yarn.close();
    main.close();
  }),
  // One steaming dropping.
  dropping: added(oneDropping),
};
// The earlier build's dropping and memory after use, in the same rounds: modes dropping-before, memory-before.
if (before) EXTRAS['dropping-before'] = added(oneDropping, {}, path.join(path.resolve(before), 'mewlark'));

// Memory after use: droppings, the ball and the panels come and go; PSS before and after.
function pssByKind(root) {
  const out = {};
  for (const pid of tree(root)) {
    try {
      const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      const k = kindOf(pid, root);
      if (m) out[k] = Math.round(((out[k] || 0) + Number(m[1]) / 1024) * 10) / 10;
    } catch {}
  }
  return out;
}

async function memoryAfterUse(bin = bins.program) {
  return session(bin, [], async (app) => {
    const main = await mainPage(app);
    await main.evaluate(AWAKE);
    await sleep(3000);
    const before = await settledPss(app.pid);
    const privBefore = Object.values(privateByKind(app.pid)).reduce((a, b) => a + b, 0);
    if (split) console.error('memory before: ' + JSON.stringify(pssByKind(app.pid)) + ', private ' + JSON.stringify(privateByKind(app.pid)));
    let peak = 0;
    for (let round = 0; round < 3; round++) {
      for (let i = 0; i < 5; i++) {
        const r = await main.invoke('spawn_poop', { x: 300 + i * 90, y: 200 + round * 60 });
        if (!r.ok) throw new Error(`spawn_poop: ${r.value}`);
        await sleep(5);
      }
      await waitFor(async () => (await app.pages()).filter((p) => /poop\.html$/.test(p.url)).length === 5, { timeout: 30_000, what: 'five droppings' });
      await main.evaluate('startToy().then(() => true)');
      for (const panel of ['openSettings', 'openGuide', 'openPomoPanel', 'openBelly']) {
        await main.evaluate(`Promise.resolve(${panel}()).then(() => true)`);
        await sleep(600);
        await main.evaluate('(closeOverlaysExcept(null), syncInteractive(), fitWindow(), true)');
      }
      await sleep(2000);
      peak = Math.max(peak, pssKiB(app.pid).kib);
      for (const p of await app.pages()) {
        if (!/poop\.html$/.test(p.url)) continue;
        const page = await app.pageFor(p.target);
        await page.evaluate('(document.images[0].click(), true)').catch(() => {});
      }
      await main.evaluate('putAwayYarn().then(() => true)');
      await waitFor(async () => (await app.pages()).filter((p) => /poop\.html$/.test(p.url)).length === 0, { timeout: 30_000, what: 'the droppings gone' });
    }
    app.closePages();
    await sleep(8000);
    const after = await settledPss(app.pid);
    if (split) console.error('memory after: ' + JSON.stringify(pssByKind(app.pid)) + ', private ' + JSON.stringify(privateByKind(app.pid)));
    // Later again: idle clips let go of their pipelines after a while, and then the audio process ends.
    await sleep(22000);
    const later = await settledPss(app.pid);
    const privLater = Object.values(privateByKind(app.pid)).reduce((a, b) => a + b, 0);
    if (split) console.error('memory 30 s after: ' + JSON.stringify(pssByKind(app.pid)) + ', private ' + JSON.stringify(privateByKind(app.pid)));
    return { before: before.kib / 1024, peak: peak / 1024, after: after.kib / 1024, later: later.kib / 1024, privBefore, privLater };
  });
}

// Private memory (Private_Clean + Private_Dirty) per process kind, MiB: what each process holds alone,
// whatever else on the machine shares the libraries.
function privateByKind(root) {
  const out = {};
  for (const pid of tree(root)) {
    try {
      const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const g = (k) => Number((t.match(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm')) || [0, 0])[1]) / 1024;
      const k = kindOf(pid, root);
      out[k] = Math.round(((out[k] || 0) + g('Private_Clean') + g('Private_Dirty')) * 10) / 10;
    } catch {}
  }
  return out;
}

// Least-squares slope of ys over xs.
function slope(xs, ys) {
  const n = xs.length;
  const mx = xs.reduce((a, b) => a + b, 0) / n;
  const my = ys.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  for (let i = 0; i < n; i++) { num += (xs[i] - mx) * (ys[i] - my); den += (xs[i] - mx) ** 2; }
  return den ? num / den : 0;
}

// An hour of use in little: the pointer never rests (a move every 20 ms along a loop over the
// desktop), a right click on the cat each minute (the menu closed again), memory read each minute.
async function soak(bin, minutes) {
  return session(bin, [], async (app, s) => {
    const main = await mainPage(app);
    main.close();
    await sleep(10000);
    const id = await s.x.windowByName('Mewlark');
    const xdo = (args) => new Promise((resolve) => spawn('xdotool', args, { env: s.env, stdio: 'ignore' }).on('exit', resolve));
    const rows = [];
    const read = (min) => {
      const row = { min, pss: pssKiB(app.pid).kib / 1024, priv: privateByKind(app.pid) };
      row.privAll = Object.values(row.priv).reduce((a, b) => a + b, 0);
      rows.push(row);
      console.error(`soak ${path.basename(path.dirname(bin))} minute ${min}: PSS ${row.pss.toFixed(1)} MiB, private ${row.privAll.toFixed(1)} MiB ` +
        `${JSON.stringify(row.priv)} [load ${load()}]`);
    };
    read(0);
    for (let m = 1; m <= minutes; m++) {
      // One xdotool a minute: 2900 moves 20 ms apart.
      const moves = [];
      for (let i = 0; i < 2900; i++) {
        const a = i / 90;
        moves.push('mousemove', String(Math.round(960 + 700 * Math.cos(a))), String(Math.round(540 + 400 * Math.sin(a * 1.3))), 'sleep', '0.02');
      }
      await xdo(moves);
      const g = await s.x.geometry(id);
      await xdo(['mousemove', String(g.x + Math.round(g.width / 2)), String(g.y + g.height - 60), 'sleep', '0.3', 'click', '3',
        'sleep', '1', 'key', 'Escape', 'mousemove', '100', '100', 'click', '1']);
      read(m);
    }
    return rows;
  });
}

const want = (opt('--modes', 'bare,breathing,awake,asleep,ball,dropping,memory')).split(',');
const results = {};
const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const loads = [load()];
for (let r = 0; r < rounds; r++) {
  for (const m of want) {
    const fn = MODES[m] || EXTRAS[m];
    if (!fn) continue;
    const out = await fn();
    (results[m] ||= []).push(out);
    console.error(`round ${r + 1} ${m}: ${out.tree.toFixed(2)} %${out.pss ? `, PSS ${out.pss.toFixed(1)} MiB` : ''}${out.above !== undefined ? ` (above the cat alone ${out.above.toFixed(2)} %)` : ''} [load ${load()}]`);
    if (split && out.kinds) {
      console.error('  processes: ' + Object.entries(out.kinds).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', '));
      const top = Object.entries(out.threads).filter(([, v]) => v >= 0.05).sort((a, b) => b[1] - a[1]);
      console.error('  host threads: ' + top.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', '));
      const rtop = Object.entries(out.rthreads || {}).filter(([, v]) => v >= 0.02).sort((a, b) => b[1] - a[1]);
      if (rtop.length) console.error('  renderer threads: ' + rtop.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', '));
    }
    if (out.wakes) {
      const top = Object.entries(out.wakes).filter(([, v]) => v >= 0.5).sort((a, b) => b[1] - a[1]);
      console.error('  wake-ups a second: ' + top.map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', '));
    }
  }
  loads.push(load());
}
// With memory-before: the two builds alternate, once per round, and the medians are shown.
const memPairs = [];
if (before && want.includes('memory-before')) {
  for (let r = 0; r < rounds; r++) {
    const b = await memoryAfterUse(path.join(path.resolve(before), 'mewlark'));
    const a = await memoryAfterUse();
    memPairs.push({ a, b });
    console.error(`round ${r + 1} memory (PSS; private): earlier build ${b.before.toFixed(1)} → ${b.later.toFixed(1)} MiB; ${b.privBefore.toFixed(1)} → ${b.privLater.toFixed(1)} MiB, this build ${a.before.toFixed(1)} → ${a.later.toFixed(1)} MiB; ${a.privBefore.toFixed(1)} → ${a.privLater.toFixed(1)} MiB [load ${load()}]`);
  }
}
const mem = want.includes('memory') && !memPairs.length ? await memoryAfterUse() : null;
// The earlier build's memory after use, right after this one's (--before DIR).
const memBefore = want.includes('memory') && before && !memPairs.length ? await memoryAfterUse(path.join(path.resolve(before), 'mewlark')) : null;
const soaks = [];
if (want.includes('soak')) {
  const minutes = Number(opt('--minutes', 20));
  soaks.push(['this build', await soak(bins.program, minutes)]);
  if (before) soaks.push(['before', await soak(path.join(path.resolve(before), 'mewlark'), minutes)]);
}

const med = (m, f) => (results[m] ? median(results[m].map(f)) : NaN);
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}), Xvfb, no GPU; ` +
  `${rounds} interleaved rounds of ${seconds} s, medians; load average (1, 5, 15 min) during the run: ${loads.join(' → ')}\n`);
console.log('| | share of one core | ratio | PSS | ratio |');
console.log('|---|---|---|---|---|');
const bare = med('bare', (x) => x.tree);
const breath = med('breathing', (x) => x.tree);
const barePss = med('bare', (x) => x.pss);
for (const m of ['bare', 'breathing', 'bare-timer', 'breathing-timer', 'bare-blink', 'bare-pieces', 'awake', 'asleep', 'bare-before', 'breathing-before', 'awake-before', 'asleep-before']) {
  if (!results[m]) continue;
  const cpu = med(m, (x) => x.tree);
  const ratio = m.startsWith('awake') || m.endsWith('-timer') || m === 'bare-pieces' ? `${(cpu / breath).toFixed(2)}× breathing bare` : m.startsWith('asleep') ? `+${(cpu - bare).toFixed(2)} points over still bare` : '';
  const pss = med(m, (x) => x.pss);
  console.log(`| ${m} | ${cpu.toFixed(2)} % | ${ratio} | ${pss.toFixed(1)} MiB | ${(pss / barePss).toFixed(2)} |`);
}
for (const m of ['awake', 'asleep', 'awake-before', 'asleep-before']) {
  if (!results[m]) continue;
  const t = (name) => med(m, (x) => x.threads[name] || 0);
  console.log(`| ${m}: cursor poller thread | ${t('mewlark-cursor').toFixed(2)} % | | | |`);
  console.log(`| ${m}: keyboard poller thread | ${t('mewlark-keys').toFixed(2)} % | | | |`);
}
for (const m of ['ball', 'dropping', 'dropping-before']) {
  if (!results[m]) continue;
  console.log(`| ${m}, above the cat alone | +${med(m, (x) => x.above).toFixed(2)} % | (cat alone ${med(m, (x) => x.base).toFixed(2)} %) | | |`);
}
for (const [name, m] of [['this build', mem], ['before', memBefore]]) {
  if (!m) continue;
  console.log(`\n${name}: PSS after three rounds of 5 droppings, the ball and the panels: before ${m.before.toFixed(1)} MiB, ` +
    `peak ${m.peak.toFixed(1)} MiB, after 8 s ${m.after.toFixed(1)} MiB (${((m.after / m.before - 1) * 100).toFixed(1)} %), ` +
    `after 30 s ${m.later.toFixed(1)} MiB (${((m.later / m.before - 1) * 100).toFixed(1)} %); private memory ` +
    `${m.privBefore.toFixed(1)} → ${m.privLater.toFixed(1)} MiB after 30 s (${((m.privLater / m.privBefore - 1) * 100).toFixed(1)} %)`);
}
for (const [name, rows] of soaks) {
  const late = rows.filter((r) => r.min >= rows[rows.length - 1].min / 2);
  const perHour = (f) => slope(late.map((r) => r.min), late.map(f)) * 60;
  const first = rows[1] || rows[0];
  const last = rows[rows.length - 1];
  console.log(`\nSoak, ${name}, ${last.min} min (pointer moving every 20 ms, a right click each minute): PSS ${rows[0].pss.toFixed(1)} at start, ` +
    `${first.pss.toFixed(1)} after 1 min, ${last.pss.toFixed(1)} MiB at the end (${Math.min(...rows.map((r) => r.pss)).toFixed(1)}–` +
    `${Math.max(...rows.map((r) => r.pss)).toFixed(1)}); private ${rows[0].privAll.toFixed(1)} → ${first.privAll.toFixed(1)} → ${last.privAll.toFixed(1)} MiB; ` +
    `trend over the second half ${perHour((r) => r.pss) >= 0 ? '+' : ''}${perHour((r) => r.pss).toFixed(1)} MiB/h PSS, ` +
    `${perHour((r) => r.privAll) >= 0 ? '+' : ''}${perHour((r) => r.privAll).toFixed(1)} MiB/h private`);
  for (const k of Object.keys(last.priv)) {
    console.log(`  ${k}: private ${rows[0].priv[k] ?? 0} → ${first.priv[k] ?? 0} → ${last.priv[k]} MiB`);
  }
}
for (const [name, pick] of [['earlier build', (p) => p.b], ['this build', (p) => p.a]]) {
  if (!memPairs.length) break;
  const m = (f) => median(memPairs.map((p) => f(pick(p))));
  console.log(`PSS after three rounds of 5 droppings, the ball and the panels, ${name} (medians of ${memPairs.length}): ` +
    `before ${m((x) => x.before).toFixed(1)} MiB, peak ${m((x) => x.peak).toFixed(1)} MiB, after 8 s ${m((x) => x.after).toFixed(1)} MiB ` +
    `(${m((x) => (x.after / x.before - 1) * 100).toFixed(1)} %), after 30 s ${m((x) => x.later).toFixed(1)} MiB (${m((x) => (x.later / x.before - 1) * 100).toFixed(1)} %); ` +
    `private memory ${m((x) => x.privBefore).toFixed(1)} → ${m((x) => x.privLater).toFixed(1)} MiB (${m((x) => (x.privLater / x.privBefore - 1) * 100).toFixed(1)} %)`);
}
