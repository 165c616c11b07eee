// CPU share of the whole process tree while droppings steam: the cat asleep (its loop at 2 Hz, so
// the droppings' 420 ms frames stand out) with no dropping, then one, then five, in one session.
//   node bench/poop-cpu.mjs [--build DIR] [--seconds N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { sleep, treeTicks } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const bin = path.join(path.resolve(opt('--build', 'build')), 'mewlark');
const seconds = Number(opt('--seconds', 30));
if (!fs.existsSync(bin)) { console.error(`${bin} is not built`); process.exit(2); }
const HZ = 100;  // USER_HZ

const cleanups = [];
const s = await startSession({ after: (fn) => cleanups.push(fn) });
const rows = [];
try {
  const app = await s.launch({ bin });
  const main = await app.page('main');
  await waitFor(() => main.evaluate('startupDone === true'), { timeout: 60_000 });
  // Asleep far from where the droppings go; nothing on the main page asks for frames.
  await main.evaluate("moveTo(1500, GY).then(() => { state = 'SLEEP'; render(); return true; })");
  const shown = async () => (await app.pages()).filter((p) => /poop\.html$/.test(p.url)).length;
  const share = async () => {
    await sleep(3000);  // the new pages load and settle
    const t0 = { tree: treeTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const t1 = { tree: treeTicks(app.pid), at: performance.now() };
    return (100 * (t1.tree - t0.tree)) / HZ / ((t1.at - t0.at) / 1000);
  };
  let count = 0;
  for (const want of [0, 1, 5]) {
    for (; count < want; count++) {
      const r = await main.invoke('spawn_poop', { x: 100 + count * 80, y: 200 });
      if (!r.ok) throw new Error(`spawn_poop: ${r.value}`);
      await sleep(5);  // a new label each time
    }
    await waitFor(async () => (await shown()) === want, { timeout: 30_000, what: `${want} droppings` });
    rows.push([want, await share()]);
  }
  await app.stop();
} finally {
  for (const fn of cleanups) await fn();
}

const base = rows[0][1];
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${seconds} s each, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}); share of one core\n`);
console.log('| droppings | whole process tree | above none | per dropping |');
console.log('|---|---|---|---|');
for (const [n, v] of rows) {
  console.log(`| ${n} | ${v.toFixed(2)} % | ${n ? `${(v - base).toFixed(2)} %` : ''} | ${n ? `${((v - base) / n).toFixed(2)} %` : ''} |`);
}
