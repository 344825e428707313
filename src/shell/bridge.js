// The page's bridge to the shell, injected by the shell into the top frame before any page script:
// window.__TESSARY__ with invoke (one IPC request, one reply), listen/unlisten for the shell's
// events, and the page modules' synchronous values (`properties`). The shell calls this function
// with the name of its script message handler and those values. A request is one posted message;
// its reply comes back later as a call of `__reply` that the shell makes in the page.
(function installBridge(handlerName, properties) {
  if (window.__TESSARY__) return;
  const handler = window.webkit.messageHandlers[handlerName];
  const post = handler.postMessage.bind(handler);
  const listeners = new Map();
  let nextId = 1;
  // A reply of many megabytes is parsed in pieces between which the page runs, so that the window
  // never freezes on it: containers larger than a piece are walked here, and every run of small
  // values is handed to JSON.parse at once. The result is what JSON.parse gives for the whole text.
  const PIECE = 65536;
  const parseInPieces = (text) => {
    const n = text.length;
    let i = 0;
    const blank = (c) => c === 32 || c === 9 || c === 10 || c === 13;
    const skipBlanks = () => {
      while (i < n && blank(text.charCodeAt(i))) i++;
    };
    // The end of the value at `from` when it ends within `limit` characters, else -1.
    const endWithin = (from, limit) => {
      const stop = Math.min(n, from + limit);
      let depth = 0;
      for (let j = from; j < stop; j++) {
        const c = text.charCodeAt(j);
        if (c === 34) {
          for (j++; j < stop; j++) {
            const d = text.charCodeAt(j);
            if (d === 92) j++;
            else if (d === 34) break;
          }
          if (j >= stop) return -1;
          if (depth === 0) return j + 1;
        } else if (c === 91 || c === 123) {
          depth++;
        } else if (c === 93 || c === 125) {
          if (--depth <= 0) return depth === 0 ? j + 1 : j;
        } else if (depth === 0 && (c === 44 || c === 58 || blank(c))) {
          return j;
        }
      }
      return stop === n && depth === 0 ? n : -1;
    };
    const set = (obj, key, value) => {
      if (key === '__proto__') {
        Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
      } else {
        obj[key] = value;
      }
    };
    const expect = (code) => {
      skipBlanks();
      if (text.charCodeAt(i) !== code) throw new SyntaxError('JSON non valido');
      i++;
    };
    // The value at i, parsed; i moves past it. Yields between pieces.
    function* value() {
      skipBlanks();
      const start = i;
      const open = text.charCodeAt(i);
      // A scalar (even a long text) is parsed whole; so is a small container.
      const end = endWithin(start, open === 91 || open === 123 ? PIECE : n);
      if (end >= 0) {
        i = end;
        return JSON.parse(text.slice(start, end));
      }
      if (open !== 91 && open !== 123) throw new SyntaxError('JSON non valido');
      i++;
      skipBlanks();
      if (open === 91) {
        const out = [];
        if (text.charCodeAt(i) === 93) {
          i++;
          return out;
        }
        // Runs of small elements are parsed together, one piece at a time.
        let runStart = -1;
        const flush = (runEnd) => {
          if (runStart < 0) return;
          const part = JSON.parse('[' + text.slice(runStart, runEnd) + ']');
          for (let k = 0; k < part.length; k++) out.push(part[k]);
          runStart = -1;
        };
        for (;;) {
          skipBlanks();
          const at = i;
          const end = endWithin(at, PIECE);
          if (end >= 0) {
            if (runStart < 0) runStart = at;
            i = end;
            if (i - runStart >= PIECE) {
              flush(i);
              yield;
            }
          } else {
            const before = runStart >= 0 ? text.lastIndexOf(',', at) : -1;
            flush(before);
            yield;
            out.push(yield* value());
          }
          skipBlanks();
          const c = text.charCodeAt(i++);
          if (c === 93) {
            flush(i - 1);
            return out;
          }
          if (c !== 44) throw new SyntaxError('JSON non valido');
        }
      }
      if (open === 123) {
        const out = {};
        if (text.charCodeAt(i) === 125) {
          i++;
          return out;
        }
        for (;;) {
          skipBlanks();
          const keyEnd = endWithin(i, n);
          if (text.charCodeAt(i) !== 34 || keyEnd < 0) throw new SyntaxError('JSON non valido');
          const key = JSON.parse(text.slice(i, keyEnd));
          i = keyEnd;
          expect(58);
          set(out, key, yield* value());
          skipBlanks();
          const c = text.charCodeAt(i++);
          if (c === 125) return out;
          if (c !== 44) throw new SyntaxError('JSON non valido');
        }
      }
      throw new SyntaxError('JSON non valido');
    }
    return (function* whole() {
      const result = yield* value();
      skipBlanks();
      if (i !== n) throw new SyntaxError('JSON non valido');
      return result;
    })();
  };
  const nextTask = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  const parseReply = async (text) => {
    if (typeof text !== 'string' || text.length < 1048576) return JSON.parse(text);
    const steps = parseInPieces(text);
    let started = performance.now();
    let step = steps.next();
    while (!step.done) {
      if (performance.now() - started >= 12) {
        await nextTask();
        started = performance.now();
      }
      step = steps.next();
    }
    return step.value;
  };
  // Requests waiting for their reply, by id. The shell answers each through `__reply` with this
  // page load's token: a reply meant for an earlier load of the page (its ids start over) is dropped.
  const pending = new Map();
  const page = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  })();
  let nextRequest = 1;
  const failureText = (e) => String((e && e.message) || e);
  const invoke = (cmd, args) => {
    const id = nextRequest++;
    let text;
    try {
      text = JSON.stringify({ page, id, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(failureText(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      const fail = (e) => {
        if (pending.delete(id)) reject(failureText(e));
      };
      try {
        const posted = post(text);
        if (posted && typeof posted.then === 'function') posted.then(undefined, fail);
      } catch (e) {
        fail(e);
      }
    });
  };
  // `plain`: the shell sent a text result as the text itself, not as JSON.
  const reply = (token, id, ok, value, plain = false) => {
    if (token !== page) return;
    const request = pending.get(id);
    if (!request) return;
    pending.delete(id);
    if (!ok) {
      request.reject(String(value));
      return;
    }
    if (plain === true && typeof value === 'string') {
      request.resolve(value);
      return;
    }
    parseReply(value).then(request.resolve, request.reject);
  };
  const bridge = Object.assign(properties, {
    invoke,
    __reply: reply,
    listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    __emit(event, payload) {
      for (const l of [...listeners.values()]) {
        if (l.event !== event) continue;
        try {
          l.handler({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.defineProperty(window, '__TESSARY__', { value: Object.freeze(bridge) });
})
