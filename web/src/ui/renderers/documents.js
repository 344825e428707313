// Minimal document view in the right panel and the knowledge folder list of the sidebar; the
// knowledge and viewer modules replace these through the app's hooks.
import { $, el, clear } from '../dom.js';
import { highlightPieces } from '../../knowledge/highlight.js';
import { statusLabel } from '../../chat/directives.js';

export function textWithHighlight(text, highlight) {
  return highlightPieces(text, highlight).map((p) => (p.mark ? el('mark', {}, p.text) : document.createTextNode(p.text)));
}

export function createDocumentView(app) {
  return async function openDocument(ref) {
    const docId = typeof ref === 'object' && ref ? ref.docId : null;
    const doc = docId ? await app.store.get(docId) : null;
    const panels = $('dvPanels');
    clear(panels);
    clear($('dvBadges'));
    clear($('dvEvidenceTabs'));
    if (!doc) {
      $('dvTitle').textContent = 'Documento non disponibile';
      panels.append(el('p', { class: 'empty-note' }, 'Il documento non è indicizzato in questa sessione.'));
    } else {
      $('dvTitle').textContent = doc.title;
      for (const value of Object.values(doc.meta ?? {})) $('dvBadges').append(el('span', { class: 'badge' }, String(value)));
      const body = el('div', { class: 'doc-text' }, textWithHighlight(doc.fullText, ref.highlight));
      panels.append(body);
      requestAnimationFrame(() => body.querySelector('mark')?.scrollIntoView({ block: 'center' }));
    }
    app.layout.showDocViewer();
  };
}

export function drawKnowledgeList(app) {
  const list = $('knowledgeList');
  clear(list);
  const folders = app.state.knowledge;
  $('knowledgeEmpty').hidden = folders.length > 0;
  const action = (text, title, fn) => el('button', { class: 'icon-btn icon-small', type: 'button', title, 'aria-label': title, onclick: fn }, text);
  for (const f of folders) {
    const inactive = f.active === false;
    list.append(
      el('div', { class: 'knowledge-item' + (inactive ? ' inactive' : ''), title: f.path },
        el('span', { class: 'status-dot dot-' + f.status, 'aria-hidden': 'true' }),
        el('div', { class: 'knowledge-main' },
          el('div', { class: 'knowledge-name' }, f.name),
          el('div', { class: 'knowledge-meta' }, statusLabel(f.status) + ' · ' + f.files + ' file')),
        el('div', { class: 'knowledge-actions' },
          action('▤', 'Vedi file indicizzati', () => app.hooks.showFolderFiles(f.id)),
          action('↻', 'Aggiorna', () => app.hooks.reindexFolder(f.id)),
          action(inactive ? '+' : '−', inactive ? 'Attiva' : 'Disattiva', () => app.folders.toggleFolder(f.id)),
          action('×', 'Rimuovi', () => app.folders.removeFolder(f.id))),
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
        el('button', { class: 'link-btn', type: 'button', onclick: () => app.hooks.showFolderFiles(f.id) }, 'File')),
    );
  }
}
