// Signing releases for tests with the real minisign tool, as the maker does:
//   minisign -G, then minisign -S -t "mewlark VERSION PLATFORM" -m FILE.
// makeReleaseKey(dir) → { key, sign(filePath, version, platform) }: key is the base64 line of
// minisign.pub (the value for MEWLARK_UPDATE_KEY or -DMEWLARK_UPDATE_KEY); sign answers the text of
// the signature file, which belongs at the file's address + SIGNATURE_SUFFIX.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';

export const SIGNATURE_SUFFIX = '.minisig';

export async function makeReleaseKey(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const pub = path.join(dir, 'minisign.pub');
  const secret = path.join(dir, 'minisign.key');
  // -W: a key without a password, so that signing asks nothing.
  execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', secret], { stdio: ['ignore', 'pipe', 'pipe'] });
  const key = fs.readFileSync(pub, 'utf8').split('\n')[1].trim();
  let n = 0;
  const sign = (filePath, version, platform = 'x86_64-linux') => {
    const out = path.join(dir, `signature-${++n}${SIGNATURE_SUFFIX}`);
    execFileSync('minisign', ['-S', '-s', secret, '-m', filePath, '-x', out, '-t', `mewlark ${version} ${platform}`],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    const text = fs.readFileSync(out, 'utf8');
    fs.rmSync(out);
    return text;
  };
  return { key, sign };
}
