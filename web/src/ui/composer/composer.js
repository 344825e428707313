// The composer: growing text area, autocomplete of directive tokens, the live sources note,
// the quick tools and the header toggles "/strict" and "/source".
import { $, el, clear } from '../dom.js';
import {
  autocompleteTrigger,
  autocompleteCandidates,
  acceptCompletion,
  appendToken,
  sourcesNote,
  ARCHIVE_TOKEN,
  COMMAND_ITEMS,
} from '../../chat/directives.js';
import { isRequestActive } from '../../core/state.js';

const MAX_HEIGHT = 160;

// The autocomplete of directive tokens under the text area. `registry()` gives the sources a token
// can name; `onAccepted()` runs once a completion is in the text.
function createAutocomplete({ input, popup, state, registry, onAccepted }) {
  function closeAutocomplete() {
    popup.hidden = true;
    clear(popup);
    state.currentAcItems = [];
    state.currentAcMatch = null;
    state.activeAcIndex = -1;
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-activedescendant');
  }

  function highlight(index) {
    state.activeAcIndex = index;
    [...popup.children].forEach((node, i) => {
      const on = i === index;
      node.classList.toggle('is-active', on);
      node.setAttribute('aria-selected', on ? 'true' : 'false');
      if (on) node.scrollIntoView?.({ block: 'nearest' });
    });
    input.setAttribute('aria-activedescendant', 'ac-option-' + index);
  }

  function refreshAutocomplete() {
    const caret = input.selectionStart ?? input.value.length;
    const match = autocompleteTrigger(input.value.slice(0, caret));
    if (!match) return closeAutocomplete();
    const items = autocompleteCandidates(registry(), match.trigger, match.query);
    if (!items.length) return closeAutocomplete();
    state.currentAcItems = items;
    state.currentAcMatch = match;
    clear(popup);
    items.forEach((item, i) => {
      const option = el('div', {
        id: 'ac-option-' + i,
        class: 'ac-option' + (item.available === false ? ' is-unavailable' : ''),
        role: 'option',
        'aria-selected': 'false',
      },
        el('span', { class: 'ac-id' }, item.id),
        el('span', { class: 'ac-desc' }, item.desc),
      );
      option.addEventListener('mouseenter', () => highlight(i));
      option.addEventListener('mousedown', (e) => e.preventDefault());
      option.addEventListener('click', () => accept(i));
      popup.append(option);
    });
    popup.hidden = false;
    input.setAttribute('aria-expanded', 'true');
    highlight(0);
  }

  function accept(index) {
    const item = state.currentAcItems[index];
    const match = state.currentAcMatch;
    if (!item || !match) return;
    const caret = input.selectionStart ?? input.value.length;
    const next = acceptCompletion(input.value, caret, match, item.id);
    input.value = next.text;
    input.setSelectionRange(next.caret, next.caret);
    closeAutocomplete();
    onAccepted();
  }

  // The popup's keys while it is open; answers whether the key was its.
  function onKey(e) {
    const open = !popup.hidden && state.currentAcItems.length > 0;
    if (!open) return false;
    const n = state.currentAcItems.length;
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      highlight((state.activeAcIndex + 1) % n);
      return true;
    }
    if (e.key === 'ArrowUp') {
      e.preventDefault();
      highlight((state.activeAcIndex - 1 + n) % n);
      return true;
    }
    if (e.key === 'Enter' || e.key === 'Tab') {
      e.preventDefault();
      accept(state.activeAcIndex);
      return true;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      closeAutocomplete();
      return true;
    }
    return false;
  }

  return { closeAutocomplete, refreshAutocomplete, onKey };
}

function drawQuickTools(registry, favoriteToolIds, insertToken) {
  const box = $('quickTools');
  clear(box);
  for (const item of registry) {
    if (!favoriteToolIds.has(item.id)) continue;
    box.append(el(
      'button',
      { class: 'tool tool-fav', type: 'button', title: item.desc, onclick: () => insertToken(item.id) },
      '＋ ' + item.id,
    ));
  }
}

function drawInspectorCommands() {
  const box = $('inspectorCommands');
  clear(box);
  for (const item of COMMAND_ITEMS) {
    box.append(el('div', { class: 'command-row' }, el('code', {}, item.id), el('span', {}, item.desc)));
  }
}

function drawToggles(state) {
  for (const [id, on] of [['strictBtn', state.strictMode], ['sourceBtn', state.sourceMode]]) {
    const b = $(id);
    b.classList.toggle('enabled', on);
    b.setAttribute('aria-pressed', on ? 'true' : 'false');
  }
}

// registry() lists the tools and sources; sendMessage() and stopRequest() start and stop a request;
// conversationView shows the policy a toggle sets.
export function createComposer({ state, toast, registry, sendMessage, stopRequest, conversationView }) {
  const input = $('composer');
  const popup = $('autocompletePopup');
  const note = $('selectedSourcesNote');

  function grow() {
    input.style.height = 'auto';
    input.style.height = Math.min(MAX_HEIGHT, input.scrollHeight) + 'px';
  }

  function refreshNote() {
    const text = sourcesNote(input.value, registry());
    note.textContent = text;
    note.hidden = !text;
  }

  const { closeAutocomplete, refreshAutocomplete, onKey } = createAutocomplete({
    input,
    popup,
    state,
    registry,
    onAccepted() {
      grow();
      refreshNote();
      input.focus();
    },
  });

  function caretToEnd() {
    const n = input.value.length;
    input.setSelectionRange(n, n);
  }

  function insertToken(id) {
    input.value = appendToken(input.value, id);
    input.focus();
    caretToEnd();
    grow();
    closeAutocomplete();
    refreshNote();
  }

  function appendTrigger(trigger) {
    input.value = appendToken(input.value, trigger, '');
    input.focus();
    caretToEnd();
    grow();
    refreshNote();
    refreshAutocomplete();
  }

  input.addEventListener('input', () => {
    grow();
    refreshNote();
    refreshAutocomplete();
  });
  input.addEventListener('click', refreshAutocomplete);
  input.addEventListener('keydown', (e) => {
    if (onKey(e)) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      sendMessage();
    }
  });

  $('send').addEventListener('click', () => {
    if (isRequestActive(state)) stopRequest();
    else sendMessage();
  });
  $('cmd').addEventListener('click', () => appendTrigger('/'));
  $('attach').addEventListener('click', () => appendTrigger('@'));
  $('activeSpaceBtn').addEventListener('click', () => insertToken(ARCHIVE_TOKEN));
  $('strictBtn').addEventListener('click', () => {
    state.strictMode = !state.strictMode;
    drawToggles(state);
    toast(state.strictMode ? 'Modalità Strict attiva' : 'Modalità Strict disattivata');
    conversationView.drawContextView();
  });
  $('sourceBtn').addEventListener('click', () => {
    state.sourceMode = !state.sourceMode;
    drawToggles(state);
    toast(state.sourceMode ? 'Provenienza richiesta' : 'Provenienza opzionale');
  });

  return {
    value: () => input.value,
    reset() {
      input.value = '';
      grow();
      refreshNote();
    },
    focus: () => input.focus(),
    isDisabled: () => input.disabled,
    setDisabled(disabled) {
      input.disabled = disabled;
    },
    setText(text) {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.focus();
      caretToEnd();
    },
    element: input,
    grow,
    refreshNote,
    closeAutocomplete,
    insertToken,
    drawQuickTools: () => drawQuickTools(registry(), state.favoriteToolIds, insertToken),
    drawInspectorCommands,
    drawToggles: () => drawToggles(state),
  };
}
