// Main page: what the cat does by itself. Owns the fidgets, stretches, rolls, jumps, grooming, walks
// along the bottom of the screen, and the mischief walk with its dropping, flight and peek, and when
// each is next due. The frame loop (life.js) calls the three frame steps in its order; quiet mode and
// the preferences (quiet.js) push the next times. Changes the state through states.js; moves the
// window with moveTo (window.js). Random numbers are read from Math.random at each use, so a page
// with a seeded one replays.

function rnd() { return Math.random(); }

// When each behaviour is next due (ms since 1970). A due behaviour waits for an IDLE frame.
let nextTailAt = 0;
let nextYawnAt = 0;
let nextClawAt = 0;
let nextShakeAt = 0;
let nextBackupAt = 0;
let nextStretchAt = 0;
let nextPlayAt = 0;
let nextJumpAt = 0;
let nextGroomAt = 0;
let nextWanderAt = 0;
let nextMisAt = 0;

let wanderTarget = 0;   // desktop x the cat's centre walks to
let misTarget = 0;      // desktop x of the mischief spot

function scheduleFirstHabits(now) {
  nextTailAt = now + 13000 + rnd() * 7000;
  nextYawnAt = now + 180000 + rnd() * 120000;
  nextClawAt = now + 200000 + rnd() * 140000;
  nextShakeAt = now + 220000 + rnd() * 140000;
  nextBackupAt = now + 300000 + rnd() * 300000;
  nextStretchAt = now + 13500 + rnd() * 7000;
  nextPlayAt = now + 40000 + rnd() * 20000;
  nextJumpAt = now + 48000 + rnd() * 24000;
  nextGroomAt = now + 30000 + rnd() * 14000;
  nextWanderAt = now + 24000 + rnd() * 12000;
  nextMisAt = now + 420000 + rnd() * 420000;
}
scheduleFirstHabits(Date.now());

// The first walk counts from the host start-up, not from page load.
function scheduleFirstWalk(now) {
  nextWanderAt = now + 24000 + rnd() * 12000;
}

// moveTo keeps whole pixels; a slow step of under half a pixel would leave the cat walking in
// place, so the walking steps carry their fraction from one frame to the next.
let stepCarry = null;
function stepAlong(dx) {
  const from = stepCarry && stepCarry.px === winPos.x && stepCarry.py === winPos.y ? stepCarry.x : winPos.x;
  const x = from + dx;
  moveTo(x, winPos.y);
  // A clamped step starts the next one from where the window is.
  stepCarry = { x: Math.abs(winPos.x - x) <= 0.5 ? x : winPos.x, px: winPos.x, py: winPos.y };
}

function restedFor(now) { return now - lastCurMove; }
function catCentreX() { return winPos.x + CATCX; }
// Cheerful cats do things more often: the factor runs from base (mood 0) down by 0.6 at mood 1.
function moodScaled(ms, base) { return ms * (base - 0.6 * mood); }
function inMonitor(margin) { return monX + margin + rnd() * (monW - 2 * margin); }

// Frame step: tail, yawn, scratching, shake, hop backwards; at most one starts.
function fidgetFrame(now, autonomous, autoMove) {
  if (state !== 'IDLE' || !autonomous) return;
  const rested = restedFor(now);
  if (now > nextTailAt) {
    startSeq('TAIL');
    nextTailAt = now + 32000 + rnd() * 38000;
  } else if (now > nextYawnAt && rested > 4000) {
    startSeq('YAWN');
    nextYawnAt = now + 75000 + rnd() * 90000;
  } else if (now > nextClawAt && rested > 25000) {
    startSeq('CLAW');
    sndPlay('claw');
    nextClawAt = now + 140000 + rnd() * 140000;
  } else if (now > nextShakeAt) {
    startSeq('SHAKE');
    nextShakeAt = now + 95000 + rnd() * 95000;
  } else if (autoMove && now > nextBackupAt && mood > 0.5) {
    backupDir = rnd() < 0.5 ? 1 : -1;
    startSeq('BACKUP');
    nextBackupAt = now + 150000 + rnd() * 150000;
  }
}

function stretchNow(now) {
  enterState('STRETCH', now);
}

