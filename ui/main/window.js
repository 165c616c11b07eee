// Main page: the window. Owns its geometry as the page keeps it, the clamped moves and resizes, the
// hit mask, the overlay flags, their opening and closing and layout, the interactive switch and the
// keyboard focus; closes the other overlays through menu.js; uses the host bridge (null when
// the page runs without the host) and the scene's geometry. Positions are physical desktop px,
// layout is CSS px; DPR converts.
const host = window.mewlarkHost || null;
let appWin = null;  // the bridge's current window, taken at start-up

let DPR = window.devicePixelRatio || 1;
let winW = 190;
let winH = 305;
let appliedScale = DPR;
let winPos = { x: 100, y: 100 };
let monX = 0;
let monY = 0;
let monW = 1920 * DPR;
let monH = 1080 * DPR;
let workArea = { x: monX, y: monY, width: monW, height: monH - 48 * DPR };
let CATCX = 0;
let CATCY = 0;
let WINB = 0;
let sceneLeft = 0;
let sceneTop = 0;
let GY = 0;
let forceIntOn = false;
let sentMask = null;  // the last mask the host accepted, for inspection
let layoutRunning = null;
let layoutRequested = false;

// Overlay flags: which overlay is open; their openers and closers come with the panels.
let ctxOpen = false;
let guideOpen = false;
let setOpen = false;
let pomoOpen = false;
let bellyOpen = false;
let chatOpen = false;
function uiBusy() { return ctxOpen || guideOpen || setOpen || pomoOpen || bellyOpen || chatOpen; }

// Each overlay by its keep name, in the order a switch closes them: its element, its flag and its
// own closing steps, so a switch runs them as its closer does: `closing` as it hides, `closed` once
// the window has taken its new size (at once in a switch, which leaves the refit to the opener).
const overlays = {
  ctx: { id: 'ctx', get open() { return ctxOpen; }, set open(on) { ctxOpen = on; } },
  guide: { id: 'guidepanel', get open() { return guideOpen; }, set open(on) { guideOpen = on; } },
  set: {
    id: 'setpanel', get open() { return setOpen; }, set open(on) { setOpen = on; },
    closing: function () { $('setKey').value = ''; },
  },
  pomo: {
    id: 'pomopanel', get open() { return pomoOpen; }, set open(on) { pomoOpen = on; },
    closing: function () { stopStepRepeat(); },
  },
  belly: { id: 'bellypanel', get open() { return bellyOpen; }, set open(on) { bellyOpen = on; } },
  chat: {
    id: 'chatbar', get open() { return chatOpen; }, set open(on) { chatOpen = on; },
    closed: function () { hideBubbleIn(2500); },
  },
};
function hideOverlay(id) {
  const el = $(id);
  if (el) el.style.display = 'none';
}
// Clears an overlay's flag, hides it and runs its closing step; no interactive switch, no refit.
function shutOverlay(o) {
  o.open = false;
  hideOverlay(o.id);
  if (o.closing) o.closing();
}

const panelIds = ['ctx', 'pomopanel', 'bellypanel', 'setpanel', 'guidepanel'];
function isShown(el) { return !!el && el.getClientRects().length > 0; }
function hasVisibleUI() {
  return panelIds.some(function (id) { return isShown($(id)); }) || isShown($('bubble')) || isShown($('chatbar'));
}

function recalc() {
  CATCX = (winW / 2) * DPR;
  CATCY = (winH - 90) * DPR;
  WINB = Math.round(winH * DPR);  // the window's height in whole device pixels, as it is set
  sceneLeft = (winW - CAT_W) / 2;
  sceneTop = winH - CAT_H;
  GY = workArea.y + workArea.height - WINB;
}
recalc();

