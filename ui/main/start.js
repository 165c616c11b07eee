// Main page, last: the host-connected start-up. Runs every area's listeners and set-up steps in
// their fixed order, then starts the frame loop (life.js); without the host the page draws once.

// Pressing on the cat and moving lifts it; a drag of its picture must never start instead.
document.addEventListener('dragstart', function (e) { e.preventDefault(); });
for (const img of document.querySelectorAll('img')) img.draggable = false;

let hostStarted = false;  // the window position and monitor have been read
let startupDone = false;

function onWindowMoved(e) {
  const p = e.payload || {};
  const moved = p.x !== winPos.x || p.y !== winPos.y;
  winPos = { x: p.x, y: p.y };
  if (nativeDragUntil) nativeDragUntil = Date.now() + 350;
  renderNapNest();
  if (moved && hasVisibleUI()) fitWindow();
}

async function startHost() {
  scheduleFirstWalk(Date.now());
  jlog('engine v6.1 init, DPR=' + DPR);
  try {
    appWin = host.currentWindow;
    if (!appWin) throw new Error('no current window');
    jlog('getCurrentWindow ok');
  } catch (e) {
    fail('getCurrentWindow', e);
  }
  await host.listenEvent('yarn-state', onYarnState);
  await listenCursor();
  try {
    await host.listenEvent('kbd-activity', onKbdActivity);
    jlog('listen kbd ok');
  } catch (e) {
    fail('listen kbd', e);
  }
  try {
    await host.listenEvent('kbd-tap', onKbdTap);
  } catch (e) {
    fail('listen tap', e);
  }
  await buildMask();
  try {
    const p = await appWin.outerPosition();
    winPos = { x: p.x, y: p.y };
    jlog('pos ok');
  } catch (e) {
    fail('outerPosition', e);
  }
  try {
    await appWin.onMoved(onWindowMoved);
  } catch (e) {
    fail('listen move', e);
  }
  await refreshMonitor();
  startPointerInput();
  startChat();
  window.addEventListener('resize', function () { if (hasVisibleUI()) fitWindow(); });
  hostStarted = true;
  napContext = function () {
    return {
      grounded: hostStarted && Math.abs(winPos.y - GY) <= 3 * DPR,
      grab: !!grab || Date.now() < nativeDragUntil,
      falling: !!falling,
    };
  };
  napMaskChanged = buildMask;
  await listenFileDrops();
  makeHandles();
  await setupSettings();
  await initUpdateControls();
  makeSounds();
  setupMenu();
  setupGuide();
  setupPomodoro();
  setupBelly();
  if (activePack.id !== currentBreed) await applyBreed(currentBreed, false);
  else syncBreedUI();
  scheduleAutoUpdateCheck();
  await startVoice();
  if (window.ResizeObserver) {
    const ro = new ResizeObserver(function () { fitWindow(); });
    for (const id of panelIds.concat(['bubble', 'chatbar'])) if ($(id)) ro.observe($(id));
  }
  updateQuietUI();
  render();
  startupDone = true;
  learnFramePeriod();
  tick();
  setTimeout(welcomeHint, 1200);
}

startArtTimers();
render();
if (host) {
  startHost().catch(function (e) {
    jlog('init: ' + (e && e.message !== undefined ? e.message : e));
  });
}
