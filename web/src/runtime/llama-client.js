// Client of the local model server (OpenAI-style HTTP with server-sent events) and the chat facade.
// Transport is injected: inside the shell the shell's HTTP module, in a browser the page's fetch.
import { RuntimeError, errorFromStatus, wellFormed } from './errors.js';
import { splitEvents, parseEvent } from './sse.js';
import { attachEvidence, ContextFit } from '../context/fit.js';

export const DEFAULT_ENDPOINT = 'http://127.0.0.1:8080';
export const MANAGED_ENDPOINT = 'http://127.0.0.1:18080';
export const MAX_SEGMENTS = 24;
export const CONTINUE_PROMPT =
  "Continua esattamente dal punto in cui la risposta si e' interrotta. Non ripetere elementi gia' elencati, " +
  "non ricominciare dall'inizio. Concludi la richiesta originale quando hai finito.";
export const REASONING_MODEL_IDS = ['qwen35-4b', 'qwen35-9b'];

export function createRuntimeConfig() {
  return {
    mode: 'llama',
    llama: {
      baseUrl: DEFAULT_ENDPOINT,
      healthEndpoint: '/health',
      modelsEndpoint: '/v1/models',
      chatEndpoint: '/v1/chat/completions',
      temperature: 0.7,
      topP: 0.8,
      maxTokens: 1024,
      contextWindow: 4096,
      timeouts: { healthMs: 3000, connectMs: 15000, firstTokenMs: 180000, streamIdleMs: 120000 },
    },
  };
}

export function tailLength(contextWindow) {
  return Math.min(3200, Math.max(1200, Math.floor(contextWindow * 0.7)));
}

export function joinUrl(base, path) {
  return String(base).replace(/\/$/, '') + path;
}

function abortReason(signal) {
  const r = signal?.reason;
  return r instanceof Error || r instanceof DOMException ? r : new DOMException('Operazione annullata', 'AbortError');
}

function throwIfAborted(signal) {
  if (signal?.aborted) throw abortReason(signal);
}

// A private controller linked to the caller's signal; `unlink` removes the link.
function linkedController(signal) {
  const controller = new AbortController();
  const onAbort = () => controller.abort(abortReason(signal));
  if (signal) {
    if (signal.aborted) controller.abort(abortReason(signal));
    else signal.addEventListener('abort', onAbort, { once: true });
  }
  return { controller, unlink: () => signal?.removeEventListener('abort', onAbort) };
}

export function modelInfoFrom(entry) {
  const id = String(entry.id);
  const parts = id.split(/[/\\]/);
  const last = parts[parts.length - 1];
  const meta = entry.meta && typeof entry.meta === 'object' ? entry.meta : null;
  return {
    id,
    name: last || id || 'Modello llama.cpp',
    ownedBy: entry.owned_by ?? null,
    sizeBytes: meta && Number.isFinite(meta.size) ? meta.size : null,
    parameterCount: meta?.n_params ?? null,
    trainingContext: meta?.n_ctx_train ?? null,
    rawMeta: meta,
  };
}

export class LlamaClient {
  // getFetch: async () => fetch-like function (may throw RuntimeError for a missing transport).
  constructor({ config = createRuntimeConfig(), getFetch, timers = globalThis } = {}) {
    this.config = config;
    this.getFetch = getFetch;
    this.timers = timers;
    this.modelInfo = null;
  }

  get llama() {
    return this.config.llama;
  }

  clearModelCache() {
    this.modelInfo = null;
  }

  async timedRequest(url, init, ms, signal) {
    const { controller, unlink } = linkedController(signal);
    let timedOut = false;
    const timer = this.timers.setTimeout(() => {
      timedOut = true;
      controller.abort(new DOMException('Timeout', 'TimeoutError'));
    }, ms);
    try {
      const fetchImpl = await this.getFetch();
      const response = await fetchImpl(url, { ...init, signal: controller.signal });
      return { response, controller, unlink };
    } catch (err) {
      unlink();
      if (signal?.aborted) throw err;
      if (timedOut) {
        throw new RuntimeError('RUNTIME_TIMEOUT', 'Timeout durante la connessione al runtime locale', null, err);
      }
      if (err instanceof RuntimeError) throw err;
      throw new RuntimeError('RUNTIME_OFFLINE', 'Runtime locale non raggiungibile', null, err);
    } finally {
      this.timers.clearTimeout(timer);
    }
  }

