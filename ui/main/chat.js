// Main page: the chat bar. What the user types goes to the chat relay with the recent conversation,
// the streamed answer grows in the bubble (as text only) and the answer's tool calls make the cat
// act. A message that is really a pasted API key goes to the credential store instead. The tools
// use the sleep schedule (life.js), the emotes (pointer.js) and the pomodoro record (pomodoro.js).

const CHAT_TEXT = Object.freeze({
  "sleepDesc": "让猫去睡觉",
  "hideDesc": "把桌宠藏起来一会",
  "reminderDesc": "设置分钟级提醒",
  "pomoDesc": "开始番茄钟(工作/休息循环计时),用户说\"番茄钟/专注/计时工作\"时用",
  "workDesc": "工作分钟,默认25",
  "restDesc": "休息分钟,默认5",
  "stopDesc": "停止番茄钟",
  "emoteDesc": "表现夸张猫咪表情动作(开心爱心眼/大笑歪头/挠痒打滚/炸毛生气/委屈飙泪/头晕蚊香眼)",
  "moodIntro": "你现在的状态:",
  "justWoken": "(刚被吵醒)",
  "moodOutro": "。让回应自然流露这种情绪。",
  "migrationPending": "key migration pending",
  "promptDevon": "对zu说…",
  "promptClassic": "对vu说…",
  "promptPaste": "粘贴 ",
  "promptPasteEnd": " 开头的 DeepSeek Key",
  "keySaved": "Key 已保存，双击我就能聊天啦。",
  "keyFailed": "Key 没保存成功，请重试。",
  "keyNoKeyring": "Key 没保存成功：系统里没有可用的密钥环。",
  "keyWaiting": "密钥环还没回应，等它解锁了 Key 就存好喵…",
  "keyUnanswered": "密钥环一直没回应，Key 还没存上。",
  "promptKeyring": "密钥环还没回应…",
  "keyringSilent": "喵?密钥环还没回应，解锁以后就能聊天啦",
  "noKey": "喵?把 ",
  "noKeyEnd": " 开头的 DeepSeek Key 直接粘进来发给我就行",
  "thinking": "…",
  "errorOpen": "喵…(",
  "errorClose": ")",
  "toolLog": "tool ",
  "reminderOpen": "喵!该「",
  "reminderDefault": "提醒",
  "reminderClose": "」啦~",
  "defaultModel": "deepseek-chat",
  "send": "▸",
  "moods": [
    "love",
    "boop",
    "tickle",
    "tantrum",
    "cry",
    "dizzy"
  ]
});

