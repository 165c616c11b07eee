// The cat's play around the yarn ball: watch, turn, walk up, crouch, pounce, bat, settle, rest.
// Pure: positions in physical desktop px, times in ms, everything given on each update.
(function (root) {
  'use strict';

  var DURATION = { watch: 250, crouch: 250, pounce: 220, bat: 180, recover: 160, settle: 500 };
  var STALE_MS = 1500;

  function fin(v) {
    return typeof v === 'number' && isFinite(v);
  }
  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function create() {
    return {
      phase: 'rest', since: 0, restUntil: 0, direction: 1, facing: 0,
      turnFrom: 0, turnTo: 0, turnDuration: 0, rounds: 0, travelled: 0, lastNow: 0,
    };
  }

  function reset(m, now) {
    var t = fin(now) ? Math.max(0, now) : 0;
    var f = create();
    for (var k in f) m[k] = f[k];
    m.since = m.restUntil = m.lastNow = t;
    return m;
  }

  function enter(m, phase, now) {
    m.phase = phase;
    m.since = now;
  }

  function goRest(m, now) {
    m.phase = 'rest';
    m.since = now;
    m.facing = 0;
    m.restUntil = now + (m.rounds >= 3 ? 8000 : 1200);
  }

  function touching(ball, cat, direction, s) {
    var vx = fin(ball.vx) ? ball.vx : 0;
    var vy = fin(ball.vy) ? ball.vy : 0;
    return Math.abs(ball.x - (cat.x + direction * 55 * s)) <= 24 * s + 1e-8 &&
      Math.abs(cat.y - ball.y) <= 55 * s && Math.hypot(vx, vy) < 700 * s;
  }

  function approachTarget(ball, cat, area, s) {
    var left = area.x + 95 * s;
    var right = area.x + area.width - 95 * s;
    if (left > right) return null;
    var first = ball.x < cat.x ? -1 : 1;
    var dirs = [first, -first];
    for (var i = 0; i < 2; i++) {
      var d = dirs[i];
      var x = clamp(ball.x - d * 55 * s, left, right);
      if (Math.abs(ball.x - (x + d * 55 * s)) <= 24 * s + 1e-8) return { x: x, direction: d };
    }
    return null;
  }

  function faceThen(m, direction, phase, now) {
    m.direction = direction;
    if (m.facing !== direction) {
      m.turnFrom = m.facing;
      m.turnTo = direction;
      m.turnDuration = m.facing === 0 || direction === 0 ? 180 : 360;
      enter(m, 'turn', now);
    } else if (m.phase !== phase) {
      enter(m, phase, now);
    }
  }

  function plan(m, c, now) {
    if (!c.eligible) return goRest(m, now);
    if (!c.canMove) return faceThen(m, c.ball.x < c.cat.x ? -1 : 1, 'crouch', now);
    var t = c.target;
    if (touching(c.ball, c.cat, t.direction, c.s)) return faceThen(m, t.direction, 'crouch', now);
    if (Math.abs(c.cat.x - t.x) <= 1e-8 && Math.abs(c.ball.y - c.cat.y) > 55 * c.s &&
        Math.abs(c.ball.vy) < c.s) {
      return goRest(m, now);  // resting at a height walking cannot reach
    }
    var walk = Math.sign(t.x - c.cat.x) || t.direction;
    faceThen(m, walk, 'approach', now);
  }

  function frameOf(m, elapsed) {
    switch (m.phase) {
      case 'crouch': return 1;
      case 'pounce': return elapsed < 110 ? 2 : 3;
      case 'bat': return elapsed < 90 ? 4 : 5;
      case 'recover': return 3;
      case 'settle': return elapsed < 250 ? 6 : 7;
      default: return 0;
    }
  }

  function output(m, now, dx, bat) {
    var elapsed = now - m.since;
    var len = m.phase === 'turn' ? m.turnDuration : DURATION[m.phase];
    var progress = len ? clamp(elapsed / len, 0, 1) : 0;
    var turning = m.phase === 'turn';
    return {
      active: m.phase !== 'rest',
      phase: m.phase,
      direction: m.direction,
      frame: frameOf(m, elapsed),
      dx: dx || 0,
      bat: bat || null,
      turnFrom: turning ? m.turnFrom : m.facing,
      turnTo: turning ? m.turnTo : m.phase === 'settle' ? 0 : m.facing,
      progress: progress,
      walkDistance: m.travelled,
    };
  }

  function update(m, input) {
    var inp = input || {};
    var now = Math.max(m.lastNow, fin(inp.now) ? inp.now : m.lastNow);
    m.lastNow = now;
    var ball = inp.ball;
    if (inp.enabled !== true || (ball && (ball.held || !ball.visible))) {
      reset(m, now);
      return output(m, now);
    }
    var cat = inp.cat;
    var area = inp.area;
    if (!ball || !ball.visible || !fin(ball.receivedAt) || now - ball.receivedAt > STALE_MS ||
        !cat || !area || ![ball.x, ball.y, cat.x, cat.y, area.x, area.y, area.width, area.height].every(fin) ||
        area.width <= 0 || area.height <= 0) {
      if (m.phase !== 'rest') goRest(m, now);
      return output(m, now);
    }
    var s = fin(cat.scale) && cat.scale > 0 ? cat.scale : 1;
    var dt = fin(inp.dt) ? clamp(inp.dt, 0, 50) : 0;
    var canMove = inp.canMove === true;
    var r = 16 * s;
    var inRange = ball.x >= area.x + r && ball.x <= area.x + area.width - r &&
      ball.y >= area.y + r && ball.y <= area.y + area.height - r &&
      Math.abs(ball.y - cat.y) <= 80 * s && Math.abs(ball.x - cat.x) <= 1200 * s;
    var nearby = Math.hypot(ball.x - cat.x, ball.y - cat.y) <= 130 * s && Math.abs(ball.y - cat.y) <= 55 * s;
    var target = canMove ? approachTarget(ball, cat, area, s) : null;
    var eligible = inRange && (canMove ? target !== null : nearby);
    var contact = canMove ? touching(ball, cat, m.facing, s) : nearby;
    var c = { ball: ball, cat: cat, s: s, canMove: canMove, target: target, eligible: eligible };

    if (m.phase === 'pounce' && !contact) {
      enter(m, 'recover', now);
      return output(m, now);
    }
    if (m.phase !== 'bat' && m.phase !== 'settle' && m.phase !== 'recover' && !eligible) {
      if (m.phase !== 'rest') goRest(m, now);
      return output(m, now);
    }
    if (m.phase === 'crouch' && (!contact || (!canMove && (ball.x < cat.x ? -1 : 1) !== m.facing))) {
      plan(m, c, now);
      return output(m, now);
    }
    var elapsed = now - m.since;
    var dx = 0;
    var bat = null;
    switch (m.phase) {
      case 'rest':
        if (now >= m.restUntil) {
          if (m.rounds >= 3) m.rounds = 0;
          m.travelled = 0;
          m.facing = 0;
          m.direction = target ? target.direction : ball.x < cat.x ? -1 : 1;
          enter(m, 'watch', now);
        }
        break;
      case 'watch':
        if (elapsed >= DURATION.watch) plan(m, c, now);
        break;
      case 'turn':
        if (elapsed >= m.turnDuration) {
          m.facing = m.turnTo;
          plan(m, c, now);
        }
        break;
      case 'approach': {
        plan(m, c, now);
        if (m.phase !== 'approach') break;
        var remaining = Math.max(0, 1200 * s - m.travelled);
        if (remaining <= 1e-8) {
          goRest(m, now);
          return output(m, now);
        }
        var gap = Math.max(0, Math.abs(ball.x - (cat.x + target.direction * 55 * s)) - 24 * s);
        var speed = s * (45 + 135 * Math.min(1, gap / (45 * s)));
        var step = Math.min(remaining, speed * dt / 1000);
        dx = clamp(target.x - cat.x, -step, step);
        m.travelled += Math.abs(dx);
        break;
      }
      case 'recover':
        if (elapsed >= DURATION.recover) plan(m, c, now);
        break;
      case 'crouch':
        if (elapsed >= DURATION.crouch) enter(m, 'pounce', now);
        break;
      case 'pounce':
        if (elapsed >= DURATION.pounce) {
          enter(m, 'bat', now);
          m.rounds += 1;
          // the kick always sends the ball towards the middle of the work area
          if (canMove) bat = { x: ball.x, y: ball.y, direction: ball.x <= area.x + area.width / 2 ? 1 : -1 };
        }
        break;
      case 'bat':
        if (elapsed >= DURATION.bat) enter(m, 'settle', now);
        break;
      case 'settle':
        if (elapsed >= DURATION.settle) goRest(m, now);
        break;
    }
    return output(m, now, dx, bat);
  }

  var api = { create: create, reset: reset, update: update };
  root.MewlarkToyChase = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
