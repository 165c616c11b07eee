// Main page: the pointer. The global pointer feed (every 16 ms, anywhere on the desktop) moves the
// eyes, starts the chase, the hunt and the startle; presses on the cat lift, carry and drop it or
// count as clicks whose combos play emotes. Positions are physical desktop px unless named CSS.
// Changes the state through states.js; uses petting (petStep), the toy (stopToy), the alarm and poke.

let cur = { gx: -1e9, gy: -1e9 };
let rel = { x: -1e9, y: -1e9 };
let lastCur = null;
let lastCurMove = Date.now();
let lastEvtAt = 0;
let wasOverCat = false;
let falling = false;
let nativeDragUntil = 0;
let chaseCool = 0;
let wagDir = 0;
let wagCount = 0;
let lastWagAt = 0;
let chaseStart = 0;
let lungeVX = 0;
let prevD = 1e9;  // null: no distance seen since the cat was last away from IDLE
let backupCool = 0;
let backupDir = 1;
let pokeCount = 0;
let lastPokeAt = 0;

const PTR_TEXT = {
  lift: "喵～拎起长猫条啦，松手即可放下",
  fall: "@_@ 摔成小猫饼了喵…",
  boopAgain: "喵哈哈哈还戳？！",
  boop: "喵？！戳我小脑袋干嘛～",
  tickleDevon: "哈哈哈痒死zu啦！别挠粉肉垫！",
  tickle: "哈哈哈痒死本喵啦！别挠白手套！",
  tantrum: "💢 再戳咬你手指头喵！！",
  cry: "呜呜呜别戳了猫猫错了喵😭",
  love: "嚼嚼…最喜欢你啦喵😍",
};

function eventsAlive() { return Date.now() - lastEvtAt < 1500; }

function overCat() {
  return window.MewlarkInteractions.petZone(rel.x - sceneLeft, rel.y - sceneTop) !== null;
}

// The pointer against the cat's centre on the desktop.
function ptrXOffset() { return cur.gx - (winPos.x + CATCX); }
function ptrDist() { return Math.hypot(ptrXOffset(), cur.gy - (winPos.y + CATCY)); }
function ptrSide() { return ptrXOffset() >= 0 ? 1 : -1; }
function ptrRested(now) { return now - lastCurMove; }

function nudgeMood(d) { mood = Math.max(0, Math.min(1, mood + d)); }
function moodNow() { return mood; }
function clamp1(v) { return Math.max(-1, Math.min(1, v)); }
function stepLen() { return frameStep; }
function movesAllowed() { return window.MewlarkPlayerPreferences.allowsAutonomousMove(playerPreferences, quietMode); }
function ballOut() { return !!yarnVisible; }
function setGrabbing(on) { document.documentElement.classList.toggle('grabbing', !!on); }

function validSample(p) {
  return Array.isArray(p) && p.length === 5 && p.every(function (v) { return typeof v === 'number' && isFinite(v); });
}

function hoverBounce() {
  if (reducedMotion || !catWrap.animate) return;
  catWrap.animate([
    { transform: 'scale(1.04,0.96)' },
    { transform: 'scale(0.985,1.025)' },
    { transform: 'scale(1,1)' },
  ], { duration: 240, easing: 'ease-out' });
}

