// Main page: quiet mode and the player's movement preferences. Both are read once here, at load,
// and written to storage on every change. A switch calms the cat (life.js), puts the yarn away
// (toy.js), stops the alarm (pomodoro.js) and pushes the next times of the pointer games
// (pointer.js) and the habits (habits.js); the state changes through states.js.

quietMode = (function () {
  try { return LS.getItem('mewlark_quiet') === '1'; } catch (e) { return false; }
})();
let playerPreferences = window.MewlarkPlayerPreferences.load(LS);

const QUIET_KEEPS_STATE = new Set(['SLEEP', 'DROWSY', 'YAWNING', 'LIEDOWN', 'EATING', 'LIFTED']);
const MOVING_STATES = new Set(['CHASING', 'WANDER', 'STALK', 'CROUCH', 'CROUCHING', 'POUNCE', 'BACKUP']);
const MISCHIEF_STATES = new Set(['MIS_GO', 'POOPING', 'FLEE', 'PEEK']);

// Behaviours that want the pointer to rest count from a switch, as if it had just moved.
function settleAfterSwitch(now) {
  chaseCool = now + 2000;
  backupCool = now + 2000;
  wagCount = 0;
  prevD = 1e9;
}

// Each next time moves to at least now plus its push; one already later stays.
function pushNextTimes(now, backupPush) {
  const later = function (t, push) { return Math.max(t, now + push); };
  nextWanderAt = later(nextWanderAt, 30000);
  nextMisAt = later(nextMisAt, 60000);
  nextBackupAt = later(nextBackupAt, backupPush);
}

function setQuiet(on) {
  on = !!on;
  const changed = on !== quietMode;
  quietMode = on;
  try { LS.setItem('mewlark_quiet', on ? '1' : '0'); } catch (e) { /* the mode still holds this run */ }
  if (changed) {
    const now = Date.now();
    calmCat();
    petSession.reset();
    if (on) {
      putAwayYarn();
      turboUntil = 0;
      if (!QUIET_KEEPS_STATE.has(state)) toIdle();
      stopAlarm();
      for (const name of Object.keys(SND)) {
        try { SND[name].pause(); SND[name].currentTime = 0; } catch (e) { /* best effort */ }
      }
    }
    settleAfterSwitch(now);
    lastCurMove = now;
    pushNextTimes(now, 60000);
    nextPlayAt = Math.max(nextPlayAt, now + 30000);
    nextJumpAt = Math.max(nextJumpAt, now + 30000);
    nextStretchAt = Math.max(nextStretchAt, now + 15000);
    nextGroomAt = Math.max(nextGroomAt, now + 20000);
    nextTailAt = Math.max(nextTailAt, now + 15000);
    nextYawnAt = Math.max(nextYawnAt, now + 15000);
    nextClawAt = Math.max(nextClawAt, now + 60000);
    nextShakeAt = Math.max(nextShakeAt, now + 30000);
    render();
  }
  updateQuietUI();
}

function applyPlayerPreferences(value) {
  playerPreferences = window.MewlarkPlayerPreferences.save(LS, value);
  enforceMovementPreferences();
  const now = Date.now();
  settleAfterSwitch(now);
  pushNextTimes(now, 30000);
}

function enforceMovementPreferences() {
  const P = window.MewlarkPlayerPreferences;
  const moves = P.allowsAutonomousMove(playerPreferences, quietMode);
  const mischief = P.allowsMischief(playerPreferences, quietMode);
  if (!((!moves && MOVING_STATES.has(state)) || (!mischief && MISCHIEF_STATES.has(state)))) return;
  // The toy chase, a held press and a fall finish first; a later frame tries again.
  if (toyActive || grab || falling) return;
  if (state === 'PEEK') {
    endPeek(false);
  } else {
    toIdle();
    render();
  }
  wagCount = 0;
  lungeVX = 0;
}