async function refreshMonitor() {
  try {
    if (!appWin || typeof appWin.currentMonitor !== 'function') return;
    const m = await appWin.currentMonitor();
    if (!m) return;
    DPR = window.devicePixelRatio || m.scaleFactor || 1;
    monX = m.position.x;
    monY = m.position.y;
    monW = m.size.width;
    monH = m.size.height;
    workArea = m.workArea
      ? { x: m.workArea.position.x, y: m.workArea.position.y, width: m.workArea.size.width, height: m.workArea.size.height }
      : { x: monX, y: monY, width: monW, height: monH - Math.round(48 * DPR) };
    recalc();
  } catch (e) {
    fail('monitor', e);
  }
}

async function moveTo(x, y) {
  winPos = SG.clampMove(x, y, workArea, monY, GY, DPR);
  if (!appWin) return;
  try {
    await appWin.setPosition({ x: winPos.x, y: winPos.y });
  } catch (e) {
    fail('setPosition', e);
  }
}

async function winResize(needW, needH, keepInside) {
  const plan = SG.resizePlan({ x: winPos.x, y: winPos.y, w: winW, h: winH }, needW, needH, !!keepInside, workArea, DPR);
  const sizeChanged = plan.w !== winW || plan.h !== winH || appliedScale !== DPR;
  if (sizeChanged) {
    try {
      if (appWin) await appWin.setSize({ width: plan.physW, height: plan.physH });
      winW = plan.w;
      winH = plan.h;
      appliedScale = DPR;
      recalc();
    } catch (e) {
      fail('setSize', e);
      return;
    }
  }
  if (plan.x !== winPos.x || plan.y !== winPos.y) {
    winPos = { x: plan.x, y: plan.y };
    try {
      if (appWin) await appWin.setPosition({ x: plan.x, y: plan.y });
    } catch (e) {
      fail('setPosition', e);
    }
  }
  if (sizeChanged) await buildMask();
}

async function syncInteractive() {
  const want = uiBusy() || !!grab;
  if (want === forceIntOn) return;
  forceIntOn = want;
  if (!host) return;
  try {
    await host.invokeCommand('set_interactive', { on: want });
  } catch (e) { /* the host keeps its last value; nothing to retry */ }
}

async function focusMainWindow() {
  try {
    if (appWin && typeof appWin.setFocus === 'function') await appWin.setFocus();
  } catch (e) { /* a window that cannot take the focus still shows its overlay */ }
}

// Opens an overlay the way every one opens. The others close and its flag is set before the
// interactive switch, so a switch between overlays never lets the mouse through; the cat calms.
// Its own steps come in at fixed points: how.fill before it shows (its texts and fields),
// how.shown right after, how.beforeLayout just before the layout. Only a step that returns a
// promise is waited for, so the others run in the same turn as the steps around them.
// how.display is its CSS display (block); how.focus is when it takes the keyboard: 'last' after
// the layout (the default), 'first' before it, 'unawaited' after it without waiting for the window.
// While it waits the overlay may be closed, or another (or this one anew) opened: the opening then
// stops where it is, as whoever closed or opened has set the mouse and the window already.
// Answers whether the overlay is still the one this opening showed.
async function openOverlay(name, how) {
  const o = overlays[name];
  closeOverlaysExcept(name);
  o.open = true;
  const visit = {};
  o.visit = visit;
  const wanted = function () { return o.open && o.visit === visit; };
  const after = async function (step) {
    await step;
    return wanted();
  };
  calmCat();
  const filled = how.fill && how.fill();
  if (filled && !(await after(filled))) return false;
  $(o.id).style.display = how.display || 'block';
  if (how.shown) how.shown();
  placeHandles();
  if (!(await after(syncInteractive()))) return false;
  if (how.focus === 'first' && !(await after(focusMainWindow()))) return false;
  const readied = how.beforeLayout && how.beforeLayout();
  if (readied && !(await after(readied))) return false;
  if (!(await after(fitWindow()))) return false;
  if (how.focus === 'unawaited') focusMainWindow();
  else if (how.focus !== 'first' && !(await after(focusMainWindow()))) return false;
  return true;
}

