// ModelManagerPanel: the section of the model menu that lists the catalogue models with their state,
// installs one with a progress bar and a cancel button, and starts an installed one. One operation
// at a time (its busy mark); the activation itself is the page's activateManagedRuntime.
import { $, el, clear } from '../dom.js';
import { modelGuidance } from '../../core/state.js';
import { createStatusLine } from '../status-line.js';
import { STARTING_META } from '../../runtime/runtime-check.js';
import { noteRuntimeStatus } from '../../runtime/activation.js';
import './models-settings.css';
import { errorMessage } from '../../core/errors.js';

// Bar and text redraws during a download: at most twice a second, with the latest event. Without a
// GPU every redraw costs the window a repaint, taken from the download's own CPU time.
const REDRAW_MS = 500;

const mib = (bytes) => (bytes / 1048576).toFixed(1);

// The text and bar of one "model-download-progress" event: {text, percent} (percent null: the
// bar runs without a value).
export function progressView(event) {
  const { phase, downloadedBytes, totalBytes } = event ?? {};
  switch (phase) {
    case 'downloading':
      if (typeof totalBytes === 'number' && Number.isFinite(totalBytes) && totalBytes > 0) {
        const percent = Math.min(100, (downloadedBytes / totalBytes) * 100);
        return {
          text: 'Download ' + percent.toFixed(1) + '% · ' + mib(downloadedBytes) + ' / ' + mib(totalBytes) + ' MiB',
          percent,
        };
      }
      return { text: 'Download: ' + mib(downloadedBytes ?? 0) + ' MiB', percent: null };
    case 'verifying':
      return { text: 'Verifica integrità SHA-256...', percent: null };
    case 'installed':
      return { text: 'Download verificato. Aggiornamento stato...', percent: 100 };
    case 'cancelled':
      return { text: 'Download annullato.', percent: null };
    case 'error':
      return { text: 'Errore durante il download.', percent: null };
    default:
      return null;
  }
}

// One row of the list: its state line and its button. `startingId` is the model an activation is
// starting, if any: that row says so, as the header does, and no row is running meanwhile, since the
// back end already reports the new process while it loads and still the old one until it stops.
export function modelRow(model, runtimeStatus, lastUsedId, startingId = null) {
  if (startingId !== null && model.id === startingId) {
    return { state: STARTING_META, action: 'Avvia', running: false, starts: true };
  }
  const running =
    startingId === null && runtimeStatus?.status === 'process_started' && runtimeStatus.verifiedModelId === model.id;
  let state = running
    ? 'In esecuzione'
    : model.installed
      ? 'Installato e verificato'
      : model.filePresent
        ? 'Checksum errato · reinstalla'
        : 'Non installato';
  if (model.installed && model.id === lastUsedId) state += ' · Ultimo utilizzato';
  const action = running ? 'Attivo' : model.installed ? 'Avvia' : model.filePresent ? 'Reinstalla' : 'Installa';
  return { state, action, running, starts: !running && model.installed === true };
}


// The section's elements, put in the model menu before "add model".
function buildPanel(menu, addModel) {
  const list = el('div', { class: 'model-manager-list', role: 'list' });
  const status = el(
    'p',
    { class: 'model-manager-status', role: 'status', 'aria-live': 'polite' },
    'Verifica installazioni...',
  );
  const bar = el(
    'progress',
    {
      class: 'model-manager-progress',
      max: '100',
      'aria-label': 'Avanzamento download o avvio del modello',
      hidden: true,
    },
  );
  const cancelButton = el(
    'button',
    { class: 'btn btn-ghost btn-small', type: 'button', hidden: true },
    'Annulla download',
  );
  // The status and the bar stay at the bottom of the menu's view while the list scrolls under them.
  const footer = el(
    'div',
    { class: 'model-manager-footer' },
    status,
    el('div', { class: 'model-manager-progress-row' }, bar, cancelButton),
  );
  const panel = el(
    'section',
    { id: 'modelManager', class: 'model-manager', 'aria-labelledby': 'modelManagerTitle', hidden: true },
    el('h3', { id: 'modelManagerTitle', class: 'model-manager-title' }, 'Modelli locali'),
    el('p', { class: 'model-manager-subtitle' }, 'Un solo modello in esecuzione alla volta · GGUF verificati'),
    list,
    footer,
  );
  menu.insertBefore(panel, addModel);
  return { list, status, bar, cancelButton, panel };
}

