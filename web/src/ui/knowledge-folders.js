// The knowledge dialog (adding folders, the list of folders) and the files dialog of one folder,
// drawn over the folder actions (knowledge/folders.js). The sidebar and inspector lists are the
// page's own; they reach these dialogs through what the installation answers.
import { statusLabel } from '../chat/directives.js';
import { $, el, clear } from './dom.js';
import { openDialog, closeDialog, closeOnBackdrop } from './modals/dialogs.js';
import { afterPaint } from './viewer/after-paint.js';
import './knowledge-folders.css';

// The form of the knowledge dialog: name, folder and scope of a new folder, and the list of the
// folders. `renderKnowledge()` draws the page's lists; `closeManager()` closes the dialog.
function buildKnowledgeForm(modal, folders, { renderKnowledge, closeManager }) {
  $('knowledgeModalTitle').textContent = 'Gestione conoscenza';
  const name = el(
    'input',
    { id: 'folderName', type: 'text', maxlength: '60', autocomplete: 'off', placeholder: 'Es. Contratti 2024' },
  );
  const path = el(
    'input',
    { id: 'folderPath', type: 'text', readonly: true, placeholder: 'Nessuna cartella selezionata' },
  );
  const scope = el(
    'select',
    { id: 'folderScope' },
    el('option', { value: 'recursive' }, 'Ricorsivo — sottocartelle incluse'),
    el('option', { value: 'flat' }, 'Solo livello corrente'),
  );
  const choose = el(
    'button',
    { id: 'chooseKnowledgeFolder', class: 'btn btn-ghost btn-small', type: 'button' },
    'Scegli cartella…',
  );
  const cancel = el('button', { id: 'cancelKnowledge', class: 'btn btn-ghost', type: 'button' }, 'Annulla');
  const confirm = el(
    'button',
    { id: 'confirmKnowledge', class: 'btn btn-primary', type: 'button' },
    'Aggiungi e indicizza',
  );
  const list = el('div', { id: 'knowledgeModalList', class: 'k-modal-list' });
  const body = $('knowledgeModalBody');
  clear(body);
  body.append(
    el('div', { class: 'k-form' },
      el('label', { for: 'folderName' }, 'Nome della fonte'),
      name,
      el('label', { for: 'folderPath' }, 'Cartella'),
      el('div', { class: 'k-path-row' }, path, choose),
      el('label', { for: 'folderScope' }, 'Ambito'),
      scope,
      el('p', { class: 'k-hint' }, 'Formati beta supportati: TXT, MD e Markdown.'),
      el('div', { class: 'k-actions' }, cancel, confirm),
    ),
    el('h3', { class: 'k-subhead' }, 'Cartelle collegate'),
    list,
  );
  choose.addEventListener('click', async () => {
    const picked = await folders.pickFolder({ recursive: scope.value !== 'flat' });
    if (!picked) return;
    path.value = picked.path;
    if (!name.value.trim()) name.value = picked.suggestedName;
  });
  confirm.addEventListener('click', async () => {
    const entry = folders.addFolder({ name: name.value, path: path.value, scope: scope.value });
    if (!entry) return;
    name.value = '';
    path.value = '';
    renderKnowledge();
    closeManager();
    await folders.reindexFolder(entry.id);
  });
  cancel.addEventListener('click', () => closeManager());
  closeOnBackdrop(modal, () => closeManager());
  modal.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeManager();
  });
  return { name, path, scope, list };
}

// The rows of the files dialog, one button per document; `onOpen(doc)` opens one.
function fileRows(documents, onOpen) {
  const rows = el('div', { class: 'k-files' });
  for (const d of documents) {
    const row = el(
      'button',
      { class: 'k-file', type: 'button', title: d.relativePath },
      el('span', { class: 'k-file-title' }, d.title),
      el('span', { class: 'k-file-meta' }, d.format + ' · ' + d.relativePath),
    );
    row.addEventListener('click', () => onOpen(d));
    rows.append(row);
  }
  return rows;
}