// Rules with no page state; the clock comes in as an argument.
const chatRules = {
  KEY_PREFIX: 'sk-',
  HIST_MAX: 12,
  // A request that neither ends nor fails blocks the bar this long at most.
  LOST_MS: 30000,
  TIMER_MAX_MS: 2147483647,

  // The pasted key in t: the first prefix with at least 8 key characters after it, when the rest of
  // the message adds fewer than 14 characters; otherwise ''.
  pastedKey: function (t) {
    const m = /sk-[A-Za-z0-9_-]{8,}/.exec(t);
    if (!m) return '';
    return Array.from(t).length - Array.from(m[0]).length < 14 ? m[0] : '';
  },

  // Ideographic spaces become plain ones.
  cleanText: function (t) { return String(t).trim().replace(/\u3000/g, ' ').trim(); },

  // A request blocks the bar until it has answered or for LOST_MS; a key being stored blocks it too.
  busy: function (s, now) {
    if (s.keySaving) return true;
    return !!s.llmBusy && now - s.llmStart < chatRules.LOST_MS;
  },

  keepNewest: function (hist, n) { return hist.length > n ? hist.slice(hist.length - n) : hist; },

  systemPrompt: function (persona, mood, sleeping) {
    return persona + '\n' + CHAT_TEXT.moodIntro + mood + (sleeping ? CHAT_TEXT.justWoken : '') + CHAT_TEXT.moodOutro;
  },

  // The host's answer while the keyring has not answered yet: asking again joins its pending job.
  KEYRING_PENDING: 'the keyring has not answered yet',

  // The keyring did not answer (yet, or within the host's limit): no key is known, and none is
  // known to be missing either.
  keyringSilent: function (e) { return String(e).startsWith('the keyring has not answered'); },

  keyPrompt: function (hasKey, breedId, keyringSilent) {
    if (!hasKey && keyringSilent) return CHAT_TEXT.promptKeyring;
    if (!hasKey) return CHAT_TEXT.promptPaste + chatRules.KEY_PREFIX + CHAT_TEXT.promptPasteEnd;
    return breedId === 'devon' ? CHAT_TEXT.promptDevon : CHAT_TEXT.promptClassic;
  },

  // Tool arguments as an object; anything that is not a JSON object counts as none.
  toolArgs: function (text) {
    try {
      const a = JSON.parse(text ? String(text) : '{}');
      return a && typeof a === 'object' && !Array.isArray(a) ? a : {};
    } catch (e) {
      return {};
    }
  },

  // The reminder's delay in ms, or null when it is not set: no minutes, or a delay a page timer
  // cannot hold (negative, not finite, beyond 2^31-1 ms would fire at once).
  reminderDelay: function (minutes) {
    if (!minutes) return null;
    const ms = Number(minutes) * 60000;
    return Number.isFinite(ms) && ms >= 0 && ms <= chatRules.TIMER_MAX_MS ? ms : null;
  },

  reminderText: function (text) {
    const t = text === undefined || text === null ? '' : String(text);
    return CHAT_TEXT.reminderOpen + (t || CHAT_TEXT.reminderDefault) + CHAT_TEXT.reminderClose;
  },

  // Work and rest minutes of the pomodoro tool, within the pomodoro panel's bounds.
  pomodoroMinutes: function (a) {
    const minutes = function (v, dflt, hi) {
      const n = Number(v);
      return Math.min(hi, Math.max(1, n ? n : dflt));
    };
    return { workM: minutes(a.work, 25, 180), restM: minutes(a.rest, 5, 60) };
  },

  // The text with the key masked as sent and JSON-escaped, as a server may write it back (\/ for /,
  // \uXXXX for any character), each character either way, and escaped again as often as JSON
  // inside JSON takes: any run of backslashes before a character, at least one before a \u escape.
  maskKey: function (t, key) {
    if (!key) return t;
    const text = String(t);
    const chars = Array.from(String(key));
    const BS = '\\';
    const GAVE_UP = -2;
    // A key with backslashes tried against long runs of them has too many ways to split the runs:
    // past this many steps, far more than any other text takes, the rest is masked unread.
    let steps = Math.max(1 << 20, 4 * (text.length + 1) * (chars.length + 1));
    const runAt = function (p) { let e = p; while (text[e] === BS) e++; return e - p; };
    // Where a \u escape of this code unit at p (the "u") ends, or -1.
    const unitAt = function (p, unit) {
      const m = /^u([0-9a-fA-F]{4})/.exec(text.slice(p, p + 5));
      return m && parseInt(m[1], 16) === unit ? p + 5 : -1;
    };
    // Where chars[i..] ends when spelled from p, -1, or GAVE_UP.
    const from = function (p, i) {
      for (; i < chars.length; i++) {
        const ch = chars[i];
        const run = runAt(p);
        if (steps <= run) return GAVE_UP;
        steps -= run + 1;
        if (ch === BS) {
          // The key's backslash is the run's last one; the rest may escape the next character.
          for (let k = run; k >= 1; k--) {
            const end = from(p + k, i + 1);
            if (end !== -1) return end;
          }
          const end = run > 0 ? unitAt(p + run, 0x5c) : -1;
          if (end < 0) return -1;
          p = end;
          continue;
        }
        const at = p + run;
        if (text.startsWith(ch, at)) { p = at + ch.length; continue; }
        if (run === 0) return -1;
        let end = unitAt(at, ch.charCodeAt(0));
        if (end >= 0 && ch.length === 2) {
          const low = runAt(end);
          end = low > 0 ? unitAt(end + low, ch.charCodeAt(1)) : -1;
        }
        if (end < 0) return -1;
        p = end;
      }
      return p;
    };
    let out = '';
    let at = 0;
    while (at < text.length) {
      // Inside a run of backslashes: a match from here would have matched from the run's start.
      const end = at > 0 && text[at] === BS && text[at - 1] === BS && chars[0] !== BS ? -1 : from(at, 0);
      if (end === GAVE_UP) return out + '***';
      if (end === -1) { out += text[at]; at++; continue; }
      out += '***';
      at = end;
    }
    return out;
  },

  // Error text for the bubble, with the key masked should any layer ever echo it.
  errorText: function (e, key) {
    const t = chatRules.maskKey(String(e && e.message !== undefined ? e.message : e), key);
    return CHAT_TEXT.errorOpen + t + CHAT_TEXT.errorClose;
  },

  // A request that failed: the part of its answer already shown stays, the error follows it, so a
  // cut answer never looks complete.
  failedText: function (answer, e, key) {
    return (answer ? answer + '\n' : '') + chatRules.errorText(e, key);
  },

  // Whether a stream event belongs to the request the bar waits for (its name, '' for none).
  awaited: function (payload, waiting) {
    return waiting !== '' && !!payload && typeof payload === 'object' && payload.request === waiting;
  },
};

