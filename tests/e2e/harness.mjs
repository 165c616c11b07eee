// End-to-end runs of the real binaries under a private Xvfb.
//
//   import { e2eSkip, startSession } from './harness.mjs';
//   test('...', { skip: e2eSkip() }, async (t) => {
//     const s = await startSession(t);            // Xvfb + private HOME/XDG/TMPDIR; ended by t.after
//     const app = await s.launch();               // $MEWLARK_BIN; s.launch({ probe: true }) for shell_probe
//     await app.waitForLine(/^\[mewlark:js\] /);
//     const main = await app.page('main');        // a page by window label, over DevTools
//     await main.evaluate('location.href');
//     await main.invoke('js_log', { msg: 'x' });  // -> { ok, value } (value: answer or rejection)
//     const id = await s.x.windowByName('Mewlark');
//     await app.stop();                           // SIGTERM, waits for a clean exit
//   });
//
// Everything a session starts runs in its own process group and is killed (with any descendant)
// when the test ends, passes or fails. Nothing here sleeps a fixed time: waitFor polls a condition.
//
// startSession(t, { compositor, keyring, wm }) -> session; keyring: an unlocked gnome-keyring serving the
//   Secret Service on the session's bus (for the chat key); wm: openbox manages the session's windows
//   (started and running before startSession returns)
//   dir, home, env (the environment every program of the session gets, with its own session bus),
//   display (':N'), xvfb (the X server's child process: kill it to take the display away),
//   x (X helpers, below), launch(options) -> app, run(cmd, args) -> stdout, end().
//   Launches share the session's HOME, so a second launch sees what the first one stored.
// launch({ probe, bin, args, env, debug }) -> app: probe starts the shell probe (SHELL_PROBE_BIN, or
//   shell_probe next to MEWLARK_BIN) in place of the program; bin names any other executable;
//   debug: false leaves out the DevTools port (then page() is unavailable).
// app: pid, lines ([{ stream, text, at }]), mark() -> index, waitForLine(re, { from, timeout }) ->
//   the RegExp match, page(label) -> page, pages() -> [{ url, label }], cdpPort, stop({ signal,
//   timeout }) -> { code, signal }, exited (promise of { code, signal }), spawnedAt (ms, performance.now()).
// page: evaluate(expression) -> value (throws PageError with .value on a thrown or rejected
//   expression), settle(expression) -> { ok, value } for an expression giving a promise,
//   invoke(name, args) -> { ok, value }, close().
// x: windowByName(name) -> id (waits for a mapped window), windowsByName(name) -> [ids],
//   xprop(id, ...props) -> text, netWmState(id) -> [atoms], geometry(id) -> { x, y, width, height, mapped }.
// waitFor(fn, { timeout, interval, what }) -> the first truthy value fn gives.
import { spawn, execFile } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const MEWLARK_BIN = process.env.MEWLARK_BIN || '';
export const SHELL_PROBE_BIN = process.env.SHELL_PROBE_BIN
  || (MEWLARK_BIN ? path.join(path.dirname(MEWLARK_BIN), 'shell_probe') : '');

export function onPath(cmd) {
  return (process.env.PATH || '').split(':').some((d) => d && fs.existsSync(path.join(d, cmd)));
}

// A reason to skip, or false when the suite can run.
export function e2eSkip({ probe = false } = {}) {
  const bin = probe ? SHELL_PROBE_BIN : MEWLARK_BIN;
  if (!bin) return 'MEWLARK_BIN is not set';
  if (!fs.existsSync(bin)) return `${bin} is not built`;
  for (const tool of ['Xvfb', 'xprop', 'xwininfo', 'xdotool']) if (!onPath(tool)) return `${tool} is not installed`;
  return false;
}

