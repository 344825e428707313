import { describe, it, expect, vi } from 'vitest';
import { importPieces, MAX_IMPORT_BYTES } from '../../../web/src/core/history-file.js';
import { createHistoryFile, downloadJson } from '../../../web/src/ui/history-file.js';
import { LONG_TOAST_MS } from '../../../web/src/core/state.js';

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

describe('export', () => {
  const conversation = conv('chat-1', 1, { title: 'Penali', messages: [{ role: 'user', text: 'q', timestamp: 1 }] });
  function page(download) {
    const app = {
      state: { conversations: [conversation], activeId: 'chat-1', request: { phase: 'idle' } },
      log: { error: vi.fn() },
      toast: vi.fn(),
    };
    return { app, files: createHistoryFile(app, { download }) };
  }

  // The notice waits for the file to be in place, and a file that was not written is never reported
  // as exported.
  it.each([
    ['exportConversation', 'Conversazione esportata', /^chat-Penali-\d+\.json$/],
    ['exportHistory', 'Cronologia esportata', /^cronologia-completa-\d+\.json$/],
  ])('%s tells only once the download ended, and why it failed', async (operation, done, name) => {
    let finish;
    const download = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const { app, files } = page(download);
    const exported = files[operation]();
    await Promise.resolve();
    expect(download).toHaveBeenCalledWith(expect.any(Array), expect.stringMatching(name));
    expect(app.toast).not.toHaveBeenCalled();
    finish({ ok: true, path: '/home/u/Scaricati/x.json' });
    await exported;
    expect(app.toast).toHaveBeenCalledWith(done);

    const failing = page(async () => ({ ok: false, error: 'spazio esaurito nella cartella /home/u/Scaricati' }));
    await failing.files[operation]();
    // Long enough to read the folder it names.
    expect(failing.app.toast.mock.calls).toEqual([['Esportazione non riuscita: spazio esaurito nella cartella /home/u/Scaricati', { ms: LONG_TOAST_MS }]]);
  });
});

describe('downloadJson', () => {
  function fakeDocument() {
    const clicked = [];
    return {
      clicked,
      body: { append: () => {} },
      createElement: () => ({ remove: () => {}, click() { clicked.push({ href: this.href, download: this.download }); } }),
    };
  }

  it('answers the end the shell reports for its own address, then lets the data go', async () => {
    const doc = fakeDocument();
    let listener;
    const unlisten = vi.fn();
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const watch = vi.fn(async (callback) => {
      listener = callback;
      return unlisten;
    });
    const pending = downloadJson(['{}'], 'chat.json', { doc, watch });
    await vi.waitFor(() => expect(doc.clicked).toHaveLength(1));
    const { href, download } = doc.clicked[0];
    expect(download).toBe('chat.json');
    // Another download's end is not this one's.
    listener({ uri: 'blob:other', ok: true, path: '/x/other.json' });
    await Promise.resolve();
    expect(revoke).not.toHaveBeenCalledWith(href);
    listener({ uri: href, ok: false, error: 'la cartella /x è di sola lettura' });
    expect(await pending).toEqual({ ok: false, error: 'la cartella /x è di sola lettura' });
    expect(unlisten).toHaveBeenCalled();
    expect(revoke).toHaveBeenCalledWith(href);
    revoke.mockRestore();
  });

  it('answers at once where nothing can tell how the download ended', async () => {
    const doc = fakeDocument();
    expect(await downloadJson(['{}'], 'a.json', { doc })).toEqual({ ok: true });
    const refused = vi.fn(async () => Promise.reject(new Error('Interfacce native non disponibili')));
    expect(await downloadJson(['{}'], 'b.json', { doc, watch: refused })).toEqual({ ok: true });
    expect(doc.clicked.map((c) => c.download)).toEqual(['a.json', 'b.json']);
  });
});
