// Drawing of the open conversation: messages, traces, citations, status notes, answer actions, the
// pending placeholder, the last-source card and the inspector's context view.
import { $, el, clear } from '../dom.js';
import { renderMarkdown } from './markdown.js';
import { timeLabel } from '../../core/conversations.js';
import { HISTORY_LIMIT } from '../../chat/prompt.js';
import { passagePlace } from '../../knowledge/provenance.js';

const MENTION_CLASS = { '/': 'mention-cmd', '@': 'mention-src', '#': 'mention-tag' };

// User text as text nodes, with "/", "@" and "#" tokens marked as mentions.
export function userTextNodes(text) {
  const nodes = [];
  const re = /(^|\s)([/@#][A-Za-z0-9_]+)/g;
  let pos = 0;
  let m;
  while ((m = re.exec(text)) !== null) {
    const start = m.index + m[1].length;
    if (start > pos) nodes.push(document.createTextNode(text.slice(pos, start)));
    nodes.push(el('span', { class: 'mention ' + MENTION_CLASS[m[2][0]] }, m[2]));
    pos = start + m[2].length;
  }
  if (pos < text.length) nodes.push(document.createTextNode(text.slice(pos)));
  return nodes;
}

function markImg() {
  return el('img', { src: '/app-icon.svg', alt: '', width: 22, height: 22 });
}

function avatar(role, pending = false) {
  if (role === 'user') return el('div', { class: 'avatar avatar-user', 'aria-hidden': 'true' }, 'TU');
  return el(
    'div',
    { class: 'avatar avatar-assistant' + (pending ? ' is-pending' : ''), 'aria-hidden': 'true' },
    markImg(),
  );
}

function citationLabel(c) {
  if (typeof c === 'string') return c;
  return c.label || c.docName || 'Fonte';
}

function statusNote(msg) {
  if (msg.status === 'cancelled') return 'Generazione interrotta dall’utente.';
  if (msg.status === 'error') return 'Generazione interrotta per un errore.';
  if (msg.status === 'incomplete') {
    const why =
      msg.finishReason === 'length'
        ? 'limite di generazione raggiunto anche dopo le continuazioni'
        : 'conclusione del modello non confermata';
    return 'Risposta parziale (' + why + '). Puoi chiedere di continuare.';
  }
  return null;
}

// What the rows' buttons reach of the page: `openDocument(ref)` and `toast(text)`.

function traceBlock(links, msg) {
  if (!msg.trace?.length) return null;
  const box = el('div', { class: 'trace' });
  for (const item of msg.trace) {
    if (item.snippet) {
      const s = item.snippet;
      const details = el('details', { class: 'excerpt' });
      details.append(el('summary', {}, 'Estratto da: ' + (s.docName || s.docId || 'Documento')));
      details.append(el('blockquote', { class: 'excerpt-body' }, s.highlight || s.text || ''));
      if (s.docId) {
        details.append(
          el('button', {
            class: 'link-btn',
            type: 'button',
            onclick: () =>
              links.openDocument({
                docId: s.docId,
                chunkId: s.chunkId,
                page: s.page,
                highlight: s.highlight || s.text,
              }),
          }, '→ Apri documento originale'),
        );
      }
      box.append(details);
    } else {
      box.append(el('div', { class: 'trace-row' }, el('strong', {}, item.label), ' ', item.value));
    }
  }
  return box;
}

function citationsBlock(links, msg) {
  const list = msg.citations?.length ? msg.citations : msg.citation ? [msg.citation] : [];
  if (!list.length) return null;
  const box = el('div', { class: 'citations' });
  for (const c of list) {
    const hasDoc = typeof c === 'object' && !!c.docId;
    box.append(
      el('button', {
        class: 'citation',
        type: 'button',
        title: hasDoc ? "Apri documento nell'Inspector" : 'Verifica disponibilità della fonte',
        onclick: () => links.openDocument(c),
      }, citationLabel(c)),
    );
  }
  return box;
}

function actions(links, msg) {
  if (msg.status === 'streaming' || (!msg.modelName && !msg.text.trim())) return null;
  const d = new Date(msg.timestamp);
  const row = el('div', { class: 'answer-actions' });
  row.append(el('time', { title: d.toLocaleString('it-IT'), datetime: d.toISOString() }, timeLabel(msg.timestamp)));
  if (msg.modelName) {
    row.append(el(
      'span',
      { class: 'model-used', title: 'Risposta generata con ' + msg.modelName },
      'Modello: ' + msg.modelName,
    ));
  }
  if (msg.text.trim()) {
    const copy = el(
      'button',
      { class: 'link-btn copy-btn', type: 'button', title: 'Copia il testo della risposta' },
      'Copia',
    );
    copy.addEventListener('click', async () => {
      if (await copyText(msg.text)) {
        copy.textContent = 'Copiato';
        setTimeout(() => (copy.textContent = 'Copia'), 1900);
      } else {
        links.toast('Non è stato possibile copiare la risposta');
      }
    });
    row.append(copy);
  }
  return row;
}

// What a row shows of its message: the row is drawn again only when one of these changed.
function drawnState(msg) {
  return {
    text: msg.text,
    status: msg.status,
    modelName: msg.modelName,
    finishReason: msg.finishReason,
    timestamp: msg.timestamp,
    trace: msg.trace,
    traceLength: msg.trace?.length ?? 0,
    citations: msg.citations,
    citation: msg.citation,
  };
}

function isDrawn(row, msg) {
  const drawn = row._drawn;
  if (!drawn) return false;
  const now = drawnState(msg);
  return Object.keys(now).every((key) => drawn[key] === now[key]);
}

// The trace, citations, status note and actions of an answer, after its text.
function answerExtras(links, msg, appear) {
  const nodes = [];
  for (const node of [traceBlock(links, msg), citationsBlock(links, msg)]) {
    if (!node) continue;
    if (appear) {
      node.classList.add('fade-in-later');
      setTimeout(() => node.classList.add('is-visible'), 100);
    }
    nodes.push(node);
  }
  const note = statusNote(msg);
  if (note) nodes.push(el('div', { class: 'status-note status-' + msg.status }, note));
  const act = actions(links, msg);
  if (act) nodes.push(act);
  return nodes;
}

// One message row. Answers keep a handle on their text node for streaming updates.
function messageRow(links, msg, { appear = false } = {}) {
  const row = el('div', { class: 'message message-' + msg.role });
  const bubble = el('div', { class: 'bubble' });
  if (msg.role === 'user') {
    bubble.append(el('div', { class: 'user-text' }, userTextNodes(msg.text)));
  } else {
    const body = el('div', { class: 'answer-text markdown' + (appear ? ' answer-appear' : '') });
    row._answerBody = body;
    drawAnswerText(row, msg.text);
    bubble.append(body, ...answerExtras(links, msg, appear));
  }
  row.append(avatar(msg.role), bubble);
  row._drawn = drawnState(msg);
  return row;
}

// The answer's text in its row, drawn from the whole text (streaming calls it once per frame).
export function drawAnswerText(row, text) {
  if (row._answerText === text) return;
  renderMarkdown(row._answerBody, text);
  row._answerText = text;
}

// Brings an answer's row up to date in place: the row keeps its node, so it neither moves nor
// plays its entrance again, and its text is drawn again only when it changed.
function refreshAnswerRow(links, row, msg) {
  const body = row._answerBody;
  drawAnswerText(row, msg.text);
  const bubble = body.parentNode;
  while (body.nextSibling) body.nextSibling.remove();
  bubble.append(...answerExtras(links, msg, false));
  row._drawn = drawnState(msg);
}

function pendingRow(requestId) {
  return el('div', { class: 'message message-assistant pending', dataset: { requestId } },
    avatar('assistant', true),
    el('div', { class: 'bubble pending-bubble' },
      el('div', { class: 'pending-title' }, 'Elaborazione della richiesta'),
      el('div', { class: 'pending-sub' }, 'Analisi del contesto e preparazione della risposta'),
      el('div', { class: 'pending-dots', 'aria-hidden': 'true' }, el('span'), el('span'), el('span')),
    ),
  );
}

function emptyState() {
  return el('div', { id: 'emptyState', class: 'empty-state' },
    el('img', { src: '/app-icon.svg', alt: '', width: 56, height: 56 }),
    el('h1', {}, 'Da dove cominciamo?'),
    el('p', {}, "Una domanda, un documento da esplorare o un'idea da sviluppare. Scegli tu da dove iniziare."),
  );
}

// The card of the last answer's first source, `c`.
function drawLastSourceCard(c) {
  const title = $('lastSourceTitle');
  const meta = $('lastSourceMeta');
  const link = $('sourceLink');
  if (!c) {
    title.textContent = 'Nessuna fonte selezionata';
    meta.textContent = 'Le informazioni sulla provenienza compariranno qui.';
    link.hidden = true;
  } else if (typeof c === 'string') {
    title.textContent = c;
    meta.textContent = 'Provenienza registrata nella conversazione.';
    link.hidden = true;
  } else {
    title.textContent = c.docName || c.label || 'Fonte documentale';
    // The passage's place in words; its internal id means nothing to a person.
    const parts = [];
    if (c.page !== null && c.page !== undefined) parts.push('Pagina ' + c.page);
    const place = passagePlace(c.docId, c.chunkId);
    if (place) parts.push(place);
    meta.textContent = parts.length ? parts.join(' · ') : 'Documento locale';
    link.hidden = !c.docId;
  }
}

// `evidence`: {count, cut} of the passages sent, or null when the answer did not record them.
export function setContextView(policy, count, evidence = { count: 0, cut: false }) {
  $('contextPolicy').textContent = policy === 'strict' ? 'STRICT' : 'STANDARD';
  $('contextMessageCount').textContent = String(count);
  $('contextMessageLimit').textContent = String(HISTORY_LIMIT);
  $('contextEvidenceCount').textContent = evidence ? String(evidence.count) : '—';
  $('contextEvidenceCut').hidden = !evidence?.cut;
}

// The rows of the conversation on screen, by message; rows of other conversations are let go.
function createRows(links) {
  let rowsOf = { id: null, rows: new WeakMap() };
  function rowsFor(conv) {
    if (rowsOf.id !== conv.id) rowsOf = { id: conv.id, rows: new WeakMap() };
    return rowsOf.rows;
  }
  function rowFor(conv, msg) {
    const rows = rowsFor(conv);
    let row = rows.get(msg);
    if (row && !isDrawn(row, msg)) {
      if (row._answerBody) refreshAnswerRow(links, row, msg);
      else row = null;
    }
    if (!row) {
      row = messageRow(links, msg);
      rows.set(msg, row);
    }
    return row;
  }
  return {
    rowsFor,
    rowFor,
    reset() {
      rowsOf = { id: null, rows: new WeakMap() };
    },
  };
}

// Puts exactly `nodes` in `container`, in order. Nodes already in place stay where they are: moving
// a node would lay it out again and replay its entrance.
function placeRows(container, nodes) {
  const wanted = new Set(nodes);
  for (const child of [...container.children]) if (!wanted.has(child)) child.remove();
  let cursor = container.firstElementChild;
  for (const node of nodes) {
    if (node === cursor) cursor = cursor.nextElementSibling;
    else container.insertBefore(node, cursor);
  }
}

function lastCitation(conv) {
  const answers = conv?.messages.filter((m) => m.role === 'assistant') ?? [];
  const last = answers[answers.length - 1];
  if (!last) return null;
  return last.citations?.[0] ?? last.citation ?? null;
}

// openDocument(ref) shows a cited passage in the viewer; followBottom keeps the newest text in view.
export function createConversationView({ state, toast, followBottom, openDocument }) {
  const conversationEl = $('conversation');
  const links = { openDocument: (ref) => openDocument(ref), toast: (text) => toast(text) };
  const messageRowOf = (msg, options) => messageRow(links, msg, options);
  const rows = createRows(links);
  const rowFor = rows.rowFor;

  // Makes `row` the drawn row of `msg` in the open conversation (the streaming answer's row).
  function adoptRow(msg, row) {
    const conv = openConversation();
    if (conv) rows.rowsFor(conv).set(msg, row);
  }

  function openConversation() {
    return state.conversations.find((c) => c.id === state.activeId) ?? null;
  }

  // Draws the open conversation. Messages already on screen keep their rows; only a message whose
  // content changed (the answer that just ended) is drawn again.
  function draw({ scroll = true } = {}) {
    const conv = openConversation();
    if (!conv || !conv.messages.length) {
      rows.reset();
      clear(conversationEl);
      conversationEl.append(emptyState());
    } else {
      const nodes = conv.messages.map((msg) => rowFor(conv, msg));
      const r = state.request;
      const last = conv.messages[conv.messages.length - 1];
      const waiting = r.phase === 'retrieving' || r.phase === 'generating';
      if (r.conversationId === conv.id && !r.firstTokenAt && waiting && last.role === 'user') {
        const pending = conversationEl.querySelector('.pending');
        nodes.push(pending?.dataset.requestId === r.requestId ? pending : pendingRow(r.requestId));
      }
      placeRows(conversationEl, nodes);
    }
    drawLastSource();
    drawContextView();
    if (scroll) followBottom?.scrollToEnd();
  }

  function appendMessage(msg) {
    $('emptyState')?.remove();
    const conv = openConversation();
    const row = conv ? rowFor(conv, msg) : messageRowOf(msg);
    conversationEl.append(row);
    return row;
  }

  // A row built elsewhere (the streaming answer's) put at the end of the conversation.
  function appendRow(row) {
    conversationEl.append(row);
  }

  function addPending(requestId) {
    removePending();
    conversationEl.append(pendingRow(requestId));
  }

  function removePending() {
    for (const node of conversationEl.querySelectorAll('.pending')) node.remove();
  }

  function drawLastSource() {
    const c = lastCitation(openConversation());
    state.lastSourceRef = c;
    drawLastSourceCard(c);
  }

  function drawContextView() {
    const conv = openConversation();
    const withMeta = conv?.messages.filter((m) => m.role === 'assistant' && m.contextMeta).pop();
    if (withMeta) {
      const meta = withMeta.contextMeta;
      const evidence = meta.evidenceCount === undefined ? null : { count: meta.evidenceCount, cut: !!meta.evidenceCut };
      setContextView(meta.policy, meta.historyCount, evidence);
    } else {
      setContextView(state.strictMode ? 'strict' : 'standard', 0);
    }
  }

  $('sourceLink').addEventListener('click', () => {
    if (state.lastSourceRef) openDocument(state.lastSourceRef);
  });

  return {
    draw,
    messageRow: messageRowOf,
    adoptRow,
    drawAnswerText,
    appendMessage,
    appendRow,
    addPending,
    removePending,
    drawLastSource,
    drawContextView,
    setContextView,
    openConversation,
  };
}

export async function copyText(text) {
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the selection fallback
  }
  const area = el('textarea', { class: 'visually-hidden', readonly: true, 'aria-hidden': 'true' });
  area.value = text;
  document.body.append(area);
  area.select();
  let ok;
  try {
    ok = document.execCommand('copy');
  } catch {
    ok = false;
  }
  area.remove();
  return ok;
}
