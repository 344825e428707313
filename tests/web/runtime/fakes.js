// A scripted back end for the managed runtime and a page around it, shared by the tests of the
// activation and of the runtime check.
import { vi } from 'vitest';
import { createPageState } from '../../../web/src/core/state.js';
import { ChatRuntime, DEFAULT_ENDPOINT, MANAGED_ENDPOINT } from '../../../web/src/runtime/llama-client.js';
import { checkRuntime } from '../../../web/src/runtime/runtime-check.js';
import { RuntimeError } from '../../../web/src/runtime/errors.js';

const NAMES = { 'qwen3-4b-instruct-2507': 'Qwen3 4B Instruct 2507', 'qwen35-4b': 'Qwen3.5 4B', 'qwen35-9b': 'Qwen3.5 9B' };

// The back end's managed runtime as the page sees it through the bridge: one server at a time, a new
// alias at each start. `faults` script what goes wrong: per model, the readiness wait fails; the stop
// fails; the status reads some other state.
export function scriptedBackEnd(faults = {}) {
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
export function page(backEnd, { defaultServer = null, endpoint = DEFAULT_ENDPOINT, chatWrongModel = false } = {}) {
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

export async function failure(promise) {
  try {
    await promise;
  } catch (err) {
    return err.message;
  }
  throw new Error('expected a failure');
}
