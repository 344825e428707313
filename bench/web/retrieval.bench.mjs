// Retrieval and indexing figures of the page's Knowledge index, with MiniSearch over the same chunks
// and questions in the same run for reference. Run: node bench/web/retrieval.bench.mjs
import MiniSearch from 'minisearch';
import { DocumentStore } from '../../web/src/knowledge/store.js';
import { normalizeForSearch } from '../../web/src/knowledge/search-fold.js';
import { searchEvidence } from '../../web/src/chat/retrieval.js';
import { buildRegistry } from '../../web/src/chat/directives.js';
import { buildContext } from '../../web/src/chat/prompt.js';

// Deterministic pseudo-random words of an Italian-looking vocabulary.
let seed = 42;
const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
const SYLLABLES = ['con', 'tra', 'to', 'pe', 'na', 'le', 'fat', 'tu', 'ra', 'sca', 'den', 'za', 'for', 'ni', 'to', 're', 'cli', 'en', 'te', 'pa', 'ga', 'men', 'ti', 'ri', 'no', 'vo', 'ces', 'sio', 'ne', 'ta', 'ri', 'ffa'];
const VOCAB = Array.from({ length: 6000 }, () => {
  const n = 2 + Math.floor(rand() * 3);
  let w = '';
  for (let i = 0; i < n; i++) w += SYLLABLES[Math.floor(rand() * SYLLABLES.length)];
  return w;
});
const word = () => VOCAB[Math.floor(rand() ** 1.6 * VOCAB.length)];
function sentence(n) {
  const words = Array.from({ length: n }, word);
  words[0] = words[0][0].toUpperCase() + words[0].slice(1);
  return words.join(' ') + '.';
}
function paragraph() {
  return Array.from({ length: 3 + Math.floor(rand() * 6) }, () => sentence(8 + Math.floor(rand() * 14))).join(' ');
}
function documentText(chars) {
  const parts = [];
  let len = 0;
  while (len < chars) {
    const p = paragraph();
    parts.push(p);
    len += p.length + 2;
  }
  return parts.join('\n\n');
}

function table(id, rows) {
  return {
    id,
    headers: ['Cliente', 'Importo', 'Scadenza', 'Note'],
    origin: { sheet: 'Foglio1' },
    rows: Array.from({ length: rows }, (_, i) => ({
      index: i + 1,
      cells: [word(), String(Math.floor(rand() * 100000) / 100), '2024-0' + (1 + (i % 9)) + '-1' + (i % 9), sentence(5)].map((value) => ({
        value,
        provenance: { page: null },
      })),
    })),
  };
}

const folder = (id) => ({ id, name: 'Fonte ' + id, sourceToken: '@Fonte_' + id, status: 'ready', active: true, files: 1 });

// A paragraph of about 1,700 characters: each one becomes exactly one chunk.
function chunkParagraph() {
  let p = '';
  while (p.length < 1650) p += sentence(8 + Math.floor(rand() * 14)) + ' ';
  return p.trim();
}

function buildStore({ textChunks, rowChunks }) {
  const store = new DocumentStore();
  const knowledge = [folder('A'), folder('B')];
  const records = { A: [], B: [] };
  const rowDocs = Math.ceil(rowChunks / 10000);
  // Spreadsheets add one text chunk each besides their rows.
  let remaining = textChunks - rowDocs;
  for (let d = 0; remaining > 0; d++) {
    const n = Math.min(20, remaining);
    remaining -= n;
    const text = Array.from({ length: n }, chunkParagraph).join('\n\n');
    records[d % 2 ? 'B' : 'A'].push({ name: 'doc-' + d + '.txt', relativePath: 'doc-' + d + '.txt', text });
  }
  for (let d = 0; d < rowDocs; d++) {
    const name = 'tabella-' + d + '.xlsx';
    const rows = Math.min(10000, rowChunks - d * 10000);
    records.B.push({
      name,
      relativePath: name,
      text: 'Foglio ' + d,
      knowledgeDocument: { source: { sourceId: 'B', relativePath: name, fileName: name }, tables: [table('table-1', rows)] },
    });
  }
  for (const f of knowledge) store.indexSource(f, records[f.id]);
  return { store, knowledge };
}

