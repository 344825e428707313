// The page's HTTP module against a fake shell whose answers the test releases one by one, so that an
// abort can be made to land at every moment of a request's life.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ calls: [] }));
vi.mock('../../../web/src/shell/core.js', () => ({
  ShellError: class ShellError extends Error {
    constructor(message, command) {
      super(message);
      this.name = 'ShellError';
      this.command = command;
    }
  },
  invoke: (cmd, args) =>
    new Promise((resolve, reject) => {
      shell.calls.push({ cmd, args, resolve, reject });
    }),
}));
const { fetch } = await import('../../../web/src/shell/http.js');

const HEAD = { status: 200, statusText: 'OK', headers: [['content-type', 'text/event-stream']], url: 'http://127.0.0.1:8080/x', bodyUrl: 'tessary://localhost/__tessary/http/t' };
const tick = () => new Promise((r) => setTimeout(r, 0));
const commands = () => shell.calls.map((c) => c.cmd.replace('http.', ''));
const answer = async (cmd, value) => {
  await tick();
  const call = shell.calls.find((c) => c.cmd === `http.${cmd}` && !c.answered);
  call.answered = true;
  call.resolve(value);
  await tick();
};

let bodyFetch;
beforeEach(() => {
  shell.calls.length = 0;
  bodyFetch = null;
  globalThis.window = {
    fetch: (url, init) =>
      new Promise((resolve, reject) => {
        bodyFetch = { url, init, resolve };
        init.signal?.addEventListener('abort', () => reject(init.signal.reason));
      }),
  };
});
afterEach(() => {
  delete globalThis.window;
});

// Moments of one request, each brought about from the start by the given steps.
const moments = [
  ['before the shell has answered the opening', tick],
  ['between the opening and the head', async () => answer('request', 7)],
  [
    'while the body is being opened',
    async () => {
      await answer('request', 7);
      await answer('response', HEAD);
    },
  ],
];

describe('shell HTTP fetch: an abort', () => {
  it.each(moments)('%s cancels the request in the shell, once, and rejects with the abort', async (_name, reach) => {
    const controller = new AbortController();
    const result = fetch('http://127.0.0.1:8080/x', { method: 'POST', body: '{}', signal: controller.signal }).then(
      () => 'resolved',
      (e) => e,
    );
    await reach();
    const sentBefore = commands();
    expect(sentBefore[0]).toBe('request');
    controller.abort();
    // The caller hears of the abort at once, whatever the shell is still doing.
    expect(await result).toBe(controller.signal.reason);
    // An opening answered after the abort still gets its request cancelled.
    if (!shell.calls[0].answered) await answer('request', 7);
    await tick();
    expect(commands()).toEqual([...sentBefore, 'cancel']);
    expect(shell.calls.at(-1).args).toEqual({ rid: 7 });
  });

  it('while the body streams cancels the request in the shell', async () => {
    const controller = new AbortController();
    const pending = fetch('http://127.0.0.1:8080/x', { signal: controller.signal });
    await answer('request', 7);
    await answer('response', HEAD);
    bodyFetch.resolve({ body: new ReadableStream() });
    const response = await pending;
    expect(response.status).toBe(200);
    expect(commands()).toEqual(['request', 'response']);
    controller.abort();
    await tick();
    expect(commands()).toEqual(['request', 'response', 'cancel']);
    expect(shell.calls[2].args).toEqual({ rid: 7 });
  });

  it('while the request body is read sends nothing to the shell', async () => {
    const controller = new AbortController();
    let release;
    const body = new Blob(['x']);
    body.arrayBuffer = () => new Promise((r) => (release = r));
    const result = fetch('http://127.0.0.1:8080/x', { method: 'POST', body, signal: controller.signal }).catch((e) => e);
    await tick();
    controller.abort();
    release(new ArrayBuffer(1));
    expect(await result).toBe(controller.signal.reason);
    await tick();
    expect(commands()).toEqual([]);
  });

  it('of a signal already aborted sends nothing; a request that ends without one is never cancelled', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect(fetch('http://127.0.0.1:8080/x', { signal: controller.signal })).rejects.toBe(controller.signal.reason);
    expect(commands()).toEqual([]);
    const pending = fetch('http://127.0.0.1:8080/x', { signal: new AbortController().signal });
    await answer('request', 8);
    await answer('response', HEAD);
    bodyFetch.resolve({ body: new ReadableStream() });
    await pending;
    expect(commands()).toEqual(['request', 'response']);
  });
});

// A body whose pieces come from the pipe; the shell then says whether the pipe's end was the body's.
const piped = (...pieces) =>
  new ReadableStream({
    start(controller) {
      for (const p of pieces) controller.enqueue(new TextEncoder().encode(p));
      controller.close();
    },
  });

