// In-memory Knowledge index: documents and the chunks that retrieval scores, one source (folder)
// at a time. Pure data structure: no DOM, no I/O. All lengths count UTF-16 code units.
import { runSync } from './slices.js';

export const CHUNK_SIZE = 1800;
export const CHUNK_OVERLAP = 200;
export const MAX_ROW_CHUNKS_PER_DOCUMENT = 10000;

const DOCX_ID = /^doc-[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function normalizeIndexText(text) {
  if (text == null) return '';
  return String(text)
    .replace(/\r\n?/g, '\n')
    .replace(/[ \t]+\n/g, '\n')
    .trim();
}

const COMBINING = /[\u0300-\u036f]/g;

export function normalizeForSearch(text) {
  if (text == null) return '';
  return String(text)
    .normalize('NFD')
    .replace(COMBINING, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, ' ')
    .trim();
}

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

export function chunkText(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
  return runSync(chunkTextSteps(text, size, overlap));
}

// The chunker as steps that pause every few thousand paragraphs, for very large documents.
export function* chunkTextSteps(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
  const t = normalizeIndexText(text);
  if (!t) return [];
  const out = [];
  const paragraphs = t.split(/\n{2,}/);
  const step = Math.max(1, size - overlap);
  let buffer = '';
  const flush = () => {
    const b = buffer.trim();
    if (b) out.push(b);
    buffer = '';
  };
  let seen = 0;
  for (const raw of paragraphs) {
    if (++seen % 2000 === 0) yield;
    const p = raw.trim();
    if (!p) continue;
    if (p.length > size) {
      flush();
      for (let start = 0; ; start += step) {
        const end = Math.min(start + size, p.length);
        const w = p.slice(start, end).trim();
        if (w) out.push(w);
        if (end >= p.length) break;
      }
      continue;
    }
    const c = buffer ? buffer + '\n\n' + p : p;
    if (c.length <= size) {
      buffer = c;
      continue;
    }
    const b = buffer.trim();
    flush();
    const tail = b.slice(Math.max(0, b.length - overlap)).trim();
    buffer = tail ? tail + '\n\n' + p : p;
  }
  flush();
  return out;
}

function isDocxName(name) {
  return String(name ?? '').toLowerCase().endsWith('.docx');
}

function tableLabel(table) {
  const origin = table?.origin ?? {};
  const parts = [];
  if (origin.sheet) parts.push('Foglio ' + origin.sheet);
  if (origin.page) parts.push('Pagina ' + origin.page);
  return 'Tabella ' + table.id + (parts.length ? ' · ' + parts.join(' · ') : '');
}

function rowText(label, headers, row) {
  const cells = (row.cells ?? []).map((cell, i) => {
    const header = headers?.[i];
    const name = header ? String(header) : 'Colonna ' + (i + 1);
    return name + ': ' + (cell?.value ?? '');
  });
  return label + ' · Riga ' + row.index + ': ' + cells.join(' | ');
}

function rowPage(row) {
  const pages = new Set();
  for (const cell of row.cells ?? []) {
    const page = cell?.provenance?.page;
    if (page !== null && page !== undefined && page !== '') pages.add(page);
  }
  return pages.size === 1 ? [...pages][0] : null;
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
    const push = (chunk) => {
      chunk.sourceId = sourceId;
      chunk.normalizedText = normalizeForSearch(chunk.text);
      chunk.normalizedDocName = normalizedDocName;
      chunks.push(chunk);
    };
    const texts = yield* chunkTextSteps(doc.fullText);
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
        for (const row of table.rows ?? []) {
          if (budget <= 0) break;
          budget--;
          push({
            docId: doc.id,
            chunkId: doc.id + '-' + table.id + '-row-' + row.index,
            docName: doc.title,
            page: rowPage(row),
            text: rowText(label, table.headers, row),
            tableId: table.id,
            rowIndex: row.index,
          });
          if (chunks.length % 500 === 0) yield;
        }
      }
    }
    return { doc, chunks };
  }

  replaceSource(sourceId, docs, chunks) {
    this.clearSource(sourceId);
    for (const doc of docs) this.documents.set(doc.id, doc);
    this.chunks.set(sourceId, chunks);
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