export async function waitFor(fn, { timeout = 20_000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      throw new Error(`timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// ---- process groups -------------------------------------------------------------------------

const liveGroups = new Set();
function killAllNow() {
  for (const pid of liveGroups) { try { process.kill(-pid, 'SIGKILL'); } catch {} }
  liveGroups.clear();
}
process.on('exit', killAllNow);
for (const sig of ['SIGINT', 'SIGTERM']) process.once(sig, () => { killAllNow(); process.exit(130); });

export function descendants(root) {
  const children = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch {}
  }
  const out = [];
  const stack = [root];
  while (stack.length) for (const c of children.get(stack.pop()) || []) { out.push(c); stack.push(c); }
  return out;
}

// A child in its own process group whose exit is observed.
function startGroup(cmd, args, options) {
  const child = spawn(cmd, args, { ...options, detached: true });
  liveGroups.add(child.pid);
  child.exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
    child.once('error', (e) => resolve({ code: null, signal: null, error: e }));
  });
  return child;
}

async function endGroup(child, { signal = 'SIGTERM', grace = 5_000 } = {}) {
  if (!child || child.pid === undefined) return;
  const family = [child.pid, ...descendants(child.pid)];
  const alive = () => family.filter((p) => { try { process.kill(p, 0); return true; } catch { return false; } });
  try { process.kill(-child.pid, signal); } catch {}
  const end = Date.now() + grace;
  while (alive().length && Date.now() < end) await new Promise((r) => setTimeout(r, 25));
  try { process.kill(-child.pid, 'SIGKILL'); } catch {}
  for (const p of alive()) { try { process.kill(p, 'SIGKILL'); } catch {} }
  liveGroups.delete(child.pid);
  await within(child.exited, 2_000);
}

// The promise's value, or null once ms have passed; leaves no timer behind.
function within(promise, ms) {
  let timer;
  return Promise.race([promise, new Promise((r) => { timer = setTimeout(() => r(null), ms); })])
    .finally(() => clearTimeout(timer));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

// ---- a minimal WebSocket client (RFC 6455) for the DevTools protocol -----------------------

function wsConnect(url) {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const key = randomBytes(16).toString('base64');
    const req = http.request({
      host: u.hostname, port: u.port, path: u.pathname + u.search,
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Key': key, 'Sec-WebSocket-Version': '13' },
    });
    req.setTimeout(10_000, () => req.destroy(new Error('websocket handshake timed out')));
    req.once('error', reject);
    req.once('response', (res) => reject(new Error(`websocket refused: HTTP ${res.statusCode}`)));
    req.once('upgrade', (res, socket, head) => {
      const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
      if (res.headers['sec-websocket-accept'] !== accept) { socket.destroy(); reject(new Error('bad websocket accept')); return; }
      resolve(new WsConn(socket, head));
    });
    req.end();
  });
}

class WsConn {
  constructor(socket, head) {
    this.socket = socket;
    this.buf = head && head.length ? Buffer.from(head) : Buffer.alloc(0);
    this.parts = [];
    this.onmessage = () => {};
    this.onclose = () => {};
    this.closed = false;
    socket.setNoDelay(true);
    socket.on('data', (d) => { this.buf = Buffer.concat([this.buf, d]); this.#parse(); });
    const done = () => { if (!this.closed) { this.closed = true; this.onclose(); } };
    socket.on('close', done);
    socket.on('error', done);
    if (this.buf.length) queueMicrotask(() => this.#parse());
  }

  #parse() {
    for (;;) {
      const b = this.buf;
      if (b.length < 2) return;
      const fin = (b[0] & 0x80) !== 0;
      const op = b[0] & 0x0f;
      const masked = (b[1] & 0x80) !== 0;
      let len = b[1] & 0x7f;
      let off = 2;
      if (len === 126) { if (b.length < 4) return; len = b.readUInt16BE(2); off = 4; }
      else if (len === 127) { if (b.length < 10) return; len = Number(b.readBigUInt64BE(2)); off = 10; }
      const maskOff = off;
      if (masked) off += 4;
      if (b.length < off + len) return;
      let payload = b.subarray(off, off + len);
      if (masked) {
        payload = Buffer.from(payload);
        for (let i = 0; i < payload.length; i++) payload[i] ^= b[maskOff + (i & 3)];
      }
      this.buf = b.subarray(off + len);
      if (op === 0x8) { this.#frame(0x8, Buffer.alloc(0)); this.socket.end(); return; }
      if (op === 0x9) { this.#frame(0xa, payload); continue; }
      if (op === 0xa) continue;
      this.parts.push(payload);
      if (fin) {
        const text = Buffer.concat(this.parts).toString('utf8');
        this.parts = [];
        this.onmessage(text);
      }
    }
  }

  #frame(op, payload) {
    if (this.closed) return;
    const mask = randomBytes(4);
    const n = payload.length;
    const head = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
    head[0] = 0x80 | op;
    if (n < 126) head[1] = 0x80 | n;
    else if (n < 65536) { head[1] = 0x80 | 126; head.writeUInt16BE(n, 2); }
    else { head[1] = 0x80 | 127; head.writeBigUInt64BE(BigInt(n), 2); }
    const body = Buffer.from(payload);
    for (let i = 0; i < n; i++) body[i] ^= mask[i & 3];
    this.socket.write(Buffer.concat([head, mask, body]));
  }

  send(text) { this.#frame(0x1, Buffer.from(text, 'utf8')); }
  close() { if (!this.closed) { this.#frame(0x8, Buffer.alloc(0)); this.socket.destroy(); } }
}

function getJson(port, urlPath) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, timeout: 3_000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => { try { resolve(JSON.parse(body)); } catch (e) { reject(e); } });
    });
    req.on('timeout', () => req.destroy(new Error('DevTools HTTP timed out')));
    req.on('error', reject);
  });
}

export class PageError extends Error {
  constructor(message, value) { super(message); this.value = value; }
}

// One DevTools connection to one page target.
class Page {
  #seq = 1;
  #waiting = new Map();
  constructor(ws, target) {
    this.ws = ws;
    this.target = target;
    ws.onmessage = (text) => {
      const msg = JSON.parse(text);
      const w = msg.id !== undefined && this.#waiting.get(msg.id);
      if (!w) return;
      this.#waiting.delete(msg.id);
      if (msg.error) w.reject(new Error(`${msg.error.message} (${msg.error.code})`));
      else w.resolve(msg.result);
    };
    ws.onclose = () => {
      for (const w of this.#waiting.values()) w.reject(new Error('DevTools connection closed'));
      this.#waiting.clear();
    };
  }

  send(method, params = {}, timeout = 15_000) {
    if (this.ws.closed) return Promise.reject(new Error('DevTools connection closed'));
    const id = this.#seq++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { this.#waiting.delete(id); reject(new Error(`${method} timed out`)); }, timeout);
      this.#waiting.set(id, {
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.ws.send(JSON.stringify({ id, method, params }));
    });
  }

  async evaluate(expression, { timeout = 15_000 } = {}) {
    const r = await this.send('Runtime.evaluate',
      { expression: String(expression), awaitPromise: true, returnByValue: true }, timeout);
    if (r.exceptionDetails) {
      const ex = r.exceptionDetails.exception || {};
      const value = 'value' in ex ? ex.value : ex.description;
      throw new PageError(`page threw: ${ex.description ?? JSON.stringify(value) ?? r.exceptionDetails.text}`, value);
    }
    return r.result.value;
  }

  settle(expression, options) {
    return this.evaluate(`Promise.resolve().then(() => (${expression})).then(
      (value) => ({ ok: true, value: value === undefined ? null : value }),
      (e) => ({ ok: false, value: e instanceof Error ? String(e.message) : e }))`, options);
  }

  invoke(name, args = {}) {
    return this.settle(`mewlarkHost.invokeCommand(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
  }

  close() { this.ws.close(); }
}

// ---- X helpers ------------------------------------------------------------------------------

function xTools(env) {
  const run = (cmd, args) => new Promise((resolve, reject) => {
    execFile(cmd, args, { env, timeout: 10_000 }, (err, stdout, stderr) => {
      if (err) { err.message += `\n${stderr}`; reject(err); } else resolve(stdout);
    });
  });
  const x = {
    run,
    async windowsByName(name) {
      const re = `^${name.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&')}$`;
      const out = await run('xdotool', ['search', '--onlyvisible', '--name', re]).catch((e) => (e.code === 1 ? '' : Promise.reject(e)));
      return out.split('\n').filter(Boolean).map(Number);
    },
    async windowByName(name, { timeout = 20_000 } = {}) {
      const ids = await waitFor(async () => { const w = await x.windowsByName(name); return w.length ? w : null; },
        { timeout, what: `a mapped window named ${name}` });
      if (ids.length !== 1) throw new Error(`${ids.length} mapped windows named ${name}`);
      return ids[0];
    },
    xprop: (id, ...props) => run('xprop', ['-id', String(id), ...props]),
    async netWmState(id) {
      const out = await run('xprop', ['-id', String(id), '_NET_WM_STATE']);
      const m = out.match(/=\s*(.*)$/m);
      return m ? m[1].split(',').map((s) => s.trim()).filter(Boolean) : [];
    },
    async geometry(id) {
      const out = await run('xwininfo', ['-id', String(id)]);
      const num = (re) => Number(out.match(re)[1]);
      return {
        x: num(/Absolute upper-left X:\s*(-?\d+)/), y: num(/Absolute upper-left Y:\s*(-?\d+)/),
        width: num(/Width:\s*(\d+)/), height: num(/Height:\s*(\d+)/),
        mapped: /Map State:\s*IsViewable/.test(out),
      };
    },
  };
  return x;
}

// ---- sessions -------------------------------------------------------------------------------

async function startXvfb(env, dir) {
  const xvfb = startGroup('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0', '1920x1080x24'],
    { env, cwd: dir, stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let errText = '';
  xvfb.stderr.setEncoding('utf8');
  xvfb.stderr.on('data', (d) => { errText = (errText + d).slice(-4000); });
  const display = await new Promise((resolve, reject) => {
    let got = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display number\n${errText}`)), 20_000);
    xvfb.stdio[3].setEncoding('utf8');
    xvfb.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) { clearTimeout(timer); resolve(`:${got.trim()}`); }
    });
    xvfb.exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`Xvfb ended (${code})\n${errText}`)); });
  });
  return { xvfb, display };
}

async function startBus(env, dir) {
  const socket = path.join(dir, 'bus');
  const daemon = startGroup('dbus-daemon', ['--session', '--nofork', '--nopidfile', `--address=unix:path=${socket}`, '--print-address=1'],
    { env, cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
  let errText = '';
  daemon.stderr.setEncoding('utf8');
  daemon.stderr.on('data', (d) => { errText = (errText + d).slice(-4000); });
  const address = await new Promise((resolve, reject) => {
    let got = '';
    const timer = setTimeout(() => reject(new Error(`dbus-daemon gave no address\n${errText}`)), 20_000);
    daemon.stdout.setEncoding('utf8');
    daemon.stdout.on('data', (d) => {
      got += d;
      if (got.includes('\n')) { clearTimeout(timer); resolve(got.trim()); }
    });
    daemon.exited.then(({ code }) => { clearTimeout(timer); reject(new Error(`dbus-daemon ended (${code})\n${errText}`)); });
  });
  return { daemon, address };
}

// Processes anywhere on the machine whose environment names this folder (their HOME, TMPDIR,
// ...): what a session left behind.
// The unlock password comes on stdin and must not be empty; the keyring files go under the private HOME.
async function startKeyring(env, dir) {
  const daemon = startGroup('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env, cwd: dir, stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('mewlark-test\n');
  const owned = () => new Promise((resolve) => {
    execFile('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { env, timeout: 5_000 },
    (err, stdout) => resolve(!err && /boolean true/.test(stdout)));
  });
  await waitFor(owned, { what: 'the Secret Service on the session bus' });
  return daemon;
}

export function processesUsing(dir) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d) || Number(d) === process.pid) continue;
    try {
      const environ = fs.readFileSync(`/proc/${d}/environ`, 'utf8');
      if (!environ.includes(dir)) continue;
      const cmd = fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').split('\0').join(' ').trim();
      out.push({ pid: Number(d), cmd });
    } catch {}
  }
  return out;
}

export async function startSession(t, { compositor = false, keyring = false, wm = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-e2e-'));
  const home = path.join(dir, 'home');
  const runtime = path.join(dir, 'run');
  const tmp = path.join(dir, 'tmp');
  for (const d of [home, tmp, path.join(home, '.config'), path.join(home, '.local/share'), path.join(home, '.cache')]) {
    fs.mkdirSync(d, { recursive: true });
  }
  fs.mkdirSync(runtime, { mode: 0o700 });
  fs.chmodSync(runtime, 0o700);

  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    TMPDIR: tmp,
    QT_QPA_PLATFORM: 'xcb',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
  };
  const children = [];
  const apps = [];
  let ended = false;
  const session = {
    dir, home, env, display: null, x: null,
    async end() {
      if (ended) return;
      ended = true;
      for (const a of apps) a.closePages();
      for (const c of children.reverse()) await endGroup(c, { grace: 3_000 });
      fs.rmSync(dir, { recursive: true, force: true });
    },
    launch: (options) => launch(session, children, apps, options),
    run: (cmd, args) => session.x.run(cmd, args),
  };
  t.after(() => session.end());

  // A session bus of its own: without one, every program that asks for a bus auto-launches a
  // dbus-daemon for the display, which outlives the run.
  const bus = await startBus(env, dir);
  children.push(bus.daemon);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  if (keyring) children.push(await startKeyring(env, dir));

  const { xvfb, display } = await startXvfb(env, dir);
  children.push(xvfb);
  session.xvfb = xvfb;
  env.DISPLAY = display;
  session.display = display;
  session.x = xTools(env);
  if (compositor) {
    // Only gives transparent pixels their colour; nothing waits for it.
    children.push(startGroup('xcompmgr', [], { env, stdio: 'ignore' }));
  }
  if (wm) {
    const openbox = startGroup('openbox', ['--sm-disable'], { env, cwd: dir, stdio: 'ignore' });
    children.push(openbox);
    // A running window manager names its check window on the root.
    await waitFor(async () => {
      if (await within(openbox.exited, 0)) throw new Error('openbox ended');
      return /window id #/.test(await session.x.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']));
    }, { what: 'openbox managing the display' });
  }
  return session;
}

// The window label a page's bridge gives, or null. Until its channel is open a new page may show
// the label of a window closed before it; a call answered through the channel shows it is open
// (one that gets no answer, from a window on its way out, leaves the label unknown).
const PAGE_LABEL = `!window.mewlarkHost ? null : Promise.race([
  mewlarkHost.currentWindow.scaleFactor().then(() => true, () => true),
  new Promise((r) => setTimeout(() => r(false), 2000)),
]).then((open) => (open ? mewlarkHost.currentWindow.label : null))`;

async function launch(session, children, apps, { probe = false, bin = null, args = [], env = {}, debug = true } = {}) {
  bin ??= probe ? SHELL_PROBE_BIN : MEWLARK_BIN;
  const cdpPort = debug ? await freePort() : null;
  const fullEnv = { ...session.env, ...env };
  if (debug) fullEnv.QTWEBENGINE_REMOTE_DEBUGGING = `127.0.0.1:${cdpPort}`;
  const spawnedAt = performance.now();
  const child = startGroup(bin, args, { env: fullEnv, cwd: session.dir, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);

  const lines = [];
  const waiters = new Set();
  const echo = process.env.E2E_ECHO === '1';
  for (const stream of ['stdout', 'stderr']) {
    const rl = readline.createInterface({ input: child[stream], crlfDelay: Infinity });
    rl.on('line', (text) => {
      lines.push({ stream, text, at: performance.now() });
      if (echo) process.stderr.write(`[${path.basename(bin)} ${stream}] ${text}\n`);
      for (const w of waiters) w();
    });
  }
  let exit = null;
  child.exited.then((e) => { exit = e; for (const w of waiters) w(); });

  const pages = new Map();
  const app = {
    pid: child.pid, bin, lines, cdpPort, spawnedAt, exited: child.exited,
    mark: () => lines.length,
    text: () => lines.map((l) => `${l.stream}: ${l.text}`).join('\n'),
    waitForLine(re, { from = 0, timeout = 30_000 } = {}) {
      return new Promise((resolve, reject) => {
        let timer;
        const check = () => {
          for (let i = from; i < lines.length; i++) {
            const m = lines[i].text.match(re);
            if (m) { m.line = lines[i]; done(); resolve(m); return; }
          }
          if (exit) { done(); reject(new Error(`${path.basename(bin)} ended (${JSON.stringify(exit)}) before a line matching ${re}\n${app.text()}`)); }
        };
        const done = () => { clearTimeout(timer); waiters.delete(check); };
        timer = setTimeout(() => { done(); reject(new Error(`no line matching ${re} within ${timeout} ms\n${app.text()}`)); }, timeout);
        waiters.add(check);
        check();
      });
    },
    async pages() {
      const list = (await getJson(cdpPort, '/json/list')).filter((tg) => tg.type === 'page');
      const out = [];
      for (const tg of list) {
        const p = await app.pageFor(tg).catch(() => null);
        const label = p ? await p.evaluate(PAGE_LABEL).catch(() => null) : null;
        out.push({ url: tg.url, label, target: tg });
      }
      return out;
    },
    async pageFor(target) {
      if (!pages.has(target.id) || pages.get(target.id).ws.closed) {
        pages.set(target.id, new Page(await wsConnect(target.webSocketDebuggerUrl), target));
      }
      return pages.get(target.id);
    },
    // The page of the window with this label, once its bridge is in place.
    async page(label, { timeout = 30_000 } = {}) {
      if (!cdpPort) throw new Error('launched without DevTools');
      return waitFor(async () => {
        if (exit) throw new Error(`${path.basename(bin)} ended: ${JSON.stringify(exit)}\n${app.text()}`);
        const found = (await app.pages()).find((p) => p.label === label);
        return found ? app.pageFor(found.target) : null;
      }, { timeout, what: `the page of window ${label}` }).catch((e) => {
        if (exit) e.message += `\n${app.text()}`;
        throw e;
      });
    },
    closePages() { for (const p of pages.values()) p.close(); pages.clear(); },
    // Asks the program to quit and waits for it to end on its own.
    async stop({ signal = 'SIGTERM', timeout = 15_000 } = {}) {
      app.closePages();
      if (!exit) { try { process.kill(child.pid, signal); } catch {} }
      const result = await within(child.exited, timeout);
      await endGroup(child, { grace: 1_000 });  // helpers left behind, if any
      if (!result) throw new Error(`${path.basename(bin)} did not end within ${timeout} ms of ${signal}\n${app.text()}`);
      return result;
    },
  };
  apps.push(app);
  return app;
}

// Waits for the page's DevTools endpoint, then for window `label`'s bridge; the usual start.
export async function launchAndOpen(session, label = 'main', options = {}) {
  const app = await session.launch(options);
  const page = await app.page(label);
  return { app, page };
}

// A full-screen white xev window under the cat: records where button presses reach it.
export function startBelow(t, env) {
  const child = spawn('xev', ['-geometry', '1920x1080+0+0', '-name', 'below', '-event', 'button'],
    { env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch {} });
  const presses = [];
  let inPress = false;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('ButtonPress')) inPress = true;
    const m = inPress && line.match(/root:\((-?\d+),(-?\d+)\)/);
    if (m) { presses.push([Number(m[1]), Number(m[2])]); inPress = false; }
  });
  return presses;
}
