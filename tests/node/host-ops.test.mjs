// The harnesses inject the shell's operation table the way the shell does: keep the copy equal to it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, HOST_OPS } from './harness.mjs';

test('the harness table is the shell\'s table', () => {
  const src = fs.readFileSync(path.join(ROOT, 'src/shell/bridge.cpp'), 'utf8');
  const rows = [...src.matchAll(/\{"([a-z_]+:[a-z_]+)", "([A-Za-z.]+)", \{([^}]*)\}/g)].map(([, name, where, keys]) =>
    [name, where, keys.split(',').map((k) => k.trim().replace(/"/g, '')).filter(Boolean)]);
  assert.ok(rows.length >= 18);
  assert.deepEqual(HOST_OPS, rows);
});
