// The structured document model: how the page reads the extractor's texts and tables, the
// `KnowledgeDocument` built from them, a DOCX text combined with its extracted tables, validation,
// and the index text that the document store chunks. Pure: no DOM, no I/O.
//
// Builders are generators that yield every few thousand rows, so a very large spreadsheet can be
// prepared in slices (see slices.js); the plain functions run them in one go.
import { runSync } from './slices.js';
import { cellPrefixes, rowValues, tableLabel } from './chunking.js';

export const DOCUMENT_SCHEMA = 'ts.knowledge.document';
export const TABULAR_ENGINE = 'tabular-v4';
export const DOCX_ENGINE = 'docx-text-tables-v1';
export const MAX_TABLE_ROWS = 100000;
export const MAX_TABLE_COLUMNS = 16384;
export const MAX_TABLE_CELLS = 2000000;

const ROWS_PER_STEP = 2000;
const HEX64 = /^[0-9a-fA-F]{64}$/;
const SEVERITIES = ['info', 'warning', 'error'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isText = (v) => typeof v === 'string';
const notBlank = (v) => isText(v) && v.trim().length > 0;
const isCount = (v) => Number.isSafeInteger(v) && v >= 1;
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);

/** Bijective base 26: 1 → A, 26 → Z, 27 → AA, 702 → ZZ, 703 → AAA. */
export function columnLetters(n) {
  let out = '';
  let k = n;
  while (k > 0) {
    out = String.fromCharCode(65 + ((k - 1) % 26)) + out;
    k = Math.floor((k - 1) / 26);
  }
  return out;
}

/** Text after the last "." of a file name (the whole name without one), lower-cased. */
export function fileExtension(name) {
  const s = String(name ?? '');
  const dot = s.lastIndexOf('.');
  return (dot >= 0 ? s.slice(dot + 1) : s).toLowerCase();
}

export function normalizeOrigin(origin) {
  const o = isObject(origin) ? origin : {};
  const out = { type: notBlank(o.type) ? o.type : 'document' };
  if (isCount(o.page)) out.page = o.page;
  if (notBlank(o.sheet)) out.sheet = o.sheet;
  if (isCount(o.row_start)) out.rowStart = o.row_start;
  if (isCount(o.column_start)) out.columnStart = o.column_start;
  if (notBlank(o.part)) out.part = o.part;
  if (isText(o.delimiter)) out.delimiter = o.delimiter;
  return out;
}

export function tableRegion(geometry) {
  if (!isObject(geometry)) return null;
  const { bbox, page_size: size } = geometry;
  if (!Array.isArray(bbox) || bbox.length !== 4 || !bbox.every((v) => isFiniteNumber(v) && v >= 0)) return null;
  if (!Array.isArray(size) || size.length !== 2 || !size.every((v) => isFiniteNumber(v) && v > 0)) return null;
  const [x0, y0, x1, y1] = bbox;
  const [width, height] = size;
  if (!(x1 > x0 && y1 > y0) || x1 > width + 1 || y1 > height + 1) return null;
  return { bbox: [...bbox], pageSize: [...size] };
}

export function normalizeIssues(issues) {
  if (!Array.isArray(issues)) return [];
  return issues.filter(isObject).map((i) => ({
    code: notBlank(i.code) ? i.code : 'extraction_notice',
    severity: SEVERITIES.includes(i.level) ? i.level : 'warning',
    message: isText(i.message) ? i.message : '',
  }));
}

