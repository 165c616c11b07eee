// Pages in headless Debian chromium (playwright-core), served from ui/ on a fixed fake origin, running
// over the program's own host bridge (src/shell/page_bridge.js) on a fake Qt WebChannel.
//
//   import { startBrowser } from './harness.mjs';
//   const browser = await startBrowser();          // once per test file (before/after hooks)
//   const test = pageTests();                      // node:test's test, a few of the file's at once
//   const p = await browser.open('index.html', { label: 'main', answers: { key_load: { value: 'k' } } });
//   await p.waitForCall('js_log', (args) => /init/.test(args.msg));
//   await p.emit('llm-chunk', { text: 'hi' });     // a host event, through the bridge, to the listeners
//   p.errors                                       // uncaught page errors, as texts
//   await p.close(); await browser.close();
//
// The fake channel's `host` object records every call the bridge sends as { name, args }: commands
// under their own name, shell operations under theirs ('window:set_size', 'event:listen', ...).
// Answers, by name:
//   { value: v }  resolve with v          { error: 'text' }  reject with the text
//   { hold: true } stay pending until p.settle(callIndex, { value } | { error })
// Commands without an answer resolve null; shell operations have plausible defaults (a 190x305
// window at 100,100 on one 1920x1080 monitor, the context's scale). p.emit('window:moved', ...)
// reaches currentWindow.onMoved, as the shell's notification does.
//
// open(path, options): path is relative to ui/. options:
//   label ('main'), answers ({}), bridge (true: the real bridge over the fake channel; false: no
//   host at all), viewport ({ width: 190, height: 305 }), deviceScaleFactor (1), storage ({ key:
//   value } put in localStorage before the page's scripts run), files ({ '/path': Buffer|string }
//   extra or replacement files served on the origin), monitor (the current_monitor answer),
//   clock (a start time, or { time, paused: true }: installs Playwright's clock, which drives Date,
//   new Date(), timers and animation frames; p.clock.runFor / fastForward / resume control it, and
//   __testClock.runFor(ms) inside the page steps it in loops), seed (a number: Math.random
//   becomes a seeded generator), storageThrows (web storage throws from the start),
//   reducedMotion ('reduce' | 'no-preference').
// Chromium runs with the autoplay policy the program sets (no user gesture needed for sound).
// Page handle: page (playwright Page), calls(name?) -> [{ name, args }], waitForCall(name, pred?,
// timeout?) -> args of the first matching call (pred: a function of args, serialised and run in the
// page), emit(event, payload), setAnswer(name, answer), settle(index, answer),
// setStorageThrows(on), clock, errors, console ([{ type, text }]), requests (paths asked for),
// notFound (paths answered 404), close().
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test as nodeTest } from 'node:test';
import { chromium } from 'playwright-core';
import { HOST_OPS } from '../node/harness.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const UI = path.join(ROOT, 'ui');
export const ORIGIN = 'http://mewlark.localhost';
export const CHROMIUM = '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml', '.mp3': 'audio/mpeg',
  '.m4a': 'audio/mp4', '.wav': 'audio/wav', '.txt': 'text/plain', '.woff2': 'font/woff2',
};

// The program lets pages play sound without a user gesture (PlaybackRequiresUserGesture off).
export const LAUNCH_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'];
export const BRIDGE = fs.readFileSync(path.join(ROOT, 'src/shell/page_bridge.js'), 'utf8');

export function chromiumMissing() {
  return fs.existsSync(CHROMIUM) ? null : `${CHROMIUM} is not installed`;
}

