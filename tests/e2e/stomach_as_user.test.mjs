// The stomach with the real program run as an ordinary user runs it (as root: without the power to
// read every file): files the user may not read, records the user may not read, paths that name no
// place of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, MEWLARK_BIN, onPath, startSession } from './harness.mjs';

const asRoot = process.getuid() === 0;
const skip = e2eSkip() || (asRoot && !onPath('setpriv') && 'setpriv is not installed to run the program as a user');
// As root the program runs without the power to read or change files past their modes.
const asUser = asRoot
  ? { bin: 'setpriv', args: ['--bounding-set', '-dac_override,-dac_read_search,-fowner', '--', MEWLARK_BIN] }
  : {};

test('as a user: an unreadable *.meta is listed and comes back; an item whose record cannot be read waits', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const dataHome = s.env.XDG_DATA_HOME || path.join(s.home, '.local', 'share');
  const stomach = path.join(dataHome, 'com.qv.mewlark', 'stomach');
  const app = await s.launch(asUser);
  const main = await app.page('main');
  // The program really runs without the power to read past a file's mode.
  const caps = BigInt('0x' + fs.readFileSync(`/proc/${app.pid}/status`, 'utf8').match(/^CapEff:\s*(\w+)$/m)[1]);
  assert.equal(caps & 0b110n, 0n, 'no CAP_DAC_OVERRIDE nor CAP_DAC_READ_SEARCH');

  // A file of the user's named like a record, which they may not read.
  const notes = path.join(s.home, 'notes.meta');
  fs.writeFileSync(notes, 'N');
  fs.chmodSync(notes, 0);
  assert.deepEqual(await main.invoke('eat_file', { paths: [notes] }), { ok: true, value: 1 });
  const rows = (await main.invoke('stomach_list', {})).value;
  assert.deepEqual(rows.map((r) => [r.name, r.orig]), [['notes.meta', notes]]);
  assert.deepEqual(await main.invoke('stomach_restore', { id: rows[0].id }), { ok: true, value: notes });
  assert.equal(fs.statSync(notes).mode & 0o7777, 0);

  // An item whose record the user may not read: listed, kept, and said so; the rest is flushed.
  const kept = path.join(s.home, 'kept.txt');
  const other = path.join(s.home, 'other.txt');
  fs.writeFileSync(kept, 'K');
  fs.writeFileSync(other, 'O');
  assert.deepEqual(await main.invoke('eat_file', { paths: [kept, other] }), { ok: true, value: 2 });
  const keptId = (await main.invoke('stomach_list', {})).value.find((r) => r.orig === kept).id;
  fs.chmodSync(path.join(stomach, `${keptId}.meta`), 0);
  const why = '原路径记录现在读不出来,先留在肚子里吧';
  assert.deepEqual((await main.invoke('stomach_list', {})).value.map((r) => [r.name, r.orig]),
    [['other.txt', other], ['kept.txt', '']]);
  assert.deepEqual(await main.invoke('stomach_restore', { id: keptId }), { ok: false, value: why });
  assert.deepEqual(await main.invoke('stomach_flush', {}), { ok: true, value: { flushed: 1, stayed: 1, why } });
  assert.deepEqual(fs.readdirSync(stomach).sort(), [keptId, `${keptId}.meta`]);
  const trash = path.join(dataHome, 'Trash');
  assert.deepEqual(fs.readdirSync(path.join(trash, 'files')), ['other.txt']);
  assert.ok(!fs.readFileSync(path.join(trash, 'info', 'other.txt.trashinfo'), 'utf8').includes(stomach));
  fs.chmodSync(path.join(stomach, `${keptId}.meta`), 0o600);
  assert.deepEqual(await main.invoke('stomach_restore', { id: keptId }), { ok: true, value: kept });
  await app.stop();
});

test('as a user: a meal of nothing is refused, paths ending in . or .. and relative ones never end the cat', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch(asUser);
  const main = await app.page('main');
  const docs = path.join(s.home, 'docs');
  fs.mkdirSync(path.join(docs, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(docs, 'sub', 'in.txt'), 'I');
  fs.writeFileSync(path.join(s.home, 'a.txt'), 'A');
  fs.symlinkSync(docs, path.join(s.home, 'link'));
  const dots = '路径以 . 或 .. 结尾,说不准是哪个文件夹,没吃它喵';
  const holds = '这个文件夹里装着我的肚子,吞不下自己喵';
  const cases = [
    [`${docs}/.`, dots], [`${docs}/sub/..`, dots], [`${docs}/./`, dots], [`${docs}/sub/./..//`, dots],
    [`${s.home}/a.txt/.`, dots], [`${s.home}/link/.`, dots], [`${s.home}/link/sub/..`, dots],
    // The home holds the program's data, the stomach with it.
    [`${docs}/..`, holds], [`${s.home}/link/..`, holds], ['/.', holds], ['/..', holds],
    ['a.txt', '不是完整路径,不知道是哪个文件,没吃它喵'], ['.', '不是完整路径,不知道是哪个文件,没吃它喵'],
    [`${s.home}/gone.txt`, '找不到它了,可能已经被挪走或删掉了'],
  ];
  const from = app.mark();
  for (const [p, why] of cases) {
    await main.invoke('file_icon', { path: p });
    assert.deepEqual(await main.invoke('eat_file', { paths: [p] }), { ok: false, value: `${p}: ${why}` }, p);
  }
  // Still the cat: it answers, nothing moved, and no meal was logged.
  assert.deepEqual(await main.invoke('stomach_list', {}), { ok: true, value: [] });
  assert.equal(fs.readFileSync(path.join(docs, 'sub', 'in.txt'), 'utf8'), 'I');
  assert.equal(fs.readFileSync(path.join(s.home, 'a.txt'), 'utf8'), 'A');
  assert.ok(!app.lines.slice(from).some((l) => / file\(s\) -> stomach$/.test(l.text)), app.text());
  // The page spits a refused meal out.
  const seen = await main.evaluate(`eatFiles([${JSON.stringify(`${docs}/.`)}]).then(() => [state, bubble.textContent])`);
  assert.deepEqual(seen, ['ANNOYED', `呸!咬不动…(${`${docs}/.: ${dots}`.slice(0, 70)})`]);
  assert.equal(app.exited && (await Promise.race([app.exited, Promise.resolve('running')])), 'running');
  await app.stop();
});
