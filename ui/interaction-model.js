// Petting: which part of the cat the pointer is over, how a stroke builds up, rewards and rests,
// and which petting frame to draw. Pure; the page feeds pointer samples with their times.
(function (root) {
  'use strict';

  var STROKE_GAP_MS = 600;
  var ACTIVE_DISTANCE = 35;
  var FULL_DISTANCE = 140;
  var REWARD_STROKE_MS = 1000;
  var REWARD_COOLDOWN_MS = 4000;
  var MAX_ACTIVE_MS = 6000;
  var REST_MS = 3500;

  function fin(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // Scene coordinates of the unscaled 190 x 215 scene; the tail wins over the head.
  function petZone(x, y) {
    if (!fin(x) || !fin(y) || x < 30 || x > 188 || y < 92 || y > 215) return null;
    if (x >= 142 && y >= 156) return 'tail';
    if (y < 165) return x <= 155 ? 'head' : null;
    return 'body';
  }

  function createPettingSession() {
    var prev = null;
    var distance = 0;
    var strokeStart = 0;
    var activeAt = null;
    var lastMove = 0;
    var lastReward = -Infinity;
    var restEnd = -Infinity;

    function reset() {
      prev = null;
      distance = 0;
      strokeStart = 0;
      activeAt = null;
      lastMove = 0;
    }

    function sample(s) {
      var p = s || {};
      var now = fin(p.now) ? p.now : prev ? prev.time : 0;
      var zone = petZone(p.x, p.y);
      var out = { zone: zone, active: false, level: 0, reward: false, resting: now < restEnd };
      if (out.resting || zone === null || zone === 'tail') {
        reset();
        return out;
      }
      if (!prev || zone !== prev.zone || now < prev.time || now - lastMove > STROKE_GAP_MS) {
        reset();
        prev = { x: p.x, y: p.y, time: now, zone: zone };
        strokeStart = lastMove = now;
        return out;
      }
      var moved = Math.hypot(p.x - prev.x, p.y - prev.y);
      prev = { x: p.x, y: p.y, time: now, zone: zone };
      if (moved > 0) {
        distance += moved;
        lastMove = now;
      }
      out.level = Math.min(1, distance / FULL_DISTANCE);
      out.active = distance >= ACTIVE_DISTANCE;
      if (out.active && activeAt === null) activeAt = now;
      if (out.active && moved > 0) {
        if (now - activeAt >= MAX_ACTIVE_MS) {
          restEnd = now + REST_MS;
          reset();
          return { zone: zone, active: false, level: 0, reward: false, resting: true };
        }
        if (now - strokeStart >= REWARD_STROKE_MS && now - lastReward >= REWARD_COOLDOWN_MS) {
          lastReward = now;
          out.reward = true;
        }
      }
      return out;
    }

    return { sample: sample, reset: reset };
  }

  function pettingPose(elapsed, zone, phase, reducedMotion) {
    var z = zone === 'body' ? 'body' : 'head';
    var ph = phase === 'active' || phase === 'exit' ? phase : 'enter';
    var reduced = !!reducedMotion;
    var t;
    if (fin(elapsed)) t = Math.max(0, elapsed);
    else if (elapsed === Infinity) t = ph === 'enter' ? 360 : ph === 'exit' ? 260 : 0;
    else t = 0;
    var frame;
    if (ph === 'enter') frame = reduced ? 0 : t >= 180 ? 1 : 0;
    else if (ph === 'active') frame = reduced ? 2 : 2 + (Math.floor(t / 180) % 4);
    else frame = reduced ? 7 : t >= 130 ? 7 : 6;
    return { zone: z, phase: ph, frame: frame };
  }

  var api = { petZone: petZone, createPettingSession: createPettingSession, pettingPose: pettingPose };
  root.MewlarkInteractions = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
