// The request view (send button, status label, composer state) and the model picker in the header:
// its label, its menu of models and the choice of one.
import { $, el, clear } from '../dom.js';
import { isRequestActive, isRequestPhaseBusy, modelGuidance } from '../../core/state.js';
import { isRuntimeUnverified, modelMenuEntries } from '../../runtime/runtime-check.js';

const SEND = {
  idle: ['↑', 'Invia messaggio', 'Invia'],
  retrieving: ['■', 'Interrompi generazione', 'Stop'],
  generating: ['■', 'Interrompi generazione', 'Stop'],
  stopping: ['■', 'Interruzione in corso', 'Interruzione in corso'],
  error: ['!', 'Richiesta terminata con errore', 'Errore'],
};
const PHASE_LABEL = { retrieving: 'RETRIEVAL', generating: 'GENERAZIONE', stopping: 'ARRESTO', error: 'ERRORE' };
const STATUS_LABEL = { ready: 'PRONTO', loading: 'CARICAMENTO', offline: 'OFFLINE' };

export function runtimeLabel(app) {
  const { state } = app;
  const phase = state.request.phase;
  if (phase !== 'idle') return PHASE_LABEL[phase];
  if (isRuntimeUnverified(app)) return 'NON VERIFICATO';
  if (app.runtime.getMode() === 'mock') return 'SIMULATO';
  return STATUS_LABEL[state.runtime.status] ?? 'RUNTIME';
}

export function drawRequestView(app) {
  const { state } = app;
  const phase = state.request.phase;
  const [text, label, title] = SEND[phase] ?? SEND.idle;
  const send = $('send');
  send.textContent = text;
  send.setAttribute('aria-label', label);
  send.title = title;
  const unverified = isRuntimeUnverified(app);
  send.disabled = phase === 'stopping' || phase === 'error' || unverified;
  send.classList.toggle('stop', ['retrieving', 'generating', 'stopping'].includes(phase));
  send.classList.toggle('stopping', phase === 'stopping' || phase === 'error');
  const busy = isRequestActive(state);
  $('composerBox').classList.toggle('request-active', busy);
  app.composer?.setDisabled(busy);
  $('requestStopFeedback').hidden = phase !== 'stopping';
  const status = $('runtimeStatus');
  const word = runtimeLabel(app);
  status.textContent = word;
  status.dataset.state = phase !== 'idle' ? phase : state.runtime.status;
  document.getElementById('chatApp')?.classList.toggle('is-busy', isRequestPhaseBusy(state));
}

export function menuEntriesOf(app) {
  const { state } = app;
  return modelMenuEntries({
    mode: app.runtime.getMode(),
    runtimeStatus: state.runtime.status,
    activeModel: state.activeModel,
    quickModels: state.managedModelsQuick,
    currentOS: state.currentOS,
  });
}

// app.activateManagedRuntime(id) and app.modelPanel.open() are installed by the page.
export function createModelPicker(app) {
  const trigger = $('modelTrigger');
  const menu = $('modelMenu');
  const options = $('modelOptions');
  let switching = false;

  function drawHeader() {
    const m = app.state.activeModel;
    $('selectedModel').textContent = m.name;
    $('selectedMeta').textContent = m.meta;
    const g = modelGuidance[m.managedId ?? m.id];
    trigger.title = g ? 'Scegli il modello locale. ' + g.headline + ': ' + g.useCases : 'Scegli il modello locale disponibile.';
    trigger.dataset.status = app.state.runtime.status;
  }

  function renderModelMenu() {
    clear(options);
    const active = app.state.activeModel;
    const selectedId = active.managedId || active.id;
    for (const entry of menuEntriesOf(app)) {
      const selected = entry.id === selectedId;
      const g = modelGuidance[entry.id];
      const button = el(
        'button',
        {
          class: 'model-option' + (selected ? ' is-selected' : ''),
          type: 'button',
          role: 'menuitemradio',
          'aria-checked': selected ? 'true' : 'false',
          disabled: entry.available === false,
          title: g ? g.headline + '. ' + g.useCases + ' ' + g.caution : null,
          dataset: { modelId: entry.id },
        },
        el('span', { class: 'option-mark', 'aria-hidden': 'true' }, selected ? '●' : '○'),
        el(
          'span',
          { class: 'option-text' },
          el('span', { class: 'option-name' }, el('strong', {}, entry.name), entry.badge ? el('span', { class: 'badge' }, entry.badge) : null),
          el('span', { class: 'option-meta' }, entry.meta),
          g ? el('span', { class: 'option-guide' }, g.headline + ' · ' + g.useCases) : null,
        ),
      );
      button.addEventListener('click', () => selectModelEntry(entry));
      options.append(button);
    }
  }

  function draw() {
    drawHeader();
    renderModelMenu();
    drawRequestView(app);
  }

  function openMenu() {
    menu.hidden = false;
    trigger.setAttribute('aria-expanded', 'true');
  }
  function closeMenu() {
    menu.hidden = true;
    trigger.setAttribute('aria-expanded', 'false');
  }
  trigger.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu()));

  function chooseLabel(entry) {
    if (entry.available === false) {
      app.toast('Il runtime locale non ha un modello disponibile');
      return;
    }
    app.state.activeModel = entry;
    app.storage.preferences.setModel(entry.id);
    draw();
    closeMenu();
    app.toast('Modello selezionato: ' + entry.name);
  }

  // In the desktop app with the model server, choosing a catalogue model activates it; elsewhere an
  // entry is only the label of the model in use.
  async function selectModelEntry(entry) {
    const { state } = app;
    if (!app.bridge.isNative() || app.runtime.getMode() !== 'llama') {
      chooseLabel(entry);
      return;
    }
    if (switching || state.activationInProgress) {
      app.toast('Cambio modello già in corso');
      return;
    }
    if (isRequestActive(state)) {
      app.toast('Attendi la conclusione della risposta AI');
      return;
    }
    const active = state.activeModel;
    if (state.runtime.status === 'ready' && active.available === true && !active.managedId && entry.id === active.id) {
      closeMenu();
      return;
    }
    switching = true;
    try {
      const quick = await app.bridge.getManagedModelsQuick();
      const model = Array.isArray(quick) ? quick.find((q) => q?.id === entry.id) : null;
      if (!model) throw new Error('Modello non disponibile nel catalogo');
      if (!model.filePresent) {
        app.modelPanel.open();
        app.toast('Installa ' + model.name + ' prima di utilizzarlo');
        return;
      }
      await app.activateManagedRuntime(model.id);
      closeMenu();
      app.toast('Modello attivo: ' + model.name);
    } catch (err) {
      app.toast('Cambio modello non riuscito: ' + (err?.message ?? String(err)));
    } finally {
      switching = false;
    }
  }

  return { draw, drawHeader, renderModelMenu, drawMenu: renderModelMenu, openMenu, closeMenu, selectModelEntry };
}
