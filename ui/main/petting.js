// Main page: petting. Strokes of the pointer over the cat (no press) feed one petting session;
// an active stroke brings the petting pose, a better mood, hearts and the purr; a long one asks
// for a rest, and a stroke over the tail flicks it. The frame loop (life.js) ends the intro and the
// exit, ends petting once the pointer stops or leaves, and raises the hearts. The pointer feed
// (pointer.js) calls petStep; the state changes through states.js; stops the alarm (pomodoro.js).

const PET_TEXT = {
  rest: "让我歇一小会儿喵",
  tail: "尾巴有点痒喵",
  head: "再摸摸头…",
  body: "呼噜呼噜…",
};

let petSession = window.MewlarkInteractions.createPettingSession();
let petLast = 0;
let lastHeartAt = 0;
let tailTouchCool = 0;

// The petting sheet of a zone has pixels to draw.
function petSheetReady(zone) {
  return hasPixels(zone === 'body' ? petBodyFrame : petHeadFrame);
}

// Leaves petting through the short exit pose; the stroke always starts again.
function endPetting() {
  if (state === 'PETTING' || state === 'PET_INTRO') enterState('PET_EXIT', Date.now());
  petSession.reset();
}

// A flick of the tail: the tail sequence, cut short.
function flickTail(now) {
  clearAnnoy();
  endPetting();
  tailTouchCool = now + 3500;
  startSeq('TAIL', 900);
  hint(PET_TEXT.tail);
  stopAlarm();
}

// One global pointer sample over the cat while petting is allowed (pointer.js decides that).
function petStep(now, moved) {
  const touch = petSession.sample({ x: rel.x - sceneLeft, y: rel.y - sceneTop, now: now });
  if (touch.resting) {
    endPetting();
    hint(PET_TEXT.rest, 1800);
  } else if (touch.zone === 'tail' && moved && now > tailTouchCool) {
    flickTail(now);
  } else if (touch.active) {
    const wasAnnoyed = state === 'ANNOYED';
    clearAnnoy();
    if (!petSheetReady(touch.zone)) return;
    const zoneChanged = touch.zone !== petZone;
    petZone = touch.zone;
    if (state === 'IDLE' || wasAnnoyed || state === 'PET_EXIT' || zoneChanged) {
      enterState('PET_INTRO', now);
      petLast = now;
      stopAlarm();
      if (!quietMode) sndMeow();
    }
    if (moved) petLast = now;
    if (touch.reward) mood = Math.min(1, mood + 0.06);
    hint(touch.zone === 'head' ? PET_TEXT.head : PET_TEXT.body);
    render();
  } else if ((state === 'PET_INTRO' || state === 'PETTING') && touch.zone !== petZone) {
    endPetting();
  }
}
