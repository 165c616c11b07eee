// The page side of the host bridge, run against a fake Qt WebChannel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, pageControls, evalIn, plain, flush, fakeQt } from './harness.mjs';

const BRIDGE = 'src/shell/page_bridge.js';

// The host's table of shell operations as the page receives it: [name, where, argument keys].
const OPS = [
  ['event:listen', 'event.listen', ['event']],
  ['event:unlisten', 'event.unlisten', ['event']],
  ['window:outer_position', 'currentWindow.outerPosition', []],
  ['window:inner_size', 'currentWindow.innerSize', []],
  ['window:current_monitor', 'currentWindow.currentMonitor', []],
  ['window:available_monitors', 'availableMonitors', []],
  ['window:set_position', 'currentWindow.setPosition', ['x', 'y']],
  ['window:set_size', 'currentWindow.setSize', ['width', 'height']],
  ['autostart:enable', 'autostart.enable', []],
];

function bridgeGlobals(qt, label) {
  return { ...qt.globals, __mewlarkLabel: label, __mewlarkOps: OPS, crypto: globalThis.crypto };
}

function bridgePage({ label = 'main', open = true } = {}) {
  const qt = fakeQt();
  const win = loadPage([BRIDGE], { globals: bridgeGlobals(qt, label) });
  if (open) qt.open();
  return { win, qt, host: win.mewlarkHost };
}

// Settles a promise into { ok, value } so pending and settled states can be told apart.
function track(promise) {
  const state = { settled: false };
  promise.then((v) => Object.assign(state, { settled: true, ok: true, value: v }),
    (e) => Object.assign(state, { settled: true, ok: false, value: e }));
  return state;
}

// Listens through the bridge and answers the host's event:listen call; resolves the unlisten.
async function listen(qt, host, name, handler) {
  const p = host.listenEvent(name, handler);
  const call = qt.sent.at(-1);
  assert.equal(call.name, 'event:listen');
  qt.answer(call.id, true, 'null');
  return p;
}

test('calls made before the channel opens are queued, then sent in order', async () => {
  const { qt, host } = bridgePage({ open: false });
  host.invokeCommand('js_log', { msg: 'first' });
  host.currentWindow.setPosition({ x: 10, y: 20 });
  host.invokeCommand('set_interactive', { on: true });
  assert.equal(qt.sent.length, 0, 'nothing reaches the host before the channel is open');

  qt.open();
  assert.deepEqual(qt.sent.map((c) => [c.kind, c.name, c.argsJson]), [
    ['invoke', 'js_log', '{"msg":"first"}'],
    ['shellOp', 'window:set_position', '{"x":10,"y":20}'],
    ['invoke', 'set_interactive', '{"on":true}'],
  ]);
  assert.equal(new Set(qt.sent.map((c) => c.id)).size, 3, 'each call has its own id');

  host.invokeCommand('js_log', { msg: 'after' });
  assert.equal(qt.sent.length, 4, 'once open, calls go out at once');
});

test('answers settle the call with the same id, parsed from JSON', async () => {
  const { qt, host } = bridgePage();
  const a = track(host.invokeCommand('stomach_list'));
  const b = track(host.invokeCommand('nope'));
  const c = track(host.invokeCommand('model_ready'));
  const [ia, ib, ic] = qt.sent.map((s) => s.id);

  // Out of order, with a stray id and a repeated answer that must change nothing.
  qt.answer(ic, true, 'true');
  qt.answer(9999, true, '"stray"');
  qt.answer(ib, false, '"Command nope not found"');
  qt.answer(ia, true, '[{"id":"a","size":2.5}]');
  qt.answer(ia, false, '"late"');
  await flush();

  assert.deepEqual({ ...c }, { settled: true, ok: true, value: true });
  assert.deepEqual({ ...b }, { settled: true, ok: false, value: 'Command nope not found' });
  assert.equal(a.ok, true);
  assert.deepEqual(plain(a.value), [{ id: 'a', size: 2.5 }]);
});