  async health({ signal } = {}) {
    try {
      const { response, unlink } = await this.timedRequest(
        joinUrl(this.llama.baseUrl, this.llama.healthEndpoint),
        { method: 'GET' },
        this.llama.timeouts.healthMs,
        signal,
      );
      try {
        if (response.status === 503) return { status: 'loading', httpStatus: 503 };
        if (!response.ok) {
          const body = await response.text().catch(() => '');
          return { status: 'offline', error: errorFromStatus(response.status, body) };
        }
        return { status: 'ready', httpStatus: response.status };
      } finally {
        unlink();
        response.body?.cancel?.().catch(() => {});
      }
    } catch (err) {
      if (signal?.aborted) throw err;
      return { status: 'offline', error: err };
    }
  }

  async getModelInfo({ signal } = {}) {
    const { response, unlink } = await this.timedRequest(
      joinUrl(this.llama.baseUrl, this.llama.modelsEndpoint),
      { method: 'GET', headers: { Accept: 'application/json' } },
      this.llama.timeouts.connectMs,
      signal,
    );
    try {
      const text = await response.text();
      if (!response.ok) throw errorFromStatus(response.status, text);
      let json;
      try {
        json = JSON.parse(text);
      } catch (cause) {
        throw new RuntimeError('RUNTIME_BAD_RESPONSE', 'Risposta /v1/models non valida', response.status, cause);
      }
      const first = Array.isArray(json?.data) ? json.data[0] : null;
      if (!first || first.id === undefined || first.id === null || first.id === '') {
        throw new RuntimeError('MODEL_UNAVAILABLE', 'Nessun modello caricato nel runtime locale', response.status);
      }
      this.modelInfo = modelInfoFrom(first);
      return this.modelInfo;
    } catch (err) {
      if (signal?.aborted) throw abortReason(signal);
      throw err;
    } finally {
      unlink();
    }
  }

  requestBody(modelId, messages, managedReasoning) {
    const l = this.llama;
    const body = { model: modelId, messages };
    body.temperature = l.temperature;
    body.top_p = l.topP;
    body.max_tokens = l.maxTokens;
    if (
      l.baseUrl === MANAGED_ENDPOINT &&
      managedReasoning?.reasoningEffort === 'none' &&
      REASONING_MODEL_IDS.includes(managedReasoning.verifiedModelId) &&
      typeof modelId === 'string' &&
      modelId !== '' &&
      managedReasoning.modelAlias === modelId
    ) {
      body.reasoning_effort = 'none';
    }
    body.stream = true;
    body.stream_options = { include_usage: true };
    const safeMessages = messages.map((m) => ({ ...m, content: wellFormed(m.content ?? '') }));
    return JSON.stringify({ ...body, messages: safeMessages });
  }

