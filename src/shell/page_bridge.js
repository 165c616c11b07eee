// Host bridge for pages, injected before any page script. Calls cross as JSON text so numbers keep
// their kind; answers come back by call id. Pages can listen to events but never emit them.
(function () {
  'use strict';
  if (window.mewlarkHost) return;
  const label = window.__mewlarkLabel || '';
  let nextId = 1;
  let host = null;
  const queue = [];
  const pending = new Map();
  const listeners = new Map();

  function send(kind, name, args) {
    return new Promise(function (resolve, reject) {
      const id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      const text = JSON.stringify(args === undefined ? {} : args);
      const go = function () { host[kind](name, text, id); };
      if (host) go(); else queue.push(go);
    });
  }

  function onAnswer(id, ok, json) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let value = null;
    try { value = JSON.parse(json); } catch (e) { value = json; }
    (ok ? p.resolve : p.reject)(value);
  }

  function onEvent(name, json) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let payload;
    try { payload = JSON.parse(json); } catch (e) { return; }
    for (const handler of Array.from(set)) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    }
  }

  function addListener(name, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = function (e) { handler(e); };
    set.add(entry);
    // The host stops sending an event once no handler here wants it.
    const drop = function () {
      if (set.delete(entry) && set.size === 0) op('event:unlisten', { event: name }).catch(function () {});
    };
    return send('shellOp', 'event:listen', { event: name }).then(
      function () { return drop; },
      function (e) { set.delete(entry); throw e; });
  }

  function op(name, args) { return send('shellOp', name, args); }

  const currentWindow = Object.freeze({
    label: label,
    outerPosition: function () { return op('window:outer_position'); },
    innerSize: function () { return op('window:inner_size'); },
    outerSize: function () { return op('window:outer_size'); },
    scaleFactor: function () { return op('window:scale_factor'); },
    isVisible: function () { return op('window:is_visible'); },
    currentMonitor: function () { return op('window:current_monitor'); },
    setPosition: function (p) { return op('window:set_position', { x: p.x, y: p.y }); },
    setSize: function (s) { return op('window:set_size', { width: s.width, height: s.height }); },
    show: function () { return op('window:show'); },
    hide: function () { return op('window:hide'); },
    setFocus: function () { return op('window:set_focus'); },
    startDragging: function () { return op('window:start_dragging'); },
    onMoved: function (h) { return addListener('window:moved', h); },
    onFileDragEnter: function (h) { return addListener('window:file-drag-enter', h); },
    onFileDrop: function (h) { return addListener('window:file-drop', h); },
  });

  Object.defineProperty(window, 'mewlarkHost', {
    value: Object.freeze({
      invokeCommand: function (name, args) { return send('invoke', String(name), args); },
      listenEvent: function (name, handler) {
        if (String(name).indexOf('window:') === 0) return Promise.reject('reserved event name');
        return addListener(String(name), handler);
      },
      currentWindow: currentWindow,
      currentMonitor: function () { return op('window:current_monitor'); },
      availableMonitors: function () { return op('window:available_monitors'); },
      autostart: Object.freeze({
        enable: function () { return op('autostart:enable'); },
        disable: function () { return op('autostart:disable'); },
        isEnabled: function () { return op('autostart:is_enabled'); },
      }),
    }),
    enumerable: true,
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.host;
    host.answered.connect(onAnswer);
    host.hostEvent.connect(onEvent);
    queue.splice(0).forEach(function (go) { go(); });
  });
})();
