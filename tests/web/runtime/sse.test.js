import { describe, it, expect } from 'vitest';
import { splitEvents, parseEvent } from '../../../web/src/runtime/sse.js';

describe('SSE framing', () => {
  it.each([
    ['LF', 'data: a\n\ndata: b\n\nrest', ['data: a', 'data: b'], 'rest'],
    ['CRLF', 'data: a\r\n\r\ndata: b\r\n\r\n', ['data: a', 'data: b'], ''],
    ['partial', 'data: a', [], 'data: a'],
  ])('splits %s', (_n, buf, events, rest) => expect(splitEvents(buf)).toEqual({ events, rest }));

  it.each([
    ['several data lines', 'event: x\ndata: {"choices":[{"delta":\ndata: {"content":"hi"}}]}', 'hi', false],
    ['done', 'data:[DONE]', '', true],
    ['comment only', ': keep-alive', '', false],
  ])('parses %s', (_n, raw, text, done) => {
    expect(parseEvent(raw)).toMatchObject({ text, done });
  });

  it.each([
    ['a number', 'data: 42'],
    ['a text', 'data: "ciao"'],
    ['null', 'data: null'],
    ['an array', 'data: [{"choices":[{"delta":{"content":"x"}}]}]'],
  ])('gives no text for JSON that is not an object: %s', (_n, raw) => {
    expect(parseEvent(raw)).toEqual({ done: false, text: '', finishReason: null, metrics: null, error: null });
  });

  it('takes "error": null as no error', () => {
    const ev = parseEvent('data: {"error":null,"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]}');
    expect(ev).toMatchObject({ text: 'ok', finishReason: 'stop', error: null });
  });

  it('refuses data that is not JSON', () => {
    expect(() => parseEvent('data: {oops')).toThrow(expect.objectContaining({ code: 'RUNTIME_BAD_RESPONSE', message: 'Stream del runtime non valido' }));
  });

  it.each([
    ['error member', 'data: {"error":{"message":"ctx pieno"}}', 'ctx pieno'],
    ['error without message', 'data: {"error":true}', 'Errore durante la generazione'],
  ])('fails the generation on an %s', (_n, raw, message) => {
    expect(parseEvent(raw).error).toMatchObject({ code: 'RUNTIME_STREAM_ERROR', message });
  });
});
