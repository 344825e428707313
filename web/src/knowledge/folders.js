// Folder actions of the Knowledge: add, pick, re-index, activate or deactivate, remove, and the list
// of a folder's indexed files. No DOM: the views, the toast, the confirmation and the storage are
// handed in, so the rules run in tests as they run in the page.
//
// Each folder carries a run generation. A run only replaces the folder's index and status while it
// is still the newest run of a folder that still exists; an older run that ends late, or a run of a
// folder removed meanwhile, changes nothing.
import { createId, sourceTokenFor } from '../core/ids.js';
import { SupersededRun } from './indexer.js';

export const MSG_BUSY_EDIT = 'Interrompi la richiesta prima di modificare Knowledge';
export const MSG_BUSY_REMOVE = 'Interrompi la richiesta prima di rimuovere Knowledge';
export const MSG_BUSY_REINDEX = 'Interrompi la richiesta prima di aggiornare Knowledge';
export const NAME_MAX = 60;

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomSuffix(random) {
  let s = '';
  for (let i = 0; i < 3; i++) s += BASE36[Math.floor(random() * 36) % 36];
  return s;
}

/** The last non-empty component of a path, cut to the name limit. */
export function folderNameFromPath(path) {
  const parts = String(path ?? '')
    .split(/[/\\]/)
    .filter((p) => p.length > 0);
  return (parts[parts.length - 1] ?? '').slice(0, NAME_MAX);
}

/** The toast after a run with toasts: one line for a ready folder, one for an empty one. */
export function indexingToast(result) {
  const errors = result.readErrors.length;
  if (result.fileCount > 0) {
    const parts = ['Indicizzati ' + result.fileCount + ' file'];
    const unsupported = result.unsupportedFiles + result.unsupportedContainers;
    if (unsupported > 0) parts.push(unsupported + ' non supportati ignorati');
    if (errors > 0) parts.push(errors + ' elementi non leggibili');
    if (result.preservedPrevious > 0) parts.push(result.preservedPrevious + ' indici precedenti conservati');
    if (result.tableWarnings.length > 0) {
      parts.push(result.tableWarnings.length + ' Word indicizzati senza estrazione tabellare avanzata');
    }
    return parts.join(' · ');
  }
  return errors > 0
    ? 'Nessun file indicizzato · verifica gli elementi non leggibili'
    : 'Nessun documento supportato leggibile trovato';
}

const collator = new Intl.Collator('it', { sensitivity: 'base' });

// The folders' index runs, with the run generation of each folder. `context` gives the folder
// lookup, saving, drawing, the toast, the indexer and store, the log, the clock and whether a
// request is busy.
function createIndexRuns({ find, save, render, toast, indexer, store, log, now, isRequestPhaseBusy }) {
  const generations = new Map();

  async function reindexFolder(folder, { silent = false } = {}) {
    const id = typeof folder === 'string' ? folder : folder?.id;
    if (isRequestPhaseBusy()) {
      if (!silent) toast(MSG_BUSY_REINDEX);
      return;
    }
    const entry = find(id);
    if (!entry) return;
    const generation = (generations.get(id) ?? 0) + 1;
    generations.set(id, generation);
    const isCurrent = () => generations.get(id) === generation && find(id) !== undefined;

    entry.status = 'indexing';
    entry.errorCode = null;
    entry.updatedAt = now();
    save();
    render();
    if (!silent) toast('Indicizzazione in corso…');

    let result;
    try {
      result = await indexer.index(entry, { isCurrent });
    } catch (err) {
      // A newer run, or the removal, owns the entry now.
      if (err instanceof SupersededRun || !isCurrent()) return;
      log.error('Errore indicizzazione Knowledge:', err);
      const current = find(id);
      const kept = store.listBySource(id).length;
      current.status = kept > 0 ? 'ready' : 'error';
      current.files = kept;
      current.errorCode = 'INDEXING_ERROR';
      current.updatedAt = now();
      save();
      render();
      if (!silent) {
        toast(kept > 0 ? 'Aggiornamento non riuscito · indice precedente conservato' : 'Indicizzazione non riuscita');
      }
      return;
    }
    const current = find(id);
    if (!current) return;
    const at = now();
    current.files = result.fileCount;
    current.status = result.fileCount > 0 ? 'ready' : 'empty';
    current.lastIndexedAt = at;
    current.updatedAt = at;
    current.errorCode = result.readErrors.length > 0 ? 'PARTIAL_READ_ERROR' : null;
    save();
    render();
    if (!silent) toast(indexingToast(result));
  }

  return { reindexFolder, forget: (id) => generations.delete(id) };
}

