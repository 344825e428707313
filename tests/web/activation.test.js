import { describe, it, expect, vi } from 'vitest';
import { createPageState } from '../../web/src/core/state.js';
import { ChatRuntime, DEFAULT_ENDPOINT, MANAGED_ENDPOINT } from '../../web/src/runtime/llama-client.js';
import { checkRuntime, modelMenuEntries, placeholderEntry, applyRuntimeError } from '../../web/src/runtime/runtime-check.js';
import { activateManagedRuntime } from '../../web/src/runtime/activation.js';
import { RuntimeError } from '../../web/src/runtime/errors.js';

const NAMES = { 'qwen3-4b-instruct-2507': 'Qwen3 4B Instruct 2507', 'qwen35-4b': 'Qwen3.5 4B', 'qwen35-9b': 'Qwen3.5 9B' };

// The back end's managed runtime as the page sees it through the bridge: one server at a time, a new
// alias at each start. `faults` script what goes wrong: per model, the readiness wait fails; the stop
// fails; the status reads some other state.
function scriptedBackEnd(faults = {}) {
  let running = null; // {id, alias}
  let n = 0;
  const calls = [];
  const status = () =>
    faults.status
      ? { status: faults.status, endpoint: MANAGED_ENDPOINT, pid: 7, expectedAlias: null, verifiedModelId: null, verifiedModelName: null }
      : running
        ? { status: 'process_started', endpoint: MANAGED_ENDPOINT, pid: 7, expectedAlias: running.alias, verifiedModelId: running.id, verifiedModelName: NAMES[running.id] }
        : { status: 'stopped', endpoint: MANAGED_ENDPOINT, pid: null, expectedAlias: null, verifiedModelId: null, verifiedModelName: null };
  const bridge = {
    isNative: () => true,
    getManagedRuntimeStatus: vi.fn(async () => {
      calls.push('status');
      return faults.statusAfterRestore && calls.filter((c) => c.startsWith('start')).length > 1
        ? { ...status(), verifiedModelId: 'someone-else' }
        : status();
    }),
    stopManagedRuntime: vi.fn(async () => {
      calls.push('stop');
      if (faults.stopFails) throw new Error('Arresto del runtime non confermato');
      running = null;
      return status();
    }),
    startManagedRuntime: vi.fn(async (id) => {
      calls.push('start ' + id);
      running = { id, alias: 'tessary-' + ++n };
      return status();
    }),
    waitManagedRuntimeReady: vi.fn(async () => {
      calls.push('wait');
      if (running && faults.notReady?.includes(running.id)) throw new Error('Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable');
      if (!running) throw new Error('Il processo llama-server non è in esecuzione');
      return { status: 'ready', endpoint: MANAGED_ENDPOINT, modelId: running.alias };
    }),
  };
  return { bridge, calls, get running() { return running; }, start(id) { running = { id, alias: 'tessary-' + ++n }; } };
}

// A page: real state, runtime check and endpoint switch; the model server answers from the back end
// on the managed port and from `defaultServer` on the default one.
function page(backEnd, { defaultServer = null, endpoint = DEFAULT_ENDPOINT, chatWrongModel = false } = {}) {
  const state = createPageState();
  const client = {
    llama: { baseUrl: endpoint },
    clearModelCache: vi.fn(),
    async health() {
      if (client.llama.baseUrl === MANAGED_ENDPOINT) return backEnd.running ? { status: 'ready', httpStatus: 200 } : { status: 'offline', error: new RuntimeError('RUNTIME_OFFLINE', 'Runtime locale non raggiungibile') };
      return defaultServer ? { status: 'ready', httpStatus: 200 } : { status: 'offline', error: new RuntimeError('RUNTIME_OFFLINE', 'Runtime locale non raggiungibile') };
    },
    async getModelInfo() {
      const id = client.llama.baseUrl === MANAGED_ENDPOINT ? (chatWrongModel ? 'other' : backEnd.running.alias) : defaultServer;
      return { id, name: id, parameterCount: 4.02e9, sizeBytes: null };
    },
  };
  const app = {
    state,
    bridge: backEnd.bridge,
    log: { error: vi.fn() },
    storage: { preferences: { setModel: vi.fn(), getModel: () => null } },
    diagnostics: { recordRuntimeError: vi.fn() },
    render: { requestView: vi.fn(), model: vi.fn() },
  };
  app.runtime = new ChatRuntime({
    client,
    mode: 'llama',
    isRequestIdle: () => state.request.phase === 'idle',
    onEndpointChange: (url) => Object.assign(state.runtime, { endpoint: url, model: null, status: 'unknown' }),
  });
  app.checkRuntime = (o) => checkRuntime(app, o);
  return app;
}