// One global pointer sample: [x, y, x - window x, y - window y, left button]. A frame's repeat of
// the host's last sample does not count as a new one for liveness.
function onCursorSample(p, repeated) {
  if (!validSample(p)) return;
  const now = Date.now();
  if (!repeated) lastEvtAt = now;
  rel = { x: p[2] / DPR, y: p[3] / DPR };
  if (grab && !p[4] && now - grab.at > 60) {
    finishGrab(null);
    return;
  }
  const moved = !!lastCur && (Math.abs(p[0] - lastCur.gx) > 2 * DPR || Math.abs(p[1] - lastCur.gy) > 2 * DPR);
  if (moved) lastCurMove = now;
  if (state !== 'SLEEP' && state !== 'DIZZY') {
    ox = clamp1((rel.x - winW / 2) / 95);
    oy = clamp1((rel.y - (winH - 110)) / 95);
  }
  const over = overCat();
  if (over && !wasOverCat && state === 'IDLE' && !grab && !falling && !uiBusy()) hoverBounce();
  wasOverCat = over;

  const petState = state === 'IDLE' || state === 'ANNOYED' || state === 'PET_INTRO' || state === 'PETTING' || state === 'PET_EXIT';
  if (over && !grab && !falling && !uiBusy() && !toyActive && petState) {
    petStep(now, moved);
  } else if (!over || grab || uiBusy() || toyActive) {
    petSession.reset();
  }

  if (movesAllowed() && !quietMode && !ballOut() && !toyActive && (state === 'IDLE' || state === 'CHASING') &&
      lastCur && !over && !uiBusy()) {
    wagTest(p[0] - lastCur.gx, now);
  }

  cur = { gx: p[0], gy: p[1] };
  lastCur = cur;

  if (grab && state !== 'LIFTED' && Math.hypot(cur.gx - grab.sx, cur.gy - grab.sy) > 6 * DPR) {
    clearAnnoy();
    endPetting();
    enterState('LIFTED', now);
    setGrabbing(true);
    hint(PTR_TEXT.lift, 1600);
    render();
  }
  if (state === 'LIFTED' && grab) moveTo(cur.gx - grab.ox, cur.gy - grab.oy);
}

// Five quick left-right reversals at a middling distance start the hunt.
function wagTest(dx, now) {
  const d = ptrDist();
  if (Math.abs(dx) > 14 * DPR && d > 80 * DPR && d < 420 * DPR) {
    const dir = Math.sign(dx);
    if (wagDir !== 0 && dir !== wagDir) {
      wagCount++;
      lastWagAt = now;
    }
    wagDir = dir;
  }
  if (now - lastWagAt > 1000) wagCount = 0;
  if (wagCount >= 5) {
    wagCount = 0;
    enterState('CROUCHING', now);
    chaseStart = now + 450;
    render();
  }
}

function randomGaze() {
  if (state === 'IDLE' && ptrRested(Date.now()) > 4000) {
    ox = Math.floor(Math.random() * 3) - 1;
    oy = Math.floor(Math.random() * 3) - 1;
  }
}

// Frame step: the chase start test, then the chase itself.
function chaseFrame(now, autoMove) {
  if (state === 'IDLE' && autoMove && eventsAlive() && !overCat() && moodNow() > 0.35) {
    const d = ptrDist();
    if (d > 80 * DPR && d < 180 * DPR && ptrRested(now) < 350 && now > chaseCool) enterState('CHASING', now);
  }
  if (state !== 'CHASING') return;
  const d = ptrDist();
  if (ptrRested(now) > 650 || d < 80 * DPR || d > 240 * DPR || Math.abs(ptrXOffset()) < 12 * DPR) {
    toIdle();
    chaseCool = now + 700;
    return;
  }
  dirRight = ptrXOffset() >= 0;
  moveTo(winPos.x + ptrSide() * stride(2.2, now), winPos.y);
}

// Frame step: the pointer rushing at an idle cat makes it back away from that side.
// Away from IDLE the cat moves on its own (a chase ends right beside the pointer): a distance from
// before says nothing about how fast the pointer comes now, so the first idle frame only measures.
function startleFrame(now, autoMove) {
  if (state !== 'IDLE') {
    prevD = null;
    return;
  }
  if (!autoMove || !eventsAlive() || !(now > backupCool)) return;
  const d = ptrDist();
  if (prevD !== null && d < 110 * DPR && prevD - d > 14 * DPR && ptrRested(now) < 120) {
    backupDir = ptrXOffset() >= 0 ? -1 : 1;
    backupCool = now + 8000;
    startSeq('BACKUP');
  }
  prevD = d;
}

