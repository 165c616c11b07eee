// Loads page scripts the way the browser does (classic scripts sharing one global scope) into a
// node:vm context shaped like a browser window, so tests can read the globals the scripts set.
//
//   import { loadPage, createWindow, runScript, pageControls, plain, flush } from './harness.mjs';
//
//   const win = loadPage(['ui/motion-pose.js'], { fakeTime: true });
//   win.MewlarkMotionPose.pick(...);            // whatever the scripts put on window
//   const { clock, console: logs, storage } = pageControls(win);
//   clock.tick(250);                            // runs due timers and animation frames
//
// createWindow(options) -> window
//   A fresh context; inside it window === self === globalThis. options:
//   - url: location.href (default 'mewlark://localhost/index.html')
//   - storage: initial localStorage entries { key: value }
//   - sessionStorage: initial sessionStorage entries
//   - globals: extra globals defined before any script runs (fakes of mewlarkHost, Image, ...)
//   - fakeTime: true for a manual clock driving setTimeout/setInterval/requestAnimationFrame,
//     performance.now(), Date.now() and new Date(); otherwise the real timers (cleared by dispose()).
//   - echo: true to also print the page's console to the test's stderr
//   - seed: a number; Math.random becomes a seeded generator
//   - storageThrows: true (or an error) to make localStorage throw on every access from the start;
//     later: pageControls(win).storage.failure = error | null
//   - bridge: a fakeQt(); loadPage then runs the real src/shell/page_bridge.js over it first
//     (label: options.label, default 'main')
//   Audio plays without a user gesture (as the program sets Chromium); plays are recorded.
// runScript(window, path | { code, filename }) -> completion value
//   Runs one classic script; paths are relative to the repository root. Top-level const/let/class
//   stay in the shared script scope (visible to later scripts, not as window properties),
//   exactly as in a browser; read them with evalIn(window, 'NAME').
// loadPage(paths, options) -> window: createWindow + runScript for each path in order.
// evalIn(window, code) -> value of code run as a classic script (sees script-scope bindings).
// pageControls(window) -> { clock, console, storage, session, sounds, dispose }
//   clock: { now(), tick(ms), runAll(), pending() } (fakeTime only; tick fires each due timer at
//   its own time, frames every 16 ms while requested)
//   console: array of { level, args } the page logged
//   storage / session: the fake Storage objects (also window.localStorage / sessionStorage)
//   dispose(): clears real timers still pending
// plain(value): a copy made of this realm's objects. Values built inside the page have the page's
//   Object/Array prototypes, which assert.deepStrictEqual treats as different; compare plain(v).
// flush(): resolves after pending promise jobs (the page's and ours) have run.
import vm from 'node:vm';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

const controls = new WeakMap();

