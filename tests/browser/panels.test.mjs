// The settings, guide and pomodoro panels on the main page, in headless chromium over the fake host.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
const T0 = Date.UTC(2026, 0, 5, 10, 0, 0);
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

const KEY_FAILED = "Key 没保存成功，请重试。";
const KEY_NO_KEYRING = "Key 没保存成功：系统里没有可用的密钥环。";
const SAVED = "设置保存啦,喵~";
const KEY_SET = "已配置，留空保持不变";
const WELCOME = "右键我 →「怎么玩」，一起玩吧";

// Polls a page expression in real time (the page's own clock may be paused).
async function until(p, expr, what = expr) {
  for (let i = 0; i < 400; i++) {
    const v = await p.page.evaluate(expr);
    if (v) return v;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
}
const ev = (p, expr) => p.page.evaluate(expr);

// The main page on a paused clock, its start-up done up to the pomodoro's tick.
async function openMain(options = {}) {
  const p = await browser.open('index.html', { clock: { time: T0, paused: true }, seed: 5, viewport: { width: 320, height: 700 }, ...options });
  await until(p, 'typeof pomoTickTimer !== "undefined" && pomoTickTimer !== 0 && !!SND.alert', 'start-up');
  return p;
}

// The chat's key store where it is not part of the page yet: key_save, then the key in memory.
async function keyStore(p) {
  await ev(p, `if (typeof saveKey !== 'function') {
    window.apiKey = '';
    window.saveKey = async function (k) { await mewlarkHost.invokeCommand('key_save', { value: k }); apiKey = k; };
  }`);
}

// Every web storage write from now on, in order.
async function recordWrites(p) {
  await ev(p, `window.__writes = [];
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { window.__writes.push([k, String(v)]); return set.call(this, k, v); };`);
}

async function openSettingsPanel(p) {
  await ev(p, 'openSettings()');
  await until(p, 'setOpen && getComputedStyle(setpanel).display === "block"', 'settings shown');
}

test('opening shows the values in force; saving writes every setting in order, then closes', { skip }, async () => {
  const p = await openMain({
    storage: { mewlark_sound: '0', mewlark_quiet: '1', mewlark_auto_update: '0', mewlark_ptt: 'F4', mewlark_model: 'deepseek-v4-pro',
      mewlark_player_preferences: '{"version":1,"autoMove":false,"mischief":true}' },
    answers: { 'autostart:is_enabled': { value: true } },
  });
  try {
    await keyStore(p);
    await openSettingsPanel(p);
    const shown = await ev(p, `['setSnd','setQuiet','setAutoMove','setMischief','setAutoUpd','setAuto'].map((id) => $(id).checked)
      .concat([$('setPtt').value, $('setModel').value, $('setKey').value, $('setKey').type])`);
    assert.deepEqual(shown, [false, true, false, true, false, true, 'F4', 'deepseek-v4-pro', '', 'password']);

    await ev(p, `$('setSnd').checked = true; $('setQuiet').checked = false; $('setAutoMove').checked = true;
      $('setMischief').checked = false; $('setAutoUpd').checked = true; $('setAuto').checked = false;
      $('setPtt').value = 'RAlt'; $('setModel').value = 'deepseek-v4-flash'; $('setKey').value = '  sk-abcdef123456  ';`);
    await recordWrites(p);
    const before = (await p.calls()).length;
    await p.page.click('#setSave');
    await until(p, '!setOpen && !$("setSave").disabled', 'saved and closed');
    const writes = await ev(p, 'window.__writes');
    assert.deepEqual(writes, [
      ['mewlark_model', 'deepseek-v4-flash'],
      ['mewlark_sound', '1'],
      ['mewlark_auto_update', '1'],
      ['mewlark_player_preferences', '{"version":1,"autoMove":true,"mischief":false}'],
      ['mewlark_quiet', '0'],
      ['mewlark_ptt', 'RAlt'],
    ]);
    const calls = (await p.calls()).slice(before).map((c) => c.name)
      .filter((n) => ['key_save', 'set_ptt_key', 'autostart:enable', 'autostart:disable'].includes(n));
    assert.deepEqual(calls, ['key_save', 'set_ptt_key', 'autostart:disable']);
    assert.deepEqual((await p.calls('key_save')).map((c) => c.args), [{ value: 'sk-abcdef123456' }]);
    // Start-up has already sent the stored choice; the save sends the new one.
    assert.deepEqual((await p.calls()).slice(before).filter((c) => c.name === 'set_ptt_key').map((c) => c.args), [{ key: 'RAlt' }]);
    assert.deepEqual(await ev(p, '[soundOn, quietMode, playerPreferences.autoMove, $("bubble").textContent, $("setKey").value]'),
      [true, false, true, SAVED, '']);

    // Reopened: the key field is empty and says a key is kept; the stored key is nowhere in the panel.
    await openSettingsPanel(p);
    const panel = await ev(p, `[$('setKey').value, $('setKey').placeholder, setpanel.outerHTML.includes('abcdef123456')]`);
    assert.deepEqual(panel, ['', KEY_SET, false]);
    assert.deepEqual(p.errors.filter((e) => !/DPR is not defined/.test(e)), []);
  } finally {
    await p.close();
  }
});

test('a key that cannot be stored stops the save; the same text is tried again next time', { skip }, async () => {
  const p = await openMain({ answers: { key_save: { error: 'keyring locked' } } });
  try {
    await keyStore(p);
    await openSettingsPanel(p);
    assert.equal(await ev(p, '$("setKey").placeholder'), 'sk-' + "…");
    await ev(p, `$('setKey').value = 'sk-zzzzzzzz99'; $('setSnd').checked = false;`);
    await recordWrites(p);
    await p.page.click('#setSave');
    await until(p, 'getComputedStyle($("setKeyErr")).display === "block"', 'key error shown');
    assert.deepEqual(await ev(p, '[setOpen, $("setKeyErr").textContent, $("setKeyErr").getAttribute("role"), window.__writes.length, $("setSave").disabled]'),
      [true, KEY_FAILED, 'alert', 0, false]);
    // No keyring on the desktop: the line says what is missing.
    await p.setAnswer('key_save', { error: 'no keyring is available (Could not connect: No such file or directory)' });
    await p.page.click('#setSave');
    await until(p, `$("setKeyErr").textContent === ${JSON.stringify(KEY_NO_KEYRING)}`, 'no-keyring text shown');
    assert.deepEqual(await ev(p, '[setOpen, window.__writes.length, $("setSave").disabled]'), [true, 0, false]);
    await p.setAnswer('key_save', { value: null });
    await p.page.click('#setSave');
    await until(p, '!setOpen', 'saved on retry');
    const saves = (await p.calls('key_save')).map((c) => c.args.value);
    assert.deepEqual(saves, ['sk-zzzzzzzz99', 'sk-zzzzzzzz99', 'sk-zzzzzzzz99']);
    assert.equal(await ev(p, 'localStorage.getItem("mewlark_sound")'), '0');
  } finally {
    await p.close();
  }
});

test('"close" drops edits; an empty key field keeps the stored key; an unknown stored choice shows as text', { skip }, async () => {
  const odd = '<img src=x onerror="window.__pwned=1">';
  const p = await openMain({ storage: { mewlark_ptt: odd } });
  try {
    await keyStore(p);
    await openSettingsPanel(p);
    assert.deepEqual(await ev(p, `[$('setPtt').value, $('setPtt').selectedOptions[0].textContent, !!window.__pwned, !!setpanel.querySelector('img')]`),
      [odd, odd, false, false]);
    await ev(p, `$('setSnd').checked = false; $('setPtt').value = 'F8';`);
    await p.page.click('#setClose');
    await until(p, '!setOpen');
    await openSettingsPanel(p);
    assert.deepEqual(await ev(p, `[$('setSnd').checked, $('setPtt').value]`), [true, odd]);
    await p.page.click('#setSave');
    await until(p, '!setOpen');
    assert.equal((await p.calls('key_save')).length, 0);
    assert.deepEqual((await p.calls('set_ptt_key')).at(-1).args, { key: odd });
  } finally {
    await p.close();
  }
});

test('run at logon: the box shows the system registration, the save enables or disables it', { skip }, async () => {
  const p = await openMain({ answers: { 'autostart:is_enabled': { error: 'no autostart dir' } } });
  try {
    await openSettingsPanel(p);
    assert.equal(await ev(p, '$("setAuto").checked'), false);
    await ev(p, `$('setAuto').checked = true`);
    await p.page.click('#setSave');
    await until(p, '!setOpen');
    assert.equal((await p.calls('autostart:enable')).length, 1);

    await p.setAnswer('autostart:is_enabled', { value: true });
    await p.setAnswer('autostart:disable', { error: 'read-only config' });
    await openSettingsPanel(p);
    assert.equal(await ev(p, '$("setAuto").checked'), true);
    await ev(p, `$('setAuto').checked = false`);
    await p.page.click('#setSave');
    await until(p, '!setOpen');
    assert.equal((await p.calls('autostart:disable')).length, 1);
    await p.waitForCall('js_log', (a) => a.msg === 'autostart read-only config');
    assert.equal(await ev(p, '$("bubble").textContent'), SAVED);
  } finally {
    await p.close();
  }
});

test('the tray\'s open-settings opens the panel once', { skip }, async () => {
  const p = await openMain();
  try {
    await p.emit('open-settings', true);
    await until(p, 'setOpen');
    const n = (await p.calls('autostart:is_enabled')).length;
    await p.emit('open-settings', true);
    await ev(p, 'new Promise((r) => Promise.resolve().then(r))');
    assert.equal((await p.calls('autostart:is_enabled')).length, n);
    assert.equal((await p.calls('set_interactive')).at(-1).args.on, true);
  } finally {
    await p.close();
  }
});

test('a breed button switches at once: stored, a new mask, marked buttons, the panel closed', { skip }, async () => {
  const p = await openMain();
  try {
    await openSettingsPanel(p);
    assert.deepEqual(await ev(p, `[breedClassicBtn.textContent, breedDevonBtn.textContent]`), ["✓ " + "🐱 经典黑猫", "✨ 德文猫"]);
    const masks = (await p.calls('set_mask')).length;
    await p.page.click('#breedDevonBtn');
    await until(p, 'currentBreed === "devon" && !setOpen', 'devon');
    await until(p, `interactionHint.textContent === ${JSON.stringify("已切换为德文卷毛猫zu ✨")}`, 'hint');
    const seen = await ev(p, `[localStorage.getItem('mewlark_breed'), breedDevonBtn.textContent, getComputedStyle(breedDevonBtn).backgroundColor,
      getComputedStyle(breedDevonBtn).color, breedClassicBtn.textContent, getComputedStyle(breedClassicBtn).backgroundColor]`);
    assert.deepEqual(seen, ['devon', "✓ " + "✨ 德文猫", 'rgb(97, 69, 51)', 'rgb(255, 253, 249)', "🐱 经典黑猫", 'rgb(239, 228, 211)']);
    // The new breed's mask is built from decoded pictures, which the page clock does not drive.
    await p.page.waitForFunction((n) => window.__fakeHost.calls.filter((c) => c.name === 'set_mask').length > n,
      masks, { timeout: 30_000 });
  } finally {
    await p.close();
  }
});

test('the welcome hint shows once, 1.2 s after start-up, and never while an overlay is open', { skip }, async () => {
  const p = await openMain();
  try {
    await p.clock.runFor(1100);
    assert.notEqual(await ev(p, 'interactionHint.textContent'), WELCOME);
    await p.clock.runFor(200);
    assert.deepEqual(await ev(p, `[interactionHint.textContent, getComputedStyle(interactionHint).display, localStorage.getItem('mewlark_guide_seen')]`),
      [WELCOME, 'block', '1']);
  } finally {
    await p.close();
  }
  const seen = await openMain({ storage: { mewlark_guide_seen: '1' } });
  try {
    await seen.clock.runFor(7000);
    assert.notEqual(await ev(seen, 'interactionHint.textContent'), WELCOME);
  } finally {
    await seen.close();
  }
  const busy = await openMain();
  try {
    await ev(busy, 'openPomoPanel()');
    await busy.clock.runFor(1500);
    assert.deepEqual(await ev(busy, `[interactionHint.textContent === ${JSON.stringify(WELCOME)}, localStorage.getItem('mewlark_guide_seen')]`), [false, null]);
  } finally {
    await busy.close();
  }
});

test('the guide: opening marks it seen and hides a hint; its quiet button toggles quiet mode', { skip }, async () => {
  const p = await openMain();
  try {
    await ev(p, `hint('x', 5000); openGuide()`);
    await until(p, 'guideOpen && getComputedStyle(guidepanel).display === "block"');
    assert.deepEqual(await ev(p, `[getComputedStyle(interactionHint).display, localStorage.getItem('mewlark_guide_seen'),
      document.activeElement.id, guideQuiet.textContent, guideToy.disabled]`), ['none', '1', 'guideClose', "安静陪我", false]);
    await p.page.click('#guideQuiet');
    await until(p, '!guideOpen && quietMode');
    assert.deepEqual(await ev(p, `[interactionHint.textContent, localStorage.getItem('mewlark_quiet')]`), ["我安静陪你，提醒还会显示", '1']);
    await ev(p, 'openGuide()');
    await until(p, 'guideOpen');
    assert.deepEqual(await ev(p, '[guideQuiet.textContent, guideToy.disabled]'), ["恢复活泼", true]);
    await p.page.click('#guideQuiet');
    await until(p, '!guideOpen && !quietMode');
    assert.equal(await ev(p, 'interactionHint.textContent'), "好啦，继续陪你玩");
  } finally {
    await p.close();
  }
});

// Counts the alarm sound's plays and pauses.
async function countAlert(p) {
  await ev(p, `window.__alert = { plays: 0, pauses: 0 };
    SND.alert.play = function () { window.__alert.plays++; return Promise.resolve(); };
    SND.alert.pause = function () { window.__alert.pauses++; };`);
}

test('pomodoro: start, the badge, the phase changes with their bubbles, jump and a one-minute alarm', { skip }, async () => {
  const p = await openMain();
  try {
    await countAlert(p);
    await ev(p, 'openPomoPanel()');
    await until(p, 'pomoOpen');
    assert.deepEqual(await ev(p, '[pomoW.value, pomoR.value]'), ['25', '5']);
    await ev(p, `pomoW.value = '2'; pomoR.value = '1'`);
    await p.page.click('#pomoStart');
    await until(p, '!pomoOpen');
    assert.equal(await ev(p, '$("bubble").textContent'), "番茄钟开始!专注 " + 2 + " 分钟,我帮你盯着喵 🍅");
    const t = await ev(p, 'Date.now()');
    assert.deepEqual(JSON.parse(await ev(p, 'localStorage.getItem("mewlark_pomo")')), { phase: 'work', until: t + 120000, workM: 2, restM: 1 });
    await p.clock.runFor(1000);
    assert.equal(await ev(p, 'pomoBadge.textContent'), "🍅 " + '1:59');
    await p.clock.runFor(119000);
    assert.deepEqual(await ev(p, '[pomo.phase, $("bubble").textContent, state, __alert.plays]'), ['rest', "🍅 时间到!休息 " + 1 + " 分钟,起来活动活动喵~", 'JUMP', 1]);
    await p.clock.runFor(59999);
    assert.deepEqual(await ev(p, '[pomo.phase, __alert.plays]'), ['rest', 24], 'a full alarm plays 24 times');
    await p.clock.runFor(1);
    assert.deepEqual(await ev(p, '[pomo.phase, $("bubble").textContent]'), ['work', "休息结束,继续专注 " + 2 + " 分钟,加油喵!"]);
    await p.clock.runFor(5200);
    assert.equal(await ev(p, '__alert.plays'), 27, 'the next phase rings again');
    await ev(p, 'openPomoPanel()');
    await until(p, 'pomoOpen');
    await p.page.click('#pomoStop');
    await until(p, '!pomoOpen');
    assert.deepEqual(await ev(p, `[alarmUntil, __alert.pauses > 0, getComputedStyle(pomoBadge).display, $("bubble").textContent,
      JSON.parse(localStorage.getItem('mewlark_pomo')).phase]`), [0, true, 'none', "番茄钟停了喵~", null]);
    await p.clock.runFor(10000);
    assert.equal(await ev(p, '__alert.plays'), 27);
  } finally {
    await p.close();
  }
});

test('pomodoro in quiet mode: the bubble, no alarm, no jump', { skip }, async () => {
  const p = await openMain({ storage: { mewlark_quiet: '1', mewlark_pomo: JSON.stringify({ phase: 'work', until: T0 + 500, workM: 25, restM: 5 }) } });
  try {
    await countAlert(p);
    await p.clock.runFor(2000);
    assert.deepEqual(await ev(p, '[pomo.phase, state, __alert.plays, alarmUntil, $("bubble").textContent]'),
      ['rest', 'IDLE', 0, 0, "🍅 时间到!休息 " + 5 + " 分钟,起来活动活动喵~"]);
  } finally {
    await p.close();
  }
});

test('a stored pomodoro resumes within an hour of its end and is dropped after; bad text gives defaults', { skip }, async () => {
  const table = [
    [JSON.stringify({ phase: 'rest', until: T0 - 3_500_000, workM: 40, restM: 10 }), 'work', '40'],
    [JSON.stringify({ phase: 'rest', until: T0 - 3_700_000, workM: 40, restM: 10 }), null, '40'],
    ['{not json', null, '25'],
  ];
  for (const [stored, phase, field] of table) {
    const p = await openMain({ storage: { mewlark_pomo: stored } });
    try {
      await p.clock.runFor(1000);
      await ev(p, 'openPomoPanel()');
      await until(p, 'pomoOpen');
      assert.deepEqual(await ev(p, '[pomo.phase, pomoW.value]'), [phase, field], stored);
    } finally {
      await p.close();
    }
  }
});

test('holding a stepper repeats at 400 ms, then 150, 80 and 40 ms apart, up to the bound', { skip }, async () => {
  const p = await openMain();
  try {
    await ev(p, 'openPomoPanel()');
    await until(p, 'pomoOpen');
    await ev(p, `pomoW.value = '25'`);
    const box = await p.page.locator('#pomopanel .pomoStep[data-field="pomoW"][data-step="1"]').boundingBox();
    await p.page.mouse.move(box.x + 5, box.y + 5);
    await p.page.mouse.down();
    // [ms since the press, value]: the first step at once, repeat k at 400 + the waits before it.
    const table = [[0, 26], [399, 26], [400, 27], [1449, 33], [1450, 34], [1599, 34], [1600, 35], [1680, 36],
      [2479, 45], [2480, 46], [2559, 46], [2560, 47], [2599, 47], [2600, 48]];
    let at = 0;
    for (const [ms, want] of table) {
      await p.clock.runFor(ms - at);
      at = ms;
      assert.equal(await ev(p, 'pomoW.value'), String(want), `${ms} ms`);
    }
    await p.clock.runFor(10000);
    assert.equal(await ev(p, 'pomoW.value'), '180');
    await p.page.mouse.up();
    await ev(p, `pomoR.value = '2'`);
    const minus = await p.page.locator('#pomopanel .pomoStep[data-field="pomoR"][data-step="-1"]').boundingBox();
    await p.page.mouse.move(minus.x + 5, minus.y + 5);
    await p.page.mouse.down();
    await p.clock.runFor(1000);
    await p.page.mouse.up();
    await p.clock.runFor(1000);
    assert.equal(await ev(p, 'pomoR.value'), '1');
    assert.equal(await ev(p, 'pomoW.value'), '180', 'the release stopped the work stepper');
  } finally {
    await p.close();
  }
});

test('the fields: typed text kept to three digits; empty, 0 or no digits start the defaults; bounds hold', { skip }, async () => {
  const table = [['', '', 25, 5], ['0', '0', 25, 5], ['abc', 'x', 25, 5], ['999', '999', 180, 60], ['12a', '7', 12, 7], ['1', '1', 1, 1]];
  const p = await openMain();
  try {
    for (const [w, r, workM, restM] of table) {
      await ev(p, 'openPomoPanel()');
      await until(p, 'pomoOpen');
      for (const [id, text] of [['#pomoW', w], ['#pomoR', r]]) {
        await p.page.fill(id, '');
        if (text) await p.page.type(id, text);
      }
      await p.page.click('#pomoStart');
      await until(p, '!pomoOpen');
      assert.deepEqual(await ev(p, '[pomo.workM, pomo.restM]'), [workM, restM], `${w} / ${r}`);
    }
    await ev(p, 'openPomoPanel()');
    await until(p, 'pomoOpen');
    await p.page.fill('#pomoW', '');
    await p.page.type('#pomoW', '12345x');
    assert.equal(await ev(p, 'pomoW.value'), '123');
  } finally {
    await p.close();
  }
});

test('every writer of the record goes through the bounds: minutes 1 ... 180 and 1 ... 60', { skip }, async () => {
  const p = await openMain();
  try {
    const table = [
      [{ workM: 500, restM: 90 }, 180, 60], [{ workM: 0.5, restM: 0 }, 1, 5], [{ workM: 'x', restM: -3 }, 25, 5], [{ workM: 50, restM: 10 }, 50, 10],
    ];
    for (const [set, workM, restM] of table) {
      const got = await ev(p, `(() => { const now = Date.now(); pomo.phase = 'work'; pomo.workM = ${JSON.stringify(set.workM)};
        pomo.restM = ${JSON.stringify(set.restM)}; pomo.until = now + (Number(pomo.workM) || 25) * 60000; pomoSave();
        const s = JSON.parse(localStorage.getItem('mewlark_pomo')); return [Object.keys(s), s.workM, s.restM, s.until - now]; })()`);
      assert.deepEqual(got, [['phase', 'until', 'workM', 'restM'], workM, restM, Math.min((Number(set.workM) || 25), workM) * 60000], JSON.stringify(set));
    }
  } finally {
    await p.close();
  }
});

test('quiet mode and the movement preferences end what they forbid, and only that', { skip }, async () => {
  const p = await openMain();
  try {
    await countAlert(p);
    // [state, quiet on?, preferences, grab held?, state after]
    const table = [
      ['WANDER', true, null, false, 'IDLE'],
      ['SLEEP', true, null, false, 'SLEEP'],
      ['LIFTED', true, null, false, 'LIFTED'],
      ['CHASING', false, { autoMove: false, mischief: true }, false, 'IDLE'],
      ['CHASING', false, { autoMove: false, mischief: true }, true, 'CHASING'],
      ['MIS_GO', false, { autoMove: true, mischief: false }, false, 'IDLE'],
      ['MIS_GO', false, { autoMove: true, mischief: true }, false, 'MIS_GO'],
      ['GROOM', false, { autoMove: false, mischief: false }, false, 'GROOM'],
    ];
    for (const [from, quiet, prefs, held, want] of table) {
      const got = await ev(p, `(() => {
        setQuiet(false); applyPlayerPreferences({ autoMove: true, mischief: false });
        state = ${JSON.stringify(from)}; grab = ${held ? '{ sx: 0, sy: 0, ox: 0, oy: 0, at: 0 }' : 'null'};
        ${quiet ? 'setQuiet(true);' : `applyPlayerPreferences(${JSON.stringify(prefs)});`}
        const s = state; grab = null; return s; })()`);
      assert.equal(got, want, `${from} quiet=${quiet} ${JSON.stringify(prefs)} held=${held}`);
    }
    assert.deepEqual(await ev(p, `[localStorage.getItem('mewlark_quiet'), localStorage.getItem('mewlark_player_preferences')]`),
      ['0', '{"version":1,"autoMove":false,"mischief":false}']);
    // Quiet mode silences a running alarm; switching to the value in force only stores it again.
    await ev(p, 'startAlarm()');
    assert.equal(await ev(p, '__alert.plays'), 1);
    await ev(p, `setQuiet(true); localStorage.removeItem('mewlark_quiet'); state = 'WANDER'; setQuiet(true)`);
    assert.deepEqual(await ev(p, `[alarmUntil, __alert.pauses > 0, localStorage.getItem('mewlark_quiet'), state]`), [0, true, '1', 'WANDER']);
  } finally {
    await p.close();
  }
});
