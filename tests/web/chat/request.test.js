import { describe, it, expect, vi } from 'vitest';
import { createChatRequests, frameThrottle } from '../../../web/src/chat/request.js';
import { createPageState } from '../../../web/src/core/state.js';
import { DocumentStore } from '../../../web/src/knowledge/store.js';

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