// Frame step: the hunt after its wiggle trigger: crouch, pounce, stalk.
function huntFrame(now) {
  if (state === 'CROUCH') {
    ox = Math.sign(ptrXOffset());
    if (now > crouchUntil) {
      lungeVX = ptrSide() * 9 * DPR;
      dirRight = lungeVX >= 0;
      enterState('POUNCE', now);
      render();
    }
  }
  if (state === 'POUNCE') {
    if (now <= pounceUntil) {
      moveTo(winPos.x + lungeVX * stepLen(), winPos.y);
    } else {
      if (moodNow() > 0.5 && Math.random() < 0.4) {
        enterState('PLAY', now);
        sndPlay('toy');
      } else {
        toIdle();
      }
      chaseCool = now + 2000;
      lungeVX = 0;
      render();
    }
  }
  if (state === 'STALK' && eventsAlive()) {
    const d = ptrDist();
    if (d > 560 * DPR || ptrRested(now) > 2600) {
      toIdle();
      chaseCool = now + 1000;
    } else if (d < 120 * DPR || Math.abs(ptrXOffset()) < 18 * DPR) {
      enterState('CROUCH', now);
    } else {
      const v = Math.min(1.15, (now - chaseStart) / 1200 * 1.15) * DPR * stepLen();
      dirRight = ptrXOffset() >= 0;
      moveTo(winPos.x + ptrSide() * v, winPos.y);
    }
  }
}

// A left press on the cat's window.
function onStagePress(e) {
  if (e.button !== 0) return;
  e.preventDefault();
  stopAlarm();
  if (falling || uiBusy()) return;
  stopToy();
  endPetting();
  if (state === 'SLEEP' && poke()) {
    sndPlay(Math.random() < 0.5 ? 'angry' : 'angry2');
    return;
  }
  if (state === 'DIZZY') {
    toIdle();
    render();
  }
  const now = Date.now();
  if (eventsAlive()) {
    const known = cur.gx > -1e9;
    const sx = known ? cur.gx : winPos.x + e.pageX * DPR;
    const sy = known ? cur.gy : winPos.y + e.pageY * DPR;
    grab = { sx: sx, sy: sy, ox: sx - winPos.x, oy: sy - winPos.y, at: now };
    syncInteractive();
    renderNapNest();
    return;
  }
  nativeDrag(now);
}

// Without live pointer samples the window manager moves the window instead.
function nativeDrag(now) {
  jlog("native drag");
  enterState('LIFTED', now);
  setGrabbing(true);
  render();
  nativeDragUntil = now + 600;
  const refused = function (err) { fail("startDragging", err); };
  try {
    Promise.resolve(appWin.startDragging()).catch(refused);
  } catch (err) {
    refused(err);
  }
  const timer = setInterval(function () {
    if (!(Date.now() > nativeDragUntil)) return;
    clearInterval(timer);
    nativeDragUntil = 0;
    setGrabbing(false);
    toIdle();
    render();
  }, 120);
}

// Ends the pending press: a lifted cat is dropped, any other press is a click. Later callers for
// the same press find nothing pending.
function finishGrab(ev) {
  if (!grab) return;
  grab = null;
  setGrabbing(false);
  syncInteractive();
  if (state === 'LIFTED') {
    clearAnnoy();
    toIdle();
    if (winPos.y < monY + 50 * DPR) startFall();
    else if (Math.random() < 0.5) startSeq('SHAKE');
  } else {
    clearAnnoy();
    const now = Date.now();
    const ly = (ev && typeof ev.pageY === 'number' ? ev.pageY : rel.y) - sceneTop;
    pokeCount = now - lastPokeAt < 2400 ? pokeCount + 1 : 1;
    lastPokeAt = now;
    const kind = clickEmote(pokeCount, state, ly);
    if (kind === 'cry') pokeCount = 0;
    playEmote(kind);
  }
  render();
}

