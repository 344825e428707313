// The knowledge folder list of the sidebar and the active sources of the inspector.
import { $, el, clear } from '../dom.js';
import { statusLabel } from '../../chat/directives.js';

// state.knowledge is drawn; folders toggles and removes; showFolderFiles(id) and reindexFolder(id)
// open a folder's files and index it again.
export function drawKnowledgeList({ state, folders: actions, showFolderFiles, reindexFolder }) {
  const list = $('knowledgeList');
  clear(list);
  const folders = state.knowledge;
  $('knowledgeEmpty').hidden = folders.length > 0;
  const action = (text, title, fn) => el(
    'button',
    { class: 'icon-btn icon-small', type: 'button', title, 'aria-label': title, onclick: fn },
    text,
  );
  for (const f of folders) {
    const inactive = f.active === false;
    list.append(
      el('div', { class: 'knowledge-item' + (inactive ? ' inactive' : ''), title: f.path },
        el('span', { class: 'status-dot dot-' + f.status, 'aria-hidden': 'true' }),
        el('div', { class: 'knowledge-main' },
          el('div', { class: 'knowledge-name', title: f.name }, f.name),
          el('div', { class: 'knowledge-meta' }, statusLabel(f.status) + ' · ' + f.files + ' file')),
        el('div', { class: 'knowledge-actions' },
          action('▤', 'Vedi file indicizzati', () => showFolderFiles(f.id)),
          action('↻', 'Aggiorna', () => reindexFolder(f.id)),
          action(inactive ? '+' : '−', inactive ? 'Attiva' : 'Disattiva', () => actions.toggleFolder(f.id)),
          action('×', 'Rimuovi', () => actions.removeFolder(f.id))),
      ),
    );
  }
  const sources = $('inspectorSources');
  clear(sources);
  const active = folders.filter((f) => f.active !== false);
  if (!active.length) sources.append(el('p', { class: 'small muted' }, 'Nessuna fonte attiva.'));
  for (const f of active) {
    sources.append(
      el('div', { class: 'source-chip' },
        el('span', { class: 'status-dot dot-' + f.status, 'aria-hidden': 'true' }),
        el('span', { class: 'source-name' }, f.name),
        el('span', { class: 'small' }, f.files + ' file'),
        el('button', { class: 'link-btn', type: 'button', onclick: () => showFolderFiles(f.id) }, 'File')),
    );
  }
}
