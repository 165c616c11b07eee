// The pomodoro's rules without the page: field values, stepper timing, the stored record and the
// phase change. The page keeps the record; every function takes the time it needs as an argument.
(function (root) {
  'use strict';

  var FIELDS = { work: { fallback: 25, max: 180 }, rest: { fallback: 5, max: 60 } };
  var HOUR = 3600000;
  var FIRST_REPEAT = 400;

  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  function intOf(text) {
    var v = parseInt(String(text === null || text === undefined ? '' : text), 10);
    return isNaN(v) ? null : v;
  }

  // What an edit leaves in a field: digits only, at most three.
  function cleanField(text) {
    return String(text === null || text === undefined ? '' : text).replace(/[^0-9]/g, '').slice(0, 3);
  }

  // Minutes a field starts with: none or 0 gives the fallback, then the field's bounds.
  function fieldMinutes(kind, text) {
    var f = FIELDS[kind];
    var v = intOf(text);
    if (v === null || v === 0) v = f.fallback;
    return clamp(v, 1, f.max);
  }

  // One stepper step from the field's text.
  function step(kind, text, delta) {
    var v = intOf(text);
    return clamp((v === null ? 0 : v) + delta, 1, FIELDS[kind].max);
  }

  // The wait after the n-th repeated step (n from 1); the first repeat comes FIRST_REPEAT after the press.
  function repeatDelay(n) {
    if (n <= 8) return 150;
    if (n <= 20) return 80;
    return 40;
  }

  // Time left as minutes (not split into hours), ":" and two-digit seconds; never below 0:00.
  function formatLeft(ms) {
    var s = Math.ceil(Number(ms) / 1000);
    if (!(s > 0)) s = 0;
    var m = Math.floor(s / 60);
    var r = s % 60;
    return m + ':' + (r < 10 ? '0' : '') + r;
  }

  function defaults() { return { phase: null, until: 0, workM: 25, restM: 5 }; }

  // The stored record over the defaults; a phase that ended more than an hour before now is dropped.
  function load(text, now) {
    var rec = defaults();
    var parsed = null;
    try {
      parsed = text === null || text === undefined ? null : JSON.parse(text);
    } catch (e) {
      parsed = null;
    }
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (var k in rec) if (Object.prototype.hasOwnProperty.call(parsed, k)) rec[k] = parsed[k];
    }
    if (rec.phase && now - rec.until > HOUR) rec.phase = null;
    return rec;
  }

  // The phase after the current one, timed from now; answers the minutes of the new phase.
  function advance(rec, now) {
    if (rec.phase === 'work') {
      rec.phase = 'rest';
      rec.until = now + rec.restM * 60000;
      return rec.restM;
    }
    rec.phase = 'work';
    rec.until = now + rec.workM * 60000;
    return rec.workM;
  }

  var api = {
    FIELDS: FIELDS,
    FIRST_REPEAT: FIRST_REPEAT,
    cleanField: cleanField,
    fieldMinutes: fieldMinutes,
    step: step,
    repeatDelay: repeatDelay,
    formatLeft: formatLeft,
    defaults: defaults,
    load: load,
    advance: advance,
  };
  root.MewlarkPomodoroRules = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
