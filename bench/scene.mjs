// The cat scene: one render and one hit-mask build (p50/p99, in the running program), start to the
// first drawn cat against the bare page, and idle CPU of the program, the bare page and the bare
// page with the scene's per-frame breathing.
//   node bench/scene.mjs [--build DIR] [--runs N] [--seconds N]
// Every launch has its own Xvfb (no compositor) and HOME, and a DevTools port (both sides alike).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession } from '../tests/e2e/harness.mjs';
import { median, sleep, treeTicks } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const build = path.resolve(opt('--build', 'build'));
const runs = Number(opt('--runs', 5));
const seconds = Number(opt('--seconds', 20));
const bins = { program: path.join(build, 'mewlark'), probe: path.join(build, 'shell_probe') };
for (const b of Object.values(bins)) if (!fs.existsSync(b)) { console.error(`${b} is not built`); process.exit(2); }
const HZ = 100;
const KINDS = {
  program: { bin: bins.program, args: [] },
  bare: { bin: bins.probe, args: ['--bare'] },
  breathing: { bin: bins.probe, args: ['--bare', '--breathing'] },
};

async function session(kind, fn) {
  const cleanups = [];
  const s = await startSession({ after: (f) => cleanups.push(f) });
  try {
    const app = await s.launch({ bin: KINDS[kind].bin, args: KINDS[kind].args });
    return await fn(app, s);
  } finally {
    for (const f of cleanups) await f();
  }
}

const pct = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };

// Spawn to the first frame with the cat drawn, from the page's own paint record (read once the
// DevTools connection is up, so attaching costs nothing here): the largest contentful paint of the
// idle cat image. The bare page paints nothing visible: its time is its first line (script run).
async function firstDrawn(kind) {
  return session(kind, async (app) => {
    if (kind === 'bare') {
      const first = await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
      return first.line.at - app.spawnedAt;
    }
    const page = await app.page('main');
    const at = await page.evaluate(`new Promise((resolve) => {
      new PerformanceObserver((list) => {
        const e = list.getEntries().find((x) => x.element && x.element.id === 'imIdle');
        if (e) resolve(performance.timeOrigin + (e.renderTime || e.startTime));
      }).observe({ type: 'largest-contentful-paint', buffered: true });
      setTimeout(() => resolve(null), 5000);
    })`, { timeout: 30_000 });
    return at === null ? NaN : at - (performance.timeOrigin + app.spawnedAt);
  });
}

async function costs() {
  return session('program', async (app) => {
    const page = await app.page('main');
    await app.waitForLine(/^\[mewlark:js\] mask /, { timeout: 60_000 });
    const r = await page.evaluate(`(async () => {
      const idle = [], change = [], mask = [];
      for (let i = 0; i < 300; i++) {
        await new Promise((r) => requestAnimationFrame(r));
        let t = performance.now(); state = 'IDLE'; render(); idle.push(performance.now() - t);
        t = performance.now(); state = i % 2 ? 'SLEEP' : 'IDLE'; render(); change.push(performance.now() - t);
      }
      state = 'IDLE'; render();
      for (let i = 0; i < 30; i++) { const t = performance.now(); await buildMask(); mask.push(performance.now() - t); }
      return { idle, change, mask };
    })()`, { timeout: 120_000 });
    return r;
  });
}

async function idleCpu(kind) {
  return session(kind, async (app) => {
    await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
    await sleep(4000);
    const t0 = { ticks: treeTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const t1 = { ticks: treeTicks(app.pid), at: performance.now() };
    return (100 * (t1.ticks - t0.ticks)) / HZ / ((t1.at - t0.at) / 1000);
  });
}

const c = await costs();
const starts = { program: [], bare: [] };
await firstDrawn('program');
await firstDrawn('bare');
for (let i = 0; i < runs; i++) for (const k of ['program', 'bare']) starts[k].push(await firstDrawn(k));
const cpu = {};
for (const k of ['program', 'bare', 'breathing']) cpu[k] = await idleCpu(k);

const ms = (x) => `${x.toFixed(3)} ms`;
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}), Xvfb, no GPU\n`);
console.log('| measure | p50 | p99 |');
console.log('|---|---|---|');
console.log(`| render, idle (breathing) | ${ms(pct(c.idle, 0.5))} | ${ms(pct(c.idle, 0.99))} |`);
console.log(`| render, state change | ${ms(pct(c.change, 0.5))} | ${ms(pct(c.change, 0.99))} |`);
console.log(`| buildMask incl. set_mask | ${ms(pct(c.mask, 0.5))} | ${ms(pct(c.mask, 0.99))} |`);
const sp = median(starts.program);
const sb = median(starts.bare);
console.log(`\nstart to first drawn cat (median of ${runs}): ${sp.toFixed(0)} ms; bare page's first line ${sb.toFixed(0)} ms; ratio ${(sp / sb).toFixed(2)}`);
console.log(`idle CPU over ${seconds} s, whole tree: program ${cpu.program.toFixed(2)} %, bare ${cpu.bare.toFixed(2)} %, bare + breathing ${cpu.breathing.toFixed(2)} %`);
