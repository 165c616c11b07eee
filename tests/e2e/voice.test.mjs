// The voice input's host side in the real program: the speech model's download from a local HTTPS
// server with a test CA, and a listening that cannot load the (made-up) model reporting so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';

const skip = e2eSkip();

// A made-up model that passes the host's checks (an ONNX head, at least 1,000,000 bytes) but that
// the speech library cannot load.
const MODEL = Buffer.concat([Buffer.from([0x08, 0x07]), Buffer.alloc(1_000_000 - 2, 'm')]);

test('speech model download and a listening without a usable model', { skip, timeout: 120_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-voice-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  const srv = await startFakeHttps({
    certDir,
    routes: {
      '/sense-voice/model.int8.onnx': {
        chunks: [MODEL.subarray(0, 3), MODEL.subarray(3, 5), MODEL.subarray(5)].map((b) => ({ b64: b.toString('base64') })),
        contentLength: MODEL.length, delayMs: 20,
      },
      '/sense-voice/tokens.txt': { body: 'a 0\nb 1\n' },
    },
  });
  t.after(() => srv.close());

  const s = await startSession(t);
  const app = await s.launch({ env: { MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca } });
  const main = await app.page('main');
  await main.evaluate(`(() => {
    window.__ev = [];
    return Promise.all(['model-progress', 'model-done', 'asr-state', 'asr-text'].map((n) =>
      mewlarkHost.listenEvent(n, (e) => { __ev.push([e.event, e.payload]); }))).then(() => true);
  })()`);
  const events = (name) => main.evaluate('__ev.slice()').then((all) => all.filter((e) => e[0] === name).map((e) => e[1]));
  const modelDir = path.join(s.home, '.local/share/com.qv.mewlark/models/sense-voice');

  assert.deepEqual(await main.invoke('model_ready'), { ok: true, value: false });
  assert.deepEqual(await main.invoke('start_listen'),
    { ok: false, value: `模型未就绪:请下载 sherpa-onnx SenseVoice int8 解压到 ${modelDir}(需 model.int8.onnx 和 tokens.txt)` });

  assert.deepEqual(await main.invoke('download_asr_model'), { ok: true, value: null });
  await waitFor(async () => (await events('model-done')).length === 1, { what: 'model-done' });
  const progress = await events('model-progress');
  assert.deepEqual(progress.at(-1), { downloaded: 8, file: 'tokens.txt', total: 8 });
  assert.deepEqual(progress.filter((p) => p.file === 'model.int8.onnx').at(-1),
    { downloaded: MODEL.length, file: 'model.int8.onnx', total: MODEL.length });
  assert.deepEqual(await events('model-done'), [true]);
  await app.waitForLine(new RegExp(`^\\[mewlark\\] asr model downloaded to ${modelDir}$`));
  assert.ok(fs.readFileSync(path.join(modelDir, 'model.int8.onnx')).equals(MODEL));
  assert.deepEqual(await main.invoke('model_ready'), { ok: true, value: true });

  // The pair is there but is no model: the worker reports the recognizer's failure and ends.
  assert.deepEqual(await main.invoke('start_listen'), { ok: true, value: 'listening' });
  await waitFor(async () => (await events('asr-state')).includes('stopped'), { what: 'the worker to stop' });
  assert.deepEqual(await events('asr-state'),
    ['listening', 'error: 识别器初始化: Failed to create recognizer', 'stopped']);
  // An ended worker leaves room for a new listening.
  assert.deepEqual(await main.invoke('start_listen'), { ok: true, value: 'listening' });
  assert.deepEqual(await main.invoke('stop_listen'), { ok: true, value: null });
  await waitFor(async () => (await events('asr-state')).filter((x) => x === 'stopped').length === 2,
    { what: 'the second worker to stop' });
  await app.stop();
});
