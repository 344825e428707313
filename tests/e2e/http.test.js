// The shell's HTTP module against a local server: scope, streaming, abort, no redirects.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { shellModuleUrl, startApp, tempHome } from './harness/index.js';

describe('HTTP module', () => {
  let home, app, server, port;
  let waiting = null;
  const closed = [];
  before(async () => {
    server = createServer((req, res) => {
      if (req.url === '/stream') {
        // The first piece goes out at once; the rest only after the page has asked for /ack, which
        // it does once it holds the first piece. A body that is only handed over whole can never
        // show the first piece on its own.
        res.writeHead(200, { 'content-type': 'text/event-stream', 'x-test': 'yes' });
        res.write('data: piece 1\n\n');
        waiting = res;
      } else if (req.url === '/ack') {
        res.writeHead(204).end();
        const stream = waiting;
        waiting = null;
        let i = 1;
        const timer = setInterval(() => {
          i += 1;
          stream.write(`data: piece ${i}\n\n`);
          if (i === 4) {
            clearInterval(timer);
            stream.end();
          }
        }, 100);
        stream.on('close', () => clearInterval(timer));
      } else if (req.url === '/endless') {
        res.writeHead(200, { 'content-type': 'text/plain' });
        const timer = setInterval(() => res.write('tick\n'), 40);
        res.on('close', () => {
          clearInterval(timer);
          closed.push(Date.now());
        });
      } else if (req.url === '/redirect') {
        res.writeHead(302, { location: `http://127.0.0.1:${port}/stream` });
        res.end();
      } else if (req.url === '/echo') {
        let body = '';
        req.on('data', (d) => (body += d));
        req.on('end', () => {
          res.writeHead(201, { 'content-type': 'application/json' });
          res.end(JSON.stringify({ method: req.method, body, type: req.headers['content-type'] }));
        });
      } else {
        res.writeHead(404);
        res.end('missing');
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    home = await tempHome();
    app = await startApp({ home });
    await app.waitReady();
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
    server?.close();
  });

  test('only plain http to 127.0.0.1 and localhost is allowed', async () => {
    const http = shellModuleUrl('http');
    const urls = [
      `http://example.com:${port}/`,
      `https://127.0.0.1:${port}/`,
      `http://user:pw@127.0.0.1:${port}/`,
      `http://127.0.0.1.nip.io:${port}/`,
      `http://[::1]:${port}/`,
      `file:///etc/passwd`,
      'not a url',
    ];
    for (const url of urls) {
      const r = await app.settle(async (m, u) => (await import(m)).fetch(u), http, url);
      assert.deepEqual(r, { ok: false, error: `url not allowed on the configured scope: ${url}` }, url);
    }
    const ok = await app.run(async (m, u) => (await (await import(m)).fetch(u)).status, http, `HTTP://LOCALHOST:${port}/missing`);
    assert.equal(ok, 404);
  });

  test('a streamed body arrives in pieces, as the server sends them', async () => {
    const pieces = await app.run(
      async (m, u) => {
        const { fetch } = await import(m);
        const res = await fetch(`${u}/stream`);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        const out = [];
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          out.push(decoder.decode(value));
          if (out.length === 1) await fetch(`${u}/ack`);
        }
        return { status: res.status, type: res.headers.get('content-type'), test: res.headers.get('x-test'), out };
      },
      shellModuleUrl('http'),
      `http://127.0.0.1:${port}`,
    );
    assert.equal(pieces.status, 200);
    assert.equal(pieces.type, 'text/event-stream');
    assert.equal(pieces.test, 'yes');
    assert.equal(pieces.out[0], 'data: piece 1\n\n', JSON.stringify(pieces.out));
    assert.equal(pieces.out.join(''), [1, 2, 3, 4].map((i) => `data: piece ${i}\n\n`).join(''));
    assert.ok(pieces.out.length >= 2, JSON.stringify(pieces.out));
  });

  test('an abort stops the transfer and closes the connection', async () => {
    const before = closed.length;
    const result = await app.run(
      async (m, u) => {
        const controller = new AbortController();
        const res = await (await import(m)).fetch(u, { signal: controller.signal });
        const reader = res.body.getReader();
        await reader.read();
        await reader.read();
        controller.abort();
        try {
          for (;;) {
            const { done } = await reader.read();
            if (done) return 'ended';
          }
        } catch (e) {
          return e.name;
        }
      },
      shellModuleUrl('http'),
      `http://127.0.0.1:${port}/endless`,
    );
    assert.equal(result, 'AbortError');
    const deadline = Date.now() + 3000;
    while (closed.length === before && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.equal(closed.length, before + 1, 'the server saw the connection close');
    const early = await app.settle(
      async (m, u) => {
        const controller = new AbortController();
        controller.abort();
        return (await import(m)).fetch(u, { signal: controller.signal });
      },
      shellModuleUrl('http'),
      `http://127.0.0.1:${port}/endless`,
    );
    assert.equal(early.ok, false);
  });

  test('redirects are not followed; bodies and methods are sent', async () => {
    const http = shellModuleUrl('http');
    const redirect = await app.run(
      async (m, u) => {
        const res = await (await import(m)).fetch(u);
        return { status: res.status, location: res.headers.get('location') };
      },
      http,
      `http://127.0.0.1:${port}/redirect`,
    );
    assert.deepEqual(redirect, { status: 302, location: `http://127.0.0.1:${port}/stream` });
    const echo = await app.run(
      async (m, u) => {
        const res = await (await import(m)).fetch(u, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ saluto: 'ciao è' }),
        });
        return { status: res.status, body: await res.json() };
      },
      http,
      `http://127.0.0.1:${port}/echo`,
    );
    assert.deepEqual(echo, {
      status: 201,
      body: { method: 'POST', body: '{"saluto":"ciao è"}', type: 'application/json' },
    });
    const refused = await app.settle(async (m) => (await import(m)).fetch('http://127.0.0.1:1/'), http);
    assert.equal(refused.ok, false);
    assert.match(String(refused.error), /error sending request/);
  });
});
