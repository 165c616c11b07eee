// What the update's end-to-end tests share: a prefix installed from the build, a release key, a
// server offering releases, the installed program started from a shell that says how it ended, the
// online update started from the settings panel, and what /proc says about processes.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { MEWLARK_BIN, e2eSkip, onPath, startSession, waitFor } from './harness.mjs';
import { makeTestCa, startFakeHttps } from '../support/fake-https.mjs';
import { makeReleaseKey, SIGNATURE_SUFFIX } from '../support/release_signing.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const skip = e2eSkip() || ['make', 'cmake', 'cc'].map((c) => !onPath(c) && `${c} is not installed`).find(Boolean) || false;

// An offered version newer than the build's own.
export const buildVersion = fs.readFileSync(path.join(repo, 'CMakeLists.txt'), 'utf8').match(/project\(mewlark VERSION (\d+)\.\d+\.\d+/);
export const NEWER = `${Number(buildVersion?.[1] ?? 0) + 1}.0.0`;
export const CANNOT_REPLACE = '没有权限替换已安装的 Mewlark，无法在线更新: ';
export const LAUNCH_FAILED = '启动安装程序失败: ';
export const REPLACE_REFUSED = '新版没能替换已安装的 Mewlark，当前版本继续运行: ';
export const ANOTHER_INSTALLED = '已经安装了另一个 Mewlark，新版没有覆盖它；重启 Mewlark 就会运行那一个: ';
export const DOWNLOAD_BROKEN = '下载中断: ';
export const FAILED = ['在线更新失败：', '（可重试或点网页下载）'];
// The suite's hand-over limit in place of 30 s.
export const HANDOVER_MS = 3000;

export function exeOf(pid) {
  try { return fs.readlinkSync(`/proc/${pid}/exe`); } catch { return null; }
}
export function pidsWhere(pred) {
  return fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((pid) => pred(exeOf(pid)));
}
export function environOf(pid) {
  return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).sort();
}
// Whether the process is the plain installed program: its file, its path as the only argument and
// none of the hand-over in its environment (the coming cat has the first two already).
export function plainCat(pid, installed) {
  try {
    return exeOf(pid) === installed && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8') === `${installed}\0` &&
      !environOf(pid).some((e) => /^MEWLARK_UPDATE_(TARGET|PID|REPORT|OLD|SELF|CHECKED)=/.test(e));
  } catch { return false; }
}
// The process's state letter (T: stopped) and session.
export function statOf(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return { state: f[0], session: Number(f[3]) };
  } catch { return null; }
}

// A make of its own: nothing of a make that runs the tests reaches it. -o build: install what
// MEWLARK_BIN's build holds, never rebuild it from here.
export function makeIn(prefix, ...args) {
  const { MAKEFLAGS, MFLAGS, MAKELEVEL, ...env } = process.env;
  return execFileSync('make', ['-s', '-C', repo, ...args, `PREFIX=${prefix}`, `BUILD=${path.dirname(MEWLARK_BIN)}`],
    { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 120_000 });
}
export const install = (prefix) => makeIn(prefix, '-o', 'build', 'install');

