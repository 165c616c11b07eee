// What a page must not reach, numbers it must not slip past the shell, answers it must always
// get, a page that comes back after its render process dies, and a run that leaves nothing behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { descendants, e2eSkip, onPath, processesUsing, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip();
const JS_LINE = /^\[mewlark:js\] /;
// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

function xhr(page, url) {
  return page.evaluate(`new Promise((resolve) => {
    const r = new XMLHttpRequest();
    try { r.open('GET', ${JSON.stringify(url)}); } catch (e) { resolve({ thrown: String(e) }); return; }
    r.onload = () => resolve({ status: r.status, text: r.responseText });
    r.onerror = () => resolve({ error: true, status: r.status, text: r.responseText });
    try { r.send(); } catch (e) { resolve({ thrown: String(e) }); }
  })`);
}

function fetchText(page, url) {
  return page.evaluate(`fetch(${JSON.stringify(url)}).then((r) => r.text()).then(
    (text) => ({ ok: true, text }), (e) => ({ ok: false, error: String(e) }))`);
}

function image(page, url) {
  return page.evaluate(`new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ loaded: true, width: img.naturalWidth });
    img.onerror = () => resolve({ loaded: false });
    img.src = ${JSON.stringify(url)};
  })`);
}

test('pages reach nothing outside their own origin; web storage still works', { skip }, async (t) => {
  const s = await startSession(t);
  const secret = path.join(s.dir, 'secret.txt');
  fs.writeFileSync(secret, 'root:x:0:0:not for pages\n');
  const picture = path.join(s.dir, 'picture.png');
  fs.writeFileSync(picture, PNG);
  let hits = 0;
  const server = http.createServer((req, res) => {
    hits++;
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.end(req.url.endsWith('.png') ? PNG : 'outside');
  });
  server.on('upgrade', (req, socket) => { hits++; socket.destroy(); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => new Promise((r) => server.close(r)));
  const outside = `http://127.0.0.1:${server.address().port}`;

  const app = await s.launch();
  const main = await app.page('main');

  for (const url of ['file:///etc/passwd', `file://${secret}`, `${outside}/text`]) {
    const f = await fetchText(main, url);
    assert.equal(f.ok, false, `fetch ${url} must fail: ${JSON.stringify(f)}`);
    const x = await xhr(main, url);
    assert.ok(x.thrown || x.error, `XMLHttpRequest ${url} must fail: ${JSON.stringify(x)}`);
    assert.ok(!(x.text || '').includes('root:'), url);
  }
  for (const url of [`file://${picture}`, `${outside}/p.png`]) {
    assert.deepEqual(await image(main, url), { loaded: false }, `<img> ${url} must not load`);
  }
  const socket = await main.evaluate(`new Promise((resolve) => {
    let ws;
    try { ws = new WebSocket(${JSON.stringify(outside.replace('http', 'ws'))}); } catch (e) { resolve('refused'); return; }
    ws.onopen = () => resolve('open');
    ws.onerror = () => resolve('error');
  })`);
  assert.notEqual(socket, 'open');
  assert.equal(hits, 0, 'no request reached the outside server');

  // The page's own files and its storage are untouched.
  const own = await xhr(main, 'mewlark://localhost/index.html');
  assert.equal(own.status, 200);
  assert.equal(await main.evaluate('localStorage.setItem("k", "v"), localStorage.getItem("k")'), 'v');
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});

test('numbers out of range are refused by window operations, which then change nothing', { skip }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  const id = await s.x.windowByName('Mewlark');
  const before = await s.x.geometry(id);
  const position = await main.settle('mewlarkHost.currentWindow.outerPosition()');
  assert.equal(position.ok, true);

  const refused = [
    ['setPosition({ x: 1e12, y: -1e12 })', 'x and y must be finite numbers from -2147483648 to 2147483647'],
    ['setPosition({ x: 2147483648, y: 0 })', 'x and y must be finite numbers from -2147483648 to 2147483647'],
    ['setPosition({ x: Infinity, y: 0 })', 'x and y must be numbers'],
    ['setPosition(() => 1)', 'x and y must be numbers'],
    ['setSize({ width: 5e9, height: 5e9 })', 'width and height must be finite numbers from 1 to 4294967295'],
    ['setSize({ width: 0.4, height: 100 })', 'width and height must be positive numbers'],
  ];
  for (const [call, text] of refused) {
    assert.deepEqual(await main.settle(`mewlarkHost.currentWindow.${call}`), { ok: false, value: text }, call);
  }
  // In the 32-bit range, yet larger than any window can be.
  const huge = await main.settle('mewlarkHost.currentWindow.setSize({ width: 3e9, height: 3e9 })');
  assert.equal(huge.ok, false, JSON.stringify(huge));
  assert.equal(typeof huge.value, 'string');
  // Past what a window on this 1920x1080 desktop can use: twice the screen, and X11's limit.
  const most = '(at most 3840x2160)';
  for (const [w, h] of [[32767, 32767], [65536, 65536], [3841, 100], [100, 2161], [4294967295, 1]]) {
    assert.deepEqual(await main.settle(`mewlarkHost.currentWindow.setSize({ width: ${w}, height: ${h} })`),
      { ok: false, value: `window size ${w}x${h} is larger than this desktop can use ${most}` }, `${w}x${h}`);
  }

  assert.deepEqual(await main.settle('mewlarkHost.currentWindow.outerPosition()'), position);
  assert.deepEqual(await s.x.geometry(id), before);
  // The largest size is still allowed; and a sound call still works.
  assert.deepEqual(await main.settle('mewlarkHost.currentWindow.setSize({ width: 3840, height: 2160 })'), { ok: true, value: null });
  assert.deepEqual(await main.settle('mewlarkHost.currentWindow.setSize({ width: 200, height: 320 })'), { ok: true, value: null });
  await waitFor(async () => { const g = await s.x.geometry(id); return g.width === 200 && g.height === 320; },
    { what: 'the main window at 200x320' });
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});

