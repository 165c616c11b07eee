// The chat bar in the real main page over the real bridge and a fake host: opening, sending, the
// streamed answer as text, the busy rule, pasted keys, the key's start-up and the answer's tools.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser, chromiumMissing, pageTests } from './harness.mjs';

const missing = chromiumMissing();
const skip = missing ?? false;
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

const KEY = 'sk-0123456789abcdefXYZ_-q';
const T = {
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
  "moodPlain": "心情一般、慵懒",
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
};
const CLASSIC_PERSONA = "你是一只叫vu的猫,慵懒傲娇又黏人,回应简短(一两句)可带喵,必须用用户输入的语言回复,不要像AI那样解释。";

async function openPage(options = {}) {
  const p = await browser.open('index.html', { seed: 3, ...options, answers: { key_load: { value: KEY }, ...options.answers } });
  await p.waitForCall('key_load');
  await p.page.waitForFunction(() => typeof keyReady !== 'undefined');
  await p.page.evaluate(() => keyReady);
  return p;
}

async function openBar(p) {
  await p.page.evaluate(() => openChat());
  await p.page.waitForFunction(() => getComputedStyle(document.getElementById('chatbar')).display === 'flex');
}

async function send(p, text) {
  await p.page.fill('#chatin', text);
  await p.page.press('#chatin', 'Enter');
}

const bubbleText = (p) => p.page.evaluate(() => document.getElementById('bubble').textContent);
const inputText = (p) => p.page.evaluate(() => document.getElementById('chatin').value);
async function indexOf(p, name, nth = 0) {
  const all = await p.calls();
  return all.map((c, i) => [c, i]).filter(([c]) => c.name === name)[nth][1];
}
async function askCount(p) { return (await p.calls('ask_brain')).length; }
const asked = (p, n) => p.page.waitForFunction((k) => window.__fakeHost.calls.filter((c) => c.name === 'ask_brain').length === k, n);
// The name the page gave its nth request; the relay tags each of that request's events with it.
async function requestOf(p, nth = 0) { return (await p.calls('ask_brain'))[nth].args.request; }
// A request the page waits for (ask_brain held): the tool events tagged with it reach the page.
async function awaitedRequest(p) {
  await openBar(p);
  await send(p, '帮我');
  return (await p.waitForCall('ask_brain')).request;
}