/**
 * Puts the dialogs in place; answers what opens them and `drawList()`, which redraws the dialog's
 * list of folders. renderKnowledge() draws every list of folders, the dialog's too; openDocument(ref,
 * options) shows a document in the viewer.
 */
export function installKnowledgeFolders({ state, folders, renderKnowledge, openDocument }) {
  const modal = $('knowledgeModal');
  const filesModal = $('knowledgeFilesModal');
  const form = buildKnowledgeForm(modal, folders, { renderKnowledge, closeManager });
  let returnToManager = false;

  function openManager() {
    drawModalList();
    openDialog(modal, form.name);
  }

  function closeManager() {
    closeDialog(modal);
    $('addKnowledgeBtn')?.focus();
  }

  function showFolderFiles(id, fromManager = false) {
    const listing = folders.folderFiles(id);
    returnToManager = fromManager;
    if (fromManager) closeDialog(modal);
    $('knowledgeFilesTitle').textContent = listing.title;
    const body = $('knowledgeFilesBody');
    clear(body);
    const close = el(
      'button',
      { id: 'closeKnowledgeFiles', class: 'btn btn-ghost btn-small', type: 'button' },
      'Chiudi',
    );
    close.addEventListener('click', () => closeFiles(true));
    body.append(el('p', { class: 'k-summary' }, listing.summary));
    const rows = fileRows(listing.documents, (d) => {
      closeFiles(false);
      // The whole window is painted again without the dialog's backdrop: the viewer is built in a
      // task of its own after that frame, behind what the page had already queued, so that neither
      // waits for the other, and then takes the focus. The dialog has given the focus back to the
      // control that opened it, in the sidebar: it leaves that control in this task, with the
      // frame that repaints the whole window anyway; leaving it in the viewer's first frame made
      // that frame half as long again. Should the document not open, the control has it back.
      const opener = document.activeElement;
      opener?.blur();
      afterPaint(async () => {
        const shown = await openDocument({ docId: d.id }, { focus: true });
        const unfocused = !document.activeElement || document.activeElement === document.body;
        if (!shown && unfocused && opener?.isConnected) opener.focus({ preventScroll: true });
      });
    });
    body.append(rows, el('div', { class: 'k-actions' }, close));
    openDialog(filesModal, close);
  }

  function closeFiles(mayReturn) {
    closeDialog(filesModal);
    if (mayReturn && returnToManager) openManager();
    returnToManager = false;
  }
  closeOnBackdrop(filesModal, () => closeFiles(true));
  filesModal.addEventListener('cancel', (e) => {
    e.preventDefault();
    closeFiles(true);
  });

  function drawModalList() {
    const list = form.list;
    clear(list);
    if (!state.knowledge.length) list.append(el('p', { class: 'empty-note' }, 'Nessuna cartella collegata.'));
    for (const f of state.knowledge) {
      const action = (text, onClick) => {
        const b = el('button', { class: 'btn btn-ghost btn-small', type: 'button' }, text);
        b.addEventListener('click', onClick);
        return b;
      };
      list.append(
        el('div', { class: 'k-modal-row', dataset: { folderId: f.id } },
          el('div', { class: 'k-modal-text' },
            el('div', { class: 'knowledge-name' }, f.name),
            el('div', { class: 'knowledge-meta' }, f.path + ' · ' + f.files + ' file · ' + statusLabel(f.status)),
          ),
          el('div', { class: 'k-modal-buttons' },
            action('Vedi file', () => showFolderFiles(f.id, true)),
            action('Aggiorna', () => folders.reindexFolder(f.id)),
            action('Rimuovi', () => folders.removeFolder(f.id)),
          ),
        ),
      );
    }
  }

  return { showFolderFiles, openManager, drawList: drawModalList };
}