const TOOLS = (function () {
  const tool = function (name, description, properties, required) {
    const parameters = { type: 'object', properties: properties || {} };
    if (required) parameters.required = required;
    return { type: 'function', function: { name: name, description: description, parameters: parameters } };
  };
  return [
    tool('go_sleep', CHAT_TEXT.sleepDesc),
    tool('minimize_self', CHAT_TEXT.hideDesc),
    tool('set_reminder', CHAT_TEXT.reminderDesc, { minutes: { type: 'number' }, text: { type: 'string' } }, ['minutes']),
    tool('start_pomodoro', CHAT_TEXT.pomoDesc, {
      work: { type: 'number', description: CHAT_TEXT.workDesc },
      rest: { type: 'number', description: CHAT_TEXT.restDesc },
    }),
    tool('stop_pomodoro', CHAT_TEXT.stopDesc),
    tool('emote', CHAT_TEXT.emoteDesc, { mood: { type: 'string', enum: CHAT_TEXT.moods } }, ['mood']),
  ];
})();

let apiKey = '';
let keySaving = false;
// The key load has no answer from the keyring: the page does not ask for a new key then.
let keyUnanswered = false;
let keyLoading = false;
let model = (function () {
  try { return LS.getItem('mewlark_model') || CHAT_TEXT.defaultModel; } catch (e) { return CHAT_TEXT.defaultModel; }
})();
let hist = [];
let llmBusy = false;
let llmStart = 0;
let llmRequest = 0;
// The name of the request the bar waits for, '' when none: the relay tags each event with it, and
// an older request still streaming changes neither the bubble nor the conversation.
let llmWaiting = '';
const llmRun = Date.now().toString(36);  // a page loaded again never takes an earlier load's events
let keyReady = Promise.resolve();
let hiddenShowT = 0;  // minimize_self's pending show

const chatbar = $('chatbar');
const chatin = $('chatin');
const chatsend = $('chatsend');
bubble.__answer = '';

function syncKeyPrompt() {
  chatin.placeholder = chatRules.keyPrompt(apiKey !== '', activePack && activePack.id, keyUnanswered);
}

// One key command, asked again while the keyring has not answered yet (each time joining the
// host's pending job); onWaiting hears of the first wait. Once overtaken() says so, it is not asked
// again: the answer that came is the last.
async function keyCommand(name, args, onWaiting, overtaken) {
  let told = false;
  for (;;) {
    try {
      return await host.invokeCommand(name, args);
    } catch (e) {
      if (String(e) !== chatRules.KEYRING_PENDING || (overtaken && overtaken())) throw e;
      if (!told && onWaiting) onWaiting();
      told = true;
    }
  }
}

// The keys this page asked to store, numbered: only the newest one is asked again and becomes
// apiKey. An older one still waiting is never asked again, whatever its answers say, and ends as
// the newest one ends, so a late answer never puts an older key in place of a newer one.
let keySaves = 0;
let newestSave = Promise.resolve();

function saveKey(k, onWaiting) {
  const value = k || '';
  // The store trims the key and keeps the old one for a blank value; the page follows it.
  const stored = String(value).trim();
  if (!stored) return keyCommand('key_save', { value: value }, onWaiting).then(syncKeyPrompt);
  const n = ++keySaves;
  const overtaken = function () { return keySaves !== n; };
  const save = (async function () {
    try {
      await keyCommand('key_save', { value: value }, onWaiting, overtaken);
    } catch (e) {
      if (!overtaken()) throw e;
    }
    if (overtaken()) return newestSave;
    apiKey = stored;
    keyUnanswered = false;
    syncKeyPrompt();
  })();
  newestSave = save;
  return save;
}

