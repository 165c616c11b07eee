// The voice controls in the real program: the first switch-on downloads the speech model from a
// local HTTPS server with its progress in the bubble, the worker's failure reaches the bubble, and
// the next start restores listening.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';

const skip = e2eSkip();

const RECORD_BUBBLE = `(() => {
  window.__said = [];
  new MutationObserver(() => { if (__said.at(-1) !== bubble.textContent) __said.push(bubble.textContent); })
    .observe(bubble, { childList: true, characterData: true, subtree: true });
  return true;
})()`;

test('switching voice on the first time downloads the model, then listens; the next start restores it', { skip, timeout: 180_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-voiceui-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  const srv = await startFakeHttps({
    certDir,
    routes: {
      // A made-up model that passes the host's checks (an ONNX head, 1,000,000 bytes); the library refuses it.
      '/sense-voice/model.int8.onnx': {
        chunks: [
          { b64: Buffer.concat([Buffer.from([0x08, 0x07]), Buffer.alloc(250_000 - 2, 'a')]).toString('base64') },
          'b'.repeat(250_000), 'c'.repeat(500_000),
        ],
        contentLength: 1_000_000, delayMs: 120,
      },
      '/sense-voice/tokens.txt': { body: 'a 0\nb 1\n' },
    },
  });
  t.after(() => srv.close());
  const env = { MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca };

  const s = await startSession(t);
  let app = await s.launch({ env });
  let main = await app.page('main');
  await waitFor(() => main.evaluate('typeof toggleAsr === "function" && hostStarted'), { what: 'start-up' });
  await main.evaluate(RECORD_BUBBLE);
  await main.evaluate('toggleAsr(), true');
  // The made-up model cannot be loaded: the worker reports it and voice is off again.
  await waitFor(() => main.evaluate('__said.some((t) => t.startsWith(' + JSON.stringify('耳朵出问题了…') + '))'), { what: 'the worker error', timeout: 60_000 });
  const said = await main.evaluate('__said');
  const pct = (n) => '⬇ 正在下载语音模型 ' + n + '%(约 230MB,首次用一次就好)…';
  assert.equal(said[0], '🎤 语音需要先下载模型(约 230MB,只下这一次)…');
  for (const n of [25, 50, 100]) assert.ok(said.includes(pct(n)), `${n}% shown: ${JSON.stringify(said)}`);
  assert.ok(said.includes('模型下载好啦!正在开启语音喵~'));
  assert.ok(said.includes('🎤 语音开了!按住 ' + '~' + ' 键对我说话喵~'));
  assert.match(said.at(-1), new RegExp('^' + '耳朵出问题了…' + ' \\S'));
  assert.equal(await main.evaluate('asrOn'), false);
  assert.equal(await main.evaluate('localStorage.getItem("mewlark_asr")'), '1', 'a failing worker leaves the switch stored on');
  await app.stop();

  // Same HOME: the model is there now, so the start-up turns listening back on by itself.
  app = await s.launch({ env });
  await app.waitForLine(new RegExp('asr auto-on' + '$'), { timeout: 30_000 });
  main = await app.page('main');
  assert.equal(await main.evaluate('localStorage.getItem("mewlark_asr")'), '1');
  await app.stop();
});
