// Text split into plain runs and picture runs. A character followed by U+FE0F asks to be drawn as
// a picture; many such characters (❤ ☀ ⚠ …) are pictures only on request, so the page's font
// stack draws them as outlines unless the run gets a colour face of its own. Digits, # and * never
// start a run: with U+FE0F they begin a keycap, left to the page's own faces. A run carries on through
// zero-width joiners, so a joined sequence stays one picture, and it may end on a joiner whose
// next character is still to come.
(function (root) {
  'use strict';

  var PICTURE = /[^\s0-9#*\uFE0F\u200D]\uFE0F(?:\u200D(?:[^\s\u200D]\uFE0F?)?)*/gu;

  // [{ text, picture }] in order; joined, the texts give the text back. Empty text gives [].
  function runs(text) {
    var s = String(text);
    var out = [];
    var at = 0;
    PICTURE.lastIndex = 0;
    var m;
    while ((m = PICTURE.exec(s)) !== null) {
      if (m.index > at) out.push({ text: s.slice(at, m.index), picture: false });
      out.push({ text: m[0], picture: true });
      at = m.index + m[0].length;
    }
    if (at < s.length) out.push({ text: s.slice(at), picture: false });
    return out;
  }

  // The last code point of a text (a surrogate pair counts as one).
  function lastCodePoint(text) {
    var s = String(text);
    if (s.length >= 2) {
      var hi = s.charCodeAt(s.length - 2);
      var lo = s.charCodeAt(s.length - 1);
      if (hi >= 0xd800 && hi <= 0xdbff && lo >= 0xdc00 && lo <= 0xdfff) return s.slice(-2);
    }
    return s.slice(-1);
  }

  var api = { runs: runs, lastCodePoint: lastCodePoint };
  root.MewlarkEmojiText = api;
  if (typeof module === 'object' && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
