import { describe, it, expect } from 'vitest';
import {
  columnLetters,
  buildKnowledgeDocument,
  buildKnowledgeTable,
  attachDocxText,
  validateKnowledgeDocument,
  buildIndexText,
  structuredFileRecord,
  tableRegion,
  normalizeOrigin,
  checkDocumentSource,
  knowledgeDocumentSteps,
} from '../../../web/src/knowledge/structured.js';
import { runSliced } from '../../../web/src/knowledge/slices.js';
import { locateCell, cellCoordinates } from '../../../web/src/knowledge/provenance.js';

const SHA = 'ab'.repeat(32);
const src = (fileName, extra = {}) => ({ sourceId: 'k-1', relativePath: 'sub/' + fileName, fileName, sha256: SHA, ...extra });
const ok = (extra) => ({ status: 'ok', filename: '', sha256: SHA, texts: [], tables: [], issues: [], ...extra });

describe('columnLetters', () => {
  it.each([
    [1, 'A'],
    [26, 'Z'],
    [27, 'AA'],
    [52, 'AZ'],
    [53, 'BA'],
    [702, 'ZZ'],
    [703, 'AAA'],
    [16384, 'XFD'],
  ])('%i → %s', (n, letters) => expect(columnLetters(n)).toBe(letters));
});

describe('buildKnowledgeTable', () => {
  it('pads rows, turns values into text and splits the header row', () => {
    const t = buildKnowledgeTable({ rows: [['Nome', 'Valore', ''], ['a', 1.5], [null, true, { x: 1 }]] }, 2);
    expect(t.id).toBe('table-2');
    expect(t.method).toBe('unknown');
    expect(t.extractorId).toBe('');
    expect(t.headers).toEqual(['Nome', 'Valore', '']);
    expect(t.rows.map((r) => r.index)).toEqual([1, 2]);
    expect(t.rows[0].cells.map((c) => c.value)).toEqual(['a', '1.5', '']);
    expect(t.rows[1].cells.map((c) => c.value)).toEqual(['', 'true', '{"x":1}']);
    expect(t.rows[1].cells[0]).toEqual({
      value: '',
      originalValue: '',
      provenance: { row: 3, column: 1, page: null, sheet: null, address: null, cellRegion: null },
    });
  });

  it('numbers the columns when the first row is data', () => {
    const t = buildKnowledgeTable({ header: false, rows: [['x', 'y']] }, 1);
    expect(t.headers).toEqual(['Colonna 1', 'Colonna 2']);
    expect(t.rows[0].index).toBe(1);
    expect(t.rows[0].cells[1].provenance.row).toBe(1);
  });

  it.each([
    ['xlsx with header', { method: 'xlsx_ooxml', origin: { sheet: 'Dati', row_start: 3, column_start: 2 } }, ['B4', 'C4'], ['B5', 'C5']],
    ['xlsx without header', { method: 'xlsx_ooxml', header: false, origin: { sheet: 'Dati', row_start: 3, column_start: 26 } }, ['Z3', 'AA3'], ['Z4', 'AA4']],
    ['other method', { method: 'csv', origin: { sheet: 'Dati', row_start: 3, column_start: 2 } }, [null, null], [null, null]],
    ['no sheet', { method: 'xlsx_ooxml', origin: { row_start: 3, column_start: 2 } }, [null, null], [null, null]],
  ])('cell addresses: %s', (_n, table, first, second) => {
    const rows = [['h1', 'h2'], ['a', 'b'], ['c', 'd']];
    const t = buildKnowledgeTable({ ...table, rows: table.header === false ? rows.slice(1) : rows }, 1);
    expect(t.rows[0].cells.map((c) => c.provenance.address)).toEqual(first);
    expect(t.rows[1].cells.map((c) => c.provenance.address)).toEqual(second);
  });

  it('keeps the cells of every row, also written as JSON, apart from the extractor rows', () => {
    const raw = [['h1', 'h2'], ['a', 'b'], ['c', 7]];
    const t = buildKnowledgeTable({ method: 'xlsx_ooxml', origin: { sheet: 'S', row_start: 1, column_start: 1 }, rows: raw }, 1);
    const copy = JSON.parse(JSON.stringify(t));
    expect(copy.rows).toEqual([
      { index: 1, cells: [{ value: 'a', originalValue: 'a', provenance: { row: 2, column: 1, page: null, sheet: 'S', address: 'A2', cellRegion: null } }, expect.objectContaining({ value: 'b' })] },
      { index: 2, cells: [expect.objectContaining({ value: 'c' }), { value: '7', originalValue: '7', provenance: { row: 3, column: 2, page: null, sheet: 'S', address: 'B3', cellRegion: null } }] },
    ]);
    expect(t.rows[0].cells).toBe(t.rows[0].cells);
    t.headers[0] = 'x';
    expect(raw[0][0]).toBe('h1');
  });

  it.each([
    [[2, 2, 3], undefined, [2, 3], null],
    [[5], 9, [5], 5],
    [[], 9, [], 9],
    [undefined, undefined, [], null],
    [[0, -1, 1.5, '4', 7], undefined, [7], 7],
  ])('pages %j with origin page %j', (pages, originPage, kept, cellPage) => {
    const t = buildKnowledgeTable({ pages, origin: { page: originPage }, rows: [['h'], ['v']] }, 1);
    expect(t.pages).toEqual(kept);
    expect(t.rows[0].cells[0].provenance.page).toBe(cellPage);
  });

  it.each([
    ['over the row limit', () => Array.from({ length: 100001 }, () => ['x']), 'Tabella troppo lunga'],
    ['over the column limit', () => [new Array(16385).fill('x')], 'Numero colonne non valido'],
    ['all rows empty', () => [[], []], 'Numero colonne non valido'],
    ['over the cell limit', () => Array.from({ length: 1000 }, () => new Array(2001).fill('')), 'Tabella troppo grande per la memoria'],
    ['a row that is not a list', () => [['a'], 'b'], 'Riga tabellare non valida'],
  ])('refuses a table %s', (_n, rows, message) => {
    expect(() => buildKnowledgeTable({ rows: rows() }, 1)).toThrow(message);
  });

  it('accepts tables exactly at the limits', () => {
    expect(buildKnowledgeTable({ rows: Array.from({ length: 100000 }, () => ['x']) }, 1).rows).toHaveLength(99999);
    expect(buildKnowledgeTable({ rows: [new Array(16384).fill('x')] }, 1).headers).toHaveLength(16384);
  });

  it('drops a table without rows', () => {
    expect(buildKnowledgeTable({ rows: [] }, 1)).toBeNull();
    expect(buildKnowledgeTable({}, 1)).toBeNull();
  });
});

