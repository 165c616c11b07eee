// Main page, part 2: the behaviour state, the sequence table and the behaviour values the scene
// reads. The rules that change them come with the frame loop and the behaviours; until then every
// value keeps its load-time default and the cat stays in IDLE.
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

function startSeq(name) {
  const a = ANIM[name];
  const now = Date.now();
  animStart = now;
  animUntil = now + a.dur;
  state = name;
  render();
}

// Durations of the timed states.
const STRETCH_DUR = 1800;
const EAT_DUR = 1700;
const JUMP_DUR = 900;
const PLAY_DUR = 1600;

// Behaviour values read by the renderer, at their load-time values.
let ox = 0;
let oy = 0;
let dirRight = true;
let fleeDir = 1;
let peekSide = -1;
let stretchUntil = 0;
let eatUntil = 0;
let jumpUntil = 0;
let playUntil = 0;
let groomStart = 0;
let knPressUntil = 0;
let knSide = 0;
let turboUntil = 0;
let quietMode = false;
let petZone = 'head';
let petIntroUntil = 0;
let petExitUntil = 0;
let wanderWalkDist = 0;
let grab = null;
let toyActive = false;