async function opened(controller = new AbortController()) {
  const pending = fetch('http://127.0.0.1:8080/x', { signal: controller.signal });
  await answer('request', 7);
  await answer('response', HEAD);
  bodyFetch.resolve({ body: piped('data: uno\n\n', 'data: due\n\n') });
  return { response: await pending, controller };
}

async function readAll(response) {
  const reader = response.body.getReader();
  const pieces = [];
  const pump = (async () => {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return 'ended';
      pieces.push(new TextDecoder().decode(value));
    }
  })().catch((e) => e);
  return { pieces, pump };
}

describe('shell HTTP fetch: the end of a body', () => {
  it.each([
    ['whole', true, 'ended'],
    ['cut short', false, TypeError],
  ])('a body that arrived %s is read to its last piece, then ends or fails', async (_name, whole, outcome) => {
    const { response, controller } = await opened();
    const { pieces, pump } = await readAll(response);
    await tick();
    expect(commands()).toEqual(['request', 'response', 'finish']);
    expect(shell.calls[2].args).toEqual({ rid: 7 });
    await answer('finish', whole);
    const end = await pump;
    expect(pieces).toEqual(['data: uno\n\n', 'data: due\n\n']);
    if (outcome === 'ended') expect(end).toBe('ended');
    else expect(end).toBeInstanceOf(outcome);
    // The request is over in the shell: a later abort asks nothing more of it.
    controller.abort();
    await tick();
    expect(commands()).toEqual(['request', 'response', 'finish']);
  });

  it('a body dropped by its reader ends the request in the shell', async () => {
    const { response } = await opened();
    await response.body.cancel();
    await tick();
    expect(commands()).toEqual(['request', 'response', 'cancel']);
  });
});

// The answer the shell got before the page existed, handed over with the bridge.
describe('shell HTTP fetch: the early answer', () => {
  const HEALTH = 'http://127.0.0.1:8080/health';
  const b64 = (text) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
  const head = (status, statusText) => ({ status, statusText, headers: [['content-type', 'application/json']], url: HEALTH });
  // A fresh module for each case: the answer is taken once per page.
  async function withEarly(httpEarly) {
    globalThis.window.__TESSARY__ = { httpEarly };
    vi.resetModules();
    return (await import('../../../web/src/shell/http.js')).fetch;
  }

  it.each([
    ['ready', head(200, 'OK'), '{"status":"ok"}', true],
    ['loading', head(503, 'Service Unavailable'), '{"error":{"code":503,"message":"Loading model"}}', true],
    ['an error whose body was cut', head(500, 'Internal Server Error'), '{"err', false],
  ])('answers the first GET of its URL (%s) without asking the shell, then later ones ask', async (_n, h, text, whole) => {
    const fetchEarly = await withEarly({ url: HEALTH, head: h, body: b64(text), whole });
    const response = await fetchEarly(HEALTH, { method: 'GET', signal: new AbortController().signal });
    expect([response.status, response.statusText, response.url, response.headers.get('content-type')]).toEqual([
      h.status,
      h.statusText,
      HEALTH,
      'application/json',
    ]);
    if (whole) expect(await response.text()).toBe(text);
    else await expect(response.text()).rejects.toBeInstanceOf(TypeError);
    expect(commands()).toEqual([]);
    const again = fetchEarly(HEALTH);
    await answer('request', 9);
    await answer('response', { ...HEAD, url: HEALTH });
    expect(commands()).toEqual(['request', 'response']);
    bodyFetch.resolve({ body: piped('{}') });
    expect((await again).status).toBe(200);
  });

  it("answers a failure as the shell's answer to the response would have been", async () => {
    const error = 'error sending request for url (http://127.0.0.1:8080/health): Could not connect to server';
    const fetchEarly = await withEarly({ url: HEALTH, error });
    const failure = await fetchEarly(HEALTH).catch((e) => e);
    expect([failure.name, failure.message, failure.command]).toEqual(['ShellError', error, 'http.response']);
    expect(commands()).toEqual([]);
  });

  it.each([
    ['another URL', 'http://127.0.0.1:8080/v1/models', {}],
    ['another method', HEALTH, { method: 'POST', body: '{}' }],
    ['headers', HEALTH, { headers: { Accept: 'application/json' } }],
  ])('is not taken by a request with %s, nor by an aborted one', async (_n, url, init) => {
    const fetchEarly = await withEarly({ url: HEALTH, head: head(200, 'OK'), body: '', whole: true });
    const controller = new AbortController();
    controller.abort();
    await expect(fetchEarly(HEALTH, { signal: controller.signal })).rejects.toBe(controller.signal.reason);
    fetchEarly(url, init).catch(() => {});
    await tick();
    await tick();
    expect(commands()).toEqual(['request']);
    const taken = await fetchEarly(HEALTH);
    expect(taken.status).toBe(200);
    expect(commands()).toEqual(['request']);
  });
});