describe('origins, regions and issues', () => {
  it('keeps only valid origin members, in order', () => {
    expect(normalizeOrigin({ delimiter: '', part: 'p', column_start: 2, row_start: 0, sheet: '', page: 3, type: '' })).toEqual({
      type: 'document',
      page: 3,
      columnStart: 2,
      part: 'p',
      delimiter: '',
    });
    expect(Object.keys(normalizeOrigin({ type: 'sheet', page: 1, sheet: 'S', row_start: 1, column_start: 1, part: 'x', delimiter: ';' }))).toEqual([
      'type', 'page', 'sheet', 'rowStart', 'columnStart', 'part', 'delimiter',
    ]);
    expect(normalizeOrigin(null)).toEqual({ type: 'document' });
  });

  it.each([
    [[0, 0, 101, 50], [100, 200], true],
    [[0, 0, 101.5, 50], [100, 200], false],
    [[0, 0, 50, 201], [100, 200], true],
    [[10, 0, 10, 50], [100, 200], false],
    [[-1, 0, 10, 50], [100, 200], false],
    [[0, 0, 10, Infinity], [100, 200], false],
    [[0, 0, 10, 10], [0, 200], false],
    [[0, 0, 10], [100, 200], false],
  ])('bbox %j on page %j gives a region: %s', (bbox, size, valid) => {
    const region = tableRegion({ bbox, page_size: size });
    expect(region).toEqual(valid ? { bbox, pageSize: size } : null);
  });

  it('defaults issue codes and severities', () => {
    const doc = buildKnowledgeDocument(
      ok({ texts: [{ content: 't' }], issues: [{ level: 'fatal' }, { code: 'ocr', level: 'info', message: 'm' }, 'x'] }),
      src('a.pdf'),
    );
    expect(doc.issues).toEqual([
      { code: 'extraction_notice', severity: 'warning', message: '' },
      { code: 'ocr', severity: 'info', message: 'm' },
    ]);
  });
});

