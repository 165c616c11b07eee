// The update controls on the real main page with a fake host: the scheduler on a fast clock, the
// badge, the menu item and the update box from check_update answers, progress from update-progress.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

const HOUR = 3600 * 1000;
const T0 = new Date('2026-03-02T09:00:00Z');
const RED = 'rgb(181, 42, 42)';
const GREEN = 'rgb(79, 122, 68)';
const AMBER = 'rgb(154, 72, 16)';

// The real settings panel's update row and the real context menu carry the controls.
async function openMain(opts = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, ...opts });
  await p.waitForCall('set_ptt_key');  // the schedule starts just before the voice steps
  return p;
}
const ev = (p, src) => p.page.evaluate(src);
const view = (p) => p.page.evaluate(() => ({
  badge: updBadge.hidden ? null : updBadge.textContent,
  menu: getComputedStyle(document.getElementById('miUpd')).display === 'none' ? null : document.getElementById('miUpd').textContent,
  menuDisabled: document.getElementById('miUpd').getAttribute('aria-disabled') === 'true',
  box: setUpdBox.hidden ? null : setUpdMsg.textContent,
  color: getComputedStyle(setUpdMsg).color,
  bar: setUpdProgBar.style.width,
  track: getComputedStyle(setUpdProgWrap).display !== 'none' && !setUpdBox.hidden,
  actions: getComputedStyle(setUpdActions).display !== 'none' && !setUpdBox.hidden,
  install: updInstallBtn.textContent,
  installDisabled: updInstallBtn.disabled,
  bubble: getComputedStyle(bubble).display === 'none' ? null : bubble.textContent,
  hint: getComputedStyle(interactionHint).display === 'none' ? null : interactionHint.textContent,
}));
// Errors of this area's scripts only: the scene's own timers are not under test here.
const ownErrors = (p) => p.errors.filter((e) => /main\/(voice|update)\.js/.test(e));
const checks = async (p) => (await p.calls('check_update')).length;

test('silent checks run 4.5 s after the schedule starts, then every four hours, only while on', { skip: missing ?? false }, async () => {
  const p = await openMain({ answers: { check_update: { value: { update: false, current: '0.13.1' } } } });
  try {
    await p.clock.runFor(4499);
    assert.equal(await checks(p), 0);
    await p.clock.runFor(1);
    assert.equal(await checks(p), 1, 'first check at 4500 ms');
    await p.clock.fastForward(4 * HOUR - 4500 - 2);
    await p.clock.runFor(1);
    assert.equal(await checks(p), 1, 'nothing more before four hours');
    await p.clock.runFor(1);
    assert.equal(await checks(p), 2, 'second check at four hours');
    await p.clock.fastForward(4 * HOUR);
    assert.equal(await checks(p), 3);
    // Switching off makes the running timers idle; the choice is stored at once. Switching on
    // again leaves the timers as they were: the next check comes on the old four-hour beat.
    const box = (on) => p.page.evaluate((v) => { const b = document.getElementById('setAutoUpd'); b.checked = v; b.dispatchEvent(new Event('change')); }, on);
    await box(false);
    assert.equal(await ev(p, () => localStorage.getItem('mewlark_auto_update')), '0');
    await p.clock.fastForward(4 * HOUR);
    await p.clock.fastForward(4 * HOUR);
    assert.equal(await checks(p), 3);
    await p.clock.runFor(HOUR);
    await box(true);
    assert.equal(await ev(p, () => localStorage.getItem('mewlark_auto_update')), '1');
    await p.clock.runFor(4500);
    assert.equal(await checks(p), 3, 'switching on starts no new first check');
    await p.clock.fastForward(3 * HOUR - 4500);
    assert.equal(await checks(p), 4, 'the running repetition checks again');
    await box(false);
    const v = await view(p);
    assert.equal(v.badge, null);
    assert.equal(v.box, null, 'a silent check without an update shows nothing');
    assert.deepEqual(ownErrors(p), []);
  } finally { await p.close(); }
});

