// The cat's day as pure rules: the stored sleep record, the 1 s sleep clock, mood, the frame clock
// and the kneading-along-with-typing tests. No page, no clock, no random of its own: callers pass
// them in, so the main page and the tests drive the same code.
(function (root) {
  'use strict';
  const MIN = 60000;
  const AWAKE_MS = 240 * MIN;   // a full awake countdown
  const SLEEP_MS = 30 * MIN;    // a full sleep
  const KEY = 'mewlark_sched';

  function clamp(v, lo, hi) { return Math.min(hi, Math.max(lo, v)); }
  function clampMood(m) { return clamp(m, 0, 1); }

  // Stored text (or null) -> { wellRested, countdownMs, mood }. Anything unreadable keeps defaults.
  function loadSchedule(text) {
    const out = { wellRested: true, countdownMs: AWAKE_MS, mood: 0.7 };
    if (typeof text !== 'string') return out;
    let rec;
    try { rec = JSON.parse(text); } catch (e) { return out; }
    if (!rec || typeof rec !== 'object' || Array.isArray(rec)) return out;
    out.wellRested = !!rec.w;
    let c = NaN;
    if (typeof rec.c === 'number') c = rec.c;
    else if (typeof rec.c === 'string' && rec.c.trim() !== '') c = Number(rec.c);
    if (c === 0 || Number.isNaN(c)) c = AWAKE_MS;
    out.countdownMs = clamp(c, 0, AWAKE_MS);
    if (typeof rec.m === 'number' && !Number.isNaN(rec.m)) out.mood = clampMood(rec.m);
    return out;
  }

  // The stored record, members in their fixed order.
  function scheduleText(wellRested, countdownMs, mood) {
    return JSON.stringify({ w: !!wellRested, c: countdownMs, a: 0, m: mood });
  }

  // One run of the sleep clock over dt ms. Answers the new counters and what happened:
  // 'wake' (a full sleep is over), 'drowsy' (the countdown ran out) or null.
  function sleepClock(state, countdownMs, accumMs, dt) {
    const d = Number.isFinite(dt) && dt > 0 ? dt : 0;   // a clock that went back counts nothing
    if (state === 'SLEEP') {
      accumMs += d;
      return { countdownMs: countdownMs, accumMs: accumMs, event: accumMs >= SLEEP_MS ? 'wake' : null };
    }
    if (state === 'IDLE' || state === 'KNEADING' || state === 'PETTING') {
      countdownMs -= d;
      return { countdownMs: countdownMs, accumMs: accumMs, event: countdownMs <= 0 ? 'drowsy' : null };
    }
    return { countdownMs: countdownMs, accumMs: accumMs, event: null };
  }

  function driftMood(m) { return clampMood(m + (0.6 - m) * 0.02); }

  // Awake time after a wake-up poke: 90 to 150 minutes, r in 0..1.
  function pokeCountdown(r) { return (90 + r * 60) * MIN; }

  function moodLabel(m) {
    if (m > 0.75) return '精神饱满、爱玩闹';
    if (m < 0.35) return '没睡好、懒散闹脾气';
    return '心情一般、慵懒';
  }

  // Length of the last frame in 60 Hz frames, kept within 0.1..2.
  function frameStepOf(frameAt, now) {
    const s = (now - frameAt) / (1000 / 60);
    return Number.isFinite(s) ? clamp(s, 0.1, 2) : 1;
  }

  // Distance a moving state covers this frame; elapsed is the time since the state was first drawn
  // (null when the drawn state is not the current one). Starts at 30 % and is full after 280 ms.
  function strideOf(speed, dpr, frameStep, elapsed) {
    if (elapsed === null || elapsed === undefined) return 0;
    return speed * dpr * frameStep * (0.3 + 0.7 * Math.min(1, Math.max(0, elapsed) / 280));
  }

  // Keyboard feed. k holds kbdSupported, kbdActive, lastKbdSeen, lastTapAt, burstDice; changed in place.
  function keyActivity(k, held, now, random) {
    k.kbdSupported = true;
    if (held) {
      if (now - k.lastKbdSeen > 4000) k.burstDice = random();
      k.kbdActive = true;
      k.lastTapAt = now;
    } else {
      k.kbdActive = false;
    }
    k.lastKbdSeen = now;
    return k;
  }

  // A tap; k also holds knSide, knPressUntil, tapStreak, turboUntil. Paws and streak move only while
  // kneading. Answers whether a heart rises.
  function keyTap(k, now, kneading, quiet) {
    const prev = k.lastTapAt;
    k.lastKbdSeen = now;
    k.lastTapAt = now;
    if (!kneading) return false;
    k.knSide = 1 - k.knSide;
    k.knPressUntil = now + 190;
    k.tapStreak = now - prev < 550 ? k.tapStreak + 1 : 1;
    if (k.tapStreak >= 6 && !quiet) {
      k.turboUntil = now + 950;
      return k.tapStreak % 6 === 0;
    }
    return false;
  }

  // g: { state, autonomous, pttDown, mood }.
  function kneadStarts(k, g, now) {
    return g.state === 'IDLE' && !!g.autonomous && !g.pttDown && !!k.kbdSupported && !!k.kbdActive &&
      now - k.lastTapAt < 1400 && k.burstDice < 0.25 + 0.45 * g.mood;
  }

  function kneadEnds(k, now) {
    return (!k.kbdActive && now - k.lastKbdSeen > 900) || now - k.lastTapAt > 1800;
  }

  function newKeyboard() {
    return { kbdSupported: false, kbdActive: false, lastKbdSeen: 0, lastTapAt: 0, burstDice: 1,
      knSide: 0, knPressUntil: 0, tapStreak: 0, turboUntil: 0 };
  }

  root.MewlarkCatLife = Object.freeze({
    MIN: MIN, AWAKE_MS: AWAKE_MS, SLEEP_MS: SLEEP_MS, KEY: KEY,
    clampMood: clampMood, loadSchedule: loadSchedule, scheduleText: scheduleText, sleepClock: sleepClock,
    driftMood: driftMood, pokeCountdown: pokeCountdown, moodLabel: moodLabel,
    frameStepOf: frameStepOf, strideOf: strideOf,
    newKeyboard: newKeyboard, keyActivity: keyActivity, keyTap: keyTap, kneadStarts: kneadStarts, kneadEnds: kneadEnds,
  });
})(typeof window !== 'undefined' ? window : globalThis);
