// The bridge the shell injects into the page, run against a fake script message handler.
import { describe, it, expect, vi } from 'vitest';
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../../src/shell/bridge.js', import.meta.url), 'utf8');

// Installs the bridge on a fresh fake window. `answer(message)` plays the shell: it gets the posted
// message (parsed) and returns (a promise of) the reply {ok, text}, which the fake shell then hands
// to the bridge as the real one does; a rejected promise is a failed post. Without `answer` nothing
// is answered and the test replies itself. `clock` replaces performance.now.
function install({ answer, properties = {}, clock } = {}) {
  const posted = [];
  const window = {};
  const handler = {
    postMessage(text) {
      posted.push(text);
      if (!answer) return Promise.resolve();
      const message = JSON.parse(text);
      return Promise.resolve()
        .then(() => answer(message))
        .then((r) => {
          setTimeout(() => window.__TESSARY__.__reply(message.page, message.id, r.ok, r.text), 0);
        });
    },
  };
  window.webkit = { messageHandlers: { tessary: handler } };
  const channels = [];
  class CountingChannel extends MessageChannel {
    constructor() {
      super();
      channels.push(this);
    }
  }
  const perf = clock ? { now: clock } : performance;
  const installBridge = new Function('window', 'MessageChannel', 'performance', `return (\n${source}\n);`)(
    window,
    CountingChannel,
    perf,
  );
  installBridge('tessary', properties);
  const messages = () => posted.map((m) => JSON.parse(m));
  return { bridge: window.__TESSARY__, window, posted, messages, channels, installBridge };
}

const okReply = (value) => ({ ok: true, text: JSON.stringify(value) });
const refusal = (text) => ({ ok: false, text });

// A reply text above the size from which replies are parsed in pieces, with the shapes the walk
// must get right: long arrays of small values, large nested containers, long strings with escapes,
// and a "__proto__" key that must stay an own property.
function largeValue() {
  const rows = [];
  for (let i = 0; i < 6000; i++) {
    rows.push({ id: i, text: `riga "${i}" \\ ${'x'.repeat(40)}`, cells: [i, i * 0.5, null, true, 'é€'] });
  }
  const nested = { deep: [[rows.slice(0, 2000)], { inner: rows.slice(2000, 4000) }] };
  Object.defineProperty(nested, '__proto__', { value: 7, enumerable: true, writable: true, configurable: true });
  return {
    rows,
    nested,
    long: 'y'.repeat(300000),
    empty: [[], {}, ''],
  };
}

