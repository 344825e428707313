// Chat history files: what an export writes, and how an import reads such a file back and merges it
// into the page's list. Pure: the page module (ui/history-file.js) does the download and the reading.
import { normalizeConversation } from './conversations.js';
import { createId } from './ids.js';
import { APP_LABEL } from './state.js';
import { isQuotaError } from './storage.js';
import { errorMessage } from './errors.js';

export const HISTORY_VERSION = 2;
// Beyond this a file is not a history the page could hold, and reading it whole would freeze it.
export const MAX_IMPORT_BYTES = 64 * 1024 * 1024;

export function safeTitle(title) {
  return (String(title ?? '') || 'chat').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, 40);
}

export function conversationFileName(title, now) {
  return 'chat-' + safeTitle(title) + '-' + now + '.json';
}

export function historyFileName(now) {
  return 'cronologia-completa-' + now + '.json';
}

// The export file: one object under `key` ("conversation" or "conversations"), two-blank indent.
export function exportText(key, value, now) {
  const file = { exportedAt: new Date(now).toISOString(), app: APP_LABEL, version: HISTORY_VERSION, [key]: value };
  return JSON.stringify(file, null, 2);
}

// The same text in pieces that join into exactly exportText's: a list is written one element at a
// time (its lines indented two levels further, as JSON texts hold no raw line ends), which is several
// times faster for a long history than one JSON.stringify of the whole.
export function exportParts(key, value, now) {
  if (!Array.isArray(value) || value.length === 0) return [exportText(key, value, now)];
  const empty = exportText(key, [], now);
  const at = empty.lastIndexOf('[]');
  const parts = [empty.slice(0, at) + '[\n    '];
  value.forEach((item, i) => {
    if (i > 0) parts.push(',\n    ');
    parts.push(JSON.stringify(item, null, 2).replace(/\n/g, '\n    '));
  });
  parts.push('\n  ]' + empty.slice(at + 2));
  return parts;
}

// The records a parsed file holds: a whole history, one conversation, or a bare array of them.
export function importedRecords(value) {
  const isObject = value !== null && typeof value === 'object';
  if (isObject && Array.isArray(value.conversations)) return value.conversations;
  if (isObject && !Array.isArray(value) && value.conversation !== undefined) return [value.conversation];
  if (Array.isArray(value)) return value;
  throw new Error('Formato non riconosciuto');
}

// The work of an import that needs nothing of the page (done in a worker where there is one): the
// file's records normalised, those that are not objects dropped, ids made unique within the file,
// and each conversation given as its compact JSON text, one at a time. Throws on a parse or format
// error before giving any.
export function* importPieces(text, now = Date.now()) {
  const records = importedRecords(JSON.parse(text));
  const taken = new Set();
  for (const record of records) {
    const c = normalizeConversation(record, now);
    if (!c) continue;
    while (taken.has(c.id)) c.id = createId('chat');
    taken.add(c.id);
    yield JSON.stringify(c);
  }
}

// Merges prepared conversations ({conversation, text} with text its compact JSON) into the page's
// list: a fresh id for each whose id the page already uses, the existing objects kept (a running
// request's conversation must stay the one in the list), newest first. Answers the new list and its
// JSON text, which is exactly JSON.stringify(list) built from the pieces already made.
export function mergePrepared(existing, imported) {
  const taken = new Set(existing.map((c) => c.id));
  const texts = new Map();
  for (const { conversation, text } of imported) {
    let piece = text;
    if (taken.has(conversation.id)) {
      while (taken.has(conversation.id)) conversation.id = createId('chat');
      piece = JSON.stringify(conversation);
    }
    taken.add(conversation.id);
    texts.set(conversation, piece);
  }
  const list = existing.concat(imported.map((i) => i.conversation)).sort((a, b) => b.updatedAt - a.updatedAt);
  const text = '[' + list.map((c) => texts.get(c) ?? JSON.stringify(c)).join(',') + ']';
  return { list, text, count: imported.length };
}

// Why a merged history was not kept: the page's storage is full, or the web view's own cause. The
// file itself was fine.
export function notSavedMessage(err) {
  if (isQuotaError(err)) return 'Cronologia non salvata: spazio di archiviazione locale esaurito';
  const cause = errorMessage(err).trim();
  return 'Cronologia non salvata: ' + (cause || 'salvataggio locale non riuscito');
}
