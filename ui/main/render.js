// Main page: the renderer. Draws the behaviour state (states.js) and never changes it; every style
// goes through css() (scene.js), so a render that changes nothing writes nothing. Keeps the art's
// timers, the nest and the purr follower (output.js) in step with the state.
let renderedState = null;
let motionStarted = 0;
let settleAnimation = null;
let blinkOn = false;
let ZP = 0;
let AP = 0;
let CP = 0;
let WF = 0;
let lastEatIdx = -1;
const reducedMotion = !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);

const WRAP_STATES = new Set(['IDLE', 'POUNCE', 'CROUCHING', 'DROWSY']);
const MOTION_STATES = new Set(['TOY_CHASE', 'TOY_MOTION', 'WANDER', 'MIS_GO']);
const SETTLE_FROM = new Set(['WANDER', 'CHASING', 'JUMP', 'PLAY']);
const SINGLES = [imKnB, imKnL, imKnR, imSl0, imSl1, imAng, imCro, imLif];
const BITES = [
  'none',
  'polygon(0 0,58% 0,52% 12%,66% 10%,62% 22%,100% 18%,100% 100%,0 100%)',
  'polygon(0 14%,30% 10%,26% 24%,48% 20%,44% 34%,70% 28%,66% 40%,100% 36%,100% 100%,0 100%)',
  'polygon(0 42%,22% 38%,30% 52%,52% 46%,60% 58%,82% 52%,100% 58%,100% 100%,0 100%)',
];

let shownFrame = null;  // the one sequence frame image visible now
let shownSingle;        // the one single sprite visible now (undefined before the first render)
let liftedDrawn = null;
let napFull = false;    // the nest covers the cat: its poses are hidden and left as they are

function setData(el, key, value) {
  const v = String(value);
  if (el.dataset[key] !== v) el.dataset[key] = v;
}

function showSeqFrame(img, transform) {
  if (shownFrame && shownFrame !== img) show(shownFrame, false);
  shownFrame = img;
  if (!img) return;
  css(img, 'transform', transform || 'none');
  show(img, true);
}

// The sequence frame this state shows, or null: [image, mirrored].
function sequenceFrame(now) {
  switch (state) {
    case 'STRETCH': return [ST2.frames[SG.timedFrame(6, stretchUntil, STRETCH_DUR, now)], false];
    case 'EATING': return [ET.frames[SG.timedFrame(6, eatUntil, EAT_DUR, now)], false];
    case 'JUMP': return [JP.frames[SG.timedFrame(4, jumpUntil, JUMP_DUR, now)], dirRight];
    case 'PLAY': return [PL.frames[SG.timedFrame(8, playUntil, PLAY_DUR, now)], dirRight];
    case 'GROOM': return [GM.frames[Math.floor(Math.max(0, now - groomStart) / 200) % 6], false];
    case 'CHASING': return [RN.frames[WF % 6], dirRight];
    default: break;
  }
  const a = ANIM[state];
  if (!a) return null;
  const mirror = (state === 'PEEK' && peekSide > 0) || (state === 'FLEE' && fleeDir > 0);
  return [a.seq.frames[SG.animFrame(a, now - animStart)], mirror];
}

function renderFood(now) {
  if (state !== 'EATING') {
    show(food, false);
    return;
  }
  const e = SG.timedFrame(6, eatUntil, EAT_DUR, now);
  const stage = e < 2 ? 0 : Math.min(4, e - 1);
  if (stage === 4) {
    show(food, false);
  } else {
    show(food, true);
    css(food, 'clipPath', BITES[stage]);
    css(food, 'transform', e >= 2 ? 'translateX(' + (Math.floor(Math.random() * 3) - 1) + 'px)' : 'none');
  }
  if (e !== lastEatIdx) {
    lastEatIdx = e;
    if (e >= 2 && e <= 4) { spawnCrumb(); spawnCrumb(); }
  }
}

function wrapTransform(now) {
  switch (state) {
    case 'POUNCE': return 'scale(1.05,0.82)';
    case 'CROUCHING': return 'scale(1.03,.93)';
    case 'DROWSY': return 'translateY(2px) scaleY(.97)';
    case 'IDLE': return reducedMotion ? 'none' : SG.breath(now, ox, G.idle.disp, G.idle.dh, DPR);
    default: return 'none';
  }
}

