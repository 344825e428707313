// Server-sent events of the chat completion stream: framing and parsing of single events. Pure.
import { RuntimeError } from './errors.js';

const BLANK_LINE = /\r?\n\r?\n/;

// Splits buffered text at blank lines; the last (possibly partial) part stays in the buffer.
export function splitEvents(buffer) {
  const parts = buffer.split(BLANK_LINE);
  const rest = parts.pop();
  return { events: parts, rest };
}

export function eventData(raw) {
  const pieces = [];
  for (const line of raw.split(/\r?\n/)) {
    if (line.startsWith('data:')) pieces.push(line.slice(5).replace(/^\s+/, ''));
  }
  return pieces.join('\n').trim();
}

export function metricsOf(obj) {
  const usage = obj.usage && typeof obj.usage === 'object' ? obj.usage : null;
  const timings = obj.timings && typeof obj.timings === 'object' ? obj.timings : null;
  let generatedTokens = null;
  if (usage && Number.isFinite(usage.completion_tokens)) generatedTokens = usage.completion_tokens;
  else if (timings && Number.isFinite(timings.predicted_n)) generatedTokens = timings.predicted_n;
  const tps = timings && Number.isFinite(timings.predicted_per_second) ? timings.predicted_per_second : null;
  return { generatedTokens, tokensPerSecond: tps, usage, timings };
}

const NOTHING = { done: false, text: '', finishReason: null, metrics: null, error: null };

// One event → {done, text, finishReason, metrics, error}. An event that fails the generation comes
// back with its `error` (a RuntimeError) beside its metrics, so that the caller can report the
// tokens already counted before it fails; a data line that is not JSON throws.
export function parseEvent(raw) {
  const data = eventData(raw);
  if (!data) return NOTHING;
  if (data === '[DONE]') return { ...NOTHING, done: true };
  let obj;
  try {
    obj = JSON.parse(data);
  } catch (cause) {
    throw new RuntimeError('RUNTIME_BAD_RESPONSE', 'Stream del runtime non valido', null, cause);
  }
  // Valid JSON that is not an object carries no text and no finish.
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return NOTHING;
  const metrics = obj.usage || obj.timings ? metricsOf(obj) : null;
  // Some servers send "error": null on every chunk; only an actual value is a failure.
  if (obj.error !== undefined && obj.error !== null) {
    const message =
      typeof obj.error?.message === 'string' && obj.error.message ? obj.error.message : 'Errore durante la generazione';
    return { ...NOTHING, metrics, error: new RuntimeError('RUNTIME_STREAM_ERROR', message) };
  }
  const choice = Array.isArray(obj.choices) ? obj.choices[0] : null;
  const content = choice?.delta?.content;
  const reason = choice?.finish_reason;
  return {
    done: false,
    text: typeof content === 'string' ? content : '',
    finishReason: typeof reason === 'string' ? reason : null,
    metrics,
    error: null,
  };
}
