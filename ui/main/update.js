// Main page: update checks (silent after start and every four hours, or on demand), the badge, the
// menu item, the update box in the settings panel and the online update's progress. The host does
// the network work; release notes and error texts come from outside and only ever go in as text.
// Adds its item's action to the menu (menu.js) and its box to the settings panel (settings.js).
'use strict';

const UPD_FIRST_CHECK_MS = 4500;
const UPD_REPEAT_MS = 4 * 3600 * 1000;
const UPD_MB = 1048576;

const UPD_COLOR = {
  pending: '#9a4810', plain: '#5a4634', checking: '#786858', latest: '#4f7a44', failed: '#b52a2a',
};

const UPD_TEXT = {
  badge: '⬆ 新版 v',
  menu: '⬆ 一键更新 v',
  menuBusy: ['⬇ 正在更新 v', '…'],
  browser: '网页下载',
  installing: '正在更新…',
  install: '⚡ 一键在线更新 v',
  installNoVersion: '⚡ 一键在线更新',
  found: '发现新版 v',
  sizeOpen: ' (',
  sizeClose: ' MB)',
  checking: '正在检查更新…',
  foundHint: ['✨ 发现新版 v', '，右键我可一键更新'],
  latest: ['已是最新版 v', ' 🐾'],
  installedNext: ['新版 v', ' 已经替换好，下次启动 Mewlark 就是新版了 🐾'],
  checkFailed: '检查失败: ',
  preparing: ['⬇ 正在准备下载 v', '…'],
  installFailed: ['在线更新失败：', '（可重试或点网页下载）'],
  autoInstalling: '下载完成，正在自动安装并重启 Mewlark…',
  downloading: '⬇ 正在下载 v',
  dot: ' · ',
  pct: '%',
  mbOpen: ' (',
  mbSep: '/',
  mbClose: ' MB)',
  openUrlLog: 'open_url ',
  browserOpened: '已打开浏览器下载安装包，下完双击即可覆盖升级喵~',
  menuStarting: ['⬇ 正在下载新版 v', '，完成后会自动重启升级喵~'],
};

function autoUpdateStored(store) {
  try { return store.getItem('mewlark_auto_update') !== '0'; } catch (e) { return true; }
}

let autoUpdateOn = autoUpdateStored(LS);
let pendingUpdate = null;
let updBusy = false;
let updInstalling = false;
let autoUpdTimer = 0;
let autoUpdLoop = 0;
// The note of an update that replaced the installed program without restarting: kept while checks
// find that version installed.
let updInstalledNote = '';

function updVersion(info) {
  return info && info.version !== undefined && info.version !== null ? String(info.version) : '';
}
function updErrText(e) {
  return e && typeof e === 'object' && e.message !== undefined ? String(e.message) : String(e);
}
function mb1(bytes) { return (bytes / UPD_MB).toFixed(1); }

// The version line, the installer size when it is a real number, then the notes on their own line.
function releaseText(info) {
  let t = UPD_TEXT.found + updVersion(info);
  const size = info ? info.size : undefined;
  if (typeof size === 'number' && Number.isFinite(size) && size > 0) t += UPD_TEXT.sizeOpen + mb1(size) + UPD_TEXT.sizeClose;
  if (info && info.notes) t += '\n' + String(info.notes);
  return t;
}

// Bar width and text for one update-progress payload.
function updateProgressView(p, pending) {
  const num = function (v) { const n = Number(v); return Number.isFinite(n) ? n : 0; };
  const o = p && typeof p === 'object' ? p : {};
  const downloaded = num(o.downloaded);
  const total = num(o.total);
  if (o.phase === 'installing') return { pct: 100, text: UPD_TEXT.autoInstalling };
  const pct = total > 0 ? Math.min(100, Math.max(1, Math.floor(downloaded / total * 100))) : 50;
  const version = o.version ? String(o.version) : updVersion(pending);
  let text = UPD_TEXT.downloading + version + UPD_TEXT.dot + pct + UPD_TEXT.pct;
  if (total > 0) text += UPD_TEXT.mbOpen + mb1(downloaded) + UPD_TEXT.mbSep + mb1(total) + UPD_TEXT.mbClose;
  return { pct: pct, text: text };
}

// --- elements -------------------------------------------------------------------------------

function updEl(tag, id, cls) {
  const el = document.createElement(tag);
  if (id) el.id = id;
  if (cls) el.className = cls;
  return el;
}

const updBadge = updEl('div', 'updBadge');
updBadge.hidden = true;
if ($('catScene')) $('catScene').appendChild(updBadge);