// Closes an overlay and gives the mouse back to the mask.
async function closeOverlay(name) {
  const o = overlays[name];
  shutOverlay(o);
  placeHandles();
  await syncInteractive();
  await fitWindow();
  if (o.closed) o.closed();
}

// Every silhouette the cat can take at its place, each as { img, src: [x, y, w, h] or null, box }.
function maskSources() {
  const list = [];
  const pose = function (img, g) { list.push({ img: img, src: null, box: [g.left, g.top, g.disp, g.dh] }); };
  pose(imIdle, G.idle);
  pose(imKnL, G.knead);
  pose(imCro, G.crouch);
  pose(imLif, G.lift);
  for (const seq of [WK, RN, ET, JP, GM, PL, TL, CL, LD, BK, SQ, GL, DZ, BP, TK, TT, CY, LV]) {
    if (seq.frames.length) list.push({ img: seq.frames[0], src: null, box: [seq.left, seq.top, seq.disp, seq.dh] });
  }
  const atlasFrames = function (img, atlas, frames, gy) {
    for (const f of frames) {
      const b = SG.atlasBox(atlas, f, 95, gy);
      list.push({ img: img, src: f.rect, box: [b.left, b.top, b.width, b.height] });
    }
  };
  const pet = window.MewlarkPettingAtlas;
  atlasFrames(petHeadFrame, pet.head, pet.head.frames, 213);
  atlasFrames(petBodyFrame, pet.body, pet.body.frames, 213);
  if (napShown) atlasFrames(napNestImage, window.MewlarkNestAtlas, window.MewlarkNestAtlas.frames, 213);
  const toy = window.MewlarkToyAtlas;
  if (toyActive) atlasFrames(catToyFrame, toy, toy.frames.left.concat(toy.frames.right), 215);
  const motion = window.MewlarkMotionAtlas;
  for (const [img, a] of [[motionWalk, motion.walk], [motionTurn, motion.turn], [motionLeap, motion.leap]]) {
    atlasFrames(img, a, a.frames.left.concat(a.frames.right), 215);
  }
  return list;
}

// One image's file decoded into a bitmap of its own, null when that fails. Drawing the <img> itself
// would leave its full-size decode in the renderer's image cache for as long as the page lives.
function decodeApart(img) {
  return new Promise(function (resolve) {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', img.currentSrc || img.src);
    xhr.responseType = 'blob';
    xhr.onload = function () {
      if (!xhr.response || !xhr.response.size) { resolve(null); return; }
      createImageBitmap(xhr.response).then(resolve, function () { resolve(null); });
    };
    xhr.onerror = function () { resolve(null); };
    xhr.send();
  });
}

const MASK_DECODES_AHEAD = 3;

// What the renderer's image cache draws a w x h rectangle from when it is shown at dw x dh: the
// rectangle halved (rounding up) as often as it stays at least as large as the rounded drawn size.
// Drawing the frame from the same pixels keeps the mask the same as drawing the <img> itself.
function mipOf(w, h, dw, dh) {
  const axis = function (n, level) { return Math.max(1, (n + (1 << level) - 1) >> level); };
  const tw = Math.round(dw);
  const th = Math.round(dh);
  let level = 0;
  while (axis(w, level + 1) >= tw && axis(h, level + 1) >= th && (axis(w, level + 1) > 1 || axis(h, level + 1) > 1)) level++;
  return { resizeWidth: axis(w, level), resizeHeight: axis(h, level), resizeQuality: 'medium' };
}

