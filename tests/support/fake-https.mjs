// A scriptable HTTPS server on 127.0.0.1 for tests. Routes map a path (query ignored) to a reply:
//   { status, headers, body | chunks: [text, {b64} or a Buffer], delayMs, contentLength, stall, redirect, unframed, cut,
//     answerFirst, burst: { bytes, everyMs, times }, hold }
// `burst` follows the chunks with `bytes` zero bytes every `everyMs`, `times` times at most (the body
// then stalls): never slow for long, never done. `stall` sends the head and the chunks, then never ends the body; `cut` closes the connection there. `unframed` sends neither a length
// nor chunked encoding: the body ends when the connection closes. `hold` (a promise, for routes given
// in the same process) keeps the rest of the chunks back after the first until it settles. `answerFirst` sends the head
// before it reads the request body, reads that body `delayMs` later, then sends `body`. Control endpoints:
//   GET /__requests (what was received), POST /__routes (replace the routes).
// As a program: node fake-https.mjs CERTDIR ROUTES.json [--rogue]; prints "PORT n" when listening.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export function makeTestCa(dir) {
  execFileSync('bash', [path.join(here, 'make-test-ca.sh'), dir]);
  return { dir, ca: path.join(dir, 'ca.pem') };
}

function piece(c) {
  if (Buffer.isBuffer(c)) return c;
  return typeof c === 'string' ? Buffer.from(c, 'utf8') : Buffer.from(c.b64, 'base64');
}

export function startFakeHttps({ certDir, routes = {}, rogue = false }) {
  const name = rogue ? 'rogue' : 'server';
  const requests = [];
  let table = routes;
  const open = new Set();
  const server = https.createServer({
    key: fs.readFileSync(path.join(certDir, `${name}.key`)),
    cert: fs.readFileSync(path.join(certDir, `${name}.pem`)),
  }, (req, res) => {
    const chunks = [];
    const early = table[new URL(req.url, 'https://127.0.0.1').pathname];
    if (early?.answerFirst) {
      req.pause();
      res.statusCode = early.status ?? 200;
      const reply = Buffer.from(early.body ?? '', 'utf8');
      res.setHeader('content-length', String(reply.length));
      res.flushHeaders();
      setTimeout(() => req.resume(), early.delayMs ?? 300);
      req.on('data', (d) => chunks.push(d));
      req.on('end', () => {
        const body = Buffer.concat(chunks).toString('utf8');
        requests.push({ method: req.method, url: req.url, headers: req.headers, body });
        res.end(reply);
      });
      return;
    }
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'https://127.0.0.1');
      if (url.pathname === '/__requests') {
        res.setHeader('content-type', 'application/json');
        return res.end(JSON.stringify(requests));
      }
      if (url.pathname === '/__routes' && req.method === 'POST') {
        table = JSON.parse(body);
        return res.end('ok');
      }
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const r = table[url.pathname];
      if (!r) { res.statusCode = 404; return res.end('no route'); }
      res.statusCode = r.status ?? 200;
      if (r.unframed) {
        res.useChunkedEncodingByDefault = false;
        res.shouldKeepAlive = false;
      }
      for (const [k, v] of Object.entries(r.headers ?? {})) res.setHeader(k, v);
      if (r.redirect) { res.setHeader('location', r.redirect); return res.end(); }
      const parts = r.chunks ? r.chunks.map(piece) : [Buffer.from(r.body ?? '', 'utf8')];
      const total = parts.reduce((n, p) => n + p.length, 0);
      if (r.contentLength !== undefined) {
        if (r.contentLength !== null) res.setHeader('content-length', String(r.contentLength));
      } else if (!r.chunks && !r.stall && !r.unframed) {
        res.setHeader('content-length', String(total));
      }
      res.flushHeaders();
      let i = 0;
      let bursts = 0;
      const next = () => {
        if (res.destroyed) return;
        if (i === 1 && r.hold && !res.held) {
          res.held = true;
          return r.hold.then(next);
        }
        if (i < parts.length) {
          res.write(parts[i++]);
          return setTimeout(next, r.delayMs ?? 5);
        }
        if (r.burst && bursts++ < r.burst.times) {
          res.write(Buffer.alloc(r.burst.bytes));
          return setTimeout(next, r.burst.everyMs);
        }
        if (r.stall) return;  // keep the body open until the client gives up
        if (r.cut) return res.socket.destroy();
        if (r.contentLength !== undefined && r.contentLength !== null && r.contentLength > total) {
          return res.socket.destroy();  // announced more than it sends
        }
        res.end();
      };
      next();
    });
  });
  server.on('connection', (s) => { open.add(s); s.on('close', () => open.delete(s)); });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port;
      resolve({
        port,
        base: `https://127.0.0.1:${port}`,
        requests: () => requests,
        setRoutes: (t) => { table = t; },
        close: () => new Promise((done) => {
          for (const s of open) s.destroy();
          server.close(() => done());
        }),
      });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [certDir, routesFile] = process.argv.slice(2);
  const routes = routesFile ? JSON.parse(fs.readFileSync(routesFile, 'utf8')) : {};
  const srv = await startFakeHttps({ certDir, routes, rogue: process.argv.includes('--rogue') });
  process.stdout.write(`PORT ${srv.port}\n`);
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));  // the parent's end is ours
  process.on('SIGTERM', () => process.exit(0));
}
