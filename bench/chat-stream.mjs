// Chat streaming: from a piece of the answer leaving the local chat service to its text in the main
// page's bubble, over a 200-piece answer (the real program, its relay, bridge and page), and the
// CPU share of the whole process tree while streaming against the same cat awake and idle (its own
// habits put off) just before. With --before DIR an earlier build runs in the same interleaved
// rounds; --split prints each round's share by process kind and by thread of the host and renderer.
// node bench/chat-stream.mjs --build BUILD [--before DIR] [--rounds N] [--pieces N] [--gap MS] [--burst N]
//   [--split] [--metrics]
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { makeTestCa } from '../tests/support/fake-https.mjs';
import { AWAKE } from './cat-states.mjs';
import { cpuTicks, kindOf, median, sleep, threadTicks, tree } from './proc.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const builds = { after: path.resolve(arg('--build', 'build')) };
if (arg('--before', null)) builds.before = path.resolve(arg('--before'));
const rounds = Number(arg('--rounds', 1));
const pieces = Number(arg('--pieces', 200));
const gap = Number(arg('--gap', 25));
// --burst N: N pieces in one write, every N × gap ms (services often send several events at once).
const burst = Number(arg('--burst', 1));
const split = process.argv.includes('--split');
// --metrics: the page's own counters over the answer (layouts, style recalculations, script and task time).
const metrics = process.argv.includes('--metrics');
const HZ = 100;
const now = () => performance.timeOrigin + performance.now();


