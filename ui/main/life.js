// Main page: the cat's life. Owns the frame loop and the work of one frame (its order), calmCat and
// endPeek, the sleep schedule with mood, and kneading along with typing. Changes the state through
// states.js; each frame calls the steps of the toy (toy.js), the preferences (quiet.js), petting,
// the pointer games (pointer.js) and the habits (habits.js).
const Life = window.MewlarkCatLife;
const MIN = Life.MIN;

// Frame clock.
let frameAt = Date.now();
let frameStep = 1;

function isFalling() { return !!falling; }
function yarnOut() { return !!yarnVisible; }

function stride(speed, now) {
  return Life.strideOf(speed, DPR, frameStep, renderedState === state ? now - motionStarted : null);
}

// ---- sleep schedule and mood ----
const sched = (function () {
  let text = null;
  try { text = LS.getItem(Life.KEY); } catch (e) { /* storage off: defaults */ }
  return Life.loadSchedule(text);
})();
let wellRested = sched.wellRested;
let countdownMs = sched.countdownMs;
let mood = sched.mood;
let accumMs = 0;
let sleepClockAt = Date.now();

function saveSchedule() {
  try { LS.setItem(Life.KEY, Life.scheduleText(wellRested, countdownMs, mood)); } catch (e) { /* kept in memory */ }
}
setInterval(saveSchedule, 30000);
setInterval(function () { mood = Life.driftMood(mood); }, 20000);

function moodLabel() { return Life.moodLabel(mood); }

function getDrowsy(now) {
  enterState('DROWSY', now);
  render();
}

function sleepClockRun() {
  const now = Date.now();
  const r = Life.sleepClock(state, countdownMs, accumMs, now - sleepClockAt);
  sleepClockAt = now;
  countdownMs = r.countdownMs;
  accumMs = r.accumMs;
  if (r.event === 'wake') {
    wellRested = true;
    countdownMs = Life.AWAKE_MS;
    mood = Life.clampMood(mood + 0.3);
    enterState('STRETCH', now);
    render();
  } else if (r.event === 'drowsy') {
    getDrowsy(now);
  }
}

// A press on the sleeping cat: awake and cross; the next sleep comes sooner.
function poke() {
  if (state !== 'SLEEP') return false;
  const now = Date.now();
  enterState('ANNOYED', now, ANNOY_WAKE_MS);
  wellRested = false;
  accumMs = 0;
  mood = Life.clampMood(mood - 0.15);
  countdownMs = Life.pokeCountdown(Math.random());
  render();
  return true;
}

// ---- calming and the way back from a monitor edge ----
const CALM_TO_IDLE = new Set(['ANNOYED', 'CHASING', 'WANDER', 'STALK', 'CROUCH', 'CROUCHING', 'POUNCE', 'BACKUP',
  'PLAY', 'JUMP', 'MIS_GO', 'POOPING', 'FLEE', 'KNEADING', 'PET_EXIT', 'DIZZY', 'BOOP', 'TICKLE', 'TANTRUM', 'CRY', 'LOVE']);

function calmCat() {
  clearAnnoy();
  stopToy();
  endPetting();
  if (state === 'PEEK') {
    endPeek(false);
    return;
  }
  if (CALM_TO_IDLE.has(state)) {
    toIdle();
    render();
  }
}

function endPeek(caught) {
  const x = peekSide === -1 ? monX + 10 * DPR : monX + monW - 190 * DPR - 10 * DPR;
  moveTo(x, winPos.y);
  toIdle();
  if (caught) {
    showBubble('没…没干什么喵!');
    sndPlay('unhappy');
  }
  render();
}

// ---- kneading along with typing ----
const kbd = Life.newKeyboard();

function onKbdActivity(e) {
  const v = e && e.payload;
  if (typeof v !== 'boolean') return;   // the feed sends booleans; anything else is noise
  Life.keyActivity(kbd, v, Date.now(), Math.random);
}

function onKbdTap(e) {
  if (!e || e.payload !== true) return;
  const kneading = state === 'KNEADING';
  kbd.knSide = knSide;
  kbd.knPressUntil = knPressUntil;
  kbd.turboUntil = turboUntil;
  const heart = Life.keyTap(kbd, Date.now(), kneading, quietMode);
  if (!kneading) return;
  knSide = kbd.knSide;
  knPressUntil = kbd.knPressUntil;
  turboUntil = kbd.turboUntil;
  if (heart) spawnHeart();
  render();
}

function kneadFrame(now, autonomous) {
  const ptt = !!pttDown;
  if (Life.kneadStarts(kbd, { state: state, autonomous: autonomous, pttDown: ptt, mood: mood }, now)) enterState('KNEADING', now);
  if (state === 'KNEADING' && Life.kneadEnds(kbd, now)) toIdle();
}

