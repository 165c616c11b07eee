// The real program under Xvfb: its main page, the command bridge, the window hints and web storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const RUN_FAILED = 'error while running mewlark: ';

const skip = e2eSkip();
const JS_LINE = /^\[mewlark:js\] /;

test('main window: page, commands, assets, hints', { skip }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const first = await app.waitForLine(JS_LINE);
  assert.equal(first.line.stream, 'stdout');
  const main = await app.page('main');

  await t.test('index.html is served from the embedded table at the fixed origin', async () => {
    assert.equal(await main.evaluate('location.href'), 'mewlark://localhost/index.html');
    assert.equal(await main.evaluate('mewlarkHost.currentWindow.label'), 'main');
  });

  await t.test('js_log round-trips and prints its text exactly', async () => {
    for (const msg of ['ping 1', '  spaced  ', '喵 meow', 'two\nlines']) {
      const from = app.mark();
      assert.deepEqual(await main.invoke('js_log', { msg }), { ok: true, value: null });
      const [firstLine, ...rest] = msg.split('\n');
      const m = await app.waitForLine(new RegExp(`^\\[mewlark:js\\] ${firstLine.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`), { from });
      assert.equal(m.line.stream, 'stdout');
      if (rest.length) await app.waitForLine(new RegExp(`^${rest[0]}$`), { from });
    }
  });

  await t.test('unknown names and wrong kinds are refused with the exact texts', async () => {
    const frame = 'invalid args `msg` for command `js_log`: ';
    const cases = [
      ['nope', {}, (e) => e === 'Command nope not found'],
      ['JS_LOG', { msg: 'x' }, (e) => e === 'Command JS_LOG not found'],
      [' js_log', { msg: 'x' }, (e) => e === 'Command  js_log not found'],
      ['js_log', {}, (e) => e === `${frame}command js_log missing required key msg`],
      ['js_log', { msg: 5 }, (e) => e.startsWith(frame) && e.length > frame.length],
      ['js_log', { msg: null }, (e) => e.startsWith(frame) && e.length > frame.length],
      ['js_log', { msg: ['a'] }, (e) => e.startsWith(frame) && e.length > frame.length],
    ];
    for (const [name, args, ok] of cases) {
      const r = await main.invoke(name, args);
      assert.equal(r.ok, false, `${name} ${JSON.stringify(args)} must be refused`);
      assert.equal(typeof r.value, 'string');
      assert.ok(ok(r.value), `${name} ${JSON.stringify(args)}: ${JSON.stringify(r.value)}`);
    }
    // The program is still answering afterwards.
    assert.deepEqual(await main.invoke('js_log', { msg: 'still here' }), { ok: true, value: null });
  });

  await t.test('page files: exact paths only, right types, nothing else found', async () => {
    const xhr = (url) => main.evaluate(`new Promise((resolve) => {
      const r = new XMLHttpRequest();
      r.open('GET', ${JSON.stringify(url)});
      r.onload = () => resolve({ status: r.status, type: r.getResponseHeader('content-type'), length: r.responseText.length });
      r.onerror = () => resolve({ status: 0, error: true });
      r.send();
    })`);
    const index = await xhr('mewlark://localhost/index.html');
    assert.equal(index.status, 200);
    assert.match(index.type ?? '', /^text\/html/);
    assert.ok(index.length > 0);
    for (const url of ['mewlark://localhost/nope.png', 'mewlark://localhost/INDEX.html', 'mewlark://localhost/ui/index.html']) {
      const r = await xhr(url);
      assert.ok(r.error || r.status === 404, `${url} must not be found: ${JSON.stringify(r)}`);
    }
  });

  await t.test('navigation away from the scheme is refused', async (tt) => {
    let hits = 0;
    const server = http.createServer((req, res) => { hits++; res.end('<p>away</p>'); });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    tt.after(() => new Promise((r) => server.close(r)));
    const away = `http://127.0.0.1:${server.address().port}/away`;

    // Browser-side navigation answers once it is committed or refused.
    const nav = await main.send('Page.navigate', { url: away });
    assert.ok(nav.errorText, `navigation to ${away} must fail: ${JSON.stringify(nav)}`);
    // A page-side one has no answer: give an allowed one time enough to reach the local server.
    await main.evaluate(`setTimeout(() => { location.href = ${JSON.stringify(away)}; }, 0); true`);
    await assert.rejects(waitFor(() => hits > 0, { timeout: 2_000, what: 'a request to the outside page' }));
    assert.equal(hits, 0);
    assert.equal(await main.evaluate('location.href'), 'mewlark://localhost/index.html');
    assert.deepEqual(await main.invoke('js_log', { msg: 'after navigation' }), { ok: true, value: null });
  });

  await t.test('the window is 190x305, above others, without a taskbar button', async () => {
    const id = await s.x.windowByName('Mewlark');
    const states = await waitFor(async () => {
      const st = await s.x.netWmState(id);
      return st.includes('_NET_WM_STATE_ABOVE') && st.includes('_NET_WM_STATE_SKIP_TASKBAR') ? st : null;
    }, { timeout: 5_000, what: '_NET_WM_STATE with ABOVE and SKIP_TASKBAR' })
      .catch(async (e) => { e.message += `\n${await s.x.xprop(id)}`; throw e; });
    assert.ok(states.includes('_NET_WM_STATE_ABOVE'));
    const g = await waitFor(async () => {
      const geo = await s.x.geometry(id);
      return geo.width === 190 && geo.height === 305 ? geo : null;
    }, { timeout: 5_000, what: 'a 190x305 window' })
      .catch(async (e) => { e.message += `\n${JSON.stringify(await s.x.geometry(id))}`; throw e; });
    assert.equal(g.mapped, true);
  });

  const exit = await app.stop();
  assert.deepEqual(exit, { code: 0, signal: null }, 'SIGTERM ends the program cleanly');
});

