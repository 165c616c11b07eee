// The main page's structure, read from the scripts index.html loads from ui/main: one script
// (states.js) assigns the behaviour state, and no script guards a call or a read with typeof when
// the name belongs to another area the page always loads, where a renamed function would be
// skipped without a sound.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT } from './harness.mjs';

const STATE_OWNER = 'main/states.js';

// typeof guards on other areas' names that stay, each with why the other side may be missing.
// Empty: every main area is always loaded, and the page without the host never reaches them.
const ALLOWED_GUARDS = {
  // 'main/file.js NAME': 'reason',
};

// The code with comments, strings and regular expression literals blanked out (newlines kept).
function codeOnly(src) {
  let out = '';
  let i = 0;
  let prev = '';  // the last significant character of code, to tell a regex from a division
  const blank = (s) => s.replace(/[^\n]/g, ' ');
  while (i < src.length) {
    const c = src[i];
    const two = src.slice(i, i + 2);
    let end = -1;
    if (two === '//') {
      end = src.indexOf('\n', i);
      if (end < 0) end = src.length;
    } else if (two === '/*') {
      end = src.indexOf('*/', i + 2) + 2;
    } else if (c === '"' || c === "'" || c === '`' || (c === '/' && (prev === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(prev)))) {
      end = i + 1;
      let inClass = false;
      while (end < src.length) {
        const d = src[end];
        if (d === '\\') { end += 2; continue; }
        if (c === '/' && d === '[') inClass = true;
        else if (c === '/' && d === ']') inClass = false;
        else if (d === c && !inClass) { end++; break; }
        end++;
      }
      out += c + blank(src.slice(i + 1, end - 1)) + c;
      prev = c;
      i = end;
      continue;
    }
    if (end > i) {
      out += blank(src.slice(i, end));
      i = end;
      continue;
    }
    out += c;
    if (!/\s/.test(c)) prev = c;
    i++;
  }
  return out;
}

// Names a script declares at its top level (its declarations start in the first column).
function topLevelNames(code) {
  const names = new Set();
  for (const m of code.matchAll(/^(?:async\s+)?function\s*\*?\s*([A-Za-z_$][\w$]*)|^(?:let|const|var|class)\s+([A-Za-z_$][\w$]*)/gm)) {
    names.add(m[1] || m[2]);
  }
  return names;
}

// Lines that assign `state` (=, op=, ++, --), not counting a local declaration of its own.
function stateWrites(code) {
  const lines = [];
  code.split('\n').forEach((line, n) => {
    if (/(?<![\w$.]|(?:let|const|var)\s+)state\s*(?:[-+*/%&|^]?=(?!=)|\+\+|--)|(?:\+\+|--)\s*state(?![\w$])/.test(line)) {
      lines.push(n + 1);
    }
  });
  return lines;
}

// Bare names under typeof, with their line: `typeof x` but not `typeof x.y` or `typeof x[0]`.
function typeofTargets(code) {
  const found = [];
  code.split('\n').forEach((line, n) => {
    for (const m of line.matchAll(/\btypeof\s*\(?\s*([A-Za-z_$][\w$]*)(?!\s*[.[\w$])/g)) found.push({ name: m[1], line: n + 1 });
  });
  return found;
}

function mainScripts() {
  const html = fs.readFileSync(path.join(ROOT, 'ui/index.html'), 'utf8');
  const srcs = Array.from(html.matchAll(/<script\s+src="(main\/[^"]+\.js)"/g), (m) => m[1]);
  return srcs.map((src) => ({ src, code: codeOnly(fs.readFileSync(path.join(ROOT, 'ui', src), 'utf8')) }));
}

test('the scanners see through comments, strings and regexes and catch what they look for', () => {
  const code = codeOnly([
    "let state = 'IDLE';",
    "// state = 'gone' in a comment",
    "const t = \"state = 'in a string'\";",
    "const r = /state = '[a-z]'/;",
    "function f(s) { if (s.state === 'x') state = s.state; return typeof calmCat === 'function' && typeof e.x; }",
    "function g() { let state = 1; state++; --state; }",
    "  state += 'x';",
  ].join('\n'));
  assert.deepEqual(stateWrites(code), [5, 6, 7]);
  assert.deepEqual(typeofTargets(code).map((t) => t.name), ['calmCat']);
  assert.deepEqual([...topLevelNames(code)], ['state', 't', 'r', 'f', 'g']);
});

test('only the state owner assigns the behaviour state', () => {
  const scripts = mainScripts();
  assert.ok(scripts.length > 15, 'index.html lists the main page areas');
  const owner = scripts.find((s) => s.src === STATE_OWNER);
  assert.ok(owner && stateWrites(owner.code).length > 0, 'the owner is loaded and its writes are seen');
  const others = scripts.filter((s) => s !== owner).flatMap((s) => stateWrites(s.code).map((line) => `${s.src}:${line}`));
  assert.deepEqual(others, []);
});

test('no typeof guard on a name another always-loaded area defines, but the allowed ones', () => {
  const scripts = mainScripts();
  const definedBy = new Map();
  for (const s of scripts) for (const name of topLevelNames(s.code)) definedBy.set(name, s.src);
  for (const name of ['calmCat', 'tick', 'tickBody', 'startSeq', 'enterState', 'setQuiet', 'playEmote', 'moveTo']) {
    assert.ok(definedBy.has(name), `${name} is found among the areas' names`);
  }
  const guards = [];
  const allowedSeen = new Set();
  for (const s of scripts) {
    for (const t of typeofTargets(s.code)) {
      const owner = definedBy.get(t.name);
      if (!owner || owner === s.src) continue;
      const key = `${s.src} ${t.name}`;
      if (ALLOWED_GUARDS[key]) allowedSeen.add(key);
      else guards.push(`${s.src}:${t.line} typeof ${t.name} (defined in ${owner})`);
    }
  }
  assert.deepEqual(guards, []);
  assert.deepEqual(Object.keys(ALLOWED_GUARDS).filter((k) => !allowedSeen.has(k)), [], 'every allowed guard still exists');
});
