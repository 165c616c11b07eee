// The cat's own habits: CPU of the whole program's process tree over N s with the cat busy on its
// own (every 3 s the next habit of a round is made due, seeded random, pointer still), beside the same
// program awake and idle with every habit put off. A third run lets the mischief walk go too.
//   node bench/habits.mjs [--build DIR] [--seconds N]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { sleep, treeTicks } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const build = path.resolve(opt('--build', 'build'));
const seconds = Number(opt('--seconds', 60));
const HZ = 100;  // USER_HZ
if (!fs.existsSync(path.join(build, 'mewlark'))) { console.error(`${build}/mewlark is not built`); process.exit(2); }

const NEXT = ['nextTailAt', 'nextYawnAt', 'nextClawAt', 'nextShakeAt', 'nextBackupAt', 'nextStretchAt', 'nextPlayAt',
  'nextJumpAt', 'nextGroomAt', 'nextWanderAt', 'nextMisAt'];

// Same page set-up for every run: a seeded random, a full awake day, a log of the states entered.
const COMMON = `(() => {
  let a = 7;
  Math.random = function () {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  countdownMs = 240 * MIN;
  mood = 0.9;
  chaseCool = backupCool = Date.now() + 3600000;
  if (typeof markGuideSeen === 'function') markGuideSeen();
  window.__starts = {};
  const body = tickBody;
  let was = state;
  tickBody = function () { body(); if (state !== was) { __starts[state] = (__starts[state] || 0) + 1; was = state; } };
})()`;
const idle = `${NEXT.join(' = ')} = Date.now() + 1e9`;
// Every 3 s the next habit of a round makes itself due; the cat starts it at its first IDLE frame.
const ROUND = ['nextTailAt', 'nextStretchAt', 'nextYawnAt', 'nextPlayAt', 'nextClawAt', 'nextJumpAt', 'nextShakeAt',
  'nextGroomAt', 'nextWanderAt', 'nextBackupAt'];
const busy = (mischief) => `(() => {
  applyPlayerPreferences({ autoMove: true, mischief: ${mischief} });
  ${NEXT.join(' = ')} = Date.now() + 1e9;
  const round = ${JSON.stringify(mischief ? [...ROUND, 'nextMisAt'] : ROUND)};
  let i = 0;
  setInterval(function () {
    lastCurMove = Date.now() - 61000;   // the pointer rests: yawns, scratching, grooming, mischief
    const due = Date.now() - 1;
    switch (round[i++ % round.length]) {
      ${NEXT.map((n) => `case '${n}': ${n} = due; break;`).join('\n      ')}
    }
  }, 3000);
})()`;

async function cpu(label, setup) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  try {
    const app = await s.launch({ bin: path.join(build, 'mewlark'), debug: true });
    await app.waitForLine(/^\[mewlark:js\] /, { timeout: 60_000 });
    let main = await app.page('main');
    await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone'), { what: 'started', timeout: 30_000 });
    await main.evaluate(COMMON);
    await main.evaluate(setup);
    await main.close();   // no DevTools session stays open while measuring
    await sleep(3000);
    const t0 = { ticks: treeTicks(app.pid), at: performance.now() };
    await sleep(seconds * 1000);
    const t1 = { ticks: treeTicks(app.pid), at: performance.now() };
    main = await app.page('main');
    const starts = await main.evaluate('JSON.stringify(__starts)');
    await main.close();
    const drops = app.lines.filter((l) => l.text.includes('poop spawned at')).length;
    await app.stop();
    return { label, share: (100 * (t1.ticks - t0.ticks)) / HZ / ((t1.at - t0.at) / 1000), starts, drops };
  } finally {
    for (const fn of cleanups) await fn();
  }
}

const rows = [
  await cpu('awake, idle (every habit put off)', idle),
  await cpu('habits on, fast schedule, no mischief', busy(false)),
  await cpu('habits on, fast schedule, with mischief', busy(true)),
];
const date = new Date().toISOString().slice(0, 10);
console.log(`\n${seconds} s each (plus 3 s settling), ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}); share of one core\n`);
console.log('| | whole process tree | states entered (whole run) | droppings |');
console.log('|---|---|---|---|');
for (const r of rows) console.log(`| ${r.label} | ${r.share.toFixed(2)} % | ${r.starts} | ${r.drops} |`);
