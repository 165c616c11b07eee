// The voice controls on the real main page with a fake host: start-up order and restore, the menu
// switch with the first-use model download, push-to-talk hints, recognized text to the chat, reports.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startBrowser, chromiumMissing, pageTests, UI } from './harness.mjs';

const missing = chromiumMissing();
let browser;
before(async () => { if (!missing) browser = await startBrowser(); });
after(async () => { await browser?.close(); });
const test = pageTests();

// Stand-ins for the chat bar, which another page part owns: they record what the voice side asks
// of it. The menu item is the real menu's.
const STUBS = '<script>window.__chat = [];'
  + 'function openChat() { chatOpen = true; window.__chat.push("open"); }'
  + 'function sendChat() { const i = document.getElementById("chatin"); window.__chat.push("send:" + i.value); i.value = ""; }'
  + '</script>';
const INDEX = fs.readFileSync(path.join(UI, 'index.html'), 'utf8').replace('<script src="main/start.js">', STUBS + '<script src="main/start.js">');

async function openMain(opts = {}) {
  const p = await browser.open('index.html', { files: { '/index.html': INDEX }, ...opts });
  await p.waitForCall('event:listen', (a) => a.event === 'asr-state');
  return p;
}
const ev = (p, src, arg) => p.page.evaluate(src, arg);
const bubbleText = (p) => ev(p, () => (getComputedStyle(bubble).display === 'none' ? null : bubble.textContent));
const waitBubble = (p, t) => p.page.waitForFunction((x) => bubble.textContent === x && bubble.style.display === 'block', t);
const stored = (p) => ev(p, () => localStorage.getItem('mewlark_asr'));
// Errors of this area's scripts only: the scene's own timers are not under test here.
const ownErrors = (p) => p.errors.filter((e) => /main\/(voice|update)\.js/.test(e));
const names = async (p, n) => (await p.calls(n)).length;
// The voice item chosen in the open context menu.
const chooseAsr = (p) => ev(p, async () => { await openCtx(); document.getElementById('miAsr').click(); });

const ON = ['🎤 语音开了!按住 ', ' 键对我说话,松开我就听懂喵~'];

test('start-up: key sent, listeners, then the restore; "1" restores listening when the model is there', { skip: missing ?? false }, async () => {
  const p = await openMain({
    storage: { mewlark_asr: '1', mewlark_ptt: 'F8' },
    answers: { model_ready: { value: true }, start_listen: { value: 'listening' } },
  });
  try {
    const seq = (await p.calls()).map((c) => (c.name === 'event:listen' ? 'listen ' + c.args.event : c.name === 'js_log' ? 'log ' + c.args.msg : c.name))
      .filter((s) => /^(set_ptt_key|model_ready|start_listen|listen (model-progress|ptt-state|asr-text|asr-state)|log asr)/.test(s));
    assert.deepEqual(seq, ['set_ptt_key', 'listen model-progress', 'listen ptt-state', 'listen asr-text', 'listen asr-state',
      'model_ready', 'start_listen', 'log ' + 'asr auto-on']);
    assert.deepEqual((await p.calls('set_ptt_key'))[0].args, { key: 'F8' });
    assert.equal(await ev(p, () => asrOn), true);
    assert.equal(await bubbleText(p), null, 'the restore shows nothing');
  } finally { await p.close(); }
});

// Every listen request crosses to the host and back before it takes effect, as over the real
// channel; the worker's reports follow start_listen's answer at once.
test('a restored listening whose worker fails at once leaves voice off', { skip: missing ?? false }, async () => {
  const p = await browser.open('index.html', {
    files: { '/index.html': INDEX },
    storage: { mewlark_asr: '1' },
    answers: { model_ready: { value: true }, start_listen: { hold: true }, 'event:listen': { hold: true } },
  });
  try {
    const start = await (await p.page.waitForFunction(() => {
      const host = window.__fakeHost;
      window.__listensAnswered = window.__listensAnswered || new Set();
      host.calls.forEach((c, i) => {
        if (c.name === 'event:listen' && !__listensAnswered.has(i)) {
          __listensAnswered.add(i);
          host.settle(i, { value: null });
        }
      });
      const i = host.calls.findIndex((c) => c.name === 'start_listen');
      return i < 0 ? undefined : i;
    }, null, { polling: 20 })).jsonValue();
    await p.settle(start, { value: 'listening' });
    await p.emit('asr-state', 'listening');
    await p.emit('asr-state', 'error: ' + '识别器初始化: Failed to create recognizer');
    await p.emit('asr-state', 'stopped');
    assert.equal(await ev(p, () => asrOn), false);
    assert.equal(await bubbleText(p), '耳朵出问题了…' + ' ' + '识别器初始化: Failed to create recognizer');
    assert.equal(await stored(p), '1', 'the next start tries again');
    assert.ok((await p.calls('js_log')).some((c) => c.args.msg === 'asr auto-on'));
  } finally { await p.close(); }
});

