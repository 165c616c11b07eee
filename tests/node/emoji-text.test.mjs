import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const E = loadPage(['ui/emoji-text.js']).MewlarkEmojiText;
const VS = '\uFE0F';
const ZWJ = '\u200D';
// Runs written as [text, picture] pairs.
const runs = (t) => plain(E.runs(t)).map((r) => [r.text, r.picture]);

test('a character followed by U+FE0F is a picture run; digits, # and * and bare characters stay text', () => {
  const table = [
    ['', []],
    ['喵', [['喵', false]]],
    [`我❤${VS}你`, [['我', false], [`❤${VS}`, true], ['你', false]]],
    // Each of these is drawn as text by default and asks for a picture.
    ...['❤', '♥', '☀', '⌨', '✌', '☺', '❄', '❣', '☁', '⚠'].map((c) => [`${c}${VS}!`, [[`${c}${VS}`, true], ['!', false]]]),
    // Without U+FE0F they are left to the text faces.
    ['☀ 结束勿扰', [['☀ 结束勿扰', false]]],
    // A digit, # or * with U+FE0F is no picture run: a keycap is left to the page's own faces.
    [`1${VS}\u20E3 #${VS}\u20E3 *${VS}\u20E3 0${VS}`, [[`1${VS}\u20E3 #${VS}\u20E3 *${VS}\u20E3 0${VS}`, false]]],
    // Two in a row are two runs; a picture by default with U+FE0F is a run too.
    [`❤${VS}♥${VS}`, [[`❤${VS}`, true], [`♥${VS}`, true]]],
    [`⚡${VS}`, [[`⚡${VS}`, true]]],
    // Joined sequences stay whole, a non-BMP base included.
    [`❤${VS}${ZWJ}🔥 好`, [[`❤${VS}${ZWJ}🔥`, true], [' 好', false]]],
    [`🏳${VS}${ZWJ}🌈${VS}!`, [[`🏳${VS}${ZWJ}🌈${VS}`, true], ['!', false]]],
    // A joiner at the end waits for its next character inside the run.
    [`❤${VS}${ZWJ}`, [[`❤${VS}${ZWJ}`, true]]],
    // A stray U+FE0F after a space or at the start is text.
    [` ${VS}a`, [[` ${VS}a`, false]]],
    [`${VS}a`, [[`${VS}a`, false]]],
  ];
  for (const [text, want] of table) {
    assert.deepEqual(runs(text), want, JSON.stringify(text));
    assert.equal(want.map((r) => r[0]).join(''), text);
  }
});

test('the last code point of a text keeps a surrogate pair whole', () => {
  for (const [text, want] of [['', ''], ['ab', 'b'], ['a🔥', '🔥'], ['🔥', '🔥'], ['\uD83D', '\uD83D']]) {
    assert.equal(E.lastCodePoint(text), want, JSON.stringify(text));
  }
});
