// Page-side figures of Knowledge indexing, measured in Node: a folder of 2,000 files walked over a
// fake shell (the back end's replies prepared in advance) and indexed, and one spreadsheet of
// 100,000 x 20 cells turned into its document and indexed. MiniSearch indexes the same texts in the
// same run for reference. The longest task is the longest stretch the indexing kept the thread.
// Run: node --expose-gc bench/web/knowledge-index.bench.mjs
import MiniSearch from 'minisearch';
import { DocumentStore } from '../../web/src/knowledge/store.js';
import { KnowledgeIndexer } from '../../web/src/knowledge/indexer.js';
import { readKnowledgeFiles } from '../../web/src/knowledge/walk.js';
import { validateKnowledgeDocument, buildIndexText } from '../../web/src/knowledge/structured.js';
import { corpus } from './corpus.mjs';

const { word, text } = corpus(7);
const sha = (i) => i.toString(16).padStart(64, '0');
const uuid = (i) => `doc-${i.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`;

// Longest time the thread went without getting back to the event loop, sampled by a timer chain.
function lagProbe() {
  let max = 0;
  let last = performance.now();
  let stop = false;
  const tick = () => {
    const now = performance.now();
    max = Math.max(max, now - last);
    last = now;
    if (!stop) setImmediate(tick);
  };
  setImmediate(tick);
  // One more tick after the work, so that its last stretch is counted too.
  return () =>
    new Promise((resolve) =>
      setImmediate(() => {
        stop = true;
        resolve(Math.max(max, performance.now() - last));
      }),
    );
}

// Shell calls answer in a later task, as IPC replies do in the page.
const later = (fn) => (...args) => new Promise((resolve, reject) => setImmediate(() => {
  try {
    resolve(fn(...args));
  } catch (err) {
    reject(err);
  }
}));
const asShell = (shell) => Object.fromEntries(Object.entries(shell).map(([k, f]) => [k, later(f)]));

const gc = () => globalThis.gc?.();
// The JavaScript heap together with the typed arrays' buffers (the word index lives in those).
const heapMb = () => {
  gc();
  const m = process.memoryUsage();
  return (m.heapUsed + m.arrayBuffers) / 2 ** 20;
};
const fmt = (n) => n.toFixed(1);

async function folderBench() {
  const tree = {};
  const replies = new Map();
  let textBytes = 0;
  for (let i = 0; i < 1200; i++) {
    const t = text(20000);
    textBytes += t.length * 2;
    tree[`note-${i}.${i % 2 ? 'md' : 'txt'}`] = { text: t };
  }
  for (let i = 0; i < 600; i++) {
    const t = text(12000);
    textBytes += t.length * 2;
    tree[`lettera-${i}.docx`] = {};
    replies.set(`lettera-${i}.docx`, {
      imported: { text: t, cachedTextPath: '/c/' + i, cacheHit: true, documentId: uuid(i), sourceId: 'k-b', originalSha256: sha(i) },
      extracted: { result: { status: 'ok', filename: `lettera-${i}.docx`, sha256: sha(i), texts: [], tables: [] }, originalSha256: sha(i), cacheHit: true },
    });
  }
  for (let i = 0; i < 200; i++) {
    const name = `dati-${i}.${i % 2 ? 'csv' : 'xlsx'}`;
    const rows = [['Cliente', 'Importo', 'Scadenza', 'Note']];
    for (let r = 0; r < 100; r++) rows.push([word(), String(r * 13.5), '2024-01-' + (10 + (r % 20)), word() + ' ' + word()]);
    textBytes += JSON.stringify(rows).length * 2;
    tree[name] = {};
    replies.set(name, {
      extracted: { result: { status: 'ok', filename: name, sha256: sha(10000 + i), texts: [], tables: [{ rows, method: 'xlsx_ooxml', origin: { sheet: 'Foglio1', row_start: 1, column_start: 1 } }] }, originalSha256: sha(10000 + i), cacheHit: true },
    });
  }
  const root = '/bench';
  const shell = asShell({
    readDir: () => Object.keys(tree).map((name) => ({ name, isFile: true, isDirectory: false, isSymlink: false })),
    join: (d, n) => d + '/' + n,
    readTextFile: (p) => tree[p.slice(root.length + 1)].text,
    invoke: (cmd, { path } = {}) => {
      if (cmd === 'bind_knowledge_source_folder') return {};
      const r = replies.get(path.slice(root.length + 1));
      if (cmd === 'import_docx_for_knowledge') return { ...r.imported, originalPath: path };
      return structuredClone(r.extracted);
    },
  });
  const store = new DocumentStore({ structured: { validateKnowledgeDocument, buildIndexText } });
  const indexer = new KnowledgeIndexer({
    store,
    readKnowledgeFiles: (p, o) => readKnowledgeFiles(p, o, shell),
    recoverDocx: async () => [],
    recoverStructured: async () => [],
    isNative: () => true,
  });
  const before = heapMb();
  const stop = lagProbe();
  const t0 = performance.now();
  const result = await indexer.index({ id: 'k-b', name: 'Bench', path: root, scope: 'recursive' });
  const ms = performance.now() - t0;
  const longest = await stop();
  const heap = heapMb() - before;

  const texts = store.getChunks(['k-b']).map((c, id) => ({ id, text: c.text }));
  const p0 = performance.now();
  const mini = new MiniSearch({ fields: ['text'] });
  mini.addAll(texts);
  const peerMs = performance.now() - p0;
  const textMb = textBytes / 2 ** 20;
  console.log(`folder of 2000 files: ${result.fileCount} documents, ${result.chunkCount} chunks`);
  console.log(`  indexed in ${fmt(ms)} ms (MiniSearch over the same chunks: ${fmt(peerMs)} ms, ratio ${fmt(ms / peerMs)})`);
  console.log(`  longest task ${fmt(longest)} ms (target <= 200)`);
  console.log(`  heap growth ${fmt(heap)} MB for ${fmt(textMb)} MB of text (target <= ${fmt(4 * textMb + 50)} MB)`);
}

