// Minimal PNG codec: 8-bit RGBA out, 8-bit RGB/RGBA/grey in. Enough for our own art and tests.
import zlib from 'node:zlib';

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(buf, crc = 0) {
  let c = ~crc >>> 0;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

const SIGNATURE = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);

// rgba: Uint8Array/Buffer of width*height*4 bytes, rows top to bottom.
export function encodePNG(width, height, rgba) {
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  // Filter "up" for rows after the first: sprite sheets are mostly flat runs, so it packs well.
  for (let y = 0; y < height; y++) {
    const o = y * (stride + 1);
    const s = y * stride;
    if (y === 0) {
      raw[o] = 0;
      for (let i = 0; i < stride; i++) raw[o + 1 + i] = rgba[s + i];
    } else {
      raw[o] = 2;
      for (let i = 0; i < stride; i++) raw[o + 1 + i] = (rgba[s + i] - rgba[s - stride + i]) & 0xff;
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  const idat = zlib.deflateSync(raw, { level: 9 });
  return Buffer.concat([SIGNATURE, chunk('IHDR', ihdr), chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

export function pngSize(buf) {
  if (!Buffer.isBuffer(buf) || buf.length < 24 || !buf.subarray(0, 8).equals(SIGNATURE)) {
    throw new Error('not a PNG');
  }
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20) };
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Returns { width, height, data } with data as RGBA bytes.
export function decodePNG(buf) {
  const { width, height } = pngSize(buf);
  let pos = 8;
  let depth = 0;
  let ctype = 0;
  let interlace = 0;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('ascii', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (crc32(buf.subarray(pos + 4, pos + 8 + len)) !== buf.readUInt32BE(pos + 8 + len)) {
      throw new Error(`bad CRC in ${type}`);
    }
    if (type === 'IHDR') {
      depth = data[8];
      ctype = data[9];
      interlace = data[12];
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    pos += 12 + len;
  }
  if (depth !== 8 || interlace !== 0) throw new Error('unsupported PNG layout');
  const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[ctype];
  if (!channels) throw new Error(`unsupported colour type ${ctype}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const cur = Buffer.alloc(stride * height);
  const bpp = channels;
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)];
    const src = y * (stride + 1) + 1;
    const o = y * stride;
    const up = o - stride;
    if (f === 0) {
      raw.copy(cur, o, src, src + stride);
    } else if (f === 1) {
      for (let i = 0; i < bpp; i++) cur[o + i] = raw[src + i];
      for (let i = bpp; i < stride; i++) cur[o + i] = (raw[src + i] + cur[o + i - bpp]) & 0xff;
    } else if (f === 2) {
      if (y === 0) raw.copy(cur, o, src, src + stride);
      else for (let i = 0; i < stride; i++) cur[o + i] = (raw[src + i] + cur[up + i]) & 0xff;
    } else if (f === 3) {
      for (let i = 0; i < stride; i++) {
        const a = i >= bpp ? cur[o + i - bpp] : 0;
        const b = y > 0 ? cur[up + i] : 0;
        cur[o + i] = (raw[src + i] + ((a + b) >> 1)) & 0xff;
      }
    } else if (f === 4) {
      for (let i = 0; i < stride; i++) {
        const a = i >= bpp ? cur[o + i - bpp] : 0;
        const b = y > 0 ? cur[up + i] : 0;
        const c = y > 0 && i >= bpp ? cur[up + i - bpp] : 0;
        cur[o + i] = (raw[src + i] + paeth(a, b, c)) & 0xff;
      }
    } else throw new Error(`bad filter ${f}`);
  }
  if (channels === 4) return { width, height, data: cur };
  const data = Buffer.alloc(width * height * 4);
  for (let p = 0; p < width * height; p++) {
    const s = p * channels;
    if (channels === 3) {
      data[p * 4] = cur[s];
      data[p * 4 + 1] = cur[s + 1];
      data[p * 4 + 2] = cur[s + 2];
      data[p * 4 + 3] = 255;
    } else {
      const g = cur[s];
      data[p * 4] = data[p * 4 + 1] = data[p * 4 + 2] = g;
      data[p * 4 + 3] = channels === 2 ? cur[s + 1] : 255;
    }
  }
  return { width, height, data };
}
