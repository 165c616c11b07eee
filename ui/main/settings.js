// Main page: the settings panel, the breed switch and the open-settings event. Settings take
// effect on save, except the breed buttons and the auto-update box (its handler is the update
// controls'), which act at once. Saves through the chat's key store and model (chat.js), the
// push-to-talk key (voice.js), the auto-update switch (update.js), quiet.js and scene.js's applyBreed.

const KEY_PREFIX = 'sk-';
const MODEL_CHOICES = ["deepseek-chat", "deepseek-v4-flash", "deepseek-v4-pro"];
const PTT_CHOICES = [["Grave", "~ 键(默认)"], ["F2", "F2"], ["F4", "F4"], ["F8", "F8"], ['RControl', "右Ctrl"], ['RAlt', "右Alt"]];
const BREED_BUTTONS = [['breedClassicBtn', "🐱 经典黑猫", 'classic'], ['breedDevonBtn', "✨ 德文猫", 'devon']];
const TXT_KEY_FAILED = "Key 没保存成功，请重试。";
const TXT_KEY_NO_KEYRING = "Key 没保存成功：系统里没有可用的密钥环。";
const TXT_KEY_UNANSWERED = "密钥环一直没回应，Key 还没存上。";
const TXT_SAVED = "设置保存啦,喵~";
const TXT_KEY_SET = "已配置，留空保持不变";

function checkRow(id, label, note) {
  return el('div', { class: 'setRow setCheck' }, [
    el('label', {}, [el('input', { type: 'checkbox', id: id }), el('span', { text: label })]),
    note ? el('div', { class: 'setNote', text: note }) : null,
  ]);
}

const setpanel = el('div', { id: 'setpanel', class: 'panel', role: 'dialog', 'aria-label': "小猫" }, [
  el('div', { class: 'setRow' }, [
    el('span', { class: 'setLabel', text: "小猫" }),
    el('div', { class: 'breedBtns' }, BREED_BUTTONS.map(function (b) {
      return el('button', { type: 'button', id: b[0], text: b[1] });
    })),
  ]),
  checkRow('setAutoMove', "自动走动", "关闭后留在原处，仍可抚摸、拖动和玩球。"),
  checkRow('setMischief', "桌面捣乱", "允许偷偷留下臭臭；需要开启自动走动。"),
  checkRow('setQuiet', "勿扰模式（安静陪伴）"),
  checkRow('setSnd', "音效(喵叫/呼噜)"),
  checkRow('setAuto', "开机自启"),
  el('div', { class: 'setRow' }, [
    el('label', { class: 'setLabel', for: 'setKey', text: "Key" }),
    el('input', { type: 'password', id: 'setKey', autocomplete: 'off', spellcheck: false }),
  ]),
  el('div', { id: 'setKeyErr', role: 'alert' }),
  el('div', { class: 'setRow' }, [
    el('label', { class: 'setLabel', for: 'setModel', text: "模型" }),
    el('select', { id: 'setModel' }, MODEL_CHOICES.map(function (m) { return el('option', { value: m, text: m }); })),
  ]),
  el('div', { class: 'setRow' }, [
    el('label', { class: 'setLabel', for: 'setPtt', text: "说话键" }),
    el('select', { id: 'setPtt' }, PTT_CHOICES.map(function (o) { return el('option', { value: o[0], text: o[1] }); })),
  ]),
  el('div', { class: 'setRow', id: 'setUpdRow' }, [
    el('span', { class: 'setLabel', text: "更新" }),
    el('button', { type: 'button', id: 'setUpd', text: "检查更新" }),
    el('label', { title: "启动后自动检查新版本" }, [el('input', { type: 'checkbox', id: 'setAutoUpd' }), el('span', { text: "自动" })]),
  ]),
  el('div', { class: 'setRow setActions' }, [
    el('button', { type: 'button', id: 'setSave', text: "保存" }),
    el('button', { type: 'button', id: 'setClose', text: "关闭" }),
  ]),
]);
document.body.appendChild(setpanel);
keepPresses(setpanel);

// A value this version does not offer (another version's, or written by hand) is shown as it is,
// as text, so a save keeps it rather than storing an empty choice.
function chooseOption(select, value) {
  for (const o of Array.from(select.options)) if (o.dataset.extra) o.remove();
  select.value = value;
  if (select.value === value) return;
  select.appendChild(el('option', { value: value, text: value, 'data-extra': '1' }));
  select.value = value;
}