const setUpdBox = updEl('div', 'setUpdBox');
const setUpdMsg = updEl('div', 'setUpdMsg');
const setUpdProgWrap = updEl('div', 'setUpdProgWrap');
const setUpdProgBar = updEl('div', 'setUpdProgBar');
const setUpdActions = updEl('div', 'setUpdActions');
const updInstallBtn = updEl('button', 'updInstallBtn');
const updBrowserBtn = updEl('button', 'updBrowserBtn');
updInstallBtn.type = 'button';
updBrowserBtn.type = 'button';
updBrowserBtn.textContent = UPD_TEXT.browser;
setUpdProgWrap.appendChild(setUpdProgBar);
setUpdActions.append(updInstallBtn, updBrowserBtn);
setUpdBox.append(setUpdMsg, setUpdProgWrap, setUpdActions);
setUpdBox.hidden = true;
setUpdProgWrap.hidden = true;
setUpdActions.hidden = true;
setUpdProgBar.style.width = '0%';

// The box goes right below the settings panel's update row.
function mountUpdBox() {
  if (setUpdBox.isConnected) return;
  const btn = $('setUpd');
  const row = btn ? (btn.closest('.row') || btn.parentElement) : null;
  if (row && row.parentElement) row.after(setUpdBox);
  else if ($('setpanel')) $('setpanel').appendChild(setUpdBox);
}

function setUpdBar(pct) { setUpdProgBar.style.width = pct + '%'; }

// --- state to screen ------------------------------------------------------------------------

async function syncUpdateUI(extraMsg, msgColor) {
  const v = updVersion(pendingUpdate);
  const pending = !!pendingUpdate;
  updBadge.hidden = !pending;
  updBadge.textContent = pending ? UPD_TEXT.badge + v : '';
  const mi = $('miUpd');
  if (mi) {
    // The menu hides its items by the hidden flag, and skips hidden items when chosen.
    mi.hidden = !pending;
    mi.textContent = updInstalling ? UPD_TEXT.menuBusy[0] + v + UPD_TEXT.menuBusy[1] : UPD_TEXT.menu + v;
    if ('disabled' in mi) mi.disabled = updInstalling;
    mi.classList.toggle('disabled', updInstalling);
    mi.setAttribute('aria-disabled', updInstalling ? 'true' : 'false');
  }
  const text = extraMsg !== undefined ? String(extraMsg) : pending ? releaseText(pendingUpdate) : '';
  setUpdBox.hidden = text === '' && !pending && !updInstalling;
  setUpdMsg.textContent = text;
  setUpdMsg.style.color = msgColor !== undefined ? msgColor : pending ? UPD_COLOR.pending : UPD_COLOR.plain;
  setUpdProgWrap.hidden = !updInstalling;
  setUpdActions.hidden = !pending;
  updInstallBtn.disabled = updInstalling;
  updInstallBtn.textContent = updInstalling ? UPD_TEXT.installing : pending ? UPD_TEXT.install + v : UPD_TEXT.installNoVersion;
  if (setOpen || ctxOpen) {
    try { await fitWindow(); } catch (e) { fail('fitWindow', e); }
  }
}

// --- checking and installing ----------------------------------------------------------------

async function checkUpdateNow(silent) {
  if (updBusy || updInstalling) return null;
  updBusy = true;
  try {
    if (!silent) {
      setUpdProgWrap.hidden = true;
      setUpdBar(0);
      await syncUpdateUI(UPD_TEXT.checking, UPD_COLOR.checking);
    }
    let info;
    try {
      info = await host.invokeCommand('check_update');
    } catch (e) {
      if (!silent) await syncUpdateUI(UPD_TEXT.checkFailed + updErrText(e), UPD_COLOR.failed);
      return null;
    }
    if (info && info.update) {
      pendingUpdate = info;
      await syncUpdateUI();
      const hintShown = $('interactionHint') && isShown($('interactionHint'));
      if (silent && !quietMode && !uiBusy() && !hintShown) {
        hint(UPD_TEXT.foundHint[0] + updVersion(info) + UPD_TEXT.foundHint[1], 5500);
      }
    } else {
      pendingUpdate = null;
      // A version already put in place for the next start is not offered again: the box says so,
      // silent or not, and keeps saying it.
      const next = info && info.installed ? String(info.installed) : '';
      if (next) {
        await syncUpdateUI(updInstalledNote || UPD_TEXT.installedNext[0] + next + UPD_TEXT.installedNext[1], UPD_COLOR.latest);
      } else if (!silent) {
        const cur = info && info.current !== undefined && info.current !== null ? String(info.current) : '';
        await syncUpdateUI(UPD_TEXT.latest[0] + cur + UPD_TEXT.latest[1], UPD_COLOR.latest);
      } else {
        await syncUpdateUI('');
      }
    }
    return info === undefined ? null : info;
  } finally {
    updBusy = false;
  }
}

