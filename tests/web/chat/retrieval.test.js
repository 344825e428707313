import { describe, it, expect } from 'vitest';
import { scoreChunk, scoreSources, selectEvidence, pickHighlight, queryTerms, searchEvidence } from '../../../web/src/chat/retrieval.js';
import { DocumentStore } from '../../../web/src/knowledge/store.js';
import { normalizeForSearch } from '../../../web/src/knowledge/search-fold.js';
import { buildRegistry } from '../../../web/src/chat/directives.js';
import { buildContext, prepareRoute } from '../../../web/src/chat/prompt.js';
import { corpusRecords, CORPUS_QUESTIONS } from '../fixtures/office-corpus.js';

const chunk = (text, docName = 'Doc') => ({
  normalizedText: normalizeForSearch(text),
  normalizedDocName: normalizeForSearch(docName),
});
const score = (text, query, docName) => {
  const q = normalizeForSearch(query);
  return scoreChunk(chunk(text, docName), q, queryTerms(q));
};

describe('scoreChunk', () => {
  it.each([
    ['terms, repeats and document name', 'La penale ... penale. Il contratto.', 'penale contratto', 'Contratto 2023', 6],
    ['phrase bonus after normalisation', 'Le penalita contrattuali sono', 'Penalità contrattuali', 'x', 8 + 2 + 2],
    ['term capped at 3.5', 'iva '.repeat(10), 'iva', 'x', 3.5],
    ['substring without word boundaries', 'contrattuale', 'contratto contrattu', 'x', 2],
    ['no phrase bonus under 4 characters', 'ab ab', 'ab', 'x', 2.5],
    ['nothing', 'altro testo', 'penale', 'x', 0],
  ])('%s', (_n, text, query, docName, expected) => {
    expect(score(text, query, docName)).toBe(expected);
  });

  it.each([
    ['one-letter and repeated words', 'a bb bb ccc', ['bb', 'ccc']],
    ['function words', 'qual e la penale del contratto per il ritardo nell intervento', ['penale', 'contratto', 'ritardo', 'intervento']],
    ['forms of essere and avere', 'sono stati pagati hanno avuto sei mesi', ['stati', 'pagati', 'sei', 'mesi']],
    ['only function words', 'che cosa e quello che ha', []],
  ])('terms: %s', (_n, q, terms) => expect(queryTerms(q)).toEqual(terms));

  it('keeps the phrase bonus on the whole question, function words included', () => {
    expect(score('La penale del contratto è dovuta.', 'penale del contratto')).toBe(8 + 2 + 2);
  });
});

describe('evidence for questions about a folder of office documents', () => {
  const folder = { id: 'K', name: 'Archivio', sourceToken: '@Archivio', status: 'ready', active: true, files: 8 };
  const store = new DocumentStore();
  store.indexSource(folder, corpusRecords('K'));
  const registry = buildRegistry([folder]);
  const evidence = (question) =>
    searchEvidence({ context: buildContext(null, question, { registry }), store, knowledge: [folder] });

  it.each(CORPUS_QUESTIONS)('%s', (question, expected) => {
    expect(evidence('@Archivio_Locale ' + question)[0]?.snippet.docName).toBe(expected);
  });

  it('answers a strict question that no document holds without the model', () => {
    const question = '/strict @Archivio_Locale Chi ha vinto il torneo di calcetto?';
    const found = evidence(question);
    expect(found).toEqual([]);
    const route = prepareRoute(buildContext(null, question, { registry }), found);
    expect(route).toMatchObject({ decision: 'deterministic', deterministicResponse: 'Informazione non disponibile nelle fonti documentali selezionate.' });
  });
});

describe('selectEvidence', () => {
  const items = [
    { chunk: { docId: 'A' }, score: 9 },
    { chunk: { docId: 'A' }, score: 8 },
    { chunk: { docId: 'A' }, score: 7 },
    { chunk: { docId: 'B' }, score: 6 },
    { chunk: { docId: 'A' }, score: 5 },
    { chunk: { docId: 'B' }, score: 4 },
  ];
  it('takes the best five', () => {
    expect(selectEvidence(items).map((i) => i.score)).toEqual([9, 8, 7, 6, 5]);
  });
  it('with compare takes one per document first', () => {
    expect(selectEvidence(items, { compare: true }).map((i) => i.score)).toEqual([9, 6, 8, 7, 5]);
  });
});