test('every invocation is answered: arguments JSON cannot carry, lone surrogates', { skip }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  const missing = 'invalid args `msg` for command `js_log`: command js_log missing required key msg';

  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("js_log", () => 1)'), { ok: false, value: missing });
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("stomach_list", () => 1)').then((r) => typeof r.ok),
    'boolean', 'a command without arguments answers too');

  // A string cut inside an emoji: the lone half arrives as U+FFFD.
  let from = app.mark();
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("js_log", { msg: "cut \\ud83d" })'), { ok: true, value: null });
  await app.waitForLine(/^\[mewlark:js\] cut \uFFFD$/, { from });
  from = app.mark();
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("js_log", { msg: "\\ude00 then \\ud83d\\ude00" })'), { ok: true, value: null });
  await app.waitForLine(/^\[mewlark:js\] \uFFFD then 😀$/u, { from });
  from = app.mark();
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("set_ptt_key", { key: "\\ud800" })'), { ok: true, value: null });
  await app.waitForLine(/^\[mewlark\] ptt key -> \uFFFD$/, { from });
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("js_log", { "\\ud800": 1, msg: "key" })'), { ok: true, value: null });
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("js_log", { "\\ud800": 1 })'), { ok: false, value: missing });
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("\\ud800")'), { ok: false, value: 'Command \uFFFD not found' });
  assert.deepEqual(await main.settle('mewlarkHost.currentWindow.setSize({ width: "\\udfff", height: 1 })'),
    { ok: false, value: 'width and height must be positive numbers' });
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});

function renderers(pid) {
  return descendants(pid).filter((p) => {
    try { return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=renderer'); } catch { return false; }
  });
}

test('a killed render process: one line, the page loads again, a page that keeps dying waits longer', { skip }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  await app.waitForLine(JS_LINE);
  let main = await app.page('main');
  await main.evaluate('window.before = 1; true');

  const kill = async () => {
    const pids = await waitFor(() => { const r = renderers(app.pid); return r.length ? r : null; }, { what: 'a render process' });
    const from = app.mark();
    for (const p of pids) process.kill(p, 'SIGKILL');
    const m = await app.waitForLine(/^\[mewlark\] page crashed \(main\): (\w[\w ]*), exit code (-?\d+) -> reloading in (\d+) ms$/, { from });
    assert.equal(m.line.stream, 'stderr');
    assert.equal(app.lines.slice(from).filter((l) => /page crashed \(main\)/.test(l.text)).length, 1, 'one line per crash');
    // The page's own start-up runs again.
    await app.waitForLine(JS_LINE, { from });
    main = await app.page('main');
    assert.equal(await main.evaluate('typeof window.before'), 'undefined', 'a fresh document');
    assert.deepEqual(await main.invoke('js_log', { msg: 'back' }), { ok: true, value: null });
    return Number(m[3]);
  };
  assert.equal(await kill(), 0, 'the first time, at once');
  assert.ok(await kill() >= 1000, 'dying again soon after: not at once');
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});