describe('checkDocumentSource', () => {
  it.each([
    [{ sourceId: ' ' }, null, 'ID Knowledge non valido'],
    [{ relativePath: '' }, null, 'Percorso relativo non valido'],
    [{ fileName: undefined }, null, 'Nome file non valido'],
    [{ relativePath: 'a/../b.pdf' }, null, 'Percorso relativo non sicuro'],
    [{ relativePath: 'a\\.\\b.pdf' }, null, 'Percorso relativo non sicuro'],
    [{ relativePath: '/b.pdf' }, null, 'Percorso relativo non sicuro'],
    [{}, { filename: 'other.pdf' }, 'Nome documento non corrispondente all’estrazione'],
    [{ sha256: 'xyz' }, null, 'SHA-256 documento non valido'],
    [{}, { sha256: 'ab' }, 'SHA-256 documento non valido'],
    [{}, { sha256: 'cd'.repeat(32) }, 'Documento non corrispondente alla sorgente richiesta'],
  ])('refuses %j against %j', (over, result, message) => {
    expect(() => checkDocumentSource(src('b.pdf', over), result)).toThrow(message);
  });

  it('answers the source with a lower-case digest and format', () => {
    expect(checkDocumentSource(src('Report.PDF', { sha256: null }), { filename: 'Report.PDF', sha256: SHA.toUpperCase() })).toEqual({
      sourceId: 'k-1',
      relativePath: 'sub/Report.PDF',
      fileName: 'Report.PDF',
      format: 'pdf',
      sha256: SHA,
    });
    expect(checkDocumentSource(src('noext', { sha256: null })).sha256).toBeNull();
    expect(checkDocumentSource(src('noext')).format).toBe('noext');
  });
});

describe('buildKnowledgeDocument', () => {
  it('numbers blocks and tables by their place in the extraction', () => {
    const doc = buildKnowledgeDocument(
      ok({
        texts: [{ content: 'uno', origin: { page: 1 } }, { content: '  ' }, 'x', { content: 'tre' }],
        tables: [{ rows: [] }, { id: 7, method: 'pdf', rows: [['a'], ['b']], segments: [{ origin: { page: 2 }, geometry: {} }] }],
      }),
      src('a.pdf'),
    );
    expect(doc.schema).toBe('ts.knowledge.document');
    expect(doc.engine).toBe('tabular-v4');
    expect(doc.verification).toBe('not_verified');
    expect(doc.blocks.map((b) => [b.id, b.kind, b.text])).toEqual([
      ['block-1', 'paragraph', 'uno'],
      ['block-4', 'paragraph', 'tre'],
    ]);
    expect(doc.blocks[0].origin).toEqual({ type: 'document', page: 1 });
    expect(doc.tables.map((t) => [t.id, t.extractorId])).toEqual([['table-2', '7']]);
    expect(doc.tables[0].segments).toEqual([{ origin: { type: 'document', page: 2 }, tableRegion: null }]);
  });

  it.each([
    [null, 'Estrazione tabellare non riuscita: non indicizzare il documento'],
    [{ status: 'error' }, 'Estrazione tabellare non riuscita: non indicizzare il documento'],
    [ok({ texts: [{ content: ' \n' }, { origin: {} }] }), 'Nessun contenuto indicizzabile'],
    [ok({ filename: 'x.pdf', texts: [{ content: 't' }] }), 'Nome documento non corrispondente all’estrazione'],
  ])('refuses %j', (result, message) => {
    expect(() => buildKnowledgeDocument(result, src('a.pdf'))).toThrow(message);
  });

  it('gives the same document when built in slices', async () => {
    const rows = Array.from({ length: 5001 }, (_, i) => ['r' + i, String(i)]);
    const result = ok({ tables: [{ rows }] });
    let pauses = 0;
    const sliced = await runSliced(knowledgeDocumentSteps(result, src('big.csv')), {
      budgetMs: 0,
      pause: async () => pauses++,
    });
    expect(pauses).toBeGreaterThan(0);
    expect(sliced).toEqual(buildKnowledgeDocument(result, src('big.csv')));
  });
});

