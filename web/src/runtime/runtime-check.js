// The runtime check: probes the model server at the current endpoint and fills the runtime view and
// the active model entry; the failures of a chat request that change that view; the entries of the
// header's model menu.
import { MANAGED_ENDPOINT } from './llama-client.js';
import { builtinModels } from '../core/state.js';

export function describeModelMeta(info) {
  const p = info?.parameterCount;
  if (typeof p === 'number' && Number.isFinite(p)) {
    const b = p / 1e9;
    return (b >= 10 ? b.toFixed(0) : b.toFixed(1)) + 'B · llama.cpp';
  }
  return 'llama.cpp · modello caricato';
}

// The model entry shown while no model answers: one not yet verified, one loading, or none.
const unavailableEntry = (id, name, meta, badge) => ({ id, name, meta, osHint: 'all', badge, available: false });

export function placeholderEntry(status) {
  if (status === 'unverified') {
    return unavailableEntry(
      'runtime-unverified',
      'Runtime non verificato',
      'Verifica richiesta · Gestisci modelli',
      'OFFLINE',
    );
  }
  if (status === 'loading') {
    return unavailableEntry('runtime-loading', 'Modello in caricamento', 'llama-server · caricamento', 'LOADING');
  }
  return unavailableEntry('runtime-' + status, 'Runtime non disponibile', 'llama-server · offline', 'OFFLINE');
}

export function readyEntry(info, name, managedId) {
  return {
    id: info.id,
    managedId,
    name,
    meta: describeModelMeta(info),
    osHint: 'all',
    badge: 'RUNTIME',
    available: true,
  };
}

export function initialModelSelection(storedId, currentOS) {
  const stored = builtinModels.find((m) => m.id === storedId);
  if (stored) return { entry: stored, fallback: false };
  const entry =
    builtinModels.find((m) => m.osHint === currentOS) ??
    builtinModels.find((m) => m.id === 'qwen3-4b-instruct-2507') ??
    builtinModels.find((m) => m.osHint === 'all') ??
    builtinModels[0];
  return { entry, fallback: true };
}

function throwIfAborted(signal) {
  if (signal?.aborted) throw signal.reason ?? new DOMException('Operazione annullata', 'AbortError');
}

export function isRuntimeUnverified({ state, runtime, bridge }) {
  const managed = bridge.isNative() && runtime.getMode() === 'llama' && runtime.getEndpoint() === MANAGED_ENDPOINT;
  return state.runtimeUnverified && managed;
}

// runtime: the ChatRuntime; render: {model()} draws the model menu. `health`: the answer of a
// probe of the current endpoint already under way (runtime.health), taken instead of a new one.
export async function checkRuntime(
  { state, runtime, bridge, diagnostics, render, log: givenLog },
  { recordDiagnostics = true, allowManagedRecovery = false, signal, health: probed = null } = {},
) {
  const log = givenLog ?? console;
  state.runtime.mode = runtime.getMode();
  state.runtime.endpoint = runtime.getEndpoint();
  throwIfAborted(signal);
  if (state.runtime.mode === 'mock') {
    const model = await runtime.getModelInfo({ signal });
    state.runtime.status = 'ready';
    state.runtime.model = model;
    render?.model?.();
    return { status: 'ready', model, error: null };
  }
  const health = await (probed ?? runtime.health({ signal }));
  throwIfAborted(signal);
  let status = health.status;
  let error = health.error ?? null;
  let model = null;
  if (error && recordDiagnostics) diagnostics?.recordRuntimeError?.(error);
  if (status === 'ready') {
    try {
      model = await runtime.getModelInfo({ signal });
      let name = model.name;
      let managedId = null;
      if (bridge.isNative() && runtime.getEndpoint() === MANAGED_ENDPOINT && typeof model.id === 'string') {
        try {
          const rs = await bridge.getManagedRuntimeStatus();
          const named = typeof rs?.verifiedModelName === 'string' && rs.verifiedModelName.trim();
          if (rs?.status === 'process_started' && rs.expectedAlias === model.id && named) {
            name = rs.verifiedModelName;
            if (typeof rs.verifiedModelId === 'string') managedId = rs.verifiedModelId;
          }
        } catch (err) {
          throwIfAborted(signal);
          log.error('Nome modello gestito non disponibile:', err);
        }
      }
      state.activeModel = readyEntry(model, name, managedId);
    } catch (err) {
      throwIfAborted(signal);
      log.error('Errore rilevamento modello runtime:', err);
      if (recordDiagnostics) diagnostics?.recordRuntimeError?.(err);
      error = err;
      status = 'offline';
      model = null;
    }
  }
  if (status !== 'ready') {
    model = null;
    state.activeModel = placeholderEntry(status);
  }
  if (isRuntimeUnverified({ state, runtime, bridge }) && !allowManagedRecovery) {
    error = new Error('Runtime gestito non verificato');
    status = 'offline';
    model = null;
    state.activeModel = placeholderEntry('unverified');
  }
  state.runtime.status = status;
  state.runtime.model = model;
  render?.model?.();
  return { status, model, error };
}