function questions(n) {
  return Array.from({ length: n }, (_, i) => {
    const words = Array.from({ length: 2 + (i % 4) }, word).join(' ');
    return '@Archivio_Locale ' + words + '?';
  });
}

const stats = (times) => {
  const s = [...times].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: at(0.5), p95: at(0.95) };
};
const fmt = (ms) => ms.toFixed(2).padStart(8) + ' ms';

function run(label, sizes, { target }) {
  const { store, knowledge } = buildStore(sizes);
  const chunks = store.getChunks(knowledge.map((f) => f.id));
  const registry = buildRegistry(knowledge);
  const qs = questions(60);

  const ours = [];
  for (const q of qs) {
    const t0 = performance.now();
    const context = buildContext(null, q, { registry });
    searchEvidence({ context, store, knowledge });
    ours.push(performance.now() - t0);
  }

  // MiniSearch: an inverted index built once, queried with the same clean texts.
  const mini = new MiniSearch({ fields: ['text', 'docName'], storeFields: ['docId'], idField: 'chunkId' });
  const tIndex = performance.now();
  mini.addAll(chunks);
  const miniIndexMs = performance.now() - tIndex;
  const theirs = [];
  for (const q of qs) {
    const clean = q.replace('@Archivio_Locale ', '');
    const t0 = performance.now();
    mini.search(normalizeForSearch(clean), { combineWith: 'OR' }).slice(0, 5);
    theirs.push(performance.now() - t0);
  }
  const a = stats(ours);
  const b = stats(theirs);
  console.log(`\n${label}: ${chunks.length} chunks (${sizes.rowChunks} row chunks)`);
  console.log(`  page retrieval   median ${fmt(a.median)}   p95 ${fmt(a.p95)}   target ${target}`);
  console.log(`  MiniSearch       median ${fmt(b.median)}   p95 ${fmt(b.p95)}   (index built once in ${miniIndexMs.toFixed(0)} ms)`);
  console.log(`  ratio page/MiniSearch (median) ${(a.median / b.median).toFixed(1)}x`);
}

function indexing() {
  const target = 12_000_000;
  const perDoc = 200_000;
  const records = [];
  for (let len = 0; len < target; len += perDoc) {
    records.push({ name: 'lungo-' + records.length + '.md', relativePath: 'lungo-' + records.length + '.md', text: documentText(perDoc) });
  }
  const chars = records.reduce((n, r) => n + r.text.length, 0);
  const times = [];
  let chunkCount = 0;
  for (let i = 0; i < 5; i++) {
    const store = new DocumentStore();
    const t0 = performance.now();
    chunkCount = store.indexSource(folder('C'), records).chunkCount;
    times.push(performance.now() - t0);
  }
  const mini = new MiniSearch({ fields: ['text'], idField: 'chunkId' });
  const store = new DocumentStore();
  store.indexSource(folder('C'), records);
  const t0 = performance.now();
  mini.addAll(store.getChunks(['C']));
  const miniMs = performance.now() - t0;
  const s = stats(times);
  console.log(`\nChunking and indexing ${(chars / 1e6).toFixed(1)} M characters into ${chunkCount} chunks`);
  console.log(`  page index       median ${fmt(s.median)}   target ≤ 1000 ms`);
  console.log(`  MiniSearch index        ${fmt(miniMs)}   (of the same chunks, already cut)`);
  console.log(`  ratio page/MiniSearch ${(s.median / miniMs).toFixed(2)}x`);
}

run('Retrieval over 10,000 text chunks', { textChunks: 10_000, rowChunks: 0 }, { target: 'median ≤ 60 ms' });
run('Retrieval over 100,000 mixed chunks', { textChunks: 60_000, rowChunks: 40_000 }, { target: 'median ≤ 250 ms, p95 ≤ 400 ms' });
indexing();
