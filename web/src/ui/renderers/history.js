// The history list and the operations on whole conversations.
import { $, el } from '../dom.js';
import { conversationMatches, dayLabel, timeLabel, newConversationRecord } from '../../core/conversations.js';
import { isRequestActive, isRequestPhaseBusy } from '../../core/state.js';

// One conversation of the list: a click or Enter opens it, its × button deletes it.
function historyItem(c, current, { onOpen, onDelete }) {
  const item = el('div', {
    class: 'history-item' + (current ? ' is-current' : ''),
    role: 'listitem button',
    tabindex: 0,
    'aria-current': current ? 'true' : null,
    dataset: { id: c.id },
  },
    el('div', { class: 'history-main' },
      el(
        'div',
        { class: 'history-title' },
        el('span', { class: 'history-title-text' }, c.title),
        el('time', {}, timeLabel(c.updatedAt)),
      ),
      el('div', { class: 'history-preview' }, c.preview || 'Nessun messaggio'),
    ),
  );
  const del = el(
    'button',
    { class: 'history-delete', type: 'button', title: 'Elimina', 'aria-label': 'Elimina ' + c.title },
    '×',
  );
  del.addEventListener('click', (e) => {
    e.stopPropagation();
    onDelete(c.id);
  });
  item.append(del);
  item.addEventListener('click', () => onOpen(c.id));
  item.addEventListener('keydown', (e) => {
    if (e.target !== item) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpen(c.id);
    }
  });
  return item;
}

export function createHistory(app) {
  const list = $('historyList');
  const empty = $('historyEmpty');
  const search = $('historySearch');

  function draw() {
    const { state } = app;
    const shown = state.conversations
      .filter((c) => conversationMatches(c, search.value))
      .sort((a, b) => b.updatedAt - a.updatedAt);
    for (const node of [...list.children]) if (node !== empty) node.remove();
    empty.hidden = shown.length > 0;
    let group = null;
    let groupLabel = null;
    for (const c of shown) {
      const label = dayLabel(c.updatedAt);
      if (label !== groupLabel) {
        groupLabel = label;
        group = el(
          'div',
          { class: 'history-group', role: 'list', 'aria-label': label },
          el('div', { class: 'history-day' }, label),
        );
        list.append(group);
      }
      const item = historyItem(c, c.id === state.activeId, { onOpen: openConversation, onDelete: deleteConversation });
      group.append(item);
    }
  }

  async function newConversation() {
    const { state } = app;
    if (isRequestActive(state)) {
      app.toast('Interrompi la richiesta prima di creare una nuova conversazione');
      return null;
    }
    const record = newConversationRecord();
    state.conversations.unshift(record);
    state.activeId = record.id;
    await app.storage.conversations.save(state.conversations);
    draw();
    app.conversationView.draw();
    app.layout?.closeSidebar();
    $('composer').focus();
    return record;
  }

  function openConversation(id) {
    const { state } = app;
    if (isRequestPhaseBusy(state)) {
      app.toast('Interrompi la richiesta prima di cambiare conversazione');
      return;
    }
    if (!state.conversations.some((c) => c.id === id)) return;
    state.activeId = id;
    draw();
    app.conversationView.draw();
    app.layout?.closeSidebar();
  }

  async function deleteConversation(id) {
    const { state } = app;
    if (isRequestPhaseBusy(state)) {
      app.toast('Interrompi la richiesta prima di eliminare la conversazione');
      return;
    }
    const c = state.conversations.find((x) => x.id === id);
    if (!c) return;
    if (!app.confirm('Eliminare la conversazione “' + c.title + '”?')) return;
    state.conversations = state.conversations.filter((x) => x.id !== id);
    if (state.activeId === id) {
      const next = [...state.conversations].sort((a, b) => b.updatedAt - a.updatedAt)[0];
      state.activeId = next ? next.id : null;
      app.conversationView.draw();
    }
    await app.storage.conversations.save(state.conversations);
    draw();
    app.toast('Conversazione eliminata');
  }

  async function clearHistory() {
    const { state } = app;
    if (isRequestActive(state)) {
      app.toast('Interrompi la richiesta prima di svuotare la cronologia');
      return false;
    }
    if (!state.conversations.length) {
      app.toast('Cronologia già vuota');
      return false;
    }
    if (!app.confirm('Eliminare definitivamente tutte le conversazioni?')) return false;
    state.conversations = [];
    state.activeId = null;
    await app.storage.conversations.save(state.conversations);
    draw();
    app.conversationView.draw();
    app.toast('Cronologia svuotata');
    return true;
  }

  search.addEventListener('input', draw);
  $('newChat').addEventListener('click', newConversation);
  $('clearAll').addEventListener('click', clearHistory);

  return { draw, newConversation, openConversation, deleteConversation, clearHistory };
}
