import { describe, it, expect, vi } from 'vitest';
import { createChatRequests, frameThrottle } from '../../../web/src/chat/request.js';
import { createPageState } from '../../../web/src/core/state.js';
import { DocumentStore } from '../../../web/src/knowledge/store.js';
import { buildRegistry } from '../../../web/src/chat/directives.js';
import { countingServer, sheetRows, delta, DONE } from '../runtime/counting-server.js';

describe('frameThrottle', () => {
  it('draws once per frame however many pieces arrive, and flushes the last one', () => {
    const frames = [];
    const draw = vi.fn();
    const t = frameThrottle(draw, (cb) => frames.push(cb) && frames.length, () => frames.pop());
    for (let i = 0; i < 50; i++) t.request();
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(draw).toHaveBeenCalledTimes(1);
    t.request();
    t.flush();
    expect(draw).toHaveBeenCalledTimes(2);
    t.flush();
    expect(draw).toHaveBeenCalledTimes(2);
  });
});

// A page around one chat request: real state, prompt and retrieval; the model's answer scripted.
function page(stream) {
  const state = createPageState();
  state.runtime.status = 'ready';
  state.activeModel = { id: 'm', name: 'Modello di prova', available: true };
  const conversation = { id: 'chat-1', title: 'Nuova chat', preview: '', updatedAt: 0, messages: [] };
  state.conversations = [conversation];
  state.activeId = conversation.id;
  const saved = [];
  const deps = {
    state,
    log: { error: vi.fn() },
    toast: vi.fn(),
    runtime: { getMode: () => 'llama', getEndpoint: () => 'http://127.0.0.1:8080', stream },
    client: { llama: { contextWindow: 4096, maxTokens: 1024 } },
    bridge: { isNative: () => false },
    store: new DocumentStore(),
    storage: { conversations: { save: vi.fn(async (list) => saved.push(structuredClone(list)) > 0) } },
    diagnostics: { recordRuntimeError: vi.fn(), recordGeneration: vi.fn() },
    registry: () => [],
    mockEvidence: () => null,
    checkRuntime: vi.fn(),
    applyRuntimeError: vi.fn(),
    isRuntimeUnverified: () => false,
    view: {
      conversation: {
        openConversation: () => conversation,
        setContextView: vi.fn(),
        appendMessage: vi.fn(),
        addPending: vi.fn(),
        removePending: vi.fn(),
        messageRow: vi.fn(() => ({ row: true })),
        adoptRow: vi.fn(),
        appendRow: vi.fn(),
        drawAnswerText: vi.fn(),
        draw: vi.fn(),
      },
      history: { draw: vi.fn() },
      composer: { value: () => '', reset: vi.fn(), closeAutocomplete: vi.fn(), focus: vi.fn() },
      followBottom: { scrollToEnd: vi.fn(), update: (fn) => fn() },
      drawRequest: vi.fn(),
    },
  };
  return { deps, state, conversation, saved, chat: createChatRequests(deps) };
}

describe('createChatRequests', () => {
  it('stores the question and the streamed answer, draws its row and ends idle', async () => {
    const { deps, state, conversation, saved, chat } = page(async function* (_context, _evidence, options) {
      yield 'Ciao ';
      yield 'mondo';
      options.onFinish({ finishReason: 'stop', segments: 1, complete: true, requestedMaxTokens: 1024 });
    });
    await chat.sendMessage('Qual è il termine?');
    const [question, answer] = conversation.messages;
    expect(question).toMatchObject({ role: 'user', text: 'Qual è il termine?' });
    expect(answer).toMatchObject({ role: 'assistant', text: 'Ciao mondo', status: 'complete', finishReason: 'stop', modelName: 'Modello di prova' });
    expect(conversation.preview).toBe('Ciao mondo');
    expect(saved.at(-1)[0].messages).toHaveLength(2);
    expect(deps.view.conversation.appendRow).toHaveBeenCalledTimes(1);
    expect(deps.view.conversation.drawAnswerText).toHaveBeenLastCalledWith({ row: true }, 'Ciao mondo');
    expect(deps.diagnostics.recordGeneration).toHaveBeenCalledWith(expect.objectContaining({ completionStatus: 'complete', finishReason: 'stop' }));
    expect(state.request.phase).toBe('idle');
  });

  it('stores a failed generation as an error answer and says so', async () => {
    const { deps, state, conversation, chat } = page(async function* () {
      yield 'parte';
      throw new Error('Flusso interrotto');
    });
    await chat.sendMessage('Domanda');
    expect(conversation.messages[1]).toMatchObject({ text: 'parte', status: 'error' });
    expect(conversation.preview).toBe('parte');
    expect(deps.applyRuntimeError).toHaveBeenCalledWith(expect.objectContaining({ message: 'Flusso interrotto' }));
    expect(deps.toast).toHaveBeenCalledWith('Richiesta non completata. Puoi riprovare.');
    expect(state.request.phase).toBe('idle');
  });

  it('keeps a stopped request as a cancelled answer without an error', async () => {
    let chat;
    const p = page(async function* (_context, _evidence, { signal }) {
      chat.stopRequest();
      if (signal.aborted) throw new DOMException('Richiesta interrotta', 'AbortError');
      yield 'mai';
    });
    chat = p.chat;
    await chat.sendMessage('Domanda');
    expect(p.conversation.messages[1]).toMatchObject({ text: '', status: 'cancelled', trace: expect.any(Array) });
    expect(p.conversation.preview).toBe('Generazione interrotta');
    expect(p.deps.toast).not.toHaveBeenCalled();
    expect(p.state.request.phase).toBe('idle');
  });

  it('refuses a question while the managed runtime is unverified', async () => {
    const { deps, conversation, chat } = page(async function* () {});
    deps.isRuntimeUnverified = () => true;
    await chat.sendMessage('Domanda');
    expect(conversation.messages).toEqual([]);
    expect(deps.toast).toHaveBeenCalledWith('Runtime non verificato. Riattiva il modello da Gestisci modelli.');
  });
});

