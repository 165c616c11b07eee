// Petting with the real pointer under Xvfb: strokes over the cat's head, no button pressed, bring
// the petting pose with hearts; a pointer held still lets the cat go back to idle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

test('stroking the head with the pointer: intro, petting, hearts; still, the cat goes back to idle', { skip: e2eSkip(), timeout: 120_000 }, async (t) => {
  const s = await startSession(t, { compositor: true });
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone && lastEvtAt > 0'),
    { what: 'the page started and hearing the pointer' });
  // No chase, startle or welcome hint while the pointer comes.
  await main.evaluate('chaseCool = backupCool = nextWanderAt = Date.now() + 600000; markGuideSeen(); true');
  const cat = await s.x.windowByName('Mewlark');
  const g = await s.x.geometry(cat);
  const [left, top, dpr] = await main.evaluate('[sceneLeft, sceneTop, DPR]');
  // Scene position -> screen position.
  const at = (x, y) => [Math.round(g.x + (left + x) * dpr), Math.round(g.y + (top + y) * dpr)];

  async function moveTo([x, y]) {
    await s.run('xdotool', ['mousemove', String(x), String(y)]);
    await waitFor(() => main.evaluate(`cur.gx === ${x} && cur.gy === ${y}`), { what: `the pointer at ${x},${y}` });
  }
  const seen = [];
  const note = async () => { const st = await main.evaluate('state'); if (seen.at(-1) !== st) seen.push(st); return st; };
  // Back and forth across the head, 10 scene px a step, until petting shows with hearts rising.
  await waitFor(async () => {
    for (let x = 50; x <= 130; x += 10) {
      await moveTo(at(x, 120));
      await note();
    }
    return (await main.evaluate("state === 'PETTING' && hpLayer.querySelectorAll('.hp').length > 0"));
  }, { what: 'petting with hearts', interval: 0, timeout: 30_000 });
  assert.deepEqual(seen.filter((st) => st.startsWith('PET')).slice(0, 2), ['PET_INTRO', 'PETTING']);
  assert.deepEqual(await main.evaluate('[petZone, catPet.dataset.zone, catPet.style.display !== "none", interactionHint.textContent]'),
    ['head', 'head', true, '再摸摸头…']);
  if (process.env.E2E_SHOT_DIR) await s.run('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, path.join(process.env.E2E_SHOT_DIR, 'petting.png')]);

  // The pointer rests on the cat: petting ends through its exit pose.
  await waitFor(async () => (await note()) === 'IDLE', { what: 'back to idle', interval: 20 });
  assert.deepEqual(seen.slice(-2), ['PET_EXIT', 'IDLE']);
  const errors = app.lines.filter((l) => /tick ERR/.test(l.text));
  assert.deepEqual(errors, []);
  await app.stop();
});
