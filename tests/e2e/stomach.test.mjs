// The stomach and the droppings with the real program under Xvfb: commands called from the pages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, onPath, startSession, waitFor } from './harness.mjs';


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
  // In the trash under its own name, recorded where it was eaten from.
  const trashed = path.join(dataHome, 'Trash', 'files', 'a.txt');
  assert.equal(fs.readFileSync(trashed, 'utf8'), 'plain words\n');
  const info = fs.readFileSync(path.join(dataHome, 'Trash', 'info', 'a.txt.trashinfo'), 'utf8');
  assert.match(info, /^\[Trash Info\]\n/);
  assert.equal(decodeURIComponent(info.match(/\nPath=(.*)\n/)[1]), a);
  await app.stop();
});

test('hostile names: a killed copy is gone after a start, long names flush, odd names come back', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const dataHome = s.env.XDG_DATA_HOME || path.join(s.home, '.local', 'share');
  const stomach = path.join(dataHome, 'com.qv.mewlark', 'stomach');
  // What a program killed in the middle of a copy left, beside an item that was eaten whole.
  fs.mkdirSync(stomach, { recursive: true });
  const kept = path.join(s.home, 'kept.txt');
  fs.writeFileSync(path.join(stomach, '1700000000000_0_kept.txt'), 'K');
  fs.writeFileSync(path.join(stomach, '1700000000000_0_kept.txt.meta'), kept);
  fs.writeFileSync(path.join(stomach, '.mewlark-copy-0.part'), Buffer.alloc(100_000, 1));

  // No icon theme on this desktop (no GNOME session): the style's plain file icon.
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => !fs.existsSync(path.join(stomach, '.mewlark-copy-0.part')), { what: 'the half copy to go' });
  assert.deepEqual((await main.invoke('stomach_list', {})).value.map((r) => [r.id, r.orig]),
    [['1700000000000_0_kept.txt', kept]]);

  const docs = path.join(s.home, 'docs');
  fs.mkdirSync(docs);
  const odd = path.join(docs, 'report..final.txt');
  const long = path.join(docs, 'n'.repeat(234));
  fs.writeFileSync(odd, 'O');
  fs.writeFileSync(long, 'L');
  const icon = await main.invoke('file_icon', { path: odd });
  assert.ok(icon.ok, JSON.stringify(icon.value));
  assert.ok(Buffer.from(icon.value.b64, 'base64').some((b, i) => i % 4 === 3 && b !== 0), 'a drawn icon');

  assert.deepEqual(await main.invoke('eat_file', { paths: [odd, long] }), { ok: true, value: 2 });
  const rows = (await main.invoke('stomach_list', {})).value;
  const oddId = rows.find((r) => r.orig === odd).id;
  const longId = rows.find((r) => r.orig === long).id;
  assert.deepEqual(await main.invoke('stomach_restore', { id: oddId }), { ok: true, value: odd });
  assert.equal(fs.readFileSync(odd, 'utf8'), 'O');

  // Its folder is gone: the answer says so, and the item waits in the stomach.
  fs.rmSync(docs, { recursive: true });
  const gone = await main.invoke('stomach_restore', { id: longId });
  assert.equal(gone.ok, false);
  assert.equal(gone.value, '原来的文件夹不见了,先留在肚子里吧');
  assert.equal(fs.readFileSync(path.join(stomach, longId), 'utf8'), 'L');

  // The long name leaves with the rest, recorded under the place it was eaten from.
  assert.deepEqual(await main.invoke('stomach_flush', {}), { ok: true, value: 2 });
  assert.deepEqual((await main.invoke('stomach_list', {})).value, []);
  const info = fs.readFileSync(path.join(dataHome, 'Trash', 'info', `${'n'.repeat(234)}.trashinfo`), 'utf8');
  assert.equal(decodeURIComponent(info.match(/\nPath=(.*)\n/)[1]), long);
  assert.equal(fs.readFileSync(path.join(dataHome, 'Trash', 'files', 'n'.repeat(234)), 'utf8'), 'L');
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

// Top-level windows the X server shows, with their places.
async function shownWindows(s) {
  const out = await s.x.run('xdotool', ['search', '--onlyvisible', '--name', '']).catch((e) => (e.code === 1 ? '' : Promise.reject(e)));
  const ids = out.split('\n').filter(Boolean).map(Number);
  return Promise.all(ids.map(async (id) => ({ id, ...(await s.x.geometry(id).catch(() => ({}))) })));
}
const poopLabels = async (app) => (await app.pages()).map((p) => p.label).filter((l) => /^poop\d+$/.test(l || '')).sort();
// Every dropping cleans itself away, as a click would.
async function cleanAll(app, count) {
  const labels = await waitFor(async () => { const l = await poopLabels(app); return l.length === count && l; }, { what: 'droppings' });
  for (const l of labels) await (await app.page(l)).evaluate("mewlarkHost.invokeCommand('clean_poop', {}), true").catch(() => {});
  await waitFor(async () => (await poopLabels(app)).length === 0, { what: 'no droppings' });
}
const steamFrame = 'Array.from(document.images).findIndex((i) => !i.hidden)';

