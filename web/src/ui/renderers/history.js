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
        el('span', { class: 'history-title-text', title: c.title }, c.title),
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

// The sidebar's conversations: state.conversations kept in storage; confirm(text) before deleting;
// conversationView draws the one opened and closeSidebar() folds the sidebar on a narrow window.
export function createHistory({ state, storage, toast, confirm, conversationView, closeSidebar }) {
  const list = $('historyList');
  const empty = $('historyEmpty');
  const search = $('historySearch');

  function draw() {
    // The items are drawn anew: focus inside the list moves to the same conversation's new item,
    // or, when that one is gone, to the open one's, else to the search field; never to the body.
    const focused = list.contains(document.activeElement) ? document.activeElement.closest('.history-item') : null;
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
    if (focused) {
      const same = `.history-item[data-id="${CSS.escape(focused.dataset.id)}"]`;
      const candidates = [same, '.history-item.is-current', '.history-item'];
      const target = candidates.map((q) => list.querySelector(q)).find(Boolean);
      (target || search).focus();
    }
  }

  async function newConversation() {
    if (isRequestActive(state)) {
      toast('Interrompi la richiesta prima di creare una nuova conversazione');
      return null;
    }
    const record = newConversationRecord();
    state.conversations.unshift(record);
    state.activeId = record.id;
    await storage.conversations.save(state.conversations);
    draw();
    conversationView.draw();
    closeSidebar();
    $('composer').focus();
    return record;
  }

  function openConversation(id) {
    if (isRequestPhaseBusy(state)) {
      toast('Interrompi la richiesta prima di cambiare conversazione');
      return;
    }
    if (!state.conversations.some((c) => c.id === id)) return;
    state.activeId = id;
    draw();
    conversationView.draw();
    closeSidebar();
  }

  async function deleteConversation(id) {
    if (isRequestPhaseBusy(state)) {
      toast('Interrompi la richiesta prima di eliminare la conversazione');
      return;
    }
    const c = state.conversations.find((x) => x.id === id);
    if (!c) return;
    if (!confirm('Eliminare la conversazione “' + c.title + '”?')) return;
    state.conversations = state.conversations.filter((x) => x.id !== id);
    if (state.activeId === id) {
      const next = [...state.conversations].sort((a, b) => b.updatedAt - a.updatedAt)[0];
      state.activeId = next ? next.id : null;
      conversationView.draw();
    }
    await storage.conversations.save(state.conversations);
    draw();
    toast('Conversazione eliminata');
  }

  async function clearHistory() {
    if (isRequestActive(state)) {
      toast('Interrompi la richiesta prima di svuotare la cronologia');
      return false;
    }
    if (!state.conversations.length) {
      toast('Cronologia già vuota');
      return false;
    }
    if (!confirm('Eliminare definitivamente tutte le conversazioni?')) return false;
    state.conversations = [];
    state.activeId = null;
    await storage.conversations.save(state.conversations);
    draw();
    conversationView.draw();
    toast('Cronologia svuotata');
    return true;
  }

  search.addEventListener('input', draw);
  $('newChat').addEventListener('click', newConversation);
  $('clearAll').addEventListener('click', clearHistory);

  return { draw, newConversation, openConversation, deleteConversation, clearHistory };
}
