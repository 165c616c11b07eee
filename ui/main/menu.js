// Main page: the right-click menu, switching from one overlay to another, the Escape chain and the
// quiet-dependent labels. Overlays open one at a time, each through window.js's openOverlay, which
// closes the others here and sets the new one's flag before the interactive switch.
// Its items open the panels (guide.js, settings.js, pomodoro.js, belly.js) and start the toy
// (toy.js) and quiet mode (quiet.js); update.js and voice.js add their own items' actions.
'use strict';

// Menu items in their order: id, first label, role.
const MENU_ITEMS = [
  ['miUpd', '', 'menuitem'],
  ['miGuide', '🐾 怎么玩', 'menuitem'],
  ['miToy', '🧶 玩毛线球', 'menuitem'],
  ['miPutToy', '收起毛线球', 'menuitem'],
  ['miQuiet', '🌙 勿扰模式', 'menuitemcheckbox'],
  ['miPomo', '🍅 番茄闹钟', 'menuitem'],
  ['miBelly', '🐟 猫胃', 'menuitem'],
  ['miAsr', '🎤 语音输入', 'menuitem'],
  ['miBreed', '🐾 换猫：德文卷毛猫', 'menuitem'],
  ['miSet', '⚙️ 设置', 'menuitem'],
];
const MENU_TEXT = {
  toy: '🧶 玩毛线球',
  toyBack: '🧶 拿回毛线球',
  quietOff: '🌙 勿扰模式',
  quietOn: '☀ 结束勿扰',
  hintQuietOn: '我安静陪你，提醒还会显示',
  hintQuietOff: '好啦，继续陪你玩',
  pomo: '🍅 番茄闹钟',
  pomoRun: '🍅 番茄钟(进行中…)',
  asr: '🎤 语音输入',
  asrOnA: '🎤 语音(开,按住 ',
  asrOnB: ' 说话)',
  guideQuietOn: '恢复活泼',
  guideQuietOff: '安静陪我',
};

const ctxMenu = (function () {
  const el = document.createElement('div');
  el.id = 'ctx';
  el.setAttribute('role', 'menu');
  for (const [id, label, role] of MENU_ITEMS) {
    const it = document.createElement('div');
    it.id = id;
    it.className = 'mi';
    it.tabIndex = 0;
    it.setAttribute('role', role);
    it.textContent = label;
    el.appendChild(it);
  }
  keepPresses(el);
  document.body.appendChild(el);
  return el;
})();
$('miUpd').hidden = true;

const quietBadge = (function () {
  const el = document.createElement('div');
  el.id = 'quietBadge';
  el.textContent = '☾ 勿扰';
  catScene.appendChild(el);
  return el;
})();

function setDisabled(el, on) {
  if (!el) return;
  if (on) el.setAttribute('aria-disabled', 'true');
  else el.removeAttribute('aria-disabled');
}
function isDisabled(el) { return el.getAttribute('aria-disabled') === 'true'; }

// Closes every open overlay but keep, in the fixed order of window.js's table. No interactive
// switch and no refit: the opener that called this sets its own flag first and then does both.
function closeOverlaysExcept(keep) {
  let closed = false;
  for (const [name, o] of Object.entries(overlays)) {
    if (name === keep || !o.open) continue;
    shutOverlay(o);
    if (o.closed) o.closed();
    closed = true;
  }
  if (closed) placeHandles();
}

function setMenuLabels() {
  const running = !!pomo.phase;
  $('miPomo').textContent = running ? MENU_TEXT.pomoRun : MENU_TEXT.pomo;
  const listening = !!asrOn;
  const key = pttLbl();
  $('miAsr').textContent = listening ? MENU_TEXT.asrOnA + key + MENU_TEXT.asrOnB : MENU_TEXT.asr;
}

async function openCtx() {
  await openOverlay('ctx', { fill: function () { updateQuietUI(); setMenuLabels(); } });
}

async function closeCtx() {
  await closeOverlay('ctx');
}