function cellText(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

/**
 * A data row of a `KnowledgeTable`: {index, cells}. Its cells, each {value, originalValue,
 * provenance}, are built from the row's texts the first time they are read, so that a sheet of
 * millions of cells holds one small object per row until a row is shown; `cellValues` and
 * `cellPage` give the indexer what it needs without building them.
 */
export class KnowledgeRow {
  #row;
  #values;
  #shape;
  #cells = null;

  constructor(index, row, values, shape) {
    this.index = index;
    this.#row = row;
    this.#values = values;
    this.#shape = shape;
  }

  get cells() {
    if (this.#cells) return this.#cells;
    const { page, sheet, letters, rowStart } = this.#shape;
    const values = this.#values;
    const cells = new Array(values.length);
    for (let c = 0; c < values.length; c++) {
      const value = values[c];
      cells[c] = {
        value,
        originalValue: value,
        provenance: {
          row: this.#row,
          column: c + 1,
          page,
          sheet,
          address: letters ? letters[c] + (rowStart + this.index - 1) : null,
          cellRegion: null,
        },
      };
    }
    this.#cells = cells;
    return cells;
  }

  /** The cells' texts in column order (do not change the array). */
  cellValues() {
    return this.#values;
  }

  /** The page every cell of the row names (null when none or the row has no cells). */
  cellPage() {
    return this.#values.length ? this.#shape.page : null;
  }

  toJSON() {
    return { index: this.index, cells: this.cells };
  }
}

/**
 * Checks the identity of a document against what the caller expects and, when given, against the
 * extractor's own filename and digest. Answers the document's `source` record.
 */
export function checkDocumentSource(expected, result) {
  const e = isObject(expected) ? expected : {};
  if (!notBlank(e.sourceId)) throw new Error('ID Knowledge non valido');
  if (!notBlank(e.relativePath)) throw new Error('Percorso relativo non valido');
  if (!notBlank(e.fileName)) throw new Error('Nome file non valido');
  const segments = e.relativePath.replace(/\\/g, '/').split('/');
  if (segments.some((s) => s === '' || s === '.' || s === '..')) throw new Error('Percorso relativo non sicuro');
  const r = isObject(result) ? result : null;
  if (r && notBlank(r.filename) && r.filename !== e.fileName) {
    throw new Error('Nome documento non corrispondente all’estrazione');
  }
  const expectedSha = isText(e.sha256) && e.sha256 !== '' ? e.sha256 : null;
  const resultSha = r && r.sha256 !== undefined && r.sha256 !== null ? r.sha256 : null;
  const digest = resultSha ?? expectedSha;
  if (digest !== null && !(isText(digest) && HEX64.test(digest))) throw new Error('SHA-256 documento non valido');
  if (resultSha !== null && expectedSha !== null && resultSha.toLowerCase() !== expectedSha.toLowerCase()) {
    throw new Error('Documento non corrispondente alla sorgente richiesta');
  }
  return {
    sourceId: e.sourceId,
    relativePath: e.relativePath,
    fileName: e.fileName,
    format: fileExtension(e.fileName),
    sha256: digest === null ? null : digest.toLowerCase(),
  };
}

function* tableSteps(table, position) {
  const t = isObject(table) ? table : {};
  const raw = t.rows;
  if (!Array.isArray(raw) || raw.length === 0) return null;
  if (raw.length > MAX_TABLE_ROWS) throw new Error('Tabella troppo lunga');
  // Limits are checked before any cell is copied.
  let width = 0;
  for (const row of raw) if (Array.isArray(row) && row.length > width) width = row.length;
  if (width === 0 || width > MAX_TABLE_COLUMNS) throw new Error('Numero colonne non valido');
  if (width * raw.length > MAX_TABLE_CELLS) throw new Error('Tabella troppo grande per la memoria');
  if (!raw.every(Array.isArray)) throw new Error('Riga tabellare non valida');

  const origin = normalizeOrigin(t.origin);
  const pages = [];
  if (Array.isArray(t.pages)) for (const p of t.pages) if (isCount(p) && !pages.includes(p)) pages.push(p);
  const method = notBlank(t.method) ? t.method : 'unknown';
  const hasHeader = t.header !== false;
  const page = pages.length === 1 ? pages[0] : pages.length === 0 ? (origin.page ?? null) : null;
  const sheet = origin.sheet ?? null;
  const addressed = method === 'xlsx_ooxml' && origin.sheet && origin.rowStart && origin.columnStart;
  const letters = addressed ? Array.from({ length: width }, (_, c) => columnLetters(origin.columnStart + c)) : null;

  const asTexts = (row) => {
    // The extractor's rows are usually already a full row of texts: those are kept as they are.
    if (row.length === width) {
      let plain = true;
      for (let c = 0; c < width && plain; c++) plain = typeof row[c] === 'string';
      if (plain) return row;
    }
    const out = new Array(width);
    for (let c = 0; c < width; c++) out[c] = cellText(row[c]);
    return out;
  };
  const headers = hasHeader ? asTexts(raw[0]).slice() : Array.from({ length: width }, (_, c) => 'Colonna ' + (c + 1));
  const shape = { page, sheet, letters, rowStart: addressed ? origin.rowStart + (hasHeader ? 1 : 0) : 0 };
  const rows = [];
  const first = hasHeader ? 1 : 0;
  for (let r = first; r < raw.length; r++) {
    const index = r - first + 1;
    rows.push(new KnowledgeRow(index, r + 1, asTexts(raw[r]), shape));
    if (index % ROWS_PER_STEP === 0) yield;
  }
  return {
    id: 'table-' + position,
    extractorId: t.id === undefined || t.id === null ? '' : String(t.id),
    method,
    origin,
    pages,
    segments: Array.isArray(t.segments)
      ? t.segments.map((s) => ({ origin: normalizeOrigin(s?.origin), tableRegion: tableRegion(s?.geometry) }))
      : [],
    tableRegion: tableRegion(t.geometry),
    headers,
    rows,
    spans: Array.isArray(t.spans) ? t.spans : [],
    issues: normalizeIssues(t.issues),
    verified: false,
  };
}

export function buildKnowledgeTable(table, position) {
  return runSync(tableSteps(table, position));
}

export function* knowledgeDocumentSteps(result, expected) {
  if (!isObject(result) || result.status !== 'ok') {
    throw new Error('Estrazione tabellare non riuscita: non indicizzare il documento');
  }
  const source = checkDocumentSource(expected, result);
  const blocks = [];
  if (Array.isArray(result.texts)) {
    result.texts.forEach((t, i) => {
      if (!isObject(t)) return;
      const text = t.content === undefined || t.content === null ? '' : String(t.content);
      if (!text.trim()) return;
      blocks.push({ id: 'block-' + (i + 1), kind: 'paragraph', text, origin: normalizeOrigin(t.origin) });
    });
  }
  const tables = [];
  if (Array.isArray(result.tables)) {
    for (let i = 0; i < result.tables.length; i++) {
      const table = yield* tableSteps(result.tables[i], i + 1);
      if (table) tables.push(table);
    }
  }
  if (!blocks.length && !tables.length) throw new Error('Nessun contenuto indicizzabile');
  return {
    schema: DOCUMENT_SCHEMA,
    version: 1,
    source,
    engine: TABULAR_ENGINE,
    blocks,
    tables,
    issues: normalizeIssues(result.issues),
    verification: 'not_verified',
  };
}

export function buildKnowledgeDocument(result, expected) {
  return runSync(knowledgeDocumentSteps(result, expected));
}

export function validateKnowledgeDocument(doc) {
  if (!isObject(doc) || doc.schema !== DOCUMENT_SCHEMA || doc.version !== 1) {
    throw new Error('Schema Knowledge non compatibile');
  }
  checkDocumentSource(doc.source);
  if (!Array.isArray(doc.blocks) || !Array.isArray(doc.tables) || (!doc.blocks.length && !doc.tables.length)) {
    throw new Error('Contenuto Knowledge assente');
  }
  return doc;
}

export function attachDocxText(doc, text) {
  validateKnowledgeDocument(doc);
  if (doc.source.format !== 'docx') throw new Error('Non è un documento DOCX');
  if (!notBlank(text)) throw new Error('Testo Word principale vuoto');
  return {
    ...doc,
    engine: DOCX_ENGINE,
    blocks: [{ id: 'block-1', kind: 'text', text, origin: { type: 'document' } }],
  };
}

export { tableLabel };

// Documents are not changed after they are built, so their index text is computed once while a
// folder is being indexed; the indexer lets go of it once the store holds the document's text.
const indexTexts = new WeakMap();

export function releaseIndexText(doc) {
  if (doc && typeof doc === 'object') indexTexts.delete(doc);
}

export function* indexTextSteps(doc) {
  validateKnowledgeDocument(doc);
  const known = indexTexts.get(doc);
  if (known !== undefined) return known;
  // The text is grown piece by piece (the page's engine joins such pieces at a fraction of the cost
  // of building every row line on its own), and each few thousand rows are made one flat text
  // before the next: the final join is then one copy rather than one long pass over millions of
  // pieces.
  const parts = [];
  let part = '';
  let empty = true;
  const add = (piece) => {
    part += empty ? piece : '\n\n' + piece;
    empty = false;
  };
  const settle = () => {
    if (part) {
      // Any search makes the engine lay the pieces out as one text.
      part.indexOf('\r');
      parts.push(part);
    }
    part = '';
    empty = true;
  };
  let blocks = 0;
  for (const b of doc.blocks) {
    if (notBlank(b?.text)) {
      add(b.text.trim());
      blocks++;
    }
  }
  if (!(doc.source.format === 'pdf' && doc.engine === TABULAR_ENGINE && blocks)) {
    for (const table of doc.tables) {
      const label = tableLabel(table);
      const headers = Array.isArray(table.headers) ? table.headers : [];
      const rows = Array.isArray(table.rows) ? table.rows : [];
      if (!rows.length) add(label + ' · ' + headers.join(' | '));
      let prefixes = [];
      for (let i = 0; i < rows.length; i++) {
        const values = rowValues(rows[i]);
        if (prefixes.length < values.length) prefixes = cellPrefixes(headers, values.length);
        if (!empty) part += '\n\n';
        empty = false;
        part += label + ' · Riga ' + rows[i].index + ': ';
        for (let c = 0; c < values.length; c++) part += prefixes[c] + values[c];
        if ((i + 1) % ROWS_PER_STEP === 0) {
          settle();
          yield;
        }
      }
    }
  }
  settle();
  const text = parts.join('\n\n');
  indexTexts.set(doc, text);
  return text;
}

export function buildIndexText(doc) {
  return runSync(indexTextSteps(doc));
}

export function* structuredFileRecordSteps(doc, path) {
  validateKnowledgeDocument(doc);
  if (!notBlank(path)) throw new Error('Percorso documento non valido');
  const text = yield* indexTextSteps(doc);
  return { path, name: doc.source.fileName, relativePath: doc.source.relativePath, text, knowledgeDocument: doc };
}

export function structuredFileRecord(doc, path) {
  return runSync(structuredFileRecordSteps(doc, path));
}
