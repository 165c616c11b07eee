// The yarn ball: fixed-step physics over the union of every monitor's work area, in physical
// desktop px. Where two work areas touch there is no wall, so the ball rolls from one to the next.
(function (root) {
  'use strict';

  var STEP = 1 / 240;
  var LONGEST_FRAME_MS = 100;
  var THROW_WINDOW_MS = 100;
  var STALE_THROW_MS = 120;
  var RESTITUTION = 0.58;
  var SLEEP_DELAY = 0.2;
  var TOL = 1e-6;
  var DEFAULT_AREA = { x: 0, y: 0, width: 1920, height: 1080 };

  function fin(v) {
    return typeof v === 'number' && isFinite(v);
  }
  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }
  function directionOf(dx, dy) {
    if (Math.abs(dx) >= Math.abs(dy)) return dx < 0 ? 'left' : 'right';
    return dy < 0 ? 'up' : 'down';
  }
  function inWorld(areas, x, y) {
    for (var i = 0; i < areas.length; i++) {
      var a = areas[i];
      if (x >= a.x && x <= a.x + a.width && y >= a.y && y <= a.y + a.height) return true;
    }
    return false;
  }

  // The outline of the union: each area side cut where other areas begin or end, keeping the
  // pieces with no area just outside them.
  function exposedEdges(areas) {
    var edges = [];
    function add(e) {
      for (var i = 0; i < edges.length; i++) {
        var o = edges[i];
        if (o.axis === e.axis && o.at === e.at && o.from === e.from && o.to === e.to && o.nx === e.nx && o.ny === e.ny) return;
      }
      edges.push(e);
    }
    areas.forEach(function (a) {
      var sides = [
        { axis: 'x', at: a.x, from: a.y, to: a.y + a.height, nx: 1, ny: 0 },
        { axis: 'x', at: a.x + a.width, from: a.y, to: a.y + a.height, nx: -1, ny: 0 },
        { axis: 'y', at: a.y, from: a.x, to: a.x + a.width, nx: 0, ny: 1 },
        { axis: 'y', at: a.y + a.height, from: a.x, to: a.x + a.width, nx: 0, ny: -1 },
      ];
      sides.forEach(function (s) {
        var cuts = [s.from, s.to];
        areas.forEach(function (b) {
          var lo = s.axis === 'x' ? b.y : b.x;
          var hi = s.axis === 'x' ? b.y + b.height : b.x + b.width;
          [lo, hi].forEach(function (c) { if (c > s.from && c < s.to) cuts.push(c); });
        });
        cuts = cuts.filter(function (c, i) { return cuts.indexOf(c) === i; }).sort(function (p, q) { return p - q; });
        for (var i = 0; i + 1 < cuts.length; i++) {
          var mid = (cuts[i] + cuts[i + 1]) / 2;
          var outside = s.axis === 'x' ? inWorld(areas, s.at - s.nx * 0.01, mid) : inWorld(areas, mid, s.at - s.ny * 0.01);
          if (!outside) add({ axis: s.axis, at: s.at, from: cuts[i], to: cuts[i + 1], nx: s.nx, ny: s.ny });
        }
      });
    });
    return edges;
  }

  function endpointsOf(edges) {
    var pts = [];
    edges.forEach(function (e) {
      var ends = e.axis === 'x' ? [[e.at, e.from], [e.at, e.to]] : [[e.from, e.at], [e.to, e.at]];
      ends.forEach(function (p) {
        for (var i = 0; i < pts.length; i++) if (pts[i].x === p[0] && pts[i].y === p[1]) return;
        pts.push({ x: p[0], y: p[1] });
      });
    });
    return pts;
  }

  function distanceToEdge(e, x, y) {
    if (e.axis === 'x') return Math.hypot(x - e.at, y - clamp(y, e.from, e.to));
    return Math.hypot(x - clamp(x, e.from, e.to), y - e.at);
  }

  function valid(w, x, y) {
    if (!inWorld(w.areas, x, y)) return false;
    for (var i = 0; i < w._edges.length; i++) {
      if (distanceToEdge(w._edges[i], x, y) < w._radius - TOL) return false;
    }
    return true;
  }

  function recover(w) {
    if (valid(w, w.x, w.y)) return false;
    var r = w._radius;
    var best = null;
    var bestD = Infinity;
    w.areas.forEach(function (a) {
      if (a.width < 2 * r || a.height < 2 * r) return;
      var cx = clamp(w.x, a.x + r, a.x + a.width - r);
      var cy = clamp(w.y, a.y + r, a.y + a.height - r);
      var d = Math.hypot(cx - w.x, cy - w.y);
      if (d < bestD) {
        bestD = d;
        best = { x: cx, y: cy };
      }
    });
    if (best) {
      w.x = best.x;
      w.y = best.y;
    }
    w.vx = 0;
    w.vy = 0;
    return !!best;
  }

  function capSpeed(w) {
    var cap = 2500 * w.scale;
    var s = Math.hypot(w.vx, w.vy);
    if (s > cap) {
      w.vx *= cap / s;
      w.vy *= cap / s;
    }
  }

  function setEnvironment(w, options) {
    var o = options || {};
    w.scale = Math.max(0.1, fin(o.scale) ? o.scale : fin(w.scale) ? w.scale : 1);
    if (Array.isArray(o.areas)) {
      w.areas = o.areas.filter(function (a) {
        return a && fin(a.x) && fin(a.y) && fin(a.width) && fin(a.height) && a.width > 0 && a.height > 0;
      }).map(function (a) { return { x: a.x, y: a.y, width: a.width, height: a.height }; });
    }
    if (!w.areas || w.areas.length === 0) w.areas = [Object.assign({}, DEFAULT_AREA)];
    var room = 0;
    w.areas.forEach(function (a) { room = Math.max(room, Math.min(a.width, a.height) / 2); });
    w._radius = Math.min(w.radius * w.scale, room);
    w._edges = exposedEdges(w.areas);
    w._endpoints = endpointsOf(w._edges);
    w.sleeping = false;
    w._sleepTime = 0;
    w._accumulator = 0;
    if (!w.held) recover(w);
    return w;
  }

  function create(options) {
    var o = options || {};
    var w = {
      x: fin(o.x) ? o.x : 200,
      y: fin(o.y) ? o.y : 200,
      vx: 0,
      vy: 0,
      radius: fin(o.radius) ? Math.max(1, o.radius) : 16,
      scale: undefined,
      areas: [],
      held: false,
      sleeping: false,
      _radius: 0,
      _edges: [],
      _endpoints: [],
      _accumulator: 0,
      _sleepTime: 0,
      _grounded: false,
      _travel: 0,
      _direction: 'right',
      _samples: [],
      _offsetX: 0,
      _offsetY: 0,
      _lastMoveAt: 0,
      _lastInputTime: 0,
    };
    return setEnvironment(w, o);
  }

  function reflect(w, nx, ny) {
    var incoming = w.vx * nx + w.vy * ny;
    if (incoming < 0) {
      var bounce = ny < -0.9 && -incoming < 80 * w.scale ? 0 : RESTITUTION;
      w.vx -= (1 + bounce) * incoming * nx;
      w.vy -= (1 + bounce) * incoming * ny;
    }
    if (ny < -0.9 && Math.abs(w.vy) < 1 * w.scale) w._grounded = true;
  }

  function collide(w) {
    var r = w._radius;
    for (var pass = 0; pass < 3; pass++) {
      for (var i = 0; i < w._edges.length; i++) {
        var e = w._edges[i];
        var along = e.axis === 'x' ? w.y : w.x;
        if (along < e.from || along > e.to) continue;
        var d = e.axis === 'x' ? (w.x - e.at) * e.nx : (w.y - e.at) * e.ny;
        if (d >= r || d <= -r) continue;
        w.x += e.nx * (r - d);
        w.y += e.ny * (r - d);
        reflect(w, e.nx, e.ny);
      }
      for (var j = 0; j < w._endpoints.length; j++) {
        var p = w._endpoints[j];
        var dist = Math.hypot(w.x - p.x, w.y - p.y);
        if (dist >= r || dist < 1e-6) continue;
        var nx = (w.x - p.x) / dist;
        var ny = (w.y - p.y) / dist;
        w.x += nx * (r - dist);
        w.y += ny * (r - dist);
        reflect(w, nx, ny);
      }
    }
    recover(w);
  }

  function integrate(w, t) {
    var px = w.x;
    var py = w.y;
    var air = Math.exp(-0.08 * t);
    w.vx *= air;
    w.vy = w.vy * air + 1800 * w.scale * t;
    capSpeed(w);
    w.x += w.vx * t;
    w.y += w.vy * t;
    w._grounded = false;
    collide(w);
    if (w._grounded) {
      var slow = Math.max(0, Math.abs(w.vx) - 500 * w.scale * t);
      w.vx = w.vx < 0 ? -slow : slow;
    }
    w._travel += Math.hypot(w.x - px, w.y - py);
    var speed = Math.hypot(w.vx, w.vy);
    if (speed > 1 * w.scale) w._direction = directionOf(w.vx, w.vy);
    if (w._grounded && speed < 10 * w.scale) w._sleepTime += t;
    else w._sleepTime = 0;
    if (w._sleepTime >= SLEEP_DELAY) {
      w.sleeping = true;
      w.vx = 0;
      w.vy = 0;
    }
  }

  function step(w, elapsed) {
    if (w.held || w.sleeping) {
      w._accumulator = 0;
      return w;
    }
    var ms = fin(elapsed) ? elapsed : elapsed === Infinity ? LONGEST_FRAME_MS : 0;
    w._accumulator += clamp(ms, 0, LONGEST_FRAME_MS) / 1000;
    while (w._accumulator + 1e-6 >= STEP && !w.sleeping) {
      // one sub-step at the speed cap moves less than 0.8 radius: no tunnelling through an edge
      var count = Math.max(1, Math.ceil(2500 * w.scale * STEP / (0.8 * w._radius)));
      for (var i = 0; i < count && !w.sleeping; i++) integrate(w, STEP / count);
      w._accumulator = Math.max(0, w._accumulator - STEP);
    }
    return w;
  }

  function grab(w, point) {
    var p = point || {};
    var time = fin(p.time) ? p.time : 0;
    w.held = true;
    w.sleeping = false;
    w.vx = 0;
    w.vy = 0;
    w._sleepTime = 0;
    w._accumulator = 0;
    w._offsetX = fin(p.x) ? w.x - p.x : 0;
    w._offsetY = fin(p.y) ? w.y - p.y : 0;
    w._lastMoveAt = w._lastInputTime = time;
    w._samples = [{ x: w.x, y: w.y, time: time }];
    return w;
  }

  function drag(w, point) {
    if (!w.held) return w;
    var p = point || {};
    var time = Math.max(w._lastInputTime, fin(p.time) ? p.time : w._lastInputTime);
    var nx = fin(p.x) ? p.x + w._offsetX : w.x;
    var ny = fin(p.y) ? p.y + w._offsetY : w.y;
    if (Math.hypot(nx - w.x, ny - w.y) > 0.01) {
      w._lastMoveAt = time;
      w._direction = directionOf(nx - w.x, ny - w.y);
    }
    w.x = nx;
    w.y = ny;
    w._lastInputTime = time;
    var s = w._samples;
    var sample = { x: nx, y: ny, time: time };
    if (s.length && s[s.length - 1].time === time) s[s.length - 1] = sample;
    else s.push(sample);
    // keep one sample from before the window so the throw can interpolate exactly 100 ms back
    while (s.length > 2 && s[1].time < time - THROW_WINDOW_MS) s.shift();
    return w;
  }

  function release(w, point, cancel) {
    if (!w.held) return w;
    drag(w, point);
    w.held = false;
    w.vx = 0;
    w.vy = 0;
    var s = w._samples;
    var last = s[s.length - 1];
    if (!cancel && last && last.time - w._lastMoveAt <= STALE_THROW_MS && s.length >= 2) {
      var first = { x: s[0].x, y: s[0].y, time: s[0].time };
      var second = s[1];
      var cutoff = last.time - THROW_WINDOW_MS;
      if (first.time < cutoff && second.time > first.time) {
        var f = clamp((cutoff - first.time) / (second.time - first.time), 0, 1);
        first = { x: first.x + (second.x - first.x) * f, y: first.y + (second.y - first.y) * f, time: cutoff };
      }
      var seconds = (last.time - first.time) / 1000;
      if (seconds > 0) {
        w.vx = (last.x - first.x) / seconds;
        w.vy = (last.y - first.y) / seconds;
      }
      capSpeed(w);
    }
    if (Math.hypot(w.vx, w.vy) > 1) w._direction = directionOf(w.vx, w.vy);
    w._samples = [];
    w._accumulator = 0;
    recover(w);
    return w;
  }

  function bat(w, direction) {
    if (w.held || (direction !== 1 && direction !== -1)) return false;
    w.vx = direction * 360 * w.scale;
    w.vy = -180 * w.scale;
    w.sleeping = false;
    w._sleepTime = 0;
    w._accumulator = 0;
    w._grounded = false;
    w._direction = direction === -1 ? 'left' : 'right';
    capSpeed(w);
    return true;
  }

  function sprite(w) {
    var frame = w.held || w.sleeping ? 0 : Math.floor(w._travel / (0.7 * w._radius)) % 6;
    return { direction: w._direction, frame: frame };
  }

  var api = {
    create: create, grab: grab, drag: drag, release: release, bat: bat, step: step,
    setEnvironment: setEnvironment, sprite: sprite,
  };
  root.MewlarkYarnPhysics = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
