// Writes every art file of the project: node tools/art/generate.mjs
// --check writes nothing and fails when a committed file differs from what the generator draws.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildAll } from './build.mjs';
import { overflows } from './render.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const quiet = process.argv.includes('--quiet');
const check = process.argv.includes('--check');
const t0 = Date.now();
const { files } = buildAll({ log: quiet ? () => {} : (m) => process.stdout.write(`  ${m}\n`) });
let changed = 0;
for (const [rel, buf] of files) {
  const p = path.join(repo, rel);
  if (!check) fs.mkdirSync(path.dirname(p), { recursive: true });
  const old = fs.existsSync(p) ? fs.readFileSync(p) : null;
  if (!old || !old.equals(buf)) {
    changed++;
    if (check) console.log(`differs: ${rel}`);
    else fs.writeFileSync(p, buf);
  }
}
for (const line of overflows) console.log(line); // only with ART_LENIENT set
if ((check && changed) || overflows.length) process.exitCode = 1;
console.log(`art: ${files.size} files (${changed} ${check ? "differ" : "changed"}) in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
