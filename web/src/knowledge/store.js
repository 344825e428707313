// In-memory Knowledge index: documents and the chunks that retrieval scores, one source (folder)
// at a time. Pure data structure: no DOM, no I/O. All lengths count UTF-16 code units.
import { runSync } from './slices.js';
import { normalizeForSearch, normalizeManyForSearch } from './search-fold.js';
import {
  cellPrefixes,
  chunkNormalizedSteps,
  normalizeIndexText,
  rowPage,
  rowText,
  rowValues,
  tableLabel,
} from './chunking.js';

export const MAX_ROW_CHUNKS_PER_DOCUMENT = 10000;

const DOCX_ID = /^doc-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

// FNV-1a over UTF-16 code units, written in base 36.
export function relativePathHash(text) {
  const s = String(text ?? '');
  let h = 2166136261;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0).toString(36);
}

const FORMAT_LABELS = {
  md: 'Markdown',
  markdown: 'Markdown',
  docx: 'Word (DOCX)',
  pdf: 'PDF',
  xlsx: 'Foglio di calcolo',
  xlsm: 'Foglio di calcolo',
  xls: 'Foglio di calcolo',
  xlsb: 'Foglio di calcolo',
  ods: 'Foglio di calcolo',
  csv: 'Dati tabellari',
  tsv: 'Dati tabellari',
};

export function formatLabel(fileName) {
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  const ext = (dot >= 0 ? name.slice(dot + 1) : name).toLowerCase();
  return Object.hasOwn(FORMAT_LABELS, ext) ? FORMAT_LABELS[ext] : 'TXT';
}

function isDocxName(name) {
  return String(name ?? '').toLowerCase().endsWith('.docx');
}

// Word index of one source, built with its chunks. Search terms never contain a blank, so every
// occurrence of a term in a chunk's normalised text lies inside one of its words: the count of a
// term in a chunk is the sum, over the chunk's words, of the term's count in the word times the
// word's count in the chunk. Retrieval uses this to count terms without scanning every chunk.
export class SourceIndex {
  constructor(chunks) {
    if (chunks !== undefined) {
      const builder = sourceIndexBuilder(this);
      runSync(builder.addSteps(chunks));
      builder.finish();
    }
  }

  // The index built in steps that pause every few hundred chunks, for large sources.
  static *createSteps(chunks) {
    const builder = sourceIndexBuilder();
    yield* builder.addSteps(chunks);
    return builder.finish();
  }

  wordAt(position) {
    let lo = 0;
    let hi = this.wordStarts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.wordStarts[mid] <= position) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // Word ids containing the term, each with the term's non-overlapping count in that word.
  wordsContaining(term) {
    const found = new Map();
    const text = this.vocabText;
    let from = 0;
    for (;;) {
      const at = text.indexOf(term, from);
      if (at < 0) break;
      const id = this.wordAt(at);
      const word = this.words[id];
      let k = 0;
      for (let i = word.indexOf(term); i >= 0; i = word.indexOf(term, i + term.length)) k++;
      found.set(id, k);
      from = this.wordStarts[id] + word.length + 1;
    }
    return found;
  }
}

/**
 * Builds a SourceIndex chunk by chunk, so that the index can be started before the last chunks are
 * known: chunks added in several calls give the index of all of them in that order.
 * {addSteps(chunks, from = 0) (pauses every few hundred chunks), chunkCount(), finish()}.
 */
