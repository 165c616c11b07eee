// The page's cost per piece of a long streamed answer: headless chromium with the real main page,
// answers sent piece by piece through the host bridge to the chat's listener, one piece after
// another (no frame between them, as when pieces come faster than frames). In each page two first
// answers (5,000 and 40,000 pieces) warm the page's code and heap up; then five answers of 4,000
// pieces (the baseline: their median, as one garbage collection weighs on so short an answer) and
// one of 40,000 are timed whole. The figure is the time per piece of the long answer against the
// short one's: 1.0 means the cost of a piece does not grow with the text already shown, 10 that it
// grows with it (the whole answer costs the square of its length). The one layout after each answer
// is timed apart. With --before REV the page files of that git revision are measured in the same
// interleaved rounds.
//   node bench/answer-pieces.mjs [--runs N] [--before REV]
import { execFileSync } from 'node:child_process';
import { startBrowser, ROOT } from '../tests/browser/harness.mjs';
import { median } from './proc.mjs';

const argv = process.argv.slice(2);
const opt = (name, def) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : def; };
const rounds = Number(opt('--runs', 3));
const before = opt('--before', null);
const SHORT = 4_000, LONG = 40_000, SHORTS = 5;
const WARM_UP = [5_000, LONG];

// The page files of a revision, served in place of the working tree's.
function filesOf(rev) {
  const git = (...args) => execFileSync('git', ['-C', ROOT, ...args], { maxBuffer: 64 << 20 });
  const files = {};
  for (const name of git('ls-tree', '-r', '--name-only', rev, 'ui/').toString().split('\n')) {
    if (/\.(js|html|css)$/.test(name)) files['/' + name.slice('ui/'.length)] = git('show', `${rev}:${name}`);
  }
  return files;
}

// Short pieces as a chat service sends them, now and then a picture asked for with U+FE0F.
const PIECES = ['喵', '呜~', '，', '今天', ' ', 'ok', '❤️', '的', '小', '鱼干', '。\n', '😺'];

// Milliseconds of script for each answer of the given lengths, and of the layout after it.
async function measure(browser, files, lengths) {
  const p = await browser.open('index.html', { seed: 3, files, answers: { key_load: { value: 'sk-bench0123456789' }, ask_brain: { hold: true } } });
  try {
    await p.waitForCall('key_load');
    await p.page.evaluate(() => keyReady);
    await p.page.evaluate(() => openChat());
    await p.page.waitForFunction(() => chatOpen);
    const out = [];
    for (const n of lengths) {
      const asked = (await p.calls('ask_brain')).length;
      await p.page.fill('#chatin', '讲个很长的故事');
      await p.page.press('#chatin', 'Enter');
      await p.page.waitForFunction((k) => window.__fakeHost.calls.filter((c) => c.name === 'ask_brain').length > k, asked);
      const request = (await p.calls('ask_brain')).at(-1).args.request;
      out.push(await p.page.evaluate(([request, n, list]) => {
        const start = performance.now();
        for (let i = 0; i < n; i++) window.__fakeHost.emit('llm-chunk', { request, text: list[i % list.length] });
        const script = performance.now() - start;
        void bubble.scrollHeight;  // the one layout of it all
        const layout = performance.now() - start - script;
        window.__fakeHost.emit('llm-done', { request });
        return { script, layout };
      }, [request, n, PIECES]));
    }
    return out;
  } finally {
    await p.close();
  }
}

const builds = { 'this tree': {} };
if (before) builds[before] = filesOf(before);
const results = Object.fromEntries(Object.keys(builds).map((k) => [k, []]));
const us = (ms, n) => (ms * 1000 / n).toFixed(2);
const browser = await startBrowser();
try {
  for (let r = 0; r < rounds; r++) {
    for (const [name, files] of Object.entries(builds)) {
      const timed = (await measure(browser, files, [...WARM_UP, ...Array(SHORTS).fill(SHORT), LONG])).slice(WARM_UP.length);
      const long = timed.pop();
      const short = { script: median(timed.map((t) => t.script)), layout: median(timed.map((t) => t.layout)) };
      const m = { short, long, ratio: (long.script / LONG) / (short.script / SHORT) };
      results[name].push(m);
      console.log(`round ${r + 1} ${name}: ${us(short.script, SHORT)} µs/piece over ${SHORT}, ` +
        `${us(long.script, LONG)} µs/piece over ${LONG} (${m.ratio.toFixed(2)}×); layout ${short.layout.toFixed(1)} / ${long.layout.toFixed(1)} ms`);
    }
  }
} finally {
  await browser.close();
}
console.log(`\nmedians of ${rounds} rounds:`);
console.log(`| page | per piece, ${SHORT.toLocaleString('en')} pieces | per piece, ${LONG.toLocaleString('en')} pieces | ratio | ` +
  `${LONG.toLocaleString('en')} pieces in all | layout after them |`);
console.log('|---|---|---|---|---|---|');
for (const [name, ms] of Object.entries(results)) {
  const med = (f) => median(ms.map(f));
  console.log(`| ${name} | ${us(med((m) => m.short.script), SHORT)} µs | ${us(med((m) => m.long.script), LONG)} µs | ` +
    `**${med((m) => m.ratio).toFixed(2)}** | ${(med((m) => m.long.script) / 1000).toFixed(2)} s | ${med((m) => m.long.layout).toFixed(0)} ms |`);
}
