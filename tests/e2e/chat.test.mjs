// The chat bar in the real program: a double click on the cat opens it, a pasted key goes to the
// Secret Service (an unlocked gnome-keyring on the session's bus), a typed message goes to a local
// HTTPS chat service with a test CA, and the streamed answer shows in the bubble as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';

const skip = e2eSkip();
const KEY = 'sk-e2eTest0123456789abcdef';
const KEY_SAVED = "Key 已保存，双击我就能聊天啦。";

const sse = (delta) => `data: ${JSON.stringify({ choices: [{ delta }] })}\n\n`;

test('double click, paste the key, chat: the streamed answer shows in the bubble', { skip, timeout: 180_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-chat-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  // The second piece splits a three-byte character across two writes.
  const answer = Buffer.from(sse({ content: '<b>你好</b>' }), 'utf8');
  const srv = await startFakeHttps({
    certDir,
    routes: {
      '/chat/completions': {
        headers: { 'content-type': 'text/event-stream' },
        chunks: [sse({ content: '喵~' }), { b64: answer.subarray(0, 30).toString('base64') },
          { b64: answer.subarray(30).toString('base64') }, sse({ content: ' ok' }), 'data: [DONE]\n\n'],
        delayMs: 30,
      },
    },
  });
  t.after(() => srv.close());

  const s = await startSession(t, { keyring: true });
  const app = await s.launch({ env: { MEWLARK_CHAT_URL: srv.base, SSL_CERT_FILE: ca } });
  const main = await app.page('main');
  const cat = await s.x.windowByName('Mewlark');
  await waitFor(() => main.evaluate(`typeof keyReady !== 'undefined' && typeof startChat === 'function'`), { what: 'the chat script' });
  // The key load has ended once the input has its prompt.
  await waitFor(() => main.evaluate(`chatin.placeholder !== ''`), { timeout: 60_000, what: 'the key load' });
  // The pointer jumping onto the cat would startle it or start a chase, and the welcome hint would
  // resize the window: hold them off so the double click lands on a cat that stays put.
  await waitFor(() => main.evaluate('startupDone === true'), { what: 'page start-up' });
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000; markGuideSeen(); true');
  await main.evaluate(`(() => {
    window.__samples = [];
    return mewlarkHost.listenEvent('global-cursor', (e) => { __samples.push(e.payload); }).then(() => true);
  })()`);

  // Presses closer together than the double-click interval (400 ms) would count on as a triple
  // click, and a window still resizing for the bubble would take the clicks somewhere else.
  let lastClickAt = 0;
  async function doubleClickCat() {
    await waitFor(() => Date.now() - lastClickAt > 600, { what: 'the double-click interval to pass' });
    const g = await waitFor(async () => {
      if (!(await main.evaluate('layoutRunning === null'))) return null;
      const at = await s.x.geometry(cat);
      const [w, h] = await main.evaluate('[winW, winH]');
      return at.width === w && at.height === h ? at : null;
    }, { what: 'the window to settle' });
    // The middle of the cat's head in the scene: over the cat whatever frame is showing.
    const r = await main.evaluate('[sceneLeft + 95, sceneTop + 130]');
    const x = g.x + Math.round(r[0]);
    const y = g.y + Math.round(r[1]);
    await s.run('xdotool', ['mousemove', String(x), String(y)]);
    await waitFor(async () => (await main.evaluate('__samples.slice(-3)')).filter((p) => p[0] === x && p[1] === y).length >= 2,
      { what: `the pointer over the cat at ${x},${y}` });
    await s.run('xdotool', ['click', '--repeat', '2', '--delay', '90', '1']);
    lastClickAt = Date.now();
    await waitFor(() => main.evaluate(`chatOpen && getComputedStyle(chatbar).display === 'flex' && document.activeElement === chatin`),
      { what: 'the chat bar open with the input focused' });
  }
  const bubbleIs = (text) => waitFor(async () => (await main.evaluate('bubble.textContent')) === text,
    { what: `the bubble to read ${text}`, timeout: 30_000 });

  await doubleClickCat();
  await s.run('xdotool', ['type', '--delay', '10', KEY]);
  await s.run('xdotool', ['key', 'Return']);
  await bubbleIs(KEY_SAVED);
  assert.equal(await main.evaluate('chatOpen'), false, 'a stored key closes the bar');
  assert.deepEqual(await main.invoke('key_load'), { ok: true, value: KEY }, 'the key is in the keyring');

  await doubleClickCat();
  await s.run('xdotool', ['type', '--delay', '10', 'hello cat']);
  await s.run('xdotool', ['key', 'Return']);
  await bubbleIs('喵~<b>你好</b> ok');
  assert.equal(await main.evaluate('bubble.children.length'), 0, 'the answer is text, not markup');
  await waitFor(() => main.evaluate('!llmBusy'), { what: 'the answer to end' });

  const asked = srv.requests().filter((r) => r.url === '/chat/completions');
  assert.equal(asked.length, 1, 'the key itself was never sent as a message');
  assert.equal(asked[0].headers.authorization, `Bearer ${KEY}`);
  const body = JSON.parse(asked[0].body);
  assert.equal(body.model, 'deepseek-chat');
  assert.equal(body.messages[0].role, 'system');
  assert.deepEqual(body.messages.slice(1), [{ role: 'user', content: 'hello cat' }]);
  assert.equal(body.tools.length, 6);

  await app.stop();
  const leaked = app.lines.filter((l) => l.text.includes(KEY));
  assert.deepEqual(leaked, [], 'the key appears in no output line');
});

