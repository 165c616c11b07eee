// The nap nest's visibility and opacity, from the behaviour state and the cat's situation.
// Pure: the caller gives the time and the context on every update.
(function (root) {
  'use strict';

  var SLEEPING = { DROWSY: 1, YAWNING: 1, LIEDOWN: 1, SLEEP: 1 };
  var WAKING = 'STRETCH';

  function option(v, dflt) {
    return typeof v === 'number' && isFinite(v) && v >= 0 ? v : dflt;
  }

  function create(options) {
    var o = options || {};
    return {
      fadeMs: option(o.fadeMs, 250),
      wakeHoldMs: option(o.wakeHoldMs, 1000),
      _active: false,
      _fadeFrom: 0,
      _fadeStarted: 0,
      _wakeStarted: null,
      _lastNow: 0,
    };
  }

  function progress(elapsed, length) {
    if (length === 0) return 1;
    return Math.min(1, Math.max(0, elapsed / length));
  }

  function entering(m, t) {
    return m._fadeFrom + (1 - m._fadeFrom) * progress(t - m._fadeStarted, m.fadeMs);
  }

  function waking(m, t, reduced) {
    var f = m._wakeStarted + m.wakeHoldMs;
    if (t < f) return reduced ? 1 : entering(m, t);
    if (reduced) return 0;
    return entering(m, f) * (1 - progress(t - f, m.fadeMs));
  }

  function hide(m) {
    m._active = false;
    m._fadeFrom = 0;
    m._fadeStarted = 0;
    m._wakeStarted = null;
    return { visible: false, opacity: 0 };
  }

  function update(m, input) {
    var inp = input || {};
    var now = typeof inp.now === 'number' && isFinite(inp.now) ? inp.now : m._lastNow;
    if (now < 0) now = 0;
    if (now < m._lastNow) hide(m);  // the clock went back
    m._lastNow = now;
    var state = inp.state;
    var reduced = !!inp.reducedMotion;
    if (inp.grounded === false || inp.grab || inp.falling) return hide(m);
    var opacity;
    if (SLEEPING[state] === 1) {
      if (!m._active) {
        m._active = true;
        m._fadeFrom = 0;
        m._fadeStarted = now;
      } else if (m._wakeStarted !== null) {
        // back to sleep during the wake-up: reverse from where the fade is
        m._fadeFrom = waking(m, now, reduced);
        m._fadeStarted = now;
      }
      m._wakeStarted = null;
      if (reduced) m._fadeFrom = 1;
      opacity = entering(m, now);
    } else if (state === WAKING) {
      if (!m._active) return hide(m);
      if (m._wakeStarted === null) m._wakeStarted = now;
      opacity = waking(m, now, reduced);
      if (opacity <= 0 && now >= m._wakeStarted + m.wakeHoldMs) return hide(m);
    } else {
      return hide(m);
    }
    return { visible: true, opacity: opacity };
  }

  var api = { create: create, update: update };
  root.MewlarkNapNest = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