export function sourceIndexBuilder(index = new SourceIndex()) {
  const words = [];
  const hashes = [];
  // Open-addressing table of word ids by hash, so that words are found without slicing the text.
  let cap = 1 << 12;
  let table = new Int32Array(cap).fill(-1);
  const rehash = () => {
    cap *= 2;
    table = new Int32Array(cap).fill(-1);
    for (let id = 0; id < words.length; id++) {
      let i = hashes[id] & (cap - 1);
      while (table[i] >= 0) i = (i + 1) & (cap - 1);
      table[i] = id;
    }
  };
  let pairs = new Int32Array(1024);
  let used = 0;
  let offsets = new Int32Array(1024);
  let count = 0;
  let local = new Int32Array(1024);
  const touched = [];
  const wordId = (text, start, end, h) => {
    const len = end - start;
    let i = h & (cap - 1);
    for (;;) {
      const id = table[i];
      if (id < 0) break;
      if (hashes[id] === h) {
        const w = words[id];
        if (w.length === len) {
          let j = 0;
          while (j < len && w.charCodeAt(j) === text.charCodeAt(start + j)) j++;
          if (j === len) return id;
        }
      }
      i = (i + 1) & (cap - 1);
    }
    const id = words.length;
    words.push(text.slice(start, end));
    hashes.push(h);
    table[i] = id;
    if (words.length * 2 > cap) rehash();
    if (id >= local.length) {
      const grown = new Int32Array(local.length * 2);
      grown.set(local);
      local = grown;
    }
    return id;
  };
  function* addSteps(chunks, from = 0) {
    for (let c = from; c < chunks.length; c++) {
      if (c % 500 === 499) yield;
      if (count + 1 >= offsets.length) {
        const grown = new Int32Array(offsets.length * 2);
        grown.set(offsets);
        offsets = grown;
      }
      offsets[count++] = used;
      const text = chunks[c].normalizedText;
      const n = text.length;
      let start = 0;
      let h = 0x811c9dc5 | 0;
      for (let i = 0; i <= n; i++) {
        const code = i < n ? text.charCodeAt(i) : 32;
        if (code !== 32) {
          h = Math.imul(h ^ code, 16777619);
          continue;
        }
        if (i > start) {
          const id = wordId(text, start, i, h);
          if (local[id]++ === 0) touched.push(id);
        }
        start = i + 1;
        h = 0x811c9dc5 | 0;
      }
      if (used + touched.length * 2 > pairs.length) {
        const grown = new Int32Array(Math.max(pairs.length * 2, used + touched.length * 2));
        grown.set(pairs.subarray(0, used));
        pairs = grown;
      }
      for (const id of touched) {
        pairs[used++] = id;
        pairs[used++] = local[id];
        local[id] = 0;
      }
      touched.length = 0;
    }
  }
  // The index of every chunk added; the builder is spent.
  const finish = () => {
    index.chunkCount = count;
    index.words = words;
    index.pairs = pairs.subarray(0, used);
    index.offsets = offsets.slice(0, count + 1);
    index.offsets[count] = used;
    // The vocabulary as one text ("\u0001" never occurs in a normalised word) for fast term lookup.
    index.vocabText = words.join('\u0001');
    index.wordStarts = new Int32Array(words.length);
    let at = 0;
    words.forEach((w, i) => {
      index.wordStarts[i] = at;
      at += w.length + 1;
    });
    return index;
  };
  return { addSteps, chunkCount: () => count, finish };
}

// Hooks of the structured document model; the default keeps plain-text indexing working.
const defaultStructured = {
  validateKnowledgeDocument: (doc) => doc,
  buildIndexText: null,
};

export class DocumentStore {
  constructor({ structured = defaultStructured, fallbackDocument = null } = {}) {
    this.documents = new Map();
    this.chunks = new Map();
    this.indexes = new Map();
    this.structured = { ...defaultStructured, ...structured };
    // Optional resolver for documents that are not indexed (simulated runtime).
    this.fallbackDocument = fallbackDocument;
  }

  setStructuredModel(structured) {
    this.structured = { ...defaultStructured, ...structured };
  }

  buildIndexedDocument(entry, record) {
    const name = String(record?.name ?? '');
    const rel = record?.relativePath ? String(record.relativePath) : name;
    const docx = isDocxName(name);
    let id;
    if (docx) {
      if (typeof record.documentId !== 'string' || !DOCX_ID.test(record.documentId)) {
        throw new Error('Documento DOCX senza ID persistente');
      }
      id = record.documentId;
    } else {
      id = 'doc-' + entry.id + '-' + relativePathHash(rel);
    }
    const kd = record.knowledgeDocument;
    let indexText = record.text;
    if (kd) {
      this.structured.validateKnowledgeDocument(kd);
      const src = kd.source ?? {};
      if (src.sourceId !== entry.id || src.relativePath !== rel || src.fileName !== name) {
        throw new Error('Documento strutturato associato alla fonte sbagliata');
      }
      if (this.structured.buildIndexText) indexText = this.structured.buildIndexText(kd);
    }
    const doc = {
      id,
      sourceId: entry.id,
      title: name,
      path: String(record.path ?? ''),
    };
    if (docx) {
      doc.originalPath = String(record.originalPath || record.path || '');
      doc.cachedTextPath = String(record.cachedTextPath ?? '');
      doc.originalSha256 = String(record.originalSha256 ?? '');
      doc.cacheHit = record.cacheHit === true;
      doc.originalStatus = typeof record.originalStatus === 'string' ? record.originalStatus : 'present';
    }
    doc.relativePath = rel;
    doc.meta = { fonte: entry.name, formato: formatLabel(name) };
    doc.fullText = normalizeIndexText(indexText);
    if (kd) doc.knowledgeDocument = kd;
    return doc;
  }

