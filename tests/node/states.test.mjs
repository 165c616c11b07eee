// The behaviour state's one owner (ui/main/states.js): each timed state entered gets its end time,
// held states just start, a sequence runs its table length or a shorter one, and a name that is no
// state to enter throws instead of leaving the cat in a state nothing ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, evalIn, pageControls, plain } from './harness.mjs';

const SPRITE_SETS = `
  const SH = {}, TL = {}, Y1 = {}, Y2 = {}, CL = {}, LD = {}, BK = {}, SQ = {}, PK = {}, GL = {}, DZ = {}, BP = {},
    TK = {}, TT = {}, CY = {}, LV = {};
  let draws = 0;
  function render() { draws++; }
`;

function page() {
  const win = loadPage([{ code: SPRITE_SETS, filename: 'sprite-sets.js' }, 'ui/main/states.js'], { fakeTime: true });
  const { clock } = pageControls(win);
  clock.tick(5000);
  return { ev: (code) => evalIn(win, code), clock };
}

test('a timed state gets its end time; a given length replaces the usual one', () => {
  // state, its end time's name, its usual length in ms
  const TIMED = [
    ['STRETCH', 'stretchUntil', 1800], ['EATING', 'eatUntil', 1700], ['JUMP', 'jumpUntil', 900],
    ['PLAY', 'playUntil', 1600], ['GROOM', 'groomUntil', 4800], ['ANNOYED', 'annoyUntil', 3200],
    ['DROWSY', 'drowsyUntil', 600], ['CROUCHING', 'crouchTransUntil', 450], ['CROUCH', 'crouchUntil', 900],
    ['POUNCE', 'pounceUntil', 320], ['PET_INTRO', 'petIntroUntil', 360], ['PET_EXIT', 'petExitUntil', 260],
  ];
  const p = page();
  for (const [name, until, ms] of TIMED) {
    p.ev(`enterState('${name}', 1000)`);
    assert.deepEqual(plain(p.ev(`[state, ${until}]`)), [name, 1000 + ms], name);
  }
  p.ev('enterState("ANNOYED", 2000, 1800)');
  assert.equal(p.ev('annoyUntil'), 3800);
  p.ev('drowsyPhase = 1; enterState("DROWSY", 2000)');
  assert.equal(p.ev('drowsyPhase'), 0, 'a new DROWSY starts at its first phase');
  p.ev('enterState("GROOM", 2500)');
  assert.equal(p.ev('groomStart'), 2500);
  assert.equal(p.ev('draws'), 0, 'entering draws nothing; the caller draws');
});

test('held states start as they are; toIdle and clearAnnoy; a sequence runs its length or a shorter one', () => {
  const p = page();
  for (const name of ['SLEEP', 'KNEADING', 'LIFTED', 'CHASING', 'WANDER', 'STALK', 'MIS_GO', 'PETTING', 'TOY', 'TOY_CHASE', 'TOY_MOTION']) {
    p.ev(`enterState('${name}', 1000)`);
    assert.equal(p.ev('state'), name);
  }
  p.ev('toIdle()');
  assert.equal(p.ev('state'), 'IDLE');
  p.ev('enterState("ANNOYED", 1000); clearAnnoy()');
  assert.deepEqual(plain(p.ev('[state, annoyUntil]')), ['ANNOYED', 0], 'the next frame ends it');

  const now = p.ev('Date.now()');
  p.ev('startSeq("TAIL")');
  assert.deepEqual(plain(p.ev('[state, animStart, animUntil, draws]')), ['TAIL', now, now + 2400, 1]);
  p.ev('startSeq("TAIL", 900)');
  assert.deepEqual(plain(p.ev('[animStart, animUntil]')), [now, now + 900]);
});

test('a sequence, the base state or an unknown name is no state to enter', () => {
  const p = page();
  p.ev('enterState("JUMP", 1000)');
  for (const name of ['SHAKE', 'IDLE', 'STRECH', '']) {
    assert.throws(() => p.ev(`enterState('${name}', 2000)`), /not a timed or held state/, name);
    assert.deepEqual(plain(p.ev('[state, jumpUntil]')), ['JUMP', 1900], `${name} changes nothing`);
  }
});
