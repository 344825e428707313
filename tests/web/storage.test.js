import { describe, it, expect, vi } from 'vitest';
import { createStorage, KEYS, normalizeKnowledgeEntry } from '../../web/src/core/storage.js';
import { normalizeConversation, makeTitle, normalizeCitations, dayLabel } from '../../web/src/core/conversations.js';
import { createId, sourceTokenFor, osFamily } from '../../web/src/core/ids.js';
import { clampSplit, parseStoredSplit, splitAria } from '../../web/src/core/split.js';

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

  it('answers false and shows the toast when a write fails', async () => {
    const toast = vi.fn();
    const s = createStorage({ storage: memoryStorage({}, { failWrites: true }), toast, log: quiet });
    expect(await s.conversations.save([])).toBe(false);
    expect(toast).toHaveBeenCalledWith('Errore di salvataggio locale');
    expect(await s.knowledge.save([])).toBe(false);
    expect(toast).toHaveBeenLastCalledWith('Errore salvataggio conoscenza');
  });
});

describe('normalisation of messages', () => {
  it('dedupes citations by document id and by text', () => {
    expect(
      normalizeCitations([
        { docId: 'A', label: 'uno', page: '3' },
        { docId: 'A', label: 'due' },
        'testo',
        'testo',
        { docId: '', label: 'L', chunkId: 'c', highlight: 'h' },
        { docId: '', label: 'L', chunkId: 'c', highlight: 'h' },
        42,
      ]),
    ).toEqual([
      { label: 'uno', docName: '', docId: 'A', chunkId: '', page: null, highlight: '' },
      'testo',
      { label: 'L', docName: '', docId: '', chunkId: 'c', page: null, highlight: 'h' },
    ]);
    expect(normalizeCitations([], 'sola')).toEqual(['sola']);
  });

  it('cleans context meta and trace items', () => {
    const c = normalizeConversation({
      messages: [
        {
          role: 'assistant',
          text: 'a',
          contextMeta: { policy: 'STRICT', historyCount: 2.7, sourceIds: ['@Ok_1', '@no-no', 5, 'plain'] },
          trace: [{ label: '[X]', value: 3 }, { snippet: { docId: 'd', page: 'p', score: 3, sourceId: 's' } }, 'bad'],
        },
      ],
    });
    const m = c.messages[0];
    expect(m.contextMeta).toEqual({ policy: 'standard', historyCount: 2, sourceIds: ['@Ok_1'] });
    expect(m.trace).toEqual([
      { label: '[X]', value: '' },
      { snippet: { docId: 'd', chunkId: '', docName: '', page: null, text: '', highlight: '' } },
    ]);
    expect(c.title).toBe('Nuova conversazione');
    expect(c.id).toMatch(/^chat-\d+-[0-9a-z]{0,6}$/);
  });

  it.each([
    ['/strict', 'Nuova ricerca'],
    ['@Contratti  penale   /source del 2024', 'penale del 2024'],
    ['x'.repeat(60), 'x'.repeat(42) + '…'],
    ['a'.repeat(41) + ' bcd', 'a'.repeat(41) + '…'],
  ])('makeTitle(%j)', (q, t) => expect(makeTitle(q)).toBe(t));

  it('labels days', () => {
    const now = new Date(2026, 9, 14, 10).getTime();
    expect(dayLabel(new Date(2026, 9, 14, 1).getTime(), now)).toBe('Oggi');
    expect(dayLabel(new Date(2026, 9, 13, 23).getTime(), now)).toBe('Ieri');
    expect(dayLabel(new Date(2026, 9, 12, 9).getTime(), now)).toBe('12 ottobre');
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
    expect([...(await createStorage({ storage }).preferences.getFavorites())]).toEqual(out);
  });
});

describe('ids and words', () => {
  it.each([
    ['Contratti 2024', '@Contratti_2024'],
    ['Città/Uffici', '@Citta_Uffici'],
    ['***', '@Fonte'],
    ['__a  b__', '@a_b'],
  ])('sourceTokenFor(%j)', (n, t) => expect(sourceTokenFor(n)).toBe(t));

  it.each([
    ['MacIntel', 'mac'],
    ['Win32', 'win'],
    ['Linux x86_64', 'linux'],
    ['FreeBSD', 'freebsd'],
    ['', 'unknown'],
  ])('osFamily(%j)', (t, f) => expect(osFamily(t)).toBe(f));

  it('createId', () => {
    expect(createId('req', 123, 0.5)).toBe('req-123-i');
    expect(createId('k', 1, 0.123456789)).toMatch(/^k-1-[0-9a-z]{6}$/);
  });
});

describe('sidebar split', () => {
  it.each([
    ['0.95', 0.66],
    ['abc', 0.66],
    ['', 0.66],
    ['0.3', 0.3],
    [null, 0.66],
  ])('stored %j', (v, out) => expect(parseStoredSplit(v)).toBe(out));

  it('keeps both sections at least 35% of a 200 px stack', () => {
    expect(clampSplit(0, 200)).toBeCloseTo(0.35);
    expect(clampSplit(1, 200)).toBeCloseTo(0.65);
    expect(clampSplit(NaN, 200)).toBe(0.65);
    expect(clampSplit(0.3, 0)).toBe(0.3);
    expect(clampSplit(1, 1000)).toBe(0.9);
    expect(splitAria(0.5, 1000)).toEqual({ min: 10, max: 90, now: 50, text: '50% Cronologia, 50% Conoscenza' });
  });
});
