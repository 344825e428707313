// Local-storage wrappers and the normalisers of what they read. The storage object, the toast and
// the console are injected so that the logic runs without a page; so are the favourite tools of a
// first start, which belong to the directives.
import { normalizeConversation } from './conversations.js';
import { createId, sourceTokenFor } from './ids.js';

export const KEYS = {
  conversations: 'tessary-chat-conversations-v1',
  knowledge: 'tessary-chat-knowledge-v1',
  theme: 'tessary-chat-theme',
  favorites: 'tessary-chat-favorite-tools-v1',
  selectedModel: 'tessary-chat-selected-model-v1',
  sidebarSplit: 'tessary-sidebar-split-v1',
};

const FOLDER_STATUSES = ['ready', 'indexing', 'error', 'empty'];
const ERROR_CODES = ['PARTIAL_READ_ERROR', 'INDEXING_ERROR'];
const DEMO_ENTRIES = [
  { id: 'k-1', path: '/Archivio/Contratti/Fornitori' },
  { id: 'k-2', path: '/Archivio/Policy' },
];

export function normalizeKnowledgeEntry(e, now = Date.now()) {
  if (e === null || typeof e !== 'object' || Array.isArray(e)) return null;
  const name = typeof e.name === 'string' && e.name.trim() ? e.name.trim() : 'Fonte locale';
  return {
    id: typeof e.id === 'string' && e.id ? e.id : createId('k'),
    name,
    path: typeof e.path === 'string' ? e.path : '',
    scope: e.scope === 'flat' ? 'flat' : 'recursive',
    status: FOLDER_STATUSES.includes(e.status) ? e.status : 'ready',
    files: Number.isFinite(e.files) ? e.files : 0,
    active: e.active !== false,
    updatedAt: Number.isFinite(e.updatedAt) ? e.updatedAt : now,
    lastIndexedAt: Number.isFinite(e.lastIndexedAt) ? e.lastIndexedAt : null,
    errorCode: ERROR_CODES.includes(e.errorCode) ? e.errorCode : null,
    sourceToken:
      typeof e.sourceToken === 'string' && /^@[A-Za-z0-9_]+$/.test(e.sourceToken)
        ? e.sourceToken
        : sourceTokenFor(name),
  };
}

export function isDemoEntry(e) {
  return DEMO_ENTRIES.some((d) => e && e.id === d.id && e.path === d.path);
}

// The web view refuses a write beyond the origin's share of local storage (about 5 MB) with this.
export function isQuotaError(err) {
  return err?.name === 'QuotaExceededError' || err?.code === 22;
}

function readArray(storage, key) {
  const raw = storage.getItem(key);
  if (raw === null || raw === undefined) return [];
  const parsed = JSON.parse(raw);
  return Array.isArray(parsed) ? parsed : [];
}

// written(key, text): after each write of a list that the storage accepted (whether the disk keeps
// it is another matter, see keeping.js).
export function createStorage({
  storage,
  toast = () => {},
  log = console,
  defaultFavorites = [],
  written = () => {},
} = {}) {
  const write = (key, value) => storage.setItem(key, value);

  // A JSON array under one key: read back normalised, written whole. The failure of the last write
  // stays in `lastError` (null after a write that succeeded), for callers that say why.
  const listStore = (key, normalise, messages, prepare = (raw) => raw) => {
    const attempt = (text) => {
      let value;
      try {
        value = text();
        write(key, value);
      } catch (err) {
        store.lastError = err;
        log.error(messages.write, err);
        toast(messages.toast);
        return false;
      }
      store.lastError = null;
      written(key, value);
      return true;
    };
    const store = {
      lastError: null,
      async list() {
        try {
          const raw = readArray(storage, key);
          const kept = prepare(raw);
          const list = kept.map((item) => normalise(item)).filter(Boolean);
          if (kept.length !== raw.length) await store.save(list);
          return list;
        } catch (err) {
          log.error(messages.read, err);
          return [];
        }
      },
      async save(list) {
        return attempt(() => JSON.stringify(list));
      },
      // The whole list already turned into its JSON text by the caller.
      async saveText(text) {
        return attempt(() => text);
      },
    };
    return store;
  };

  const conversations = listStore(KEYS.conversations, normalizeConversation, {
    read: 'Errore lettura conversazioni:',
    write: 'Errore salvataggio conversazioni:',
    toast: 'Errore di salvataggio locale',
  });

  // Entries of an earlier demonstration are dropped wherever they occur, and the list written back.
  const knowledge = listStore(
    KEYS.knowledge,
    normalizeKnowledgeEntry,
    {
      read: 'Errore lettura Knowledge:',
      write: 'Errore salvataggio Knowledge:',
      toast: 'Errore salvataggio conoscenza',
    },
    (raw) => raw.filter((e) => !isDemoEntry(e)),
  );

  const readText = (key) => {
    try {
      return storage.getItem(key);
    } catch {
      return null;
    }
  };
  // Preference writes never throw; a failure only reaches the console.
  const writeQuietly = (key, value, message) => {
    try {
      write(key, value);
    } catch (err) {
      if (message) log.error(message, err);
    }
  };

  const preferences = {
    getTheme: () => readText(KEYS.theme) ?? 'system',
    setTheme: (value) => writeQuietly(KEYS.theme, value, 'Errore salvataggio tema:'),
    getModel: () => readText(KEYS.selectedModel),
    setModel: (id) => writeQuietly(KEYS.selectedModel, id, 'Errore salvataggio modello:'),
    async getFavorites() {
      try {
        const raw = storage.getItem(KEYS.favorites);
        if (raw === null || raw === undefined) return new Set(defaultFavorites);
        const parsed = JSON.parse(raw);
        if (!Array.isArray(parsed)) return new Set(defaultFavorites);
        return new Set(parsed.filter((x) => typeof x === 'string'));
      } catch {
        return new Set(defaultFavorites);
      }
    },
    setFavorites: async (set) =>
      writeQuietly(KEYS.favorites, JSON.stringify([...set]), 'Errore salvataggio preferiti:'),
    getSplit: () => readText(KEYS.sidebarSplit),
    setSplit: (share) => writeQuietly(KEYS.sidebarSplit, share.toFixed(4), null),
  };

  return { conversations, knowledge, preferences };
}