test('arguments cross as JSON text that keeps integers and fractions apart', () => {
  const { qt, host } = bridgePage();
  const cases = [
    [() => host.invokeCommand('open_yarn', { x: 2, y: 2.5 }), 'invoke', 'open_yarn', '{"x":2,"y":2.5}'],
    [() => host.invokeCommand('bat_yarn', { expectedX: -0.125, expectedY: 1e21, direction: -1 }),
      'invoke', 'bat_yarn', '{"expectedX":-0.125,"expectedY":1e+21,"direction":-1}'],
    [() => host.invokeCommand('stomach_list'), 'invoke', 'stomach_list', '{}'],
    [() => host.invokeCommand('eat_file', { paths: ['/tmp/a b', 'ü'] }), 'invoke', 'eat_file', '{"paths":["/tmp/a b","ü"]}'],
    [() => host.currentWindow.setSize({ width: 190, height: 305.5, extra: 1 }), 'shellOp', 'window:set_size', '{"width":190,"height":305.5}'],
    [() => host.currentWindow.outerPosition(), 'shellOp', 'window:outer_position', '{}'],
    [() => host.currentMonitor(), 'shellOp', 'window:current_monitor', '{}'],
    [() => host.availableMonitors(), 'shellOp', 'window:available_monitors', '{}'],
    [() => host.autostart.enable(), 'shellOp', 'autostart:enable', '{}'],
  ];
  for (const [call, kind, name, argsJson] of cases) {
    call();
    const s = qt.sent.at(-1);
    assert.deepEqual([s.kind, s.name, s.argsJson], [kind, name, argsJson], name);
    assert.equal(typeof s.argsJson, 'string');
  }
});

test('listenEvent delivers {event, payload} until unlistened; a throwing handler spares the others', async () => {
  const { win, qt, host } = bridgePage();
  const got = [];
  const unlisten = await listen(qt, host, 'llm-chunk', (e) => got.push(['a', plain(e)]));
  assert.equal(qt.sent.at(-1).argsJson, '{"event":"llm-chunk"}');
  await listen(qt, host, 'llm-chunk', () => { throw new Error('handler broke'); });
  await listen(qt, host, 'llm-chunk', (e) => got.push(['c', e.payload]));
  assert.equal(typeof unlisten, 'function');

  qt.event('llm-chunk', '{"text":"喵","n":2}');
  qt.event('llm-done', 'null');          // nobody listens to it
  qt.event('llm-chunk', '{not json');    // a malformed payload is dropped
  assert.deepEqual(plain(got), [
    ['a', { event: 'llm-chunk', payload: { text: '喵', n: 2 } }],
    ['c', { text: '喵', n: 2 }],
  ]);
  assert.ok(pageControls(win).console.some((l) => l.level === 'error' && /handler broke/.test(String(l.args[0]))),
    'the thrown error is reported to the page console');

  unlisten();
  got.length = 0;
  qt.event('llm-chunk', '7');
  assert.deepEqual(plain(got), [['c', 7]], 'only the unlistened handler stops');
});

test('the host is told to stop sending an event only when its last handler goes', async () => {
  const { qt, host } = bridgePage();
  const first = await listen(qt, host, 'global-cursor', () => {});
  const second = await listen(qt, host, 'global-cursor', () => {});
  const unlistens = () => qt.sent.filter((c) => c.name === 'event:unlisten').map((c) => c.argsJson);

  first();
  first();  // twice: still only one handler gone
  assert.deepEqual(unlistens(), [], 'another handler still wants it');
  second();
  assert.deepEqual(unlistens(), ['{"event":"global-cursor"}']);
});

test('a handler is not kept when the host refuses the listen', async () => {
  const { qt, host } = bridgePage({ label: 'yarn' });
  const got = [];
  const p = track(host.listenEvent('cursor', (e) => got.push(e)));
  qt.answer(qt.sent.at(-1).id, false, '"not allowed"');
  await flush();
  assert.deepEqual({ ...p }, { settled: true, ok: false, value: 'not allowed' });
  qt.event('cursor', '{}');
  assert.equal(got.length, 0);
});

test('listenEvent refuses reserved window: names and non-function handlers without asking the host', async () => {
  const { qt, host } = bridgePage();
  const results = [
    track(host.listenEvent('window:moved', () => {})),
    track(host.listenEvent('window:file-drop', () => {})),
    track(host.listenEvent('tap', 'not a function')),
  ];
  await flush();
  for (const r of results) assert.equal(r.ok, false);
  assert.equal(qt.sent.length, 0);

  // The window's own notifications go through currentWindow instead.
  host.currentWindow.onMoved(() => {});
  assert.deepEqual([qt.sent[0].name, qt.sent[0].argsJson], ['event:listen', '{"event":"window:moved"}']);
});

