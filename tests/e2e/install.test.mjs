// make install into a temporary prefix and the installed program on its own: it runs with the build
// and source trees out of its sight (a private mount namespace, where the system allows one), opens
// the speech library from the prefix, switches run at logon on for itself, and is started again by
// that entry and by its menu entry through a real desktop-entry launcher; make uninstall then takes
// back everything install wrote.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { e2eSkip, onPath, startSession, waitFor, MEWLARK_BIN } from './harness.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const skip = e2eSkip() || ['make', 'cmake', 'desktop-file-validate', 'gio'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false;

const APP_ID = 'com.qv.mewlark';
const ICON_SIZES = [16, 24, 32, 48, 64, 128, 256];
const RECOGNIZER_INIT = 'error: 识别器初始化: ';
// A made-up model that passes the host's checks (an ONNX head, at least 1,000,000 bytes) but that
// the speech library cannot load.
const MODEL = Buffer.concat([Buffer.from([0x08, 0x07]), Buffer.alloc(1_000_000 - 2, 'm')]);

// Hides folders from one command with empty file systems mounted over them in a mount namespace of
// its own: `unshare -m` as root, `unshare -rm` for a user where user namespaces are allowed.
function hiderFlags() {
  for (const flags of [['-m'], ['-rm']]) {
    const r = spawnSync('unshare', [...flags, '--', 'sh', '-c', 'mount -t tmpfs mewlark-probe "$1"', 'sh', os.tmpdir()], { stdio: 'ignore' });
    if (r.status === 0) return flags;
  }
  return null;
}
const HIDE = 'n=$1; shift; while [ "$n" -gt 0 ]; do mount -t tmpfs -o mode=000 mewlark-hidden "$1" || exit 97; shift; n=$((n - 1)); done; exec "$@"';

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.toString('latin1', 1, 4), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

function filesUnder(dir) {
  const out = [];
  const walk = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const r = rel ? `${rel}/${e.name}` : e.name;
      if (e.isDirectory()) walk(path.join(d, e.name), r);
      else out.push(r);
    }
  };
  walk(dir, '');
  return out.sort();
}

// The pid of the running process whose program file is `bin`.
function runningFrom(bin) {
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try { if (fs.readlinkSync(`/proc/${d}/exe`) === bin) return Number(d); } catch {}
  }
  return 0;
}

function validate(entry) {
  const r = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  assert.equal(r.status, 0, `${entry}\n${r.stdout}${r.stderr}\n${fs.readFileSync(entry, 'utf8')}`);
  assert.equal(r.stdout + r.stderr, '', 'desktop-file-validate has nothing to say');
}

const LISTEN_EVENTS = `(() => {
  window.__states = [];
  return mewlarkHost.listenEvent('asr-state', (e) => { __states.push(e.payload); }).then(() => true);
})()`;

// Starts a listening with the (made-up) model in place and gives the worker's states.
async function listenOnce(main) {
  await main.evaluate(LISTEN_EVENTS);
  assert.deepEqual(await main.invoke('start_listen'), { ok: true, value: 'listening' });
  await waitFor(() => main.evaluate('__states.includes("stopped")'), { what: 'the speech worker to end' });
  return main.evaluate('__states.slice()');
}