// Runs in the page before its own scripts, before the real bridge (src/shell/page_bridge.js): a fake
// Qt WebChannel whose `host` object answers like the shell. Must stay self-contained (serialised).
function fakeChannel(opts) {
  const calls = [];
  const answers = Object.assign({}, opts.answers);
  const held = new Map();
  const eventHandlers = [];
  const answerHandlers = [];
  const defaults = {
    'window:outer_position': { value: { x: 100, y: 100 } },
    'window:inner_size': { value: { width: 190, height: 305 } },
    'window:outer_size': { value: { width: 190, height: 305 } },
    'window:scale_factor': { value: opts.monitor.scaleFactor },
    'window:is_visible': { value: true },
    'window:current_monitor': { value: opts.monitor },
    'window:available_monitors': { value: [opts.monitor] },
    'autostart:is_enabled': { value: false },
  };
  const reply = (id, ok, value) => {
    const json = JSON.stringify(value === undefined ? null : value);
    for (const fn of answerHandlers.slice()) fn(id, ok, json);
  };
  function receive(name, argsJson, id) {
    const index = calls.length;
    calls.push({ name: name, args: JSON.parse(argsJson) });
    const a = answers[name] || defaults[name] || { value: null };
    if (a.hold) { held.set(index, id); return; }
    // Answers arrive later, as over the real channel; a microtask, so a paused page clock holds none.
    Promise.resolve().then(() => ('error' in a ? reply(id, false, a.error) : reply(id, true, a.value)));
  }
  const host = {
    invoke: receive,
    shellOp: receive,
    answered: { connect: (fn) => answerHandlers.push(fn) },
    hostEvent: { connect: (fn) => eventHandlers.push(fn) },
  };
  window.__mewlarkLabel = opts.label;
  window.__mewlarkOps = opts.ops;
  window.qt = { webChannelTransport: { send() {}, onmessage: null } };
  window.QWebChannel = function (transport, ready) { Promise.resolve().then(() => ready({ objects: { host: host } })); };
  // The test's side, reached through page.evaluate.
  Object.defineProperty(window, '__fakeHost', {
    value: {
      calls,
      setAnswer: (name, a) => { answers[name] = a; },
      settle: (index, a) => {
        if (!held.has(index)) throw new Error('call ' + index + ' is not held');
        const id = held.get(index);
        held.delete(index);
        'error' in a ? reply(id, false, a.error) : reply(id, true, a.value);
      },
      emit: (name, payload) => {
        const json = JSON.stringify(payload === undefined ? null : payload);
        for (const fn of eventHandlers.slice()) fn(name, json);
      },
    },
  });
}

// Page-wide test controls installed before any page script: a seeded Math.random and web
// storage that throws while window.__storageThrows is set.
function pageControls(opts) {
  if (opts.seed !== null) {
    let a = opts.seed >>> 0;
    Math.random = function () {
      a = (a + 0x6d2b79f5) >>> 0;
      let t = a;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  window.__storageThrows = !!opts.storageThrows;
  for (const m of ['getItem', 'setItem', 'removeItem', 'clear', 'key']) {
    const real = Storage.prototype[m];
    Storage.prototype[m] = function () {
      if (window.__storageThrows) throw new DOMException('storage is off', 'SecurityError');
      return real.apply(this, arguments);
    };
  }
}

// A file's tests each open their own pages, so they can run side by side on the file's one browser:
//   const test = pageTests();   // then test(name, options, fn) as with node:test
// The files themselves run in parallel too (node --test --test-concurrency), so a file keeps to a
// few tests at a time; MEWLARK_PAGE_TESTS sets how many.
export const PAGE_TESTS = Math.max(1, Number(process.env.MEWLARK_PAGE_TESTS) || 3);

export function pageTests(concurrency = PAGE_TESTS) {
  let queue = null;
  return (...args) => {
    if (!queue) {
      queue = [];
      // Registered once the file's top level has run, inside one suite that runs them concurrently.
      describe(path.basename(process.argv[1] ?? 'pages'), { concurrency }, async () => {
        await new Promise((resolve) => setImmediate(resolve));
        for (const a of queue) nodeTest(...a);
      });
    }
    queue.push(args);
  };
}

export async function startBrowser() {
  const missing = chromiumMissing();
  if (missing) throw new Error(missing);
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS });
  const open = async (pagePath, options = {}) => openPage(browser, pagePath, options);
  return { browser, open, close: () => browser.close() };
}

