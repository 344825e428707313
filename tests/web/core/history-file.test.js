import { describe, it, expect } from 'vitest';
import {
  conversationFileName,
  historyFileName,
  exportText,
  exportParts,
  importedRecords,
  importPieces,
  mergePrepared,
} from '../../../web/src/core/history-file.js';

const conv = (id, updatedAt, extra = {}) => ({ id, title: 'T ' + id, preview: '', updatedAt, messages: [], ...extra });

describe('export file names', () => {
  it.each([
    ['Analisi: penali / 2024?', 'chat-Analisi_penali_2024_-1700000000000.json'],
    ['', 'chat-chat-1700000000000.json'],
    ['già-fatto_ok', 'chat-gi_-fatto_ok-1700000000000.json'],
    ['x'.repeat(39) + '€€€yyy', 'chat-' + 'x'.repeat(39) + '_-1700000000000.json'],
    ['a'.repeat(60), 'chat-' + 'a'.repeat(40) + '-1700000000000.json'],
  ])('%j gives %s', (title, name) => {
    expect(conversationFileName(title, 1700000000000)).toBe(name);
  });

  it('names the whole history by the time', () => {
    expect(historyFileName(1700000000000)).toBe('cronologia-completa-1700000000000.json');
  });
});

describe('export text', () => {
  it('writes the keys in order with a two-blank indent and the records as held', () => {
    const c = conv('chat-1', 5, { messages: [{ role: 'assistant', text: 'x', trace: [{ sourceId: 'k-1', score: 3, snippet: { docId: 'd' } }] }] });
    const text = exportText('conversation', c, Date.UTC(2024, 0, 2, 3, 4, 5, 6));
    expect(text.startsWith('{\n  "exportedAt": "2024-01-02T03:04:05.006Z",\n  "app": "Chat locale — Tessary",\n  "version": 2,\n  "conversation": {\n    "id"')).toBe(true);
    expect(JSON.parse(text).conversation).toEqual(c);
    expect(Object.keys(JSON.parse(exportText('conversations', [c], 0)))).toEqual(['exportedAt', 'app', 'version', 'conversations']);
  });

  it.each([
    ['several records', [conv('a', 1, { messages: [{ role: 'user', text: 'riga\n"due"\t—\u2028', timestamp: 1 }], empty: {}, list: [] }), conv('b', 2)]],
    ['one record', [conv('a', 1)]],
    ['no record', []],
  ])('writes %s in pieces that join into the same text', (_n, list) => {
    expect(exportParts('conversations', list, 5).join('')).toBe(exportText('conversations', list, 5));
  });
});

describe('import formats', () => {
  const a = conv('chat-a', 1);
  it.each([
    ['a whole history', { version: 2, conversations: [a, a] }, [a, a]],
    ['one conversation', { app: 'x', conversation: a }, [a]],
    ['a bare array', [a], [a]],
    ['conversations preferred to conversation', { conversations: [a], conversation: 1 }, [a]],
    ['conversations that are not an array', { conversations: 'no', conversation: a }, [a]],
    ['a null conversation', { conversation: null }, [null]],
  ])('%s', (_n, value, records) => {
    expect(importedRecords(value)).toEqual(records);
  });

  it.each([
    ['an object without either key', { app: 'Chat locale — Tessary', version: 2 }],
    ['null', null],
    ['a number', 5],
    ['a text', 'conversations'],
  ])('refuses %s', (_n, value) => {
    expect(() => importedRecords(value)).toThrow('Formato non riconosciuto');
  });
});

describe('preparing and merging imported records', () => {
  const prepared = (records, now = 99) =>
    [...importPieces(JSON.stringify(records), now)].map((text) => ({ conversation: JSON.parse(text), text }));

  it('keeps the existing objects, drops non-objects and sorts newest first', () => {
    const existing = [conv('chat-old', 10), conv('chat-new', 30)];
    const { list, count, text } = mergePrepared(existing, prepared([5, null, 'x', [], conv('chat-mid', 20)]));
    expect(count).toBe(1);
    expect(list.map((c) => c.id)).toEqual(['chat-new', 'chat-mid', 'chat-old']);
    expect(list[0]).toBe(existing[1]);
    expect(list[2]).toBe(existing[0]);
    expect(text).toBe(JSON.stringify(list));
  });

  it('gives new ids to clashes with the page and within the file, leaving the originals alone', () => {
    const existing = [conv('chat-1', 1)];
    const { list, count, text } = mergePrepared(existing, prepared([conv('chat-1', 2), conv('chat-2', 3), conv('chat-2', 4), { title: 'senza id' }]));
    expect(count).toBe(4);
    const ids = list.map((c) => c.id);
    expect(new Set(ids).size).toBe(5);
    expect(ids.filter((id) => id === 'chat-1')).toHaveLength(1);
    expect(ids.filter((id) => id === 'chat-2')).toHaveLength(1);
    expect(list.find((c) => c.id === 'chat-1')).toBe(existing[0]);
    expect(ids.filter((id) => /^chat-\d{13}-[a-z0-9]*$/.test(id))).toHaveLength(3);
    expect(text).toBe(JSON.stringify(list));
  });

  it('normalises what it imports', () => {
    const record = {
      id: 'chat-x',
      title: '  ',
      updatedAt: 'ieri',
      messages: [
        { role: 'user', text: 'Domanda', timestamp: 1 },
        { role: 'system', text: 'no' },
        { role: 'assistant', text: 'Risposta', timestamp: 2, status: 'boh', citations: ['a', 'a'] },
      ],
    };
    const [c] = mergePrepared([], prepared([record], 77)).list;
    expect(c).toMatchObject({ id: 'chat-x', title: 'Nuova conversazione', updatedAt: 77, preview: 'Risposta' });
    expect(c.messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(c.messages[1]).toMatchObject({ status: 'complete', citations: ['a'], citation: 'a' });
  });
});