const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-bench-chat-'));
const { dir: certDir, ca } = makeTestCa(path.join(work, 'ca'));
let sent = [];
const server = https.createServer({
  key: fs.readFileSync(path.join(certDir, 'server.key')),
  cert: fs.readFileSync(path.join(certDir, 'server.pem')),
}, (req, res) => {
  req.resume();
  req.on('end', () => {
    res.setHeader('content-type', 'text/event-stream');
    res.flushHeaders();
    let i = 0;
    const next = () => {
      if (i === pieces) { res.end('data: [DONE]\n\n'); return; }
      let out = '';
      for (const end = Math.min(pieces, i + burst); i < end; i++) {
        const text = `<${String(i).padStart(3, '0')}>喵`;
        sent[i] = now();
        out += `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
      }
      res.write(out);
      setTimeout(next, gap * burst);
    };
    next();
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

function snapshot(root) {
  const kinds = {};
  const threads = {};
  let all = 0;
  for (const pid of tree(root)) {
    const t = cpuTicks(`/proc/${pid}/stat`);
    all += t;
    const k = kindOf(pid, root);
    kinds[k] = (kinds[k] || 0) + t;
    if (k === 'host' || k === 'renderer') {
      for (const [name, v] of Object.entries(threadTicks(pid))) threads[`${k}:${name}`] = (threads[`${k}:${name}`] || 0) + v;
    }
  }
  return { all, kinds, threads, at: performance.now() };
}

function shares(a, b) {
  const s = (t) => (100 * t) / HZ / ((b.at - a.at) / 1000);
  const diff = (x, y) => Object.fromEntries(Object.keys(y).map((k) => [k, s(y[k] - (x[k] || 0))]));
  return { tree: s(b.all - a.all), kinds: diff(a.kinds, b.kinds), threads: diff(a.threads, b.threads) };
}

async function oneRun(bin) {
  const cleanups = [];
  const s = await startSession({ after: (fn) => cleanups.push(fn) });
  try {
    const app = await s.launch({ bin, env: { MEWLARK_CHAT_URL: `https://127.0.0.1:${server.address().port}`, SSL_CERT_FILE: ca } });
    const main = await app.page('main');
    await waitFor(() => main.evaluate(`typeof startupDone !== 'undefined' && startupDone && typeof keyReady !== 'undefined'`), { timeout: 60_000, what: 'start-up' });
    // The key load has ended once the input has its prompt.
    await waitFor(() => main.evaluate(`chatin.placeholder !== ''`), { timeout: 60_000, what: 'the key load' });
    // Each piece's arrival, read where the page shows it: a mutation of the bubble's text.
    await main.evaluate(`(() => {
      window.__seen = [];
      let from = 0;
      new MutationObserver(() => {
        const t = performance.timeOrigin + performance.now();
        const text = bubble.textContent;
        if (text.length < from) from = 0;
        for (const m of text.slice(from).matchAll(/<(\\d{3})>/g)) { const i = +m[1]; if (__seen[i] === undefined) __seen[i] = t; }
        from = Math.max(0, text.length - 5);
      }).observe(bubble, { childList: true, characterData: true, subtree: true });
      apiKey = 'sk-bench0123456789';
      return true;
    })()`);
    await main.evaluate(AWAKE);
    await sleep(3000);
    const idle0 = snapshot(app.pid);
    await sleep(pieces * gap);
    const idle = shares(idle0, snapshot(app.pid));

    sent = [];
    const counters = async () => {
      if (!metrics) return {};
      return Object.fromEntries((await main.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    };
    if (metrics) await main.send('Performance.enable');
    const m0 = await counters();
    const run0 = snapshot(app.pid);
    await main.evaluate(`(() => { chatin.value = 'go'; sendChat(); return true; })()`);
    await waitFor(() => main.evaluate('!llmBusy && __seen.length === ' + pieces), { timeout: 120_000, what: 'the whole answer' });
    const run = shares(run0, snapshot(app.pid));
    const m1 = await counters();
    if (metrics) {
      console.error('  page over the answer: ' + ['LayoutCount', 'RecalcStyleCount', 'LayoutDuration', 'RecalcStyleDuration', 'ScriptDuration', 'TaskDuration']
        .map((k) => `${k} ${(m1[k] - m0[k]).toFixed(k.endsWith('Count') ? 0 : 3)}`).join(', '));
    }
    const seen = await main.evaluate('__seen.slice()');
    await app.stop();
    const lat = seen.map((t, i) => t - sent[i]).sort((a, b) => a - b);
    const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
    return { idle, run, p50: q(0.5), p99: q(0.99), max: lat.at(-1) };
  } finally {
    for (const fn of cleanups) await fn();
  }
}

const load = () => os.loadavg().map((x) => x.toFixed(1)).join(' ');
const loads = [load()];
const results = {};
try {
  for (let r = 0; r < rounds; r++) {
    for (const [name, dir] of Object.entries(builds)) {
      const out = await oneRun(path.join(dir, 'mewlark'));
      (results[name] ||= []).push(out);
      console.error(`round ${r + 1} ${name}: streaming ${out.run.tree.toFixed(1)} %, idle ${out.idle.tree.toFixed(1)} %, ` +
        `p50 ${out.p50.toFixed(1)} ms, p99 ${out.p99.toFixed(1)} ms [load ${load()}]`);
      if (split) {
        for (const [label, x] of [['streaming', out.run], ['idle', out.idle]]) {
          console.error(`  ${label} processes: ` + Object.entries(x.kinds).filter(([, v]) => v >= 0.05).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', '));
          const top = Object.entries(x.threads).filter(([, v]) => v >= 0.2).sort((a, b) => b[1] - a[1]);
          console.error(`  ${label} threads: ` + top.map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', '));
        }
      }
    }
    loads.push(load());
  }
} finally {
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}

const date = new Date().toISOString().slice(0, 10);
console.log(`\n${pieces} pieces, ${gap} ms apart${burst > 1 ? ` (${burst} per write)` : ''}, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length}), ` +
  `${rounds} interleaved round(s), medians; load average during the run: ${loads.join(' → ')}\n`);
console.log('| build | piece to bubble p50 | p99 | max | CPU streaming | CPU awake idle | ratio |');
console.log('|---|---|---|---|---|---|---|');
for (const [name, list] of Object.entries(results)) {
  const m = (f) => median(list.map(f));
  console.log(`| ${name} | ${m((x) => x.p50).toFixed(2)} ms | ${m((x) => x.p99).toFixed(2)} ms | ${m((x) => x.max).toFixed(2)} ms | ` +
    `${m((x) => x.run.tree).toFixed(1)} % | ${m((x) => x.idle.tree).toFixed(1)} % | ${m((x) => x.run.tree / x.idle.tree).toFixed(2)}× |`);
}
