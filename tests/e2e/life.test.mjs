// The cat's life with the real program under Xvfb: typing anywhere makes it knead along.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip();

test('typing with the real keyboard feed makes the cat knead, paw by paw', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof hostStarted !== "undefined" && hostStarted && typeof tick === "function"'),
    { what: 'page started' });
  // A burst that is always kneaded, and a record of what the cat did while keys went down.
  await main.evaluate(`(() => {
    mood = 1;
    Math.random = () => 0.1;
    window.__seen = { states: [], presses: 0, lastPress: 0 };
    setInterval(() => {
      const w = window.__seen;
      if (w.states[w.states.length - 1] !== state) w.states.push(state);
      if (state === 'KNEADING' && knPressUntil !== w.lastPress) { w.lastPress = knPressUntil; w.presses++; }
    }, 10);
  })()`);
  assert.equal(await main.evaluate('state'), 'IDLE');
  // Each key held 100 ms, so the 45 ms keyboard poll sees every one.
  const keys = [];
  for (const k of 'thecatkneads') keys.push('keydown', k, 'sleep', '0.1', 'keyup', k, 'sleep', '0.08');
  await s.run('xdotool', keys);
  const seen = await waitFor(async () => {
    const w = await main.evaluate('JSON.stringify(window.__seen)');
    const v = JSON.parse(w);
    return v.states.includes('KNEADING') && v.states.at(-1) === 'IDLE' ? v : null;
  }, { what: 'kneading, then idle again', timeout: 20_000 });
  assert.deepEqual(seen.states, ['IDLE', 'KNEADING', 'IDLE']);
  assert.ok(seen.presses >= 8, `a paw pressed for most taps: ${seen.presses}`);
  assert.equal(await main.evaluate('kbd.kbdSupported'), true);
  await app.stop();
});
