// Failures of the model-server client: a code, an Italian message and the HTTP status.
export class RuntimeError extends Error {
  constructor(code, message, httpStatus = null, cause) {
    super(message);
    this.name = 'RuntimeError';
    this.code = code;
    this.httpStatus = httpStatus;
    if (cause !== undefined) this.cause = cause;
  }
}

export function isAbortError(err, signal) {
  return !!(signal?.aborted || err?.name === 'AbortError' || err?.code === 'ABORT_ERR');
}

// Text of a failing response body: JSON error.message, message, the compact JSON, else plain text.
export function serverText(bodyText) {
  if (typeof bodyText !== 'string') return '';
  try {
    const json = JSON.parse(bodyText);
    if (json && typeof json === 'object') {
      if (typeof json.error?.message === 'string') return json.error.message;
      if (typeof json.message === 'string') return json.message;
    }
    return JSON.stringify(json);
  } catch {
    return bodyText.trim();
  }
}

export function errorFromStatus(status, bodyText) {
  const text = serverText(bodyText);
  if (status === 503) return new RuntimeError('RUNTIME_LOADING', text || 'Il modello è ancora in caricamento', status);
  if (status === 404) {
    return new RuntimeError('MODEL_UNAVAILABLE', text || 'Modello o endpoint non disponibile', status);
  }
  const err = new RuntimeError('RUNTIME_HTTP_ERROR', text || 'Errore HTTP ' + status + ' dal runtime locale', status);
  const refusal = status === 400 ? contextRefusalOf(bodyText) : null;
  if (refusal) err.contextRefusal = refusal;
  return err;
}

// The model server's refusal of a prompt longer than its context carries its exact counts:
// {"error": {"type": "exceed_context_size_error", "n_prompt_tokens": N, "n_ctx": C, ...}}.
function contextRefusalOf(bodyText) {
  let error;
  try {
    error = JSON.parse(bodyText)?.error;
  } catch {
    return null;
  }
  if (error?.type !== 'exceed_context_size_error') return null;
  const promptTokens = error.n_prompt_tokens;
  const contextSize = error.n_ctx;
  if (!Number.isInteger(promptTokens) || !Number.isInteger(contextSize)) return null;
  if (promptTokens <= 0 || contextSize <= 0) return null;
  return { promptTokens, contextSize };
}

// Replaces unpaired surrogates so that request bodies are well-formed Unicode.
export function wellFormed(text) {
  const s = String(text);
  if (typeof s.toWellFormed === 'function') return s.toWellFormed();
  return s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}
