import { describe, it, expect } from 'vitest';
import { Diagnostics, redactPaths, inferQuantization, gib, toText, modelLabel, modelFacts } from '../../../web/src/diagnostics/diagnostics.js';
import { RuntimeError } from '../../../web/src/runtime/errors.js';

describe('redactPaths', () => {
  it.each([
    ['Impossibile leggere C:\\Utenti\\m\\modello.gguf: accesso negato', 'Impossibile leggere [path] accesso negato'],
    ['apertura di /home/u/x.txt fallita', 'apertura di [path] fallita'],
    ['GET http://127.0.0.1:18080/health fallito', 'GET http://127.0.0.1:18080/health fallito'],
    ['modello ~/modelli/q.gguf assente', 'modello [path] assente'],
    ['"/home/anna/Documenti/a.docx" e (~/x) e [/tmp/y] e {/var/z}', '"[path]" e ([path]) e [[path]] e {[path]}'],
    ['/root/segreto all’inizio', '[path] all’inizio'],
    ['vedi FILE:///home/u/a.pdf<fine', 'vedi [path]<fine'],
    ['condivisione \\\\server\\share\\cartella\\f.docx chiusa', 'condivisione [path] chiusa'],
    ['a/b e x / y restano', 'a/b e x / y restano'],
    ['due barre //non/un/percorso', 'due barre //non/un/percorso'],
    ['', 'Errore runtime'],
  ])('%j', (input, want) => expect(redactPaths(input)).toBe(want));

  it('cuts the result to 240 characters', () => {
    expect(redactPaths('x'.repeat(500))).toHaveLength(240);
  });
});

describe('diagnostics values', () => {
  it.each([
    ['Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf', 'Q4_K_M (inferred)'],
    ['model-iq3_xs.gguf', 'IQ3_XS (inferred)'],
    ['llama-q8_0', 'Q8_0 (inferred)'],
    ['Qwen3-4B', 'unknown'],
    ['q4.gguf', 'unknown'],
  ])('quantisation of %s', (model, want) => expect(inferQuantization(model)).toBe(want));

  it.each([
    [17179869184, '16.0 GiB'],
    [8589934592, '8.00 GiB'],
    [1024 ** 3 * 9.999, '10.00 GiB'],
    [0, 'n/a'],
    [-1, 'n/a'],
    [null, 'n/a'],
    [Number.POSITIVE_INFINITY, 'n/a'],
  ])('GiB of %s', (bytes, want) => expect(gib(bytes)).toBe(want));

  it.each([
    [{ name: 'models/llama/Qwen3-Q4_K_M.gguf', id: 'x' }, null, 'Qwen3-Q4_K_M.gguf'],
    [{ name: '', id: 'C:\\m\\a.gguf' }, null, 'a.gguf'],
    [null, { name: 'Qwen3.5 4B' }, 'Qwen3.5 4B'],
    [null, null, 'n/a'],
  ])('model label of %j', (info, active, want) => expect(modelLabel(info, active)).toBe(want));

  const alias = { id: 'tessary-5f0c2d7e-1b2a-4c3d-8e9f-0a1b2c3d4e5f', name: 'tessary-5f0c2d7e-1b2a-4c3d-8e9f-0a1b2c3d4e5f' };
  const managed = { id: alias.id, managedId: 'qwen35-9b', name: 'Qwen3.5 9B', available: true };
  it.each([
    ['a verified managed model: the catalogue name and quantisation', 'ready', alias, managed, { model: 'Qwen3.5 9B', quantization: 'Q4_K_M' }],
    ['an unmanaged server: its file name', 'ready', { id: 'm', name: '/m/Llama-IQ3_XS.gguf' }, { id: 'm', managedId: null, name: 'm', available: true }, { model: 'Llama-IQ3_XS.gguf', quantization: 'IQ3_XS (inferred)' }],
    ['a managed model no longer ready: nothing vouches for it', 'offline', null, { ...managed, available: false }, { model: 'Qwen3.5 9B', quantization: 'unknown' }],
  ])('%s', (_name, status, info, active, want) => expect(modelFacts({ status, model: info }, active)).toEqual(want));
});

function collector(info = {}) {
  let clock = Date.parse('2025-03-01T10:00:00.000Z');
  return new Diagnostics({
    getSystemInfo: async () => ({
      os: 'linux',
      osVersion: '6.1.0',
      architecture: 'x86_64',
      totalMemory: 17179869184,
      availableMemory: 8589934592,
      cpuModel: 'Test CPU',
      cpuCount: 8,
      memoryEstimated: false,
      ...info,
    }),
    getRuntime: () => ({ mode: 'llama', endpoint: 'http://127.0.0.1:18080', status: 'ready', model: { id: 'tessary-1', name: 'Qwen3-4B-Q4_K_M.gguf', sizeBytes: 2.5 * 1024 ** 3 } }),
    getActiveModel: () => ({ name: 'Qwen3 4B Instruct 2507' }),
    now: () => new Date((clock += 1000)),
  });
}

