import { describe, it, expect } from 'vitest';
import { prepareRoute, buildCitations, PROMPTS } from '../../../web/src/chat/prompt.js';
import { ctx, ev } from '../fixtures/contexts.js';

describe('buildContext', () => {
  it('builds the base prompt alone for a plain question', () => {
    const c = ctx('Ciao, come va?');
    expect(c.payload).toEqual([
      { role: 'system', content: PROMPTS.base },
      { role: 'user', content: 'Ciao, come va?' },
    ]);
    expect(c.contextMeta).toEqual({ policy: 'standard', historyCount: 0, sourceIds: [] });
  });

  it('appends the directive sentences in a fixed order', () => {
    const c = ctx('#json /verifica /confronta /source /strict #tabella @Contratti @Contratti domanda');
    expect(c.payload[0].content).toBe(
      PROMPTS.strict + PROMPTS.requestSources + PROMPTS.compare + PROMPTS.verify + PROMPTS.table + PROMPTS.json +
        ' Ambito richiesto: @Contratti.',
    );
    expect(c.contextMeta).toEqual({ policy: 'strict', historyCount: 0, sourceIds: ['@Contratti', '@Contratti'] });
  });

  it('sends only the last four earlier messages, cleaning user texts without runtimeText', () => {
    const messages = [];
    for (let i = 1; i <= 10; i++) {
      messages.push(i % 2 ? { role: 'user', text: '/strict domanda ' + i } : { role: 'assistant', text: 'risposta ' + i });
    }
    messages[8].runtimeText = 'testo runtime';
    messages.push({ role: 'system', text: 'ignorato' });
    const c = ctx('nuova', { messages });
    expect(c.payload.slice(1)).toEqual([
      { role: 'user', content: 'domanda 7' },
      { role: 'assistant', content: 'risposta 8' },
      { role: 'user', content: 'testo runtime' },
      { role: 'assistant', content: 'risposta 10' },
      { role: 'user', content: 'nuova' },
    ]);
    expect(c.contextMeta.historyCount).toBe(4);
  });
});

describe('router', () => {
  const route = (q, evidence = [], opts) => prepareRoute(ctx(q, null, opts), evidence);

  it.each([
    ['unknown source listed twice', '@Ignota @Ignota x', [ev('A')], 'Fonte richiesta non disponibile: @Ignota, @Ignota.'],
    ['source not ready', '@Bozze x', [], 'Fonte richiesta non pronta o non disponibile: @Bozze.'],
    ['json and table', '#json #tabella x', [ev('A')], 'Formato ambiguo: usa un solo vincolo tra #json e #tabella.'],
    ['strict without evidence', '/strict @Contratti x', [], 'Informazione non disponibile nelle fonti documentali selezionate.'],
    ['compare on one document', '/confronta x', [ev('A'), ev('A')], 'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.'],
    ['verify without evidence', '/verifica x', [], 'Verifica non eseguibile: non sono disponibili evidenze documentali sufficienti.'],
    ['sources requested without evidence', '/source x', [], 'Nessuna fonte documentale è stata recuperata per questa richiesta.'],
    ['compare on two documents', '/confronta x', [ev('A'), ev('B')], null],
    ['plain question', 'ciao', [], null],
  ])('%s', (_n, q, evidence, answer) => {
    const r = route(q, evidence);
    expect(r.deterministicResponse).toBe(answer);
    expect(r.decision).toBe(answer === null ? 'generate' : 'deterministic');
  });

  it('rule order: the unknown source wins over every other rule', () => {
    expect(route('/strict #json #tabella @Bozze @X q').deterministicResponse).toBe('Fonte richiesta non disponibile: @X.');
  });

  it('traces a strict question without evidence', () => {
    expect(route('/strict @Contratti penale').trace).toEqual([
      { label: '[POLICY]', value: 'STRICT' },
      { label: '[SCOPE]', value: '@Contratti' },
      { label: '[RETRIEVAL]', value: 'Nessuna evidenza recuperata' },
      { label: '[ROUTING]', value: 'Risposta deterministica · runtime non invocato' },
    ]);
  });

  it('traces every row in order, evidence items after the count', () => {
    const e = [ev('A'), ev('B')];
    const r = route('/source /confronta /verifica #json @Contratti @Ignota @Bozze q', e);
    expect(r.trace).toEqual([
      { label: '[SOURCE]', value: 'Provenienza richiesta' },
      { label: '[PIPELINE]', value: 'Confronto analitico' },
      { label: '[PIPELINE]', value: 'Verifica documentale' },
      { label: '[FORMAT]', value: 'JSON' },
      { label: '[SCOPE]', value: '@Contratti, @Bozze' },
      { label: '[SCOPE]', value: 'Fonte sconosciuta: @Ignota' },
      { label: '[SCOPE]', value: 'Fonte non disponibile: @Bozze' },
      { label: '[RETRIEVAL]', value: '2 evidenza/e recuperata/e' },
      e[0],
      e[1],
      { label: '[ROUTING]', value: 'Risposta deterministica · runtime non invocato' },
    ]);
  });

  it('a plain question is routed to the model with one trace row', () => {
    expect(route('ciao').trace).toEqual([{ label: '[ROUTING]', value: 'llama-server' }]);
    expect(prepareRoute(ctx('ciao'), [], { mode: 'mock' }).trace).toEqual([{ label: '[ROUTING]', value: 'Mock runtime' }]);
  });

  it('keeps one citation per document, with the page in the label', () => {
    const c = buildCitations([ev('A'), ev('A', 'altro'), ev('B', 't', { page: 4, highlight: '' }), ev('C', 't', { docName: '' })]);
    expect(c).toEqual([
      { label: 'Doc A', docName: 'Doc A', docId: 'A', chunkId: 'A-chunk-1', page: null, highlight: 'hl A' },
      { label: 'Doc B · Pagina 4', docName: 'Doc B', docId: 'B', chunkId: 'B-chunk-1', page: 4, highlight: 't' },
      { label: 'Fonte documentale', docName: '', docId: 'C', chunkId: 'C-chunk-1', page: null, highlight: 'hl C' },
    ]);
  });
});
