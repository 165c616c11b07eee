// CPU share of the whole process tree with the yarn ball: the cat alone at rest (no ball), the
// ball kept rolling (batted through the host about every 0.8 s), and the ball asleep on the floor.
//   node bench/yarn-cpu.mjs [--build DIR] [--seconds N]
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

async function measure(mode) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  let batting = null;
  try {
    const app = await s.launch({ bin });
    const main = await app.page('main');
    await waitFor(() => main.evaluate('startupDone === true'), { timeout: 60_000 });
    // The cat high up and out of the ball's reach, so only the ball moves.
    await main.evaluate('moveTo(100, 100).then(() => true)');
    if (mode !== 'cat') {
      await main.evaluate('startToy().then(() => true)');
      const yarn = await app.page('yarn');
      await waitFor(() => yarn.evaluate(`document.getElementById('ball').dataset.sleeping === 'true'`), { timeout: 30_000 });
      if (mode === 'rolling') {
        let dir = 1;
        batting = setInterval(() => {
          dir = -dir;
          main.evaluate(`latestBall ? mewlarkHost.invokeCommand('bat_yarn', { expectedX: latestBall.x, expectedY: latestBall.y, direction: ${dir} }).then(() => true) : false`).catch(() => {});
        }, 800);
      }
    }
    await sleep(3000);  // let start-up work finish
    const t0 = { tree: treeTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const t1 = { tree: treeTicks(app.pid), at: performance.now() };
    clearInterval(batting);
    batting = null;
    await app.stop();
    return (100 * (t1.tree - t0.tree)) / HZ / ((t1.at - t0.at) / 1000);
  } finally {
    clearInterval(batting);
    for (const fn of cleanups) await fn();
  }
}

const cat = await measure('cat');
const rolling = await measure('rolling');
const asleep = await measure('asleep');
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${seconds} s each, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}); share of one core\n`);
console.log('| | whole process tree | above the cat alone |');
console.log('|---|---|---|');
for (const [name, v] of [['cat alone at rest', cat], ['ball rolling', rolling], ['ball asleep on the floor', asleep]])
  console.log(`| ${name} | ${v.toFixed(2)} % | ${(v - cat).toFixed(2)} % |`);
