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

// One event → {done, text, finishReason, metrics}; throws RuntimeError for bad or failed events.
export function parseEvent(raw) {
  const data = eventData(raw);
  if (!data) return { done: false, text: '', finishReason: null, metrics: null };
  if (data === '[DONE]') return { done: true, text: '', finishReason: null, metrics: null };
  let obj;
  try {
    obj = JSON.parse(data);
  } catch (cause) {
    throw new RuntimeError('RUNTIME_BAD_RESPONSE', 'Stream del runtime non valido', null, cause);
  }
  if (!obj || typeof obj !== 'object') {
    throw new RuntimeError('RUNTIME_BAD_RESPONSE', 'Stream del runtime non valido');
  }
  const metrics = obj.usage || obj.timings ? metricsOf(obj) : null;
  if (obj.error) {
    const message =
      typeof obj.error?.message === 'string' && obj.error.message ? obj.error.message : 'Errore durante la generazione';
    const err = new RuntimeError('RUNTIME_STREAM_ERROR', message);
    err.metrics = metrics;
    throw err;
  }
  const choice = Array.isArray(obj.choices) ? obj.choices[0] : null;
  const content = choice?.delta?.content;
  const reason = choice?.finish_reason;
  return {
    done: false,
    text: typeof content === 'string' ? content : '',
    finishReason: typeof reason === 'string' ? reason : null,
    metrics,
  };
}
