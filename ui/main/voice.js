// Main page: the voice input switch, the push-to-talk hints and recognized text handed to the chat
// bar. The host listens and transcribes; the page decides what to show and where the text goes.
// Adds its item's action to the menu (menu.js); hands text to the chat bar (chat.js).
'use strict';

const PTT_LABELS = {
  Grave: '~', F2: 'F2', F4: 'F4', F8: 'F8', RControl: '右Ctrl', RAlt: '右Alt',
};

const VOICE_TEXT = {
  dlPct: ['⬇ 正在下载语音模型 ', '%(约 230MB,首次用一次就好)…'],
  hearing: ['🎤 我听着…(松开 ', ' 结束)'],
  earTrouble: '耳朵出问题了…',
  off: '不听啦,有事打字喵~',
  menuFail: ['语音暂时用不了(', '),先双击我打字吧喵~'],
  on: ['🎤 语音开了!按住 ', ' 键对我说话,松开我就听懂喵~'],
  stillDownloading: '模型还在下载中,稍等喵~',
  needModel: '🎤 语音需要先下载模型(约 230MB,只下这一次)…',
  modelDone: '模型下载好啦!正在开启语音喵~',
  onAfterDownload: ['🎤 语音开了!按住 ', ' 键对我说话喵~'],
  dlFail: ['模型下载失败(', '),稍后再试喵~'],
};

// The stored key name is used as it is; missing or empty means the default key.
function storedPttKey(store) {
  try {
    const k = store.getItem('mewlark_ptt');
    return k ? String(k) : 'Grave';
  } catch (e) {
    return 'Grave';
  }
}

let asrOn = false;
let pttDown = false;  // read by kneading
let pttKey = storedPttKey(LS);
let dlBusy = false;

function pttLabelOf(key) {
  return Object.prototype.hasOwnProperty.call(PTT_LABELS, key) ? PTT_LABELS[key] : String(key);
}
function pttLbl() { return pttLabelOf(pttKey); }

// Cut by characters, so an emoji or a CJK surrogate pair is never split in half.
function cutChars(s, from, to) { return Array.from(String(s)).slice(from, to).join(''); }
function voiceErrText(e) {
  return e && typeof e === 'object' && e.message !== undefined ? String(e.message) : String(e);
}

// The bubble text for one model-progress payload, or null when nothing is to be shown.
function modelProgressText(p) {
  const total = Number(p && p.total) || 0;
  if (!(total > 0)) return null;
  const pct = Math.floor((Number(p.downloaded) || 0) / total * 100);
  return VOICE_TEXT.dlPct[0] + pct + VOICE_TEXT.dlPct[1];
}

// What an asr-state report does: { off, text, log } (text/log null when none).
function asrStateEffect(payload) {
  const s = typeof payload === 'string' ? payload : String(payload);
  if (s.startsWith('error')) return { off: true, text: VOICE_TEXT.earTrouble + cutChars(s, 6, 90), log: null };
  if (s === 'stopped') return { off: true, text: null, log: null };
  if (s === 'listening') return { off: false, text: null, log: 'asr listening' };
  return { off: false, text: null, log: null };
}

function storeAsr(v) {
  try { LS.setItem('mewlark_asr', v); } catch (e) { /* storage off: the switch still holds */ }
}

function onModelProgress(p) {
  const t = modelProgressText(p);
  if (t !== null) showBubble(t);
}

function onPttState(down) {
  if (!asrOn) return;
  pttDown = !!down;
  if (pttDown) showBubble(VOICE_TEXT.hearing[0] + pttLbl() + VOICE_TEXT.hearing[1]);
}

async function onAsrText(payload) {
  const t = (payload === null || payload === undefined ? '' : String(payload)).trim();
  if (!t) return;
  try {
    if (!chatOpen) await openChat();
    const input = $('chatin');
    if (input) input.value = t;
    await sendChat();
  } catch (e) {
    fail('asr-text', e);
  }
}

function onAsrState(payload) {
  const r = asrStateEffect(payload);
  if (r.off) { asrOn = false; pttDown = false; }
  if (r.text !== null) showBubble(r.text);
  if (r.log !== null) jlog(r.log);
}

async function switchAsrOn() {
  if ((await host.invokeCommand('model_ready')) === true) {
    await host.invokeCommand('start_listen');
    asrOn = true;
    storeAsr('1');
    showBubble(VOICE_TEXT.on[0] + pttLbl() + VOICE_TEXT.on[1]);
    return;
  }
  if (dlBusy) { showBubble(VOICE_TEXT.stillDownloading); return; }
  dlBusy = true;
  try {
    showBubble(VOICE_TEXT.needModel);
    await host.invokeCommand('download_asr_model');
    showBubble(VOICE_TEXT.modelDone);
    await host.invokeCommand('start_listen');
    asrOn = true;
    storeAsr('1');
    showBubble(VOICE_TEXT.onAfterDownload[0] + pttLbl() + VOICE_TEXT.onAfterDownload[1]);
  } catch (e) {
    showBubble(VOICE_TEXT.dlFail[0] + cutChars(voiceErrText(e), 0, 70) + VOICE_TEXT.dlFail[1]);
  } finally {
    dlBusy = false;
  }
}

// The context menu's voice item.
async function toggleAsr() {
  try {
    await closeCtx();
    if (!asrOn) {
      await switchAsrOn();
    } else {
      await host.invokeCommand('stop_listen');
      asrOn = false;
      pttDown = false;
      storeAsr('0');
      showBubble(VOICE_TEXT.off);
    }
  } catch (e) {
    showBubble(VOICE_TEXT.menuFail[0] + cutChars(voiceErrText(e), 0, 60) + VOICE_TEXT.menuFail[1]);
  }
}

async function listenQuietly(name, fn) {
  try { await host.listenEvent(name, function (e) { return fn(e.payload); }); } catch (e) { /* voice is optional */ }
}

async function restoreAsr() {
  try {
    if (LS.getItem('mewlark_asr') !== '1') return;
    if ((await host.invokeCommand('model_ready')) !== true) return;
    await host.invokeCommand('start_listen');
    asrOn = true;
    jlog('asr auto-on');
  } catch (e) { /* the next start tries again */ }
}

// Start-up, each step awaited; a failing host call only leaves voice off.
async function startVoice() {
  try { await host.invokeCommand('set_ptt_key', { key: pttKey }); } catch (e) { /* keeps the host's key */ }
  await listenQuietly('model-progress', onModelProgress);
  // Through the menu's own table, so a key press on the item chooses it as a click does.
  MENU_ACTIONS.miAsr = toggleAsr;
  await listenQuietly('ptt-state', onPttState);
  // Before the restore: a worker that fails at once reports within milliseconds.
  await listenQuietly('asr-text', onAsrText);
  await listenQuietly('asr-state', onAsrState);
  await restoreAsr();
}
