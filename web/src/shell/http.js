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
  const body = await encodeBody(init.body);

  const rid = await invoke('plugin:http|fetch', { url, method, headers, body });
  const cancel = () => {
    invoke('plugin:http|fetch_cancel', { rid }).catch(() => {});
  };
  if (signal) signal.addEventListener('abort', cancel, { once: true });
  try {
    const head = await invoke('plugin:http|fetch_send', { rid });
    if (signal && signal.aborted) throw abortError(signal);
    const nullBody = NULL_BODY_STATUS.has(head.status) || method === 'HEAD';
    let stream = null;
    if (nullBody) {
      cancel();
    } else {
      const inner = await window.fetch(head.bodyUrl, { signal, cache: 'no-store' });
      stream = inner.body;
    }
    const response = new Response(stream, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
    Object.defineProperty(response, 'url', { value: head.url });
    return response;
  } catch (e) {
    if (signal && signal.aborted) throw abortError(signal);
    cancel();
    throw e;
  }
}
