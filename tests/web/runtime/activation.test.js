import { describe, it, expect, vi } from 'vitest';
import { DEFAULT_ENDPOINT, MANAGED_ENDPOINT } from '../../../web/src/runtime/llama-client.js';
import { checkRuntime, placeholderEntry } from '../../../web/src/runtime/runtime-check.js';
import { activateManagedRuntime } from '../../../web/src/runtime/activation.js';
import { scriptedBackEnd, page, failure } from './fakes.js';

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

  // The views draw what runs at the end of an activation from the last status the back end gave.
  it.each([
    ['after a start', {}, null, 'qwen35-4b', { status: 'process_started', verifiedModelId: 'qwen35-4b' }],
    ['after a rollback to the previous model', { notReady: ['qwen35-4b'] }, 'qwen35-9b', 'qwen35-4b', { status: 'process_started', verifiedModelId: 'qwen35-9b' }],
    ['after a failed first start', { notReady: ['qwen35-4b'] }, null, 'qwen35-4b', { status: 'stopped', verifiedModelId: null }],
  ])('keeps the runtime status last read %s', async (_name, faults, running, id, want) => {
    const be = scriptedBackEnd(faults);
    if (running) be.start(running);
    const app = page(be, running ? { endpoint: MANAGED_ENDPOINT } : {});
    // Every model view is drawn when the start begins and when it has ended, whatever the outcome.
    const drawn = [];
    app.render.model = vi.fn(() => drawn.push(app.state.activationTarget));
    await activateManagedRuntime(app, id).catch(() => null);
    expect(app.state.managedRuntimeStatus).toMatchObject(want);
    expect([drawn[0], drawn.at(-1)]).toEqual([id, null]);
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