test('a double click opens the bar; the streamed answer grows in the bubble as text, markup included',
  { skip }, async () => {
    const p = await openPage({ answers: { ask_brain: { hold: true } } });
    try {
      await p.page.dblclick('#catScene', { position: { x: 95, y: 150 } });
      await p.page.waitForFunction(() => chatOpen && getComputedStyle(document.getElementById('chatbar')).display === 'flex');
      await p.page.waitForFunction(() => document.activeElement && document.activeElement.id === 'chatin');
      assert.equal(await p.page.evaluate(() => document.getElementById('chatin').placeholder), T.promptClassic);
      await send(p, '你好\u3000小猫');
      const args = await p.waitForCall('ask_brain');
      assert.deepEqual(Object.keys(args).sort(), ['apiKey', 'messages', 'model', 'request', 'tools']);
      const request = args.request;
      assert.ok(typeof request === 'string' && request !== '');
      assert.equal(args.apiKey, KEY);
      assert.equal(args.model, 'deepseek-chat');
      assert.deepEqual(args.messages[1], { role: 'user', content: '你好 小猫' }, 'ideographic space sent as a plain one');
      assert.equal(args.messages[0].role, 'system');
      assert.ok(args.messages[0].content.startsWith(CLASSIC_PERSONA + '\n' + T.moodIntro));
      assert.ok(args.messages[0].content.endsWith(T.moodOutro));
      assert.ok(!args.messages[0].content.includes(T.justWoken));
      assert.deepEqual(args.tools.map((t) => t.function.name),
        ['go_sleep', 'minimize_self', 'set_reminder', 'start_pomodoro', 'stop_pomodoro', 'emote']);
      assert.deepEqual(args.tools[2], { type: 'function', function: { name: 'set_reminder', description: T.reminderDesc,
        parameters: { type: 'object', properties: { minutes: { type: 'number' }, text: { type: 'string' } }, required: ['minutes'] } } });
      assert.deepEqual(args.tools[0].function.parameters, { type: 'object', properties: {} });
      assert.equal(args.tools[3].function.description, T.pomoDesc);
      assert.deepEqual(args.tools[5].function.parameters.properties.mood.enum, ['love', 'boop', 'tickle', 'tantrum', 'cry', 'dizzy']);
      assert.equal(await bubbleText(p), T.thinking);
      assert.equal(await inputText(p), '');

      await p.emit('llm-chunk', { request, text: '<img src=x onerror="window.__pwned=1">喵' });
      await p.emit('llm-chunk', { request, text: '<b>好</b>' });
      assert.equal(await bubbleText(p), '<img src=x onerror="window.__pwned=1">喵<b>好</b>');
      assert.equal(await p.page.evaluate(() => document.getElementById('bubble').children.length), 0);
      await p.emit('llm-done', { request });
      await p.settle(await indexOf(p, 'ask_brain'), { value: null });

      // Answered: the next message goes at once and carries the answer in the conversation.
      await send(p, '再说一句');
      await asked(p, 2);
      assert.notEqual(await requestOf(p, 1), request, 'each request has a name of its own');
      const second = (await p.calls('ask_brain'))[1].args.messages.slice(1);
      assert.deepEqual(second, [
        { role: 'user', content: '你好 小猫' },
        { role: 'assistant', content: '<img src=x onerror="window.__pwned=1">喵<b>好</b>' },
        { role: 'user', content: '再说一句' },
      ]);
      assert.equal(await p.page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

test('a streamed answer grows piece by piece, stays scrolled to its end and is laid out once, not per piece', { skip }, async () => {
  const p = await openPage({ clock: Date.now(), answers: { ask_brain: { hold: true } } });
  try {
    await openBar(p);
    await send(p, '讲个长故事');
    const first = (await p.waitForCall('ask_brain')).request;
    const settled = () => p.page.waitForFunction(() => layoutRunning === null && !layoutRequested);
    await settled();
    const count = async (name) => (await p.calls(name)).length;
    const monitorReads = await count('window:current_monitor');
    const resizes = await count('window:set_size');
    // The pieces overflow the bubble many times over; each must show in the next frame, at the bottom.
    let answer = '';
    for (let i = 0; i < 40; i++) {
      const piece = i % 10 === 9 ? '\n' : '喵' + i + ' ';
      answer += piece;
      await p.emit('llm-chunk', { request: first, text: piece });
      await p.clock.runFor(17);
      const b = await p.page.evaluate(() => {
        const el = document.getElementById('bubble');
        return { text: el.textContent, atEnd: el.scrollHeight - el.scrollTop - el.clientHeight <= 1 };
      });
      assert.deepEqual(b, { text: answer, atEnd: true }, 'after piece ' + i);
    }
    await settled();
    assert.equal(await count('window:current_monitor'), monitorReads, 'no layout for new text in a shown bubble');
    assert.equal(await count('window:set_size'), resizes, 'the window keeps its size');
    await p.emit('llm-done', { request: first });

    // The next answer starts over from the thinking mark; its first piece replaces the old text.
    await send(p, '再讲一个');
    await asked(p, 2);
    const second = await requestOf(p, 1);
    assert.equal(await bubbleText(p), T.thinking);
    await p.emit('llm-chunk', { request: second, text: answer.slice(0, 3) });
    assert.equal(await bubbleText(p), answer.slice(0, 3));

    // Closed bar: the bubble hides 2.5 s later; a piece after that shows it again and lays it out.
    await p.page.evaluate(() => closeChat());
    await p.clock.runFor(2600);
    assert.equal(await p.page.evaluate(() => isShown(bubble)), false);
    await settled();
    const before = await count('window:current_monitor');
    await p.emit('llm-chunk', { request: second, text: '醒了' });
    assert.deepEqual(await p.page.evaluate(() => [isShown(bubble), bubble.textContent]), [true, answer.slice(0, 3) + '醒了']);
    await settled();
    assert.ok(await count('window:current_monitor') > before, 'a bubble shown again is laid out');
  } finally {
    await p.close();
  }
});

test('busy until the running request answers or for 30 s; an error answer frees the bar and shows its text', { skip }, async () => {
  // Paused: the 30 s edge is checked to the millisecond.
  const p = await openPage({ clock: { time: Date.now(), paused: true }, answers: { ask_brain: { hold: true } } });
  try {
    await openBar(p);
    await send(p, '第一句');
    await p.waitForCall('ask_brain');
    await send(p, '第二句');
    assert.equal(await inputText(p), '第二句', 'a send while busy is ignored and the text stays');
    await p.clock.fastForward(29_999);
    await p.page.press('#chatin', 'Enter');
    assert.equal(await askCount(p), 1, 'still busy 1 ms short of 30 s');
    assert.equal(await inputText(p), '第二句');
    // The first request has neither ended nor failed: after 30 s the text goes through.
    await p.clock.fastForward(1);
    await p.page.press('#chatin', 'Enter');
    await asked(p, 2);
    assert.equal(await inputText(p), '');

    // Failed mid-answer (an error the service sent inside the stream, or a broken one): the text
    // already shown stays and the error follows it, key masked; the bar is free at once.
    await p.emit('llm-chunk', { request: await requestOf(p, 1), text: '半句' });
    await p.settle(await indexOf(p, 'ask_brain', 1), { error: 'quota exceeded for ' + KEY });
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t,
      '半句\n' + T.errorOpen + 'quota exceeded for ***' + T.errorClose);
    // Failed before any text: the error alone.
    await send(p, '第三句');
    await asked(p, 3);
    await p.settle(await indexOf(p, 'ask_brain', 2), { error: 'HTTP 401 Unauthorized: invalid' });
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t,
      T.errorOpen + 'HTTP 401 Unauthorized: invalid' + T.errorClose);
    await send(p, '第四句');
    await asked(p, 4);
    const msgs = (await p.calls('ask_brain'))[3].args.messages.slice(1);
    assert.deepEqual(msgs.map((m) => m.role + ':' + m.content), ['user:第一句', 'user:第二句', 'user:第三句', 'user:第四句'],
      'requests without an answer leave the user messages alone in the conversation');
  } finally {
    await p.close();
  }
});

test('the conversation sent is the system message and the newest 12; sleeping adds the woken mark', { skip }, async () => {
  const p = await openPage({ answers: { ask_brain: { hold: true } } });
  try {
    await openBar(p);
    for (let i = 1; i <= 8; i++) {
      await send(p, 'q' + i);
      await asked(p, i);
      const request = await requestOf(p, i - 1);
      if (i < 8) { await p.emit('llm-chunk', { request, text: 'a' + i }); await p.emit('llm-done', { request }); }
    }
    const last = (await p.calls('ask_brain'))[7].args.messages;
    assert.equal(last.length, 13);
    assert.equal(last[0].role, 'system');
    assert.deepEqual(last.slice(1).map((m) => m.content), ['a2', 'q3', 'a3', 'q4', 'a4', 'q5', 'a5', 'q6', 'a6', 'q7', 'a7', 'q8']);
    await p.emit('llm-done', { request: await requestOf(p, 7) });
    await p.page.evaluate(() => { state = 'SLEEP'; });
    await send(p, 'zz');
    await asked(p, 9);
    const sys = (await p.calls('ask_brain'))[8].args.messages[0].content;
    assert.ok(sys.endsWith(T.justWoken + T.moodOutro), sys);
    assert.equal(await p.page.evaluate(() => state), 'SLEEP', 'the cat stays asleep');
  } finally {
    await p.close();
  }
});

test('a pasted key is stored, not sent; a key inside a long sentence is chat; no key shows the hint', { skip }, async () => {
  const NEW = 'sk-abcDEF123_-x';
  const p = await openPage({ answers: { key_load: { value: '' } } });
  const console = [];
  p.page.on('console', (m) => console.push(m.text()));
  try {
    await openBar(p);
    assert.equal(await p.page.evaluate(() => document.getElementById('chatin').placeholder),
      T.promptPaste + 'sk-' + T.promptPasteEnd);
    await send(p, '你好');
    assert.equal(await bubbleText(p), T.noKey + 'sk-' + T.noKeyEnd);
    assert.equal(await inputText(p), '');
    assert.equal(await askCount(p), 0);

    await p.setAnswer('key_save', { error: 'The name is not activatable' });
    await send(p, NEW);
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keyFailed);
    assert.equal(await inputText(p), NEW, 'a key that was not stored stays in the input');
    assert.equal(await p.page.evaluate(() => document.getElementById('chatin').disabled), false);

    // No keyring on the desktop: retrying cannot help, the bubble says what is missing.
    await p.setAnswer('key_save', { error: 'no keyring is available (The name org.freedesktop.secrets was not provided by any .service files)' });
    await send(p, NEW);
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keyNoKeyring);
    assert.equal(await inputText(p), NEW);

    await p.setAnswer('key_save', { value: null });
    await send(p, '这是我的 ' + NEW + ' 谢谢你');
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keySaved);
    assert.deepEqual((await p.calls('key_save')).map((c) => c.args), [{ value: NEW }, { value: NEW }, { value: NEW }]);
    assert.equal(await p.page.evaluate(() => chatOpen), false);
    assert.equal(await inputText(p), '');
    assert.equal(await p.page.evaluate(() => document.getElementById('chatin').placeholder), T.promptClassic);

    await openBar(p);
    const sentence = '请帮我看看这个 ' + NEW + ' 是不是正确的格式呀，谢谢你啦';
    await send(p, sentence);
    const args = await p.waitForCall('ask_brain');
    assert.equal(args.apiKey, NEW);
    assert.equal(args.messages[1].content, sentence);
    assert.equal((await p.calls('key_save')).length, 3);
    assert.ok(!console.some((t) => t.includes(NEW)), 'the key never reaches the console');
    assert.ok(!(await p.calls('js_log')).some((c) => c.args.msg.includes(NEW)), 'nor the page log');
  } finally {
    await p.close();
  }
});

