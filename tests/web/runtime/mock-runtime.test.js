import { describe, it, expect } from 'vitest';
import { MockRuntime, mockAnswer, mockDocument, mockEvidence, splitRuns } from '../../../web/src/runtime/mock-runtime.js';
import { ChatRuntime } from '../../../web/src/runtime/llama-client.js';
import { buildContext, prepareRoute } from '../../../web/src/chat/prompt.js';
import { buildRegistry } from '../../../web/src/chat/directives.js';
import { searchEvidence } from '../../../web/src/chat/retrieval.js';
import { DocumentStore } from '../../../web/src/knowledge/store.js';

const model = { id: 'qwen35-4b', name: 'Qwen3.5 4B' };
const registry = buildRegistry([], { mock: true });

// The chat road of the simulated mode up to the model: context, evidence, router, canned answer.
function road(question, { strictMode = false } = {}) {
  const context = buildContext(null, question, { registry, strictMode });
  const evidence = searchEvidence({ context, store: new DocumentStore(), knowledge: [], mock: true, mockEvidence: mockEvidence() });
  const route = prepareRoute(context, evidence, { mode: 'mock' });
  return { context, evidence, route, answer: route.decision === 'generate' ? mockAnswer(context, evidence, model) : null };
}

const PENALTY =
  'In caso di inadempienza, la parte lesa ha diritto a un risarcimento pari al 10% del valore del contratto, previa notifica entro 30 giorni.';

