// Tables written in the text of a Markdown document, with the exact place of every row and cell in
// that text, so that the viewer can point from a cell back to its characters. Pure.

const MARKDOWN_NAME = /\.(md|markdown)$/i;
const FENCE = /^\s*(`{3,}|~{3,})/;
const SEPARATOR_CELL = /^:?-{3,}:?$/;

export const MARKDOWN_FORMAT = 'Markdown';
export const MARKDOWN_PROVENANCE = 'posizione nel testo indicizzato';

// Lines split at LF, each with its range in the text; a CR before the LF is not part of the line.
function splitLines(text) {
  const lines = [];
  let start = 0;
  for (;;) {
    const lf = text.indexOf('\n', start);
    const stop = lf < 0 ? text.length : lf;
    const end = stop > start && text.charCodeAt(stop - 1) === 13 ? stop - 1 : stop;
    lines.push({ start, end, text: text.slice(start, end) });
    if (lf < 0) return lines;
    start = lf + 1;
  }
}

// Positions of the "|" not escaped by an odd number of backslashes right before them.
function unescapedPipes(line) {
  const at = [];
  for (let i = line.indexOf('|'); i >= 0; i = line.indexOf('|', i + 1)) {
    let slashes = 0;
    for (let j = i - 1; j >= 0 && line.charCodeAt(j) === 92; j--) slashes++;
    if (slashes % 2 === 0) at.push(i);
  }
  return at;
}

// A row line's cells with their ranges in the text, or null when the line is not a row.
function rowCells(line) {
  const trimmed = line.text.trim();
  if (trimmed.length < 2 || trimmed[0] !== '|' || trimmed[trimmed.length - 1] !== '|') return null;
  const pipes = unescapedPipes(line.text);
  if (pipes.length < 3) return null;
  const cells = [];
  for (let k = 0; k + 1 < pipes.length; k++) {
    const raw = line.text.slice(pipes[k] + 1, pipes[k + 1]);
    const lead = raw.length - raw.trimStart().length;
    const rawValue = raw.trim();
    const start = line.start + pipes[k] + 1 + lead;
    cells.push({ value: rawValue.replace(/\\\|/g, '|'), rawValue, start, end: start + rawValue.length });
  }
  return cells;
}

const isSeparator = (cells, width) =>
  cells !== null && cells.length === width && width > 1 && cells.every((c) => SEPARATOR_CELL.test(c.rawValue));

/** The tables of a ".md" or ".markdown" document ({title, fullText}), in text order. */
export function findMarkdownTables(doc) {
  const text = typeof doc?.fullText === 'string' ? doc.fullText : '';
  if (!MARKDOWN_NAME.test(String(doc?.title ?? '')) || !text) return [];
  const lines = splitLines(text);
  const tables = [];
  let fence = null;
  for (let i = 0; i + 2 < lines.length; i++) {
    const opener = FENCE.exec(lines[i].text);
    if (fence !== null) {
      if (opener && opener[1][0] === fence) fence = null;
      continue;
    }
    if (opener) {
      fence = opener[1][0];
      continue;
    }
    const header = rowCells(lines[i]);
    if (!header || !isSeparator(rowCells(lines[i + 1]), header.length)) continue;
    const rows = [];
    let j = i + 2;
    for (; j < lines.length; j++) {
      const cells = rowCells(lines[j]);
      if (!cells || cells.length !== header.length) break;
      rows.push({ cells, line: j + 1, start: lines[j].start, end: lines[j].end, sourceText: lines[j].text });
    }
    if (!rows.length) continue;
    tables.push({
      index: tables.length,
      columns: header.map((c) => c.value),
      rows,
      headerLine: i + 1,
      start: lines[i].start,
      end: lines[j - 1].end,
      format: MARKDOWN_FORMAT,
      provenance: MARKDOWN_PROVENANCE,
    });
    i = j - 1;
  }
  return tables;
}

/** The label of a Markdown column: its header, or "Colonna n". */
export function markdownColumnLabel(table, column) {
  return table.columns[column] || 'Colonna ' + (column + 1);
}

/** The selected cell of a Markdown table (row and column 0-based), or null when absent. */
export function markdownSelection(table, row, column) {
  const r = table?.rows?.[row];
  const cell = r?.cells?.[column];
  if (!cell) return null;
  return {
    value: cell.value,
    rawValue: cell.rawValue,
    rowLine: r.line,
    column: column + 1,
    columnLabel: markdownColumnLabel(table, column),
    sourceRange: { start: r.start, end: r.end },
    cellRange: { start: cell.start, end: cell.end },
    sourceText: r.sourceText,
  };
}

/** What the AI review receives of a selected Markdown cell. */
export function markdownAnalysisSelection(selected) {
  return {
    value: selected.rawValue,
    location: 'Riga ' + selected.rowLine + ' · ' + selected.columnLabel,
    text: selected.sourceText,
  };
}

/** The "Struttura" facts of a Markdown table, as [label, value] pairs in order. */
export function markdownFacts({ title, table, count, selected }) {
  const facts = [
    ['Documento indicizzato', title],
    ['Formato estratto', table.format],
    ['Tabella', table.index + 1 + ' di ' + count],
    ['Dimensioni', table.rows.length + ' righe dati × ' + table.columns.length + ' colonne'],
    ['Intestazione', 'Riga ' + table.headerLine + ' del testo'],
  ];
  if (selected) {
    facts.push(
      ['Cella selezionata', 'Riga ' + selected.rowLine + ' del testo · colonna ' + selected.column],
      ['Valore originale', selected.rawValue],
      ['Intervallo sorgente', 'Caratteri ' + selected.cellRange.start + '–' + selected.cellRange.end],
    );
  }
  return facts;
}