// ---- the frame ----
function seqEnded(now) {
  switch (state) {
    case 'YAWNING': startSeq('LIEDOWN'); break;
    case 'LIEDOWN':
      enterState('SLEEP', now);
      accumMs = 0;
      render();
      break;
    case 'POOPING':
      dropPoop(now);
      startSeq('FLEE');
      break;
    case 'FLEE':
      if (!fleeArrived(now)) toIdle();
      break;
    case 'PEEK': endPeek(false); break;
    case 'DIZZY': startSeq('SHAKE'); break;
    default: toIdle();
  }
}

function tickBody() {
  const now = Date.now();
  frameStep = Life.frameStepOf(frameAt, now);
  frameAt = now;

  if (tickToy(now, frameStep * 1000 / 60)) return;
  enforceMovementPreferences();

  const autonomous = !quietMode && !uiBusy() && !isFalling() && !yarnOut();
  const autoMove = autonomous && window.MewlarkPlayerPreferences.allowsAutonomousMove(playerPreferences, quietMode);

  // Petting: intro, end, exit.
  if (state === 'PET_INTRO' && now > petIntroUntil) enterState('PETTING', now);
  if (state === 'PET_INTRO' || state === 'PETTING') {
    const still = now - petLast > 800;
    const off = !overCat();
    if (still || off) endPetting();
  }
  if (state === 'PET_EXIT' && now > petExitUntil) toIdle();

  if (state === 'ANNOYED' && now >= annoyUntil) {
    clearAnnoy();
    toIdle();
    render();
  }

  if ((state === 'PET_INTRO' || state === 'PETTING') &&
      now - lastHeartAt > (petZone === 'head' ? 650 : 950)) {
    lastHeartAt = now;
    spawnHeart();
  }

  if (state === 'EATING' && now > eatUntil) {
    startSeq('LOVE');
    sndPlay('yum');
    spawnHeart();
    spawnHeart();
    hint('嚼嚼…太香啦喵😍', 1800);
  }

  chaseFrame(now, autoMove);

  if (state === 'STRETCH' && now > stretchUntil) toIdle();

  // The crouch before a stalk.
  if (state === 'CROUCHING' && now > crouchTransUntil) {
    enterState('STALK', now);
    render();
  }

  if (state === 'DROWSY' && now > drowsyUntil) {
    if (drowsyPhase === 0) {
      drowsyPhase = 1;
      drowsyUntil = now + 600;
      render();
    } else {
      startSeq('YAWNING');
    }
  }

  if (state === 'JUMP' && now > jumpUntil) toIdle();
  else if (state === 'GROOM' && now > groomUntil) toIdle();
  else if (state === 'PLAY' && now > playUntil) toIdle();

  if (ANIM[state] && now > animUntil) seqEnded(now);

  mischiefFrame(now, autonomous, autoMove);
  fidgetFrame(now, autonomous, autoMove);

  startleFrame(now, autoMove);
  if (state === 'BACKUP' && !isFalling() && backupDir) moveTo(winPos.x + backupDir * stride(1.5, now), winPos.y);

  autonomyFrame(now, autonomous, autoMove);
  huntFrame(now);

  kneadFrame(now, autonomous);

  render();
}

// The frame clock runs on a timer at the animation-frame rate rather than on animation frames:
// asking for an animation frame makes Chromium produce a frame each time even when nothing
// changed, while a style written from a timer is presented with the next frame all the same.
let framePeriod = 16;  // ms; the display's own period once a few animation frames have shown it
let nextTickAt = 0;

function learnFramePeriod() {
  const gaps = [];
  let last = 0;
  requestAnimationFrame(function frame(t) {
    if (last) gaps.push(t - last);
    last = t;
    if (gaps.length < 8) {
      requestAnimationFrame(frame);
      return;
    }
    gaps.sort(function (a, b) { return a - b; });
    const g = gaps[2];  // low quartile: a stalled frame only makes a gap longer
    if (g >= 4 && g <= 50) framePeriod = g;
  });
}

function tick() {
  try {
    repeatCursorSample(Date.now());
    tickBody();
  } catch (e) {
    jlog('tick ERR ' + e);
  }
  if (state === 'SLEEP') {
    nextTickAt = 0;
    setTimeout(tick, 500);
    return;
  }
  // A hidden page draws no frames, and the loop waits for the next one as it always has.
  if (document.hidden) {
    nextTickAt = 0;
    requestAnimationFrame(tick);
    return;
  }
  // Due times stay on a grid of the frame period; after a stall it starts again from now.
  const t = performance.now();
  nextTickAt = nextTickAt && t - nextTickAt < framePeriod ? nextTickAt + framePeriod : t + framePeriod;
  setTimeout(tick, nextTickAt - t);
}

setInterval(sleepClockRun, 1000);