test('web storage written in one run is read back in the next', { skip }, async (t) => {
  const s = await startSession(t);
  const value = 'kept 2.5 喵 ' + Date.now();

  const run1 = await s.launch();
  const p1 = await run1.page('main');
  assert.equal(await p1.evaluate('localStorage.getItem("e2e-key")'), null, 'a fresh HOME starts empty');
  await p1.evaluate(`localStorage.setItem("e2e-key", ${JSON.stringify(value)}); true`);
  assert.deepEqual(await run1.stop({ signal: 'SIGTERM' }), { code: 0, signal: null });
  assert.ok(fs.existsSync(path.join(s.env.XDG_DATA_HOME, 'com.qv.mewlark')),
    'the profile lives in the per-user data folder named after the identifier');

  const run2 = await s.launch();
  const p2 = await run2.page('main');
  assert.equal(await p2.evaluate('localStorage.getItem("e2e-key")'), value);
  assert.deepEqual(await run2.stop({ signal: 'SIGINT' }), { code: 0, signal: null }, 'SIGINT ends it cleanly too');
});

test('a start that cannot be made panics with the failure text and its cause', { skip: skip || e2eSkip({ probe: true }) }, async (t) => {
  const s = await startSession(t);
  const cases = [
    // No display: the toolkit's platform cannot start.
    [{ env: { DISPLAY: undefined }, debug: false },
      'the Qt platform "xcb" could not start: could not connect to display'],
    // A configured window that cannot be made (the shell probe configures `main` twice).
    [{ probe: true, args: ['--main-twice'], debug: false },
      'failed to create window `main`: a window with label `main` already exists'],
  ];
  for (const [options, cause] of cases) {
    const app = await s.launch(options);
    const m = await app.waitForLine(/^\[mewlark\] PANIC: panicked at (src\/main\/startup\.cpp:\d+:\d+):$/);
    assert.equal(m.line.stream, 'stderr');
    const next = app.lines.slice(app.lines.indexOf(m.line) + 1).find((l) => l.stream === 'stderr');
    assert.equal(next?.text, RUN_FAILED + cause, app.text());
    assert.deepEqual(await app.exited, { code: 101, signal: null });
    const log = fs.readFileSync(path.join(s.env.XDG_DATA_HOME, 'com.qv.mewlark', 'mewlark_panic.log'), 'utf8');
    assert.ok(log.endsWith(`panicked at ${m[1]}:\n${RUN_FAILED}${cause}\n`), log);
  }
});