async function startOnlineUpdate() {
  if (!pendingUpdate || updInstalling) return;
  const info = pendingUpdate;
  const v = updVersion(info);
  updInstalling = true;
  setUpdBar(4);
  await syncUpdateUI(UPD_TEXT.preparing[0] + v + UPD_TEXT.preparing[1], UPD_COLOR.pending);
  try {
    // Empty fields make the host ask the update check itself.
    const url = info.url === undefined || info.url === null ? '' : String(info.url);
    const note = await host.invokeCommand('install_update', { url: url, version: v });
    // A text instead of null: the installed program is the newer one, but this one goes on until
    // the next start.
    if (typeof note === 'string') await updateReplaced(note);
  } catch (e) {
    await updateFailed(updErrText(e));
  }
}

// The installed program is the newer one, but this one goes on until the next start. Nothing is
// left to install.
async function updateReplaced(note) {
  updInstalledNote = note;
  updInstalling = false;
  pendingUpdate = null;
  setUpdBar(100);
  await syncUpdateUI(note, UPD_COLOR.latest);
  if (!setOpen) showBubble(note);
}

async function updateFailed(text) {
  updInstalling = false;
  setUpdBar(0);
  const msg = UPD_TEXT.installFailed[0] + text + UPD_TEXT.installFailed[1];
  await syncUpdateUI(msg, UPD_COLOR.failed);
  if (!setOpen) showBubble(msg);
}

// After its answer (null) the host found the newer program gone as it was about to end: it stays,
// and says what became of the update.
function onUpdateStayed(p) {
  if (!updInstalling) return;
  if (p && typeof p.note === 'string') return updateReplaced(p.note);
  return updateFailed(p && p.error !== undefined ? String(p.error) : '');
}

function onUpdateProgress(p) {
  const view = updateProgressView(p, pendingUpdate);
  setUpdBar(view.pct);
  setUpdMsg.textContent = view.text;
  setUpdMsg.style.color = UPD_COLOR.pending;
  if (!setOpen) showBubble(view.text);
}

async function openUpdateInBrowser() {
  if (!pendingUpdate) return;
  try {
    // Without an installer address: the maker's download page, an address the build sets.
    const url = pendingUpdate.url ? String(pendingUpdate.url) : await host.invokeCommand('download_page');
    await host.invokeCommand('open_url', { url: url });
  } catch (e) {
    jlog(UPD_TEXT.openUrlLog + updErrText(e));
  }
  showBubble(UPD_TEXT.browserOpened);
}

async function updateFromMenu() {
  if (!pendingUpdate) return;
  await closeCtx();
  showBubble(UPD_TEXT.menuStarting[0] + updVersion(pendingUpdate) + UPD_TEXT.menuStarting[1]);
  await startOnlineUpdate();
}

// The box and the settings save both come here: the choice is stored at once. The timers are
// left alone: switched off they do nothing when they fire, and with checks off at start there are
// none, so switching on counts from the next start.
function setAutoUpdate(on) {
  autoUpdateOn = !!on;
  try { LS.setItem('mewlark_auto_update', autoUpdateOn ? '1' : '0'); } catch (err) { /* kept for this run */ }
}

function onAutoUpdateBox(e) { setAutoUpdate(e.target.checked); }

function scheduleAutoUpdateCheck() {
  clearTimeout(autoUpdTimer);
  clearInterval(autoUpdLoop);
  autoUpdTimer = 0;
  autoUpdLoop = 0;
  if (!autoUpdateOn) return;
  const run = function () {
    if (autoUpdateOn) checkUpdateNow(true).catch(function (e) { fail('check_update', e); });
  };
  autoUpdTimer = setTimeout(run, UPD_FIRST_CHECK_MS);
  autoUpdLoop = setInterval(run, UPD_REPEAT_MS);
}

// Start-up, in the settings step: the box, the controls and the progress listener.
async function initUpdateControls() {
  mountUpdBox();
  const on = function (id, type, fn) { const el = $(id); if (el) el.addEventListener(type, fn); };
  on('setUpd', 'click', function () { checkUpdateNow(false); });
  on('setAutoUpd', 'change', onAutoUpdateBox);
  // Through the menu's own table, so a key press on the item chooses it as a click does.
  MENU_ACTIONS.miUpd = updateFromMenu;
  updInstallBtn.addEventListener('click', function () { startOnlineUpdate(); });
  updBrowserBtn.addEventListener('click', function () { openUpdateInBrowser(); });
  try {
    await host.listenEvent('update-progress', function (e) { onUpdateProgress(e.payload); });
    await host.listenEvent('update-stayed', function (e) { onUpdateStayed(e.payload); });
  } catch (e) { /* no progress shown, the update still runs */ }
  await syncUpdateUI();
}
