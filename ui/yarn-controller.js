// The yarn window: shows the rolling ball, runs its physics frame by frame, lets the user grab and
// throw it, and keeps the host told where it is. The pointer comes from the host's `yarn-input`,
// because it is usually far outside this 56 x 56 window.
(function (root) {
  'use strict';

  var REPORT_MS = 50;
  var QUIET_REPORT_MS = 500;
  var RELEASE_GRACE_MS = 50;
  var CENTER = 28;  // the ball's centre in the window, CSS px

  function fin(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // opts: host (mewlarkHost), physics, atlas, ball, crop, frame (elements), image (the sheet
  // <img>), now(), requestFrame(fn), cancelFrame(id), log(...)
  function create(opts) {
    var host = opts.host;
    var physics = opts.physics;
    var atlas = opts.atlas;
    var ball = opts.ball;
    var crop = opts.crop;
    var frameEl = opts.frame;
    var now = opts.now;
    var log = opts.log || function () {};

    var s = {
      world: null,
      visible: false,
      mouse: { x: 0, y: 0, down: false },
      frameRequest: 0,
      lastTime: 0,
      lastReport: -Infinity,
      environment: '',
      sawDown: false,
      pendingMove: null,
      moving: false,
      lastPlaced: '',
      generation: 0,
      grabbedAt: 0,
      placedCenter: { x: 0, y: 0 },
    };

    function call(name, args, what) {
      return host.invokeCommand(name, args).catch(function (e) {
        log(what || name, e);
        throw e;
      });
    }
    function quiet(p) {
      p.catch(function () {});
    }

    function showBall(on) {
      ball.hidden = !on;
    }

    function cancelFrame() {
      if (s.frameRequest) opts.cancelFrame(s.frameRequest);
      s.frameRequest = 0;
    }

    function imageReady() {
      var img = opts.image;
      if (!img || (img.complete && img.naturalWidth > 0)) return Promise.resolve();
      if (typeof img.decode === 'function') return img.decode().catch(function () {});
      return new Promise(function (done) {
        img.addEventListener('load', done, { once: true });
        img.addEventListener('error', done, { once: true });
      });
    }

    function reset(payload) {
      var p = payload || {};
      var version = ++s.generation;
      s.visible = false;
      showBall(false);
      cancelFrame();
      s.pendingMove = null;
      return imageReady().then(function () {
        if (s.generation !== version) return;  // a newer reset or a hide came meanwhile
        s.world = physics.create({ x: p.x, y: p.y, scale: p.scale || 1, radius: 16, areas: p.areas });
        s.environment = JSON.stringify({ scale: s.world.scale, areas: s.world.areas });
        s.mouse = p.mouse ? { x: p.mouse.x, y: p.mouse.y, down: !!p.mouse.down } : { x: p.x, y: p.y, down: false };
        s.sawDown = false;
        s.lastPlaced = '';
        s.placedCenter = { x: p.x, y: p.y };
        s.lastReport = -Infinity;
        s.visible = true;
        showBall(true);
        quiet(call('set_yarn_dragging', { dragging: false }));
        draw();
        report(true);
        wake();
      });
    }

    function draw() {
      var w = s.world;
      if (!w) return;
      var pose = physics.sprite(w);
      var f = atlas.frames[pose.direction][pose.frame];
      var r = f.rect;
      var a = f.anchor;
      var k = atlas.displayScale;
      crop.style.left = 24 + (r[0] - a[0]) * k + 'px';
      crop.style.top = 24 + (r[1] - a[1]) * k + 'px';
      crop.style.width = r[2] * k + 'px';
      crop.style.height = r[3] * k + 'px';
      frameEl.style.width = atlas.width * k + 'px';
      frameEl.style.height = atlas.height * k + 'px';
      frameEl.style.left = -r[0] * k + 'px';
      frameEl.style.top = -r[1] * k + 'px';
      ball.dataset.held = String(w.held);
      ball.dataset.direction = pose.direction;
      ball.dataset.frame = String(pose.frame);
      ball.dataset.sleeping = String(w.sleeping);
      var key = Math.floor(w.x + 0.5) + ',' + Math.floor(w.y + 0.5);
      if (key !== s.lastPlaced) {
        s.lastPlaced = key;
        s.pendingMove = { x: w.x, y: w.y };
        flushMove();
      }
    }

    // At most one move in flight; only the latest position waiting behind it is sent.
    function flushMove() {
      if (s.moving) return;
      s.moving = true;
      (function next() {
        if (!s.pendingMove || !s.visible) {
          s.moving = false;
          return;
        }
        var to = s.pendingMove;
        s.pendingMove = null;
        host.invokeCommand('move_yarn', { x: to.x, y: to.y }).then(function () {
          s.placedCenter = to;
          next();
        }, function (e) {
          log('Cannot move yarn', e);
          s.moving = false;
        });
      })();
    }

    function wake() {
      if (!s.visible || s.frameRequest) return;
      s.lastTime = now();
      s.frameRequest = opts.requestFrame(tick);
    }

    function tick() {
      s.frameRequest = 0;
      if (!s.visible || !s.world) return;
      var t = now();
      physics.step(s.world, Math.max(0, t - s.lastTime));
      s.lastTime = t;
      draw();
      report(false);
      if (!s.world.sleeping || s.world.held) s.frameRequest = opts.requestFrame(tick);
      else report(true);  // it just fell asleep
    }

    function report(force) {
      var w = s.world;
      if (!w) return;
      var t = now();
      if (!force && t - s.lastReport < REPORT_MS) return;
      s.lastReport = t;
      quiet(call('yarn_state', { payload: { x: w.x, y: w.y, vx: w.vx, vy: w.vy, held: w.held, visible: s.visible } }));
    }

    function updateEnvironment(p) {
      var w = s.world;
      var next = {
        scale: p.scale || w.scale,
        areas: (Array.isArray(p.areas) ? p.areas : w.areas).map(function (a) {
          return { x: a.x, y: a.y, width: a.width, height: a.height };
        }),
      };
      var text = JSON.stringify(next);
      if (text === s.environment) return;
      s.environment = text;
      physics.setEnvironment(w, next);
      wake();
    }

    function input(payload) {
      var p = payload || {};
      s.mouse = { x: p.x, y: p.y, down: !!p.down };
      if (!s.visible || !s.world) return;
      updateEnvironment(p);
      var t = now();
      if (s.world.held) {
        physics.drag(s.world, { x: p.x, y: p.y, time: t });
        if (s.mouse.down) s.sawDown = true;
        if (!s.mouse.down && (s.sawDown || t - s.grabbedAt > RELEASE_GRACE_MS)) return release(false);
        draw();
        report(false);
        wake();
        return;
      }
      if (t - s.lastReport >= QUIET_REPORT_MS) report(true);
    }

    function grab(ev) {
      if (ev.button !== 0 || !s.visible || !s.world) return;
      ev.preventDefault();
      var k = s.world.scale;
      var point = {
        x: s.placedCenter.x + (ev.clientX - CENTER) * k,
        y: s.placedCenter.y + (ev.clientY - CENTER) * k,
      };
      s.grabbedAt = now();
      s.mouse = { x: point.x, y: point.y, down: true };
      physics.grab(s.world, { x: point.x, y: point.y, time: s.grabbedAt });
      s.sawDown = false;
      try {
        if (ev.target && ev.target.setPointerCapture) ev.target.setPointerCapture(ev.pointerId);
      } catch (e) {
        // capture is a nicety; samples come from the host anyway
      }
      quiet(call('set_yarn_dragging', { dragging: true }));
      draw();
      report(true);
      wake();
    }

    function release(cancel) {
      if (!s.world || !s.world.held) return;
      physics.release(s.world, { x: s.mouse.x, y: s.mouse.y, time: now() }, cancel);
      s.sawDown = false;
      quiet(call('set_yarn_dragging', { dragging: false }));
      draw();
      report(true);
      wake();
    }

    function bat(payload) {
      var p = payload || {};
      var w = s.world;
      if (!s.visible || !w || w.held || !fin(p.x) || !fin(p.y)) return;
      if (Math.hypot(w.x - p.x, w.y - p.y) > 48 * w.scale) return;
      if (physics.bat(w, p.direction)) {
        draw();
        report(true);
        wake();
      }
    }

    function hide() {
      ++s.generation;
      if (s.world && s.world.held) release(true);
      s.visible = false;
      showBall(false);
      s.pendingMove = null;
      s.lastPlaced = '';
      cancelFrame();
      report(true);
    }

    function close(ev) {
      if (ev && ev.preventDefault) ev.preventDefault();
      hide();
      quiet(call('close_yarn', {}));
    }

    function start() {
      return host.listenEvent('yarn-input', function (e) { input(e.payload); })
        .then(function () { return host.listenEvent('yarn-bat', function (e) { bat(e.payload); }); })
        .then(function () { return host.listenEvent('yarn-reset', function (e) { return reset(e.payload); }); })
        .then(function () { return host.listenEvent('yarn-hidden', function () { hide(); }); })
        .then(function () { return host.invokeCommand('yarn_ready', {}); })
        .then(function (answer) { return reset(answer); })
        .catch(function (e) { log('Cannot initialize yarn', e); });
    }

    return {
      state: s, start: start, reset: reset, input: input, grab: grab, release: release,
      bat: bat, hide: hide, close: close, tick: tick,
    };
  }

  // Wires a controller to the yarn page's elements and the real clock.
  function boot(doc, win) {
    var ball = doc.getElementById('ball');
    var c = create({
      host: win.mewlarkHost,
      physics: win.MewlarkYarnPhysics,
      atlas: win.MewlarkYarnAtlas,
      ball: ball,
      crop: doc.getElementById('crop'),
      frame: doc.getElementById('yarnFrame'),
      image: doc.getElementById('yarnFrame'),
      now: function () { return win.performance.now(); },
      requestFrame: function (fn) { return win.requestAnimationFrame(fn); },
      cancelFrame: function (id) { win.cancelAnimationFrame(id); },
      log: function () { win.console.error.apply(win.console, arguments); },
    });
    ball.addEventListener('pointerdown', c.grab);
    ball.addEventListener('pointercancel', function () { c.release(true); });
    doc.addEventListener('pointerup', function () { c.release(false); });
    win.addEventListener('blur', function () { c.release(true); });
    doc.addEventListener('contextmenu', c.close);
    doc.addEventListener('keydown', function (e) { if (e.key === 'Escape') c.close(e); });
    doc.addEventListener('dragstart', function (e) { e.preventDefault(); });
    c.start();
    return c;
  }

  var api = { create: create, boot: boot };
  root.MewlarkYarnController = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