test('restore does nothing without "1", without the model, or when every voice call fails', { skip: missing ?? false }, async () => {
  const cases = [
    [{}, { model_ready: { value: true } }, 'Grave', 0],
    [{ mewlark_asr: '1', mewlark_ptt: '' }, { model_ready: { value: false } }, 'Grave', 1],
    [{ mewlark_asr: '1' }, { set_ptt_key: { error: 'x' }, model_ready: { error: 'x' } }, 'Grave', 1],
  ];
  for (const [storage, answers, key, readies] of cases) {
    const p = await openMain({ storage, answers });
    try {
      assert.equal((await p.calls('set_ptt_key'))[0].args.key, key);
      assert.equal(await names(p, 'model_ready'), readies);
      assert.equal(await names(p, 'start_listen'), 0);
      assert.equal(await names(p, 'download_asr_model'), 0, 'never downloads at start-up');
      assert.equal(await ev(p, () => asrOn), false);
      assert.deepEqual(ownErrors(p), []);
    } finally { await p.close(); }
  }
});

test('the menu switch with the model present, then off; the key label in the texts', { skip: missing ?? false }, async () => {
  for (const [key, label] of [['Grave', '~'], ['RControl', '右Ctrl'], ['Pause', 'Pause']]) {
    const p = await openMain({ storage: { mewlark_ptt: key }, answers: { model_ready: { value: true }, start_listen: { value: 'already' } } });
    try {
      await chooseAsr(p);
      await waitBubble(p, ON[0] + label + ON[1]);
      assert.equal(await ev(p, () => asrOn), true, '"already" counts as on');
      assert.equal(await stored(p), '1');
      assert.equal(await ev(p, () => pttLbl()), label);
      assert.equal(await ev(p, () => ctxOpen), false, 'the menu closes');
      // Off again with Enter on the focused item, as the menu's keys choose it.
      await ev(p, async () => {
        await openCtx();
        const it = document.getElementById('miAsr');
        it.focus();
        it.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      });
      await waitBubble(p, '不听啦,有事打字喵~');
      assert.equal(await names(p, 'stop_listen'), 1);
      assert.equal(await ev(p, () => asrOn), false);
      assert.equal(await stored(p), '0');
    } finally { await p.close(); }
  }
});

test('first use downloads the model with progress in the bubble; a second click waits', { skip: missing ?? false }, async () => {
  const p = await openMain({ answers: { model_ready: { value: false }, download_asr_model: { hold: true }, start_listen: { value: 'listening' } } });
  try {
    await chooseAsr(p);
    await waitBubble(p, '🎤 语音需要先下载模型(约 230MB,只下这一次)…');
    const pct = (n) => '⬇ 正在下载语音模型 ' + n + '%(约 230MB,首次用一次就好)…';
    await p.emit('model-progress', { downloaded: 0, file: 'model.int8.onnx', total: 0 });
    assert.equal(await bubbleText(p), '🎤 语音需要先下载模型(约 230MB,只下这一次)…', 'total 0 shows nothing');
    await p.emit('model-progress', { downloaded: 171966464, file: 'model.int8.onnx', total: 241172480 });
    assert.equal(await bubbleText(p), pct(71));
    await p.emit('model-progress', { downloaded: 2000, file: 'tokens.txt', total: 315000 });
    assert.equal(await bubbleText(p), pct(0), 'the second file starts again');

    await chooseAsr(p);
    await waitBubble(p, '模型还在下载中,稍等喵~');
    assert.equal(await names(p, 'download_asr_model'), 1);

    const idx = (await p.calls()).findIndex((c) => c.name === 'download_asr_model');
    await p.settle(idx, { value: true });
    await waitBubble(p, '🎤 语音开了!按住 ' + '~' + ' 键对我说话喵~');
    assert.equal(await names(p, 'start_listen'), 1);
    assert.equal(await stored(p), '1');
    assert.equal(await ev(p, () => [asrOn, dlBusy].join()), 'true,false');
  } finally { await p.close(); }
});

