// Conversation records: normalisation of stored or imported data, titles and previews. Pure.
import { createId } from './ids.js';

export const MESSAGE_STATUSES = ['streaming', 'complete', 'incomplete', 'cancelled', 'error'];
export const NEW_TITLE = 'Nuova conversazione';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const pageOf = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function makeTitle(text) {
  const t = String(text ?? '')
    .replace(/(^|\s)[/@#][A-Za-z0-9_]+/g, '$1')
    .replace(/\s+/g, ' ')
    .trim();
  if (!t) return 'Nuova ricerca';
  if (t.length > 42) return t.slice(0, 42).trim() + '…';
  return t;
}

export function previewOf(text) {
  return String(text ?? '').replace(/\s+/g, ' ').trim().slice(0, 100);
}

function normalizeSnippet(s) {
  return {
    docId: str(s.docId),
    chunkId: str(s.chunkId),
    docName: str(s.docName),
    page: pageOf(s.page),
    text: str(s.text),
    highlight: str(s.highlight),
  };
}

export function normalizeTraceItem(item) {
  if (!isObject(item)) return null;
  if (isObject(item.snippet)) return { snippet: normalizeSnippet(item.snippet) };
  return { label: str(item.label), value: str(item.value) };
}

export function normalizeCitations(citations, citation) {
  const source = Array.isArray(citations) && citations.length ? citations : citation != null ? [citation] : [];
  const out = [];
  const texts = new Set();
  const keys = new Set();
  for (const c of source) {
    if (typeof c === 'string') {
      if (!c || texts.has(c)) continue;
      texts.add(c);
      out.push(c);
    } else if (isObject(c)) {
      const n = {
        label: str(c.label),
        docName: str(c.docName),
        docId: str(c.docId),
        chunkId: str(c.chunkId),
        page: pageOf(c.page),
        highlight: str(c.highlight),
      };
      const key = n.docId ? 'd\u0000' + n.docId : 'l\u0000' + n.label + '\u0000' + n.chunkId + '\u0000' + n.highlight;
      if (keys.has(key)) continue;
      keys.add(key);
      out.push(n);
    }
  }
  return out;
}

export function normalizeContextMeta(meta) {
  if (!isObject(meta)) return null;
  const count = Number.isFinite(meta.historyCount) ? Math.max(0, Math.floor(meta.historyCount)) : 0;
  const out = {
    policy: meta.policy === 'strict' ? 'strict' : 'standard',
    historyCount: count,
    sourceIds: Array.isArray(meta.sourceIds)
      ? meta.sourceIds.filter((s) => typeof s === 'string' && /^@[A-Za-z0-9_]+$/.test(s))
      : [],
  };
  // The passages the model received (recorded by answers since they can be cut to fit).
  if (Number.isFinite(meta.evidenceCount)) {
    out.evidenceCount = Math.max(0, Math.floor(meta.evidenceCount));
    out.evidenceCut = meta.evidenceCut === true;
  }
  return out;
}

export function normalizeMessage(m, now = Date.now()) {
  if (!isObject(m) || (m.role !== 'user' && m.role !== 'assistant')) return null;
  const out = {
    role: m.role,
    text: str(m.text),
    timestamp: Number.isFinite(m.timestamp) ? m.timestamp : now,
  };
  if (m.role === 'user') {
    if (typeof m.runtimeText === 'string') out.runtimeText = m.runtimeText;
    return out;
  }
  out.status = MESSAGE_STATUSES.includes(m.status) ? m.status : 'complete';
  if (typeof m.finishReason === 'string') out.finishReason = m.finishReason;
  if (Number.isInteger(m.generationSegments) && m.generationSegments > 0) out.generationSegments = m.generationSegments;
  out.trace = Array.isArray(m.trace) ? m.trace.map(normalizeTraceItem).filter(Boolean) : [];
  out.citations = normalizeCitations(m.citations, m.citation);
  out.citation = out.citations[0] ?? null;
  out.contextMeta = normalizeContextMeta(m.contextMeta);
  if (typeof m.modelName === 'string' && m.modelName.trim()) out.modelName = m.modelName.trim().slice(0, 120);
  return out;
}

export function normalizeConversation(c, now = Date.now()) {
  if (!isObject(c)) return null;
  const messages = Array.isArray(c.messages) ? c.messages.map((m) => normalizeMessage(m, now)).filter(Boolean) : [];
  let preview;
  if (typeof c.preview === 'string') {
    preview = c.preview;
  } else {
    const last = [...messages].reverse().find((m) => m.text.trim());
    preview = last ? last.text.trim().slice(0, 100) : '';
  }
  return {
    id: typeof c.id === 'string' && c.id ? c.id : createId('chat'),
    title: typeof c.title === 'string' && c.title.trim() ? c.title.trim() : NEW_TITLE,
    preview,
    updatedAt: Number.isFinite(c.updatedAt) ? c.updatedAt : now,
    messages,
  };
}

export function newConversationRecord(now = Date.now()) {
  return { id: createId('chat', now), title: NEW_TITLE, preview: '', updatedAt: now, messages: [] };
}

// Text searched by the history box: title, preview and every message text.
export function conversationMatches(c, query) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return true;
  const hay = [c.title, c.preview, ...c.messages.map((m) => m.text)].join(' ').toLowerCase();
  return hay.includes(q);
}

const MONTHS = [
  'gennaio', 'febbraio', 'marzo', 'aprile', 'maggio', 'giugno',
  'luglio', 'agosto', 'settembre', 'ottobre', 'novembre', 'dicembre',
];

export function dayLabel(ts, now = Date.now()) {
  const d = new Date(ts);
  const today = new Date(now);
  const start = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const diff = Math.round((start(today) - start(d)) / 86400000);
  if (diff === 0) return 'Oggi';
  if (diff === 1) return 'Ieri';
  return d.getDate() + ' ' + MONTHS[d.getMonth()];
}

export function timeLabel(ts) {
  const d = new Date(ts);
  return String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
}