  // One request, one segment: yields text pieces as they arrive.
  async *streamSingle(context, evidence, options = {}, messages = null) {
    const { signal, onMetrics, onSegmentEnd, onAccepted, managedReasoning } = options;
    throwIfAborted(signal);
    const modelId = this.modelInfo ? this.modelInfo.id : (await this.getModelInfo({ signal })).id;
    const list = messages ?? attachEvidence(context, evidence);
    // llama-server answers a streamed completion's headers only with its first token, after it has
    // read the whole prompt, which on a CPU takes far longer than a connection: the wait for the
    // headers is the wait for the first token.
    const { response, controller, unlink } = await this.timedRequest(
      joinUrl(this.llama.baseUrl, this.llama.chatEndpoint),
      {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
        body: this.requestBody(modelId, list, managedReasoning),
      },
      this.llama.timeouts.firstTokenMs,
      signal,
    );
    let reader = null;
    try {
      if (!response.ok) {
        const text = await response.text().catch(() => '');
        throw errorFromStatus(response.status, text);
      }
      if (!response.body || typeof response.body.getReader !== 'function') {
        throw new RuntimeError(
          'RUNTIME_BAD_RESPONSE',
          'Il runtime non ha restituito uno stream leggibile',
          response.status,
        );
      }
      onAccepted?.();
      reader = response.body.getReader();
      const decoder = new TextDecoder('utf-8');
      let buffer = '';
      let sawDone = false;
      let sawText = false;
      let finishReason = null;
      const handle = (raw) => {
        const ev = parseEvent(raw);
        if (ev.metrics) onMetrics?.(ev.metrics);
        if (ev.error) throw ev.error;
        if (ev.done) {
          sawDone = true;
          return null;
        }
        if (ev.finishReason) finishReason = ev.finishReason;
        return ev.text;
      };
      for (;;) {
        throwIfAborted(signal);
        const { done, value } = await this.readWithTimeout(reader, controller, sawText);
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        const { events, rest } = splitEvents(buffer);
        buffer = rest;
        for (const raw of events) {
          const text = handle(raw);
          if (sawDone) break;
          if (text) {
            sawText = true;
            yield text;
          }
        }
        if (sawDone) break;
      }
      if (!sawDone) {
        buffer += decoder.decode();
        if (buffer.trim()) {
          const text = handle(buffer);
          if (text && !sawDone) yield text;
        }
      }
      if (!sawDone) {
        throw new RuntimeError(
          'RUNTIME_STREAM_INCOMPLETE',
          'Lo stream si è chiuso senza [DONE]: risposta non completata',
        );
      }
      onSegmentEnd?.({ finishReason, sawDone: true });
    } catch (err) {
      if (signal?.aborted) throw abortReason(signal);
      throw err;
    } finally {
      if (reader) reader.cancel().catch(() => {});
      else response.body?.cancel?.().catch(() => {});
      unlink();
    }
  }

  async readWithTimeout(reader, controller, sawText) {
    const t = this.llama.timeouts;
    const ms = sawText ? t.streamIdleMs : t.firstTokenMs;
    const message = sawText ? 'Il runtime non sta più producendo token' : 'Timeout in attesa del primo token';
    let timer;
    let onAbort;
    const timeout = new Promise((_, reject) => {
      timer = this.timers.setTimeout(() => {
        reject(new RuntimeError('RUNTIME_TIMEOUT', message));
        controller.abort(new DOMException('Timeout', 'TimeoutError'));
      }, ms);
      // A transport that ignores the signal must not keep a stopped request waiting.
      onAbort = () => reject(abortReason(controller.signal));
      controller.signal.addEventListener('abort', onAbort, { once: true });
    });
    try {
      return await Promise.race([reader.read(), timeout]);
    } finally {
      this.timers.clearTimeout(timer);
      controller.signal.removeEventListener('abort', onAbort);
    }
  }