// A new folder entry, its token made unique among the folders of `knowledge`.
function newFolderEntry({ name, path, scope }, knowledge, now, random) {
  let token = sourceTokenFor(name);
  if (knowledge.some((e) => e.sourceToken === token)) token += '_' + randomSuffix(random);
  return {
    id: createId('k', now(), random()),
    name,
    path,
    scope: scope === 'flat' ? 'flat' : 'recursive',
    status: 'indexing',
    files: 0,
    active: true,
    updatedAt: now(),
    lastIndexedAt: null,
    errorCode: null,
    sourceToken: token,
  };
}

// What the files dialog shows for the folder `entry` (or none) with the documents `documents`.
function folderFilesView(entry, documents) {
  const docs = documents
    .filter((d) => typeof d.id === 'string' && typeof d.title === 'string')
    .map((d) => ({
      id: d.id,
      title: d.title,
      relativePath: d.relativePath || d.title,
      format: d.meta?.formato || 'Documento',
    }))
    .sort((a, b) => collator.compare(a.relativePath, b.relativePath));
  return {
    title: 'File · ' + (entry?.name ?? ''),
    summary: docs.length
      ? docs.length + ' documenti disponibili nell\'indice locale. Selezionane uno per leggerlo nell\'Inspector.'
      : 'Nessun documento disponibile nell\'indice di questa fonte. ' +
        'Se necessario, usa Aggiorna nella gestione conoscenza.',
    documents: docs,
  };
}

/**
 * deps: state (PageState), saveFolders(list), saveFavorites(set), store, indexer, toast(text),
 * render(), confirm(text) → bool, selectFolder({recursive}), isRequestActive(),
 * isRequestPhaseBusy(), log, now(), random().
 */
export function createKnowledgeFolders(deps) {
  const {
    state,
    saveFolders,
    saveFavorites = async () => {},
    store,
    indexer,
    toast,
    render = () => {},
    confirm = () => true,
    selectFolder,
    isRequestActive,
    isRequestPhaseBusy,
    log = console,
    now = () => Date.now(),
    random = Math.random,
  } = deps;
  const find = (id) => state.knowledge.find((e) => e.id === id);
  const save = () => saveFolders(state.knowledge);
  const runs = createIndexRuns({ find, save, render, toast, indexer, store, log, now, isRequestPhaseBusy });
  const reindexFolder = runs.reindexFolder;

  /** Asks the shell for a folder: {path, suggestedName} or null. */
  async function pickFolder({ recursive = true } = {}) {
    if (isRequestActive()) {
      toast(MSG_BUSY_EDIT);
      return null;
    }
    let chosen;
    try {
      chosen = await selectFolder({ recursive });
    } catch {
      toast('Selezione cartella disponibile nell\'app desktop');
      return null;
    }
    if (typeof chosen !== 'string' || chosen === '') return null;
    return { path: chosen, suggestedName: folderNameFromPath(chosen) };
  }

  /** Creates the entry (first in the list) and saves it; answers it, or null when refused. */
  function addFolder({ name, path, scope }) {
    if (isRequestActive()) {
      toast(MSG_BUSY_EDIT);
      return null;
    }
    const n = String(name ?? '').trim();
    const p = String(path ?? '').trim();
    if (!n || !p) {
      toast('Seleziona una cartella e assegna un nome');
      return null;
    }
    const entry = newFolderEntry({ name: n, path: p, scope }, state.knowledge, now, random);
    state.knowledge.unshift(entry);
    save();
    return entry;
  }

  /** Flips `active`; an activated folder is re-indexed silently. */
  async function toggleFolder(id) {
    if (isRequestPhaseBusy()) {
      toast(MSG_BUSY_EDIT);
      return;
    }
    const entry = find(id);
    if (!entry) return;
    entry.active = !entry.active;
    entry.updatedAt = now();
    save();
    render();
    if (entry.active) {
      toast('Cartella attivata · aggiornamento indice');
      await reindexFolder(id, { silent: true });
    } else {
      toast('Cartella disattivata');
    }
  }

  /** Removes the entry and its documents from the page; the back end keeps its caches. */
  async function removeFolder(id) {
    if (isRequestPhaseBusy()) {
      toast(MSG_BUSY_REMOVE);
      return false;
    }
    const entry = find(id);
    if (!entry) return false;
    if (!(await confirm('Rimuovere la cartella “' + entry.name + '”?'))) return false;
    state.knowledge = state.knowledge.filter((e) => e.id !== id);
    runs.forget(id);
    state.favoriteToolIds?.delete?.(entry.sourceToken);
    store.clearSource(id);
    save();
    saveFavorites(state.favoriteToolIds);
    render();
    toast('Cartella rimossa');
    return true;
  }

  /** What the files dialog shows for one folder. */
  function folderFiles(id) {
    return folderFilesView(find(id), store.listBySource(id));
  }

  return { reindexFolder, pickFolder, addFolder, toggleFolder, removeFolder, folderFiles };
}
