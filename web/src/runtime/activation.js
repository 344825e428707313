// Activation of a managed model: stop what runs, start the chosen catalogue model, wait until the
// back end has confirmed the server by its alias, move the chat to the managed endpoint and check it.
// A failure rolls back to the model and endpoint that were in use, and says in its message what state
// remains; when the managed server can no longer be vouched for, the chat is marked unverified.
import { isRequestActive } from '../core/state.js';
import { MANAGED_ENDPOINT } from './llama-client.js';
import { placeholderEntry } from './runtime-check.js';
import { errorMessage } from '../core/errors.js';

export const DEFAULT_MANAGED_MODEL = 'qwen3-4b-instruct-2507';

const SUFFIX = {
  stopUnconfirmed: '. Arresto non confermato: controlla Gestisci modelli.',
  restored: '. Il modello precedente è stato ripristinato e la chat ricollegata.',
  restoreUnconfirmed: '. Ripristino non confermato: verifica il runtime in Gestisci modelli.',
  killUnconfirmed: '. Arresto del processo non confermato.',
};

const isText = (v) => typeof v === 'string' && v.length > 0;

// Every runtime status the back end answers is kept as the page's latest view of what runs: at the
// end of an activation the model panel draws from it in the same step as the header.
export function noteRuntimeStatus(state, status) {
  if (state && status && typeof status === 'object') state.managedRuntimeStatus = status;
  return status;
}

// deps: {state, runtime (ChatRuntime), bridge, storage, checkRuntime(options), render, log}. The
// activation's start and end redraw every model view (render.model) from the state they read: the
// header, the menu, the panel and what cannot act while a model starts.
export async function activateManagedRuntime(deps, id = DEFAULT_MANAGED_MODEL) {
  const { state, runtime, bridge, storage, checkRuntime, render } = deps;
  if (!bridge.isNative()) throw new Error("Runtime gestito disponibile solo nell'app desktop");
  if (runtime.getMode() === 'mock') throw new Error('Attivazione non disponibile in modalità mock');
  if (isRequestActive(state)) throw new Error('Attendi la conclusione della richiesta AI prima di cambiare modello');

  const previousEndpoint = runtime.getEndpoint();
  const marks = { stopRequested: false, stopped: false, started: false, endpointSwitched: false, previousModel: null };
  state.activationInProgress = true;
  state.activationTarget = id;
  render.model();
  try {
    try {
      const status = noteRuntimeStatus(state, await bridge.getManagedRuntimeStatus());
      if (status?.status === 'process_started') {
        if (status.verifiedModelId !== id) {
          marks.previousModel = isText(status.verifiedModelId) ? status.verifiedModelId : null;
          marks.stopRequested = true;
          noteRuntimeStatus(state, await bridge.stopManagedRuntime());
          marks.stopped = true;
        }
      } else if (status?.status !== 'stopped') {
        throw new Error('Motore già in fase di avvio');
      }
      if (status.status === 'stopped' || marks.stopped) {
        noteRuntimeStatus(state, await bridge.startManagedRuntime(id));
        marks.started = true;
      }
      const ready = await bridge.waitManagedRuntimeReady();
      if (ready?.status !== 'ready' || ready.endpoint !== MANAGED_ENDPOINT || !isText(ready.modelId)) {
        throw new Error('Il modello gestito non risulta pronto');
      }
      runtime.setLlamaEndpoint(MANAGED_ENDPOINT);
      if (previousEndpoint !== MANAGED_ENDPOINT) marks.endpointSwitched = true;
      const check = await checkRuntime({ recordDiagnostics: false, allowManagedRecovery: true });
      if (check.status !== 'ready' || check.model?.id !== ready.modelId) {
        throw new Error('La chat non ha confermato il modello gestito');
      }
      storage.preferences.setModel(id);
      state.runtimeUnverified = false;
      return check;
    } catch (err) {
      throw await rollBack(deps, err, marks, previousEndpoint);
    }
  } finally {
    state.activationInProgress = false;
    state.activationTarget = null;
    render.model();
  }
}

// Undoes what the failed activation did, as far as it can; answers the error to throw.
async function rollBack(
  { state, runtime, bridge, checkRuntime, render, log: givenLog },
  error,
  marks,
  previousEndpoint,
) {
  const log = givenLog ?? console;
  let stopFailed = false;
  let restoredAlias = null;
  let reconnected = false;

  if (marks.started) {
    try {
      noteRuntimeStatus(state, await bridge.stopManagedRuntime());
    } catch (err) {
      stopFailed = true;
      log.error('Errore arresto modello fallito:', err);
    }
  }
  if (marks.stopped && marks.previousModel && !stopFailed) {
    try {
      noteRuntimeStatus(state, await bridge.startManagedRuntime(marks.previousModel));
      const ready = await bridge.waitManagedRuntimeReady();
      const status = noteRuntimeStatus(state, await bridge.getManagedRuntimeStatus());
      const confirmed =
        ready?.status === 'ready' &&
        ready.endpoint === MANAGED_ENDPOINT &&
        status?.status === 'process_started' &&
        status.verifiedModelId === marks.previousModel &&
        isText(ready.modelId) &&
        status.expectedAlias === ready.modelId;
      if (!confirmed) throw new Error('Identità del modello precedente non confermata');
      restoredAlias = ready.modelId;
    } catch (err) {
      log.error('Impossibile ripristinare il modello precedente:', err);
    }
  }
  const restored = restoredAlias !== null;
  if (marks.endpointSwitched || marks.stopped) {
    try {
      runtime.setLlamaEndpoint(previousEndpoint);
      const check = await checkRuntime({ recordDiagnostics: false, allowManagedRecovery: restored });
      reconnected =
        check.status === 'ready' &&
        (previousEndpoint !== MANAGED_ENDPOINT || (restored && check.model?.id === restoredAlias));
    } catch (err) {
      log.error('Errore ripristino endpoint precedente:', err);
    }
  }

  const complete = marks.stopped && restored && reconnected;
  const stopUnconfirmed = marks.stopRequested && !marks.stopped;
  const unverified =
    stopFailed ||
    stopUnconfirmed ||
    (marks.stopped && !complete) ||
    (previousEndpoint === MANAGED_ENDPOINT && !complete);
  if (unverified) {
    state.runtimeUnverified = true;
    if (runtime.getEndpoint() === MANAGED_ENDPOINT) {
      state.runtime.status = 'offline';
      state.runtime.model = null;
      state.activeModel = placeholderEntry('unverified');
      render.model();
    }
  } else if (complete) {
    state.runtimeUnverified = false;
  }

  const message = errorMessage(error);
  if (stopUnconfirmed) return new Error(message + SUFFIX.stopUnconfirmed);
  if (marks.stopped && complete) return new Error(message + SUFFIX.restored);
  if (marks.stopped) return new Error(message + SUFFIX.restoreUnconfirmed);
  if (stopFailed) return new Error(message + SUFFIX.killUnconfirmed);
  return error instanceof Error ? error : new Error(message);
}
