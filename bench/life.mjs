// The cat's frame: cost of one tickBody over a scripted minute in headless chromium (real clock,
// pointer samples every 16 ms, typing at 8 keys/s in bursts, sequences and sleep on a schedule);
// then CPU of the whole program over N s awake idle and asleep, beside the shell's bare page.
//   node bench/life.mjs [--build DIR] [--seconds N] [--cpu-only]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startBrowser } from '../tests/browser/harness.mjs';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { sleep, treeTicks } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const build = path.resolve(opt('--build', 'build'));
const seconds = Number(opt('--seconds', 60));
const HZ = 100;  // USER_HZ
const pct = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };

async function frameCost() {
  const browser = await startBrowser();
  try {
    const p = await browser.open('index.html', { answers: { 'window:outer_position': { value: { x: 800, y: 775 } } } });
    await p.page.waitForFunction('typeof hostStarted !== "undefined" && hostStarted');
    await p.page.evaluate(`(() => {
      window.__cost = [];
      const body = tickBody;
      tickBody = function () { const t = performance.now(); try { body(); } finally { window.__cost.push(performance.now() - t); } };
    })()`);
    const end = Date.now() + seconds * 1000;
    let i = 0;
    let nextKey = Date.now();
    let nextScene = Date.now() + 5000;
    const scenes = ["startSeq('DIZZY')", "state = 'KNEADING'", "startSeq('LOVE')", "state = 'SLEEP'; accumMs = 0; render()",
      "poke()", "startSeq('BACKUP'); backupDir = -1", "state = 'STRETCH'; stretchUntil = Date.now() + 1800"];
    while (Date.now() < end) {
      const x = 400 + 600 * Math.sin(i / 40);
      const y = 700 + 200 * Math.cos(i / 55);
      await p.emit('global-cursor', [x, y, x - 800, y - 775, 0]);
      if (Date.now() >= nextKey) {
        const burst = Math.floor(Date.now() / 4000) % 2 === 0;
        if (burst) { await p.emit('kbd-activity', true); await p.emit('kbd-tap', true); await p.emit('kbd-activity', false); }
        nextKey += 125;
      }
      if (Date.now() >= nextScene) { await p.page.evaluate(scenes[Math.floor(i / 7) % scenes.length]).catch(() => {}); nextScene += 5000; }
      i++;
      await sleep(16);
    }
    const cost = await p.page.evaluate('window.__cost');
    await p.close();
    return { frames: cost.length, mean: cost.reduce((a, b) => a + b, 0) / cost.length, p50: pct(cost, 0.5), p99: pct(cost, 0.99), max: Math.max(...cost) };
  } finally {
    await browser.close();
  }
}

// Share of one core of the process tree over the measuring window; setup runs over DevTools first.
async function cpu(label, { probe = false, setup = null } = {}) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  try {
    const bin = probe ? path.join(build, 'shell_probe') : path.join(build, 'mewlark');
    const app = await s.launch({ bin, args: probe ? ['--bare'] : [], debug: true });   // every run alike
    await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
    if (setup) {
      const main = await app.page('main');
      await waitFor(() => main.evaluate('typeof hostStarted !== "undefined" && hostStarted'), { what: 'started', timeout: 30_000 });
      await main.evaluate(setup);
      await main.close();   // no DevTools session stays open while measuring
    }
    await sleep(3000);
    const t0 = { ticks: treeTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const t1 = { ticks: treeTicks(app.pid), at: performance.now() };
    await app.stop();
    return { label, share: (100 * (t1.ticks - t0.ticks)) / HZ / ((t1.at - t0.at) / 1000) };
  } finally {
    for (const fn of cleanups) await fn();
  }
}

const cost = argv.includes('--cpu-only') ? null : await frameCost();
// performance.now() is coarsened to 100 µs in the page, so p50/p99 come in 0.1 ms steps; the mean is finer.
if (cost) console.log(`tickBody over ${seconds} s: ${cost.frames} frames, mean ${(cost.mean * 1000).toFixed(1)} µs, p50 ${(cost.p50 * 1000).toFixed(1)} µs, p99 ${(cost.p99 * 1000).toFixed(1)} µs, max ${cost.max.toFixed(2)} ms`);
if (!fs.existsSync(path.join(build, 'mewlark'))) { console.error(`${build}/mewlark is not built`); process.exit(2); }
const rows = [
  await cpu('bare page (shell_probe --bare)', { probe: true }),
  await cpu('cat awake, idle', { setup: 'countdownMs = 240 * MIN' }),
  await cpu('cat asleep', { setup: "state = 'SLEEP'; accumMs = 0; render()" }),
];
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${seconds} s each, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}); share of one core\n`);
console.log('| | whole process tree |');
console.log('|---|---|');
for (const r of rows) console.log(`| ${r.label} | ${r.share.toFixed(2)} % |`);
