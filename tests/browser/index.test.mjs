// The main page in headless chromium with a fake host.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

test('index.html loads and logs through js_log', { skip: missing ?? false }, async () => {
  const p = await browser.open('index.html');
  try {
    const args = await p.waitForCall('js_log');
    assert.equal(typeof args.msg, 'string', 'js_log takes its msg as text');
    assert.notEqual(args.msg.trim(), '');
    const logs = await p.calls('js_log');
    for (const c of logs) assert.deepEqual(Object.keys(c.args), ['msg']);
    assert.deepEqual(p.errors, [], 'no uncaught errors');
    assert.deepEqual(p.notFound, [], 'every file the page asks for exists under ui/');
  } finally {
    await p.close();
  }
});