// Resolves once the page knows what to show: the key, no key, or that the keyring has not
// answered yet; in that last case the load goes on and the key arrives when the keyring answers.
function loadKey() {
  keyLoading = true;
  return new Promise(function (shown) {
    keyCommand('key_load', {}, function () {
      keyUnanswered = true;
      syncKeyPrompt();
      shown();
    }).then(function (k) {
      return { key: typeof k === 'string' ? k : '', silent: false };
    }, function (e) {
      return { key: '', silent: chatRules.keyringSilent(e) };
    }).then(settleKey).then(function () {
      keyLoading = false;
      shown();
    });
  });
}

async function settleKey(r) {
  // A key stored while the load waited is newer than what the load read.
  if (!apiKey) apiKey = r.key;
  keyUnanswered = !apiKey && r.silent;
  let old = null;
  try { old = LS.getItem('mewlark_key'); } catch (e) { old = null; }
  if (old !== null) {
    try {
      // A silent keyring would only queue the old key behind the load: next start.
      if (keyUnanswered) throw new Error('keyring silent');
      // A key the user saved meanwhile is newer than the old one, even before it is stored.
      if (!apiKey && keySaves > 0) throw new Error('newer key asked');
      if (!apiKey) await saveKey(old);
      LS.removeItem('mewlark_key');
    } catch (e) {
      jlog(CHAT_TEXT.migrationPending);
    }
  }
  syncKeyPrompt();
}

async function openChat() {
  await keyReady;
  if (chatOpen) return;
  if (!(await openOverlay('chat', { fill: syncKeyPrompt, display: 'flex', focus: 'unawaited' }))) return;
  setTimeout(function () { if (chatOpen) chatin.focus(); }, 30);
}

async function closeChat() {
  await closeOverlay('chat');
}

function setKeyInputs(on) {
  chatin.disabled = !on;
  chatsend.disabled = !on;
}

async function storePastedKey(k) {
  keySaving = true;
  setKeyInputs(false);
  try {
    await saveKey(k, function () { showBubble(CHAT_TEXT.keyWaiting); });
    chatin.value = '';
    await closeChat();
    showBubble(CHAT_TEXT.keySaved);
  } catch (e) {
    // Without a keyring on the desktop retrying cannot help: say so. A keyring that has not
    // answered may still store the key: not a failure.
    const t = String(e);
    showBubble(t.startsWith('no keyring is available') ? CHAT_TEXT.keyNoKeyring
      : chatRules.keyringSilent(t) ? CHAT_TEXT.keyUnanswered : CHAT_TEXT.keyFailed);
  } finally {
    keySaving = false;
    setKeyInputs(true);
  }
}

async function sendChat() {
  let t = chatin.value.trim();
  if (!t) return;
  const now = Date.now();
  if (chatRules.busy({ keySaving: keySaving, llmBusy: llmBusy, llmStart: llmStart }, now)) return;
  llmBusy = false;
  llmWaiting = '';
  t = chatRules.cleanText(t);
  const k = chatRules.pastedKey(t);
  if (k) return storePastedKey(k);
  chatin.value = '';
  if (!apiKey && keyUnanswered) {
    // Ask the keyring again (it may have answered by now); never ask the user for a stored key.
    if (!keyLoading) keyReady = loadKey();
    showBubble(CHAT_TEXT.keyringSilent);
    return;
  }
  if (!apiKey) {
    showBubble(CHAT_TEXT.noKey + chatRules.KEY_PREFIX + CHAT_TEXT.noKeyEnd);
    return;
  }
  hist.push({ role: 'user', content: t });
  hist = chatRules.keepNewest(hist, chatRules.HIST_MAX);
  bubble.__answer = '';
  answerMark = 0;
  showBubble(CHAT_TEXT.thinking);
  llmBusy = true;
  llmStart = now;
  const request = llmRun + '.' + (++llmRequest);
  llmWaiting = request;
  const sys = chatRules.systemPrompt(activePack.persona || ClassicPack.persona, moodLabel(), state === 'SLEEP');
  const key = apiKey;
  try {
    await host.invokeCommand('ask_brain', {
      apiKey: key,
      model: model,
      messages: [{ role: 'system', content: sys }].concat(hist),
      tools: TOOLS,
      request: request,
    });
    // The done event comes before the answer; should it have been missed, the answer ends the wait.
    if (llmWaiting === request) endAnswer();
  } catch (e) {
    if (llmWaiting !== request) return;
    llmWaiting = '';
    llmBusy = false;
    const said = bubble.__answer;
    bubble.__answer = '';
    showBubble(chatRules.failedText(said, e, key));
  }
}

