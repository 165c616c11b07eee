// The update controls in the real program against a local HTTPS update server with a test CA: the
// silent check after start shows the badge, the hint and the notes; a refused installer says why.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';
import { makeReleaseKey, SIGNATURE_SUFFIX } from '../support/release_signing.mjs';

const skip = e2eSkip();

test('update badge from the silent check, release notes as text, a refused installer', { skip, timeout: 120_000 }, async (t) => {
  const certDir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-upd-ca-'));
  t.after(() => fs.rmSync(certDir, { recursive: true, force: true }));
  const { ca } = makeTestCa(certDir);
  const notes = '修复若干问题 <img src=x onerror="window.__pwned=1">';
  let base = '';
  const srv = await startFakeHttps({ certDir });
  t.after(() => srv.close());
  base = srv.base;
  // A signature that passes what is checked before the download, so that the download starts (its
  // file, cut short, never gets as far as the check of its bytes).
  const { key, sign } = await makeReleaseKey(path.join(certDir, 'key'));
  const signed = path.join(certDir, 'release');
  fs.writeFileSync(signed, 'the release');
  srv.setRoutes({
    [`/releases/0.14.0/mewlark${SIGNATURE_SUFFIX}`]: { body: sign(signed, '0.14.0') },
    '/update/check': { headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ update: true, version: '0.14.0', size: 2 * 1048576, notes, url: base + '/releases/0.14.0/mewlark' }) },
    // Starts like the program but ends short of its announced length: never launched.
    '/releases/0.14.0/mewlark': { chunks: [{ b64: Buffer.from('\x7fELF' + 'x'.repeat(100), 'latin1').toString('base64') }, 'y'.repeat(2000), 'z'.repeat(2000)],
      contentLength: 8000, delayMs: 150 },
  });

  const s = await startSession(t);
  const env = { MEWLARK_UPDATE_URL: base, MEWLARK_DOWNLOAD_URL: base, SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: key };
  // A first run marks the guide as seen, so its welcome hint does not hold the hint line later.
  const first = await s.launch({ env });
  await (await first.page('main')).evaluate('localStorage.setItem("mewlark_guide_seen", "1"), true');
  await first.stop();
  const seenBefore = srv.requests().length;

  const app = await s.launch({ env });
  const main = await app.page('main');
  // The first silent check comes 4.5 s after start-up.
  const badge = await waitFor(() => main.evaluate('updBadge.hidden ? "" : updBadge.textContent'), { what: 'the update badge' });
  assert.equal(badge, '⬆ 新版 v' + '0.14.0');
  assert.equal(await main.evaluate('interactionHint.textContent'), '✨ 发现新版 v' + '0.14.0' + '，右键我可一键更新');
  assert.deepEqual(srv.requests().slice(seenBefore).filter((r) => r.url.startsWith('/update/check')).map((r) => r.url), ['/update/check?v=0.13.1']);
  assert.equal(await main.evaluate('setUpdMsg.textContent'), '发现新版 v' + '0.14.0' + ' (' + '2.0' + ' MB)' + '\n' + notes);
  assert.equal(await main.evaluate('setUpdMsg.children.length'), 0, 'notes stay text');

  await main.evaluate('window.__prog = []; mewlarkHost.listenEvent("update-progress", (e) => __prog.push(e.payload)).then(() => true)');
  await main.evaluate('startOnlineUpdate(), true');
  await waitFor(() => main.evaluate('updInstalling'), { what: 'the online update to start' });
  await waitFor(() => main.evaluate('!updInstalling'), { what: 'the online update to fail', timeout: 30_000 });
  const prog = await main.evaluate('__prog');
  assert.ok(prog.length >= 1 && prog.every((p) => p.phase === 'downloading'), JSON.stringify(prog));
  const msg = await main.evaluate('setUpdMsg.textContent');
  assert.ok(msg.startsWith('在线更新失败：') && msg.endsWith('（可重试或点网页下载）') && msg.length > 20, msg);
  assert.equal(await main.evaluate('bubble.textContent'), msg, 'the failure reaches the bubble with the panel closed');
  assert.equal(await main.evaluate('updBadge.hidden'), false, 'the pending update stays');
  assert.equal(await main.evaluate('window.__pwned'), undefined);
  await app.stop();
});
