// The settings dialog: theme, the diagnostics text for testers (collected fresh at every opening,
// refresh and copy) and the chat-history actions.
import { $ } from '../dom.js';
import { openDialog, closeDialog, closeOnBackdrop } from './dialogs.js';

// Writes `text` to the clipboard; where the clipboard interface is missing or refuses, selects it in
// a hidden read-only field and uses the copy command. Throws when neither works.
export async function copyText(text, { nav = navigator, doc = document } = {}) {
  try {
    if (typeof nav?.clipboard?.writeText !== 'function') throw new Error('Appunti non disponibili');
    await nav.clipboard.writeText(text);
    return;
  } catch (err) {
    const field = doc.createElement('textarea');
    field.value = text;
    field.readOnly = true;
    field.setAttribute('aria-hidden', 'true');
    field.className = 'visually-hidden';
    doc.body.append(field);
    try {
      field.select();
      if (!doc.execCommand('copy')) throw err;
    } finally {
      field.remove();
    }
  }
}

// diagnostics (collect, toText), history (clearHistory), historyFile (the export and import of the
// history), toast(text), log.
export function createSettings({ diagnostics, history, historyFile, toast, log = console }) {
  const modal = $('settingsModal');
  const opener = $('settingsBtn');
  const closeButton = $('closeSettings');
  const text = $('betaDiagnosticsText');
  let collecting = null;

  // Collects into the shown text; answers the text, or '' when the collection failed.
  function collectDiagnostics() {
    if (collecting) return collecting;
    text.textContent = 'Raccolta diagnostica…';
    collecting = (async () => {
      try {
        const snapshot = await diagnostics.collect();
        const body = diagnostics.toText(snapshot);
        text.textContent = body;
        return body;
      } catch (err) {
        log.error('Errore diagnostica:', err);
        text.textContent = 'Diagnostica non disponibile.';
        return '';
      } finally {
        collecting = null;
      }
    })();
    return collecting;
  }

  function open() {
    openDialog(modal, closeButton);
    return collectDiagnostics();
  }
  function close() {
    closeDialog(modal);
    opener.focus();
  }

  async function copyDiagnostics() {
    const body = await collectDiagnostics();
    if (!body) {
      toast('Diagnostica non disponibile');
      return false;
    }
    try {
      await copyText(body);
      toast('Diagnostica copiata');
      return true;
    } catch (err) {
      log.error('Errore copia diagnostica:', err);
      toast('Impossibile copiare la diagnostica');
      return false;
    }
  }

  opener.addEventListener('click', open);
  closeButton.addEventListener('click', close);
  closeOnBackdrop(modal, close);
  // Escape closes a native dialog by itself; every way of closing gives the focus back.
  modal.addEventListener('close', () => opener.focus());

  $('refreshDiagnostics').addEventListener('click', collectDiagnostics);
  $('copyDiagnostics').addEventListener('click', copyDiagnostics);
  $('modalExportChat').addEventListener('click', async () => {
    await historyFile.exportConversation();
    close();
  });
  $('modalExportAll').addEventListener('click', async () => {
    await historyFile.exportHistory();
    close();
  });
  $('modalImport').addEventListener('click', () => historyFile.chooseImportFile());
  $('modalClearAll').addEventListener('click', async () => {
    await history.clearHistory();
    close();
  });

  return { open, close, collectDiagnostics, copyDiagnostics };
}
