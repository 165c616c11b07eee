// JSON from outside in the real program: a deeply nested update reply (checked by the page on its
// own at every start) and deeply nested arguments sent as raw text through the page's channel are
// refused with an error, and the program keeps running.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';

const skip = e2eSkip();
const nested = (n) => '['.repeat(n) + ']'.repeat(n);

test('a deeply nested update reply and deeply nested page arguments are refused, the program lives on', { skip, timeout: 120_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-json-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  const srv = await startFakeHttps({
    certDir,
    routes: { '/update/check': { headers: { 'content-type': 'application/json' }, body: `{"update":true,"x":${nested(200_000)}}` } },
  });
  t.after(() => srv.close());

  const s = await startSession(t);
  const app = await s.launch({ env: { MEWLARK_UPDATE_URL: srv.base, MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca } });
  const main = await app.page('main');

  // The page's own check 4.5 s after start-up, answered.
  await waitFor(() => srv.requests().some((r) => r.url.startsWith('/update/check')), { what: 'the silent update check' });
  await waitFor(() => main.evaluate('updBusy === false'), { what: 'the silent check to be answered' });
  assert.equal(await main.evaluate('updBadge.hidden'), true, 'no update is shown from a refused reply');
  assert.deepEqual(await main.invoke('check_update'),
    { ok: false, value: 'error decoding response body: JSON nested deeper than 128 levels' });

  // The page bridge turns arguments into JSON text; a page script can hand the channel any text
  // in its place.
  const raw = `{"apiKey":"sk-1","model":"deepseek-chat","tools":[],"messages":${nested(50_000)}}`;
  const answer = await main.settle(`(() => {
    const real = JSON.stringify;
    JSON.stringify = function () { JSON.stringify = real; return ${JSON.stringify(raw)}; };
    try { return mewlarkHost.invokeCommand('ask_brain', null); } finally { JSON.stringify = real; }
  })()`);
  assert.deepEqual(answer, { ok: false, value: 'invalid args for command `ask_brain`: JSON nested deeper than 128 levels' });
  assert.deepEqual(await main.settle('mewlarkHost.invokeCommand("js_log", { msg: "still here" })'), { ok: true, value: null });
  assert.deepEqual(await app.stop(), { code: 0, signal: null });
});
