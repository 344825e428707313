// The diagnostics for testers: the last generation's timings, the five newest runtime errors and a
// snapshot of the machine and the model server, written as a plain text to paste into a report.
// Never holds prompts, conversations or document contents; paths in error messages are masked.
import { APP_VERSION, APP_CHANNEL, builtinModels } from '../core/state.js';

const MAX_ERRORS = 5;
const MAX_MESSAGE = 240;
const GIB = 1024 ** 3;

const finiteOrNull = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOrNull = (v) => (typeof v === 'string' ? v : null);

// Masks file paths: file URLs, drive and network paths, and absolute or home-relative POSIX paths
// that start a word. Web addresses stay readable ("http://127.0.0.1:18080/health" is not a path).
const FILE_URL = /file:\/\/\/[^\s"'<>]*/gi;
const DRIVE_PATH = /[A-Za-z]:\\[^\s"'<>]*/g;
const NETWORK_PATH = /\\\\[^\s"'<>\\]+\\[^\s"'<>]*/g;
const POSIX_PATH = /(^|[\s"'([{])(?:~\/|\/(?=[^/\s"'<>)\]}]))[^\s"'<>)\]}]*/g;

export function redactPaths(message) {
  const text = String(message ?? '') || 'Errore runtime';
  return text
    .replace(FILE_URL, '[path]')
    .replace(DRIVE_PATH, '[path]')
    .replace(NETWORK_PATH, '[path]')
    .replace(POSIX_PATH, '$1[path]')
    .slice(0, MAX_MESSAGE);
}

const QUANT_TAG = /I?Q\d(?:_[A-Za-z0-9]+)+/i;

// "Q4_K_M (inferred)" from a model file name such as "Qwen3-4B-Q4_K_M.gguf".
export function inferQuantization(model) {
  const m = QUANT_TAG.exec(String(model ?? ''));
  return m ? m[0].toUpperCase() + ' (inferred)' : 'unknown';
}

// The model and its quantisation as support reads them. A verified managed model is named by its
// catalogue entry, with the catalogue's quantisation: the server only knows it by its alias.
export function modelFacts(runtime, activeModel) {
  const managedId = activeModel?.available === true && runtime?.status === 'ready' ? activeModel.managedId : null;
  if (typeof managedId === 'string' && managedId && typeof activeModel.name === 'string' && activeModel.name.trim()) {
    const tag = QUANT_TAG.exec(builtinModels.find((m) => m.id === managedId)?.meta ?? '');
    return {
      model: activeModel.name.trim(),
      quantization: tag ? tag[0].toUpperCase() : inferQuantization(activeModel.name),
    };
  }
  const model = modelLabel(runtime?.model, activeModel);
  return { model, quantization: inferQuantization(model) };
}

function lastPathComponent(text) {
  const parts = String(text).split(/[/\\]/);
  return parts[parts.length - 1] || text;
}

export function modelLabel(info, activeModel) {
  for (const candidate of [info?.name, info?.id, activeModel?.name]) {
    if (typeof candidate === 'string' && candidate.trim()) return lastPathComponent(candidate.trim());
  }
  return 'n/a';
}

export function gib(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return 'n/a';
  const v = bytes / GIB;
  return (v >= 10 ? v.toFixed(1) : v.toFixed(2)) + ' GiB';
}
const ms = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) + ' ms' : 'n/a');
const rate = (v) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(2) + ' tok/s' : 'n/a');
const orNa = (v) => (v === null || v === undefined || v === '' ? 'n/a' : String(v));

export function toText(s) {
  const lines = [
    'Tessary ' + s.appVersion + ' ' + s.appChannel,
    'OS: ' + (s.os || 'unknown') + (s.osVersion ? ' ' + s.osVersion : ''),
    'Architettura: ' + (s.architecture || 'unknown'),
    'RAM totale: ' + gib(s.totalMemory) + (s.memoryEstimated ? ' (stima browser)' : ''),
    'RAM disponibile: ' + gib(s.availableMemory),
    'CPU: ' + (s.cpuModel || 'n/a') + (s.cpuCount > 0 ? ' · ' + s.cpuCount + ' logical CPU' : ''),
    'Runtime: ' + s.runtime,
    'Endpoint: ' + s.runtimeEndpoint,
    'Stato runtime: ' + s.runtimeStatus,
    'Modello: ' + s.model,
    'Dimensione modello: ' + gib(s.modelSize),
    'Quantizzazione: ' + s.quantization,
    'Context window configurata: ' + s.contextWindow,
    'Ultimo TTFT: ' + ms(s.lastTTFT),
    'Durata ultima generazione: ' + ms(s.lastDuration),
    'Token generati: ' + orNa(s.lastGeneratedTokens),
    'Velocità: ' + rate(s.lastTokensPerSecond),
    'Token prompt (ultimo segmento): ' + orNa(s.lastPromptTokens),
    'Max token richiesti per segmento: ' + orNa(s.lastRequestedMaxTokens),
    'Segmenti generati: ' + orNa(s.lastSegments),
    'Finish reason: ' + orNa(s.lastFinishReason),
    'Esito risposta: ' + orNa(s.lastCompletionStatus),
    'Errori runtime recenti:',
  ];
  const errors = s.recentRuntimeErrors ?? [];
  if (!errors.length) lines.push('nessuno');
  for (const e of errors) {
    const http = e.httpStatus !== null && e.httpStatus !== undefined ? ' · HTTP ' + e.httpStatus : '';
    lines.push(e.timestamp + ' · ' + e.code + http + ' · ' + e.message);
  }
  return lines.join('\n');
}