  // The whole answer, continued while the server stops for length, at most 24 segments. Every
  // request is fitted to the model's context (`ContextFit`): a request that the server refuses for
  // its size is cut and sent again until it fits or nothing is left to cut. `onSent` hears what
  // each request that the server took carried ({historyCount, evidenceCount, evidenceCut}).
  async *stream(context, evidence, options = {}) {
    const { onMetrics, onFinish, onSent } = options;
    const fit = new ContextFit(
      context,
      evidence,
      { contextWindow: this.llama.contextWindow, maxTokens: this.llama.maxTokens },
    );
    const tailMax = tailLength(this.llama.contextWindow);
    let answer = '';
    let sumTokens = 0;
    let promptTokens = null;
    let tokensPerSecond = null;
    for (let n = 1; n <= MAX_SEGMENTS; n++) {
      const extra =
        n === 1
          ? []
          : [
              { role: 'assistant', content: answer.slice(Math.max(0, answer.length - tailMax)) },
              { role: 'user', content: CONTINUE_PROMPT },
            ];
      let segTokens = null;
      let segment = null;
      let segText = '';
      let full = false;
      for (;;) {
        const request = fit.request(extra);
        const segOptions = {
          ...options,
          onMetrics: (m) => {
            if (m.generatedTokens !== null) segTokens = m.generatedTokens;
            if (m.tokensPerSecond !== null) tokensPerSecond = m.tokensPerSecond;
            if (Number.isFinite(m.usage?.prompt_tokens)) promptTokens = m.usage.prompt_tokens;
            onMetrics?.(m);
          },
          onSegmentEnd: (s) => {
            segment = s;
          },
          onAccepted: () => onSent?.(request.sent),
        };
        try {
          for await (const piece of this.streamSingle(context, evidence, segOptions, request.messages)) {
            answer += piece;
            segText += piece;
            yield piece;
          }
          break;
        } catch (err) {
          const refusal = err instanceof RuntimeError ? err.contextRefusal : null;
          if (!refusal) throw err;
          if (fit.refused(request, refusal)) continue;
          // Nothing is left to cut. A question that alone does not fit cannot be answered; an
          // answer whose continuation no longer fits ends where the last segment stopped.
          if (n === 1) throw questionTooLong(refusal, err);
          full = true;
          break;
        }
      }
      if (segTokens !== null) sumTokens += segTokens;
      if (!full) onMetrics?.({ generatedTokens: sumTokens || null, tokensPerSecond, promptTokens });
      const reason = full ? 'length' : (segment?.finishReason ?? null);
      const finish = (finishReason, complete) =>
        onFinish?.({
          finishReason,
          segments: full ? n - 1 : n,
          doneReceived: true,
          complete,
          requestedMaxTokens: this.llama.maxTokens,
          generatedTokens: sumTokens || null,
          promptTokens,
        });
      if (reason !== 'length') {
        finish(reason ?? 'unknown', reason === 'stop');
        return;
      }
      if (full || !segText.trim() || n === MAX_SEGMENTS) {
        finish('length', false);
        return;
      }
    }
  }
}

// The failure of a question that the model server refuses for its size with nothing left to cut.
function questionTooLong({ promptTokens, contextSize }, cause) {
  return new RuntimeError(
    'RUNTIME_CONTEXT_EXCEEDED',
    'La domanda da sola non entra nel contesto del modello: richiede ' + promptTokens +
      ' token, il contesto ne ha ' + contextSize + '.',
    400,
    cause,
  );
}

// Facade used by the page: routes to the model-server client or to the simulated runtime.
export class ChatRuntime {
  constructor({ client, mock = null, mode = 'llama', isRequestIdle = () => true, onEndpointChange = () => {} }) {
    this.client = client;
    this.mock = mock;
    this.mode = mode;
    this.isRequestIdle = isRequestIdle;
    this.onEndpointChange = onEndpointChange;
  }

  getMode() {
    return this.mode;
  }

  getEndpoint() {
    return this.mode === 'mock' ? 'mock://local' : this.client.llama.baseUrl;
  }

  setLlamaEndpoint(url) {
    if (this.mode === 'mock') throw new Error('Cambio endpoint non disponibile in modalità mock');
    if (!this.isRequestIdle()) throw new Error('Non è possibile cambiare modello durante una richiesta attiva');
    if (url !== DEFAULT_ENDPOINT && url !== MANAGED_ENDPOINT) throw new Error('Endpoint runtime non autorizzato');
    if (url !== this.client.llama.baseUrl) {
      this.client.llama.baseUrl = url;
      this.client.clearModelCache();
      this.onEndpointChange(url);
    }
    return url;
  }

  target() {
    if (this.mode === 'mock') {
      if (!this.mock) throw new Error('Runtime simulato non disponibile');
      return this.mock;
    }
    return this.client;
  }

  health(options) {
    return this.target().health(options);
  }

  getModelInfo(options) {
    return this.target().getModelInfo(options);
  }

  stream(context, evidence, options) {
    return this.target().stream(context, evidence, options);
  }
}

export function runtimeModeFromUrl(href) {
  try {
    return new URL(href).searchParams.get('runtime') === 'mock' ? 'mock' : 'llama';
  } catch {
    return 'llama';
  }
}