// The status line and the bar; `work` is the panel's operation in work (a download's progress is
// drawn only while it runs).
function createProgress(status, bar, work) {
  const line = createStatusLine(status);
  // A text after the person's own action is shown at once; one that follows by itself is held
  // until the one before could be read.
  const setStatus = (text, options) => line.now(text, options);
  const followStatus = (text, options) => line.set(text, options);
  function showBar(percent) {
    bar.hidden = false;
    if (percent === null) bar.removeAttribute('value');
    else bar.value = percent;
  }
  function hideBar() {
    bar.hidden = true;
  }

  // Progress of the download in work, redrawn at most every REDRAW_MS with the latest event.
  let pending = null;
  let timer = null;
  let lastDraw = 0;
  function drawProgress() {
    timer = null;
    lastDraw = performance.now();
    if (!pending || !work.downloading) return;
    const view = pending;
    pending = null;
    showBar(view.percent);
    followStatus(view.text, { passing: true });
  }
  function stopProgress() {
    clearTimeout(timer);
    timer = null;
    pending = null;
  }
  function onProgress(event) {
    if (!work.downloading || event?.modelId !== work.modelInWork) return;
    const view = progressView(event);
    if (!view) return;
    if (event.phase !== 'downloading') {
      // A change of phase is never merged away with the figures around it.
      stopProgress();
      showBar(view.percent);
      followStatus(view.text);
      return;
    }
    pending = view;
    if (timer !== null) return;
    const wait = Math.max(0, REDRAW_MS - (performance.now() - lastDraw));
    timer = setTimeout(drawProgress, wait);
  }
  return { setStatus, followStatus, showBar, hideBar, onProgress, stopProgress };
}

// Rows by model id; a refresh of the same models changes only what differs, so that the menu is
// not laid out and painted again as a whole. `onClick(id, starts)` is a row button's action.
function createRows(list, onClick) {
  const rowsById = new Map();
  function buildRow(model) {
    const g = modelGuidance[model.id];
    const state = el('span', { class: 'model-manager-state' });
    const button = el('button', { class: 'btn btn-small', type: 'button', dataset: { modelId: model.id } });
    const view = { state, button, starts: false };
    button.addEventListener('click', () => onClick(model.id, view.starts));
    view.element = el(
      'div',
      // The row takes the focus while its button cannot (see `update`).
      { class: 'model-manager-row', role: 'listitem', tabindex: '-1', dataset: { modelId: model.id } },
      el(
        'div',
        { class: 'model-manager-text' },
        el('strong', {}, model.name),
        state,
        g ? el('span', { class: 'model-manager-guide' }, g.headline + ' · ' + g.useCases) : null,
        g ? el('span', { class: 'model-manager-caution' }, g.caution) : null,
      ),
      button,
    );
    return view;
  }
  return {
    /** Shows `shown` (catalogue models) with the runtime's status and the last model used. */
    update(shown, runtimeStatus, lastUsed, busy, startingId) {
      if (shown.map((m) => m.id).join('\n') !== [...rowsById.keys()].join('\n')) {
        clear(list);
        rowsById.clear();
        for (const model of shown) {
          const view = buildRow(model);
          rowsById.set(model.id, view);
          list.append(view.element);
        }
      }
      for (const model of shown) {
        const view = rowsById.get(model.id);
        const row = modelRow(model, runtimeStatus, lastUsed, startingId);
        view.starts = row.starts;
        if (view.state.textContent !== row.state) view.state.textContent = row.state;
        if (view.button.textContent !== row.action) view.button.textContent = row.action;
        view.button.classList.toggle('btn-primary', row.starts);
        const disabled = busy || row.running;
        // A button switched off under the focus hands it to its row, and takes it back once it is on
        // again: the focus never falls to the page, where Escape would no longer close the menu.
        if (disabled && document.activeElement === view.button) view.element.focus();
        view.button.disabled = disabled;
        if (!disabled && document.activeElement === view.element) view.button.focus();
      }
    },
    /** The row of model `id`, if shown. */
    row: (id) => rowsById.get(id)?.element ?? null,
    clear() {
      clear(list);
      rowsById.clear();
    },
  };
}

