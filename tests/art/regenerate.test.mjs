// `make art` must reproduce the committed art byte for byte: the generator is the source of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { repo } from './measure.mjs';
import { buildAll } from '../../tools/art/build.mjs';

test('the generator rebuilds every committed art file byte-identically', () => {
  const { files } = buildAll();
  const differ = [];
  for (const [rel, buf] of files) {
    const p = path.join(repo, rel);
    if (!fs.existsSync(p) || !fs.readFileSync(p).equals(buf)) differ.push(rel);
  }
  assert.deepEqual(differ, []);
  assert.ok(files.size >= 312, `${files.size} files`);
});