describe('shell bridge: invoke', () => {
  it('posts one message per request with its page load, id, command and arguments, and resolves with the value', async () => {
    const { bridge, messages } = install({ answer: () => okReply({ status: 'ok', n: [1, 2] }) });
    await expect(bridge.invoke('get_status', { modelId: 'm' })).resolves.toEqual({ status: 'ok', n: [1, 2] });
    await expect(bridge.invoke('no_args')).resolves.toEqual({ status: 'ok', n: [1, 2] });
    const [first, second] = messages();
    expect(first).toEqual({ page: first.page, id: 1, cmd: 'get_status', args: { modelId: 'm' } });
    expect(second).toEqual({ page: first.page, id: 2, cmd: 'no_args', args: {} });
    expect(first.page).toMatch(/^[0-9a-f]{32}$/);
  });

  it.each([
    ['a refused command rejects with its error text', () => refusal('ID modello non valido'), 'ID modello non valido'],
    ['a failed post rejects with the failure text', () => Promise.reject(new Error('handler gone')), 'handler gone'],
    ['a failed post without an Error rejects with its text', () => Promise.reject('closed'), 'closed'],
  ])('%s', async (_name, answer, expected) => {
    const { bridge } = install({ answer });
    await expect(bridge.invoke('cmd')).rejects.toBe(expected);
  });

  it('settles each request from its own reply, in any order, once; other replies are dropped', async () => {
    const { bridge, messages } = install();
    const settled = {};
    const calls = ['a', 'b', 'c'].map((cmd) =>
      bridge.invoke(cmd).then(
        (v) => (settled[cmd] = ['ok', v]),
        (e) => (settled[cmd] = ['error', e]),
      ),
    );
    const [a, b, c] = messages();
    const page = a.page;
    bridge.__reply(page, c.id, true, '"third"');
    bridge.__reply('0'.repeat(32), b.id, true, '"from an earlier load"');
    bridge.__reply(page, 99, true, '"nobody asked"');
    bridge.__reply(page, a.id, false, 'rifiutato');
    bridge.__reply(page, a.id, true, '"a second reply"');
    bridge.__reply(page, b.id, true, '{"n":2}');
    bridge.__reply(page, c.id, false, 'too late');
    await Promise.all(calls);
    expect(settled).toEqual({ a: ['error', 'rifiutato'], b: ['ok', { n: 2 }], c: ['ok', 'third'] });
  });

  it('takes a text result that the shell sent as the text itself without parsing it', async () => {
    const { bridge, messages } = install();
    const calls = ['a', 'b', 'c'].map((cmd) => bridge.invoke(cmd).then((v) => ['ok', v], (e) => ['error', e]));
    const [a, b, c] = messages();
    bridge.__reply(a.page, a.id, true, '{"n":1}\n"x"', true);
    bridge.__reply(b.page, b.id, false, 'rifiutato', true);
    bridge.__reply(c.page, c.id, true, '"json"', false);
    expect(await Promise.all(calls)).toEqual([['ok', '{"n":1}\n"x"'], ['error', 'rifiutato'], ['ok', 'json']]);
  });

  it('a reloaded page has a token of its own: the old page\u2019s replies do not settle its requests', async () => {
    const before = install();
    before.bridge.invoke('old');
    const [old] = before.messages();
    const after = install();
    const answer = vi.fn();
    after.bridge.invoke('new').then(answer, answer);
    const [fresh] = after.messages();
    expect(fresh.id).toBe(old.id);
    expect(fresh.page).not.toBe(old.page);
    after.bridge.__reply(old.page, fresh.id, true, '"stale"');
    await new Promise((r) => setTimeout(r, 0));
    expect(answer).not.toHaveBeenCalled();
    after.bridge.__reply(fresh.page, fresh.id, true, '"fresh"');
    await new Promise((r) => setTimeout(r, 0));
    expect(answer).toHaveBeenCalledWith('fresh');
  });

  it('refuses arguments that cannot become JSON without posting anything', async () => {
    const { bridge, posted } = install();
    const circular = {};
    circular.self = circular;
    await expect(bridge.invoke('cmd', circular)).rejects.toMatch(/circular/i);
    await expect(bridge.invoke('cmd', { n: 1n })).rejects.toMatch(/BigInt/);
    expect(posted).toEqual([]);
  });

  it('parses a large reply in pieces to the same value JSON.parse gives, yielding between them', async () => {
    const value = largeValue();
    const { text } = okReply(value);
    expect(text.length).toBeGreaterThan(1048576);
    let t = 0;
    const { bridge, channels } = install({ answer: () => ({ ok: true, text }), clock: () => (t += 20) });
    const got = await bridge.invoke('big');
    expect(got).toEqual(JSON.parse(text));
    expect(Object.prototype.hasOwnProperty.call(got.nested, '__proto__')).toBe(true);
    expect(Object.getPrototypeOf(got.nested)).toBe(Object.prototype);
    // The page got the thread back between pieces.
    expect(channels.length).toBeGreaterThan(10);
  });

  it.each([
    ['a cut reply', (t) => t.slice(0, -5)],
    ['trailing garbage', (t) => `${t} x`],
    ['a missing comma', (t) => t.replace('},{', '}{')],
  ])('rejects a large reply that is not JSON: %s', async (_name, spoil) => {
    const { bridge } = install({ answer: () => ({ ok: true, text: spoil(okReply(largeValue()).text) }) });
    await expect(bridge.invoke('big')).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('shell bridge: events and properties', () => {
  it('delivers events to the listeners of their name until they unlisten, past a failing one', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = install();
    const seen = [];
    bridge.listen('progress', () => {
      throw new Error('listener fault');
    });
    const id = bridge.listen('progress', (e) => seen.push(['a', e]));
    bridge.listen('other', (e) => seen.push(['b', e]));
    bridge.__emit('progress', { done: 1 });
    bridge.unlisten(id);
    bridge.__emit('progress', { done: 2 });
    expect(seen).toEqual([['a', { event: 'progress', payload: { done: 1 } }]]);
    expect(error).toHaveBeenCalledTimes(2);
    error.mockRestore();
  });

  it('carries the modules\u2019 properties, is frozen, and a second install keeps the first bridge', () => {
    const { bridge, window, installBridge } = install({ properties: { os: { platform: 'linux' } } });
    expect(bridge.os).toEqual({ platform: 'linux' });
    expect(Object.isFrozen(bridge)).toBe(true);
    installBridge('tessary', { os: { platform: 'other' } });
    expect(window.__TESSARY__).toBe(bridge);
    expect(() => {
      window.__TESSARY__ = {};
    }).toThrow();
  });
});
