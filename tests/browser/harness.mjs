// Pages in headless Debian chromium (playwright-core), served from ui/ on a fixed fake origin, with a
// fake host bridge in place of the shell's.
//
//   import { startBrowser } from './harness.mjs';
//   const browser = await startBrowser();          // once per test file (before/after hooks)
//   const p = await browser.open('index.html', { label: 'main', answers: { key_load: { value: 'k' } } });
//   await p.waitForCall('js_log', (args) => /init/.test(args.msg));
//   await p.emit('llm-chunk', { text: 'hi' });     // a host event to the page's listeners
//   p.errors                                       // uncaught page errors, as texts
//   await p.close(); await browser.close();
//
// The fake `mewlarkHost` has the shape of src/shell/page_bridge.js. Every call is recorded as
// { name, args }: commands under their own name, shell operations under theirs ('window:set_size',
// 'event:listen', 'autostart:enable', ...). Answers, by name:
//   { value: v }  resolve with v          { error: 'text' }  reject with the text
//   { hold: true } stay pending until p.settle(callIndex, { value } | { error })
// Commands without an answer resolve null; shell operations have plausible defaults (a 190x305
// window at 100,100 on one 1920x1080 monitor, scale 1). Event names starting "window:" are refused
// by listenEvent, as by the real bridge; p.emit('window:moved', ...) reaches currentWindow.onMoved.
//
// open(path, options): path is relative to ui/. options:
//   label ('main'), answers ({}), bridge (true: install the fake host; false: no host at all),
//   viewport ({ width: 190, height: 305 }), deviceScaleFactor (1), storage ({ key: value } put in
//   localStorage before the page's scripts run), files ({ '/path': Buffer|string } extra or
//   replacement files served on the origin).
// Page handle: page (playwright Page), calls(name?) -> [{ name, args }], waitForCall(name, pred?,
// timeout?) -> args of the first matching call (pred: a function of args, serialised and run in the
// page), emit(event, payload), setAnswer(name, answer),
// settle(index, answer), errors, console ([{ type, text }]), requests (paths asked for),
// notFound (paths answered 404), close().
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const UI = path.join(ROOT, 'ui');
export const ORIGIN = 'http://mewlark.localhost';
export const CHROMIUM = '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.json': 'application/json', '.png': 'image/png', '.svg': 'image/svg+xml', '.mp3': 'audio/mpeg',
  '.m4a': 'audio/mp4', '.wav': 'audio/wav', '.txt': 'text/plain', '.woff2': 'font/woff2',
};

export const LAUNCH_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run'];

export function chromiumMissing() {
  return fs.existsSync(CHROMIUM) ? null : `${CHROMIUM} is not installed`;
}

// Runs in the page before its own scripts. Must stay self-contained (it is serialised).
function fakeBridge(opts) {
  const calls = [];
  const answers = Object.assign({}, opts.answers);
  const held = new Map();
  const listeners = new Map();
  const defaults = {
    'window:outer_position': { value: { x: 100, y: 100 } },
    'window:inner_size': { value: { width: 190, height: 305 } },
    'window:outer_size': { value: { width: 190, height: 305 } },
    'window:scale_factor': { value: 1 },
    'window:is_visible': { value: true },
    'window:current_monitor': { value: opts.monitor },
    'window:available_monitors': { value: [opts.monitor] },
    'autostart:is_enabled': { value: false },
  };
  function call(name, args) {
    const index = calls.length;
    // Recorded as the real bridge would send it: JSON text, read back.
    calls.push({ name: name, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
    const a = answers[name] || defaults[name] || { value: null };
    if (a.hold) return new Promise((resolve, reject) => held.set(index, { resolve, reject }));
    return 'error' in a ? Promise.reject(a.error) : Promise.resolve(a.value === undefined ? null : a.value);
  }
  function listen(name, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    return call('event:listen', { event: name }).then(() => {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      const entry = (e) => handler(e);
      set.add(entry);
      return () => { set.delete(entry); };
    });
  }
  const op = (name) => (a) => call(name, a);
  const win = Object.freeze({
    label: opts.label,
    outerPosition: op('window:outer_position'),
    innerSize: op('window:inner_size'),
    outerSize: op('window:outer_size'),
    scaleFactor: op('window:scale_factor'),
    isVisible: op('window:is_visible'),
    currentMonitor: op('window:current_monitor'),
    setPosition: (p) => call('window:set_position', { x: p.x, y: p.y }),
    setSize: (s) => call('window:set_size', { width: s.width, height: s.height }),
    show: op('window:show'),
    hide: op('window:hide'),
    setFocus: op('window:set_focus'),
    startDragging: op('window:start_dragging'),
    onMoved: (h) => listen('window:moved', h),
    onFileDragEnter: (h) => listen('window:file-drag-enter', h),
    onFileDrop: (h) => listen('window:file-drop', h),
  });
  Object.defineProperty(window, 'mewlarkHost', {
    enumerable: true,
    value: Object.freeze({
      invokeCommand: (name, args) => call(String(name), args),
      listenEvent: (name, handler) => String(name).indexOf('window:') === 0
        ? Promise.reject('reserved event name') : listen(String(name), handler),
      currentWindow: win,
      currentMonitor: op('window:current_monitor'),
      availableMonitors: op('window:available_monitors'),
      autostart: Object.freeze({
        enable: op('autostart:enable'), disable: op('autostart:disable'), isEnabled: op('autostart:is_enabled'),
      }),
    }),
  });
  // The test's side, reached through page.evaluate.
  Object.defineProperty(window, '__fakeHost', {
    value: {
      calls,
      setAnswer: (name, a) => { answers[name] = a; },
      settle: (index, a) => {
        const h = held.get(index);
        if (!h) throw new Error('call ' + index + ' is not held');
        held.delete(index);
        'error' in a ? h.reject(a.error) : h.resolve(a.value === undefined ? null : a.value);
      },
      emit: (name, payload) => {
        const json = JSON.stringify(payload === undefined ? null : payload);
        for (const h of Array.from(listeners.get(name) || [])) {
          try { h({ event: name, payload: JSON.parse(json) }); } catch (e) { console.error(e); }
        }
      },
    },
  });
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
    deviceScaleFactor = 1, storage = null, files = {},
  } = options;
  const context = await browser.newContext({ viewport, deviceScaleFactor });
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

  if (storage) {
    await page.addInitScript((entries) => {
      if (!sessionStorage.getItem('__seeded')) {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem('__seeded', '1');
      }
    }, storage);
  }
  if (bridge) {
    const monitor = {
      name: 'Xvfb-0', position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
      workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } }, scaleFactor: deviceScaleFactor,
    };
    await page.addInitScript({ content: `(${fakeBridge})(${JSON.stringify({ label, answers, monitor })});` });
  }

  handle.calls = async (name) => {
    const all = await page.evaluate(() => window.__fakeHost.calls);
    return name ? all.filter((c) => c.name === name) : all;
  };
  handle.waitForCall = async (name, pred = null, timeout = 10_000) => {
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
  handle.close = () => context.close();

  await page.goto(`${ORIGIN}/${pagePath}`, { waitUntil: 'load' });
  return handle;
}
