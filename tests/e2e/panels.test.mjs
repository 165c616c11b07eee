// The settings panel with the real program under Xvfb: run at logon writes and removes the
// freedesktop autostart entry; the window takes the mouse only while a panel is open.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { e2eSkip, startSession, waitFor, MEWLARK_BIN } from './harness.mjs';

const skip = e2eSkip();

test('run at logon, switched in the settings panel, writes and removes the autostart entry', { skip, timeout: 120_000 }, async (t) => {
  const s = await startSession(t);
  const app = await s.launch();
  const main = await app.page('main');
  await waitFor(() => main.evaluate('typeof pomoTickTimer !== "undefined" && pomoTickTimer !== 0'), { what: 'page start-up' });
  const dir = path.join(s.env.XDG_CONFIG_HOME, 'autostart');
  const entries = () => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.desktop')) : []);
  assert.deepEqual(entries(), []);

  const saveWith = async (on) => {
    await main.settle('openSettings()');
    await waitFor(() => main.evaluate('setOpen'), { what: 'settings open' });
    await main.evaluate(`$('setAuto').checked = ${on}; $('setSave').click(); true`);
    await waitFor(() => main.evaluate('!setOpen'), { what: 'settings saved' });
  };

  await saveWith(true);
  const [entry] = await waitFor(() => entries().length === 1 && entries(), { what: 'the autostart entry' });
  const text = fs.readFileSync(path.join(dir, entry), 'utf8');
  assert.match(text, /^\[Desktop Entry\]/m);
  assert.ok(text.includes(path.basename(MEWLARK_BIN)), text);

  // The box shows the system's registration at the next opening.
  await main.settle('openSettings()');
  await waitFor(() => main.evaluate('setOpen'), { what: 'settings open' });
  assert.equal(await main.evaluate("$('setAuto').checked"), true);
  if (process.env.MEWLARK_SHOTS) await s.run('import', ['-window', 'root', path.join(process.env.MEWLARK_SHOTS, 'settings.png')]);
  await main.settle('closeSettings()');

  await saveWith(false);
  await waitFor(() => entries().length === 0, { what: 'the entry removed' });
  assert.equal(await main.evaluate("$('setAuto').checked"), false);
  await app.stop();
});
