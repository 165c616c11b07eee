// Main page: the scene. Owns the scene constants, the page's storage (LS), the breed packs, pose and
// sequence geometry, the atlas frame rule, css() and the breed switch; uses the modules loaded
// before it, and at a switch the chat prompt (chat.js) and the breed buttons (settings.js).
// Classic scripts of the main page share one global scope, in load order.
'use strict';
const SG = window.MewlarkSceneGeometry;
const CAT_W = SG.CAT_W;
const CAT_H = SG.CAT_H;
const F = SG.F;

// The page's web storage; reads and writes may throw (storage off or full), callers catch.
const LS = {
  getItem: function (k) { return window.localStorage.getItem(k); },
  setItem: function (k, v) { window.localStorage.setItem(k, v); },
  removeItem: function (k) { window.localStorage.removeItem(k); },
};

// Values generated with the art (tools/art/classic-pack.snippet.js); the atlases as loaded.
const ClassicPack = {
  id: "classic",
  name: "经典黑猫",
  idleEyes: [[234.7,349.7],[502.9,330.5]],
  kneadEyes: [[396.1,306.8],[645.3,275.1]],
  idlePupil: 104,
  kneadPupil: 102,
  pupMax: 3,
  crouchFacesRight: true,
  lidColor: "#404850",
  lidBoxes: [[174,178],[124,170]],
  persona: "你是一只叫vu的猫,慵懒傲娇又黏人,回应简短(一两句)可带喵,必须用用户输入的语言回复,不要像AI那样解释。",
  motion: window.MewlarkMotionAtlas,
  petting: window.MewlarkPettingAtlas,
  toy: window.MewlarkToyAtlas,
  nest: window.MewlarkNestAtlas,
};

const geo = SG.geo;
const G = {
  idle: geo(830, 830, ClassicPack.idleEyes),
  knead: geo(977, 936, ClassicPack.kneadEyes),
  crouch: geo(852, 773),
  lift: geo(554, 853),
};

const BreedPacks = { classic: ClassicPack };
if (window.MewlarkDevonPack) BreedPacks.devon = window.MewlarkDevonPack;

function storedBreed() {
  try {
    return LS.getItem('mewlark_breed') === 'devon' ? 'devon' : 'classic';
  } catch (e) {
    return 'classic';
  }
}
let currentBreed = storedBreed();
// The classic art shows first; the stored breed is applied during start-up.
let activePack = ClassicPack;

const $ = function (id) { return document.getElementById(id); };
const catScene = $('catScene');
const catWrap = $('catWrap');
const imIdle = $('imIdle');
const pupA = $('pupA');
const pupB = $('pupB');
const lid = $('lid');
const lidB = $('lidB');
const knPupA = $('knPupA');
const knPupB = $('knPupB');
const imKnB = $('imKnB');
const imKnL = $('imKnL');
const imKnR = $('imKnR');
const imSl0 = $('imSl0');
const imSl1 = $('imSl1');
const imAng = $('imAng');
const imCro = $('imCro');
const imLif = $('imLif');
const catToy = $('catToy');
const catToyCrop = $('catToyCrop');
const catToyFrame = $('catToyFrame');
const catMotion = $('catMotion');
const motionCrop = $('motionCrop');
const motionWalk = $('motionWalk');
const motionTurn = $('motionTurn');
const motionLeap = $('motionLeap');
const catPet = $('catPet');
const petHeadCrop = $('petHeadCrop');
const petBodyCrop = $('petBodyCrop');
const petHeadFrame = $('petHeadFrame');
const petBodyFrame = $('petBodyFrame');
const napNest = $('napNest');
const napNestImage = $('napNestImage');
const hpLayer = $('hpLayer');
const turboBadge = $('turboBadge');
const food = $('food');
const seqLayerEnd = catWrap;

// Style writes go through here: a value equal to the last one written is not written again, so
// a frame that changes nothing presents nothing.
function css(el, prop, value) {
  const c = el.__css || (el.__css = {});
  if (c[prop] === value) return;
  c[prop] = value;
  el.style[prop] = value;
}
function show(el, on) { css(el, 'display', on ? 'block' : 'none'); }
function px(v) { return v + 'px'; }

function place(img, g) {
  css(img, 'width', px(g.disp));
  css(img, 'left', px(g.left));
  css(img, 'top', px(g.top));
}

// Each scene image's base source, read once from the markup.
for (const img of catScene.querySelectorAll('img[src]')) img.dataset.baseSrc = img.getAttribute('src');

const seqGeo = SG.seqGeo;
const WK = seqGeo('walk', 'wk', 6, 1163, 809, 794, 588);
const RN = seqGeo('run', 'rn', 6, 1003, 693, 678, 491);
const ET = seqGeo('eat', 'et', 6, 882, 839, 824, 413);
const JP = seqGeo('jump', 'jp', 4, 1091, 772, 757, 578);
const GM = seqGeo('groom', 'gm', 6, 1019, 739, 724, 455);
const PL = seqGeo('play', 'pl', 8, 1015, 738, 723, 497);
const ST2 = seqGeo('stretch2', 'sx', 6, 1136, 889, 874, 566);
const SH = seqGeo('shake', 'sh', 4, 991, 728, 713, 528);
const TL = seqGeo('tail', 'tl', 3, 1073, 990, 975, 518);
const Y1 = seqGeo('yawn1', 'y1', 3, 953, 943, 928, 447);
const Y2 = seqGeo('yawn2', 'y2', 9, 851, 953, 938, 403);
const CL = seqGeo('claw', 'cl', 10, 954, 872, 857, 432);
const LD = seqGeo('liedown', 'ld', 8, 1122, 820, 805, 525);
const BK = seqGeo('backup', 'bk', 10, 839, 906, 891, 366);
const SQ = seqGeo('squat', 'sq', 7, 1007, 993, 978, 497);
const PK = seqGeo('peek', 'pk', 4, 662, 838, 823, 367);
const GL = seqGeo('guilty', 'gl', 5, 1047, 752, 737, 490);
const DZ = seqGeo('dizzy', 'dz', 4, 960, 740, 724, 480);
const BP = seqGeo('boop', 'bp', 4, 920, 900, 885, 460);
const TK = seqGeo('tickle', 'tk', 4, 1020, 780, 765, 510);
const TT = seqGeo('tantrum', 'tt', 4, 1020, 860, 845, 510);
const CY = seqGeo('cry', 'cy', 4, 940, 940, 925, 470);
const LV = seqGeo('love', 'lv', 4, 920, 920, 905, 460);
const SEQS = [WK, RN, ET, JP, GM, PL, ST2, SH, TL, Y1, Y2, CL, LD, BK, SQ, PK, GL, DZ, BP, TK, TT, CY, LV];

