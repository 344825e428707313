// HTTP requests made by the shell on the page's behalf: only plain http to 127.0.0.1 and localhost
// (any port). The response's headers answer the call; the body streams in as the server sends it, and
// `init.signal` aborts the request at any point.
import { invoke, ShellError } from './core.js';

function abortError(signal) {
  const reason = signal && signal.reason;
  return reason !== undefined ? reason : new DOMException('The operation was aborted.', 'AbortError');
}

async function encodeBody(body) {
  if (body === undefined || body === null) return null;
  if (typeof body === 'string') return { text: body };
  if (body instanceof URLSearchParams) return { text: body.toString() };
  let bytes;
  if (body instanceof Blob) bytes = new Uint8Array(await body.arrayBuffer());
  else if (body instanceof ArrayBuffer) bytes = new Uint8Array(body);
  else if (ArrayBuffer.isView(body)) bytes = new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  else throw new TypeError('Tipo di corpo della richiesta non supportato');
  let bin = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return { base64: btoa(bin) };
}

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

// The body as the page reads it. Its pipe can only end; whether that end was the body's is the
// shell's to say once the last piece has been read, and a body cut short (the connection lost, the
// server gone) then fails the read, as a browser's fetch does. Pieces are handed on as they are
// asked for, so none is lost to the failure.
function checkedBody(body, rid, { settle, cancel }) {
  const reader = body.getReader();
  return new ReadableStream(
    {
      async pull(controller) {
        const { done, value } = await reader.read();
        if (!done) {
          controller.enqueue(value);
          return;
        }
        settle();
        const whole = await invoke('http.finish', { rid }).catch(() => false);
        if (whole === true) controller.close();
        else controller.error(new TypeError('Risposta interrotta: la connessione si è chiusa prima della fine'));
      },
      cancel(reason) {
        cancel();
        return reader.cancel(reason);
      },
    },
    { highWaterMark: 0 },
  );
}

// The shell asks one GET before the page exists (the model server's health, which the page's start
// waits for) and hands its answer over with the bridge: {url, head, body (base64), whole} or {url,
// error}. The page's first plain GET of that URL takes it, as the shell's answers to "http.request"
// and "http.response" would have been, instead of asking again; later requests ask.
let earlyTaken = false;
function takeEarlyAnswer(url, method, headers, body) {
  const early = typeof window !== 'undefined' ? window.__TESSARY__?.httpEarly : undefined;
  if (earlyTaken || !early || early.url !== url || method !== 'GET' || headers.length || body != null) return null;
  earlyTaken = true;
  return early;
}

function earlyResponse(early, method) {
  if (typeof early.error === 'string') throw new ShellError(early.error, 'http.response');
  const { head } = early;
  let stream = null;
  if (!NULL_BODY_STATUS.has(head.status) && method !== 'HEAD') {
    const bytes = Uint8Array.from(atob(early.body || ''), (c) => c.charCodeAt(0));
    let given = bytes.length === 0;
    stream = new ReadableStream(
      {
        pull(controller) {
          if (!given) {
            given = true;
            controller.enqueue(bytes);
          } else if (early.whole === true) {
            controller.close();
          } else {
            controller.error(new TypeError('Risposta interrotta: la connessione si è chiusa prima della fine'));
          }
        },
      },
      { highWaterMark: 0 },
    );
  }
  const response = new Response(stream, { status: head.status, statusText: head.statusText, headers: head.headers });
  Object.defineProperty(response, 'url', { value: head.url });
  return response;
}

/** Like the browser's fetch, for a URL string or URL object and an init object. */
export async function fetch(input, init = {}) {
  const signal = init.signal;
  if (signal && signal.aborted) throw abortError(signal);
  const url = input instanceof URL ? input.href : String(input);
  const method = String(init.method || 'GET').toUpperCase();
  const headers = [...new Headers(init.headers || {}).entries()];
  const early = takeEarlyAnswer(url, method, headers, init.body);
  if (early) return earlyResponse(early, method);
  if (init.body instanceof URLSearchParams && !headers.some(([k]) => k === 'content-type')) {
    headers.push(['content-type', 'application/x-www-form-urlencoded;charset=UTF-8']);
  }

  // An abort must end the request in the shell whenever it comes, so that the server stops its
  // work, and the caller hears of it at once: an abort that comes while the shell is still opening
  // the request is sent once the request's id is known.
  let rid = null;
  let settled = false;
  const cancel = () => {
    if (settled || rid === null) return;
    settled = true;
    invoke('http.cancel', { rid }).catch(() => {});
  };
  const abortion = signal
    ? new Promise((_, reject) => {
        signal.addEventListener(
          'abort',
          () => {
            cancel();
            reject(abortError(signal));
          },
          { once: true },
        );
      })
    : null;
  abortion?.catch(() => {});
  const unlessAborted = (step) => (abortion ? Promise.race([step, abortion]) : step);
  try {
    const body = await unlessAborted(encodeBody(init.body));
    const opening = invoke('http.request', { url, method, headers, body });
    opening.then(
      (id) => {
        rid = id;
        if (signal && signal.aborted) cancel();
      },
      () => {},
    );
    rid = await unlessAborted(opening);
    const head = await unlessAborted(invoke('http.response', { rid }));
    const nullBody = NULL_BODY_STATUS.has(head.status) || method === 'HEAD';
    let stream = null;
    if (nullBody) {
      cancel();
    } else {
      const inner = await window.fetch(head.bodyUrl, { signal, cache: 'no-store' });
      stream = checkedBody(inner.body, rid, { settle: () => (settled = true), cancel });
    }
    const response = new Response(stream, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
    Object.defineProperty(response, 'url', { value: head.url });
    return response;
  } catch (e) {
    cancel();
    if (signal && signal.aborted) throw abortError(signal);
    throw e;
  }
}