export function applyRuntimeError({ state, runtime, render }, error) {
  if (runtime.getMode() !== 'llama') return;
  const code = error?.code;
  let status = null;
  if (code === 'RUNTIME_LOADING') status = 'loading';
  else if (code === 'RUNTIME_OFFLINE' || code === 'RUNTIME_TIMEOUT' || code === 'MODEL_UNAVAILABLE') status = 'offline';
  if (!status) return;
  state.runtime.status = status;
  state.runtime.model = null;
  state.activeModel = placeholderEntry(status);
  render?.model?.();
}

export const STARTING_META = 'Avvio in corso…';

// The header menu's entries. With the model server: the catalogue models whose file is present, the
// running managed one marked, and an unmanaged server that answers put first. A running managed
// model is always listed under its catalogue id, even when the list read at start-up did not have
// its file yet (it was installed since): the server's alias is no entry of its own. While an
// activation starts `startingId`, that model is the one being started and none is marked running:
// the one in use until then is being stopped or replaced. Simulated: the built-in list, this OS's
// entries first.
export function modelMenuEntries({ mode, runtimeStatus, activeModel, quickModels, currentOS, startingId = null }) {
  if (mode === 'mock') {
    const rank = (m) => (m.osHint === currentOS ? 0 : m.osHint === 'all' ? 1 : 2);
    return builtinModels.map((m) => ({ ...m, available: true })).sort((a, b) => rank(a) - rank(b));
  }
  const ready = runtimeStatus === 'ready' && activeModel.available === true;
  const runningId = ready && activeModel.managedId && !startingId ? activeModel.managedId : null;
  const listed = (Array.isArray(quickModels) ? quickModels : []).filter(
    (q) => q?.filePresent === true || (runningId && q?.id === runningId) || (startingId && q?.id === startingId),
  );
  const shownId = runningId ?? startingId;
  if (shownId && !listed.some((q) => q.id === shownId)) {
    listed.push({ id: shownId, name: runningId ? activeModel.name : catalogueName(shownId, quickModels) });
    const order = (id) => {
      const at = builtinModels.findIndex((m) => m.id === id);
      return at < 0 ? builtinModels.length : at;
    };
    listed.sort((a, b) => order(a.id) - order(b.id));
  }
  const entries = listed.map((q) => {
    const running = q.id === runningId;
    return {
      id: q.id,
      name: q.name,
      meta: running
        ? 'In esecuzione · verificato'
        : q.id === startingId
          ? STARTING_META
          : "GGUF rilevato · verifica prima dell'avvio",
      badge: running ? 'ATTIVO' : '',
      osHint: 'all',
      available: true,
    };
  });
  if (ready && !activeModel.managedId) entries.unshift(activeModel);
  return entries.length ? entries : [activeModel];
}

/** The catalogue name of a model id, from the list read from the back end, else the built-in list. */
export function catalogueName(id, quickModels) {
  const listed = (Array.isArray(quickModels) ? quickModels : []).find((q) => q?.id === id);
  if (typeof listed?.name === 'string' && listed.name.trim()) return listed.name;
  return builtinModels.find((m) => m.id === id)?.name ?? id;
}
