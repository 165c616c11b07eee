import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, plain } from './harness.mjs';

const KEY = 'mewlark_player_preferences';
const DEF = { version: 1, autoMove: true, mischief: false };

function page(storage) {
  return loadPage(['ui/player-preferences.js'], { storage });
}

test('load: stored records and what they give', () => {
  const table = [
    [undefined, DEF],
    ['{"version":1,"autoMove":false,"mischief":true}', { version: 1, autoMove: false, mischief: true }],
    ['{"autoMove":false}', { version: 1, autoMove: false, mischief: false }],
    ['{"version":2,"autoMove":false,"mischief":true}', DEF],
    ['[true,true]', DEF],
    ['not json', DEF],
    ['null', DEF],
    ['{"version":1,"autoMove":"no","mischief":1}', DEF],
  ];
  for (const [stored, want] of table) {
    const win = page(stored === undefined ? {} : { [KEY]: stored });
    assert.deepEqual(plain(win.MewlarkPlayerPreferences.load(win.localStorage)), want, String(stored));
  }
  const win = page({});
  const broken = { getItem() { throw new Error('denied'); } };
  assert.deepEqual(plain(win.MewlarkPlayerPreferences.load(broken)), DEF);
});

test('save writes the full record in its order and survives a failing write', () => {
  const win = page({});
  const P = win.MewlarkPlayerPreferences;
  const rec = P.save(win.localStorage, { mischief: true, autoMove: false, extra: 5 });
  assert.deepEqual(plain(rec), { version: 1, autoMove: false, mischief: true });
  assert.equal(win.localStorage.getItem(KEY), '{"version":1,"autoMove":false,"mischief":true}');
  const full = { setItem() { throw new Error('quota'); } };
  assert.deepEqual(plain(P.save(full, { autoMove: false })), { version: 1, autoMove: false, mischief: false });
});

test('what the switches allow', () => {
  const P = page({}).MewlarkPlayerPreferences;
  const table = [
    // autoMove, mischief, quiet -> moves, mischief allowed
    [true, false, false, true, false],
    [true, true, false, true, true],
    [false, true, false, false, false],
    [true, true, true, false, false],
    [false, false, true, false, false],
  ];
  for (const [autoMove, mischief, quiet, moves, mis] of table) {
    const p = { version: 1, autoMove, mischief };
    assert.equal(P.allowsAutonomousMove(p, quiet), moves, JSON.stringify([autoMove, mischief, quiet]));
    assert.equal(P.allowsMischief(p, quiet), mis, JSON.stringify([autoMove, mischief, quiet]));
  }
  assert.equal(P.allowsAutonomousMove(undefined, false), true, 'defaults when nothing was loaded');
});