const EMPTY_GENERATION = {
  ttftMs: null,
  durationMs: null,
  generatedTokens: null,
  tokensPerSecond: null,
  promptTokens: null,
  requestedMaxTokens: null,
  finishReason: null,
  completionStatus: null,
  segments: null,
};

// getSystemInfo: the bridge's; getRuntime: the page's runtime view {mode, endpoint, status, model};
// getActiveModel: the header's entry; contextWindow: the model-server client's setting.
export class Diagnostics {
  constructor({
    getSystemInfo,
    getRuntime,
    getActiveModel = () => null,
    contextWindow = 4096,
    now = () => new Date(),
  }) {
    this.getSystemInfo = getSystemInfo;
    this.getRuntime = getRuntime;
    this.getActiveModel = getActiveModel;
    this.contextWindow = contextWindow;
    this.now = now;
    this.generation = { ...EMPTY_GENERATION };
    this.errors = [];
  }

  recordGeneration({
    startedAt,
    firstTokenAt,
    completedAt,
    generatedTokens,
    tokensPerSecond,
    promptTokens,
    finishReason,
    segments,
    requestedMaxTokens,
    completionStatus,
  } = {}) {
    const start = finiteOrNull(startedAt);
    const span = (end) => (start !== null && finiteOrNull(end) !== null ? end - start : null);
    this.generation = {
      ttftMs: span(firstTokenAt),
      durationMs: span(completedAt),
      generatedTokens: finiteOrNull(generatedTokens),
      tokensPerSecond: finiteOrNull(tokensPerSecond),
      promptTokens: finiteOrNull(promptTokens),
      requestedMaxTokens: finiteOrNull(requestedMaxTokens),
      finishReason: textOrNull(finishReason),
      completionStatus: textOrNull(completionStatus),
      segments: Number.isInteger(segments) ? segments : null,
    };
  }

  recordRuntimeError(error) {
    const code = typeof error?.code === 'string' && error.code ? error.code : 'RUNTIME_ERROR';
    const message = error && typeof error === 'object' && 'message' in error ? error.message : error;
    this.errors.unshift({
      timestamp: this.now().toISOString(),
      code,
      message: redactPaths(message),
      httpStatus: finiteOrNull(error?.httpStatus),
    });
    this.errors.length = Math.min(this.errors.length, MAX_ERRORS);
  }

  async collect() {
    const info = (await this.getSystemInfo()) ?? {};
    const rt = this.getRuntime() ?? {};
    const { model, quantization } = modelFacts(rt, this.getActiveModel());
    const g = this.generation;
    return {
      appVersion: APP_VERSION,
      appChannel: APP_CHANNEL,
      os: info.os ?? null,
      osVersion: info.osVersion ?? null,
      architecture: info.architecture ?? null,
      totalMemory: info.totalMemory ?? null,
      availableMemory: info.availableMemory ?? null,
      memoryEstimated: info.memoryEstimated === true,
      cpuModel: info.cpuModel ?? null,
      cpuCount: info.cpuCount ?? null,
      runtime: rt.mode || 'unknown',
      runtimeEndpoint: rt.endpoint || 'n/a',
      runtimeStatus: rt.status || 'unknown',
      model,
      modelSize: finiteOrNull(rt.model?.sizeBytes),
      quantization,
      contextWindow: this.contextWindow,
      lastTTFT: g.ttftMs,
      lastDuration: g.durationMs,
      lastGeneratedTokens: g.generatedTokens,
      lastTokensPerSecond: g.tokensPerSecond,
      lastPromptTokens: g.promptTokens,
      lastFinishReason: g.finishReason,
      lastSegments: g.segments,
      lastRequestedMaxTokens: g.requestedMaxTokens,
      lastCompletionStatus: g.completionStatus,
      recentRuntimeErrors: this.errors.map((e) => ({ ...e })),
    };
  }

  toText(snapshot) {
    return toText(snapshot);
  }
}