function updateQuietUI() {
  const quiet = !!quietMode;
  const ball = !!yarnVisible;
  quietBadge.style.display = quiet ? 'block' : 'none';
  const mq = $('miQuiet');
  mq.setAttribute('aria-checked', quiet ? 'true' : 'false');
  mq.textContent = quiet ? MENU_TEXT.quietOn : MENU_TEXT.quietOff;
  const mt = $('miToy');
  setDisabled(mt, quiet);
  mt.textContent = ball ? MENU_TEXT.toyBack : MENU_TEXT.toy;
  setDisabled($('miPutToy'), !ball);
  // The settings panel's quiet box and the guide's buttons, when those panels exist.
  const box = document.getElementById('setQuiet');
  if (box && 'checked' in box) box.checked = quiet;
  const gq = $('guideQuiet');
  if (gq) gq.textContent = quiet ? MENU_TEXT.guideQuietOn : MENU_TEXT.guideQuietOff;
  const gt = $('guideToy');
  if (gt) gt.disabled = quiet;
}

// What each item does when chosen. The update and voice items are handled by their own scripts.
const MENU_ACTIONS = {
  miGuide: function () { return openGuide(); },
  miToy: async function () {
    await closeCtx();
    startToy();
  },
  miPutToy: async function () {
    await closeCtx();
    putAwayYarn();
  },
  miQuiet: async function () {
    await closeCtx();
    setQuiet(!quietMode);
    hint(quietMode ? MENU_TEXT.hintQuietOn : MENU_TEXT.hintQuietOff, 2400);
  },
  miPomo: function () { return openPomoPanel(); },
  miBelly: function () { return openBelly(); },
  miBreed: function () { return selectBreed(currentBreed === 'classic' ? 'devon' : 'classic'); },
  miSet: async function () {
    // Hidden without closeCtx: the settings panel takes over the mouse without a gap.
    shutOverlay(overlays.ctx);
    return openSettings();
  },
};

function chooseMenuItem(it) {
  if (!it || it.hidden || isDisabled(it)) return;
  const act = MENU_ACTIONS[it.id];
  if (!act) return;
  Promise.resolve().then(act).catch(function (e) { fail('menu ' + it.id, e); });
}

function menuItemAt(target) {
  const it = target && target.closest ? target.closest('.mi') : null;
  return it && ctxMenu.contains(it) ? it : null;
}

function moveMenuFocus(step) {
  const items = Array.from(ctxMenu.querySelectorAll('.mi')).filter(isShown);
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  items[next].focus();
}

// The Escape chain: the first open panel in this order closes. The menu and the chat bar are not in it.
function escapeChain(e) {
  if (e.key !== 'Escape') return;
  let close = null;
  if (guideOpen) close = closeGuide;
  else if (setOpen) close = closeSettings;
  else if (pomoOpen) close = closePomoPanel;
  else if (bellyOpen) close = closeBelly;
  else return;
  e.preventDefault();
  Promise.resolve().then(close).catch(function (err) { fail('escape', err); });
}

// The menu's start-up step: right click, presses outside the menu, keys and the items.
function setupMenu() {
  document.documentElement.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    stopAlarm();
    (ctxOpen ? closeCtx() : openCtx()).catch(function (err) { fail('menu', err); });
  });
  // On the window, so the page's own press handling sees the press while the menu is still open.
  // Any button: a right press beside the open menu closes it here and its contextmenu event opens
  // it again, laid out anew; a right press on the menu stops there, so that event closes it.
  window.addEventListener('mousedown', function (e) {
    if (ctxOpen && !ctxMenu.contains(e.target)) closeCtx().catch(function (err) { fail('menu', err); });
  });
  ctxMenu.addEventListener('click', function (e) { chooseMenuItem(menuItemAt(e.target)); });
  ctxMenu.addEventListener('keydown', function (e) {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    chooseMenuItem(menuItemAt(e.target));
  });
  // The arrow keys walk the open menu's items from wherever the focus is.
  window.addEventListener('keydown', function (e) {
    if (!ctxOpen || (e.key !== 'ArrowDown' && e.key !== 'ArrowUp')) return;
    e.preventDefault();
    moveMenuFocus(e.key === 'ArrowDown' ? 1 : -1);
  });
  // Registered on the window, after the page's other key listeners, so those see the key first.
  window.addEventListener('keydown', escapeChain);
}