test('with automatic checks stored off no check ever runs by itself', { skip: missing ?? false }, async () => {
  const p = await openMain({ storage: { mewlark_auto_update: '0' } });
  try {
    await p.clock.fastForward(5 * HOUR);
    assert.equal(await checks(p), 0);
    assert.equal(await ev(p, () => autoUpdateOn), false);
  } finally { await p.close(); }
});

test('with checks off at start, switching them on by the box or by a save is stored and counts from the next start', { skip: missing ?? false }, async () => {
  for (const how of ['box', 'save']) {
    const p = await openMain({ storage: { mewlark_auto_update: '0' }, answers: { check_update: { value: { update: false, current: '0.13.1' } } } });
    try {
      await p.clock.fastForward(HOUR);
      await ev(p, () => openSettings());
      if (how === 'box') {
        await ev(p, () => document.getElementById('setAutoUpd').click());
      } else {
        await ev(p, () => { document.getElementById('setAutoUpd').checked = true; document.getElementById('setSave').click(); });
        await p.page.waitForFunction(() => !setOpen);
      }
      assert.equal(await ev(p, () => localStorage.getItem('mewlark_auto_update')), '1', how);
      assert.equal(await ev(p, () => autoUpdateOn), true);
      await p.clock.fastForward(9 * HOUR);
      assert.equal(await checks(p), 0, `${how}: no timer exists in this run`);
      if (how === 'box') {
        // One change handler on the box.
        const cdp = await p.page.context().newCDPSession(p.page);
        const { result } = await cdp.send('Runtime.evaluate', { expression: "document.getElementById('setAutoUpd')" });
        const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
        assert.equal(listeners.filter((l) => l.type === 'change').length, 1);
        await ev(p, () => document.getElementById('setAutoUpd').click());
        assert.equal(await ev(p, () => localStorage.getItem('mewlark_auto_update')), '0');
        assert.equal(await ev(p, () => autoUpdateOn), false);
      }
      assert.deepEqual(ownErrors(p), []);
    } finally { await p.close(); }
  }
});

test('a silent check finding an update: badge and menu item; the hint only when nothing is open', { skip: missing ?? false }, async () => {
  const info = { update: true, version: '0.14.0', current: '0.13.1', url: 'https://download.example/x' };
  for (const menuOpen of [true, false]) {
    // The guide seen before, so its welcome hint does not hold the hint line.
    const p = await openMain({ storage: { mewlark_guide_seen: '1' }, answers: { check_update: { value: info } } });
    try {
      if (menuOpen) await ev(p, () => openCtx());
      await p.clock.runFor(4500);
      await p.page.waitForFunction(() => !updBadge.hidden);
      const v = await view(p);
      assert.equal(v.badge, '⬆ 新版 v' + '0.14.0');
      assert.equal(v.menu, '⬆ 一键更新 v' + '0.14.0');
      assert.equal(v.hint, menuOpen ? null : '✨ 发现新版 v' + '0.14.0' + '，右键我可一键更新', `menu open: ${menuOpen}`);
      if (!menuOpen) {
        await p.clock.runFor(5499);
        assert.notEqual((await view(p)).hint, null);
        await p.clock.runFor(1);
        assert.equal((await view(p)).hint, null, 'the hint stays 5500 ms');
      }
      // A later check that says no takes the badge and the menu item away again.
      await p.setAnswer('check_update', { value: { update: 0, current: '0.13.1' } });
      await ev(p, () => checkUpdateNow(true));
      const w = await view(p);
      assert.equal(w.badge, null);
      assert.equal(w.menu, null);
    } finally { await p.close(); }
  }
});

