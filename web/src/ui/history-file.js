// Export of the open conversation or of the whole history as a JSON download, and import of such
// files through the hidden file input. Import merges: nothing already in the list is replaced.
import { $ } from './dom.js';
import {
  MAX_IMPORT_BYTES,
  conversationFileName,
  exportParts,
  exportText,
  historyFileName,
  importPieces,
  mergePrepared,
  notSavedMessage,
} from '../core/history-file.js';
import { LONG_TOAST_MS } from '../core/state.js';
import { runSliced } from '../knowledge/slices.js';
import { errorMessage } from '../core/errors.js';

class ReadFailure extends Error {}

const withObject = (text) => ({ conversation: JSON.parse(text), text });

// Prepared here, a slice at a time.
function* prepareHere(text) {
  const imported = [];
  for (const piece of importPieces(text)) {
    imported.push(withObject(piece));
    yield;
  }
  return imported;
}

async function prepareInPage(file) {
  let text;
  try {
    text = await file.text();
  } catch (err) {
    throw new ReadFailure(errorMessage(err));
  }
  return runSliced(prepareHere(text));
}

// The file's conversations, each with its compact JSON text. A worker prepares them and sends them
// in batches, each parsed back here as it arrives; where no worker can run, the page does it all.
export function prepareFile(file) {
  if (typeof Worker !== 'function') return prepareInPage(file);
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(new URL('../core/history-import-worker.js', import.meta.url), { type: 'module' });
    } catch {
      resolve(prepareInPage(file));
      return;
    }
    const imported = [];
    worker.onmessage = ({ data }) => {
      if (!data.ok) {
        worker.terminate();
        reject(data.stage === 'read' ? new ReadFailure(data.message) : new Error(data.message));
        return;
      }
      for (const text of data.pieces) imported.push(withObject(text));
      if (data.done) {
        worker.terminate();
        resolve(imported);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      worker.terminate();
      resolve(prepareInPage(file));
    };
    worker.postMessage({ file });
  });
}

// A download of generated data (the pieces of its text). Inside the shell, which saves it, `watch`
// (callback -> its unlisten function) hears how each download ended, and the answer is that end:
// {ok: true, path} once the file stands in the download folder, or {ok: false, error}. Without a
// watch (a plain browser, which tells nothing) the answer is {ok: true} as soon as it is offered.
export async function downloadJson(parts, fileName, { doc = document, watch = null } = {}) {
  const url = URL.createObjectURL(new Blob(parts, { type: 'application/json' }));
  let ended = null;
  let unlisten = null;
  if (watch) {
    let settle;
    ended = new Promise((resolve) => (settle = resolve));
    try {
      unlisten = await watch((outcome) => {
        if (outcome?.uri === url) settle(outcome);
      });
    } catch {
      ended = null;
    }
  }
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  if (!ended) {
    URL.revokeObjectURL(url);
    return { ok: true };
  }
  // The data stays at its address until the shell has taken it.
  const outcome = await ended;
  unlisten?.();
  URL.revokeObjectURL(url);
  return outcome.ok === true ? { ok: true, path: outcome.path } : { ok: false, error: String(outcome.error ?? '') };
}

// prepare: the file -> its conversations as {conversation, text} (tests pass their own);
// download: as downloadJson (tests pass their own).
// What it draws after an import: the history list and the open conversation. The bridge only in the
// desktop app, which tells where a download went.
export function createHistoryFile(
  { state, log = console, toast, bridge, storage, history, conversationView },
  { prepare = prepareFile, download = null } = {},
) {
  const save =
    download ??
    ((parts, fileName) =>
      downloadJson(parts, fileName, {
        watch: bridge?.isNative?.() ? (callback) => bridge.onDownloadFinished(callback) : null,
      }));

  // The notice comes when the file is in place, or says why it is not.
  async function offer(parts, fileName, done) {
    const outcome = await save(parts, fileName);
    if (outcome.ok) {
      toast(done);
      return;
    }
    log.error('Errore esportazione:', outcome.error);
    toast('Esportazione non riuscita: ' + (outcome.error || 'file non salvato'), { ms: LONG_TOAST_MS });
  }

  async function exportConversation() {
    const conv = state.conversations.find((c) => c.id === state.activeId);
    if (!conv || !conv.messages.length) {
      toast('Nessuna conversazione da esportare');
      return;
    }
    const now = Date.now();
    await offer(
      [exportText('conversation', conv, now)],
      conversationFileName(conv.title, now),
      'Conversazione esportata',
    );
  }

  async function exportHistory() {
    if (!state.conversations.length) {
      toast('Cronologia vuota');
      return;
    }
    const now = Date.now();
    await offer(exportParts('conversations', state.conversations, now), historyFileName(now), 'Cronologia esportata');
  }

  const invalid = (err) => {
    log.error('Errore import:', err);
    toast('File non valido');
  };

  async function importHistory(file) {
    if (!file) return;
    if (file.size > MAX_IMPORT_BYTES) {
      invalid(new Error('File di ' + file.size + ' byte oltre il limite di ' + MAX_IMPORT_BYTES));
      return;
    }
    let imported;
    try {
      imported = await prepare(file);
    } catch (err) {
      if (err instanceof ReadFailure) {
        log.error('Errore lettura file:', err);
        toast('Errore lettura file');
      } else {
        invalid(err);
      }
      return;
    }
    // From here to the write nothing waits, so what is written is the page's list as it stands now
    // (a request may have added to it meanwhile). A failed write puts the previous list back: the
    // file was good, the page's storage could not take it.
    const merged = mergePrepared(state.conversations, imported);
    const previous = state.conversations;
    state.conversations = merged.list;
    if (!(await storage.conversations.saveText(merged.text))) {
      if (state.conversations === merged.list) state.conversations = previous;
      toast(notSavedMessage(storage.conversations.lastError));
      return;
    }
    const opened = state.activeId === null && merged.list.length > 0;
    if (opened) state.activeId = merged.list[0].id;
    history.draw();
    // An import leaves an open conversation as it was, so only a newly opened one is drawn (a running
    // request keeps drawing its answer into the one on screen).
    if (opened) conversationView.draw();
    toast(merged.count + ' conversazione/i importata/e');
  }

  function chooseImportFile() {
    $('importFile').click();
  }

  function attach() {
    const input = $('importFile');
    $('exportChat').addEventListener('click', exportConversation);
    $('exportAll').addEventListener('click', exportHistory);
    $('importBtn').addEventListener('click', chooseImportFile);
    input.addEventListener('change', () => {
      const file = input.files?.[0] ?? null;
      // Cleared at once, so that choosing the same file again fires again.
      input.value = '';
      importHistory(file);
    });
  }

  return { exportConversation, exportHistory, importHistory, chooseImportFile, attach };
}