test('failures show their texts cut to 70 and 60 characters', { skip: missing ?? false }, async () => {
  const long = '错'.repeat(10) + 'x'.repeat(100);
  const p = await openMain({ answers: { model_ready: { value: false }, download_asr_model: { error: long } } });
  try {
    await chooseAsr(p);
    await waitBubble(p, '模型下载失败(' + long.slice(0, 70) + '),稍后再试喵~');
    assert.equal(await ev(p, () => [asrOn, dlBusy].join()), 'false,false');
    assert.equal(await stored(p), null);
    // Turned on, then stop_listen fails: the menu's own failure text.
    await p.setAnswer('model_ready', { value: true });
    await p.setAnswer('start_listen', { value: 'listening' });
    await chooseAsr(p);
    await waitBubble(p, ON[0] + '~' + ON[1]);
    await p.setAnswer('stop_listen', { error: long });
    await chooseAsr(p);
    await waitBubble(p, '语音暂时用不了(' + long.slice(0, 60) + '),先双击我打字吧喵~');
    // A failing start_listen with the model present reaches the same text.
    await ev(p, () => { asrOn = false; });
    await p.setAnswer('start_listen', { error: 'no input device' });
    await chooseAsr(p);
    await waitBubble(p, '语音暂时用不了(' + 'no input device' + '),先双击我打字吧喵~');
  } finally { await p.close(); }
});

test('push-to-talk: hint on press while on, nothing while off or on release', { skip: missing ?? false }, async () => {
  const p = await openMain({ storage: { mewlark_ptt: 'F4' } });
  try {
    await p.emit('ptt-state', true);
    assert.equal(await ev(p, () => pttDown), false, 'ignored while off');
    assert.equal(await bubbleText(p), null);
    await ev(p, () => { asrOn = true; });
    await p.emit('ptt-state', true);
    assert.equal(await ev(p, () => pttDown), true);
    assert.equal(await bubbleText(p), '🎤 我听着…(松开 ' + 'F4' + ' 结束)');
    await ev(p, () => { bubble.textContent = 'before'; });
    await p.emit('ptt-state', false);
    assert.equal(await ev(p, () => pttDown), false);
    assert.equal(await bubbleText(p), 'before');
  } finally { await p.close(); }
});

test('recognized text goes to the chat as the user message; blanks are ignored', { skip: missing ?? false }, async () => {
  const p = await openMain();
  try {
    await p.emit('asr-text', '   \n ');
    await p.emit('asr-text', '  明天早上八点叫我 <b>起床</b>  ');
    await p.page.waitForFunction(() => window.__chat.some((x) => x.startsWith('send:')));
    await p.emit('asr-text', 'second');
    await p.page.waitForFunction(() => window.__chat.filter((x) => x.startsWith('send:')).length === 2);
    assert.deepEqual(await ev(p, () => window.__chat), ['open', 'send:明天早上八点叫我 <b>起床</b>', 'send:second'],
      'the bar opens once, while it is closed; text is trimmed; listening need not be on');
  } finally { await p.close(); }
});

test('worker reports: an error turns voice off with its message cut, "stopped" off, "listening" logged', { skip: missing ?? false }, async () => {
  const p = await openMain({ answers: { model_ready: { value: true }, start_listen: { value: 'listening' } } });
  try {
    await chooseAsr(p);
    await p.page.waitForFunction(() => asrOn);
    await ev(p, () => { pttDown = true; });
    const msg = 'capture: ' + 'y'.repeat(120);
    await p.emit('asr-state', 'error: ' + msg);
    assert.equal(await bubbleText(p), '耳朵出问题了…' + ' ' + msg.slice(0, 83));
    assert.equal(await ev(p, () => [asrOn, pttDown].join()), 'false,false');
    assert.equal(await stored(p), '1', 'a failing worker leaves the stored switch on');
    await chooseAsr(p);
    await p.page.waitForFunction(() => asrOn);
    assert.equal(await names(p, 'start_listen'), 2, 'the next click starts a new listening');

    await p.emit('asr-state', 'listening');
    await p.waitForCall('js_log', (a) => a.msg === 'asr listening');
    await p.emit('asr-state', 'stopped');
    assert.equal(await ev(p, () => asrOn), false);
    assert.deepEqual(ownErrors(p), []);
  } finally { await p.close(); }
});