// What the eyes were last drawn from: a frame whose gaze, blink, state and pack are the same
// writes nothing, so the check is cheaper than walking the styles.
const eyesDrawn = [];

function eyesUnchanged() {
  const now = [state, blinkOn, ox, oy, dirRight, activePack, F, G.idle.eyes, G.knead.eyes, G.knead.left, G.knead.top];
  let same = now.length === eyesDrawn.length;
  for (let i = 0; i < now.length; i++) {
    if (eyesDrawn[i] !== now[i]) { same = false; eyesDrawn[i] = now[i]; }
  }
  eyesDrawn.length = now.length;
  return same;
}

function renderEyes() {
  if (eyesUnchanged()) return;
  const pack = activePack;
  const wrap = WRAP_STATES.has(state);
  const d = (pack.idlePupil || 104) * F;
  const m = pack.pupMax || 3;
  const eyes = G.idle.eyes;
  const pupilsOn = wrap && !blinkOn && state !== 'DROWSY';
  const [dx, dy] = state === 'POUNCE' ? [dirRight ? m : -m, m / 2] : [ox * m, oy * m];
  for (let i = 0; i < 2; i++) {
    const el = i ? pupB : pupA;
    show(el, pupilsOn);
    if (!pupilsOn) continue;
    css(el, 'width', px(d));
    css(el, 'height', px(d));
    css(el, 'left', px(eyes[i][0] * F - d / 2 + dx));
    css(el, 'top', px(eyes[i][1] * F - d / 2 + dy));
  }

  const kd = (pack.kneadPupil || 102) * F;
  const ke = G.knead.eyes;
  const kneading = state === 'KNEADING';
  for (let i = 0; i < 2; i++) {
    const el = i ? knPupB : knPupA;
    show(el, kneading);
    if (!kneading) continue;
    css(el, 'width', px(kd));
    css(el, 'height', px(kd));
    css(el, 'left', px(G.knead.left + ke[i][0] * F - kd / 2 + ox * m));
    css(el, 'top', px(G.knead.top + ke[i][1] * F - kd / 2 + oy * m));
  }

  const lidsOn = wrap && (blinkOn || state === 'DROWSY');
  const boxes = pack.lidBoxes || [[174, 178], [124, 170]];
  const k = state === 'DROWSY' ? 0.65 : 1;
  for (let i = 0; i < 2; i++) {
    const el = i ? lidB : lid;
    show(el, lidsOn);
    if (!lidsOn) continue;
    const [w, h] = boxes[i];
    // The classic first lid sits a little inward so the nose stays clear.
    const cx = pack.id === 'classic' && i === 0 ? Math.min(eyes[i][0], 230) : eyes[i][0];
    css(el, 'left', px((cx - w / 2) * F));
    css(el, 'top', px((eyes[i][1] - h / 2) * F));
    css(el, 'width', px(w * F));
    css(el, 'height', px(h * F * k));
    css(el, 'background', pack.lidColor || '#404850');
  }
}

function render() {
  const now = Date.now();
  const lifted = state === 'LIFTED' ? '1' : '0';
  if (liftedDrawn !== lifted) { liftedDrawn = lifted; catScene.setAttribute('data-lifted', lifted); }

  show(catToy, state === 'TOY');
  show(catMotion, MOTION_STATES.has(state));
  if (state === 'WANDER' || state === 'MIS_GO') {
    const frame = Math.floor(wanderWalkDist / (18 * DPR)) % 4;
    displayMotionCat({ atlas: 'walk', direction: dirRight ? 'right' : 'left', frame: frame }, 'approach');
  }

  renderPetting();

  if (state !== renderedState) {
    motionStarted = now;
    if (settleAnimation) { settleAnimation.cancel(); settleAnimation = null; }
    if (state === 'IDLE' && SETTLE_FROM.has(renderedState) && !reducedMotion && catWrap.animate) {
      settleAnimation = catWrap.animate(
        [{ transform: 'translateY(2px) scale(1.02,.98)' }, { transform: 'none' }],
        { duration: 220, easing: 'ease-out' });
      settleAnimation.onfinish = function () { settleAnimation = null; };
    }
    renderedState = state;
  }

  show(catWrap, WRAP_STATES.has(state));
  show(turboBadge, state === 'KNEADING' && !quietMode && now < turboUntil);

  // Under the full nest the poses are hidden: switching them there would only make frames that
  // show nothing new. They are brought up to date as the nest starts to uncover the cat.
  if (!napFull) drawPoses(now);
  renderFood(now);

  css(imAng, 'transform', state === 'ANNOYED' ? (AP === 1 ? 'translateX(-2px)' : 'translateX(2px)') : 'none');
  if (state === 'CROUCH') css(imCro, 'transform', CP === 1 ? 'translateX(3px)' : 'translateX(-3px)');
  else if (state === 'STALK') {
    const mirror = dirRight !== !!activePack.crouchFacesRight ? 'scaleX(-1) ' : '';
    css(imCro, 'transform', mirror + (CP === 1 ? 'translateY(-2px)' : 'translateY(0px)'));
  } else css(imCro, 'transform', 'none');

  css(catWrap, 'transform', wrapTransform(now));
  css(catWrap, 'transition', state === 'IDLE' ? 'none' : 'transform 0.18s ease-out');

  renderEyes();
  renderNapNest();
  syncArtTimers();
}