// Frame step: stretch, roll, jump, groom, then the walk and its step.
function autonomyFrame(now, autonomous, autoMove) {
  const idle = function () { return state === 'IDLE' && autonomous; };
  if (idle() && now > nextStretchAt) {
    stretchNow(now);
    nextStretchAt = now + moodScaled(42400 + rnd() * 60000, 1.6);
    render();
  }
  if (idle() && mood > 0.5 && now > nextPlayAt) {
    enterState('PLAY', now);
    sndPlay('toy');
    nextPlayAt = now + moodScaled(85000 + rnd() * 85000, 1.6);
    render();
  }
  if (idle() && mood > 0.55 && now > nextJumpAt) {
    enterState('JUMP', now);
    nextJumpAt = now + moodScaled(75000 + rnd() * 80000, 1.6);
    render();
  }
  if (idle() && restedFor(now) > 3000 && now > nextGroomAt) {
    enterState('GROOM', now);
    nextGroomAt = now + moodScaled(65000 + rnd() * 75000, 1.5);
    render();
  }
  if (idle() && autoMove && mood > 0.4 && now > nextWanderAt && restedFor(now) > 3200) {
    wanderTarget = inMonitor(180 * DPR);
    nextWanderAt = now + moodScaled(50000 + rnd() * 65000, 1.5);
    enterState('WANDER', now);
    render();
  }
  if (state === 'WANDER') wanderStep(now);
}

function wanderStep(now) {
  const dx = wanderTarget - catCentreX();
  // Arrived, or the owner is back and the cat stops to watch.
  if (Math.abs(dx) < 24 * DPR || restedFor(now) < 400) {
    if (rnd() < 0.3) stretchNow(now);
    else toIdle();
    render();
    return;
  }
  dirRight = dx > 0;
  // Slows down over the last 70 physical px.
  const v = stride(1, now) * Math.min(1, Math.abs(dx) / 70);
  wanderWalkDist += v;
  stepAlong(Math.sign(dx) * v);
}

// Frame step: the mischief trigger, the walk to the spot, the flight and the peek's caught test.
function mischiefFrame(now, autonomous, autoMove) {
  if (state === 'IDLE' && autonomous && autoMove &&
      window.MewlarkPlayerPreferences.allowsMischief(playerPreferences, quietMode) &&
      mood > 0.3 && restedFor(now) > 60000 && now > nextMisAt) {
    misTarget = inMonitor(200 * DPR);
    nextMisAt = now + 480000 + rnd() * 480000;
    enterState('MIS_GO', now);
    render();
  }
  if (state === 'MIS_GO') {
    if (restedFor(now) < 400) {
      toIdle();   // caught on the way: acts innocent
      render();
    } else {
      const dx = misTarget - catCentreX();
      if (Math.abs(dx) < 24 * DPR) {
        startSeq('POOPING');
      } else {
        dirRight = dx > 0;
        const step = stride(1, now);
        wanderWalkDist += step;
        stepAlong(Math.sign(dx) * step);
      }
    }
  }
  if (state === 'FLEE' && !isFalling()) stepAlong(fleeDir * stride(2, now));
  if (state === 'PEEK' && restedFor(now) < 250) endPeek(true);
}

// End of the squat: the dropping stays where the cat sat; the cat runs toward the wider side.
// The caller starts the flight.
function dropPoop(now) {
  const cx = catCentreX();
  const at = { x: Math.round(cx / DPR - 26), y: Math.round((winPos.y + WINB) / DPR - 54) };
  if (host) {
    try {
      host.invokeCommand('spawn_poop', at).catch(function (e) { jlog('poop ' + e); });
    } catch (e) {
      jlog('poop ' + e);
    }
  }
  fleeDir = cx < monX + monW / 2 ? 1 : -1;
}

// End of the flight: near a monitor edge the cat hides most of itself off the screen and peeks.
// True when the peek started; the caller ends in IDLE otherwise.
function fleeArrived(now) {
  const cx = catCentreX();
  const nearLeft = cx - monX < 320 * DPR;
  const nearRight = monX + monW - cx < 320 * DPR;
  if (!nearLeft && !nearRight) return false;
  peekSide = nearRight ? 1 : -1;
  startSeq('PEEK');
  // Straight to the window, past moveTo's clamp, which would keep the cat on the screen.
  const x = Math.round(peekSide === 1 ? monX + monW - 98 * DPR : monX - 92 * DPR);
  winPos = { x: x, y: winPos.y };
  if (appWin) {
    try {
      const p = appWin.setPosition({ x: x, y: winPos.y });
      if (p && p.catch) p.catch(function () {});
    } catch (e) { /* the recorded position stands */ }
  }
  return true;
}
