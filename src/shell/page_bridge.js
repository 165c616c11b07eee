// Host bridge for pages, injected before any page script. Calls cross as JSON text so numbers keep
// their kind; answers come back by call id. Pages can listen to events but never emit them.
// The shell's operations come from the host's table (window.__mewlarkOps: [name, where, keys]).
(function () {
  'use strict';
  if (window.mewlarkHost) return;
  const label = window.__mewlarkLabel || '';
  const table = Array.isArray(window.__mewlarkOps) ? window.__mewlarkOps : [];
  // Call ids are unique to this document, so an answer meant for an earlier load of the page
  // settles nothing here.
  const load = Array.from(crypto.getRandomValues(new Uint32Array(4)), function (n) {
    return n.toString(16).padStart(8, '0');
  }).join('');
  let nextId = 1;
  let host = null;
  const queue = [];
  const pending = new Map();
  const listeners = new Map();

  function send(kind, name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    // A value JSON cannot carry (a function, a symbol) goes as no arguments.
    if (text === undefined) text = 'null';
    return new Promise(function (resolve, reject) {
      const id = load + ':' + nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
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

  // The table's operations, grouped by where they are exposed ("currentWindow.setSize").
  const groups = { '': {} };
  for (const row of table) {
    const op = row[0], where = String(row[1]), keys = row[2] || [];
    const dot = where.lastIndexOf('.');
    const group = dot < 0 ? '' : where.slice(0, dot);
    const method = where.slice(dot + 1);
    (groups[group] || (groups[group] = {}))[method] = function (a) {
      try {
        if (!keys.length) return send('shellOp', op);
        const picked = {};
        for (const k of keys) picked[k] = a == null ? undefined : a[k];
        return send('shellOp', op, picked);
      } catch (e) {
        return Promise.reject(String(e && e.message ? e.message : e));
      }
    };
  }
  const events = groups.event || {};
  function unavailable() { return Promise.reject('not available'); }

  function addListener(name, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = function (e) { handler(e); };
    set.add(entry);
    // The host stops sending an event once no handler here wants it.
    const drop = function () {
      if (set.delete(entry) && set.size === 0) (events.unlisten || unavailable)({ event: name }).catch(function () {});
    };
    return (events.listen || unavailable)({ event: name }).then(
      function () { return drop; },
      function (e) { set.delete(entry); throw e; });
  }

  const win = groups.currentWindow || {};
  // The host's own word once the channel is open: a page may also get the injected script of a
  // window closed before it, and whichever ran first set the label seen here.
  const currentWindow = Object.assign({}, win, {
    onMoved: function (h) { return addListener('window:moved', h); },
    onFileDragEnter: function (h) { return addListener('window:file-drag-enter', h); },
    onFileDrop: function (h) { return addListener('window:file-drop', h); },
  });
  Object.defineProperty(currentWindow, 'label', {
    get: function () { return host && typeof host.label === 'string' ? host.label : label; },
    enumerable: true,
  });
  Object.freeze(currentWindow);

  Object.defineProperty(window, 'mewlarkHost', {
    value: Object.freeze(Object.assign({}, groups[''], {
      invokeCommand: function (name, args) { return send('invoke', String(name), args); },
      listenEvent: function (name, handler) {
        if (String(name).indexOf('window:') === 0) return Promise.reject('reserved event name');
        return addListener(String(name), handler);
      },
      currentWindow: currentWindow,
      currentMonitor: win.currentMonitor || unavailable,
      autostart: Object.freeze(Object.assign({}, groups.autostart)),
    })),
    enumerable: true,
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    host = channel.objects.host;
    host.answered.connect(onAnswer);
    host.hostEvent.connect(onEvent);
    queue.splice(0).forEach(function (go) { go(); });
  });
})();
