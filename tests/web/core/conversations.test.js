import { describe, it, expect } from 'vitest';
import { normalizeConversation, makeTitle, normalizeCitations, dayLabel, conversationMatches } from '../../../web/src/core/conversations.js';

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
        { role: 'assistant', text: 'b', contextMeta: { policy: 'strict', historyCount: 0, sourceIds: [], evidenceCount: 3.2, evidenceCut: 'sì' } },
        { role: 'assistant', text: 'c', contextMeta: { policy: 'strict', historyCount: 0, sourceIds: [], evidenceCount: -1, evidenceCut: true } },
        { role: 'assistant', text: 'd', contextMeta: { policy: 'strict', historyCount: 0, sourceIds: [], evidenceCount: '2', evidenceCut: true } },
      ],
    });
    const m = c.messages[0];
    expect(m.contextMeta).toEqual({ policy: 'standard', historyCount: 2, sourceIds: ['@Ok_1'] });
    // The passages sent are kept when recorded, as a count and whether the last was cut.
    expect(c.messages.slice(1).map((x) => x.contextMeta)).toEqual([
      { policy: 'strict', historyCount: 0, sourceIds: [], evidenceCount: 3, evidenceCut: false },
      { policy: 'strict', historyCount: 0, sourceIds: [], evidenceCount: 0, evidenceCut: true },
      { policy: 'strict', historyCount: 0, sourceIds: [] },
    ]);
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

describe('history search', () => {
  // The answer names the guarantee past the 100 characters of the preview.
  const answer = 'La penale è pari allo 0,5% del corrispettivo per ogni giorno di ritardo, fino a un massimo del 10%. Serve una Fideiussione.';
  const c = {
    title: 'Penale per ritardo',
    preview: answer.slice(0, 100),
    messages: [
      { role: 'user', text: 'Qual è la penale nel contratto?' },
      { role: 'assistant', text: answer },
    ],
  };

  it.each([
    ['fideiussione', true], // only in the answer
    ['  FIDEIUSSIONE\t', true],
    ['contratto', true], // only in the question
    ['per ritardo', true], // in the title
    ['', true],
    ['   ', true],
    ['cauzione', false],
    ['fideiussione bancaria', false], // the whole text, not any one of its words
  ])('%j matches: %s', (query, found) => expect(conversationMatches(c, query)).toBe(found));
});