// A service that refuses with one JSON error under status 200, echoing the key JSON-escaped: the
// bubble shows its message, key masked, where it used to keep "…".
test('a refusal as a JSON error under status 200 shows in the bubble, the key masked', { skip, timeout: 120_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-chat-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  const key = 'sk-e2e/Test0123456789';
  const srv = await startFakeHttps({
    certDir,
    routes: {
      '/chat/completions': {
        headers: { 'content-type': 'application/json' },
        body: '{"error":{"message":"余额不足: ' + key.replaceAll('/', '\\/') + '","type":"unknown_error"}}',
      },
    },
  });
  t.after(() => srv.close());

  const s = await startSession(t);
  const app = await s.launch({ env: { MEWLARK_CHAT_URL: srv.base, SSL_CERT_FILE: ca } });
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone === true'), { timeout: 60_000, what: 'page start-up' });
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000; markGuideSeen(); true');
  await main.evaluate(`(async () => {
    await openChat();
    apiKey = ${JSON.stringify(key)};
    chatin.value = '在吗';
    await sendChat();
    return true;
  })()`);
  await waitFor(async () => (await main.evaluate('bubble.textContent')) === '喵…(余额不足: ***)',
    { what: 'the refusal in the bubble', timeout: 30_000 });
  assert.equal(await main.evaluate('llmBusy'), false, 'the bar is free again');
  assert.equal(srv.requests().filter((r) => r.url === '/chat/completions').length, 1);
  await app.stop();
  assert.deepEqual(app.lines.filter((l) => l.text.includes(key)), [], 'the key appears in no output line');
});