// Installing a model: its download with progress and cancel, the check that it is installed, then
// its start. `work` is the panel's operation in work; `ui` gives the panel's drawing and the page's
// activation.
function createDownload(bridge, work, ui) {
  const { setStatus, followStatus, showBar, stopProgress, onProgress, cancelButton, handFocus } = ui;
  const { beginWork, endWork, activateManagedRuntime, isRequestActive, log } = ui;

  async function install(id) {
    if (work.busy || !bridge.isNative()) return;
    beginWork(id);
    work.downloading = true;
    cancelButton.hidden = false;
    cancelButton.disabled = false;
    setStatus('Preparazione download...', { passing: true });
    let unlisten = null;
    let activating = false;
    try {
      unlisten = await bridge.onModelDownloadProgress(onProgress);
      await bridge.installManagedModel(id);
      const models = await bridge.getManagedModels();
      if (!(Array.isArray(models) && models.find((m) => m?.id === id)?.installed === true)) {
        throw new Error('Verifica del modello installato non riuscita');
      }
      stopProgress();
      work.downloading = false;
      if (isRequestActive()) {
        followStatus('Modello installato. Termina la richiesta AI e premi Avvia.');
        return;
      }
      handFocus(cancelButton);
      cancelButton.hidden = true;
      showBar(null);
      // The start begins when its text shows, after the download's last one could be read: the
      // header and the panel then tell of the start from the same moment.
      await followStatus('Modello verificato. Avvio e caricamento...');
      activating = true;
      await activateManagedRuntime(id);
      setStatus('Modello pronto · chat collegata.');
    } catch (err) {
      stopProgress();
      work.downloading = false;
      // A failed start is told when the header tells it; a failed download after its last event.
      (activating ? setStatus : followStatus)('Operazione non completata: ' + errorMessage(err));
    } finally {
      try {
        await unlisten?.();
      } catch (err) {
        log.error('Ascolto avanzamento download:', err);
      }
      await endWork();
    }
  }

  async function cancel() {
    if (!work.busy || !work.downloading || !work.modelInWork) return;
    const holder = handFocus(cancelButton);
    cancelButton.disabled = true;
    setStatus('Interruzione del download...', { passing: true });
    try {
      await bridge.cancelManagedModel(work.modelInWork);
    } catch (err) {
      followStatus('Errore annullamento: ' + errorMessage(err));
      cancelButton.disabled = false;
      // The button can be pressed again: it takes back the focus it handed on.
      if (holder && document.activeElement === holder) cancelButton.focus();
    }
  }

  return { install, cancel };
}

const STARTING_TEXT = 'Avvio e caricamento del modello...';
const READY_TEXT = 'Modello pronto · chat collegata.';
const IDLE_TEXT = 'Seleziona un modello da installare o avviare.';

