// The stomach with the real program under Xvfb, against what others left in it: a folder open to
// everyone, records that are a pipe, a link to /dev/zero or 200 MB, a folder that is no folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, startSession, waitFor } from './harness.mjs';

const skip = e2eSkip();

test('a stomach open to others is closed at start; hostile records neither block nor bloat the cat', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const dataHome = s.env.XDG_DATA_HOME || path.join(s.home, '.local', 'share');
  const stomach = path.join(dataHome, 'com.qv.mewlark', 'stomach');
  fs.mkdirSync(stomach, { recursive: true, mode: 0o755 });
  fs.chmodSync(stomach, 0o755);
  const ids = ['1700000000000_0_pipe.txt', '1700000000000_1_zero.txt', '1700000000000_2_big.txt'];
  for (const id of ids) fs.writeFileSync(path.join(stomach, id), id);
  const [pipe, zero, big] = ids.map((id) => path.join(stomach, `${id}.meta`));
  await s.run('mkfifo', [pipe]);
  fs.symlinkSync('/dev/zero', zero);
  fs.writeFileSync(big, '/home/x');
  fs.truncateSync(big, 200 * 1024 * 1024);

  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => (fs.statSync(stomach).mode & 0o777) === 0o700, { what: 'the stomach closed to others' });

  // None of them reads as a record, so each is an item of its own, listed beside the one it names.
  const list = await main.invoke('stomach_list', {});
  const listed = ids.slice().reverse().flatMap((id) => [`${id}.meta`, id]);
  assert.deepEqual(list, { ok: true, value: listed.map((id) => ({ id, name: id.split('_').slice(2).join('_'), orig: '' })) });
  for (const id of ids) await app.waitForLine(new RegExp(`^\\[mewlark\\] stomach record unreadable: ${id}\\.meta: `));

  // A meal now: its record is the owner's alone, the file keeps its own mode.
  const a = path.join(s.home, 'a.txt');
  fs.writeFileSync(a, 'A');
  fs.chmodSync(a, 0o644);
  assert.deepEqual(await main.invoke('eat_file', { paths: [a] }), { ok: true, value: 1 });
  const row = (await main.invoke('stomach_list', {})).value.find((r) => r.orig === a);
  assert.equal(fs.statSync(path.join(stomach, `${row.id}.meta`)).mode & 0o777, 0o600);
  assert.equal(fs.statSync(path.join(stomach, row.id)).mode & 0o777, 0o644);

  // A stomach that is no longer a folder: the panel says it cannot be read, not that it is empty.
  fs.renameSync(stomach, `${stomach}.away`);
  fs.writeFileSync(stomach, 'not a folder');
  const shown = await main.evaluate('refreshBelly().then(() => bellyList.textContent)');
  assert.match(shown, /^肚子里的东西读不出来喵…\(/);
  assert.notEqual(shown, '空空的,喂我点文件喵~');
  await app.stop();
});