test('a keyring that has not answered is no missing key: the page says so and asks again', { skip }, async () => {
  const PENDING = 'the keyring has not answered yet';
  const OLD = 'sk-oldkey12345678';
  const NEW = 'sk-abcDEF123_-x';
  const p = await browser.open('index.html', {
    seed: 3, storage: { mewlark_key: OLD }, answers: { key_load: { hold: true }, key_save: { hold: true } },
  });
  const nth = (name, n) => p.page.waitForFunction(([x, k]) => window.__fakeHost.calls.filter((c) => c.name === x).length >= k, [name, n]);
  const placeholder = () => p.page.evaluate(() => document.getElementById('chatin').placeholder);
  try {
    await p.waitForCall('key_load');
    await p.settle(await indexOf(p, 'key_load'), { error: PENDING });
    await p.page.waitForFunction(() => typeof keyReady !== 'undefined');
    await p.page.evaluate(() => keyReady);
    // Asked again at once (the host joins its pending job); meanwhile no paste prompt, no hint to
    // paste, and the old key is not moved into a keyring that has not answered.
    await nth('key_load', 2);
    await openBar(p);
    assert.equal(await placeholder(), T.promptKeyring);
    await send(p, '你好');
    assert.equal(await bubbleText(p), T.keyringSilent);
    assert.equal(await askCount(p), 0);
    assert.equal((await p.calls('key_save')).length, 0);

    // The keyring answers: the stored key is used and the old one is dropped, not saved over it.
    await p.settle(await indexOf(p, 'key_load', 1), { value: KEY });
    await p.page.waitForFunction((t) => document.getElementById('chatin').placeholder === t, T.promptClassic);
    assert.equal(await p.page.evaluate(() => localStorage.getItem('mewlark_key')), null);
    assert.equal((await p.calls('key_save')).length, 0);

    // A pasted key the keyring has not answered for: the page waits and asks again, and a keyring
    // still silent at the host's limit is not reported as a failed save.
    await send(p, NEW);
    await nth('key_save', 1);
    await p.settle(await indexOf(p, 'key_save'), { error: PENDING });
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keyWaiting);
    await nth('key_save', 2);
    assert.deepEqual((await p.calls('key_save')).map((c) => c.args), [{ value: NEW }, { value: NEW }]);
    await p.settle(await indexOf(p, 'key_save', 1), { error: 'the keyring has not answered within 120 s' });
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keyUnanswered);
    assert.equal(await inputText(p), NEW, 'the key stays in the input');
    assert.equal(await p.page.evaluate(() => apiKey), KEY);
  } finally {
    await p.close();
  }
});