describe('Diagnostics', () => {
  it('writes the snapshot as the support text', async () => {
    const d = collector();
    d.recordGeneration({ startedAt: 1000, firstTokenAt: 1250.4, completedAt: 4600, generatedTokens: 120, tokensPerSecond: 35.456, promptTokens: 900, finishReason: 'stop', segments: 1, requestedMaxTokens: 1024, completionStatus: 'complete' });
    d.recordRuntimeError(new RuntimeError('RUNTIME_HTTP_ERROR', 'Errore su /home/anna/modelli/a.gguf', 500));
    d.recordRuntimeError('stringa semplice');
    const snapshot = await d.collect();
    expect(Object.keys(snapshot)).toEqual([
      'appVersion', 'appChannel', 'os', 'osVersion', 'architecture', 'totalMemory', 'availableMemory', 'memoryEstimated', 'cpuModel', 'cpuCount',
      'runtime', 'runtimeEndpoint', 'runtimeStatus', 'model', 'modelSize', 'quantization', 'contextWindow',
      'lastTTFT', 'lastDuration', 'lastGeneratedTokens', 'lastTokensPerSecond', 'lastPromptTokens', 'lastFinishReason', 'lastSegments', 'lastRequestedMaxTokens', 'lastCompletionStatus', 'recentRuntimeErrors',
    ]);
    expect(d.toText(snapshot)).toBe(
      [
        'Tessary 0.9.9-beta.5 BETA',
        'OS: linux 6.1.0',
        'Architettura: x86_64',
        'RAM totale: 16.0 GiB',
        'RAM disponibile: 8.00 GiB',
        'CPU: Test CPU · 8 logical CPU',
        'Runtime: llama',
        'Endpoint: http://127.0.0.1:18080',
        'Stato runtime: ready',
        'Modello: Qwen3-4B-Q4_K_M.gguf',
        'Dimensione modello: 2.50 GiB',
        'Quantizzazione: Q4_K_M (inferred)',
        'Context window configurata: 4096',
        'Ultimo TTFT: 250 ms',
        'Durata ultima generazione: 3600 ms',
        'Token generati: 120',
        'Velocità: 35.46 tok/s',
        'Token prompt (ultimo segmento): 900',
        'Max token richiesti per segmento: 1024',
        'Segmenti generati: 1',
        'Finish reason: stop',
        'Esito risposta: complete',
        'Errori runtime recenti:',
        '2025-03-01T10:00:02.000Z · RUNTIME_ERROR · stringa semplice',
        '2025-03-01T10:00:01.000Z · RUNTIME_HTTP_ERROR · HTTP 500 · Errore su [path]',
      ].join('\n'),
    );
  });

  it('prints n/a and unknown for what is missing before any generation', async () => {
    const d = new Diagnostics({ getSystemInfo: async () => ({ os: 'linux', totalMemory: 8 * 1024 ** 3, memoryEstimated: true, cpuCount: 0 }), getRuntime: () => ({ mode: 'unknown', endpoint: '', status: '', model: null }) });
    d.recordGeneration({ startedAt: 'ieri', completedAt: 10, segments: 1.5 });
    const text = d.toText(await d.collect());
    for (const line of [
      'OS: linux',
      'Architettura: unknown',
      'RAM totale: 8.00 GiB (stima browser)',
      'RAM disponibile: n/a',
      'CPU: n/a',
      'Endpoint: n/a',
      'Stato runtime: unknown',
      'Modello: n/a',
      'Quantizzazione: unknown',
      'Ultimo TTFT: n/a',
      'Durata ultima generazione: n/a',
      'Token generati: n/a',
      'Velocità: n/a',
      'Segmenti generati: n/a',
      'Esito risposta: n/a',
    ]) {
      expect(text.split('\n')).toContain(line);
    }
    expect(text.endsWith('Errori runtime recenti:\nnessuno')).toBe(true);
  });

  it('keeps the five newest errors, newest first, as copies', async () => {
    const d = collector();
    for (let i = 1; i <= 6; i++) d.recordRuntimeError(new RuntimeError('RUNTIME_OFFLINE', 'errore ' + i));
    const snapshot = await d.collect();
    expect(snapshot.recentRuntimeErrors.map((e) => e.message)).toEqual(['errore 6', 'errore 5', 'errore 4', 'errore 3', 'errore 2']);
    snapshot.recentRuntimeErrors[0].message = 'cambiato';
    expect((await d.collect()).recentRuntimeErrors[0].message).toBe('errore 6');
    expect(toText(snapshot).split('\n').filter((l) => l.includes('RUNTIME_OFFLINE'))).toHaveLength(5);
  });
});
