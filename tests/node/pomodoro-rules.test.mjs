import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const R = loadPage(['ui/pomodoro-rules.js']).MewlarkPomodoroRules;

test('a field starts with its text, its fallback for nothing or 0, within its bounds', () => {
  const table = [
    ['work', '', 25], ['work', '0', 25], ['work', '000', 25], ['work', 'abc', 25], ['work', null, 25],
    ['work', '1', 1], ['work', '45', 45], ['work', '180', 180], ['work', '181', 180], ['work', '999', 180],
    ['rest', '', 5], ['rest', '0', 5], ['rest', 'x', 5], ['rest', '1', 1], ['rest', '60', 60], ['rest', '61', 60],
    ['rest', '999', 60],
  ];
  for (const [kind, text, want] of table) assert.equal(R.fieldMinutes(kind, text), want, `${kind} ${text}`);
});

test('an edit keeps only digits, three at most', () => {
  const table = [['12a3', '123'], ['4567', '456'], ['abc', ''], [' 7 ', '7'], ['-5', '5'], ['2.5', '25'], ['', '']];
  for (const [text, want] of table) assert.equal(R.cleanField(text), want, text);
});

test('a stepper step never leaves 1 ... 180 (work) or 1 ... 60 (rest)', () => {
  const table = [
    ['work', '25', 1, 26], ['work', '25', -1, 24], ['work', '', 1, 1], ['work', '', -1, 1], ['work', '1', -1, 1],
    ['work', '179', 1, 180], ['work', '180', 1, 180], ['work', '999', -1, 180], ['work', '0', 1, 1],
    ['rest', '5', 1, 6], ['rest', '60', 1, 60], ['rest', '59', 1, 60], ['rest', '1', -1, 1], ['rest', '99', 1, 60],
  ];
  for (const [kind, text, d, want] of table) assert.equal(R.step(kind, text, d), want, `${kind} ${text} ${d}`);
});

test('held steppers repeat after 400 ms, then every 150, 80 from the 9th repeat, 40 from the 21st', () => {
  assert.equal(R.FIRST_REPEAT, 400);
  const table = [[1, 150], [8, 150], [9, 80], [20, 80], [21, 40], [100, 40]];
  for (const [n, want] of table) assert.equal(R.repeatDelay(n), want, `after repeat ${n}`);
});

test('time left reads minutes, a colon and two-digit seconds, never below 0:00', () => {
  const table = [[25 * 60000, '25:00'], [180 * 60000, '180:00'], [61000, '1:01'], [9000, '0:09'], [0, '0:00'],
    [-5000, '0:00'], [NaN, '0:00']];
  for (const [ms, want] of table) assert.equal(R.formatLeft(ms), want, String(ms));
});

test('the stored record: members over the defaults, bad text ignored, a phase over an hour gone dropped', () => {
  const now = 1_800_000_000_000;
  const table = [
    [null, { phase: null, until: 0, workM: 25, restM: 5 }],
    ['not json', { phase: null, until: 0, workM: 25, restM: 5 }],
    ['[1,2]', { phase: null, until: 0, workM: 25, restM: 5 }],
    ['{"workM":50}', { phase: null, until: 0, workM: 50, restM: 5 }],
    [JSON.stringify({ phase: 'rest', until: now + 1000, workM: 30, restM: 10 }), { phase: 'rest', until: now + 1000, workM: 30, restM: 10 }],
    [JSON.stringify({ phase: 'work', until: now - 3_600_000, workM: 25, restM: 5 }), { phase: 'work', until: now - 3_600_000, workM: 25, restM: 5 }],
    [JSON.stringify({ phase: 'work', until: now - 3_600_001, workM: 25, restM: 5 }), { phase: null, until: now - 3_600_001, workM: 25, restM: 5 }],
  ];
  for (const [text, want] of table) assert.deepEqual(plain(R.load(text, now)), want, String(text));
});

test('phases alternate, each timed from the moment the change is noticed', () => {
  const rec = { phase: 'work', until: 1000, workM: 25, restM: 5 };
  assert.equal(R.advance(rec, 5000), 5);
  assert.deepEqual(plain(rec), { phase: 'rest', until: 5000 + 5 * 60000, workM: 25, restM: 5 });
  assert.equal(R.advance(rec, 400000), 25);
  assert.deepEqual(plain(rec), { phase: 'work', until: 400000 + 25 * 60000, workM: 25, restM: 5 });
});