// The single sprite and the sequence frame of the state.
function drawPoses(now) {
  let single = null;
  if (state === 'KNEADING') single = now < knPressUntil ? (knSide ? imKnR : imKnL) : imKnB;
  else if (state === 'SLEEP') single = ZP === 1 ? imSl1 : imSl0;
  else if (state === 'ANNOYED') single = imAng;
  else if (state === 'CROUCH' || state === 'STALK') single = imCro;
  else if (state === 'LIFTED') single = imLif;
  if (single !== shownSingle) {
    for (const img of SINGLES) show(img, img === single);
    shownSingle = single;
  }

  const seq = sequenceFrame(now);
  showSeqFrame(seq ? seq[0] : null, seq && seq[1] ? 'scaleX(-1)' : 'none');
}

function renderPetting() {
  const phase = state === 'PET_INTRO' ? 'enter' : state === 'PETTING' ? 'active' : state === 'PET_EXIT' ? 'exit' : null;
  if (!phase || !window.MewlarkInteractions) {
    show(catPet, false);
    return;
  }
  const now = Date.now();
  const t = phase === 'enter' ? now - (petIntroUntil - 360) : phase === 'active' ? now - petIntroUntil : now - (petExitUntil - 260);
  const pose = window.MewlarkInteractions.pettingPose(t, petZone, phase, reducedMotion);
  const atlas = window.MewlarkPettingAtlas[pose.zone];
  const head = pose.zone === 'head';
  const crop = head ? petHeadCrop : petBodyCrop;
  drawAtlasFrame(crop, head ? petHeadFrame : petBodyFrame, atlas, atlas.frames[pose.frame], 95, 213);
  show(petHeadCrop, head);
  show(petBodyCrop, !head);
  show(catPet, true);
  setData(catPet, 'zone', pose.zone);
  setData(catPet, 'phase', pose.phase);
  setData(catPet, 'frame', pose.frame);
}

function displayMotionCat(selection, phase) {
  const atlas = window.MewlarkMotionAtlas[selection.atlas];
  const sheets = { walk: motionWalk, turn: motionTurn, leap: motionLeap };
  const sheet = sheets[selection.atlas];
  drawAtlasFrame(motionCrop, sheet, atlas, atlas.frames[selection.direction][selection.frame], 95, 215);
  for (const k in sheets) show(sheets[k], sheets[k] === sheet);
  setData(catMotion, 'atlas', selection.atlas);
  setData(catMotion, 'direction', selection.direction);
  setData(catMotion, 'frame', selection.frame);
  setData(catMotion, 'phase', phase);
}

function displayToyCat(pose) {
  const index = reducedMotion ? 0 : pose.frame;
  const atlas = window.MewlarkToyAtlas;
  drawAtlasFrame(catToyCrop, catToyFrame, atlas, atlas.frames[pose.direction][index], 95, 215);
  setData(catToy, 'direction', pose.direction);
  setData(catToy, 'frame', index);
  setData(catToy, 'phase', pose.phase);
}

function spawnHeart() {
  const el = document.createElement('div');
  el.className = 'hp';
  el.style.left = px(G.idle.left + G.idle.disp / 2 - 9 + (Math.random() * 40 - 20));
  el.style.top = px(G.idle.top - 6);
  hpLayer.appendChild(el);
  setTimeout(function () { el.remove(); }, 1550);
}