  // One record's document and chunks, or null when its index text is empty. Throws on a refused
  // record. Together with replaceSource this lets a large folder be prepared in slices and swapped
  // in one step.
  prepareDocument(entry, record) {
    return runSync(this.prepareDocumentSteps(entry, record));
  }

  // The same in steps that pause every few hundred chunks (see slices.js).
  *prepareDocumentSteps(entry, record) {
    const sourceId = entry.id;
    const doc = this.buildIndexedDocument(entry, record);
    if (!doc.fullText) return null;
    const chunks = [];
    const normalizedDocName = normalizeForSearch(doc.title);
    // Search forms are filled in once every chunk is known, many at a time.
    const push = (chunk) => {
      chunk.sourceId = sourceId;
      chunk.normalizedText = '';
      chunk.normalizedDocName = normalizedDocName;
      chunks.push(chunk);
    };
    const texts = yield* chunkNormalizedSteps(doc.fullText);
    for (let i = 0; i < texts.length; i++) {
      push({ docId: doc.id, chunkId: doc.id + '-chunk-' + (i + 1), docName: doc.title, page: null, text: texts[i] });
      if (chunks.length % 500 === 0) yield;
    }
    const tables = doc.knowledgeDocument?.tables;
    if (Array.isArray(tables)) {
      let budget = MAX_ROW_CHUNKS_PER_DOCUMENT;
      for (const table of tables) {
        if (budget <= 0) break;
        const label = tableLabel(table);
        let prefixes = [];
        for (const row of table.rows ?? []) {
          if (budget <= 0) break;
          budget--;
          const width = rowValues(row).length;
          if (prefixes.length < width) prefixes = cellPrefixes(table.headers, width);
          push({
            docId: doc.id,
            chunkId: doc.id + '-' + table.id + '-row-' + row.index,
            docName: doc.title,
            page: rowPage(row),
            text: rowText(label, prefixes, row),
            tableId: table.id,
            rowIndex: row.index,
          });
          if (chunks.length % 500 === 0) yield;
        }
      }
    }
    const forms = yield* normalizeManyForSearch(chunks.map((c) => c.text));
    for (let i = 0; i < chunks.length; i++) chunks[i].normalizedText = forms[i];
    return { doc, chunks };
  }

  replaceSource(sourceId, docs, chunks, index = new SourceIndex(chunks)) {
    this.clearSource(sourceId);
    for (const doc of docs) this.documents.set(doc.id, doc);
    this.chunks.set(sourceId, chunks);
    this.indexes.set(sourceId, index);
    return { documentCount: docs.length, chunkCount: chunks.length };
  }

  indexSource(entry, records) {
    const docs = [];
    const chunks = [];
    for (const record of records ?? []) {
      const prepared = this.prepareDocument(entry, record);
      if (!prepared) continue;
      docs.push(prepared.doc);
      for (const c of prepared.chunks) chunks.push(c);
    }
    return this.replaceSource(entry.id, docs, chunks);
  }

  clearSource(sourceId) {
    for (const [id, doc] of this.documents) {
      if (doc.sourceId === sourceId) this.documents.delete(id);
    }
    this.chunks.delete(sourceId);
    this.indexes.delete(sourceId);
  }

  // The chunks of one source with their word index, for retrieval.
  sourceIndex(sourceId) {
    const chunks = this.chunks.get(sourceId);
    return chunks ? { chunks, index: this.indexes.get(sourceId) } : null;
  }

  listBySource(sourceId) {
    return [...this.documents.values()].filter((d) => d.sourceId === sourceId);
  }

  getChunks(sourceIds) {
    if (!Array.isArray(sourceIds)) return [];
    const out = [];
    for (const id of sourceIds) {
      const list = this.chunks.get(id);
      if (list) for (const c of list) out.push(c);
    }
    return out;
  }

  getSync(id) {
    return this.documents.get(id) ?? null;
  }

  async get(id) {
    const doc = this.documents.get(id);
    if (doc) return doc;
    return this.fallbackDocument ? (this.fallbackDocument(id) ?? null) : null;
  }
}
