// HTTP requests made by the shell on the page's behalf: only plain http to 127.0.0.1 and localhost
// (any port). The response's headers answer the call; the body streams in as the server sends it, and
// `init.signal` aborts the request at any point.
import { invoke } from './core.js';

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
        const whole = await invoke('plugin:http|fetch_end', { rid }).catch(() => false);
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

/** Like the browser's fetch, for a URL string or URL object and an init object. */
export async function fetch(input, init = {}) {
  const signal = init.signal;
  if (signal && signal.aborted) throw abortError(signal);
  const url = input instanceof URL ? input.href : String(input);
  const method = String(init.method || 'GET').toUpperCase();
  const headers = [...new Headers(init.headers || {}).entries()];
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
    invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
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
    const opening = invoke('plugin:http|fetch', { url, method, headers, body });
    opening.then(
      (id) => {
        rid = id;
        if (signal && signal.aborted) cancel();
      },
      () => {},
    );
    rid = await unlessAborted(opening);
    const head = await unlessAborted(invoke('plugin:http|fetch_send', { rid }));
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
