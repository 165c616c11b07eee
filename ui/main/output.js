// Main page: what the cat says and plays. Owns the page log, the speech bubble with its resize
// handles, the hint line and the sounds with the purr follower; lays out through window.js.
// Outside text (chat answers, file names) only ever goes in as text.
function jlog(m) {
  try {
    console.log('[js]', m);
    if (host) host.invokeCommand('js_log', { msg: String(m) }).catch(function () {});
  } catch (e) { /* logging never throws */ }
}

function fail(step, e) {
  const msg = e && e.message !== undefined ? e.message : e;
  jlog('ERR ' + step + ': ' + msg);
}

const bubble = $('bubble');
let bubbleHideT = 0;
// Raised by every new text: a streamed answer grows the bubble only while it still shows that answer.
let bubbleMark = 0;

// Shows t in place of any text there; answers its mark, for growBubble.
function showBubble(t) {
  bubble.textContent = '';
  appendBubbleText(String(t));
  revealBubble();
  return ++bubbleMark;
}

// Adds piece to the text shown under mark, showing what a showBubble of the two together would,
// at a cost that does not grow with the text already there; false when another text has been
// shown since.
function growBubble(mark, piece) {
  if (mark !== bubbleMark) return false;
  appendBubbleText(String(piece));
  revealBubble();
  return true;
}

function revealBubble() {
  // Read from its style, where every show and hide writes it: asking the layout here would lay out
  // the previous piece's text once more when pieces come faster than frames.
  const wasShown = bubble.style.display === 'block';
  bubble.style.display = 'block';
  scrollBubbleToEnd();
  // The bubble's box does not follow its text (it scrolls), so new text in a shown bubble leaves
  // the layout as it is; a change of its size reaches the overlay resize observer.
  if (!wasShown) fitWindow();
  clearTimeout(bubbleHideT);
  bubbleHideT = 0;
  if (!chatOpen) hideBubbleIn(6000);
}

// The bubble goes ms from now, in place of any hide already due.
function hideBubbleIn(ms) {
  clearTimeout(bubbleHideT);
  bubbleHideT = setTimeout(function () {
    bubbleHideT = 0;
    bubble.style.display = 'none';
    fitWindow();
  }, ms);
}

// A text node takes new text while it is this short: appending copies the node's whole text, so a
// long answer goes into many bounded nodes, which lay out as one text.
const BUBBLE_NODE_UNITS = 1024;

// Pictures asked for with U+FE0F go into spans of their own with the colour face (index.css). The
// piece is split together with what it may join: the last picture, or the last character, whose
// U+FE0F can arrive with the next piece.
function appendBubbleText(piece) {
  if (!piece) return;
  const last = bubble.lastChild;
  let before = '';
  // The piece continues what is there: a U+FE0F, a joiner or the second half of a surrogate pair
  // after it, or anything after a picture ending in a joiner or in the first half of a pair.
  const joins = /^[\uFE0F\u200D\uDC00-\uDFFF]/.test(piece) ||
    (last && last.nodeType !== Node.TEXT_NODE && /[\u200D\uD800-\uDBFF]$/.test(last.textContent));
  if (!joins) {
    // Nothing before the piece can change.
  } else if (last && last.nodeType === Node.TEXT_NODE) {
    before = MewlarkEmojiText.lastCodePoint(last.data);
    if (last.data.length === before.length) last.remove();
    else last.deleteData(last.data.length - before.length, before.length);
  } else if (last) {
    before = last.textContent;
    last.remove();
  }
  for (const run of MewlarkEmojiText.runs(before + piece)) {
    const end = bubble.lastChild;
    if (run.picture) {
      const span = document.createElement('span');
      span.className = 'emo';
      span.textContent = run.text;
      bubble.appendChild(span);
    } else if (end && end.nodeType === Node.TEXT_NODE && end.length + run.text.length <= BUBBLE_NODE_UNITS) {
      end.appendData(run.text);
    } else {
      bubble.appendChild(document.createTextNode(run.text));
    }
  }
}

// Streamed text stays in view: the scroll to the end is made just before the next frame, so pieces
// that come faster than frames are laid out once rather than once each.
let bubbleScrollAsked = false;
function scrollBubbleToEnd() {
  if (bubbleScrollAsked) return;
  bubbleScrollAsked = true;
  requestAnimationFrame(function () {
    bubbleScrollAsked = false;
    bubble.scrollTop = bubble.scrollHeight;
  });
}

// Eight invisible handles around the bubble: corners and sides, in this order.
const HANDLES = [[-1, -1], [0, -1], [1, -1], [-1, 0], [1, 0], [-1, 1], [0, 1], [1, 1]];
let handles = [];
let rz = null;

function handleCursor(sx, sy) {
  if (sx && sy) return sx * sy > 0 ? 'nwse-resize' : 'nesw-resize';
  return sx ? 'ew-resize' : 'ns-resize';
}

