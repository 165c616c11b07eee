// Main page: quiet mode and the player's movement preferences. Both are read once here, at load,
// and written to storage on every change. Other areas' names are reached through guards so the
// page runs before they land.

quietMode = (function () {
  try { return LS.getItem('mewlark_quiet') === '1'; } catch (e) { return false; }
})();
let playerPreferences = window.MewlarkPlayerPreferences.load(LS);

const QUIET_KEEPS_STATE = new Set(['SLEEP', 'DROWSY', 'YAWNING', 'LIEDOWN', 'EATING', 'LIFTED']);
const MOVING_STATES = new Set(['CHASING', 'WANDER', 'STALK', 'CROUCH', 'CROUCHING', 'POUNCE', 'BACKUP']);
const MISCHIEF_STATES = new Set(['MIS_GO', 'POOPING', 'FLEE', 'PEEK']);

// Behaviours that want the pointer to rest count from a switch, as if it had just moved.
function settleAfterSwitch(now) {
  if (typeof chaseCool !== 'undefined') chaseCool = now + 2000;
  if (typeof backupCool !== 'undefined') backupCool = now + 2000;
  if (typeof wagCount !== 'undefined') wagCount = 0;
  if (typeof prevD !== 'undefined') prevD = 1e9;
}

// Each next time moves to at least now plus its push; one already later stays.
function pushNextTimes(now, backupPush) {
  const later = function (t, push) { return Math.max(t, now + push); };
  if (typeof nextWanderAt !== 'undefined') nextWanderAt = later(nextWanderAt, 30000);
  if (typeof nextMisAt !== 'undefined') nextMisAt = later(nextMisAt, 60000);
  if (typeof nextBackupAt !== 'undefined') nextBackupAt = later(nextBackupAt, backupPush);
}

function setQuiet(on) {
  on = !!on;
  const changed = on !== quietMode;
  quietMode = on;
  try { LS.setItem('mewlark_quiet', on ? '1' : '0'); } catch (e) { /* the mode still holds this run */ }
  if (changed) {
    const now = Date.now();
    if (typeof calmCat === 'function') calmCat();
    if (typeof petSession !== 'undefined' && petSession && typeof petSession.reset === 'function') petSession.reset();
    if (on) {
      if (typeof putAwayYarn === 'function') putAwayYarn();
      turboUntil = 0;
      if (!QUIET_KEEPS_STATE.has(state)) state = 'IDLE';
      stopAlarm();
      for (const name of Object.keys(SND)) {
        try { SND[name].pause(); SND[name].currentTime = 0; } catch (e) { /* best effort */ }
      }
    }
    settleAfterSwitch(now);
    if (typeof lastCurMove !== 'undefined') lastCurMove = now;
    pushNextTimes(now, 60000);
    if (typeof nextPlayAt !== 'undefined') nextPlayAt = Math.max(nextPlayAt, now + 30000);
    if (typeof nextJumpAt !== 'undefined') nextJumpAt = Math.max(nextJumpAt, now + 30000);
    if (typeof nextStretchAt !== 'undefined') nextStretchAt = Math.max(nextStretchAt, now + 15000);
    if (typeof nextGroomAt !== 'undefined') nextGroomAt = Math.max(nextGroomAt, now + 20000);
    if (typeof nextTailAt !== 'undefined') nextTailAt = Math.max(nextTailAt, now + 15000);
    if (typeof nextYawnAt !== 'undefined') nextYawnAt = Math.max(nextYawnAt, now + 15000);
    if (typeof nextClawAt !== 'undefined') nextClawAt = Math.max(nextClawAt, now + 60000);
    if (typeof nextShakeAt !== 'undefined') nextShakeAt = Math.max(nextShakeAt, now + 30000);
    render();
  }
  refreshQuietControls();
}

function refreshQuietControls() {
  if (typeof updateQuietUI === 'function') updateQuietUI();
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
  if (toyActive || grab || (typeof falling !== 'undefined' && falling)) return;
  if (state === 'PEEK' && typeof endPeek === 'function') {
    endPeek(false);
  } else {
    state = 'IDLE';
    render();
  }
  if (typeof wagCount !== 'undefined') wagCount = 0;
  if (typeof lungeVX !== 'undefined') lungeVX = 0;
}