describe('mockAnswer', () => {
  it.each([
    ['verify comes first', '/verifica #json @Archivio_Locale penali', /^### Verifica\n\n\*\*Supportato dalle evidenze disponibili\.\*\*\n\n/],
    ['json before table and evidence', '#json @Archivio_Locale penali', /^```json\n\{\n  "status": "success",\n  "mode": "standard",\n  "source_count": 1,\n  "model": "qwen35-4b"\n\}\n```$/],
    ['table before evidence', '#tabella @Archivio_Locale penali', /^\| Campo \| Valore \|\n.*\n\| Modalità \| Standard \|\n\| Modello \| Qwen3\.5 4B \|\n\| Fonti richieste \| 1 \|\n\| Runtime \| Mock locale \|$/],
    ['evidence', '@Archivio_Locale Quali penali?', /^Secondo il documento demo recuperato, .*\*\*30 giorni\*\*\.\n\nL'estratto utilizzato è disponibile nella traccia/],
    ['otherwise', 'Ciao', /^Richiesta ricevuta\.\n\nL'interfaccia ha preparato il contesto per \*\*Qwen3\.5 4B\*\*\. In questa versione .*\n\nPuoi selezionare \*\*@Archivio_Locale\*\*/],
  ])('%s', (_n, question, pattern) => {
    const { answer } = road(question);
    expect(answer).toMatch(pattern);
  });

  it('answers a requested source without evidence with the prototype note', () => {
    const context = { directives: {}, requestedSources: [{ id: '@Contratti' }], contextMeta: { policy: 'standard' } };
    expect(mockAnswer(context, [], model)).toMatch(/^La fonte Knowledge richiesta è stata riconosciuta dall'interfaccia\.\n\nIn questa fase del prototipo/);
  });

  it('reports strict mode and the absence of sources in the table and the JSON', () => {
    expect(road('#tabella').answer).toContain('| Fonti richieste | Nessuna fonte esplicita |');
    expect(road('#tabella', { strictMode: false }).answer).toContain('| Modalità | Standard |');
    const json = mockAnswer({ directives: { json: true }, requestedSources: [], contextMeta: { policy: 'strict' } }, [], model);
    expect(JSON.parse(json.slice(8, -4))).toEqual({ status: 'success', mode: 'strict', source_count: 0, model: 'qwen35-4b' });
  });
});

describe('the simulated road', () => {
  it('answers the penalty question with one excerpt and one page-4 citation', () => {
    const { route, evidence } = road('@Archivio_Locale Quali penali?');
    expect(route.decision).toBe('generate');
    expect(evidence).toEqual([mockEvidence()]);
    expect(route.citations).toEqual([
      { label: 'Contratto_Fornitura_2023.pdf · Pagina 4', docName: 'Contratto_Fornitura_2023.pdf', docId: 'doc-contract-2023', chunkId: 'chunk-article-3', page: 4, highlight: PENALTY },
    ]);
    expect(route.trace.filter((t) => t.snippet)).toHaveLength(1);
    expect(route.trace.at(-1)).toEqual({ label: '[ROUTING]', value: 'Mock runtime' });
  });

  it.each([
    ['"/verifica" without a source', '/verifica penali', 'Verifica non eseguibile: non sono disponibili evidenze documentali sufficienti.'],
    ['"/confronta" with the single demonstration document', '/confronta @Archivio_Locale penali', 'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.'],
  ])('gets the router’s fixed answer for %s', (_n, question, fixed) => {
    const { route } = road(question);
    expect(route.decision).toBe('deterministic');
    expect(route.deterministicResponse).toBe(fixed);
  });
});

describe('the demonstration document', () => {
  it('holds the penalty sentence as its fourth paragraph, and the store falls back to it', async () => {
    const doc = mockDocument();
    expect(doc.fullText.split('\n\n')[3]).toBe(PENALTY);
    expect(doc.fullText.split('\n\n')).toHaveLength(6);
    const store = new DocumentStore({ fallbackDocument: (id) => (id === doc.id ? mockDocument() : null) });
    expect(await store.get('doc-contract-2023')).toEqual(doc);
    expect(await store.get('doc-other')).toBeNull();
    expect(store.getSync('doc-contract-2023')).toBeNull();
  });
});

// Timers that fire at once, in order, and can be cancelled: the stream's 22 ms waits without waiting.
function instantTimers() {
  const cancelled = new Set();
  let next = 1;
  return {
    delays: [],
    setTimeout(fn, ms) {
      const id = next++;
      this.delays.push(ms);
      queueMicrotask(() => cancelled.has(id) || fn());
      return id;
    },
    clearTimeout(id) {
      cancelled.add(id);
    },
  };
}

describe('MockRuntime', () => {
  const runtime = (random = Math.random, timers = instantTimers()) => new MockRuntime({ activeModel: () => model, timers, random });

  it('reports itself ready with the active model', async () => {
    const r = runtime();
    expect(await r.health()).toEqual({ status: 'ready', runtime: 'mock' });
    expect(await r.getModelInfo()).toEqual({ id: 'qwen35-4b', name: 'Qwen3.5 4B', ownedBy: 'Tessary-mock', sizeBytes: null, parameterCount: null, trainingContext: null, rawMeta: null });
  });

  it.each([
    ['one run at a time', () => 0.1],
    ['two runs at a time', () => 0.9],
    ['a random mix', Math.random],
  ])('streams pieces that join into the answer: %s', async (_n, random) => {
    const { context, evidence } = road('@Archivio_Locale Quali penali?');
    const timers = instantTimers();
    const pieces = [];
    for await (const p of runtime(random, timers).stream(context, evidence, {})) pieces.push(p);
    const runs = splitRuns(mockAnswer(context, evidence, model));
    expect(pieces.join('')).toBe(mockAnswer(context, evidence, model));
    expect(pieces.length).toBeGreaterThanOrEqual(Math.ceil(runs.length / 2));
    expect(pieces.length).toBeLessThanOrEqual(runs.length);
    expect(timers.delays.every((ms) => ms === 22)).toBe(true);
  });

  it('ends with "Richiesta annullata" when aborted mid-stream, and at once when aborted before', async () => {
    const { context, evidence } = road('Ciao');
    const controller = new AbortController();
    const pieces = [];
    let error = null;
    try {
      for await (const p of runtime().stream(context, evidence, { signal: controller.signal })) {
        pieces.push(p);
        if (pieces.length === 3) controller.abort();
      }
    } catch (e) {
      error = e;
    }
    expect(pieces).toHaveLength(3);
    expect(error).toMatchObject({ name: 'AbortError', message: 'Richiesta annullata' });

    const gen = runtime().stream(context, evidence, { signal: AbortSignal.abort() });
    await expect(gen.next()).rejects.toMatchObject({ name: 'AbortError', message: 'Richiesta annullata' });
  });

  it('cuts the wait short on abort', async () => {
    const never = { setTimeout: () => 1, clearTimeout() {} };
    const controller = new AbortController();
    const first = runtime(Math.random, never).stream(road('Ciao').context, [], { signal: controller.signal }).next();
    controller.abort();
    await expect(first).rejects.toMatchObject({ name: 'AbortError', message: 'Richiesta annullata' });
  });

  it.each([
    ['runs of blanks and words', 'a  b\nc', ['a', '  ', 'b', '\n', 'c']],
    ['an empty text', '', []],
  ])('splits %s', (_n, text, runs) => {
    expect(splitRuns(text)).toEqual(runs);
  });

  it('is what the chat facade answers in "mock" mode', async () => {
    const chat = new ChatRuntime({ client: { llama: { baseUrl: 'http://127.0.0.1:8080' } }, mock: runtime(), mode: 'mock' });
    expect(chat.getEndpoint()).toBe('mock://local');
    expect((await chat.getModelInfo()).ownedBy).toBe('Tessary-mock');
  });
});
