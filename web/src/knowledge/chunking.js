// The chunks of a document that retrieval scores: its text cut into overlapping pieces at paragraph
// ends, and a table's rows as row texts that carry the column headers. Pure. All lengths count
// UTF-16 code units.
import { runSync } from './slices.js';

export const CHUNK_SIZE = 1800;
export const CHUNK_OVERLAP = 200;
export function normalizeIndexText(text) {
  if (text == null) return '';
  let t = String(text);
  if (t.includes('\r')) t = t.replace(/\r\n?/g, '\n');
  if (/[ \t]\n/.test(t)) t = t.replace(/[ \t]+\n/g, '\n');
  return t.trim();
}

export function chunkText(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
  return runSync(chunkTextSteps(text, size, overlap));
}

// The chunker as steps that pause every few thousand paragraphs, for very large documents.
export function* chunkTextSteps(text, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
  return yield* chunkNormalizedSteps(normalizeIndexText(text), size, overlap);
}

// The paragraphs of a normalised text: the pieces between runs of two or more line feeds, found a
// few thousand at a time rather than by one split of a text of many megabytes.
function* paragraphsOf(t) {
  for (let from = 0; ; ) {
    const at = t.indexOf('\n\n', from);
    yield t.slice(from, at < 0 ? t.length : at);
    if (at < 0) return;
    from = at + 2;
    while (t.charCodeAt(from) === 10) from++;
  }
}

// The chunker proper, for a text already normalised (a stored document's full text).
export function* chunkNormalizedSteps(t, size = CHUNK_SIZE, overlap = CHUNK_OVERLAP) {
  if (!t) return [];
  const out = [];
  const step = Math.max(1, size - overlap);
  let buffer = '';
  const flush = () => {
    const b = buffer.trim();
    if (b) out.push(b);
    buffer = '';
  };
  let seen = 0;
  for (const raw of paragraphsOf(t)) {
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

export function tableLabel(table) {
  const origin = table?.origin ?? {};
  const parts = [];
  if (origin.sheet) parts.push('Foglio ' + origin.sheet);
  if (origin.page) parts.push('Pagina ' + origin.page);
  return 'Tabella ' + table.id + (parts.length ? ' · ' + parts.join(' · ') : '');
}

// The texts of a row's cells: a structured row gives them without building its cell objects.
export function rowValues(row) {
  if (typeof row?.cellValues === 'function') return row.cellValues();
  return (row?.cells ?? []).map((cell) => cell?.value ?? '');
}

// What stands before each cell's value in a row text: " | " from the second column on, then the
// column's header (or "Colonna n") and ": ".
export function cellPrefixes(headers, width) {
  const out = new Array(width);
  for (let i = 0; i < width; i++) {
    const header = headers?.[i];
    out[i] = (i ? ' | ' : '') + (header ? String(header) : 'Colonna ' + (i + 1)) + ': ';
  }
  return out;
}

export function rowText(label, prefixes, row) {
  const values = rowValues(row);
  const cells = new Array(values.length);
  for (let i = 0; i < values.length; i++) cells[i] = prefixes[i] + values[i];
  return label + ' · Riga ' + row.index + ': ' + cells.join('');
}

export function rowPage(row) {
  if (typeof row?.cellPage === 'function') return row.cellPage();
  const pages = new Set();
  for (const cell of row.cells ?? []) {
    const page = cell?.provenance?.page;
    if (page !== null && page !== undefined && page !== '') pages.add(page);
  }
  return pages.size === 1 ? [...pages][0] : null;
}
