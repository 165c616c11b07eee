// Chat streaming: from a piece of the answer leaving the local chat service to its text in the main
// page's bubble, over a 200-piece answer (the real program, its relay, bridge and page), and the
// CPU share of the whole process tree while streaming against idle.
// node bench/chat-stream.mjs --build BUILD [--pieces N] [--gap MS]
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { startSession, waitFor } from '../tests/e2e/harness.mjs';
import { makeTestCa } from '../tests/support/fake-https.mjs';
import { sleep, treeTicks } from './proc.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const bin = path.join(path.resolve(arg('--build', 'build')), 'mewlark');
const pieces = Number(arg('--pieces', 200));
const gap = Number(arg('--gap', 25));
const HZ = 100;
const now = () => performance.timeOrigin + performance.now();

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-bench-chat-'));
const { dir: certDir, ca } = makeTestCa(path.join(work, 'ca'));
const sent = [];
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
      const text = `<${String(i).padStart(3, '0')}>喵`;
      sent[i] = now();
      res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`);
      i++;
      setTimeout(next, gap);
    };
    next();
  });
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));

const cleanups = [];
const s = await startSession({ after: (fn) => cleanups.push(fn) });
try {
  const app = await s.launch({ bin, env: { MEWLARK_CHAT_URL: `https://127.0.0.1:${server.address().port}`, SSL_CERT_FILE: ca } });
  const main = await app.page('main');
  await waitFor(() => main.evaluate(`typeof keyReady !== 'undefined' && typeof startChat === 'function'`), { timeout: 60_000 });
  // The key load has ended once the input has its prompt.
  await waitFor(() => main.evaluate(`chatin.placeholder !== ''`), { timeout: 60_000, what: 'the key load' });
  // Each piece's arrival, read where the page shows it: a mutation of the bubble's text.
  await main.evaluate(`(() => {
    window.__seen = [];
    new MutationObserver(() => {
      const t = performance.timeOrigin + performance.now();
      for (const m of bubble.textContent.matchAll(/<(\\d{3})>/g)) { const i = +m[1]; if (__seen[i] === undefined) __seen[i] = t; }
    }).observe(bubble, { childList: true, characterData: true, subtree: true });
    apiKey = 'sk-bench0123456789';
    return true;
  })()`);
  await sleep(3000);
  const idle0 = { t: treeTicks(app.pid), at: performance.now() };
  await sleep(pieces * gap);
  const idle1 = { t: treeTicks(app.pid), at: performance.now() };

  const run0 = { t: treeTicks(app.pid), at: performance.now() };
  await main.evaluate(`(() => { chatin.value = 'go'; sendChat(); return true; })()`);
  await waitFor(() => main.evaluate('!llmBusy && __seen.length === ' + pieces), { timeout: 120_000, what: 'the whole answer' });
  const run1 = { t: treeTicks(app.pid), at: performance.now() };
  const seen = await main.evaluate('__seen.slice()');
  await app.stop();

  const lat = seen.map((t, i) => t - sent[i]).sort((a, b) => a - b);
  const q = (p) => lat[Math.min(lat.length - 1, Math.floor(p * lat.length))];
  const share = (a, b) => ((100 * (b.t - a.t)) / HZ / ((b.at - a.at) / 1000));
  const date = new Date().toISOString().slice(0, 10);
  console.log(`\n${pieces} pieces, ${gap} ms apart, ${date}, ${os.cpus()[0]?.model ?? 'cpu'} (nproc ${os.availableParallelism?.() ?? os.cpus().length})\n`);
  console.log('| piece to bubble p50 | p99 | max | CPU streaming | CPU idle |');
  console.log('|---|---|---|---|---|');
  console.log(`| ${q(0.5).toFixed(2)} ms | ${q(0.99).toFixed(2)} ms | ${lat.at(-1).toFixed(2)} ms | ${share(run0, run1).toFixed(1)} % | ${share(idle0, idle1).toFixed(1)} % |`);
} finally {
  for (const fn of cleanups) await fn();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
