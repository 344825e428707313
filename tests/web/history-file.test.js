import { describe, it, expect, vi } from 'vitest';
import {
  conversationFileName,
  historyFileName,
  exportText,
  exportParts,
  importedRecords,
  importPieces,
  mergePrepared,
  MAX_IMPORT_BYTES,
} from '../../web/src/core/history-file.js';
import { createHistoryFile } from '../../web/src/ui/history-file.js';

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

describe('importHistory', () => {
  function page({ conversations = [], activeId = null, saveOk = true, phase = 'idle', prepare } = {}) {
    const app = {
      state: { conversations, activeId, request: { phase } },
      log: { error: vi.fn() },
      toast: vi.fn(),
      storage: { conversations: { saveText: vi.fn(async () => saveOk) } },
      history: { draw: vi.fn() },
      conversationView: { draw: vi.fn() },
    };
    return { app, files: createHistoryFile(app, prepare ? { prepare } : {}) };
  }
  const file = (text, size = text.length) => ({ size, text: vi.fn(async () => text) });

  it('appends, saves the whole list once, opens the newest and counts', async () => {
    const { app, files } = page({ conversations: [conv('chat-1', 1)] });
    const original = app.state.conversations[0];
    await files.importHistory(file(JSON.stringify({ conversations: [conv('chat-1', 5), conv('chat-2', 3)] })));
    expect(app.state.conversations.map((c) => c.updatedAt)).toEqual([5, 3, 1]);
    expect(app.state.conversations[2]).toBe(original);
    expect(app.storage.conversations.saveText).toHaveBeenCalledTimes(1);
    expect(app.storage.conversations.saveText).toHaveBeenCalledWith(JSON.stringify(app.state.conversations));
    expect(app.state.activeId).toBe(app.state.conversations[0].id);
    expect(app.toast).toHaveBeenCalledWith('2 conversazione/i importata/e');
    expect(app.conversationView.draw).toHaveBeenCalled();
  });

  it('saves and counts 0 for a file without any valid record', async () => {
    const { app, files } = page();
    await files.importHistory(file('[1, "x", null]'));
    expect(app.storage.conversations.saveText).toHaveBeenCalledWith('[]');
    expect(app.state.activeId).toBeNull();
    expect(app.toast).toHaveBeenCalledWith('0 conversazione/i importata/e');
  });

  it.each([
    ['broken JSON', '{"conversations": ['],
    ['null', 'null'],
    ['an object without records', '{"version": 2}'],
  ])('refuses %s with "File non valido" and changes nothing', async (_n, text) => {
    const { app, files } = page({ conversations: [conv('chat-1', 1)] });
    const before = app.state.conversations;
    await files.importHistory(file(text));
    expect(app.state.conversations).toBe(before);
    expect(app.storage.conversations.saveText).not.toHaveBeenCalled();
    expect(app.toast).toHaveBeenCalledWith('File non valido');
    expect(app.log.error).toHaveBeenCalledWith('Errore import:', expect.any(Error));
  });

  it('refuses a file over 64 MiB without reading it', async () => {
    const { app, files } = page();
    const big = file('[]', MAX_IMPORT_BYTES + 1);
    await files.importHistory(big);
    expect(big.text).not.toHaveBeenCalled();
    expect(app.toast).toHaveBeenCalledWith('File non valido');
  });

  it('reports a read failure', async () => {
    const { app, files } = page();
    await files.importHistory({ size: 10, text: async () => Promise.reject(new Error('EIO')) });
    expect(app.toast).toHaveBeenCalledWith('Errore lettura file');
  });

  it('keeps the previous history when the save fails', async () => {
    const { app, files } = page({ conversations: [conv('chat-1', 1)], saveOk: false });
    const before = app.state.conversations;
    await files.importHistory(file(JSON.stringify([conv('chat-2', 9)])));
    expect(app.state.conversations).toBe(before);
    expect(before.map((c) => c.id)).toEqual(['chat-1']);
    expect(app.state.activeId).toBeNull();
    expect(app.toast).toHaveBeenLastCalledWith('File non valido');
    expect(app.history.draw).not.toHaveBeenCalled();
  });

  it('leaves the conversation a running request draws into alone', async () => {
    const running = conv('chat-1', 1, { messages: [{ role: 'user', text: 'q', timestamp: 1 }] });
    const { app, files } = page({ conversations: [running], activeId: 'chat-1', phase: 'generating' });
    await files.importHistory(file(JSON.stringify([conv('chat-1', 9)])));
    expect(app.state.activeId).toBe('chat-1');
    expect(app.state.conversations.find((c) => c.id === 'chat-1')).toBe(running);
    expect(app.conversationView.draw).not.toHaveBeenCalled();
    expect(app.history.draw).toHaveBeenCalled();
  });

  it('writes what a running request added while the file was being prepared', async () => {
    const running = conv('chat-1', 1, { messages: [{ role: 'user', text: 'q', timestamp: 1 }] });
    let release;
    const prepare = () => new Promise((resolve) => (release = () => resolve([...importPieces(JSON.stringify([conv('chat-2', 2)]))].map((text) => ({ conversation: JSON.parse(text), text })))));
    const { app, files } = page({ conversations: [running], activeId: 'chat-1', phase: 'generating', prepare });
    const done = files.importHistory(file('ignored'));
    running.messages.push({ role: 'assistant', text: 'risposta', timestamp: 3, status: 'complete' });
    release();
    await done;
    const written = JSON.parse(app.storage.conversations.saveText.mock.calls[0][0]);
    expect(written.find((c) => c.id === 'chat-1').messages.at(-1).text).toBe('risposta');
    expect(written.map((c) => c.id)).toEqual(['chat-2', 'chat-1']);
  });
});