async function failure(promise) {
  try {
    await promise;
  } catch (err) {
    return err.message;
  }
  throw new Error('expected a failure');
}

describe('activateManagedRuntime', () => {
  it('activates a model from the default endpoint and shows the verified name', async () => {
    const be = scriptedBackEnd();
    const app = page(be);
    const check = await activateManagedRuntime(app, 'qwen35-4b');
    expect(be.calls).toEqual(['status', 'start qwen35-4b', 'wait', 'status']);
    expect(check.status).toBe('ready');
    expect(app.runtime.getEndpoint()).toBe(MANAGED_ENDPOINT);
    expect(app.state.activeModel).toMatchObject({ id: 'tessary-1', managedId: 'qwen35-4b', name: 'Qwen3.5 4B', meta: '4.0B · llama.cpp', badge: 'RUNTIME' });
    expect(app.storage.preferences.setModel).toHaveBeenCalledWith('qwen35-4b');
    expect(app.state.activationInProgress).toBe(false);
    expect(app.state.runtimeUnverified).toBe(false);
  });

  it('neither stops nor starts the model that already runs', async () => {
    const be = scriptedBackEnd();
    be.start('qwen35-4b');
    const app = page(be, { endpoint: MANAGED_ENDPOINT });
    await activateManagedRuntime(app, 'qwen35-4b');
    expect(be.bridge.stopManagedRuntime).not.toHaveBeenCalled();
    expect(be.bridge.startManagedRuntime).not.toHaveBeenCalled();
    expect(be.calls).toEqual(['status', 'wait', 'status']);
  });

  it('restores A when B never becomes ready, and says so', async () => {
    const be = scriptedBackEnd({ notReady: ['qwen35-9b'] });
    be.start('qwen35-4b');
    const app = page(be, { endpoint: MANAGED_ENDPOINT });
    const message = await failure(activateManagedRuntime(app, 'qwen35-9b'));
    expect(message).toBe('Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable. Il modello precedente è stato ripristinato e la chat ricollegata.');
    expect(be.calls).toEqual(['status', 'stop', 'start qwen35-9b', 'wait', 'stop', 'start qwen35-4b', 'wait', 'status', 'status']);
    expect(be.running.id).toBe('qwen35-4b');
    expect(app.runtime.getEndpoint()).toBe(MANAGED_ENDPOINT);
    expect(app.state.runtimeUnverified).toBe(false);
    expect(app.state.activeModel).toMatchObject({ managedId: 'qwen35-4b', id: be.running.alias });
    expect(app.state.activationInProgress).toBe(false);
  });

  it('marks the chat unverified when A cannot be confirmed after the rollback', async () => {
    const be = scriptedBackEnd({ notReady: ['qwen35-9b'], statusAfterRestore: true });
    be.start('qwen35-4b');
    const app = page(be, { endpoint: MANAGED_ENDPOINT });
    const message = await failure(activateManagedRuntime(app, 'qwen35-9b'));
    expect(message).toMatch(/\. Ripristino non confermato: verifica il runtime in Gestisci modelli\.$/);
    expect(app.state.runtimeUnverified).toBe(true);
    expect(app.state.activeModel).toEqual(placeholderEntry('unverified'));
    expect(app.state.activeModel.name).toBe('Runtime non verificato');
    expect(app.state.runtime).toMatchObject({ status: 'offline', model: null });
    // Until a successful activation every check without recovery reports the placeholder.
    const again = await checkRuntime(app);
    expect(again).toMatchObject({ status: 'offline', model: null });
    expect(again.error.message).toBe('Runtime gestito non verificato');
    await activateManagedRuntime(app, 'qwen35-4b');
    expect(app.state.runtimeUnverified).toBe(false);
  });

  it('keeps the default endpoint when the first activation fails before the switch', async () => {
    const be = scriptedBackEnd({ notReady: ['qwen3-4b-instruct-2507'] });
    const app = page(be, { defaultServer: 'llama-8080' });
    const message = await failure(activateManagedRuntime(app));
    expect(message).toBe('Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable');
    expect(be.calls).toEqual(['status', 'start qwen3-4b-instruct-2507', 'wait', 'stop']);
    expect(app.runtime.getEndpoint()).toBe(DEFAULT_ENDPOINT);
    expect(app.state.runtimeUnverified).toBe(false);
  });

  it('goes back to the default endpoint when the chat does not confirm the managed model', async () => {
    const be = scriptedBackEnd();
    const app = page(be, { defaultServer: 'llama-8080', chatWrongModel: true });
    const message = await failure(activateManagedRuntime(app, 'qwen35-4b'));
    expect(message).toBe('La chat non ha confermato il modello gestito');
    expect(app.runtime.getEndpoint()).toBe(DEFAULT_ENDPOINT);
    expect(app.state.activeModel).toMatchObject({ id: 'llama-8080', managedId: null });
    expect(be.running).toBeNull();
  });

  it.each(['starting', 'stopping', 'stop_failed'])('refuses while the back end reads %s', async (status) => {
    const app = page(scriptedBackEnd({ status }));
    expect(await failure(activateManagedRuntime(app, 'qwen35-4b'))).toBe('Motore già in fase di avvio');
    expect(app.runtime.getEndpoint()).toBe(DEFAULT_ENDPOINT);
  });

  it('tells that a stop was asked but not confirmed', async () => {
    const be = scriptedBackEnd({ stopFails: true });
    be.start('qwen35-4b');
    const app = page(be, { endpoint: MANAGED_ENDPOINT });
    const message = await failure(activateManagedRuntime(app, 'qwen35-9b'));
    expect(message).toBe('Arresto del runtime non confermato. Arresto non confermato: controlla Gestisci modelli.');
    expect(app.state.runtimeUnverified).toBe(true);
    expect(app.state.activeModel.id).toBe('runtime-unverified');
  });

  it('refuses outside the desktop app, in simulated mode and while a request runs', async () => {
    const outside = page(scriptedBackEnd());
    outside.bridge.isNative = () => false;
    expect(await failure(activateManagedRuntime(outside))).toBe("Runtime gestito disponibile solo nell'app desktop");
    const busy = page(scriptedBackEnd());
    busy.state.request.phase = 'generating';
    expect(await failure(activateManagedRuntime(busy))).toBe('Attendi la conclusione della richiesta AI prima di cambiare modello');
    busy.state.request.phase = 'idle';
    busy.state.activationInProgress = true;
    expect(await failure(activateManagedRuntime(busy))).toBe('Attendi la conclusione della richiesta AI prima di cambiare modello');
    const mock = page(scriptedBackEnd());
    mock.runtime.mode = 'mock';
    expect(await failure(activateManagedRuntime(mock))).toBe('Attivazione non disponibile in modalità mock');
  });
});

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
      'a ready managed entry whose model stopped is not marked running',
      { runtimeStatus: 'loading', activeModel: placeholderEntry('loading'), quickModels: quick.slice(1, 2) },
      [['qwen35-4b', "GGUF rilevato · verifica prima dell'avvio", '']],
    ],
  ])('%s', (_name, input, want) => {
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
});