// The emote of the click numbered count in its combo, released at scene height ly.
function clickEmote(count, st, ly) {
  if (count >= 6 || st === 'TANTRUM') return 'cry';
  if (count >= 4) return 'tantrum';
  if (ly >= 166) return 'tickle';
  return 'boop';
}

function startFall() {
  falling = true;
  let y = winPos.y;
  let steps = 0;
  const timer = setInterval(function () {
    steps++;
    y += 28 * DPR;
    if (y >= GY || steps > 120) {
      clearInterval(timer);
      moveTo(winPos.x, GY);
      falling = false;
      sndPlay('land');
      startSeq('DIZZY');
      hint(PTR_TEXT.fall, 2000);
      return;
    }
    moveTo(winPos.x, y);
  }, 16);
}

const EMOTES = {
  boop: { seq: 'BOOP', mood: 0.02, hearts: 0, ms: 1500 },
  tickle: { seq: 'TICKLE', mood: 0.03, hearts: 1, ms: 1700 },
  tantrum: { seq: 'TANTRUM', mood: -0.04, hearts: 0, ms: 1900 },
  cry: { seq: 'CRY', mood: 0, hearts: 0, ms: 2200 },
  dizzy: { seq: 'DIZZY', mood: 0, hearts: 0, ms: 2000 },
  love: { seq: 'LOVE', mood: 0.06, hearts: 2, ms: 1800 },
};

// Plays an emote in any state; clicks, the guide and the chat call it.
function playEmote(kind) {
  clearAnnoy();
  const e = Object.prototype.hasOwnProperty.call(EMOTES, kind) ? EMOTES[kind] : null;
  if (!e) return;
  startSeq(e.seq);
  switch (kind) {
    case 'boop': sndMeow(); break;
    case 'tickle': sndPlay('toy'); break;
    case 'tantrum': sndPlay('angry2'); break;
    case 'cry': sndPlay('unhappy'); break;
    case 'dizzy': sndPlay('land'); break;
    case 'love': sndPlay('yum'); break;
  }
  for (let i = 0; i < e.hearts; i++) spawnHeart();
  if (e.mood) nudgeMood(e.mood);
  const text = kind === 'boop' ? (pokeCount >= 2 ? PTR_TEXT.boopAgain : PTR_TEXT.boop)
    : kind === 'tickle' ? (activePack.id === 'devon' ? PTR_TEXT.tickleDevon : PTR_TEXT.tickle)
      : kind === 'dizzy' ? PTR_TEXT.fall : PTR_TEXT[kind];
  hint(text, e.ms);
}

// The host sends a sample when it differs from the last one and repeats an unchanged one about
// twice a second; in between, each frame hands the last sample in again, so everything that counts
// samples or their times (petting, releases, the gaze) sees one per frame. Only the host's samples
// keep the feed alive: the repeats stop with it, 1500 ms after the host's last one.
let feedSample = null;
let feedFresh = false;

function onCursorEvent(e) {
  feedSample = e && e.payload;
  feedFresh = true;
  onCursorSample(feedSample);
}

// Frame step, before the frame's work: the last sample again unless a new one came since.
function repeatCursorSample(now) {
  if (feedFresh) {
    feedFresh = false;
    return;
  }
  if (feedSample && eventsAlive()) onCursorSample(feedSample, true);
}

// Start-up: the feed's listener (its own awaited step).
async function listenCursor() {
  try {
    await host.listenEvent('global-cursor', onCursorEvent);
    jlog("listen global-cursor ok");
  } catch (err) {
    fail('listen cursor', err);
  }
}

// Start-up: press, release and blur listeners and the random gaze.
function startPointerInput() {
  document.documentElement.addEventListener('mousedown', onStagePress);
  window.addEventListener('mouseup', function (e) { finishGrab(e); });
  window.addEventListener('pointerup', function (e) { finishGrab(e); });
  window.addEventListener('blur', function () { if (state === 'LIFTED') finishGrab(null); });
  setInterval(randomGaze, 2400);
}