// Draws every silhouette once, on a canvas just large enough for all of them, each at its place in
// the scene shifted by a fraction of a pixel to the right (one layer per fraction in fracs), and keeps
// the alpha. The window moves the scene by whole pixels plus such a fraction, so a mask of any size
// is read from a layer; order holds the loaded images in the order of sources.
async function drawLayers(sources, order, fracs) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const s of sources) {
    minX = Math.min(minX, s.box[0]);
    minY = Math.min(minY, s.box[1]);
    maxX = Math.max(maxX, s.box[0] + s.box[2]);
    maxY = Math.max(maxY, s.box[1] + s.box[3]);
  }
  const x0 = Math.floor(minX) - 1;
  const y0 = Math.floor(minY) - 1;
  const w = sources.length ? Math.ceil(maxX) - x0 + 3 : 1;
  const h = sources.length ? Math.ceil(maxY) - y0 + 2 : 1;
  const gs = fracs.map(function () {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    return canvas.getContext('2d', { willReadFrequently: true });
  });
  // Each image's frames lie together in the list: decode a few images ahead, draw them in list
  // order and let each bitmap go once drawn, so only a few full-size decodes live at a time.
  const decodes = [];
  for (let i = 0; i < order.length; i++) {
    for (let k = i; k < Math.min(order.length, i + 1 + MASK_DECODES_AHEAD); k++) {
      if (!decodes[k]) decodes[k] = decodeApart(order[k]);
    }
    const bitmap = await decodes[i];
    decodes[i] = null;
    for (const s of sources) {
      if (s.img !== order[i]) continue;
      const b = s.box;
      const y = b[1] - y0;
      const r = s.src || [0, 0, order[i].naturalWidth, order[i].naturalHeight];
      const from = bitmap ? await createImageBitmap(bitmap, r[0], r[1], r[2], r[3], mipOf(r[2], r[3], b[2], b[3])) : null;
      fracs.forEach(function (frac, n) {
        const x = b[0] + frac - x0;
        if (from) gs[n].drawImage(from, x, y, b[2], b[3]);
        else gs[n].drawImage(order[i], r[0], r[1], r[2], r[3], x, y, b[2], b[3]);
      });
      if (from) from.close();
    }
    if (bitmap) bitmap.close();
  }
  return gs.map(function (g) {
    const rgba = g.getImageData(0, 0, w, h).data;
    const alpha = new Uint8Array(w * h);
    for (let i = 0; i < alpha.length; i++) alpha[i] = rgba[i * 4 + 3];
    return { x0: x0, y0: y0, w: w, h: h, alpha: alpha };
  });
}

// The mask cells of a w x h window whose scene box stands at left, top, read from a layer.
function maskFromLayer(layer, w, h, left, top) {
  const rgba = new Uint8ClampedArray(w * h * 4);
  const dx = Math.floor(left) + layer.x0;
  const dy = top + layer.y0;
  for (let y = Math.max(0, -dy); y < layer.h && y + dy < h; y++) {
    for (let x = Math.max(0, -dx); x < layer.w && x + dx < w; x++) {
      rgba[((y + dy) * w + x + dx) * 4 + 3] = layer.alpha[y * layer.w + x];
    }
  }
  return SG.maskRows(rgba, w, h);
}

// Layers already drawn, by what they are made of, so a new window size costs no decoding.
const layerMemo = new Map();
const LAYER_MEMO_SIZE = 8;

async function buildMask() {
  try {
    const sources = maskSources();
    // Every image drawn is waited for; one that fails is logged and left out, the mask goes on.
    const images = Array.from(new Set(sources.map(function (s) { return s.img; })));
    const loaded = new Set();
    await Promise.all(images.map(function (img) {
      return imageSettled(img).then(function (ok) {
        if (ok) loaded.add(img);
        else fail('mask image', (img && img.getAttribute('src')) || 'missing element');
      });
    }));
    const w = winW;
    const h = winH;
    const left = sceneLeft;
    const top = sceneTop;
    const frac = left - Math.floor(left);
    const drawn = sources.filter(function (s) { return loaded.has(s.img); });
    // Only layers with every image in them are kept for later. A window of odd width puts the
    // scene half a pixel over: that layer is drawn along with the other, from the same decodes.
    const made = JSON.stringify(drawn.map(function (s) { return [s.img.getAttribute('src'), s.src, s.box]; }));
    const keep = loaded.size === images.length;
    let layer = keep ? layerMemo.get(frac + ' ' + made) : null;
    if (!layer) {
      const fracs = frac === 0 || frac === 0.5 ? [0, 0.5] : [frac];
      const layers = await drawLayers(drawn, images.filter(function (img) { return loaded.has(img); }), fracs);
      layer = layers[fracs.indexOf(frac)];
      if (keep) {
        fracs.forEach(function (f, n) {
          if (layerMemo.size >= LAYER_MEMO_SIZE) layerMemo.delete(layerMemo.keys().next().value);
          layerMemo.set(f + ' ' + made, layers[n]);
        });
      }
    }
    const m = maskFromLayer(layer, w, h, left, top);
    if (!host) return;
    const args = { cols: m.cols, rows: m.rows, scale: 5 * DPR, mask: m.mask };
    await host.invokeCommand('set_mask', args);
    sentMask = args;
    jlog('mask ' + m.cols + 'x' + m.rows);
  } catch (e) {
    fail('set_mask', e);
  }
}