describe('pickHighlight', () => {
  const doc = 'Titolo\nLa penale è del 5%.\n\nAltro paragrafo sul contratto e la penale.\nFine';
  it.each([
    ['the line with most question words', doc, 'penale contratto', 'Altro paragrafo sul contratto e la penale.', 'Altro paragrafo sul contratto e la penale.'],
    ['near the anchor on a tie', doc, 'penale', 'La penale è del 5%.', 'La penale è del 5%.'],
    ['blank document', '   ', 'x', 'y', ''],
    ['words absent from the chunk use all words', 'uno\ndue zeta', 'zeta', 'uno', 'due zeta'],
  ])('%s', (_n, D, Q, C, out) => expect(pickHighlight(D, Q, C)).toBe(out));

  it('anchors to the first occurrence of the chunk start', () => {
    const D = 'aaa ripetuto\nmezzo\naaa ripetuto';
    // Both lines tie on words; the anchor bonus goes to lines near the first occurrence.
    expect(pickHighlight(D, 'ripetuto', 'aaa ripetuto')).toBe('aaa ripetuto');
  });

  it('splits an over-long line into sentences', () => {
    const line = 'Premessa generica. ' + 'x'.repeat(1400) + '. La clausola penale vale. Fine.';
    expect(pickHighlight(line, 'clausola penale', 'nulla')).toBe('La clausola penale vale.');
    const one = 'y'.repeat(1500);
    expect(pickHighlight(one, 'zzz', 'y')).toBe(one);
  });
});

describe('searchEvidence', () => {
  const knowledge = [
    { id: 'A', name: 'A', sourceToken: '@Alfa', status: 'ready', active: true, files: 1 },
    { id: 'B', name: 'B', sourceToken: '@Beta', status: 'ready', active: true, files: 1 },
    { id: 'C', name: 'C', sourceToken: '@Gamma', status: 'ready', active: false, files: 1 },
  ];
  const store = new DocumentStore();
  store.indexSource(knowledge[0], [{ name: 'a.txt', text: 'penale alfa' }]);
  store.indexSource(knowledge[1], [{ name: 'b.txt', text: 'penale beta' }]);
  store.indexSource(knowledge[2], [{ name: 'c.txt', text: 'penale gamma penale' }]);
  const registry = buildRegistry(knowledge);
  const run = (q) =>
    searchEvidence({ context: buildContext(null, q, { registry }), store, knowledge }).map((e) => e.snippet.text);

  it.each([
    ['no source, no evidence', 'penale', []],
    ['archive searches ready active folders in order', '@Archivio_Locale penale', ['penale alfa', 'penale beta']],
    ['order of first mention', '@Beta @Alfa penale', ['penale beta', 'penale alfa']],
    ['inactive folder named alone', '@Gamma penale', []],
    ['one-letter query', '@Alfa x', []],
  ])('%s', (_n, q, texts) => expect(run(q)).toEqual(texts));

  it('fills the evidence item', () => {
    const [e] = searchEvidence({ context: buildContext(null, '@Alfa penale', { registry }), store, knowledge });
    expect(e).toEqual({
      sourceId: 'A',
      score: 10,
      snippet: { docId: e.snippet.docId, chunkId: e.snippet.docId + '-chunk-1', docName: 'a.txt', page: null, text: 'penale alfa', highlight: 'penale alfa' },
    });
  });

  it('stops on an aborted signal', () => {
    const c = new AbortController();
    c.abort();
    expect(() => searchEvidence({ context: buildContext(null, '@Alfa penale', { registry }), store, knowledge, signal: c.signal })).toThrow();
  });
});

describe('scoring through the word index', () => {
  it('gives the scores of scoreChunk on every chunk, in store order', () => {
    let seed = 3;
    const rand = (n) => ((seed = (seed * 1103515245 + 12345) >>> 0) % n);
    const words = ['penale', 'penali', 'contratto', 'contrattuale', 'aa', 'aaa', 'città', 'Perché', 'iva', 'x', 'l\'Ufficio', '2024', 'nanana'];
    const text = (n) => Array.from({ length: n }, () => words[rand(words.length)]).join(rand(5) ? ' ' : '\n\n');
    const store = new DocumentStore();
    const folders = [{ id: 'P', name: 'P' }, { id: 'Q', name: 'Q' }];
    for (const f of folders) {
      store.indexSource(f, Array.from({ length: 25 }, (_, i) => ({ name: words[i % words.length] + i + '.txt', text: text(5 + rand(400)) })));
    }
    const queries = ['penale contratto', 'aa', 'na', 'ana nan', 'citta perche', 'contratto contrattuale 2024', 'iva x iva', 'zzz', 'ufficio l'];
    for (const query of queries) {
      const q = normalizeForSearch(query);
      const terms = queryTerms(q);
      const brute = store
        .getChunks(['P', 'Q'])
        .map((chunk) => ({ chunk, score: scoreChunk(chunk, q, terms) }))
        .filter((x) => x.score > 0);
      const fast = scoreSources(store, ['P', 'Q'], q, terms);
      expect(fast.map((x) => [x.chunk.chunkId, x.score]), query).toEqual(brute.map((x) => [x.chunk.chunkId, x.score]));
    }
  });
});