async function openPage(browser, pagePath, options) {
  const {
    label = 'main', answers = {}, bridge = true, viewport = { width: 190, height: 305 },
    deviceScaleFactor = 1, storage = null, files = {}, clock = null, seed = null, storageThrows = false,
    reducedMotion = 'no-preference', monitor = null,
  } = options;
  const context = await browser.newContext({ viewport, deviceScaleFactor, reducedMotion });
  const page = await context.newPage();
  const handle = { page, context, errors: [], console: [], requests: [], notFound: [] };
  page.on('pageerror', (e) => handle.errors.push(String(e && e.stack || e)));
  page.on('console', (m) => handle.console.push({ type: m.type(), text: m.text() }));

  // Nothing leaves the machine: the fake origin is served from ui/, everything else is refused.
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
    const rel = decodeURIComponent(url.pathname);
    handle.requests.push(rel);
    let body = files[rel];
    if (body === undefined) {
      const file = path.join(UI, rel);
      if (file.startsWith(UI + path.sep) && fs.existsSync(file) && fs.statSync(file).isFile()) body = fs.readFileSync(file);
    }
    if (body === undefined) {
      handle.notFound.push(rel);
      return route.fulfill({ status: 404, contentType: 'text/plain', body: 'not found' });
    }
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(rel)] ?? 'application/octet-stream', body });
  });

  if (clock !== null) {
    const c = typeof clock === 'object' && !(clock instanceof Date) ? clock : { time: clock };
    // A paused clock starts a little earlier and is then moved to its time, never backwards.
    await page.clock.install({ time: c.paused ? +c.time - 60_000 : c.time });
    if (c.paused) await page.clock.pauseAt(c.time);
    // For loops that step the clock many times: `await __testClock.runFor(ms)` in a page function
    // runs the same clock as p.clock.runFor(ms), without a round trip per step. (Unlike p.clock's
    // calls it is not replayed into a reloaded page.)
    await page.addInitScript(() => {
      Object.defineProperty(window, '__testClock', {
        value: {
          runFor(ms) {
            // Playwright's page side of its clock; p.clock.runFor ends in the same call.
            if (!globalThis.__pwClock) throw new Error('the page clock is not installed');
            return globalThis.__pwClock.controller.runFor(ms);
          },
        },
      });
    });
  }
  await page.addInitScript({ content: `(${pageControls})(${JSON.stringify({ seed, storageThrows })});` });
  if (storage) {
    await page.addInitScript((entries) => {
      if (!sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
    }, storage);
  }
  if (bridge) {
    const mon = monitor || {
      name: 'Xvfb-0', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } }, scaleFactor: deviceScaleFactor,
    };
    await page.addInitScript({ content: `(${fakeChannel})(${JSON.stringify({ label, answers, monitor: mon, ops: HOST_OPS })});\n${BRIDGE}` });
  }

  handle.calls = async (name) => {
    const all = await page.evaluate(() => window.__fakeHost.calls);
    return name ? all.filter((c) => c.name === name) : all;
  };
  handle.waitForCall = async (name, pred = null, timeout = 60_000) => {
    const src = pred ? String(pred) : null;
    const h = await page.waitForFunction(([n, s]) => {
      // eslint-disable-next-line no-new-func
      const test = s ? new Function(`return (${s});`)() : () => true;
      const c = window.__fakeHost && window.__fakeHost.calls.find((x) => x.name === n && test(x.args));
      return c ? c.args : undefined;
    }, [name, src], { timeout, polling: 20 });
    return h.jsonValue();
  };
  handle.emit = (event, payload) => page.evaluate(([e, p]) => window.__fakeHost.emit(e, p), [event, payload]);
  handle.setAnswer = (name, a) => page.evaluate(([n, x]) => window.__fakeHost.setAnswer(n, x), [name, a]);
  handle.settle = (index, a) => page.evaluate(([i, x]) => window.__fakeHost.settle(i, x), [index, a]);
  handle.setStorageThrows = (on) => page.evaluate((x) => { window.__storageThrows = x; }, !!on);
  handle.clock = page.clock;
  handle.close = () => context.close();

  // Every request passes the route above; on a busy machine a page of many images loads slowly.
  await page.goto(`${ORIGIN}/${pagePath}`, { waitUntil: 'load', timeout: 180_000 });
  return handle;
}
