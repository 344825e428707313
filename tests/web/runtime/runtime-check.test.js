import { describe, it, expect, vi } from 'vitest';
import { modelMenuEntries, placeholderEntry, applyRuntimeError, describeModelMeta, initialModelSelection } from '../../../web/src/runtime/runtime-check.js';
import { RuntimeError } from '../../../web/src/runtime/errors.js';
import { scriptedBackEnd, page } from './fakes.js';

describe('model menu entries', () => {
  const ready = { id: 'tessary-1', managedId: 'qwen35-4b', name: 'Qwen3.5 4B', meta: '4.0B · llama.cpp', osHint: 'all', badge: 'RUNTIME', available: true };
  const quick = [
    { id: 'qwen3-4b-instruct-2507', name: 'Qwen3 4B Instruct 2507', filePresent: true },
    { id: 'qwen35-4b', name: 'Qwen3.5 4B', filePresent: true },
    { id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: false },
  ];
  it.each([
    [
      'managed model running',
      { runtimeStatus: 'ready', activeModel: ready, quickModels: quick },
      [
        ['qwen3-4b-instruct-2507', "GGUF rilevato · verifica prima dell'avvio", ''],
        ['qwen35-4b', 'In esecuzione · verificato', 'ATTIVO'],
      ],
    ],
    [
      'unmanaged server first',
      { runtimeStatus: 'ready', activeModel: { ...ready, id: 'm.gguf', managedId: null, name: 'm.gguf' }, quickModels: quick.slice(0, 1) },
      [
        ['m.gguf', '4.0B · llama.cpp', 'RUNTIME'],
        ['qwen3-4b-instruct-2507', "GGUF rilevato · verifica prima dell'avvio", ''],
      ],
    ],
    ['offline without files: the placeholder alone', { runtimeStatus: 'offline', activeModel: placeholderEntry('offline'), quickModels: quick.slice(2) }, [['runtime-offline', 'llama-server · offline', 'OFFLINE']]],
    [
      'a managed model installed since start-up: its catalogue entry, never the server alias',
      { runtimeStatus: 'ready', activeModel: { ...ready, managedId: 'qwen35-9b', name: 'Qwen3.5 9B' }, quickModels: quick },
      [
        ['qwen3-4b-instruct-2507', "GGUF rilevato · verifica prima dell'avvio", ''],
        ['qwen35-4b', "GGUF rilevato · verifica prima dell'avvio", ''],
        ['qwen35-9b', 'In esecuzione · verificato', 'ATTIVO'],
      ],
    ],
    [
      'the first model installed, with nothing else on disk',
      { runtimeStatus: 'ready', activeModel: { ...ready, managedId: 'qwen3-4b-instruct-2507', name: 'Qwen3 4B Instruct 2507' }, quickModels: [] },
      [['qwen3-4b-instruct-2507', 'In esecuzione · verificato', 'ATTIVO']],
    ],
    [
      'a ready managed entry whose model stopped is not marked running',
      { runtimeStatus: 'loading', activeModel: placeholderEntry('loading'), quickModels: quick.slice(1, 2) },
      [['qwen35-4b', "GGUF rilevato · verifica prima dell'avvio", '']],
    ],
  ])('%s', (_name, input, want) => {
    const got = modelMenuEntries({ mode: 'llama', currentOS: 'linux', ...input }).map((e) => [e.id, e.meta, e.badge]);
    expect(got).toEqual(want);
  });

  // While a model starts, the menu says so of that model and of no other, and marks none running.
  it.each([
    [
      'switching from a running managed model',
      { runtimeStatus: 'ready', activeModel: ready, quickModels: quick, startingId: 'qwen3-4b-instruct-2507' },
      [
        ['qwen3-4b-instruct-2507', 'Avvio in corso…', ''],
        ['qwen35-4b', "GGUF rilevato · verifica prima dell'avvio", ''],
      ],
    ],
    [
      'a model installed since start-up, the first one started',
      { runtimeStatus: 'offline', activeModel: placeholderEntry('offline'), quickModels: quick.slice(2), startingId: 'qwen35-9b' },
      [['qwen35-9b', 'Avvio in corso…', '']],
    ],
    [
      'an unmanaged server stays listed, not running',
      { runtimeStatus: 'ready', activeModel: { ...ready, id: 'm.gguf', managedId: null, name: 'm.gguf' }, quickModels: quick.slice(1, 2), startingId: 'qwen35-4b' },
      [
        ['m.gguf', '4.0B · llama.cpp', 'RUNTIME'],
        ['qwen35-4b', 'Avvio in corso…', ''],
      ],
    ],
  ])('while a model starts: %s', (_name, input, want) => {
    const got = modelMenuEntries({ mode: 'llama', currentOS: 'linux', ...input }).map((e) => [e.id, e.meta, e.badge]);
    expect(got).toEqual(want);
  });

  it('lists the built-in models in simulated mode, this OS first, stably', () => {
    const ids = (os) => modelMenuEntries({ mode: 'mock', currentOS: os, activeModel: ready, quickModels: [] }).map((e) => e.id);
    expect(ids('linux')).toEqual(['qwen3-4b-instruct-2507', 'qwen35-4b', 'qwen35-9b']);
  });
});