test('a key pasted while the start-up load waits on a silent keyring: the bar comes back with the silent text, a retry asks afresh', { skip }, async () => {
  const PENDING = 'the keyring has not answered yet';
  const OVER = 'the keyring has not answered within 120 s';
  // Paused: nothing here may hang on the page's own clock.
  const p = await browser.open('index.html', {
    seed: 3, clock: { time: Date.now(), paused: true }, answers: { key_load: { hold: true }, key_save: { hold: true } },
  });
  const nth = (name, n) => p.page.waitForFunction(([x, k]) => window.__fakeHost.calls.filter((c) => c.name === x).length >= k, [name, n]);
  const count = async (name) => (await p.calls(name)).length;
  const bar = () => p.page.evaluate(() => ({
    keySaving, disabled: [chatin.disabled, chatsend.disabled], value: chatin.value,
  }));
  try {
    await p.waitForCall('key_load');
    await p.settle(await indexOf(p, 'key_load'), { error: PENDING });
    await nth('key_load', 2);
    await p.page.waitForFunction(() => typeof keyReady !== 'undefined');
    await p.page.evaluate(() => keyReady);
    await openBar(p);
    await send(p, KEY);
    await nth('key_save', 1);
    assert.deepEqual(await bar(), { keySaving: true, disabled: [true, true], value: KEY });

    // The host's answers alternate: each command is asked again on its own, neither waits for the other.
    for (let i = 0; i < 3; i++) {
      await p.settle(await indexOf(p, 'key_save', i), { error: PENDING });
      await nth('key_save', i + 2);
      await p.settle(await indexOf(p, 'key_load', i + 1), { error: PENDING });
      await nth('key_load', i + 3);
    }
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keyWaiting);
    // Minutes on the page's clock change nothing: the host's answer ends the wait.
    const asked = [await count('key_load'), await count('key_save')];
    await p.clock.fastForward(170_000);
    assert.equal((await bar()).keySaving, true);
    assert.deepEqual([await count('key_load'), await count('key_save')], asked);

    // The load ends at the host's limit, then the save: the bar comes back with the silent text.
    await p.settle(await indexOf(p, 'key_load', asked[0] - 1), { error: OVER });
    await p.page.waitForFunction(() => !keyLoading);
    await p.settle(await indexOf(p, 'key_save', asked[1] - 1), { error: OVER });
    await p.page.waitForFunction(() => !keySaving);
    assert.deepEqual(await bar(), { keySaving: false, disabled: [false, false], value: KEY });
    assert.equal(await bubbleText(p), T.keyUnanswered);
    assert.equal(await p.page.evaluate(() => document.getElementById('chatin').placeholder), T.promptKeyring);
    assert.deepEqual([await count('key_load'), await count('key_save')], asked, 'nothing is asked again by itself');

    // Sent again, the key is a new save; the keyring that answers it stores the key.
    await p.page.press('#chatin', 'Enter');
    await nth('key_save', asked[1] + 1);
    assert.deepEqual((await p.calls('key_save'))[asked[1]].args, { value: KEY });
    await p.settle(await indexOf(p, 'key_save', asked[1]), { value: null });
    await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t, T.keySaved);
    assert.deepEqual(await p.page.evaluate(() => [apiKey, chatOpen, chatin.value, chatin.disabled]), [KEY, false, '', false]);
    assert.equal(await p.page.evaluate(() => document.getElementById('chatin').placeholder), T.promptClassic);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// Two or three quick saves against a keyring that answers late, out of order or never: whatever
// the host answers each call (not answered yet, stored, silent past its limit, refused) and in
// whatever order, the page asks again only for the key it saved last, takes that one and no other,
// and every older save ends as the newest one does.
test('the key the page saved last is the one it asks for and keeps, whatever the answers', { skip }, async () => {
  const p = await openPage({ answers: { key_save: { hold: true } } });
  try {
    const broken = await p.page.evaluate(async (a) => {
      let seed = 7;
      const random = (n) => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return (seed >>> 8) % n; };
      const keys = ['sk-aaaaaaaaaaaa01', 'sk-bbbbbbbbbbbb02', 'sk-cccccccccccc03'];
      const answers = [{ error: a.pending }, { error: a.pending }, { value: null }, { error: a.over }, { error: a.refused }];
      const calls = window.__fakeHost.calls;
      const settled = new Set();
      const tick = () => new Promise((r) => setTimeout(r, 0));
      const held = () => calls.map((c, i) => i).filter((i) => calls[i].name === 'key_save' && !settled.has(i));
      const settle = (i, answer) => { settled.add(i); window.__fakeHost.settle(i, answer); };
      const faults = [];
      for (let round = 0; round < 150 && faults.length === 0; round++) {
        apiKey = a.before;
        let expected = a.before;
        const saves = [];
        let followers = [];  // saves overtaken before they ended: they end as the newest one
        let newest = null;
        let asked = calls.length;  // the newest save's first call
        const trail = [];
        const fault = (what) => faults.push('round ' + round + ': ' + what + ' after' + trail.join(''));
        const steps = 4 + random(14);
        for (let step = 0; step < steps; step++) {
          const open = held();
          if (saves.length < 3 && (open.length === 0 || random(4) === 0)) {
            const key = keys[random(3)];
            const save = { key, end: null };
            followers = saves.filter((s) => s.end === null);
            saveKey(key).then(() => { save.end = 'ok'; }, () => { save.end = 'failed'; });
            saves.push(save);
            newest = save;
            asked = calls.length - 1;
            trail.push(' save ' + key.slice(-2));
          } else if (open.length) {
            const i = open[random(open.length)];
            const answer = answers[random(answers.length)];
            settle(i, answer);
            trail.push(' ' + calls[i].args.value.slice(-2) + '<-' + ('value' in answer ? 'ok' : answer.error.slice(-6)));
          } else {
            break;
          }
          for (let k = 0; k < 4; k++) await tick();
          for (let i = asked; i < calls.length; i++) {
            if (calls[i].name === 'key_save' && calls[i].args.value !== newest.key) fault('an older key asked again');
          }
          if (newest.end === 'ok') expected = newest.key;
          if (apiKey !== expected) fault('apiKey ' + apiKey.slice(-2) + ' in place of ' + expected.slice(-2));
          for (const s of followers) if (s.end !== null && s.end !== newest.end) fault('an older save ended otherwise than the newest');
        }
        // The keyring answers every call it holds at last, stored.
        for (let open = held(); open.length; open = held()) {
          for (const i of open) settle(i, { value: null });
          for (let k = 0; k < 4; k++) await tick();
        }
        if (newest.end === 'ok') expected = newest.key;
        if (apiKey !== expected) fault('apiKey ' + apiKey.slice(-2) + ' in place of ' + expected.slice(-2) + ' at the end');
        if (newest.end === null || followers.some((s) => s.end !== newest.end)) fault('saves left or ended apart');
      }
      return faults.slice(0, 3);
    }, { pending: 'the keyring has not answered yet', over: 'the keyring has not answered within 120 s',
      refused: 'The name is not activatable', before: KEY });
    assert.deepEqual(broken, []);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

// The start-up load answers only after the user pasted a key: the old key of page storage is older
// than that one and is not saved over it.
test('a key pasted while the start-up load waits is not overwritten by the old stored key', { skip }, async () => {
  const OLD = 'sk-oldkey12345678';
  const p = await browser.open('index.html', {
    seed: 3, storage: { mewlark_key: OLD }, answers: { key_load: { hold: true }, key_save: { hold: true } },
  });
  try {
    await p.waitForCall('key_load');
    await p.page.waitForFunction(() => typeof saveKey === 'function');
    const saved = p.page.evaluate(() => saveKey('sk-pastedkey0123'));
    await p.waitForCall('key_save');
    await p.settle(await indexOf(p, 'key_load'), { value: '' });
    await p.page.waitForFunction(() => !keyLoading);
    await p.settle(await indexOf(p, 'key_save'), { value: null });
    await saved;
    assert.deepEqual((await p.calls('key_save')).map((c) => c.args), [{ value: 'sk-pastedkey0123' }]);
    assert.equal(await p.page.evaluate(() => apiKey), 'sk-pastedkey0123');
    assert.equal(await p.page.evaluate(() => localStorage.getItem('mewlark_key')), OLD, 'moved at the next start, if at all');
  } finally {
    await p.close();
  }
});

test('start-up moves the old stored key into the credential store once', { skip }, async () => {
  const OLD = 'sk-oldkey12345678';
  const cases = [
    { name: 'no key stored yet', load: { value: '' }, save: { value: null }, saved: [{ value: OLD }], left: null, pending: false },
    { name: 'a key already stored', load: { value: KEY }, save: { value: null }, saved: [], left: null, pending: false },
    { name: 'the store refuses', load: { error: 'no secret service' }, save: { error: 'no secret service' }, saved: [{ value: OLD }], left: OLD, pending: true },
  ];
  for (const c of cases) {
    const p = await openPage({ storage: { mewlark_key: OLD }, answers: { key_load: c.load, key_save: c.save } });
    try {
      assert.deepEqual((await p.calls('key_save')).map((x) => x.args), c.saved, c.name);
      assert.equal(await p.page.evaluate(() => localStorage.getItem('mewlark_key')), c.left, c.name);
      const logs = (await p.calls('js_log')).map((x) => x.args.msg);
      assert.equal(logs.includes(T.migrationPending), c.pending, c.name);
      assert.ok(!logs.some((m) => m.includes(OLD)), c.name + ': the key is not logged');
    } finally {
      await p.close();
    }
  }
});

test('tool calls make the cat act', { skip }, async () => {
  // Paused: the times checked below would otherwise drift with the real time the steps take.
  const p = await openPage({ clock: { time: Date.now(), paused: true }, answers: { ask_brain: { hold: true } } });
  try {
    const request = await awaitedRequest(p);
    await p.page.evaluate(() => {
      window.__acts = [];
      window.calmCat = () => window.__acts.push('calm');
      window.playEmote = (m) => window.__acts.push('emote ' + m);
      // The pomodoro's own save, watched: what it holds once the tool has saved.
      const save = pomoSave;
      window.pomoSave = () => { save(); window.__acts.push('save ' + JSON.stringify(pomo)); };
    });
    const tool = async (name, args) => {
      await p.page.evaluate(() => { window.__acts.length = 0; });
      await p.emit('llm-tool', { args, name, request });
      return p.page.evaluate(() => window.__acts.slice());
    };
    const now = () => p.page.evaluate(() => Date.now());

    assert.deepEqual(await tool('go_sleep', ''), ['calm']);
    assert.equal(await p.page.evaluate(() => state), 'DROWSY');
    assert.ok((await p.calls('js_log')).some((c) => c.args.msg === T.toolLog + 'go_sleep'));

    const pomodoro = [
      ['{"work":50}', 50, 5],
      ['{"work":40,"rest":10}', 40, 10],
      ['{"work":0,"rest":10}', 25, 10],
      ['not json', 25, 5],
      ['{"work":500,"rest":90}', 180, 60],
      ['{"work":-3,"rest":"x"}', 1, 5],
    ];
    for (const [args, workM, restM] of pomodoro) {
      const t0 = await now();
      const acts = await tool('start_pomodoro', args);
      assert.equal(acts.length, 1, args);
      const rec = JSON.parse(acts[0].slice(5));
      assert.equal(rec.phase, 'work', args);
      assert.deepEqual([rec.workM, rec.restM], [workM, restM], args);
      assert.ok(Math.abs(rec.until - (t0 + workM * 60000)) < 1000, args);
    }
    assert.deepEqual(await tool('stop_pomodoro', '{}'), ['save ' + JSON.stringify({ phase: null, until: (await p.page.evaluate(() => pomo.until)), workM: 1, restM: 5 })]);

    assert.deepEqual(await tool('emote', '{"mood":"love"}'), ['emote love']);
    await p.page.evaluate(() => { quietMode = true; });
    assert.deepEqual(await tool('emote', '{"mood":"cry"}'), [], 'quiet mode plays no emote');
    await p.page.evaluate(() => { quietMode = false; });
    assert.deepEqual(await tool('emote', '{bad'), []);
    assert.deepEqual(await tool('unknown_tool', '{}'), []);

    await tool('minimize_self', '{}');
    await p.waitForCall('window:hide');
    assert.equal((await p.calls('window:show')).length, 0);
    await p.clock.fastForward(60_000);
    await p.waitForCall('window:show');

    await tool('set_reminder', '{"minutes":2,"text":"<i>喝水</i>"}');
    await p.clock.fastForward(119_000);
    assert.notEqual(await bubbleText(p), T.reminderOpen + '<i>喝水</i>' + T.reminderClose);
    await p.clock.fastForward(1_500);
    assert.equal(await bubbleText(p), T.reminderOpen + '<i>喝水</i>' + T.reminderClose);
    await tool('set_reminder', '{"minutes":1}');
    await p.clock.fastForward(61_000);
    assert.equal(await bubbleText(p), T.reminderOpen + T.reminderDefault + T.reminderClose);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a hide by minimize_self is not undone once the window was shown again in between', { skip }, async () => {
  const p = await openPage({ clock: { time: Date.now(), paused: true }, answers: { ask_brain: { hold: true } } });
  try {
    const request = await awaitedRequest(p);
    // The window's visibility as the web view reports it to the page.
    const seen = (state) => p.page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { value: s, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
    const shows = async () => (await p.calls('window:show')).length;
    const hideTool = async () => {
      const before = (await p.calls('window:hide')).length;
      await p.emit('llm-tool', { args: '{}', name: 'minimize_self', request });
      await p.page.waitForFunction((n) => window.__fakeHost.calls.filter((c) => c.name === 'window:hide').length > n, before);
      await seen('hidden');
    };

    // Hidden by the tool, shown and hidden again from the tray: it stays hidden.
    await hideTool();
    await p.clock.fastForward(20_000);
    await seen('visible');
    await p.clock.fastForward(5_000);
    await seen('hidden');
    await p.clock.fastForward(60_000);
    assert.equal(await shows(), 0);

    // Two hides in a row: one show, a minute after the second.
    await hideTool();
    await p.clock.fastForward(30_000);
    await hideTool();
    await p.clock.fastForward(59_000);
    assert.equal(await shows(), 0);
    await p.clock.fastForward(1_500);
    assert.equal(await shows(), 1);
    await seen('visible');
    await p.clock.fastForward(120_000);
    assert.equal(await shows(), 1);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a reminder a page timer cannot hold is not set', { skip }, async () => {
  const p = await openPage({ clock: Date.now(), answers: { ask_brain: { hold: true } } });
  try {
    const request = await awaitedRequest(p);
    for (const minutes of ['0', '-1', '-0.5', '1e400', '"abc"', '35792', 'null']) {
      await p.page.evaluate(() => { document.getElementById('bubble').textContent = ''; });
      await p.emit('llm-tool', { args: '{"minutes":' + minutes + ',"text":"x"}', name: 'set_reminder', request });
      await p.clock.runFor(1000);
      assert.equal(await bubbleText(p), '', 'minutes ' + minutes + ' shows nothing at once');
    }
    // The longest delay a timer holds is 2^31-1 ms: 35791 minutes fit, 35792 do not.
    const delays = await p.page.evaluate(() => [35791, 35792, 1.5, '3'].map((m) => chatRules.reminderDelay(m)));
    assert.deepEqual(delays, [35791 * 60000, null, 90000, 180000]);
  } finally {
    await p.close();
  }
});

test('an older request still streaming changes neither the bubble nor the conversation', { skip }, async () => {
  const p = await openPage({ clock: { time: Date.now(), paused: true }, answers: { ask_brain: { hold: true } } });
  try {
    await openBar(p);
    await p.page.evaluate(() => {
      window.__acts = [];
      window.playEmote = (m) => window.__acts.push('emote ' + m);
    });
    await send(p, 'hello');
    const old = (await p.waitForCall('ask_brain')).request;
    await p.emit('llm-chunk', { request: old, text: '旧1 ' });
    assert.equal(await bubbleText(p), '旧1 ');
    // Past the busy window the next question goes while the first answer still streams.
    await p.clock.fastForward(30_000);
    await send(p, 'again');
    await asked(p, 2);
    const now = await requestOf(p, 1);
    assert.equal(await bubbleText(p), T.thinking);
    await p.emit('llm-chunk', { request: now, text: 'ok:hello' });
    // The old stream goes on to its end and answer; events without the awaited name are not ours.
    const stale = [
      ['llm-chunk', { request: old, text: '旧32 ' }],
      ['llm-chunk', '旧33 '],
      ['llm-chunk', { text: '旧34 ' }],
      ['llm-tool', { args: '{"mood":"love"}', name: 'emote', request: old }],
      ['llm-tool', { args: '{}', name: 'minimize_self', request: old }],
      ['llm-done', { request: old }],
      ['llm-done', true],
    ];
    for (const [event, payload] of stale) await p.emit(event, payload);
    await p.settle(await indexOf(p, 'ask_brain', 0), { value: null });
    assert.equal(await bubbleText(p), 'ok:hello');
    assert.deepEqual(await p.page.evaluate(() => window.__acts), []);
    assert.equal((await p.calls('window:hide')).length, 0);
    assert.equal(await p.page.evaluate(() => llmBusy), true, 'the awaited request still holds the bar');

    // The awaited request's own tool and end; nothing of it after its end.
    await p.emit('llm-tool', { args: '{"mood":"love"}', name: 'emote', request: now });
    assert.deepEqual(await p.page.evaluate(() => window.__acts), ['emote love']);
    await p.emit('llm-done', { request: now });
    assert.equal(await p.page.evaluate(() => llmBusy), false);
    await p.emit('llm-chunk', { request: now, text: ' late' });
    assert.equal(await bubbleText(p), 'ok:hello');
    await send(p, 'third');
    await asked(p, 3);
    const msgs = (await p.calls('ask_brain'))[2].args.messages.slice(1);
    assert.deepEqual(msgs.map((m) => m.role + ':' + m.content), ['user:hello', 'user:again', 'assistant:ok:hello', 'user:third']);

    // An older request's failure changes nothing either.
    await p.clock.fastForward(30_000);
    await send(p, 'fourth');
    await asked(p, 4);
    await p.settle(await indexOf(p, 'ask_brain', 2), { error: 'timed out after 90000 ms' });
    await p.emit('llm-chunk', { request: await requestOf(p, 3), text: '新' });
    assert.equal(await bubbleText(p), '新');
    assert.equal(await p.page.evaluate(() => llmBusy), true);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a character the service cut between events comes joined by the relay and shows whole', { skip }, async () => {
  const p = await openPage({ clock: { time: Date.now(), paused: true }, answers: { ask_brain: { hold: true } } });
  try {
    const request = await awaitedRequest(p);
    // What the relay hands on for "😺😺😺a😺" cut every three UTF-16 units, then a half left alone.
    for (const text of ['😺', '😺😺', 'a😺', '\uFFFD']) await p.emit('llm-chunk', { request, text });
    assert.equal(await bubbleText(p), '😺😺😺a😺\uFFFD');
    await p.emit('llm-done', { request });
    assert.deepEqual(await p.page.evaluate(() => hist.at(-1)), { role: 'assistant', content: '😺😺😺a😺\uFFFD' });
  } finally {
    await p.close();
  }
});

test('a key the error writes back JSON-escaped is masked in the bubble', { skip }, async () => {
  const key = 'sk-ab/cd+ef/0123456789';
  const p = await openPage({ clock: { time: Date.now(), paused: true }, answers: { key_load: { value: key }, ask_brain: { hold: true } } });
  try {
    await openBar(p);
    const escaped = Array.from(key, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')).join('');
    // The last two as a proxy writes the service's error inside its own message: escaped twice,
    // then three times with a lower-case escape.
    const forms = [key, key.replaceAll('/', '\\/'), escaped, 'sk-ab\\u002Fcd+ef/0123456789',
      'sk-ab\\\\/cd\\\\u002Bef\\\\/0123456789', 'sk-ab\\\\\\\\\\\\\\/cd\\\\\\\\u002bef/0123456789'];
    const said = (k) => 'HTTP 401 Unauthorized: {"error":{"message":"Incorrect API key provided: ' + k + '. See docs"}}';
    for (const [i, form] of forms.entries()) {
      await send(p, '在吗' + i);
      await asked(p, i + 1);
      await p.settle(await indexOf(p, 'ask_brain', i), { error: said(form) });
      await p.page.waitForFunction((t) => document.getElementById('bubble').textContent === t,
        T.errorOpen + said('***') + T.errorClose);
    }
    // A key of backslashes against a long run of them: the answer comes, the unread rest masked.
    for (const end of ['y', 'x']) {
      assert.equal(await p.page.evaluate((e) => chatRules.maskKey('401: ' + '\\'.repeat(2000) + e, '\\'.repeat(6) + 'x'), end),
        '401: ***');
    }
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('a long answer in many pieces shows just as the whole answer does, pictures included', { skip }, async () => {
  const p = await openPage({ clock: Date.now(), answers: { ask_brain: { hold: true } } });
  try {
    const request = await awaitedRequest(p);
    // Lines thick with pictures, then long plain stretches with pairs and combining marks.
    const pictures = '喵~ ❤️ 😺 1️⃣ 👩‍💻 e\u0301 ❤️‍🔥 <b>ok</b>\n'.repeat(300);
    const plain = '喵呜 e\u0301 😺 क्ष ok. '.repeat(400) + '\n';
    const answer = (pictures + plain).repeat(4);
    const look = () => p.page.evaluate(() => ({
      text: bubble.textContent,
      pictures: Array.from(bubble.querySelectorAll('span.emo'), (s) => s.textContent),
      other: bubble.querySelectorAll('*:not(span.emo)').length,
    }));
    // The text inside the bubble's padding, at the end (after the scroll the next frame makes) and
    // scrolled to a few places on the way.
    const shots = async () => {
      await p.clock.runFor(17);
      const r = await p.page.locator('#bubble').boundingBox();
      const clip = { x: r.x + 11, y: r.y + 8, width: r.width - 22, height: r.height - 16 };
      const out = [await p.page.screenshot({ clip })];
      for (const at of [0.1, 0.3, 0.55, 0.8]) {
        await p.page.evaluate((f) => { bubble.scrollTop = Math.round(bubble.scrollHeight * f); }, at);
        out.push(await p.page.screenshot({ clip }));
      }
      return out;
    };
    // Pieces of 1 to 5 UTF-16 units: pairs, U+FE0F and joiners cut from their characters.
    const pieces = await p.page.evaluate(([request, answer]) => {
      let n = 0;
      for (let at = 0; at < answer.length; n++) {
        const len = 1 + (n % 5);
        window.__fakeHost.emit('llm-chunk', { request, text: answer.slice(at, at + len) });
        at += len;
      }
      return n;
    }, [request, answer]);
    assert.ok(pieces > 10_000);
    const streamed = await look();
    const streamedShots = await shots();
    await p.page.evaluate((a) => showBubble(a), answer);
    const whole = await look();
    assert.equal(streamed.text, answer);
    assert.deepEqual(streamed, whole);
    assert.equal(whole.pictures.length, 4 * 300 * 2, '❤️ and ❤️‍🔥 in each line');
    const wholeShots = await shots();
    streamedShots.forEach((shot, i) => assert.ok(shot.equals(wholeShots[i]), 'the streamed bubble looks as the whole answer does, view ' + i));
    await p.emit('llm-done', { request });
    assert.equal(await p.page.evaluate(() => hist.at(-1).content), answer);
    assert.deepEqual(p.errors, []);
  } finally {
    await p.close();
  }
});

test('the input prompt follows the breed once a key is there', { skip }, async () => {
  const p = await openPage({ storage: { mewlark_breed: 'devon' } });
  try {
    await p.page.waitForFunction((t) => document.getElementById('chatin').placeholder === t, T.promptDevon);
    await p.page.evaluate(() => applyBreed('classic'));
    assert.equal(await p.page.evaluate(() => document.getElementById('chatin').placeholder), T.promptClassic);
  } finally {
    await p.close();
  }
});
