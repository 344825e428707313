// Retrieval quality on a small folder of Italian office documents: the share of questions whose
// expected document is the first evidence item, with the question's function words taken as terms
// (as retrieval did before) and without them (as it does now), beside MiniSearch's BM25 over the
// same chunks. Run: node bench/web/retrieval-quality.bench.mjs
import MiniSearch from 'minisearch';
import { DocumentStore } from '../../web/src/knowledge/store.js';
import { normalizeForSearch } from '../../web/src/knowledge/search-fold.js';
import { queryTerms, scoreSources, selectEvidence } from '../../web/src/chat/retrieval.js';
import { corpusRecords, CORPUS_QUESTIONS } from '../../tests/web/fixtures/office-corpus.js';

const folder = { id: 'K', name: 'Archivio', sourceToken: '@Archivio', status: 'ready', active: true, files: 8 };
const store = new DocumentStore();
store.indexSource(folder, corpusRecords('K'));
const chunks = store.getChunks(['K']);

// The ranking of the page's retrieval, with the given words left out of the terms.
function evidence(question, functionWords) {
  const q = normalizeForSearch(question);
  const terms = queryTerms(q, functionWords);
  if (!terms.length) return [];
  const scored = scoreSources(store, ['K'], q, terms);
  scored.sort((a, b) => b.score - a.score);
  return selectEvidence(scored).map(({ chunk }) => chunk.docName);
}

function measure(rank) {
  let first = 0;
  let fromExpected = 0;
  let items = 0;
  for (const [question, expected] of CORPUS_QUESTIONS) {
    const docs = rank(question);
    if (docs[0] === expected) first++;
    fromExpected += docs.filter((d) => d === expected).length;
    items += docs.length;
  }
  return { first, fromExpected, items };
}

const mini = new MiniSearch({ fields: ['normalizedText', 'normalizedDocName'], storeFields: ['docName'], idField: 'chunkId' });
mini.addAll(chunks);

const rows = [
  ['function words as terms (before)', measure((q) => evidence(q, new Set()))],
  ['without function words (now)', measure((q) => evidence(q))],
  ['MiniSearch BM25, same chunks', measure((q) => mini.search(normalizeForSearch(q), { combineWith: 'OR' }).slice(0, 5).map((r) => r.docName))],
];
const n = CORPUS_QUESTIONS.length;
const pct = (a, b) => (b ? ((100 * a) / b).toFixed(0) : '0').padStart(3) + ' %';
console.log(`\nRetrieval quality: ${n} questions over ${chunks.length} chunks of ${new Set(chunks.map((c) => c.docId)).size} documents`);
for (const [label, r] of rows) {
  console.log(
    `  ${label.padEnd(34)} expected document first ${String(r.first).padStart(2)}/${n} (${pct(r.first, n)})` +
      `   evidence items from it ${r.fromExpected}/${r.items} (${pct(r.fromExpected, r.items)})`,
  );
}
const [before, now, peer] = rows.map(([, r]) => r.first / n);
console.log(`  ratio now/before ${(now / before).toFixed(2)}x   now/MiniSearch ${(now / peer).toFixed(2)}x`);

const unanswerable = 'Chi ha vinto il torneo di calcetto?';
console.log(
  `  "${unanswerable}" (held by no document): ${evidence(unanswerable, new Set()).length} evidence items before, ` +
    `${evidence(unanswerable).length} now`,
);