// A small ELF program, padded past the size every installer must reach (bytes after it do not matter).
// Only its bytes are kept: what runs is the downloaded copy.
export function program(body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-standin-'));
  try {
    const src = path.join(dir, 'standin.c');
    const out = path.join(dir, 'standin');
    fs.writeFileSync(src, `#include <unistd.h>\nint main(void) { ${body} }\n`);
    execFileSync('cc', ['-O0', '-o', out, src]);
    fs.appendFileSync(out, Buffer.alloc(1_100_000));
    return fs.readFileSync(out);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Everything one case needs: a prefix installed from the build, a release key, a server offering
// what the case gives under /releases/NAME/mewlark (bytes, or a route of its own), and a session.
// Its clean-up ends every process first (those an update started run in sessions of their own, out
// of the harness's reach), waits until they are gone, and only then removes their folders.
export async function setUp(t, releases, sessionEnv = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mewlark-handover-'));
  let s = null;
  let srv = null;
  const cleanups = [];
  t.after(async () => {
    const ours = (exe) => exe?.startsWith(`${work}/`) || (s && exe?.startsWith(`${s.dir}/`));
    for (let round = 0; round < 50; round++) {
      const pids = pidsWhere(ours);
      const sessions = new Set(pids.map((pid) => statOf(pid)?.session).filter((sid) => sid && sid !== statOf(process.pid)?.session));
      const all = new Set([...pids, ...pidsWhere(() => true).filter((pid) => sessions.has(statOf(pid)?.session))]);
      all.delete(process.pid);
      if (all.size === 0) break;
      for (const pid of all) { try { process.kill(pid, 'SIGKILL'); } catch {} }
      await new Promise((r) => setTimeout(r, 100));
    }
    for (const f of cleanups) f();
    await srv?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });
  const prefix = path.join(work, 'd$Ax');
  fs.mkdirSync(prefix);
  install(prefix);
  const installed = path.join(prefix, 'bin', 'mewlark');
  const release = await makeReleaseKey(path.join(work, 'key'));
  const routes = {};
  for (const [name, given] of Object.entries(releases)) {
    // The bytes, or a route of its own with the bytes it signs.
    const { bytes, ...route } = Buffer.isBuffer(given) ? { bytes: given, chunks: [given], delayMs: 1 } : given;
    const file = path.join(work, `release-${name}`);
    fs.writeFileSync(file, bytes);
    routes[`/releases/${name}/mewlark`] = route;
    routes[`/releases/${name}/mewlark${SIGNATURE_SUFFIX}`] = { body: release.sign(file, NEWER) };
  }
  const { ca } = makeTestCa(path.join(work, 'ca'));
  srv = await startFakeHttps({ certDir: path.join(work, 'ca'), routes });
  s = await startSession(t);
  const env = { MEWLARK_UPDATE_URL: srv.base, MEWLARK_DOWNLOAD_URL: srv.base, SSL_CERT_FILE: ca, MEWLARK_UPDATE_KEY: release.key,
    MEWLARK_TEST_HANDOVER_MS: String(HANDOVER_MS), ...sessionEnv };
  return { work, prefix, installed, srv, routes, s, env, cleanups };
}

// The installed program, started from a shell that stays and says how it ended.
export async function startInstalled({ s, installed, env }) {
  const shell = await s.launch({ bin: 'sh', args: ['-c', '"$1"; echo "mewlark ended: $?"; exec sleep 600', 'sh', installed], env });
  const pid = await waitFor(() => pidsWhere((exe) => exe === installed)[0], { what: 'the installed program to run', timeout: 90_000 });
  const main = await shell.page('main');
  // The whole start-up: the update controls' own first drawing must not come after the test's.
  await waitFor(() => main.evaluate('typeof startupDone !== "undefined" && startupDone === true'), { what: 'page start-up', timeout: 90_000 });
  return { shell, pid, main };
}

// The online update from the settings panel, as the user starts it; what the panel says once the
// update has answered (the page's own promise, not a guess at the text).
export async function startFromPanel(main, url) {
  await main.settle('openSettings()');
  await main.evaluate(`pendingUpdate = { update: true, url: ${JSON.stringify(url)}, version: ${JSON.stringify(NEWER)} };
    window.__updateDone = null; startOnlineUpdate().then(() => { window.__updateDone = setUpdMsg.textContent; }); true`);
}
export async function updateFromPanel(main, url) {
  await startFromPanel(main, url);
  return waitFor(() => main.evaluate('window.__updateDone'), { what: 'the update to answer', timeout: 90_000 });
}
export const failed = (text) => FAILED[0] + text + FAILED[1];
// The build's own program with a mark of its own: a newer release that really runs.
export const newerProgram = () => Buffer.concat([fs.readFileSync(MEWLARK_BIN), Buffer.from(`\nmewlark-handover-${crypto.randomUUID()}\n`)]);