class FakeStorage {
  #map = new Map();
  // While set, every access throws it (storage switched off, quota full).
  failure = null;
  constructor(initial = {}) {
    for (const [k, v] of Object.entries(initial)) this.#map.set(String(k), String(v));
  }
  #check() { if (this.failure) throw this.failure; }
  get length() { this.#check(); return this.#map.size; }
  key(i) { this.#check(); return Array.from(this.#map.keys())[i] ?? null; }
  getItem(k) { this.#check(); k = String(k); return this.#map.has(k) ? this.#map.get(k) : null; }
  setItem(k, v) { this.#check(); this.#map.set(String(k), String(v)); }
  removeItem(k) { this.#check(); this.#map.delete(String(k)); }
  clear() { this.#check(); this.#map.clear(); }
  entries() { return Object.fromEntries(this.#map); }
}

// Timers on a manual clock: nothing runs until tick().
class FakeClock {
  #now = 0;
  #seq = 1;
  #timers = new Map();  // id -> { at, fn, args, every }
  #frames = new Map();  // id -> fn
  #lastFrame = 0;
  epoch = Date.UTC(2024, 0, 1, 9, 0, 0);

  now() { return this.#now; }
  pending() { return this.#timers.size + this.#frames.size; }

  setTimeout(fn, ms = 0, ...args) { return this.#add(fn, ms, args, null); }
  setInterval(fn, ms = 0, ...args) { return this.#add(fn, ms, args, Math.max(1, Number(ms) || 0)); }
  clearTimeout(id) { this.#timers.delete(id); }
  requestAnimationFrame(fn) { const id = this.#seq++; this.#frames.set(id, fn); return id; }
  cancelAnimationFrame(id) { this.#frames.delete(id); }

  #add(fn, ms, args, every) {
    const id = this.#seq++;
    this.#timers.set(id, { at: this.#now + Math.max(0, Number(ms) || 0), fn, args, every });
    return id;
  }

  // Advances time, firing timers and animation frames in time order.
  tick(ms) {
    const end = this.#now + ms;
    for (;;) {
      let next = null;
      for (const [id, t] of this.#timers) if (t.at <= end && (!next || t.at < next[1].at)) next = [id, t];
      const frameAt = this.#frames.size ? this.#lastFrame + 16 : Infinity;
      if (frameAt <= end && (!next || frameAt <= next[1].at)) {
        this.#now = Math.max(this.#now, frameAt);
        this.#lastFrame = this.#now;
        const due = Array.from(this.#frames.values());
        this.#frames.clear();
        for (const fn of due) fn(this.#now);
        continue;
      }
      if (!next) break;
      const [id, t] = next;
      this.#now = Math.max(this.#now, t.at);
      if (t.every) t.at = this.#now + t.every; else this.#timers.delete(id);
      if (typeof t.fn === 'function') t.fn(...t.args);
    }
    this.#now = end;
  }

  // Runs until nothing is pending (bounded, for chains of timeouts).
  runAll(limitMs = 60_000) {
    const stop = this.#now + limitMs;
    while (this.pending() && this.#now < stop) this.tick(16);
  }
}

function makeElement(tag) {
  const listeners = new EventTarget();
  const el = {
    tagName: String(tag).toUpperCase(),
    style: {},
    dataset: {},
    children: [],
    childNodes: [],
    attributes: {},
    textContent: '',
    innerHTML: '',
    classList: (() => {
      const set = new Set();
      return {
        add: (...c) => c.forEach((x) => set.add(x)),
        remove: (...c) => c.forEach((x) => set.delete(x)),
        toggle: (c, on) => ((on ?? !set.has(c)) ? (set.add(c), true) : (set.delete(c), false)),
        contains: (c) => set.has(c),
      };
    })(),
    setAttribute(k, v) { this.attributes[k] = String(v); },
    getAttribute(k) { return this.attributes[k] ?? null; },
    removeAttribute(k) { delete this.attributes[k]; },
    appendChild(c) { this.children.push(c); this.childNodes.push(c); return c; },
    removeChild(c) { this.children = this.children.filter((x) => x !== c); return c; },
    remove() {},
    querySelector() { return null; },
    querySelectorAll() { return []; },
    getBoundingClientRect() { return { x: 0, y: 0, left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }; },
    addEventListener: listeners.addEventListener.bind(listeners),
    removeEventListener: listeners.removeEventListener.bind(listeners),
    dispatchEvent: listeners.dispatchEvent.bind(listeners),
    getContext() { return null; },
  };
  return el;
}

function makeDocument() {
  const target = new EventTarget();
  const byId = new Map();
  return {
    readyState: 'complete',
    visibilityState: 'visible',
    hidden: false,
    body: makeElement('body'),
    documentElement: makeElement('html'),
    head: makeElement('head'),
    createElement: makeElement,
    createElementNS: (_ns, tag) => makeElement(tag),
    createTextNode: (text) => ({ textContent: String(text) }),
    getElementById: (id) => byId.get(id) ?? null,
    // Tests that need an element by id register it here.
    __register(id, el = makeElement('div')) { el.id = id; byId.set(id, el); return el; },
    querySelector: () => null,
    querySelectorAll: () => [],
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
  };
}

// mulberry32: a small seeded generator for Math.random.
function seededRandom(seed) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeAudio(sounds) {
  return class Audio {
    constructor(src = '') { this.src = src; this.paused = true; this.currentTime = 0; this.volume = 1; this.loop = false; }
    play() { this.paused = false; sounds.push({ src: this.src, at: this.currentTime }); return Promise.resolve(); }
    pause() { this.paused = true; }
    load() {}
    addEventListener() {}
    removeEventListener() {}
  };
}

// A fake Qt WebChannel for src/shell/page_bridge.js: its `host` object records what the page sends;
// the channel opens when told (or at once with fakeQt({ open: true }) after the bridge loads).
export function fakeQt({ label } = {}) {
  const sent = [];
  const answerHandlers = [];
  const eventHandlers = [];
  const transport = { send() {}, onmessage: null };
  let openChannel = null;
  const host = {
    invoke: (name, argsJson, id) => sent.push({ kind: 'invoke', name, argsJson, id }),
    shellOp: (name, argsJson, id) => sent.push({ kind: 'shellOp', name, argsJson, id }),
    answered: { connect: (fn) => answerHandlers.push(fn) },
    hostEvent: { connect: (fn) => eventHandlers.push(fn) },
  };
  if (label !== undefined) host.label = label;
  function QWebChannel(t, ready) {
    if (t !== transport) throw new Error('the channel is built on qt.webChannelTransport');
    openChannel = () => ready({ objects: { host } });
  }
  return {
    globals: { qt: { webChannelTransport: transport }, QWebChannel },
    sent,
    open: () => openChannel(),
    answer: (id, ok, json) => answerHandlers.forEach((fn) => fn(id, ok, json)),
    event: (name, json) => eventHandlers.forEach((fn) => fn(name, json)),
  };
}

export const BRIDGE = 'src/shell/page_bridge.js';

// The host's table of shell operations as the shell injects it before the bridge ([name, where,
// argument keys]); host-ops.test.mjs keeps it equal to the shell's own table.
export const HOST_OPS = [
  ['event:listen', 'event.listen', ['event']],
  ['event:unlisten', 'event.unlisten', ['event']],
  ['window:outer_position', 'currentWindow.outerPosition', []],
  ['window:inner_size', 'currentWindow.innerSize', []],
  ['window:outer_size', 'currentWindow.outerSize', []],
  ['window:scale_factor', 'currentWindow.scaleFactor', []],
  ['window:is_visible', 'currentWindow.isVisible', []],
  ['window:current_monitor', 'currentWindow.currentMonitor', []],
  ['window:available_monitors', 'availableMonitors', []],
  ['window:show', 'currentWindow.show', []],
  ['window:hide', 'currentWindow.hide', []],
  ['window:set_focus', 'currentWindow.setFocus', []],
  ['window:set_position', 'currentWindow.setPosition', ['x', 'y']],
  ['window:set_size', 'currentWindow.setSize', ['width', 'height']],
  ['window:start_dragging', 'currentWindow.startDragging', []],
  ['autostart:is_enabled', 'autostart.isEnabled', []],
  ['autostart:enable', 'autostart.enable', []],
  ['autostart:disable', 'autostart.disable', []],
];

// Loads the real host bridge over a fake channel before the page's scripts.
//   const qt = fakeQt(); const win = loadPage(['ui/x.js'], { bridge: qt, label: 'main' }); qt.open();
export function createWindow(options = {}) {
  const {
    url = 'mewlark://localhost/index.html',
    storage = {},
    sessionStorage = {},
    globals = {},
    fakeTime = false,
    echo = false,
    seed = null,
    storageThrows = null,
    bridge = null,
  } = options;

  const logs = [];
  const makeLog = (level) => (...args) => {
    logs.push({ level, args });
    if (echo) process.stderr.write(`[page ${level}] ${args.map(String).join(' ')}\n`);
  };
  const pageConsole = Object.fromEntries(
    ['log', 'info', 'warn', 'error', 'debug', 'trace'].map((l) => [l, makeLog(l)]));

  const local = new FakeStorage(storage);
  if (storageThrows) local.failure = storageThrows === true ? new Error('SecurityError: storage is off') : storageThrows;
  const sounds = [];
  const session = new FakeStorage(sessionStorage);
  const target = new EventTarget();

  let clock = null;
  const realTimers = new Set();
  let timerApi;
  const origin = performance.now();
  if (fakeTime) {
    clock = new FakeClock();
    timerApi = {
      setTimeout: clock.setTimeout.bind(clock),
      clearTimeout: clock.clearTimeout.bind(clock),
      setInterval: clock.setInterval.bind(clock),
      clearInterval: clock.clearTimeout.bind(clock),
      requestAnimationFrame: clock.requestAnimationFrame.bind(clock),
      cancelAnimationFrame: clock.cancelAnimationFrame.bind(clock),
      performance: { now: () => clock.now(), timeOrigin: clock.epoch },
    };
  } else {
    const track = (h) => { realTimers.add(h); return h; };
    timerApi = {
      setTimeout: (fn, ms, ...a) => { const h = track(setTimeout(() => { realTimers.delete(h); fn(...a); }, ms)); return h; },
      clearTimeout: (h) => { realTimers.delete(h); clearTimeout(h); },
      setInterval: (fn, ms, ...a) => track(setInterval(fn, ms, ...a)),
      clearInterval: (h) => { realTimers.delete(h); clearInterval(h); },
      requestAnimationFrame: (fn) => { const h = track(setTimeout(() => { realTimers.delete(h); fn(performance.now() - origin); }, 16)); return h; },
      cancelAnimationFrame: (h) => { realTimers.delete(h); clearTimeout(h); },
      performance: { now: () => performance.now() - origin, timeOrigin: performance.timeOrigin + origin },
    };
  }

  const href = new URL(url);
  const win = vm.createContext({});
  const g = {
    console: pageConsole,
    localStorage: local,
    sessionStorage: session,
    document: makeDocument(),
    location: {
      href: href.href, origin: href.origin, protocol: href.protocol, host: href.host,
      hostname: href.hostname, pathname: href.pathname, search: href.search, hash: href.hash,
      reload() {}, assign() {}, replace() {},
    },
    navigator: { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) mewlark-test', language: 'zh-CN', languages: ['zh-CN'] },
    devicePixelRatio: 1,
    innerWidth: 190,
    innerHeight: 305,
    screen: { width: 1920, height: 1080, availWidth: 1920, availHeight: 1080 },
    addEventListener: target.addEventListener.bind(target),
    removeEventListener: target.removeEventListener.bind(target),
    dispatchEvent: target.dispatchEvent.bind(target),
    Event, EventTarget, CustomEvent: globalThis.CustomEvent ?? Event,
    queueMicrotask, structuredClone, TextEncoder, TextDecoder, URL, URLSearchParams,
    atob, btoa, AbortController,
    // Sound plays without a user gesture, as the program lets it; each play is recorded.
    Audio: makeAudio(sounds),
    ...(bridge ? bridge.globals : {}),
    ...timerApi,
  };
  for (const [k, v] of Object.entries({ ...g, ...globals })) {
    Object.defineProperty(win, k, { value: v, writable: true, configurable: true, enumerable: true });
  }
  vm.runInContext('var window = globalThis, self = globalThis;', win);
  if (fakeTime) {
    // Date.now() and new Date() both read the manual clock.
    vm.runInContext(`(() => {
      const RealDate = Date;
      const now = () => ${clock.epoch} + performance.now();
      function FakeDate(...a) {
        if (!new.target) return new RealDate(now()).toString();
        return a.length ? new RealDate(...a) : new RealDate(now());
      }
      FakeDate.prototype = RealDate.prototype;
      FakeDate.now = now;
      FakeDate.parse = RealDate.parse;
      FakeDate.UTC = RealDate.UTC;
      globalThis.Date = FakeDate;
    })();`, win);
  }
  if (seed !== null) vm.runInContext(`Math.random = (${seededRandom})(${Number(seed)});`, win);

  controls.set(win, {
    clock,
    console: logs,
    storage: local,
    session,
    sounds,
    dispose() { for (const h of realTimers) { clearTimeout(h); clearInterval(h); } realTimers.clear(); },
  });
  return win;
}

export function runScript(win, script) {
  const { code, filename } = typeof script === 'string'
    ? { code: fs.readFileSync(path.resolve(ROOT, script), 'utf8'), filename: path.resolve(ROOT, script) }
    : script;
  return vm.runInContext(code, win, { filename: filename ?? 'inline-script.js' });
}

export function loadPage(paths, options = {}) {
  const win = createWindow(options);
  if (options.bridge) {
    win.__mewlarkLabel = options.label ?? 'main';
    win.__mewlarkOps = options.ops ?? HOST_OPS;
    if (!win.crypto) win.crypto = globalThis.crypto;
    runScript(win, BRIDGE);
  }
  for (const p of [].concat(paths)) runScript(win, p);
  return win;
}

export function evalIn(win, code) {
  return vm.runInContext(code, win, { filename: 'eval-in-page.js' });
}

export function pageControls(win) {
  const c = controls.get(win);
  if (!c) throw new Error('not a window made by createWindow');
  return c;
}

export function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

export function flush() {
  return new Promise((resolve) => setImmediate(resolve));
}
