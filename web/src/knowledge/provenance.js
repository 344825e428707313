// Where a value of a structured table comes from: its row line in the index text, the PDF page to
// show with the table's region on it, and the texts the viewer gives about a selected cell. Pure.
import { tableLabel } from './chunking.js';
import { runSync } from './slices.js';

export const GRID_PAGE_ROWS = 40;
export const MAX_PREVIEW_IMAGE_CHARS = 8388608;
export const NO_CELL = 'Cella strutturata assente';
export const NO_PAGE = 'Nessun numero di pagina verificabile per questa tabella.';

const PNG_DATA = 'data:image/png;base64,';
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isPage = (v) => Number.isSafeInteger(v) && v >= 1;

// The last occurrence of `needle`, found searching forwards: the page's engine searches a long
// text forwards many times faster than backwards.
function lastIndexOf(text, needle) {
  let last = -1;
  for (let at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) last = at;
  return last;
}

/** The name of a column: its header, or "Colonna n" (column 0-based). */
export function columnName(headers, column) {
  const h = headers?.[column];
  return h ? String(h) : 'Colonna ' + (column + 1);
}

/**
 * Where each row line of a table starts in `text`: a function of (table, row index) answering the
 * position of the last occurrence of the row's prefix, or -1. The positions of a table's rows are
 * found in one pass over the text the first time that table is asked for, so selecting cell after
 * cell of a large sheet does not search its text again.
 */
export function rowLineFinder(text) {
  const t = String(text ?? '');
  const tables = new Map();
  // One pass over the text for one table, pausing every few thousand rows.
  function* scan(table) {
    const label = tableLabel(table) + ' · Riga ';
    if (tables.has(label)) return tables.get(label);
    const starts = new Float64Array((table.rows?.length ?? 0) + 1).fill(-1);
    let seen = 0;
    for (let at = t.indexOf(label); at >= 0; at = t.indexOf(label, at + 1)) {
      if (++seen % 4096 === 0) yield;
      let end = at + label.length;
      let n = 0;
      const digit = () => t.charCodeAt(end) >= 48 && t.charCodeAt(end) <= 57;
      while (end < t.length && digit() && end - at - label.length < 16) n = n * 10 + t.charCodeAt(end++) - 48;
      const digits = end - at - label.length;
      if (digits === 0 || (digits > 1 && t.charCodeAt(at + label.length) === 48)) continue;
      if (t.charCodeAt(end) !== 58 || t.charCodeAt(end + 1) !== 32 || n >= starts.length) continue;
      starts[n] = at;
    }
    tables.set(label, starts);
    return starts;
  }
  const find = (table, rowIndex) => {
    const starts = runSync(scan(table));
    return rowIndex >= 0 && rowIndex < starts.length ? starts[rowIndex] : -1;
  };
  /** The pass for `table` in steps (see slices.js), so that a long text is read between frames. */
  find.steps = scan;
  /** Whether the pass for `table` has been made. */
  find.known = (table) => tables.has(tableLabel(table) + ' · Riga ');
  return find;
}

/**
 * The selected cell of a structured table (row and column 0-based), with the range of its row line
 * and of its value in the index text, when the text holds them. `rowLine` (from `rowLineFinder`)
 * finds row lines without searching the text each time.
 */
export function locateCell(table, row, column, text, rowLine = null) {
  const r = table?.rows?.[row];
  const cell = r?.cells?.[column];
  if (!cell) throw new Error(NO_CELL);
  const name = columnName(table.headers, column);
  const t = String(text ?? '');
  const prefix = tableLabel(table) + ' · Riga ' + r.index + ': ';
  let sourceRange = null;
  let cellRange = null;
  const at = rowLine ? rowLine(table, r.index) : lastIndexOf(t, prefix);
  if (at >= 0) {
    const lf = t.indexOf('\n', at);
    sourceRange = { start: at, end: lf < 0 ? t.length : lf };
    const line = t.slice(at + prefix.length, sourceRange.end);
    const needle = name + ': ' + cell.value;
    const found = line.indexOf(needle);
    if (found >= 0) {
      const start = at + prefix.length + found + name.length + 2;
      cellRange = { start, end: start + String(cell.value).length };
    }
  }
  return {
    value: cell.value,
    originalValue: cell.originalValue,
    rowIndex: r.index,
    columnIndex: column + 1,
    columnName: name,
    provenance: cell.provenance,
    tableRegion: table.tableRegion ?? null,
    sourceRange,
    cellRange,
  };
}

