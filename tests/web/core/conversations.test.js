import { describe, it, expect } from 'vitest';
import { normalizeConversation, makeTitle, normalizeCitations, dayLabel } from '../../../web/src/core/conversations.js';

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
