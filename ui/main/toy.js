// Main page: the cat's side of the yarn toy. The ball lives in its own window; this page opens
// and closes it, follows its relayed state and, frame by frame, lets the cat watch, walk up to,
// pounce on and bat it. Positions are physical desktop px, times ms (the page's Date.now clock).
// Changes the state through states.js; draws with render.js; ends petting and the alarm.
const ToyChase = window.MewlarkToyChase;
const MotionPose = window.MewlarkMotionPose;
const TOY_STATES = new Set(['TOY', 'TOY_CHASE', 'TOY_MOTION']);
const TOY_OWNS = new Set(['IDLE', 'TOY', 'TOY_CHASE', 'TOY_MOTION', 'PET_EXIT']);
const BUSY_STATES = new Set(['SLEEP', 'DROWSY', 'YAWNING', 'LIEDOWN', 'EATING']);

// toyActive is declared with the scene's states: the hit mask reads it.
let toyDirection = 1;
let yarnVisible = false;
let latestBall = null;
let toyPhase = '';
const toyModel = ToyChase.create();
let yarnStateCount = 0;  // relays seen, so an open can tell whether one came while it waited

function toyErrText(e) {
  return String(e && e.message !== undefined ? e.message : e);
}
function toyPressed() { return !!grab || state === 'LIFTED'; }
function toyCanMove() {
  return window.MewlarkPlayerPreferences.allowsAutonomousMove(playerPreferences, quietMode) === true;
}
function toySheetsReady() {
  return [catToyFrame, motionWalk, motionTurn, motionLeap].every(hasPixels);
}

function clearToyVisuals(now) {
  if (!toyActive) return;
  toyActive = false;
  toyPhase = '';
  if (TOY_STATES.has(state)) toIdle();
  chaseCool = now + 2000;
  petSession.reset();
  clearTimeout(hintTimer);
  interactionHint.style.display = 'none';
  buildMask();
  render();
}

function stopToy() {
  const now = Date.now();
  ToyChase.reset(toyModel, now);
  clearToyVisuals(now);
}

// Called first in every frame; true when the toy drew this frame and the rest must be skipped.
function tickToy(now, dt) {
  if (!yarnVisible || !latestBall) {
    stopToy();
    return false;
  }
  if (quietMode || uiBusy() || falling || toyPressed() || !TOY_OWNS.has(state)) {
    stopToy();
    return false;
  }
  const pose = ToyChase.update(toyModel, {
    now: now,
    dt: dt,
    ball: latestBall,
    cat: { x: winPos.x + CATCX, y: winPos.y + WINB, scale: DPR },
    area: workArea,
    canMove: toyCanMove(),
    enabled: true,
  });
  if (!pose.active) {
    clearToyVisuals(now);
    return false;
  }
  if (!toySheetsReady()) return false;
  if (!toyActive) {
    endPetting();
    stopAlarm();
    petSession.reset();
    toyActive = true;
    buildMask();
  }
  toyDirection = pose.direction;
  dirRight = pose.direction > 0;
  if (pose.phase !== toyPhase) {
    toyPhase = pose.phase;
    if (pose.phase === 'bat') sndPlay('toy');
  }
  const selection = MotionPose.select(Object.assign({}, pose, { scale: DPR }));
  if (selection.atlas === 'toy') {
    enterState('TOY', now);
    displayToyCat({ direction: selection.direction, frame: selection.frame, phase: pose.phase });
  } else {
    enterState(selection.atlas === 'walk' ? 'TOY_CHASE' : 'TOY_MOTION', now);
    displayMotionCat(selection, pose.phase);
  }
  if (pose.dx !== 0) moveTo(winPos.x + pose.dx, winPos.y);
  if (pose.bat) {
    host.invokeCommand('bat_yarn', { expectedX: pose.bat.x, expectedY: pose.bat.y, direction: pose.bat.direction })
      .catch(function (e) { jlog('bat_yarn ' + toyErrText(e)); });
    mood = Math.min(1, mood + 0.015);
  }
  render();
  return true;
}

async function startToy() {
  if (!host) return;
  if (quietMode) {
    hint('先关闭勿扰，再陪它玩吧');
    return;
  }
  if (falling || toyPressed() || uiBusy()) return;
  if (BUSY_STATES.has(state)) {
    hint('等它忙完或睡醒，再玩吧');
    return;
  }
  const direction = -toyDirection;  // each new ball lands on the other side of the cat
  clearAnnoy();
  stopToy();
  toIdle();
  latestBall = null;
  toyDirection = direction;
  const point = {
    x: winPos.x + (sceneLeft + 95 + direction * 50) * DPR,
    y: winPos.y + (sceneTop + 190) * DPR,
  };
  const seen = yarnStateCount;
  try {
    await host.invokeCommand('open_yarn', point);
  } catch (e) {
    hint('毛线球没能打开，请再试一次');
    jlog('open_yarn ' + toyErrText(e));
    return;
  }
  const now = Date.now();
  yarnVisible = true;
  if (yarnStateCount === seen) {
    latestBall = { x: point.x, y: point.y, vx: 0, vy: 0, held: false, visible: true, receivedAt: now };
  }
  updateQuietUI();
  tickToy(now, 0);
  hint('拖住球，松手放下或甩出 · 右键收起', 4500);
}

async function putAwayYarn() {
  stopToy();
  latestBall = null;
  yarnVisible = false;
  updateQuietUI();
  try {
    await host.invokeCommand('close_yarn', {});
  } catch (e) {
    hint('没能收起毛线球，请再试一次');
  }
}

function onYarnState(e) {
  const p = e && e.payload;
  const fin = function (v) { return typeof v === 'number' && isFinite(v); };
  if (!p || typeof p !== 'object' || !fin(p.x) || !fin(p.y) || !fin(p.vx) || !fin(p.vy)) return;
  const now = Date.now();
  yarnStateCount++;
  const wasHeld = !!(latestBall && latestBall.held);
  const wasVisible = yarnVisible;
  latestBall = Object.assign({}, p, { receivedAt: now });
  yarnVisible = p.visible === true;
  updateQuietUI();
  if (!yarnVisible) {
    latestBall = null;
    stopToy();
    return;
  }
  if (p.held) {
    stopToy();
    return;
  }
  if (wasHeld || !wasVisible) tickToy(now, 0);
}

// Seen before the overlay Escape chain; it stands aside while the guide is open.
window.addEventListener('keydown', function (e) {
  if (e.key !== 'Escape' || guideOpen) return;
  if (!toyActive && !yarnVisible) return;
  e.preventDefault();
  putAwayYarn();
}, true);