describe('validation, DOCX text and index text', () => {
  const sheet = () =>
    buildKnowledgeDocument(
      ok({
        tables: [
          { origin: { sheet: 'Budget' }, rows: [['Progetto', 'Importo'], ['Alfa', 1200], ['Beta', '']] },
          { origin: { sheet: 'Vuoto', page: 2 }, rows: [['Solo', '']] },
        ],
      }),
      src('conti.xlsx'),
    );

  it('writes one line per data row and the headers of a table without data rows', () => {
    expect(buildIndexText(sheet())).toBe(
      [
        'Tabella table-1 · Foglio Budget · Riga 1: Progetto: Alfa | Importo: 1200',
        'Tabella table-1 · Foglio Budget · Riga 2: Progetto: Beta | Importo: ',
        'Tabella table-2 · Foglio Vuoto · Pagina 2 · Solo | ',
      ].join('\n\n'),
    );
  });

  it('uses only the block texts of a PDF that has them', () => {
    const tables = [{ origin: { page: 4 }, header: false, rows: [['x', 'y']] }];
    const withText = buildKnowledgeDocument(ok({ texts: [{ content: ' primo ' }, { content: 'secondo' }], tables }), src('r.pdf'));
    expect(buildIndexText(withText)).toBe('primo\n\nsecondo');
    const onlyTables = buildKnowledgeDocument(ok({ tables }), src('r.pdf'));
    expect(buildIndexText(onlyTables)).toBe('Tabella table-1 · Pagina 4 · Riga 1: Colonna 1: x | Colonna 2: y');
    // Other formats carry both.
    const csv = buildKnowledgeDocument(ok({ texts: [{ content: 'nota' }], tables }), src('r.csv'));
    expect(buildIndexText(csv)).toBe('nota\n\nTabella table-1 · Pagina 4 · Riga 1: Colonna 1: x | Colonna 2: y');
  });

  it('attaches a DOCX text in place of the blocks and keeps the tables', () => {
    const doc = buildKnowledgeDocument(ok({ texts: [{ content: 'cella' }], tables: [{ rows: [['A'], ['1']] }] }), src('n.docx'));
    const joined = attachDocxText(doc, 'Testo principale');
    expect(joined.engine).not.toBe('tabular-v4');
    expect(joined.blocks).toEqual([{ id: 'block-1', kind: 'text', text: 'Testo principale', origin: { type: 'document' } }]);
    expect(joined.tables).toBe(doc.tables);
    expect(Object.keys(joined)).toEqual(Object.keys(doc));
    expect(buildIndexText(joined)).toBe('Testo principale\n\nTabella table-1 · Riga 1: A: 1');
    expect(() => attachDocxText(doc, '  ')).toThrow('Testo Word principale vuoto');
    expect(() => attachDocxText(sheet(), 'x')).toThrow('Non è un documento DOCX');
  });

  it.each([
    [(d) => ({ ...d, schema: 'other' }), 'Schema Knowledge non compatibile'],
    [(d) => ({ ...d, version: 2 }), 'Schema Knowledge non compatibile'],
    [(d) => ({ ...d, source: { ...d.source, relativePath: '../x' } }), 'Percorso relativo non sicuro'],
    [(d) => ({ ...d, blocks: [], tables: [] }), 'Contenuto Knowledge assente'],
    [(d) => ({ ...d, tables: null }), 'Contenuto Knowledge assente'],
  ])('validation refuses a changed document (%#)', (change, message) => {
    expect(() => validateKnowledgeDocument(change(sheet()))).toThrow(message);
    expect(() => buildIndexText(change(sheet()))).toThrow(message);
  });

  it('makes the file record of a document', () => {
    const doc = sheet();
    expect(structuredFileRecord(doc, '/r/sub/conti.xlsx')).toEqual({
      path: '/r/sub/conti.xlsx',
      name: 'conti.xlsx',
      relativePath: 'sub/conti.xlsx',
      text: buildIndexText(doc),
      knowledgeDocument: doc,
    });
    expect(() => structuredFileRecord(doc, ' ')).toThrow('Percorso documento non valido');
  });
});

