import { describe, it, expect } from 'vitest';
import { errorFromStatus } from '../../../web/src/runtime/errors.js';

describe('HTTP status to error', () => {
  it.each([
    [503, '', 'RUNTIME_LOADING', 'Il modello è ancora in caricamento'],
    [503, '{"error":{"message":"Loading model"}}', 'RUNTIME_LOADING', 'Loading model'],
    [404, '', 'MODEL_UNAVAILABLE', 'Modello o endpoint non disponibile'],
    [500, '', 'RUNTIME_HTTP_ERROR', 'Errore HTTP 500 dal runtime locale'],
    [400, '{"error":{"message":"bad"}}', 'RUNTIME_HTTP_ERROR', 'bad'],
    [400, '{"message":"m"}', 'RUNTIME_HTTP_ERROR', 'm'],
    [400, '{"x":1}', 'RUNTIME_HTTP_ERROR', '{"x":1}'],
    [418, '  teapot \n', 'RUNTIME_HTTP_ERROR', 'teapot'],
  ])('%i %j', (status, body, code, message) => {
    expect(errorFromStatus(status, body)).toMatchObject({ code, message, httpStatus: status, name: 'RuntimeError' });
  });
});
