// The shell's HTTP module against a local server: scope, streaming, abort, no redirects, bodies cut
// short, cookies.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { join } from 'node:path';
import { shellModuleUrl, startApp, tempHome } from './harness/index.js';

describe('HTTP module', () => {
  let home, app, server, port;
  let waiting = null;
  const closed = [];
  const held = [];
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
      } else if (req.url === '/hold') {
        // Takes the request and never answers, like a model server still reading a long prompt.
        held.push(req.url);
        res.on('close', () => closed.push(Date.now()));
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

  // The abort lands after the page has asked the shell to open the request and before the answer
  // (the request's id) is in: the page does not give the event loop a turn in between, so the
  // answer cannot have come. The server must still see the request go.
  test('an abort before the request is opened still closes the connection', async () => {
    const before = closed.length;
    const heldBefore = held.length;
    const result = await app.run(
      async (m, u) => {
        const { fetch } = await import(m);
        const controller = new AbortController();
        const pending = fetch(u, { method: 'POST', body: '{"domanda":"?"}', signal: controller.signal });
        for (let i = 0; i < 50; i++) await Promise.resolve();
        controller.abort();
        try {
          await pending;
          return 'answered';
        } catch (e) {
          return e.name;
        }
      },
      shellModuleUrl('http'),
      `http://127.0.0.1:${port}/hold`,
    );
    assert.equal(result, 'AbortError');
    // The shell starts the request before it answers the page, so the server almost always has it;
    // whatever reached the server must be closed.
    const deadline = Date.now() + 5000;
    while ((held.length === heldBefore || closed.length === before) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 20));
    }
    assert.equal(closed.length - before, held.length - heldBefore, 'the server saw the connection close');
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

// Bodies that end badly, from a server that writes raw HTTP: the page must tell a cut from an end.
describe('HTTP module: a body cut in the middle', () => {
  let home, app, server, port;
  const answers = {
    // Chunked, the way a streaming server answers, then the connection goes.
    '/chunked-cut': (socket) => {
      socket.write('HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n');
      socket.write('f\r\ndata: parte 1\n\n\r\n');
      setTimeout(() => socket.end(), 300);
    },
    // A declared length that never arrives.
    '/length-cut': (socket) => {
      socket.write('HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 1000\r\n\r\n');
      socket.write('data: parte 1\n\n');
      setTimeout(() => socket.end(), 300);
    },
    // The server dies: the connection is reset.
    '/reset': (socket) => {
      socket.write('HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\ntransfer-encoding: chunked\r\n\r\n');
      socket.write('f\r\ndata: parte 1\n\n\r\n');
      setTimeout(() => socket.resetAndDestroy(), 300);
    },
    // No length and no chunks: the end of the connection is the end of the body.
    '/until-close': (socket) => {
      socket.write('HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nconnection: close\r\n\r\n');
      socket.write('data: parte 1\n\n');
      setTimeout(() => socket.end(), 300);
    },
    '/whole': (socket) => {
      socket.write('HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 15\r\n\r\n');
      socket.write('data: parte 1\n\n');
    },
  };
  before(async () => {
    server = createNetServer((socket) => {
      let head = '';
      socket.on('data', (d) => {
        head += d;
        if (!head.includes('\r\n\r\n')) return;
        const path = head.split(' ')[1];
        (answers[path] ?? ((s) => s.end('HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n')))(socket);
      });
      socket.on('error', () => {});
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

  test('reaches the page as a failed read, after the pieces that did arrive; a whole body ends normally', async () => {
    const readAll = async (m, u) => {
      const res = await (await import(m)).fetch(u);
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      let text = '';
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return { text, end: 'done' };
          text += decoder.decode(value, { stream: true });
        }
      } catch (e) {
        return { text, end: 'failed', error: e instanceof Error ? e.name : typeof e };
      }
    };
    const outcomes = {};
    for (const path of Object.keys(answers)) {
      const r = await app.run(readAll, shellModuleUrl('http'), `http://127.0.0.1:${port}${path}`);
      outcomes[path] = [r.text, r.end];
    }
    assert.deepEqual(outcomes, {
      '/chunked-cut': ['data: parte 1\n\n', 'failed'],
      '/length-cut': ['data: parte 1\n\n', 'failed'],
      '/reset': ['data: parte 1\n\n', 'failed'],
      '/until-close': ['data: parte 1\n\n', 'done'],
      '/whole': ['data: parte 1\n\n', 'done'],
    });
  });
});

// The module's cookie store: kept in ".cookies" of the local data directory across runs, for the
// owner's eyes only, and out of the page's reach.
describe('HTTP module: cookies', () => {
  let home, server, port;
  const seen = [];
  before(async () => {
    server = createServer((req, res) => {
      seen.push({ url: req.url, cookie: req.headers.cookie ?? null });
      if (req.url === '/accedi') {
        res.setHeader('set-cookie', ['sessione=segreto-123; Max-Age=3600; Path=/; HttpOnly', 'temporaneo=1; Path=/']);
      } else if (req.url === '/esci') {
        res.setHeader('set-cookie', ['sessione=; Max-Age=0; Path=/']);
      }
      // The cookies the request carried, in a fixed order.
      const cookies = (req.headers.cookie ?? '').split('; ').filter(Boolean).sort().join('; ');
      res.writeHead(200, { 'content-type': 'text/plain' }).end(cookies);
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    home = await tempHome();
  });
  after(async () => {
    await home?.remove();
    server?.close();
  });

  const visit = async (app, path) =>
    app.run(
      async (m, u) => {
        const res = await (await import(m)).fetch(u);
        return { body: await res.text(), setCookie: res.headers.get('set-cookie') };
      },
      shellModuleUrl('http'),
      `http://127.0.0.1:${port}${path}`,
    );

  test('set by one response, sent on the next, kept across a restart, 0600 and unreadable by the page', async () => {
    const file = join(home.localDataDir, '.cookies');
    let app = await startApp({ home });
    try {
      await app.waitReady();
      assert.deepEqual(await visit(app, '/accedi'), { body: '', setCookie: null });
      assert.deepEqual(await visit(app, '/profilo'), { body: 'sessione=segreto-123; temporaneo=1', setCookie: null });
      const refused = await app.settle((path) => window.__TESSARY__.invoke('plugin:fs|read_text_file', { path }), file);
      assert.deepEqual(refused, { ok: false, error: `forbidden path: ${file}` });
    } finally {
      await app.quit();
    }
    assert.equal((await stat(file)).mode & 0o777, 0o600);
    const kept = await readFile(file, 'utf8');
    assert.match(kept, /\tsessione\tsegreto-123\n/);
    assert.doesNotMatch(kept, /temporaneo/);

    // The session's cookie ended with the run; the lasting one is sent, until the server deletes it.
    app = await startApp({ home });
    try {
      await app.waitReady();
      assert.equal((await visit(app, '/profilo')).body, 'sessione=segreto-123');
      await visit(app, '/esci');
      assert.equal((await visit(app, '/profilo')).body, '');
    } finally {
      await app.quit();
    }
    assert.doesNotMatch(await readFile(file, 'utf8'), /sessione/);
    assert.equal((await stat(file)).mode & 0o777, 0o600);
  });
});