describe('a ruled PDF table whose header had two rows', () => {
  // The extractor's answer for tests/fixtures/extractor/tabelle-strette.pdf, its second table:
  // "Importi" over "Imponibile" and "IVA 22%", the other headings over both rows, cells that wrap.
  const invoice = {
    id: 'pdf-table-2',
    method: 'pdf_ruled',
    header: true,
    origin: { type: 'page', page: 1 },
    pages: [1],
    geometry: { bbox: [56.7, 311.85, 411.1, 426.85], page_size: [595.3, 841.89] },
    segments: [{ origin: { type: 'page', page: 1 }, geometry: { bbox: [56.7, 311.85, 411.1, 426.85], page_size: [595.3, 841.89] } }],
    rows: [
      ['Articolo', 'Descrizione', 'Quantità', 'Importi · Imponibile', 'Importi · IVA 22%'],
      ['PDC-9', 'Pompa di calore aria-acqua', '1', '6.200,00 €', '1.364,00 €'],
      ['VT-12', 'Valvola termostatica da radiatore', '10', '450,00 €', '99,00 €'],
      ['Totale', null, null, '6.650,00 €', '1.463,00 €'],
    ],
    spans: [{ row: 4, column: 1, row_span: 1, column_span: 3 }],
  };

  it('reads one header naming both levels and rows of data only', () => {
    const doc = buildKnowledgeDocument(ok({ tables: [invoice] }), src('fattura.pdf'));
    const [table] = doc.tables;
    expect(table.headers).toEqual(['Articolo', 'Descrizione', 'Quantità', 'Importi · Imponibile', 'Importi · IVA 22%']);
    expect(table.rows.map((r) => r.cells.map((c) => c.value))).toEqual([
      ['PDC-9', 'Pompa di calore aria-acqua', '1', '6.200,00 €', '1.364,00 €'],
      ['VT-12', 'Valvola termostatica da radiatore', '10', '450,00 €', '99,00 €'],
      ['Totale', '', '', '6.650,00 €', '1.463,00 €'],
    ]);
    expect(table.rows.map((r) => r.index)).toEqual([1, 2, 3]);
    expect(table.rows[0].cells[4].provenance).toEqual({ row: 2, column: 5, page: 1, sheet: null, address: null, cellRegion: null });
    expect(table.tableRegion).toEqual({ bbox: [56.7, 311.85, 411.1, 426.85], pageSize: [595.3, 841.89] });

    // The first cell the grid selects, and the row lines of the index text.
    const text = buildIndexText(doc);
    expect(text.split('\n\n')[0]).toBe(
      'Tabella table-1 · Pagina 1 · Riga 1: Articolo: PDC-9 | Descrizione: Pompa di calore aria-acqua | Quantità: 1 | ' +
        'Importi · Imponibile: 6.200,00 € | Importi · IVA 22%: 1.364,00 €',
    );
    const first = locateCell(table, 0, 0, text);
    expect([first.value, cellCoordinates(first)]).toEqual(['PDC-9', 'Pagina 1 · Riga 1 · Articolo']);
    const vat = locateCell(table, 2, 4, text);
    expect([vat.value, cellCoordinates(vat), text.slice(vat.cellRange.start, vat.cellRange.end)]).toEqual([
      '1.463,00 €',
      'Pagina 1 · Riga 3 · Importi · IVA 22%',
      '1.463,00 €',
    ]);
  });
});
