import { describe, it, expect, vi } from 'vitest';
import { importPieces, MAX_IMPORT_BYTES } from '../../../web/src/core/history-file.js';
import { createHistoryFile } from '../../../web/src/ui/history-file.js';

const conv = (id, updatedAt, extra = {}) => ({ id, title: 'T ' + id, preview: '', updatedAt, messages: [], ...extra });

describe('importHistory', () => {
  function page({ conversations = [], activeId = null, saveOk = true, saveError = null, phase = 'idle', prepare } = {}) {
    const app = {
      state: { conversations, activeId, request: { phase } },
      log: { error: vi.fn() },
      toast: vi.fn(),
      storage: { conversations: { saveText: vi.fn(async () => saveOk), lastError: saveError } },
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

  // A valid file that the page's storage cannot take is not an invalid file.
  it.each([
    ['the storage is full', new DOMException('quota', 'QuotaExceededError'), 'Cronologia non salvata: spazio di archiviazione locale esaurito'],
    ['the storage refuses for another cause', new DOMException('Accesso negato', 'SecurityError'), 'Cronologia non salvata: Accesso negato'],
    ['the cause is unknown', null, 'Cronologia non salvata: salvataggio locale non riuscito'],
  ])('keeps the previous history and says it was not saved when %s', async (_n, saveError, message) => {
    const { app, files } = page({ conversations: [conv('chat-1', 1)], saveOk: false, saveError });
    const before = app.state.conversations;
    await files.importHistory(file(JSON.stringify([conv('chat-2', 9)])));
    expect(app.state.conversations).toBe(before);
    expect(before.map((c) => c.id)).toEqual(['chat-1']);
    expect(app.state.activeId).toBeNull();
    expect(app.toast).toHaveBeenLastCalledWith(message);
    expect(app.toast).not.toHaveBeenCalledWith('File non valido');
    expect(app.log.error).not.toHaveBeenCalledWith('Errore import:', expect.anything());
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