// Sequence frames: images of the scene just before catWrap, hidden until drawn.
for (const seq of SEQS) {
  seq.frames = [];
  for (let i = 0; i < seq.count; i++) {
    const img = document.createElement('img');
    img.className = 'sp ' + seq.cls;
    img.alt = '';
    img.draggable = false;
    img.dataset.baseSrc = SG.framePath(seq, i);
    img.setAttribute('src', img.dataset.baseSrc);
    catScene.insertBefore(img, seqLayerEnd);
    seq.frames.push(img);
  }
}

css(catWrap, 'left', px(G.idle.left));
css(catWrap, 'top', px(G.idle.top));
css(catWrap, 'width', px(G.idle.disp));
css(catWrap, 'height', px(G.idle.dh));
css(imIdle, 'width', px(G.idle.disp));
for (const img of [imSl0, imSl1, imAng]) place(img, G.idle);
for (const img of [imKnB, imKnL, imKnR]) place(img, G.knead);
place(imCro, G.crouch);
place(imLif, G.lift);
for (const seq of SEQS) for (const img of seq.frames) place(img, seq);
for (const [el, d] of [[pupA, 104], [pupB, 104], [knPupA, 102], [knPupB, 102]]) {
  css(el, 'width', px(d * F));
  css(el, 'height', px(d * F));
}

// Draws one atlas frame into its clip box by the atlas rule.
function drawAtlasFrame(crop, sheet, atlas, frame, cx, gy) {
  const b = SG.atlasBox(atlas, frame, cx, gy);
  css(crop, 'left', px(b.left));
  css(crop, 'top', px(b.top));
  css(crop, 'width', px(b.width));
  css(crop, 'height', px(b.height));
  css(sheet, 'left', px(b.sheetLeft));
  css(sheet, 'top', px(b.sheetTop));
  css(sheet, 'width', px(b.sheetWidth));
  css(sheet, 'height', px(b.sheetHeight));
}

function sizeToySheet() {
  const a = window.MewlarkToyAtlas;
  css(catToyFrame, 'width', px(a.width * a.displayScale));
  css(catToyFrame, 'height', px(a.height * a.displayScale));
}
sizeToySheet();

// Settles true when the image has pixels, false when it failed or has none; never rejects.
// A load that never ends counts as failed after a while, so nothing waiting on it hangs.
function imageSettled(img, waitMs) {
  if (!img) return Promise.resolve(false);
  if (img.complete) return Promise.resolve(img.naturalWidth > 0);
  return new Promise(function (resolve) {
    let timer = 0;
    const done = function () {
      img.removeEventListener('load', done);
      img.removeEventListener('error', done);
      clearTimeout(timer);
      resolve(img.complete && img.naturalWidth > 0);
    };
    img.addEventListener('load', done);
    img.addEventListener('error', done);
    timer = setTimeout(done, waitMs || 10000);
  });
}
function hasPixels(img) { return !!img && img.complete && img.naturalWidth > 0; }

async function applyBreed(breed, persist) {
  if (persist === undefined) persist = true;
  const key = BreedPacks[breed] ? breed : 'classic';
  const pack = BreedPacks[key];
  const changed = key !== currentBreed || key !== activePack.id;
  currentBreed = key;
  activePack = pack;
  if (persist) {
    try { LS.setItem('mewlark_breed', key); } catch (e) { /* storage off: the switch still holds */ }
  }
  window.MewlarkMotionAtlas = pack.motion;
  window.MewlarkPettingAtlas = pack.petting;
  window.MewlarkToyAtlas = pack.toy;
  window.MewlarkNestAtlas = pack.nest;
  sizeToySheet();
  G.idle.eyes = pack.idleEyes;
  G.knead.eyes = pack.kneadEyes;
  for (const el of [lid, lidB]) css(el, 'background', pack.lidColor || '#404850');
  syncKeyPrompt();
  let srcChanged = false;
  for (const img of catScene.querySelectorAll('img[data-base-src]')) {
    const want = key === 'classic' ? img.dataset.baseSrc : 'breeds/devon/' + img.dataset.baseSrc;
    if (img.getAttribute('src') !== want) {
      img.setAttribute('src', want);
      srcChanged = true;
    }
  }
  syncBreedUI();
  if (changed || srcChanged) {
    await Promise.all([imIdle, imKnL, imCro, imLif, petHeadFrame, petBodyFrame, napNestImage,
      motionWalk, motionTurn, motionLeap, catToyFrame].map(function (img) { return imageSettled(img); }));
    await buildMask();
  }
  render();
}