function fitWindow() {
  layoutRequested = true;
  if (layoutRunning) return layoutRunning;
  layoutRunning = (async function () {
    try {
      while (layoutRequested) {
        layoutRequested = false;
        await layoutUI();
      }
    } finally {
      layoutRunning = null;
    }
  })();
  return layoutRunning;
}

async function layoutUI() {
  await refreshMonitor();
  const gap = 8;
  const maxW = Math.floor(workArea.width / DPR);
  const maxH = Math.floor(workArea.height / DPR);
  const panels = panelIds.map($).filter(isShown);
  const bubble = $('bubble');
  const chat = $('chatbar');
  const hasBubble = isShown(bubble);
  const hasChat = isShown(chat);
  const chatH = hasChat ? chat.getBoundingClientRect().height + 4 : 0;
  const feedback = hasBubble ? Math.min(120, Math.max(40, bubble.getBoundingClientRect().height), maxH * 0.35) + gap : 0;
  let right = 0;
  let bottom = 0;
  for (const p of panels) {
    p.style.maxWidth = px(Math.max(1, maxW - 2 * gap));
    p.style.maxHeight = px(Math.max(1, maxH - 2 * gap - feedback - chatH));
    const r = p.getBoundingClientRect();
    const [pl, pt] = p.id === 'ctx' ? [24, 40] : [gap, gap];
    const left = Math.max(gap, Math.min(pl, maxW - r.width - gap));
    const top = Math.max(gap, Math.min(pt, maxH - r.height - feedback - chatH - gap));
    p.style.left = px(left);
    p.style.top = px(top);
    right = Math.max(right, left + r.width);
    bottom = Math.max(bottom, top + r.height);
  }
  const feedbackTop = bottom !== 0 ? bottom + gap : gap;
  if (hasBubble) {
    const availableH = Math.max(1, maxH - feedbackTop - chatH - gap);
    bubble.style.left = px(gap);
    bubble.style.top = px(feedbackTop);
    bubble.style.minWidth = px(Math.min(120, maxW - 2 * gap));
    bubble.style.maxWidth = px(Math.max(1, maxW - 2 * gap));
    bubble.style.minHeight = px(Math.min(40, availableH));
    bubble.style.maxHeight = px(availableH);
    const r = bubble.getBoundingClientRect();
    right = Math.max(right, gap + r.width);
    bottom = feedbackTop + r.height;
  }
  if (hasChat) {
    chat.style.left = px(gap);
    chat.style.top = px(hasBubble ? bottom + 4 : feedbackTop);
    chat.style.width = px(Math.min(hasBubble ? bubble.getBoundingClientRect().width : 174, maxW - 2 * gap));
    const r = chat.getBoundingClientRect();
    right = Math.max(right, gap + r.width);
    bottom = r.top + r.height;
  }
  await winResize(right + gap, bottom + gap + CAT_H - 44, panels.length > 0 || hasBubble || hasChat);
  placeHandles();
}