// The answer's mark in the bubble (0 before its first piece): each piece is added to what is shown,
// unless another text took the bubble meanwhile and the whole answer is shown again.
let answerMark = 0;
function onLlmChunk(e) {
  if (!chatRules.awaited(e.payload, llmWaiting) || typeof e.payload.text !== 'string') return;
  bubble.__answer += e.payload.text;
  if (!growBubble(answerMark, e.payload.text)) answerMark = showBubble(bubble.__answer);
}

function onLlmDone(e) {
  if (chatRules.awaited(e.payload, llmWaiting)) endAnswer();
}

function endAnswer() {
  llmWaiting = '';
  llmBusy = false;
  if (bubble.__answer) {
    hist.push({ role: 'assistant', content: bubble.__answer });
    bubble.__answer = '';
  }
}

function onLlmTool(e) {
  if (!chatRules.awaited(e.payload, llmWaiting)) return;
  const p = e.payload;
  const name = String(p.name);
  const a = chatRules.toolArgs(p.args);
  jlog(CHAT_TEXT.toolLog + name);
  if (name === 'go_sleep' || name === 'minimize_self') calmCat();
  if (name === 'go_sleep') {
    getDrowsy(Date.now());
  } else if (name === 'minimize_self') {
    if (!appWin) return;
    clearTimeout(hiddenShowT);
    appWin.hide().catch(function (err) { fail('hide', err); });
    hiddenShowT = setTimeout(function () {
      hiddenShowT = 0;
      appWin.show().catch(function (err) { fail('show', err); });
    }, 60000);
  } else if (name === 'set_reminder') {
    const ms = chatRules.reminderDelay(a.minutes);
    if (ms === null) return;
    const text = chatRules.reminderText(a.text);
    setTimeout(function () { showBubble(text); }, ms);
  } else if (name === 'start_pomodoro' || name === 'stop_pomodoro') {
    if (name === 'start_pomodoro') {
      const m = chatRules.pomodoroMinutes(a);
      pomo.workM = m.workM;
      pomo.restM = m.restM;
      pomo.phase = 'work';
      pomo.until = Date.now() + m.workM * 60000;
    } else {
      pomo.phase = null;
    }
    pomoSave();
  } else if (name === 'emote') {
    if (a.mood && !quietMode) playEmote(a.mood);
  }
}

// Start-up step: the key load runs on its own; the stream listeners follow at once.
function startChat() {
  keyReady = loadKey();
  host.listenEvent('llm-chunk', onLlmChunk).catch(function (e) { fail('listen llm-chunk', e); });
  host.listenEvent('llm-tool', onLlmTool).catch(function (e) { fail('listen llm-tool', e); });
  host.listenEvent('llm-done', onLlmDone).catch(function (e) { fail('listen llm-done', e); });
}

catScene.addEventListener('dblclick', function (e) {
  e.preventDefault();
  if (chatOpen) closeChat();
  else openChat();
});
// Presses on the bar stay there: they never lift the cat nor count as a press outside the menu.
for (const type of ['mousedown', 'pointerdown']) chatbar.addEventListener(type, function (e) { e.stopPropagation(); });
chatin.addEventListener('keydown', function (e) {
  if (e.key === 'Enter' && !e.isComposing) { e.preventDefault(); sendChat(); }
  else if (e.key === 'Escape') { e.preventDefault(); closeChat(); }
});
chatsend.addEventListener('click', function () { sendChat(); });
// Shown again before the minute is up (the tray's show or settings item): the pending show is moot,
// and a hide the user chooses after that must stay.
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState !== 'visible' || !hiddenShowT) return;
  clearTimeout(hiddenShowT);
  hiddenShowT = 0;
});
