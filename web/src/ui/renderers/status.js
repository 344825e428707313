// The request view (send button, status label, composer state) and the model picker in the header:
// its label, its menu of models and the choice of one.
import { $, el, clear } from '../dom.js';
import { isRequestActive, isRequestPhaseBusy, modelGuidance } from '../../core/state.js';
import { catalogueName, isRuntimeUnverified, modelMenuEntries } from '../../runtime/runtime-check.js';
import { errorMessage } from '../../core/errors.js';

const SEND = {
  idle: ['↑', 'Invia messaggio', 'Invia'],
  retrieving: ['■', 'Interrompi generazione', 'Stop'],
  generating: ['■', 'Interrompi generazione', 'Stop'],
  stopping: ['■', 'Interruzione in corso', 'Interruzione in corso'],
  error: ['!', 'Richiesta terminata con errore', 'Errore'],
};
const PHASE_LABEL = { retrieving: 'RETRIEVAL', generating: 'GENERAZIONE', stopping: 'ARRESTO', error: 'ERRORE' };
const STATUS_LABEL = { ready: 'PRONTO', loading: 'CARICAMENTO', offline: 'OFFLINE' };

const DEFAULT_PLACEHOLDER = "Scrivi una domanda o un'istruzione…";

// The model being started, while an activation runs: {id, name}, else null.
export function activationTarget(app) {
  const { state } = app;
  if (!state.activationInProgress || !state.activationTarget) return null;
  return { id: state.activationTarget, name: catalogueName(state.activationTarget, state.managedModelsQuick) };
}

export function runtimeLabel(app) {
  const { state } = app;
  const phase = state.request.phase;
  if (phase !== 'idle') return PHASE_LABEL[phase];
  if (activationTarget(app)) return 'AVVIO MODELLO';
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
  const starting = activationTarget(app);
  // Nothing can be sent while a model starts: the button says so by being off.
  send.disabled = phase === 'stopping' || phase === 'error' || unverified || (phase === 'idle' && !!starting);
  send.classList.toggle('stop', ['retrieving', 'generating', 'stopping'].includes(phase));
  send.classList.toggle('stopping', phase === 'stopping' || phase === 'error');
  const busy = isRequestActive(state);
  $('composerBox').classList.toggle('request-active', busy);
  app.composer?.setDisabled(busy);
  $('requestStopFeedback').hidden = phase !== 'stopping';
  // While a model starts the composer is off: it says why, and the header which model it waits for.
  setText(
    $('activationWait'),
    starting ? 'Avvio di ' + starting.name + ' in corso: la chat attende che il modello sia pronto.' : '',
  );
  $('activationWait').hidden = !starting;
  const placeholder = starting ? 'In attesa di ' + starting.name + '…' : DEFAULT_PLACEHOLDER;
  if ($('composer').placeholder !== placeholder) $('composer').placeholder = placeholder;
  const status = $('runtimeStatus');
  const word = runtimeLabel(app);
  setText(status, word);
  status.dataset.state = phase !== 'idle' ? phase : starting ? 'loading' : state.runtime.status;
  app.models?.drawHeader();
  document.getElementById('chatApp')?.classList.toggle('is-busy', isRequestPhaseBusy(state));
}

// Writes only a changed text: each write costs the window a layout.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export function menuEntriesOf(app) {
  const { state } = app;
  return modelMenuEntries({
    mode: app.runtime.getMode(),
    runtimeStatus: state.runtime.status,
    activeModel: state.activeModel,
    quickModels: state.managedModelsQuick,
    currentOS: state.currentOS,
    startingId: activationTarget(app)?.id ?? null,
  });
}

// The menu's items in order, for the arrow keys: the model entries, then "add" and "manage".
function menuItems(menu) {
  const items = menu.querySelectorAll('[role="menuitemradio"], [role="menuitem"]');
  return [...items].filter((b) => !b.disabled && !b.hidden);
}