describe('a question whose evidence does not fit the model context', () => {
  // A folder with a sheet of 400 movements, and the model server that counts like the real one.
  function sheetPage(chat) {
    const server = countingServer({ chat });
    const p = page((context, evidence, options) => server.client.stream(context, evidence, options));
    const folder = { id: 'k1', name: 'Cartella', sourceToken: '@Cartella', status: 'ready', active: true, files: 1 };
    p.state.knowledge = [folder];
    p.deps.registry = () => buildRegistry(p.state.knowledge);
    p.deps.store.indexSource(folder, [{ name: 'Movimenti.txt', text: 'Data; Codice; Conto; Importo; Saldo\n' + sheetRows(0, 400) }]);
    return { ...p, server };
  }

  it('is answered with the passages that fit, and the answer and the inspector say how many were sent', async () => {
    const { deps, conversation, chat, server } = sheetPage([[delta('Il saldo è 16113,26.', 'stop'), DONE]]);
    await chat.sendMessage('@Cartella Qual è il saldo del movimento MV-00123?');
    const answer = conversation.messages[1];
    expect(answer).toMatchObject({ text: 'Il saldo è 16113,26.', status: 'complete' });
    expect(server.requests.map((r) => r.accepted)).toEqual([false, true]);
    const retrieved = answer.trace.filter((item) => item.snippet);
    expect(retrieved).toHaveLength(5);
    const { evidenceCount, evidenceCut } = answer.contextMeta;
    expect(evidenceCount).toBeLessThan(5);
    const system = server.requests[1].messages[0].content;
    expect(system.split('\n\n---\n\n')).toHaveLength(evidenceCount);
    expect(system.endsWith('…')).toBe(evidenceCut);
    expect(system).toContain('MV-00123');
    expect(answer.trace.at(-1)).toEqual({
      label: '[CONTESTO]',
      value: 'Evidenze inviate al modello: ' + evidenceCount + ' di 5' + (evidenceCut ? ", l'ultima accorciata per stare nel contesto" : ''),
    });
    expect(deps.view.conversation.setContextView).toHaveBeenLastCalledWith('standard', 0, { count: evidenceCount, cut: evidenceCut });
    expect(deps.toast).not.toHaveBeenCalled();
  });

  it('says why a question too long for the context fails, with the numbers, and does not invite a retry', async () => {
    const { deps, conversation, chat, server } = sheetPage();
    await chat.sendMessage('@Cartella Controlla questi movimenti: ' + sheetRows(0, 140).replaceAll('\n', ' '));
    const tokens = server.requests.at(-1).tokens;
    const message = `La domanda da sola non entra nel contesto del modello: richiede ${tokens} token, il contesto ne ha 4096.`;
    expect(server.requests.every((r) => !r.accepted)).toBe(true);
    expect(deps.toast.mock.calls).toEqual([[message]]);
    expect(conversation.messages[1]).toMatchObject({ status: 'error', text: '' });
    expect(conversation.messages[1].trace.at(-1)).toEqual({ label: '[ERROR]', value: message });
    expect(deps.diagnostics.recordRuntimeError).toHaveBeenCalledWith(expect.objectContaining({ code: 'RUNTIME_CONTEXT_EXCEEDED', message }));
  });
});
