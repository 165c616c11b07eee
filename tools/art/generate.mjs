// Writes every art file of the project: node tools/art/generate.mjs
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildAll } from './build.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const quiet = process.argv.includes('--quiet');
const t0 = Date.now();
const { files } = buildAll({ log: quiet ? () => {} : (m) => process.stdout.write(`  ${m}\n`) });
let changed = 0;
for (const [rel, buf] of files) {
  const p = path.join(repo, rel);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  const old = fs.existsSync(p) ? fs.readFileSync(p) : null;
  if (!old || !old.equals(buf)) {
    fs.writeFileSync(p, buf);
    changed++;
  }
}
console.log(`art: ${files.size} files (${changed} changed) in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