test('manual checks: busy, newest, failed; a second check while one runs does nothing', { skip: missing ?? false }, async () => {
  const p = await openMain({ storage: { mewlark_auto_update: '0' }, answers: { check_update: { hold: true } } });
  try {
    await ev(p, async () => { await openSettings(); const b = document.getElementById('setUpd'); b.click(); b.click(); });
    await p.waitForCall('check_update');
    let v = await view(p);
    assert.equal(v.box, '正在检查更新…');
    assert.equal(v.color, 'rgb(120, 104, 88)');
    assert.equal(await ev(p, () => checkUpdateNow(false)), null, 'a check while one runs answers null at once');
    assert.equal(await checks(p), 1);
    const idx = (await p.calls()).findIndex((c) => c.name === 'check_update');
    await p.settle(idx, { value: { update: false, current: '0.13.1' } });
    await p.page.waitForFunction(() => !updBusy);
    v = await view(p);
    assert.equal(v.box, '已是最新版 v' + '0.13.1' + ' 🐾');
    assert.equal(v.color, GREEN);
    assert.equal(v.actions, false);

    await p.setAnswer('check_update', { error: 'connect: refused <b>x</b>' });
    assert.equal(await ev(p, () => checkUpdateNow(false)), null);
    v = await view(p);
    assert.equal(v.box, '检查失败: ' + 'connect: refused <b>x</b>');
    assert.equal(v.color, RED);
    // A silent failure changes nothing, a known update included.
    await p.setAnswer('check_update', { value: { update: 'yes', version: '0.14.0', current: '0.13.1' } });
    await ev(p, () => checkUpdateNow(false));
    await p.setAnswer('check_update', { error: 'timeout' });
    await ev(p, () => checkUpdateNow(true));
    v = await view(p);
    assert.equal(v.badge, '⬆ 新版 v' + '0.14.0', 'any truthy update counts');
    assert.equal(v.box, '发现新版 v' + '0.14.0');
  } finally { await p.close(); }
});

test('release text: size in MB only for a real number, notes as text on their own line', { skip: missing ?? false }, async () => {
  const p = await openMain({ storage: { mewlark_auto_update: '0' } });
  try {
    const notes = '<img src=x onerror="window.__pwned=1"><b>fixes</b>\nline two';
    const rows = [
      [{ update: true, version: '0.14.0', size: 5 * 1048576 }, '发现新版 v' + '0.14.0' + ' (' + '5.0' + ' MB)'],
      [{ update: true, version: '0.14.0', size: '5242880' }, '发现新版 v' + '0.14.0'],
      [{ update: true, version: '0.14.0', size: -3 }, '发现新版 v' + '0.14.0'],
      [{ update: true, version: '0.14.1', size: 1572864, notes }, '发现新版 v' + '0.14.1' + ' (' + '1.5' + ' MB)' + '\n' + notes],
    ];
    for (const [info, want] of rows) {
      await p.setAnswer('check_update', { value: { ...info, current: '0.13.1' } });
      await ev(p, () => checkUpdateNow(false));
      const v = await view(p);
      assert.equal(v.box, want);
      assert.equal(v.color, AMBER);
      assert.equal(v.actions, true);
      assert.equal(v.install, '⚡ 一键在线更新 v' + info.version);
    }
    assert.equal(await ev(p, () => setUpdMsg.children.length), 0, 'markup in notes stays text');
    await p.clock.runFor(100);
    assert.equal(await ev(p, () => window.__pwned), undefined);
  } finally { await p.close(); }
});