function makeHandles() {
  handles = HANDLES.map(function (d) {
    const el = document.createElement('div');
    el.className = 'rsz';
    el.style.cursor = handleCursor(d[0], d[1]);
    el.style.display = 'none';
    el.addEventListener('pointerdown', function (ev) {
      ev.preventDefault();
      ev.stopPropagation();
      const r = bubble.getBoundingClientRect();
      rz = { sx: d[0], sy: d[1], x: ev.screenX, y: ev.screenY, w: r.width, h: r.height };
      try { el.setPointerCapture(ev.pointerId); } catch (e) { /* capture refused: moves still arrive */ }
    });
    // A press on a handle must not reach the page, where it would lift the cat.
    el.addEventListener('mousedown', function (ev) { ev.preventDefault(); ev.stopPropagation(); });
    document.body.appendChild(el);
    return el;
  });
  window.addEventListener('pointermove', function (ev) {
    if (!rz) return;
    if (rz.sx) bubble.style.width = px(Math.max(120, rz.w + (ev.screenX - rz.x) * rz.sx));
    if (rz.sy) bubble.style.height = px(Math.max(40, rz.h + (ev.screenY - rz.y) * rz.sy));
    placeHandles();
  });
  window.addEventListener('pointerup', function () {
    if (!rz) return;
    rz = null;
    fitWindow();
  });
}

function placeHandles() {
  const on = isShown(bubble) && !panelIds.some(function (id) { return isShown($(id)); });
  const S = 10;
  const r = on ? bubble.getBoundingClientRect() : null;
  handles.forEach(function (el, i) {
    if (!on) { el.style.display = 'none'; return; }
    const [sx, sy] = HANDLES[i];
    const axis = function (s, start, size) {
      return s === -1 ? start - S / 2 : s === 1 ? start + size - S / 2 : start + S;
    };
    el.style.width = px(sx ? S : Math.max(0, r.width - 2 * S));
    el.style.height = px(sy ? S : Math.max(0, r.height - 2 * S));
    el.style.left = px(axis(sx, r.left, r.width));
    el.style.top = px(axis(sy, r.top, r.height));
    el.style.display = 'block';
  });
}

const interactionHint = $('interactionHint');
let hintTimer = 0;
function hint(text, ms) {
  interactionHint.textContent = String(text);
  interactionHint.style.display = 'block';
  clearTimeout(hintTimer);
  hintTimer = setTimeout(function () { interactionHint.style.display = 'none'; }, ms === undefined ? 1800 : ms);
}

let soundOn = (function () {
  try { return LS.getItem('mewlark_sound') !== '0'; } catch (e) { return true; }
})();

const SOUND_BANK = [
  ['meow', 'sounds/meow.m4a', 0.5],
  ['alert', 'sounds/meow-alert.m4a', 0.6],
  ['purr', 'sounds/purring.m4a', 0.45],
  ['meow2', 'sounds/sound-of-a-cat39s-quotmeowquot-version-2.mp3', 0.45],
  ['meow3', 'sounds/the-sound-of-a-cat-quotmeowquot.mp3', 0.45],
  ['angry', 'sounds/the-cry-of-a-cat-whose-tail-has-been-stepped-on.mp3', 0.45],
  ['angry2', 'sounds/an-angry-cat-cry.mp3', 0.45],
  ['land', 'sounds/the-cat-lands-on-the-carpet-or-sofa.mp3', 0.45],
  ['claw', 'sounds/nervous-cat-released-its-claws.mp3', 0.45],
  ['toy', 'sounds/the-cat-is-played-with-a-ringing-toy.mp3', 0.45],
  ['yum', 'sounds/moan-of-a-cat-that-went-on-a-spree.mp3', 0.45],
  ['askfood', 'sounds/domestic-cat-asks-for-food.mp3', 0.45],
  ['unhappy', 'sounds/the-sound-when-a-cat-is-unhappy-with-something.mp3', 0.45],
];
const SND = {};

// Each clip loads when first played: preloading all of them kept a media pipeline per clip
// and the audio process alive from start-up on, for sounds that may never play.
function makeSounds() {
  for (const [name, file, volume] of SOUND_BANK) {
    const a = new Audio();
    a.preload = 'none';
    a.src = file;
    a.volume = volume;
    if (name === 'purr') a.loop = true;
    SND[name] = a;
  }
  syncPurr();
}

// The purr follower runs every 400 ms while there is something to follow: petting, or a purr
// still playing that must be paused.
let purrTimer = 0;
function syncPurr() {
  const purr = SND.purr;
  if (!purr) return;
  const want = state === 'PETTING' || state === 'PET_INTRO' || !purr.paused;
  if (want && !purrTimer) purrTimer = setInterval(followPurr, 400);
  else if (!want && purrTimer) { clearInterval(purrTimer); purrTimer = 0; }
}

function sndPlay(n) {
  if (!soundOn || quietMode) return;
  const a = SND[n];
  if (!a) return;
  try {
    a.currentTime = 0;
    const p = a.play();
    if (p && p.catch) p.catch(function () {});
  } catch (e) { /* a clip that cannot play is skipped */ }
}

function sndMeow() {
  sndPlay(['meow', 'meow2', 'meow3'][Math.floor(Math.random() * 3)]);
}

function followPurr() {
  try {
    const purr = SND.purr;
    if (!purr) return;
    const petting = state === 'PETTING' || state === 'PET_INTRO';
    if (petting && soundOn && !quietMode) {
      if (purr.paused) {
        const p = purr.play();
        if (p && p.catch) p.catch(function () {});
      }
    } else if (!purr.paused) {
      purr.pause();
    }
    syncPurr();
  } catch (e) { /* the purr is best effort */ }
}