/** "Cella B4 · Foglio Dati · Pagina 2 · Riga 3 · Importo", without the items a cell lacks. */
export function cellCoordinates(selected) {
  const p = selected.provenance ?? {};
  return [
    p.address ? 'Cella ' + p.address : '',
    p.sheet ? 'Foglio ' + p.sheet : '',
    p.page ? 'Pagina ' + p.page : '',
    'Riga ' + selected.rowIndex,
    selected.columnName,
  ]
    .filter(Boolean)
    .join(' · ');
}

/** What the AI review receives of a selected structured cell. */
export function cellAnalysisSelection(table, row, selected, text) {
  let passage;
  if (selected.sourceRange) {
    passage = String(text).slice(selected.sourceRange.start, selected.sourceRange.end);
  } else {
    const cells = table.rows[row].cellValues?.() ?? table.rows[row].cells.map((c) => c.value);
    passage =
      'Tabella ' + table.id + ' · Riga ' + selected.rowIndex + ': ' +
      cells.map((v, c) => columnName(table.headers, c) + ': ' + v).join(' | ');
  }
  return { value: selected.originalValue, location: cellCoordinates(selected), text: passage };
}

/** The "Struttura" facts of a structured table, as [label, value] pairs in order. */
export function structuredFacts({ title, table, position, count, selected }) {
  const origin = table.origin ?? {};
  const pages =
    Array.isArray(table.pages) && table.pages.length
      ? table.pages.join(', ')
      : origin.page
        ? String(origin.page)
        : 'Non disponibili';
  const facts = [
    ['Documento', title],
    ['Formato', String(table.format ?? '').toUpperCase()],
    ['Tabella', position + 1 + ' di ' + count],
    ['Metodo', table.method],
    ['Dimensioni', table.rows.length + ' righe × ' + table.headers.length + ' colonne'],
    ['Foglio', origin.sheet || 'Non applicabile'],
    ['Pagine', pages],
  ];
  if (selected) {
    const p = selected.provenance ?? {};
    facts.push(
      ['Cella', 'Riga ' + selected.rowIndex + ' · ' + selected.columnName],
      ['Valore originale estratto', selected.originalValue],
      ['Indirizzo Excel', p.address || 'Non disponibile'],
      ['Pagina cella', p.page ? String(p.page) : 'Non determinata'],
    );
  }
  if (table.tableRegion) facts.push(['Regione PDF della tabella', table.tableRegion.bbox.join(', ')]);
  return facts;
}

/** The rows of one grid page: {first, last} 0-based and exclusive, and the pager's text. */
export function gridPage(count, page, size = GRID_PAGE_ROWS) {
  const pages = Math.max(1, Math.ceil(count / size));
  const p = Math.min(Math.max(0, page), pages - 1);
  const first = p * size;
  const last = Math.min(count, first + size);
  return {
    page: p,
    pages,
    first,
    last,
    label: 'Righe ' + (first + 1) + '–' + last + ' di ' + count,
    hasPrevious: p > 0,
    hasNext: p < pages - 1,
  };
}

/**
 * The PDF page to show for a table and its selected cell (or none): {page, region, firstPageOnly};
 * page is null when nothing names one.
 */
export function pdfPageTarget(table, selected = null) {
  const cellPage = selected?.provenance?.page ?? null;
  const pages = Array.isArray(table?.pages) ? table.pages : [];
  const originPage = isPage(table?.origin?.page) ? table.origin.page : null;
  let page = null;
  if (isPage(cellPage)) page = cellPage;
  else if (pages.length === 1) page = pages[0];
  else if (originPage !== null) page = originPage;
  else if (pages.length) page = pages[0];
  if (!isPage(page)) return { page: null, region: null, firstPageOnly: false };
  let region = null;
  const segment = (table.segments ?? []).find((s) => s?.origin?.page === page && s.tableRegion);
  if (segment) region = segment.tableRegion;
  else if (pages.length <= 1 && (originPage === null || originPage === page)) region = table.tableRegion ?? null;
  return { page, region, firstPageOnly: pages.length > 1 && !isPage(cellPage) };
}