test('online update: bar and text from progress events, failure, retry from the menu item', { skip: missing ?? false }, async () => {
  const info = { update: true, version: '0.14.0', current: '0.13.1', url: 'https://download.example/Mewlark-0.14.0.AppImage' };
  const p = await openMain({ storage: { mewlark_auto_update: '0' }, answers: { check_update: { value: info }, install_update: { hold: true } } });
  try {
    await ev(p, () => checkUpdateNow(true));
    await ev(p, () => { updInstallBtn.click(); });
    const args = await p.waitForCall('install_update');
    assert.deepEqual(args, { url: info.url, version: '0.14.0' });
    let v = await view(p);
    assert.equal(v.bar, '4%');
    assert.equal(v.box, '⬇ 正在准备下载 v' + '0.14.0' + '…');
    assert.equal(v.track, true);
    assert.equal(v.installDisabled, true);
    assert.equal(v.install, '正在更新…');
    assert.equal(v.menu, '⬇ 正在更新 v' + '0.14.0' + '…');
    assert.equal(v.menuDisabled, true);
    assert.equal(await ev(p, () => checkUpdateNow(false)), null, 'no check during an online update');
    assert.equal(await checks(p), 1);

    const MB = 1048576;
    const dl = '⬇ 正在下载 v';
    const rows = [
      [{ downloaded: MB, phase: 'downloading', total: 4 * MB, version: '0.14.0' }, '25%', dl + '0.14.0' + ' · ' + '25' + '%' + ' (' + '1.0' + '/' + '4.0' + ' MB)'],
      [{ downloaded: 10, phase: 'downloading', total: 50 * MB, version: '0.14.0' }, '1%', dl + '0.14.0' + ' · ' + '1' + '%' + ' (' + '0.0' + '/' + '50.0' + ' MB)'],
      [{ downloaded: 3 * MB, phase: 'downloading', total: 0 }, '50%', dl + '0.14.0' + ' · ' + '50' + '%'],
      [{ downloaded: 4 * MB, phase: 'installing', total: 4 * MB, version: '0.14.0' }, '100%', '下载完成，正在自动安装并重启 Mewlark…'],
    ];
    for (const [payload, bar, text] of rows) {
      await p.emit('update-progress', payload);
      v = await view(p);
      assert.equal(v.bar, bar, JSON.stringify(payload));
      assert.equal(v.box, text);
      assert.equal(v.color, AMBER);
      assert.equal(v.bubble, text, 'the bubble follows while the settings panel is closed');
    }

    const idx = (await p.calls()).findIndex((c) => c.name === 'install_update');
    const err = 'installer is not a complete package: short body 12/4096';
    await p.settle(idx, { error: err });
    await p.page.waitForFunction(() => !updInstalling);
    v = await view(p);
    const failed = '在线更新失败：' + err + '（可重试或点网页下载）';
    assert.equal(v.box, failed);
    assert.equal(v.color, RED);
    assert.equal(v.bubble, failed);
    assert.equal(v.bar, '0%');
    assert.equal(v.badge, '⬆ 新版 v' + '0.14.0', 'the pending update stays');
    assert.equal(v.installDisabled, false);

    // Chosen in the open menu: the menu closes, the update starts again.
    await ev(p, async () => { await openCtx(); document.getElementById('miUpd').click(); });
    await p.page.waitForFunction(() => window.__fakeHost.calls.filter((c) => c.name === 'install_update').length === 2);
    assert.equal(await ev(p, () => ctxOpen), false);
    assert.equal((await view(p)).bubble, '⬇ 正在下载新版 v' + '0.14.0' + '，完成后会自动重启升级喵~');

    // Answered with a text: the installed file is the newer one, this program runs on until the next
    // start. Said as it is, not as a failure, and nothing is pending any more.
    const second = (await p.calls()).map((c) => c.name).lastIndexOf('install_update');
    const note = 'installed; the new version starts next time';
    await p.settle(second, { value: note });
    await p.page.waitForFunction(() => !updInstalling);
    v = await view(p);
    assert.equal(v.box, note);
    assert.equal(v.color, GREEN);
    assert.equal(v.bubble, note);
    assert.equal(v.bar, '100%');
    assert.equal(v.badge, null);
    assert.equal(v.menu, null);
    assert.deepEqual(ownErrors(p), []);
  } finally { await p.close(); }
});

// Answered with null (the newer program took over), the host may still find it gone as it is about
// to end: it stays and says so with update-stayed, a note (the installed file is the newer one) or
// an error, shown as an answer with them would be.
test('after its null answer the host may stay: update-stayed is shown as that answer would be', { skip: missing ?? false }, async () => {
  const info = { update: true, version: '0.14.0', current: '0.13.1', url: 'https://download.example/Mewlark-0.14.0.AppImage' };
  const p = await openMain({ storage: { mewlark_auto_update: '0' }, answers: { check_update: { value: info }, install_update: { value: null } } });
  try {
    const note = '新版 v0.14.0 已经替换好，但没能自动重启（gone），下次启动 Mewlark 就是新版了 🐾';
    const err = '启动安装程序失败: gone';
    for (const [payload, box, color, badge] of [
      [{ error: err }, '在线更新失败：' + err + '（可重试或点网页下载）', RED, '⬆ 新版 v' + '0.14.0'],
      [{ note }, note, GREEN, null],
    ]) {
      await ev(p, () => checkUpdateNow(true));
      await ev(p, () => startOnlineUpdate());
      await p.emit('update-progress', { downloaded: 4, phase: 'installing', total: 4, version: '0.14.0' });
      assert.equal((await view(p)).box, '下载完成，正在自动安装并重启 Mewlark…', 'installing, as the null answer left it');
      await p.emit('update-stayed', payload);
      await p.page.waitForFunction(() => !updInstalling);
      const v = await view(p);
      assert.equal(v.box, box);
      assert.equal(v.color, color);
      assert.equal(v.bubble, box);
      assert.equal(v.badge, badge);
      assert.equal(v.installDisabled, false);
    }
    assert.deepEqual(ownErrors(p), []);
  } finally { await p.close(); }
});

