// A lost display after the program has loaded more than it had at start: the speech runtime of a
// listening, the chat relay and the keyring's store of a chat round. The end is the same as at
// start: status 1 right at the toolkit's report, nothing cleaned up from another thread, and no
// exit handler run at all, also none registered since start-up (a library loaded later, a static
// first used later): a preloaded watcher notes the first exit handler that runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { e2eSkip, onPath, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';

const skip = e2eSkip() || (!onPath('cc') && 'cc is not installed') || false;
const WATCH_SRC = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/exit_handler_watch.c');
const KEY = 'sk-e2eLostDisplay0123456789';
const sse = (delta) => `data: ${JSON.stringify({ choices: [{ delta }] })}\n\n`;
// A made-up model that passes the host's checks (an ONNX head, at least 1,000,000 bytes): the
// speech library is loaded and then fails to read it.
const MODEL = Buffer.concat([Buffer.from([0x08, 0x07]), Buffer.alloc(1_000_000 - 2, 'm')]);

// The exit handler watcher built for this test, and the folder where it notes a process's first
// exit handler run; env is what a launch adds to preload it.
function exitWatch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-exit-watch-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const lib = path.join(dir, 'exit_handler_watch.so');
  execFileSync('cc', ['-shared', '-fPIC', '-O1', '-o', lib, WATCH_SRC, '-ldl']);
  const notes = path.join(dir, 'ran');
  fs.mkdirSync(notes);
  return { notes, env: { LD_PRELOAD: lib, EXIT_HANDLER_WATCH_DIR: notes } };
}

function mapped(pid, re) {
  return fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n').some((l) => re.test(l));
}

async function events(main, name) {
  return main.evaluate(`__ev.filter((e) => e[0] === ${JSON.stringify(name)}).map((e) => e[1])`);
}

async function listenTo(main, names) {
  await main.evaluate(`(() => {
    window.__ev = [];
    return Promise.all(${JSON.stringify(names)}.map((n) =>
      mewlarkHost.listenEvent(n, (e) => { __ev.push([e.event, e.payload]); }))).then(() => true);
  })()`);
}

async function killDisplay(s, app, watch) {
  const from = app.mark();
  process.kill(s.xvfb.pid, 'SIGKILL');
  // A hang shows as this bound passing, not as a slow end.
  const exit = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), 30_000))]);
  const after = app.lines.slice(from).map((l) => l.text);
  assert.deepEqual(exit, { code: 1, signal: null }, after.join('\n'));
  assert.deepEqual(after.filter((l) => /another thread|double free|corrupt|PANIC|Aborted|terminate called|Segmentation/.test(l)), []);
  assert.equal(after.filter((l) => /Did the X11 server die\?|^X connection to .* broken/.test(l)).length, 1, after.join('\n'));
  assert.equal(fs.existsSync(path.join(s.env.TMPDIR, 'mewlark_panic.log')), false, 'no panic record');
  const ran = path.join(watch.notes, String(app.pid));
  assert.equal(fs.existsSync(ran) ? fs.readFileSync(ran, 'utf8') : '', '', 'no exit handler runs');
}

test('the display lost after a listening', { skip, timeout: 120_000 }, async (t) => {
  const watch = exitWatch(t);
  const s = await startSession(t);
  const modelDir = path.join(s.home, '.local/share/com.qv.mewlark/models/sense-voice');
  fs.mkdirSync(modelDir, { recursive: true });
  fs.writeFileSync(path.join(modelDir, 'model.int8.onnx'), MODEL);
  fs.writeFileSync(path.join(modelDir, 'tokens.txt'), 'a 0\nb 1\n');
  const app = await s.launch({ env: watch.env });
  const main = await app.page('main');
  assert.equal(mapped(app.pid, /libsherpa-onnx/), false, 'the speech runtime waits for the first listening');
  await listenTo(main, ['asr-state']);
  assert.deepEqual(await main.invoke('start_listen'), { ok: true, value: 'listening' });
  await waitFor(async () => (await events(main, 'asr-state')).includes('stopped'), { what: 'the listening to end' });
  assert.equal(mapped(app.pid, /libsherpa-onnx/), true, 'the listening loaded the speech runtime');
  await killDisplay(s, app, watch);
});

test('the display lost after a chat round', { skip, timeout: 120_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-lost-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  const srv = await startFakeHttps({
    certDir,
    routes: {
      '/chat/completions': {
        headers: { 'content-type': 'text/event-stream' },
        chunks: [sse({ content: '喵~' }), 'data: [DONE]\n\n'],
      },
    },
  });
  t.after(() => srv.close());
  const watch = exitWatch(t);
  const s = await startSession(t, { keyring: true });
  const app = await s.launch({ env: { MEWLARK_CHAT_URL: srv.base, SSL_CERT_FILE: ca, ...watch.env } });
  const main = await app.page('main');
  await listenTo(main, ['llm-done']);
  assert.deepEqual(await main.invoke('key_save', { value: KEY }), { ok: true, value: null });
  assert.deepEqual(await main.invoke('key_load'), { ok: true, value: KEY });
  const asked = await main.invoke('ask_brain', {
    apiKey: KEY, model: 'deepseek-chat', messages: [{ role: 'user', content: 'hi' }], tools: [],
  });
  assert.deepEqual(asked, { ok: true, value: null });
  await waitFor(async () => (await events(main, 'llm-done')).length === 1, { what: 'the answer to end' });
  await killDisplay(s, app, watch);
});
