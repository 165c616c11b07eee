// Signing a release as the maker does, for tests: a key pair made in `dir`, the public key as the
// build and MEWLARK_UPDATE_KEY take it, and the signature file that sits beside a release.
// (This form: the base64 of the Ed25519 signature over the whole file; version and platform are
// not part of it.)
import crypto from 'node:crypto';
import fs from 'node:fs';

export const SIGNATURE_SUFFIX = '.sig';

export async function makeReleaseKey(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const key = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32).toString('base64');
  const sign = (filePath, version, platform = 'x86_64-linux') =>
    `${crypto.sign(null, fs.readFileSync(filePath), privateKey).toString('base64')}\n`;
  return { key, sign };
}