async function sheetBench() {
  const rows = [Array.from({ length: 20 }, (_, c) => 'Colonna' + c)];
  for (let r = 0; r < 99999; r++) rows.push(Array.from({ length: 20 }, (_, c) => (c % 3 === 0 ? word() : c % 3 === 1 ? r * c : 'v' + r)));
  const answer = JSON.stringify({ result: { status: 'ok', filename: 'grande.xlsx', sha256: sha(1), texts: [], tables: [{ rows, method: 'xlsx_ooxml', origin: { sheet: 'Dati', row_start: 1, column_start: 1 } }] }, originalSha256: sha(1), cacheHit: false });
  const shell = asShell({
    readDir: () => [{ name: 'grande.xlsx', isFile: true, isDirectory: false, isSymlink: false }],
    join: (d, n) => d + '/' + n,
    readTextFile: () => '',
    // The page receives the reply as parsed JSON, as from the shell; the parse is the shell's task.
    invoke: (cmd) => {
      if (cmd === 'bind_knowledge_source_folder') return {};
      const p0 = performance.now();
      const reply = JSON.parse(answer);
      parseMs = performance.now() - p0;
      return reply;
    },
  });
  let parseMs = 0;
  const store = new DocumentStore({ structured: { validateKnowledgeDocument, buildIndexText } });
  const indexer = new KnowledgeIndexer({
    store,
    readKnowledgeFiles: (p, o) => readKnowledgeFiles(p, o, shell),
    recoverDocx: async () => [],
    recoverStructured: async () => [],
    isNative: () => true,
  });
  const before = heapMb();
  const stop = lagProbe();
  const t0 = performance.now();
  const result = await indexer.index({ id: 'k-s', name: 'Sheet', path: '/s', scope: 'recursive' });
  const ms = performance.now() - t0;
  const longest = await stop();
  const heap = heapMb() - before;
  const p0 = performance.now();
  const mini = new MiniSearch({ fields: ['text'] });
  mini.addAll(rows.map((r, id) => ({ id, text: r.join(' ') })));
  const peerMs = performance.now() - p0;
  console.log(`spreadsheet 100000 x 20: ${result.chunkCount} chunks`);
  console.log(`  indexed in ${fmt(ms)} ms (MiniSearch over the rows: ${fmt(peerMs)} ms, ratio ${fmt(ms / peerMs)}) (target <= 10000 ms in the program)`);
  console.log(`  longest task ${fmt(longest)} ms (the reply's JSON parse alone: ${fmt(parseMs)} ms); heap growth ${fmt(heap)} MB`);
}

await folderBench();
if (!process.env.ONLY_FOLDER) await sheetBench();
