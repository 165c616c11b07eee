// The stomach and the droppings with the real program under Xvfb: commands called from the pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip();

test('files go into the stomach, come back whole and are flushed to the trash', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch({ env: { XDG_CURRENT_DESKTOP: 'GNOME' } });
  const main = await app.page('main');
  const dataHome = s.env.XDG_DATA_HOME || path.join(s.home, '.local', 'share');
  const a = path.join(s.home, 'a.txt');
  const b = path.join(s.home, 'b.bin');
  fs.writeFileSync(a, 'plain words\n');
  fs.writeFileSync(b, Buffer.from(Array.from({ length: 5000 }, (_, i) => (i * 7) & 255)));

  const icon = await main.invoke('file_icon', { path: a });
  assert.ok(icon.ok, JSON.stringify(icon.value));
  assert.deepEqual(Object.keys(icon.value), ['b64', 'h', 'w']);
  assert.equal(Buffer.from(icon.value.b64, 'base64').length, icon.value.w * icon.value.h * 4);

  const eaten = await main.invoke('eat_file', { paths: [a, b] });
  assert.deepEqual(eaten, { ok: true, value: 2 });
  assert.ok(!fs.existsSync(a) && !fs.existsSync(b));
  const list = await main.invoke('stomach_list', {});
  assert.equal(list.value.length, 2);
  assert.deepEqual(list.value.map((r) => [r.name, r.orig]), [['b.bin', b], ['a.txt', a]]);
  assert.deepEqual(Object.keys(list.value[0]), ['id', 'name', 'orig']);

  const bytes = fs.readFileSync(path.join(dataHome, 'com.qv.mewlark', 'stomach', list.value[0].id));
  const back = await main.invoke('stomach_restore', { id: list.value[0].id });
  assert.deepEqual(back, { ok: true, value: b });
  assert.deepEqual(fs.readFileSync(b), bytes);

  const flushed = await main.invoke('stomach_flush', {});
  assert.deepEqual(flushed, { ok: true, value: 1 });
  const trashed = path.join(dataHome, 'Trash', 'files', list.value[1].id);
  assert.equal(fs.readFileSync(trashed, 'utf8'), 'plain words\n');
  const info = fs.readFileSync(path.join(dataHome, 'Trash', 'info', `${list.value[1].id}.trashinfo`), 'utf8');
  assert.match(info, /^\[Trash Info\]\n/);
  await app.stop();
});

test('droppings: each is a 56 x 56 window of its own, closed by its own page', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  const droppings = async () => (await app.pages()).map((p) => p.label).filter((l) => /^poop\d+$/.test(l || '')).sort();

  assert.deepEqual(await main.invoke('spawn_poop', { x: 100, y: 200 }), { ok: true, value: null });
  await app.waitForLine(/^\[mewlark\] poop spawned at 100,200$/);
  const [first] = await waitFor(async () => { const d = await droppings(); return d.length === 1 && d; }, { what: 'the first dropping' });
  assert.ok(Math.abs(Number(first.slice(4)) - Date.now()) < 60_000, first);
  const poop = await app.page(first);
  assert.deepEqual(await poop.evaluate('[innerWidth, innerHeight, screenX, screenY]'), [56, 56, 100, 200]);

  assert.deepEqual(await main.invoke('spawn_poop', { x: 300.5, y: 40 }), { ok: true, value: null });
  await app.waitForLine(/^\[mewlark\] poop spawned at 300\.5,40$/);
  const both = await waitFor(async () => { const d = await droppings(); return d.length === 2 && d; }, { what: 'two droppings' });

  // The page does not wait for the answer of its own closing; the window goes.
  await poop.evaluate(`setTimeout(() => mewlarkHost.invokeCommand('clean_poop', {}), 50), true`);
  await waitFor(async () => { const d = await droppings(); return d.length === 1 && d; }, { what: 'one dropping left' });
  assert.deepEqual(await droppings(), both.filter((l) => l !== first));
  assert.ok((await app.pages()).some((p) => p.label === 'main'));
  await app.stop();
});
