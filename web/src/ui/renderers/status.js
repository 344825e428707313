// The request view (send button, status label, composer state) and the model picker in the header.
import { $, el, clear } from '../dom.js';
import { isRequestActive, isRequestPhaseBusy, modelGuidance, builtinModels } from '../../core/state.js';
import { isRuntimeUnverified } from '../../runtime/runtime-check.js';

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

// Model entries of the header menu.
export function modelMenuEntries(app) {
  const { state } = app;
  if (app.runtime.getMode() === 'mock') {
    const os = state.currentOS;
    const rank = (m) => (m.osHint === os ? 0 : m.osHint === 'all' ? 1 : 2);
    return [...builtinModels].map((m) => ({ ...m, available: true })).sort((a, b) => rank(a) - rank(b));
  }
  const active = state.activeModel;
  const entries = state.managedModelsQuick
    .filter((q) => q.filePresent === true)
    .map((q) => {
      const running = state.runtime.status === 'ready' && q.id === active.managedId;
      return {
        id: q.id,
        name: q.name,
        meta: running ? 'In esecuzione · verificato' : 'GGUF rilevato · verifica prima dell’avvio',
        badge: running ? 'ATTIVO' : '',
        osHint: 'all',
        available: true,
      };
    });
  if (state.runtime.status === 'ready' && active.available !== false && !active.managedId) entries.unshift(active);
  return entries.length ? entries : [active];
}

export function createModelPicker(app) {
  const trigger = $('modelTrigger');
  const menu = $('modelMenu');
  const options = $('modelOptions');

  function drawHeader() {
    const m = app.state.activeModel;
    $('selectedModel').textContent = m.name;
    $('selectedMeta').textContent = m.meta;
    const g = modelGuidance[m.managedId ?? m.id];
    trigger.title = g ? 'Scegli il modello locale. ' + g.headline + ': ' + g.useCases : 'Scegli il modello locale disponibile.';
    trigger.dataset.status = app.state.runtime.status;
  }

  function drawMenu() {
    clear(options);
    const active = app.state.activeModel;
    for (const entry of modelMenuEntries(app)) {
      const selected = entry.id === (active.managedId ?? active.id);
      const g = modelGuidance[entry.id];
      const button = el('button', {
        class: 'model-option' + (selected ? ' is-selected' : ''),
        type: 'button',
        role: 'menuitemradio',
        'aria-checked': selected ? 'true' : 'false',
        disabled: entry.available === false,
        title: g ? g.headline + '. ' + g.useCases + ' ' + g.caution : null,
      },
        el('span', { class: 'option-mark', 'aria-hidden': 'true' }, selected ? '●' : '○'),
        el('span', { class: 'option-text' },
          el('span', { class: 'option-name' }, el('strong', {}, entry.name), entry.badge ? el('span', { class: 'badge' }, entry.badge) : null),
          el('span', { class: 'option-meta' }, entry.meta),
          g ? el('span', { class: 'option-guide' }, g.headline + ' · ' + g.useCases) : null,
        ),
      );
      button.addEventListener('click', () => app.hooks.selectModelEntry(entry));
      options.append(button);
    }
  }

  function draw() {
    drawHeader();
    drawMenu();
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

  // Outside the desktop shell a model entry is only a label for the server that is running.
  function selectEntry(entry) {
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

  return { draw, drawHeader, drawMenu, openMenu, closeMenu, selectEntry };
}