// The screen's pixels in a rectangle, as RGB bytes.
function grab(env, g) {
  return new Promise((resolve, reject) => {
    execFile('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '-depth', '8', 'rgb:-'],
      { env, encoding: 'buffer', maxBuffer: 64 << 20 }, (e, out) => (e ? reject(e) : resolve(out)));
  });
}

test('a page back from a killed render process is transparent again', {
  skip: skip || ['xcompmgr', 'import'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false,
  timeout: 120_000,
}, async (t) => {
  const s = await startSession(t, { compositor: true });
  const app = await s.launch();
  await app.waitForLine(/^\[mewlark:js\] mask 38x61$/);
  const cat = await s.x.windowByName('Mewlark');
  const g = await waitFor(async () => { const geo = await s.x.geometry(cat); return geo.mapped && geo; }, { what: 'the cat window' });
  // What shows through: the desktop's colour just left of the window.
  const [br, bg, bb] = await grab(s.env, { x: g.x - 4, y: g.y + 2, width: 1, height: 1 });
  const shares = (buf) => {
    let desktop = 0;
    let white = 0;
    for (let i = 0; i < buf.length; i += 3) {
      if (buf[i] === br && buf[i + 1] === bg && buf[i + 2] === bb) desktop++;
      if (buf[i] === 255 && buf[i + 1] === 255 && buf[i + 2] === 255) white++;
    }
    const n = buf.length / 3;
    return { desktop: desktop / n, white: white / n };
  };
  // Most of the window is the sky around the cat; a white box would cover all of it.
  const clear = (sh) => sh.desktop > 0.5 && sh.white < 0.05;
  const seeThrough = () => waitFor(async () => { const sh = shares(await grab(s.env, g)); return clear(sh) && sh; },
    { timeout: 10_000, what: 'the desktop showing around the cat' })
    .catch(async (e) => { e.message += ` (last: ${JSON.stringify(shares(await grab(s.env, g)))})`; throw e; });
  await seeThrough();

  for (let round = 0; round < 2; round++) {
    const from = app.mark();
    const pids = await waitFor(() => { const r = renderers(app.pid); return r.length ? r : null; }, { what: 'a render process' });
    for (const p of pids) process.kill(p, 'SIGKILL');
    await app.waitForLine(/^\[mewlark\] page crashed \(main\)/, { from });
    await app.waitForLine(/^\[mewlark:js\] mask 38x61$/, { from, timeout: 60_000 });
    await seeThrough();
  }
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});

test('a lost display ends the program once and cleanly, whenever it goes', { skip, timeout: 180_000 }, async (t) => {
  // At different moments of the start: the page just up, the hit mask sent, the pollers running.
  const moments = [/^\[mewlark:js\] /, /^\[mewlark:js\] mask 38x61$/, /^\[mewlark\] hb cursor=/];
  for (let run = 0; run < 6; run++) {
    await t.test(`run ${run + 1}`, async (tt) => {
      const s = await startSession(tt);
      const app = await s.launch({ debug: false });
      await app.waitForLine(moments[run % moments.length]);
      const from = app.mark();
      process.kill(s.xvfb.pid, 'SIGKILL');
      const exit = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), 20_000))]);
      const after = app.lines.slice(from).map((l) => l.text);
      assert.deepEqual(exit, { code: 1, signal: null }, after.join('\n'));
      // Ended from one thread: no clean-up run from a second one, no heap damage.
      assert.deepEqual(after.filter((l) => /another thread|double free|corrupt|PANIC|Aborted/.test(l)), []);
      // One exit: each path to exit() prints its own last line first, the event loop's check of
      // its connection or Xlib's default handler (reached on the event loop's thread when the loss
      // comes inside a call there, after the toolkit's warning).
      assert.equal(after.filter((l) => /Did the X11 server die\?|^X connection to .* broken/.test(l)).length, 1, after.join('\n'));
    });
  }
});

test('a run ends every process it started, session bus included', { skip }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  await app.page('main');
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
  await s.end();
  const left = await waitFor(() => (processesUsing(s.dir).length === 0 ? [] : null), { timeout: 5_000, what: 'no process of the session' })
    .catch(() => processesUsing(s.dir));
  assert.deepEqual(left, []);
});