describe('runtime view', () => {
  it.each([
    ['loading', { id: 'runtime-loading', name: 'Modello in caricamento', meta: 'llama-server · caricamento', badge: 'LOADING' }],
    ['offline', { id: 'runtime-offline', name: 'Runtime non disponibile', meta: 'llama-server · offline', badge: 'OFFLINE' }],
    ['unknown', { id: 'runtime-unknown', name: 'Runtime non disponibile', meta: 'llama-server · offline', badge: 'OFFLINE' }],
    ['unverified', { id: 'runtime-unverified', name: 'Runtime non verificato', meta: 'Verifica richiesta · Gestisci modelli', badge: 'OFFLINE' }],
  ])('placeholder for %s', (status, want) => expect(placeholderEntry(status)).toEqual({ ...want, osHint: 'all', available: false }));

  it.each([
    ['RUNTIME_LOADING', 'loading'],
    ['RUNTIME_OFFLINE', 'offline'],
    ['RUNTIME_TIMEOUT', 'offline'],
    ['MODEL_UNAVAILABLE', 'offline'],
    ['RUNTIME_STREAM_ERROR', 'ready'],
  ])('applyRuntimeError(%s) leaves the status %s', (code, status) => {
    const app = page(scriptedBackEnd());
    app.state.runtime.status = 'ready';
    applyRuntimeError(app, new RuntimeError(code, 'x'));
    expect(app.state.runtime.status).toBe(status);
  });

  it('takes the answer of a probe sent before it instead of asking again', async () => {
    const app = page(scriptedBackEnd(), { defaultServer: 'local-model' });
    const live = vi.spyOn(app.runtime, 'health');
    const check = await app.checkRuntime({ health: Promise.resolve({ status: 'loading', httpStatus: 503 }) });
    expect(live).not.toHaveBeenCalled();
    expect(check).toMatchObject({ status: 'loading', model: null });
    expect(app.state.activeModel.id).toBe('runtime-loading');
    await app.checkRuntime();
    expect(live).toHaveBeenCalledTimes(1);
    expect(app.state.runtime.status).toBe('ready');
  });
});

describe('model labels', () => {
  it.each([
    [{ parameterCount: 8.2e9 }, '8.2B · llama.cpp'],
    [{ parameterCount: 14.7e9 }, '15B · llama.cpp'],
    [{ parameterCount: null }, 'llama.cpp · modello caricato'],
  ])('describeModelMeta(%j)', (info, meta) => expect(describeModelMeta(info)).toBe(meta));

  it('chooses the stored model or falls back to the default', () => {
    expect(initialModelSelection('qwen35-9b', 'linux')).toMatchObject({ entry: { id: 'qwen35-9b' }, fallback: false });
    expect(initialModelSelection('nope', 'linux')).toMatchObject({ entry: { id: 'qwen3-4b-instruct-2507' }, fallback: true });
  });
});