// app.activateManagedRuntime(id) and app.modelPanel.open() are installed by the page.
export function createModelPicker(app) {
  const trigger = $('modelTrigger');
  const menu = $('modelMenu');
  const options = $('modelOptions');
  const nameEl = $('selectedModel');
  const metaEl = $('selectedMeta');
  let switching = false;

  // The trigger shows the active model, or, while an activation runs, the model being started. Long
  // names are cut by the stylesheet; the whole name is the tooltip of the name itself.
  function drawHeader() {
    const m = app.state.activeModel;
    const starting = activationTarget(app);
    const name = starting ? 'Avvio di ' + starting.name + '…' : m.name;
    const meta = starting ? 'La chat attende il caricamento' : m.meta;
    setText(nameEl, name);
    setText(metaEl, meta);
    nameEl.title = name;
    metaEl.title = meta;
    const g = modelGuidance[m.managedId ?? m.id];
    trigger.title = starting
      ? 'Avvio di ' + starting.name + ' in corso: la chat attende che il modello sia pronto.'
      : g
        ? 'Scegli il modello locale. ' + g.headline + ': ' + g.useCases
        : 'Scegli il modello locale disponibile.';
    trigger.dataset.status = starting ? 'loading' : app.state.runtime.status;
  }

  function renderModelMenu() {
    const focused = options.contains(document.activeElement) ? document.activeElement.dataset.modelId : null;
    clear(options);
    const active = app.state.activeModel;
    // While a model starts, the menu checks it, as the header names it.
    const selectedId = activationTarget(app)?.id ?? (active.managedId || active.id);
    for (const entry of menuEntriesOf(app)) {
      const selected = entry.id === selectedId;
      const g = modelGuidance[entry.id];
      const button = el(
        'button',
        {
          class: 'model-option' + (selected ? ' is-selected' : ''),
          type: 'button',
          role: 'menuitemradio',
          tabindex: '-1',
          'aria-checked': selected ? 'true' : 'false',
          disabled: entry.available === false,
          title: g ? g.headline + '. ' + g.useCases + ' ' + g.caution : null,
          dataset: { modelId: entry.id },
        },
        el('span', { class: 'option-mark', 'aria-hidden': 'true' }, selected ? '●' : '○'),
        el(
          'span',
          { class: 'option-text' },
          el(
            'span',
            { class: 'option-name' },
            el('strong', {}, entry.name),
            entry.badge ? el('span', { class: 'badge' }, entry.badge) : null,
          ),
          el('span', { class: 'option-meta' }, entry.meta),
          g ? el('span', { class: 'option-guide' }, g.headline + ' · ' + g.useCases) : null,
        ),
      );
      button.addEventListener('click', () => selectModelEntry(entry));
      options.append(button);
    }
    // A redraw while the person moves through the menu keeps their place.
    if (focused) options.querySelector('[data-model-id="' + CSS.escape(focused) + '"]')?.focus();
  }

  // Every view of the model in use: the header, the menu, and the page's request view with what
  // depends on it (app.render.requestView).
  function draw() {
    drawHeader();
    renderModelMenu();
    app.render.requestView();
  }

  function focusItem(which) {
    const items = menuItems(menu);
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    const checked = items.findIndex((b) => b.getAttribute('aria-checked') === 'true');
    const to = {
      first: 0,
      last: items.length - 1,
      checked: checked >= 0 ? checked : 0,
      next: at < 0 ? 0 : (at + 1) % items.length,
      previous: at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length,
    }[which];
    items[to].focus();
  }

  /** Opens the menu; `focus` ('checked', 'first', 'last' or null) moves the focus into it. */
  function openMenu({ focus = null } = {}) {
    const wasHidden = menu.hidden;
    menu.hidden = false;
    trigger.setAttribute('aria-expanded', 'true');
    if (wasHidden) app.modelPanel?.onMenuOpen?.();
    if (focus) focusItem(focus);
  }
  /** Closes the menu; the focus goes back to the trigger when it was inside the menu. */
  function closeMenu() {
    if (menu.hidden) return;
    const inside = menu.contains(document.activeElement);
    menu.hidden = true;
    trigger.setAttribute('aria-expanded', 'false');
    if (inside) trigger.focus();
  }
  trigger.addEventListener('click', () => (menu.hidden ? openMenu({ focus: 'checked' }) : closeMenu()));
  trigger.addEventListener('keydown', (e) => {
    const focus = { ArrowDown: 'checked', ArrowUp: 'last' }[e.key];
    if (focus) {
      e.preventDefault();
      openMenu({ focus });
    } else if (e.key === 'Escape' && !menu.hidden) {
      e.preventDefault();
      e.stopPropagation();
      closeMenu();
    }
  });
  // The menu keyboard pattern: arrows move between the items with wrap-around, Home and End go to
  // the ends, Escape closes and gives the focus back to the trigger. The model panel inside the
  // menu keeps its own buttons and their Tab order.
  menu.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeMenu();
      trigger.focus();
      return;
    }
    const onItem = e.target instanceof Element && e.target.matches('[role="menuitemradio"], [role="menuitem"]');
    const which = { ArrowDown: 'next', ArrowUp: 'previous', Home: 'first', End: 'last' }[e.key];
    if (!which || !onItem) return;
    e.preventDefault();
    focusItem(which);
  });
  // Focus that leaves the picker for another control closes the menu.
  trigger.parentElement.addEventListener('focusout', (e) => {
    if (e.relatedTarget instanceof Node && !trigger.parentElement.contains(e.relatedTarget)) closeMenu();
  });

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
    const ready = state.runtime.status === 'ready' && active.available === true;
    // The model in use chosen again: the unmanaged server, or the managed model by its catalogue id.
    if (ready && (active.managedId ? entry.id === active.managedId : entry.id === active.id)) {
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
      // The wait is shown in the header and the composer; the menu does not stay open over it.
      closeMenu();
      await app.activateManagedRuntime(model.id);
      app.toast('Modello attivo: ' + model.name);
    } catch (err) {
      app.toast('Cambio modello non riuscito: ' + errorMessage(err));
    } finally {
      switching = false;
    }
  }

  return {
    draw,
    drawHeader,
    renderModelMenu,
    drawMenu: renderModelMenu,
    openMenu,
    closeMenu,
    selectModelEntry,
    isOpen: () => !menu.hidden,
  };
}