test('droppings stay when the cat is hidden from the tray; a click takes away only the clicked one', {
  skip: skip || (!onPath('trayer') && 'trayer is not installed'), timeout: 120_000,
}, async (t) => {
  const s = await startSession(t);
  const tray = spawn('trayer', [], { env: s.env, detached: true, stdio: 'ignore' });
  t.after(() => { try { process.kill(-tray.pid, 'SIGKILL'); } catch {} });
  const panel = await s.x.windowByName('panel');
  const app = await s.launch();
  const main = await app.page('main');
  const mainId = await s.x.windowByName('Mewlark');
  // The tray icon, docked in the panel: its absolute place from the panel's window tree.
  const icon = await waitFor(async () => {
    const tree = await s.x.run('xwininfo', ['-tree', '-id', String(panel)]);
    const m = tree.match(/"mewlark".*?(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)/);
    return m && { x: Number(m[3]) + Math.floor(Number(m[1]) / 2), y: Number(m[4]) + Math.floor(Number(m[2]) / 2) };
  }, { what: 'the tray icon' });

  assert.deepEqual(await main.invoke('spawn_poop', { x: 100, y: 200 }), { ok: true, value: null });
  assert.deepEqual(await main.invoke('spawn_poop', { x: 300, y: 200 }), { ok: true, value: null });
  const droppings = async () => (await shownWindows(s)).filter((w) => w.width === 56 && w.height === 56 && w.mapped)
    .map((w) => `${w.x},${w.y}`).sort();
  await waitFor(async () => (await droppings()).length === 2, { what: 'two droppings on the screen' });

  // The tray's menu: its first item shows or hides the cat.
  await s.x.run('xdotool', ['mousemove', String(icon.x), String(icon.y), 'click', '3']);
  await waitFor(async () => (await shownWindows(s)).some((w) => w.id !== mainId && w.width > 60 && w.y < icon.y && w.y + w.height >= icon.y - 30 && w.x < 300),
    { what: 'the tray menu' });
  await s.x.run('xdotool', ['key', 'Down', 'Return']);
  await waitFor(async () => !(await s.x.geometry(mainId)).mapped, { what: 'the cat hidden' });
  assert.deepEqual(await droppings(), ['100,200', '300,200'], 'both droppings stay');

  // A real click on the first dropping removes it; the second keeps steaming.
  const pages = () => poopLabels(app);
  const labels = await waitFor(async () => { const l = await pages(); return l.length === 2 && l; }, { what: 'the droppings\' pages' });
  const second = await app.page(labels[1]);
  await s.x.run('xdotool', ['mousemove', '128', '228', 'click', '1']);
  await waitFor(async () => (await droppings()).length === 1, { what: 'the clicked dropping gone' });
  assert.deepEqual(await droppings(), ['300,200']);
  assert.deepEqual(await pages(), [labels[1]]);
  const seen = new Set();
  await waitFor(async () => { seen.add(await second.evaluate(steamFrame)); return seen.size === 3; }, { what: 'the steam going round' });
  await app.stop();
});

test('two droppings asked for in the same millisecond: the second is refused, the first stays', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  // Both asks leave the page in one turn; when the host's clock moves on between them both succeed,
  // so the pair is tried again until the two land in one millisecond.
  let pair = null;
  for (let i = 0; i < 50 && !pair; i++) {
    const r = await main.evaluate(`Promise.allSettled([
      mewlarkHost.invokeCommand('spawn_poop', { x: 100, y: 300 }),
      mewlarkHost.invokeCommand('spawn_poop', { x: 400, y: 300 }),
    ]).then((all) => all.map((a) => a.status === 'fulfilled' ? null : String(a.reason && a.reason.message || a.reason)))`);
    if (r.some((e) => e !== null)) pair = r;
    else await cleanAll(app, 2);
  }
  assert.ok(pair, 'two asks landed in one millisecond');
  assert.equal(pair.filter((e) => e === null).length, 1, JSON.stringify(pair));
  const refused = pair.find((e) => e !== null);
  const m = refused.match(/^a window with label `(poop\d+)` already exists$/);
  assert.ok(m, refused);
  // The dropping that holds the label is whole: one 56 x 56 window at the place of the ask that won.
  const kept = await app.page(m[1]);
  const at = await kept.evaluate('[innerWidth, innerHeight, screenX, screenY]');
  assert.deepEqual(at, [56, 56, pair[0] === null ? 100 : 400, 300]);
  const seen = new Set();
  await waitFor(async () => { seen.add(await kept.evaluate(steamFrame)); return seen.size === 3; }, { what: 'the steam going round' });
  await app.stop();
});