// A keyring that answers late (its daemon stopped, as an unlock prompt left open would hold it): a
// key pasted in the chat bar, the page asking again each time the host says the keyring has not
// answered yet, then another key saved in the settings. Once the keyring answers, the key saved
// last is the one in the keyring, in the page and, after a restart, the one loaded; the keyring
// was asked to store the older key once only, never after the newer one.
test('the key saved last is kept while the keyring answers late, also after a restart', { skip, timeout: 240_000 }, async (t) => {
  const FIRST = 'sk-e2eFirstKey0123456789';
  const LAST = 'sk-e2eLastKey9876543210';
  const WAITING = "密钥环还没回应，等它解锁了 Key 就存好喵…";
  const s = await startSession(t, { keyring: true });
  const owner = await s.run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.GetConnectionUnixProcessID', 'string:org.freedesktop.secrets']);
  const keyring = Number(/uint32 (\d+)/.exec(owner)[1]);
  // The keyring's store calls, counted on the bus (the secrets themselves travel encrypted).
  const monitor = spawn('dbus-monitor', ['--session', "type='method_call',destination='org.freedesktop.secrets'"],
    { env: s.env, detached: true, stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => { try { process.kill(-monitor.pid, 'SIGKILL'); } catch {} });
  let seen = '';
  monitor.stdout.setEncoding('utf8');
  monitor.stdout.on('data', (d) => { seen += d; });
  await waitFor(() => seen.includes('NameAcquired'), { what: 'the bus monitor' });
  const stores = () => (seen.match(/member=CreateItem/g) || []).length;

  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate(`typeof keyReady !== 'undefined' && chatin.placeholder !== ''`), { timeout: 60_000, what: 'the key load' });
  await waitFor(() => main.evaluate('startupDone === true'), { what: 'page start-up' });
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000; markGuideSeen(); true');
  // The key commands the page sends, in order, as they leave for the host.
  await main.evaluate(`(() => {
    window.__keySaves = [];
    const transport = qt.webChannelTransport;
    const send = transport.send.bind(transport);
    transport.send = function (text) {
      const m = /"key_save"/.test(text) && /"value\\\\?":\\\\?"(sk-[A-Za-z0-9]+)/.exec(text);
      if (m) __keySaves.push(m[1]);
      return send(text);
    };
    return true;
  })()`);

  process.kill(keyring, 'SIGSTOP');
  t.after(() => { try { process.kill(keyring, 'SIGCONT'); } catch {} });
  await main.evaluate(`(async () => { await openChat(); chatin.value = ${JSON.stringify(FIRST)}; sendChat(); return true; })()`);
  // The host has said the keyring has not answered yet, and the page asked again.
  await waitFor(async () => (await main.evaluate('bubble.textContent')) === WAITING, { what: 'the waiting text', timeout: 30_000 });
  const first = await main.evaluate('__keySaves');
  assert.ok(first.length >= 2 && first.every((k) => k === FIRST), JSON.stringify(first));
  await main.evaluate(`(async () => { await openSettings(); $('setKey').value = ${JSON.stringify(LAST)}; saveSettings(); return true; })()`);
  // The newer key asked again too: the older one's call has been answered meanwhile.
  await waitFor(() => main.evaluate(`__keySaves.filter((k) => k === ${JSON.stringify(LAST)}).length >= 2`),
    { what: 'the newer key asked again', timeout: 30_000 });
  process.kill(keyring, 'SIGCONT');

  await waitFor(() => main.evaluate(`!setOpen && apiKey === ${JSON.stringify(LAST)}`), { what: 'the settings saved', timeout: 60_000 });
  // The pasted key's save ends as the newer one did: stored, so its input is emptied.
  await waitFor(() => main.evaluate('!keySaving'), { what: 'the pasted key to end' });
  assert.equal(await main.evaluate('chatin.value'), '');
  const lookup = await s.run('secret-tool', ['lookup', 'server', 'com.qv.mewlark', 'user', 'deepseek_api_key']);
  const asked = await main.evaluate('__keySaves');
  assert.deepEqual({ lookup, stores: stores(), againAfterLast: asked.slice(asked.indexOf(LAST)).filter((k) => k !== LAST) },
    { lookup: LAST, stores: 2, againAfterLast: [] }, 'kept, stored the older key once then the newer one, never asked for the older again');
  await app.stop();

  const again = await s.launch();
  const next = await again.page('main');
  await waitFor(() => next.evaluate(`typeof keyReady !== 'undefined' && chatin.placeholder !== ''`), { timeout: 60_000, what: 'the key load after the restart' });
  assert.equal(await next.evaluate('apiKey'), LAST);
  await again.stop();
  for (const a of [app, again]) {
    assert.deepEqual(a.lines.filter((l) => l.text.includes(FIRST) || l.text.includes(LAST)), [], 'no key in any output line');
  }
});
