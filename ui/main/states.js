// Main page: the behaviour state. Owns `state`, the sequence table `ANIM` and every timed state's
// end time; no other script assigns `state`: they call startSeq, enterState, toIdle and clearAnnoy.
// Uses the sequence sprite sets (scene.js) at load and render (render.js) when a sequence starts.
let state = 'IDLE';
let animStart = 0;
let animUntil = 0;

// Sequence states: sprite set, time per frame, looping, duration, successor.
const ANIM = {
  SHAKE: { seq: SH, count: 4, ms: 140, loop: true, dur: 1120, next: 'IDLE' },
  TAIL: { seq: TL, count: 3, ms: 200, loop: true, dur: 2400, next: 'IDLE' },
  YAWN: { seq: Y1, count: 3, ms: 260, loop: false, dur: 780, next: 'IDLE' },
  YAWNING: { seq: Y2, count: 9, ms: 200, loop: false, dur: 1800, next: 'LIEDOWN' },
  CLAW: { seq: CL, count: 10, ms: 170, loop: true, dur: 3400, next: 'IDLE' },
  LIEDOWN: { seq: LD, count: 8, ms: 260, loop: false, dur: 2080, next: 'SLEEP' },
  BACKUP: { seq: BK, count: 10, ms: 130, loop: true, dur: 2600, next: 'IDLE' },
  POOPING: { seq: SQ, count: 7, ms: 340, loop: false, dur: 2380, next: 'FLEE' },
  FLEE: { seq: GL, count: 5, ms: 150, loop: true, dur: 2400, next: 'PEEK' },
  PEEK: { seq: PK, count: 4, ms: 260, loop: true, dur: 3200, next: 'IDLE' },
  DIZZY: { seq: DZ, count: 4, ms: 140, loop: true, dur: 1680, next: 'SHAKE' },
  BOOP: { seq: BP, count: 4, ms: 130, loop: false, dur: 920, next: 'IDLE' },
  TICKLE: { seq: TK, count: 4, ms: 120, loop: true, dur: 1320, next: 'IDLE' },
  TANTRUM: { seq: TT, count: 4, ms: 110, loop: true, dur: 1760, next: 'IDLE' },
  CRY: { seq: CY, count: 4, ms: 140, loop: true, dur: 2100, next: 'IDLE' },
  LOVE: { seq: LV, count: 4, ms: 140, loop: true, dur: 1540, next: 'IDLE' },
};

function baseState() { return 'IDLE'; }

// Starts a sequence of ANIM from its first frame and draws. ms, when given, shortens the run (a
// tail touch runs TAIL for 900 ms).
function startSeq(name, ms) {
  const a = ANIM[name];
  const now = Date.now();
  animStart = now;
  animUntil = now + (ms === undefined ? a.dur : ms);
  state = name;
  render();
}

// Durations of the timed states.
const STRETCH_DUR = 1800;
const EAT_DUR = 1700;
const JUMP_DUR = 900;
const PLAY_DUR = 1600;
const GROOM_DUR = 4800;
const ANNOY_WAKE_MS = 3200;
const TIMED_MS = {
  STRETCH: STRETCH_DUR, EATING: EAT_DUR, JUMP: JUMP_DUR, PLAY: PLAY_DUR, GROOM: GROOM_DUR, ANNOYED: ANNOY_WAKE_MS,
  DROWSY: 600, CROUCHING: 450, CROUCH: 900, POUNCE: 320, PET_INTRO: 360, PET_EXIT: 260,
};
// States without an end time of their own: the frame loop or their area ends them.
const HELD_STATES = new Set(['SLEEP', 'KNEADING', 'LIFTED', 'CHASING', 'WANDER', 'STALK', 'MIS_GO', 'PETTING',
  'TOY', 'TOY_CHASE', 'TOY_MOTION']);

// End times of the timed states (ms since 1970). DROWSY runs two phases of its length; the frame
// loop starts the second.
let stretchUntil = 0;
let eatUntil = 0;
let jumpUntil = 0;
let playUntil = 0;
let groomStart = 0;
let groomUntil = 0;
let drowsyUntil = 0;
let drowsyPhase = 0;
let annoyUntil = 0;
let crouchTransUntil = 0;
let crouchUntil = 0;
let pounceUntil = 0;
let petIntroUntil = 0;
let petExitUntil = 0;

// Enters a state that is not a sequence at time now. A timed state gets its end time (ms, when
// given, replaces its usual length). Does not draw: the caller draws once it is done. A name that
// is neither timed nor held throws, so a mistyped state shows at once.
function enterState(name, now, ms) {
  const until = now + (ms === undefined ? TIMED_MS[name] : ms);
  switch (name) {
    case 'STRETCH': stretchUntil = until; break;
    case 'EATING': eatUntil = until; break;
    case 'JUMP': jumpUntil = until; break;
    case 'PLAY': playUntil = until; break;
    case 'GROOM': groomStart = now; groomUntil = until; break;
    case 'DROWSY': drowsyPhase = 0; drowsyUntil = until; break;
    case 'ANNOYED': annoyUntil = until; break;
    case 'CROUCHING': crouchTransUntil = until; break;
    case 'CROUCH': crouchUntil = until; break;
    case 'POUNCE': pounceUntil = until; break;
    case 'PET_INTRO': petIntroUntil = until; break;
    case 'PET_EXIT': petExitUntil = until; break;
    default:
      if (!HELD_STATES.has(name)) throw new Error('enterState: not a timed or held state: ' + name);
  }
  state = name;
}

// Back to the base state. Does not draw.
function toIdle() { state = baseState(); }

// Leaves ANNOYED early: the next frame ends it.
function clearAnnoy() { annoyUntil = 0; }

// Behaviour values read by the renderer, at their load-time values.
let ox = 0;
let oy = 0;
let dirRight = true;
let fleeDir = 1;
let peekSide = -1;
let knPressUntil = 0;
let knSide = 0;
let turboUntil = 0;
let quietMode = false;
let petZone = 'head';
let wanderWalkDist = 0;
let grab = null;
let toyActive = false;
