// The speech bubble in the real program: a long streamed answer shows the bubble's thin scrollbar.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { e2eSkip, onPath, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip() || (!onPath('import') && 'import is not installed') || false;

// The screen's pixels in a rectangle, as RGB bytes.
function grab(env, g) {
  return new Promise((resolve, reject) => {
    execFile('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '-depth', '8', 'rgb:-'],
      { env, encoding: 'buffer', maxBuffer: 64 << 20 }, (e, out) => (e ? reject(e) : resolve(out)));
  });
}

test('a long streamed answer shows a 5 px scrollbar with its #d7c4ac thumb', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone === true'), { timeout: 60_000, what: 'page start-up' });
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000; markGuideSeen(); true');
  const cat = await s.x.windowByName('Mewlark');

  // Thirty lines, streamed in small pieces as the chat relay hands them on.
  const answer = Array.from({ length: 30 }, (_, i) => `第${i + 1}行：喵喵喵，这是一段很长的回答`).join('\n');
  await main.evaluate(`(async () => {
    await openChat();
    llmWaiting = 'shown';  // the request the bar waits for; each piece is tagged with it
    for (const piece of ${JSON.stringify(answer)}.match(/[^]{1,12}/g)) onLlmChunk({ payload: { request: 'shown', text: piece } });
    return true;
  })()`);
  const box = await waitFor(() => main.evaluate(`layoutRunning === null && bubble.scrollTop > 0 && (() => {
    const r = bubble.getBoundingClientRect();
    const s = getComputedStyle(bubble);
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, border: parseFloat(s.borderRightWidth),
      bar: bubble.offsetWidth - bubble.clientWidth - parseFloat(s.borderLeftWidth) - parseFloat(s.borderRightWidth) };
  })()`), { what: 'the bubble scrolled to the answer\'s end' });
  assert.equal(box.bar, 5, 'the bubble has a 5 px scrollbar');

  // Scrolled to the end, the thumb sits at the bottom of the bar.
  const g = await s.x.geometry(cat);
  const buf = await grab(s.env, g);
  const x = Math.round(box.right - box.border - 3);
  const y = Math.round(box.bottom - box.border - 6);
  const at = (y * g.width + x) * 3;
  const px = [buf[at], buf[at + 1], buf[at + 2]];
  const want = [0xd7, 0xc4, 0xac];
  assert.ok(px.every((v, i) => Math.abs(v - want[i]) <= 3), `thumb pixel ${px} at ${x},${y}`);
  await app.stop();
});