// The installed program is already the newer one and starts next time: a check that names that
// version as installed offers nothing, silent or not, and the box says it starts next time; the note
// an update left keeps its place.
test('a version installed for the next start is no offer: the box says it starts next time and keeps its note', { skip: missing ?? false }, async () => {
  const next = { update: false, version: '0.14.0', current: '0.13.1', installed: '0.14.0' };
  const p = await openMain({ answers: { check_update: { value: next } } });
  try {
    await p.clock.runFor(4500);
    await p.page.waitForFunction(() => !updBusy);
    let v = await view(p);
    assert.equal(v.box, '新版 v' + '0.14.0' + ' 已经替换好，下次启动 Mewlark 就是新版了 🐾', 'said by the silent check');
    assert.equal(v.color, GREEN);
    assert.equal(v.badge, null);
    assert.equal(v.actions, false);
    // An update that replaced the installed file without restarting: its note stays through checks.
    const note = '新版 v0.14.0 已经替换好，但没能自动重启（gone），下次启动 Mewlark 就是新版了 🐾';
    await p.setAnswer('check_update', { value: { update: true, version: '0.14.0', current: '0.13.1', url: 'https://download.example/m' } });
    await ev(p, () => checkUpdateNow(true));
    await p.setAnswer('install_update', { value: note });
    await ev(p, () => startOnlineUpdate());
    await p.setAnswer('check_update', { value: next });
    for (const silent of [true, false]) {
      await p.page.evaluate((q) => checkUpdateNow(q), silent);
      v = await view(p);
      assert.equal(v.box, note, `silent ${silent}`);
      assert.equal(v.badge, null);
      assert.equal(await ev(p, () => pendingUpdate), null);
    }
    assert.deepEqual(ownErrors(p), []);
  } finally { await p.close(); }
});

test('the browser button opens the installer address, else the download page; a failure is only logged', { skip: missing ?? false }, async () => {
  const p = await openMain({ storage: { mewlark_auto_update: '0' }, answers: { open_url: { error: 'no opener' }, download_page: { value: 'https://www.mewlark.test/download.html' } } });
  try {
    await ev(p, () => updBrowserBtn.click());
    assert.equal((await p.calls('open_url')).length, 0, 'nothing without a pending update');
    for (const [info, pick] of [
      [{ update: true, version: '0.14.0', url: 'https://download.example/a?b=1&c="d"' }, (u) => u === 'https://download.example/a?b=1&c="d"'],
      [{ update: true, version: '0.14.0' }, (u) => u === 'https://www.mewlark.test/download.html'],
    ]) {
      await p.setAnswer('check_update', { value: info });
      await ev(p, () => checkUpdateNow(true));
      const before = (await p.calls('open_url')).length;
      await ev(p, () => updBrowserBtn.click());
      await p.waitForCall('js_log', (a) => a.msg === 'open_url no opener');
      const calls = await p.calls('open_url');
      assert.equal(calls.length, before + 1);
      assert.ok(pick(calls.at(-1).args.url), calls.at(-1).args.url);
      await p.page.waitForFunction((t) => bubble.textContent === t, '已打开浏览器下载安装包，下完双击即可覆盖升级喵~');
    }
  } finally { await p.close(); }
});