test('mewlarkHost cannot be replaced or altered by the page', () => {
  const { win, host } = bridgePage({ label: 'poop1712345678901' });
  const d = Object.getOwnPropertyDescriptor(win, 'mewlarkHost');
  assert.equal(d.writable, false);
  assert.equal(d.configurable, false);

  assert.throws(() => evalIn(win, "'use strict'; window.mewlarkHost = {};"), { name: 'TypeError' });
  evalIn(win, 'window.mewlarkHost.invokeCommand = null; window.mewlarkHost.currentWindow.label = "main";');
  assert.equal(win.mewlarkHost, host);
  assert.equal(typeof host.invokeCommand, 'function');
  assert.equal(host.currentWindow.label, 'poop1712345678901', 'the label comes from the host');
  assert.ok(Object.isFrozen(host.autostart));
});

test('loading the bridge a second time keeps the first one', () => {
  const qt = fakeQt();
  const win = loadPage([BRIDGE, BRIDGE], { globals: bridgeGlobals(qt, 'main') });
  qt.open();
  win.mewlarkHost.invokeCommand('js_log', { msg: 'x' });
  assert.equal(qt.sent.length, 1);
});

test("a window's label is the host's once the channel is open, even under an earlier window's script", () => {
  // The bridge script of a closed window may run first in a new one and leave its own label behind.
  const qt = fakeQt({ label: 'poop1712345678902' });
  const win = loadPage([BRIDGE], { globals: bridgeGlobals(qt, 'poop1712345678901') });
  assert.equal(win.mewlarkHost.currentWindow.label, 'poop1712345678901', 'the injected label until then');
  qt.open();
  assert.equal(win.mewlarkHost.currentWindow.label, 'poop1712345678902');
  assert.ok(Object.isFrozen(win.mewlarkHost.currentWindow));
});

test('an answer meant for an earlier load of the page settles nothing in the new one', async () => {
  const before = bridgePage();
  before.host.invokeCommand('js_log', { msg: 'old' });
  const oldId = before.qt.sent[0].id;
  const after = bridgePage();  // the same window after a reload: a new document, a new bridge
  const p = track(after.host.invokeCommand('stomach_list'));
  const newId = after.qt.sent[0].id;
  assert.notEqual(newId, oldId);
  after.qt.answer(oldId, true, '"late answer of the old page"');
  await flush();
  assert.equal(p.settled, false);
  after.qt.answer(newId, true, '[]');
  await flush();
  assert.deepEqual({ ...p, value: plain(p.value) }, { settled: true, ok: true, value: [] });
});

test('arguments JSON cannot carry still make a call the host answers, or a rejection', async () => {
  const { qt, host } = bridgePage();
  host.invokeCommand('js_log', () => 1);
  host.invokeCommand('js_log', Symbol('s'));
  assert.deepEqual(qt.sent.map((c) => c.argsJson), ['null', 'null'], 'sent as no arguments, never as nothing');
  const cyclic = {};
  cyclic.self = cyclic;
  const results = [track(host.invokeCommand('js_log', cyclic)), track(host.invokeCommand('js_log', { n: 1n }))];
  await flush();
  for (const r of results) {
    assert.equal(r.settled, true);
    assert.equal(r.ok, false);
    assert.equal(typeof r.value, 'string');
  }
  assert.equal(qt.sent.length, 2, 'nothing unsendable reaches the host');
});

test('window operations pass on only their own keys, and nothing when given nothing', () => {
  const { qt, host } = bridgePage();
  host.currentWindow.setPosition({ x: 1e12, y: -1, z: 3 });
  host.currentWindow.setPosition();
  host.currentWindow.setSize(null);
  assert.deepEqual(qt.sent.map((c) => [c.name, c.argsJson]), [
    ['window:set_position', '{"x":1000000000000,"y":-1}'],
    ['window:set_position', '{}'],
    ['window:set_size', '{}'],
  ]);
});
