import { describe, it, expect, vi } from 'vitest';
import { createStorage, isQuotaError, KEYS, normalizeKnowledgeEntry } from '../../../web/src/core/storage.js';
import { DEFAULT_FAVORITES } from '../../../web/src/chat/directives.js';

function memoryStorage(initial = {}, { failWrites = false } = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => {
      if (failWrites) throw new DOMException('quota', 'QuotaExceededError');
      data.set(k, String(v));
    },
  };
}
const quiet = { error: () => {} };

describe('ConversationStorage', () => {
  it.each([
    ['missing key', undefined, []],
    ['an object instead of an array', '{"a":1}', []],
    ['broken JSON', '[{', []],
  ])('lists nothing for %s', async (_n, raw, out) => {
    const storage = memoryStorage(raw === undefined ? {} : { [KEYS.conversations]: raw });
    expect(await createStorage({ storage, log: quiet }).conversations.list()).toEqual(out);
  });

  it('normalises records and drops invalid ones', async () => {
    const raw = JSON.stringify([
      5,
      {
        id: 'chat-1',
        title: '  Titolo ',
        updatedAt: 10,
        messages: [
          { role: 'system', text: 'x' },
          { role: 'user', text: 'ciao', timestamp: 1, runtimeText: 'ciao' },
          { role: 'assistant', text: 'ok', timestamp: 2, status: 'weird', generationSegments: 0, modelName: ' ' + 'm'.repeat(130) },
        ],
      },
    ]);
    const [c] = await createStorage({ storage: memoryStorage({ [KEYS.conversations]: raw }), log: quiet }).conversations.list();
    expect(c).toMatchObject({ id: 'chat-1', title: 'Titolo', preview: 'ok', updatedAt: 10 });
    expect(c.messages).toHaveLength(2);
    expect(c.messages[1]).toMatchObject({ status: 'complete', citation: null, contextMeta: null, trace: [] });
    expect(c.messages[1].generationSegments).toBeUndefined();
    expect(c.messages[1].modelName).toHaveLength(120);
  });

  it('answers false, shows the toast and keeps the cause when a write fails', async () => {
    const toast = vi.fn();
    const storage = memoryStorage({}, { failWrites: true });
    const s = createStorage({ storage, toast, log: quiet });
    expect(await s.conversations.save([])).toBe(false);
    expect(toast).toHaveBeenCalledWith('Errore di salvataggio locale');
    expect(isQuotaError(s.conversations.lastError)).toBe(true);
    expect(await s.knowledge.save([])).toBe(false);
    expect(toast).toHaveBeenLastCalledWith('Errore salvataggio conoscenza');
    // The next write that goes through forgets the failure.
    storage.setItem = (k, v) => storage.data.set(k, v);
    expect(await s.conversations.saveText('[]')).toBe(true);
    expect(s.conversations.lastError).toBeNull();
  });

  it('hands every accepted write, and only those, on for the check that the disk keeps it', async () => {
    const written = vi.fn();
    const storage = memoryStorage();
    const s = createStorage({ storage, log: quiet, written });
    await s.conversations.save([{ id: 'chat-1' }]);
    await s.knowledge.saveText('[]');
    storage.setItem = () => {
      throw new DOMException('quota', 'QuotaExceededError');
    };
    await s.conversations.save([]);
    expect(written.mock.calls).toEqual([
      [KEYS.conversations, '[{"id":"chat-1"}]'],
      [KEYS.knowledge, '[]'],
    ]);
  });
});

describe('KnowledgeFolderStorage', () => {
  it('drops the two demonstration entries and writes the list back', async () => {
    const raw = JSON.stringify([
      { id: 'k-1', path: '/Archivio/Contratti/Fornitori', name: 'Demo' },
      { id: 'k-1', path: '/home/u/Altro', name: 'Altro' },
      { id: 'k-2', path: '/Archivio/Policy' },
    ]);
    const storage = memoryStorage({ [KEYS.knowledge]: raw });
    const list = await createStorage({ storage, log: quiet }).knowledge.list();
    expect(list.map((e) => e.path)).toEqual(['/home/u/Altro']);
    expect(JSON.parse(storage.data.get(KEYS.knowledge)).map((e) => e.id)).toEqual(['k-1']);
  });

  it('normalises an entry with defaults, in key order', () => {
    const e = normalizeKnowledgeEntry({ id: '', name: ' Città/Uffici ', scope: 'x', status: '?', files: NaN, active: 0, sourceToken: '@bad token', errorCode: 'X' }, 7);
    expect(Object.keys(e)).toEqual(['id', 'name', 'path', 'scope', 'status', 'files', 'active', 'updatedAt', 'lastIndexedAt', 'errorCode', 'sourceToken']);
    expect(e).toMatchObject({ name: 'Città/Uffici', path: '', scope: 'recursive', status: 'ready', files: 0, active: true, updatedAt: 7, lastIndexedAt: null, errorCode: null, sourceToken: '@Citta_Uffici' });
    expect(e.id).toMatch(/^k-/);
    expect(normalizeKnowledgeEntry({ active: false, scope: 'flat' })).toMatchObject({ active: false, scope: 'flat', name: 'Fonte locale' });
  });
});

describe('preferences', () => {
  it.each([
    ['missing', undefined, ['@Archivio_Locale', '/confronta', '#tabella']],
    ['corrupt', '{', ['@Archivio_Locale', '/confronta', '#tabella']],
    ['not an array', '"x"', ['@Archivio_Locale', '/confronta', '#tabella']],
    ['empty array', '[]', []],
    ['mixed', '["/strict", 3, "#json"]', ['/strict', '#json']],
  ])('favourites: %s', async (_n, raw, out) => {
    const storage = memoryStorage(raw === undefined ? {} : { [KEYS.favorites]: raw });
    expect([...(await createStorage({ storage, defaultFavorites: DEFAULT_FAVORITES }).preferences.getFavorites())]).toEqual(out);
  });
});