// options: {activateManagedRuntime(id), isRequestActive()}; app: bridge, storage, log, models (menu),
// state. The page calls follow() whenever the activation state may have changed (its request view)
// and settled(error) when an activation ends, whoever started it.
export function ModelManagerPanel(app, { activateManagedRuntime, isRequestActive }) {
  const menu = $('modelMenu');
  const addModel = $('addModel');
  const manageModels = $('manageModels');
  if (!menu || !addModel || !manageModels) throw new Error('Elementi Model Manager non trovati');
  const log = app.log ?? console;
  const { list, status, bar, cancelButton, panel } = buildPanel(menu, addModel);

  // The one operation in work: `busy` while any runs, `downloading` while a download runs.
  const work = { busy: false, modelInWork: null, downloading: false };
  const { setStatus, followStatus, showBar, hideBar, onProgress, stopProgress } = createProgress(status, bar, work);
  const rows = createRows(list, (id, starts) => (starts ? start(id) : install(id)));
  // The models as last read (reading them hashes every model file): a change of the running model
  // alone redraws the rows with the runtime status last read and these.
  let models = [];
  const startingId = () => (app.state?.activationInProgress ? app.state.activationTarget ?? null : null);
  function draw(runtimeStatus = app.state?.managedRuntimeStatus ?? null) {
    const lastUsed = app.storage.preferences.getModel();
    // An activation started elsewhere (the header's menu) leaves no button that could act.
    rows.update(models, runtimeStatus, lastUsed, work.busy || !!app.state?.activationInProgress, startingId());
  }
  const readRuntimeStatus = async () => noteRuntimeStatus(app.state, await app.bridge.getManagedRuntimeStatus());
  async function refresh() {
    const [listed, runtimeStatus] = await Promise.all([app.bridge.getManagedModels(), readRuntimeStatus()]);
    models = Array.isArray(listed) ? listed.filter((m) => typeof m?.id === 'string') : [];
    draw(runtimeStatus);
    // The header's menu lists the same files as the panel, installed since start-up or not.
    if (app.state) {
      app.state.managedModelsQuick = models.map(({ id, name, filePresent }) => ({
        id,
        name,
        filePresent: filePresent === true,
      }));
      app.models?.renderModelMenu();
    }
  }
  async function refreshQuietly() {
    try {
      await refresh();
    } catch (err) {
      log.error('Refresh modelli:', err);
    }
  }
  // The running model as the back end reports it now, on the rows last read.
  async function refreshStatus() {
    if (!models.length || !app.bridge.isNative()) return;
    try {
      draw(await readRuntimeStatus());
    } catch (err) {
      log.error('Refresh modelli:', err);
    }
  }
  const shown = () => !panel.hidden && app.models?.isOpen?.() !== false;

  // A control that goes off or away under the focus hands it to the row of the model in work, else
  // to the menu's trigger; answers the element that took it, if any.
  function handFocus(control) {
    if (document.activeElement !== control) return null;
    const holder = rows.row(work.modelInWork) ?? $('modelTrigger');
    holder?.focus();
    return holder;
  }

  function beginWork(id) {
    work.busy = true;
    work.modelInWork = id;
    draw();
    showBar(null);
  }
  async function endWork() {
    stopProgress();
    handFocus(cancelButton);
    work.busy = false;
    work.downloading = false;
    work.modelInWork = null;
    cancelButton.hidden = true;
    hideBar();
    // The rows are usable again at once; the listing, which hashes the model files, follows.
    draw();
    await refreshQuietly();
  }

  // An activation under way, as last drawn (its model id, or null), and the number of its changes;
  // `following` while one that the panel did not start itself is told in its status line.
  let drawnActivation = null;
  let activationChanges = 0;
  let following = false;
  /** Draws the rows, the status and the bar from the activation state, when it changed. */
  function follow() {
    const target = startingId();
    if (target === drawnActivation) return;
    drawnActivation = target;
    activationChanges += 1;
    draw();
    if (work.busy) return;
    if (target !== null) {
      following = true;
      setStatus(STARTING_TEXT, { passing: true });
      showBar(null);
    } else {
      hideBar();
    }
  }
  /** Tells how an activation that the panel did not start ended (`error` null: it succeeded). */
  function settled(error) {
    if (!following) return;
    following = false;
    if (work.busy) return;
    setStatus(error ? 'Avvio non riuscito: ' + errorMessage(error) : READY_TEXT);
    if (shown()) refreshStatus();
  }

  let opening = false;
  async function open() {
    panel.hidden = false;
    opening = true;
    try {
      app.models.openMenu();
    } finally {
      opening = false;
    }
    if (work.busy) return;
    if (!app.bridge.isNative()) {
      setStatus("Installazione disponibile soltanto nell'app desktop.");
      rows.clear();
      models = [];
      return;
    }
    // While a model starts, and once it has ended, the line tells of the start; the rows are read
    // meanwhile.
    const changes = activationChanges;
    const quiet = () => !work.busy && startingId() === null && activationChanges === changes;
    if (quiet()) setStatus('Verifica installazioni...', { passing: true });
    showBar(null);
    try {
      await refresh();
      if (quiet()) followStatus(IDLE_TEXT);
    } catch (err) {
      if (quiet()) followStatus('Impossibile verificare i modelli: ' + errorMessage(err));
    } finally {
      if (!work.busy && startingId() === null) hideBar();
    }
  }

  // The menu opened again over the panel: the rows show what the back end reports, not what they
  // showed before.
  function onMenuOpen() {
    if (!opening && !work.busy && shown()) refreshStatus();
  }

  async function start(id) {
    if (work.busy || !app.bridge.isNative()) return;
    if (isRequestActive()) {
      setStatus('Attendi la fine della richiesta AI.');
      return;
    }
    beginWork(id);
    setStatus(STARTING_TEXT, { passing: true });
    try {
      await activateManagedRuntime(id);
      setStatus(READY_TEXT);
    } catch (err) {
      setStatus('Avvio non riuscito: ' + errorMessage(err));
    } finally {
      await endWork();
    }
  }

  const { install, cancel } = createDownload(app.bridge, work, {
    setStatus,
    followStatus,
    showBar,
    stopProgress,
    onProgress,
    cancelButton,
    handFocus,
    beginWork,
    endWork,
    activateManagedRuntime,
    isRequestActive,
    log,
  });

  addModel.addEventListener('click', open);
  manageModels.addEventListener('click', open);
  cancelButton.addEventListener('click', cancel);

  return {
    open,
    refresh,
    start,
    install,
    cancel,
    onMenuOpen,
    follow,
    settled,
    isBusy: () => work.busy,
    element: panel,
  };
}
