// Chat history files: what an export writes, and how an import reads such a file back and merges it
// into the page's list. Pure: the page module (ui/history-file.js) does the download and the reading.
import { normalizeConversation } from './conversations.js';
import { createId } from './ids.js';
import { APP_LABEL } from './state.js';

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

// The records a parsed file holds: a whole history, one conversation, or a bare array of them.
export function importedRecords(value) {
  const isObject = value !== null && typeof value === 'object';
  if (isObject && Array.isArray(value.conversations)) return value.conversations;
  if (isObject && !Array.isArray(value) && value.conversation !== undefined) return [value.conversation];
  if (Array.isArray(value)) return value;
  throw new Error('Formato non riconosciuto');
}

// The work of an import that needs nothing of the page (run in a worker where there is one): the
// file's records normalised, those that are not objects dropped, ids made unique within the file,
// each conversation as its compact JSON text. Throws on a parse or format error.
export function prepareImport(text, now = Date.now()) {
  const taken = new Set();
  const pieces = [];
  for (const record of importedRecords(JSON.parse(text))) {
    const c = normalizeConversation(record, now);
    if (!c) continue;
    while (taken.has(c.id)) c.id = createId('chat');
    taken.add(c.id);
    pieces.push(JSON.stringify(c));
  }
  return pieces;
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