/** The frame of a region over its page image, in percent of the image, or null. */
export function regionPercent(region) {
  const bbox = region?.bbox;
  const size = region?.pageSize;
  if (!Array.isArray(bbox) || bbox.length !== 4 || !Array.isArray(size) || size.length !== 2) return null;
  if (![...bbox, ...size].every(isFiniteNumber)) return null;
  const [x0, y0, x1, y1] = bbox;
  const [width, height] = size;
  const inside = x0 >= 0 && y0 >= 0 && x1 > x0 && y1 > y0 && x1 <= width + 1 && y1 <= height + 1;
  if (!(width > 0 && height > 0 && inside)) return null;
  return {
    left: (100 * x0) / width,
    top: (100 * y0) / height,
    width: (100 * (x1 - x0)) / width,
    height: (100 * (y1 - y0)) / height,
  };
}

const isSize = (v) => Number.isInteger(v) && v >= 1 && v <= 4000;

/** Whether a page preview answers the request for `page`. */
export function isValidPdfPreview(preview, page) {
  if (preview === null || typeof preview !== 'object') return false;
  return (
    preview.page === page &&
    Number.isInteger(preview.pageCount) &&
    preview.pageCount >= page &&
    isSize(preview.width) &&
    isSize(preview.height) &&
    typeof preview.image === 'string' &&
    preview.image.startsWith(PNG_DATA) &&
    preview.image.length <= MAX_PREVIEW_IMAGE_CHARS
  );
}

/**
 * For a PDF whose index text is made of its text blocks (its table rows are not in it): the range
 * in `text` of the text block, on the page shown for the table and its selected cell, that holds
 * the cell's value, else of that page's first block. Answers {range, page, holdsValue} or null when
 * no block of that page is in the text.
 */
export function pageBlockRange(blocks, table, selected, text) {
  const page = pdfPageTarget(table, selected).page;
  if (page === null || !Array.isArray(blocks)) return null;
  const t = String(text ?? '');
  const value = String(selected?.value ?? '').trim();
  let cursor = 0;
  let first = null;
  for (const block of blocks) {
    const body = typeof block?.text === 'string' ? block.text.trim() : '';
    if (!body) continue;
    const at = t.indexOf(body, cursor);
    if (at < 0) continue;
    cursor = at + body.length;
    if (block.origin?.page !== page) continue;
    const range = { start: at, end: at + body.length };
    if (value && body.includes(value)) return { range, page, holdsValue: true };
    first ??= range;
  }
  return first ? { range: first, page, holdsValue: false } : null;
}

/**
 * Where a cited passage lies, in words a person reads: "Tabella 2 · Riga 14" for a table row,
 * "Passaggio 3" for the third text passage of its document, or '' when the citation does not say.
 */
export function passagePlace(docId, chunkId) {
  const id = String(chunkId ?? '');
  const doc = String(docId ?? '');
  if (!doc || !id.startsWith(doc + '-')) return '';
  const rest = id.slice(doc.length + 1);
  const row = /^table-(\d+)-row-(\d+)$/.exec(rest);
  if (row) return 'Tabella ' + Number(row[1]) + ' · Riga ' + Number(row[2]);
  const passage = /^chunk-(\d+)$/.exec(rest);
  return passage ? 'Passaggio ' + Number(passage[1]) : '';
}

/** The table and row position a citation of a table row points to in `tables`, or null. */
export function citedRow(docId, chunkId, tables) {
  const id = String(chunkId ?? '');
  const doc = String(docId ?? '');
  if (!doc || !id.startsWith(doc + '-') || !Array.isArray(tables)) return null;
  const m = /^(table-\d+)-row-(\d+)$/.exec(id.slice(doc.length + 1));
  if (!m) return null;
  const table = tables.findIndex((t) => t?.id === m[1]);
  if (table < 0) return null;
  const index = Number(m[2]);
  const row = (tables[table].rows ?? []).findIndex((r) => r?.index === index);
  return row < 0 ? null : { table, row };
}

/**
 * The table row whose line in the index text holds position `at`, as {table, row} (positions in
 * `tables` and in its rows), or null when that line is not a row line of one of them.
 */
export function rowAtLine(text, at, tables) {
  const t = String(text ?? '');
  if (!Array.isArray(tables) || !(at >= 0 && at <= t.length)) return null;
  const start = at > 0 ? t.lastIndexOf('\n', at - 1) + 1 : 0;
  const head = t.slice(start, start + 1024);
  for (let i = 0; i < tables.length; i++) {
    const prefix = tableLabel(tables[i]) + ' · Riga ';
    if (!head.startsWith(prefix)) continue;
    const m = /^(\d+): /.exec(head.slice(prefix.length));
    if (!m) continue;
    const row = (tables[i].rows ?? []).findIndex((r) => r?.index === Number(m[1]));
    if (row >= 0) return { table: i, row };
  }
  return null;
}