function spawnCrumb() {
  const el = document.createElement('div');
  el.className = 'crumb';
  el.style.left = px(95 - 14 + Math.random() * 28);
  el.style.top = px(CAT_H - 44);
  el.style.setProperty('--dx', px(Math.random() * 16 - 8));
  hpLayer.appendChild(el);
  setTimeout(function () { el.remove(); }, 850);
}

// The nest: model (when loaded) decides visibility and fade, the view draws the frame.
const nestView = window.MewlarkNestView.create(napNest, { getAtlas: function () { return window.MewlarkNestAtlas; } });
const napModel = window.MewlarkNapNest ? window.MewlarkNapNest.create({}) : null;
let napContext = function () { return { grounded: false, grab: false, falling: false }; };
let napMaskChanged = function () {};
let napShown = false;
let napLastState = null;
let napStateAt = 0;
let napFramePending = false;

function renderNapNest() {
  const now = Date.now();
  if (state !== napLastState) { napLastState = state; napStateAt = now; }
  const ctx = napContext();
  const grounded = ctx.grounded && hasPixels(napNestImage);
  const out = napModel
    ? window.MewlarkNapNest.update(napModel, {
      now: now, state: state, grounded: grounded, grab: !!ctx.grab, falling: !!ctx.falling,
      reducedMotion: reducedMotion, quietMode: quietMode,
    })
    : { visible: false, opacity: 0 };
  nestView.render({ visible: out.visible, opacity: out.opacity, state: state, elapsed: now - napStateAt, reducedMotion: reducedMotion });
  const full = out.visible && out.opacity >= 0.999;
  if (napFull && !full) drawPoses(now);
  napFull = full;
  if (catScene.__nestActive !== out.visible) { catScene.__nestActive = out.visible; catScene.classList.toggle('nest-active', out.visible); }
  if (catScene.__nestFull !== full) { catScene.__nestFull = full; catScene.classList.toggle('nest-full', full); }
  const rest = String(1 - out.opacity);
  if (catScene.__restAlpha !== rest) { catScene.__restAlpha = rest; catScene.style.setProperty('--rest-alpha', rest); }
  if (out.visible !== napShown) {
    napShown = out.visible;
    napMaskChanged();
  }
  if (out.visible && out.opacity < 1 && !napFramePending) {
    napFramePending = true;
    requestAnimationFrame(function () { napFramePending = false; renderNapNest(); });
  }
}

// The art's own timers keep frames moving while the main loop runs slowly. Each one runs only
// while the state it acts in is drawn: a timer that wakes the page to do nothing still costs CPU.
const ART_TIMERS = [
  { ms: 130, states: new Set(['POUNCE', 'EATING', 'JUMP', 'GROOM', 'PLAY'].concat(Object.keys(ANIM))), act: function () { render(); } },
  { ms: 100, states: new Set(['WANDER', 'CHASING', 'MIS_GO']), act: function () { WF++; render(); } },
  { ms: 1200, states: new Set(['SLEEP']), act: function () { ZP = ZP ? 0 : 1; render(); } },
  { ms: 220, states: new Set(['ANNOYED', 'DIZZY']), act: function () { AP = AP ? 0 : 1; render(); } },
  { ms: 300, states: new Set(['CROUCH', 'STALK']), act: function () { CP = CP ? 0 : 1; render(); } },
];
let artTimersOn = false;

let artTimersState = null;

function syncArtTimers() {
  if (!artTimersOn) return;
  if (state !== artTimersState) syncArtTimerSet();
  syncPurr();
}

function syncArtTimerSet() {
  artTimersState = state;
  for (const t of ART_TIMERS) {
    const want = t.states.has(state);
    if (want && !t.id) {
      t.id = setInterval(function () { if (t.states.has(state)) t.act(); else syncArtTimers(); }, t.ms);
    } else if (!want && t.id) {
      clearInterval(t.id);
      t.id = 0;
    }
  }
}

// Started by the last page script, once every part of the page exists.
function startArtTimers() {
  artTimersOn = true;
  syncArtTimers();
  setTimeout(blink, 0);
}

function blink() {
  if (state === 'IDLE') {
    blinkOn = true;
    render();
    setTimeout(function () { blinkOn = false; render(); }, 130);
  }
  setTimeout(blink, 2200 + Math.random() * 3800);
}