test('make install, the installed program on its own, run at logon, the menu entry, make uninstall', { skip, timeout: 240_000 }, async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-install-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  // Quoting matters in both desktop entries: the prefix holds a space, quotes and a back quote.
  const prefix = path.join(root, 'pre fix "q" `t`');
  fs.mkdirSync(prefix);
  // A make of its own: nothing of a make that runs the tests (jobserver, its variables) reaches it.
  const { MAKEFLAGS, MFLAGS, MAKELEVEL, ...env } = process.env;
  const make = (...args) => execFileSync('make', ['-s', '-C', repo, ...args, `PREFIX=${prefix}`],
    { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 });
  // -o build: install what MEWLARK_BIN's build holds, never rebuild it from here.
  const install = () => make('-o', 'build', 'install', `BUILD=${path.dirname(MEWLARK_BIN)}`);
  install();
  // Installing again over it keeps the list of what the first install made (its folders included).
  const manifest = path.join(prefix, 'lib/mewlark/install-manifest.txt');
  const listed = fs.readFileSync(manifest, 'utf8');
  install();
  assert.equal(fs.readFileSync(manifest, 'utf8'), listed);

  const bin = path.join(prefix, 'bin/mewlark');
  const libDir = path.join(prefix, 'lib/mewlark');
  const menuEntry = path.join(prefix, `share/applications/${APP_ID}.desktop`);
  const icons = ICON_SIZES.map((n) => `share/icons/hicolor/${n}x${n}/apps/${APP_ID}.png`);
  assert.deepEqual(filesUnder(prefix), [
    'bin/mewlark', 'lib/mewlark/install-manifest.txt', 'lib/mewlark/libonnxruntime.so',
    'lib/mewlark/libsherpa-onnx-c-api.so', `share/applications/${APP_ID}.desktop`, ...icons,
  ].sort());
  assert.ok(fs.statSync(bin).mode & 0o111, 'the program is executable');
  ICON_SIZES.forEach((n, i) => assert.deepEqual(pngSize(path.join(prefix, icons[i])), [n, n], icons[i]));
  validate(menuEntry);
  const menuText = fs.readFileSync(menuEntry, 'utf8');
  assert.match(menuText, new RegExp(`^Icon=${APP_ID.replaceAll('.', '\\.')}$`, 'm'));
  assert.match(menuText, /^Name=Mewlark$/m);

  // The build and source trees, hidden from every run below where the system lets us.
  const flags = hiderFlags();
  const hidden = [path.dirname(MEWLARK_BIN), repo];
  if (!flags) t.diagnostic('no mount namespace here: the installed program runs with the trees in sight');
  const inPrivate = (cmd) => (flags
    ? { bin: 'unshare', args: [...flags, '--', 'sh', '-c', HIDE, 'sh', String(hidden.length), ...hidden, ...cmd] }
    : { bin: cmd[0], args: cmd.slice(1) });

  const s = await startSession(t);
  const modelDir = path.join(s.home, '.local/share/com.qv.mewlark/models/sense-voice');
  fs.mkdirSync(modelDir, { recursive: true });
  fs.writeFileSync(path.join(modelDir, 'model.int8.onnx'), MODEL);
  fs.writeFileSync(path.join(modelDir, 'tokens.txt'), 'a 0\n');

  // 1. Started from the prefix, with another working folder.
  const app = await s.launch(inPrivate([bin]));
  const main = await app.page('main');
  await s.x.windowByName('Mewlark');
  await waitFor(() => main.evaluate('typeof pomoTickTimer !== "undefined" && pomoTickTimer !== 0'), { what: 'page start-up' });
  if (flags) assert.equal(fs.existsSync(`/proc/${app.pid}/root${hidden[1]}/CMakeLists.txt`), false, 'the sources are out of sight');
  // The library loads (it is the model that fails), and it is the prefix's copy.
  assert.deepEqual(await listenOnce(main), ['listening', `${RECOGNIZER_INIT}Failed to create recognizer`, 'stopped']);
  const maps = fs.readFileSync(`/proc/${app.pid}/maps`, 'utf8');
  for (const lib of ['libsherpa-onnx-c-api.so', 'libonnxruntime.so']) assert.ok(maps.includes(path.join(libDir, lib)), lib);
  for (const dir of hidden) assert.ok(!maps.includes(`${dir}/`), `nothing mapped from ${dir}`);

  // Run at logon, switched on in the settings panel of the installed program.
  await main.settle('openSettings()');
  await waitFor(() => main.evaluate('setOpen'), { what: 'settings open' });
  await main.evaluate("$('setAuto').checked = true; $('setSave').click(); true");
  await waitFor(() => main.evaluate('!setOpen'), { what: 'settings saved' });
  const autostart = path.join(s.env.XDG_CONFIG_HOME, 'autostart/Mewlark.desktop');
  await waitFor(() => fs.existsSync(autostart), { what: 'the autostart entry' });
  validate(autostart);
  await app.stop();

  // 2. and 3. A desktop-entry reader starts what each entry names: the installed program. With the
  // speech library gone from the prefix the listening says so, naming where it looked.
  const startThrough = async (entry) => {
    const launcher = await s.launch(inPrivate(['sh', '-c', 'gio launch "$1" && exec sleep 600', 'sh', entry]));
    const pid = await waitFor(() => runningFrom(bin), { what: `the installed program started by ${entry}` });
    return { launcher, pid, main: await launcher.page('main') };
  };
  const end = async ({ launcher, pid }) => {
    process.kill(pid, 'SIGTERM');
    await waitFor(() => !runningFrom(bin), { what: 'the installed program to end' });
    await launcher.stop();
  };

  const so = path.join(libDir, 'libsherpa-onnx-c-api.so');
  fs.renameSync(so, `${so}.away`);
  const atLogon = await startThrough(autostart);
  const states = await listenOnce(atLogon.main);
  assert.equal(states.length, 3, states.join('\n'));
  assert.ok(states[1].startsWith(`${RECOGNIZER_INIT}sherpa-onnx library unavailable: ${so}: `), states[1]);
  await end(atLogon);
  fs.renameSync(`${so}.away`, so);

  const fromMenu = await startThrough(menuEntry);
  assert.equal(await fromMenu.main.evaluate('location.href'), 'mewlark://localhost/index.html');
  await end(fromMenu);

  // make uninstall takes back every file and folder install made, and nothing else.
  make('uninstall');
  assert.deepEqual(fs.readdirSync(prefix), []);
  assert.ok(fs.existsSync(autostart), 'the user\'s own setting stays');
  assert.throws(() => make('uninstall'), /not installed/);
});
