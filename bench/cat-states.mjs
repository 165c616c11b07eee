// Page expressions that put the main page in the states the benchmarks measure.
// Every habit's next time pushed far off: the cat only breathes, blinks and follows the pointer.
const NEXT = ['nextTailAt', 'nextYawnAt', 'nextClawAt', 'nextShakeAt', 'nextBackupAt', 'nextStretchAt', 'nextPlayAt',
  'nextJumpAt', 'nextGroomAt', 'nextWanderAt', 'nextMisAt'];
export const HOLD_HABITS = NEXT.map((n) => `if (typeof ${n} !== 'undefined') ${n} = Date.now() + 1e9;`).join(' ');
// Awake for hours, habits held off.
export const AWAKE = `(() => { countdownMs = 240 * MIN; ${HOLD_HABITS} return true; })()`;
// Asleep now, habits held off.
export const ASLEEP = `(() => { ${HOLD_HABITS} state = 'SLEEP'; accumMs = 0; render(); return true; })()`;