async function openSettings() {
  try { await keyReady; } catch (e) { /* the key load reports its own failure */ }
  if (setOpen) return;
  await openOverlay('set', {
    fill: fillSettings,
    focus: 'first',
    beforeLayout: function () { guarded('syncUpdateUI', syncUpdateUI); },
  });
}

async function fillSettings() {
  const hasKey = !!apiKey;
  $('setKey').value = '';
  $('setKey').placeholder = hasKey ? TXT_KEY_SET : KEY_PREFIX + "…";
  chooseOption($('setModel'), String(model));
  $('setKeyErr').textContent = '';
  $('setKeyErr').style.display = 'none';
  $('setSnd').checked = soundOn;
  chooseOption($('setPtt'), String(pttKey));
  $('setQuiet').checked = quietMode;
  $('setAutoMove').checked = playerPreferences.autoMove;
  $('setMischief').checked = playerPreferences.mischief;
  $('setAutoUpd').checked = autoUpdateOn;
  let autostartOn = false;
  try { autostartOn = !!(await host.autostart.isEnabled()); } catch (e) { autostartOn = false; }
  $('setAuto').checked = autostartOn;
}

async function closeSettings() {
  await closeOverlay('set');
}

async function saveSettings() {
  const btn = $('setSave');
  if (btn.disabled) return;
  btn.disabled = true;
  const err = $('setKeyErr');
  err.style.display = 'none';
  const key = $('setKey').value.trim();
  if (key) {
    try {
      await saveKey(key);
    } catch (e) {
      // Without a keyring on the desktop retrying cannot help: say so. A keyring that has not
      // answered may still store the key: not a failure.
      const t = String(e);
      err.textContent = t.startsWith('no keyring is available') ? TXT_KEY_NO_KEYRING
        : chatRules.keyringSilent(t) ? TXT_KEY_UNANSWERED : TXT_KEY_FAILED;
      err.style.display = 'block';
      btn.disabled = false;
      return;
    }
  }
  const chosenModel = $('setModel').value;
  model = chosenModel;
  try { LS.setItem('mewlark_model', chosenModel); } catch (e) { /* holds for this run */ }
  soundOn = $('setSnd').checked;
  try { LS.setItem('mewlark_sound', soundOn ? '1' : '0'); } catch (e) { /* holds for this run */ }
  setAutoUpdate($('setAutoUpd').checked);
  applyPlayerPreferences({ autoMove: $('setAutoMove').checked, mischief: $('setMischief').checked });
  setQuiet($('setQuiet').checked);
  const ptt = $('setPtt').value;
  pttKey = ptt;
  try { LS.setItem('mewlark_ptt', ptt); } catch (e) { /* holds for this run */ }
  try { await host.invokeCommand('set_ptt_key', { key: ptt }); } catch (e) { /* applies from the next start */ }
  try {
    if ($('setAuto').checked) await host.autostart.enable();
    else await host.autostart.disable();
  } catch (e) {
    jlog('autostart ' + (e && e.message !== undefined ? e.message : e));
  }
  await closeSettings();
  btn.disabled = false;
  showBubble(TXT_SAVED);
}

function syncBreedUI() {
  const other = currentBreed === 'classic' ? 'devon' : 'classic';
  const item = $('miBreed');
  if (item) item.textContent = other === 'devon' ? "✨ 换猫：德文卷毛猫" : "🐱 换猫：经典黑猫";
  for (const [id, label, breed] of BREED_BUTTONS) {
    const b = $(id);
    const on = breed === currentBreed;
    b.textContent = on ? "✓ " + label : label;
    b.style.background = on ? "#614533" : "#efe4d3";
    b.style.color = on ? "#fffdf9" : "#4b3a2c";
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

async function selectBreed(target) {
  if (!BreedPacks[target]) return;
  if (ctxOpen) await closeCtx();
  if (setOpen) await closeSettings();
  calmCat();
  await applyBreed(target, true);
  hint(target === 'devon' ? "已切换为德文卷毛猫zu ✨" : "已切换为经典黑猫vu 🐾", 1800);
}

// Start-up step: the panel's handlers and the tray's open-settings event.
async function setupSettings() {
  $('setSave').addEventListener('click', function () {
    saveSettings().catch(function (e) { fail('settings save', e); $('setSave').disabled = false; });
  });
  $('setClose').addEventListener('click', function () { closeSettings(); });
  for (const [id, , breed] of BREED_BUTTONS) {
    $(id).addEventListener('click', function () { selectBreed(breed).catch(function (e) { fail('breed', e); }); });
  }
  try {
    await host.listenEvent('open-settings', function () { if (!setOpen) openSettings(); });
  } catch (e) {
    fail('listen open-settings', e);
  }
}
