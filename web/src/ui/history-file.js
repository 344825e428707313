// Export of the open conversation or of the whole history as a JSON download, and import of such
// files through the hidden file input. Import merges: nothing already in the list is replaced.
import { $ } from './dom.js';
import {
  MAX_IMPORT_BYTES,
  conversationFileName,
  exportText,
  historyFileName,
  mergePrepared,
  prepareImport,
} from '../core/history-file.js';
import { runSliced } from '../knowledge/slices.js';

class ReadFailure extends Error {}

async function prepareHere(file) {
  let text;
  try {
    text = await file.text();
  } catch (err) {
    throw new ReadFailure(String(err?.message ?? err));
  }
  return prepareImport(text);
}

// The file's conversations as compact JSON texts, prepared in a worker; where no worker can run, here.
export function prepareFile(file) {
  if (typeof Worker !== 'function') return prepareHere(file);
  return new Promise((resolve, reject) => {
    let worker;
    try {
      worker = new Worker(new URL('../core/history-import-worker.js', import.meta.url), { type: 'module' });
    } catch {
      resolve(prepareHere(file));
      return;
    }
    worker.onmessage = ({ data }) => {
      worker.terminate();
      if (data.ok) resolve(data.pieces);
      else reject(data.stage === 'read' ? new ReadFailure(data.message) : new Error(data.message));
    };
    worker.onerror = (event) => {
      event.preventDefault?.();
      worker.terminate();
      resolve(prepareHere(file));
    };
    worker.postMessage({ file });
  });
}

// The prepared texts back into objects, yielding between them (a large history is many megabytes).
function* parsePieces(pieces) {
  const imported = [];
  for (const text of pieces) {
    imported.push({ conversation: JSON.parse(text), text });
    yield;
  }
  return imported;
}

// A download of generated data: the web view saves it (inside the shell, the shell does).
export function downloadJson(text, fileName, doc = document) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

// prepare: the file -> its conversations as JSON texts (tests pass their own).
export function createHistoryFile(app, { prepare = prepareFile } = {}) {
  const { state } = app;
  const log = app.log ?? console;

  function exportConversation() {
    const conv = state.conversations.find((c) => c.id === state.activeId);
    if (!conv || !conv.messages.length) {
      app.toast('Nessuna conversazione da esportare');
      return;
    }
    const now = Date.now();
    downloadJson(exportText('conversation', conv, now), conversationFileName(conv.title, now));
    app.toast('Conversazione esportata');
  }

  function exportHistory() {
    if (!state.conversations.length) {
      app.toast('Cronologia vuota');
      return;
    }
    const now = Date.now();
    downloadJson(exportText('conversations', state.conversations, now), historyFileName(now));
    app.toast('Cronologia esportata');
  }

  const invalid = (err) => {
    log.error('Errore import:', err);
    app.toast('File non valido');
  };

  async function importHistory(file) {
    if (!file) return;
    if (file.size > MAX_IMPORT_BYTES) {
      invalid(new Error('File di ' + file.size + ' byte oltre il limite di ' + MAX_IMPORT_BYTES));
      return;
    }
    let pieces;
    try {
      pieces = await prepare(file);
    } catch (err) {
      if (err instanceof ReadFailure) {
        log.error('Errore lettura file:', err);
        app.toast('Errore lettura file');
      } else {
        invalid(err);
      }
      return;
    }
    const imported = await runSliced(parsePieces(pieces));
    // From here to the write nothing waits, so what is written is the page's list as it stands now
    // (a request may have added to it meanwhile). A failed write puts the previous list back.
    const merged = mergePrepared(state.conversations, imported);
    const previous = state.conversations;
    state.conversations = merged.list;
    if (!(await app.storage.conversations.saveText(merged.text))) {
      if (state.conversations === merged.list) state.conversations = previous;
      invalid(new Error('Salvataggio della cronologia importata non riuscito'));
      return;
    }
    const opened = state.activeId === null && merged.list.length > 0;
    if (opened) state.activeId = merged.list[0].id;
    app.history.draw();
    // An import leaves an open conversation as it was, so only a newly opened one is drawn (a running
    // request keeps drawing its answer into the one on screen).
    if (opened) app.conversationView.draw();
    app.toast(merged.count + ' conversazione/i importata/e');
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
