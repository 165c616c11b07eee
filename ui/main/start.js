// Main page, part 6: the page frame and the host-connected start-up. Steps that later parts of
// the page add (pointer, keyboard, panels, chat, voice, updates) slot in where their order says.

// Pressing on the cat and moving lifts it; a drag of its picture must never start instead.
document.addEventListener('dragstart', function (e) { e.preventDefault(); });
for (const img of document.querySelectorAll('img')) img.draggable = false;

let hostStarted = false;  // the window position and monitor have been read
let startupDone = false;

function onWindowMoved(e) {
  const p = e.payload || {};
  const moved = p.x !== winPos.x || p.y !== winPos.y;
  winPos = { x: p.x, y: p.y };
  if (typeof nativeDragUntil !== 'undefined' && nativeDragUntil) nativeDragUntil = Date.now() + 350;
  renderNapNest();
  if (moved && hasVisibleUI()) fitWindow();
}

async function startHost() {
  if (typeof scheduleFirstWalk === 'function') scheduleFirstWalk(Date.now());
  jlog('engine v6.1 init, DPR=' + DPR);
  try {
    appWin = host.currentWindow;
    if (!appWin) throw new Error('no current window');
    jlog('getCurrentWindow ok');
  } catch (e) {
    fail('getCurrentWindow', e);
  }
  if (typeof onYarnState === 'function') await host.listenEvent('yarn-state', onYarnState);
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
      grab: !!grab || (typeof nativeDragUntil !== 'undefined' && Date.now() < nativeDragUntil),
      falling: typeof falling !== 'undefined' && !!falling,
    };
  };
  napMaskChanged = buildMask;
  await listenFileDrops();
  makeHandles();
  if (typeof setupSettings === 'function') await setupSettings();
  await initUpdateControls();
  makeSounds();
  setupMenu();
  if (typeof setupGuide === 'function') setupGuide();
  if (typeof setupPomodoro === 'function') setupPomodoro();
  setupBelly();
  if (activePack.id !== currentBreed) await applyBreed(currentBreed, false);
  else if (typeof syncBreedUI === 'function') syncBreedUI();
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
  if (typeof welcomeHint === 'function') setTimeout(welcomeHint, 1200);
}

startArtTimers();
render();
if (host) {
  startHost().catch(function (e) {
    const m = 'init: ' + (e && e.message !== undefined ? e.message : e);
    console.log('[js]', m);
    host.invokeCommand('js_log', { msg: m }).catch(function () {});
  });
}
