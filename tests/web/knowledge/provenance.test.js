import { describe, it, expect } from 'vitest';
import {
  locateCell,
  pdfPageTarget,
  regionPercent,
  isValidPdfPreview,
  gridPage,
  cellCoordinates,
  cellAnalysisSelection,
  structuredFacts,
  rowLineFinder,
  passagePlace,
  citedRow,
  pageBlockRange,
  rowAtLine,
} from '../../../web/src/knowledge/provenance.js';
import { buildKnowledgeDocument, buildIndexText } from '../../../web/src/knowledge/structured.js';

const SHA = 'ab'.repeat(32);
function sheetDocument() {
  return buildKnowledgeDocument(
    {
      status: 'ok',
      sha256: SHA,
      texts: [{ content: 'Tabella table-2 · Foglio Dati · Riga 1: Voce: falso' }],
      tables: [
        { rows: [['x', 'y'], ['1', '2']], method: 'csv' },
        {
          rows: [['Voce', 'Importo', ''], ['Canone', '1200', ''], ['Penale', '', 'nota']],
          method: 'xlsx_ooxml',
          origin: { sheet: 'Dati', row_start: 3, column_start: 2 },
        },
      ],
    },
    { sourceId: 'k1', relativePath: 'conti.xlsx', fileName: 'conti.xlsx', sha256: SHA },
  );
}

describe('locateCell', () => {
  const kd = sheetDocument();
  const text = buildIndexText(kd);
  const table = kd.tables[1];

  it('finds the last row line and the value inside it', () => {
    const s = locateCell(table, 0, 1, text);
    expect(s).toMatchObject({ value: '1200', originalValue: '1200', rowIndex: 1, columnIndex: 2, columnName: 'Importo', tableRegion: null });
    expect(s.provenance).toMatchObject({ row: 2, column: 2, sheet: 'Dati', address: 'C4' });
    expect(text.slice(s.sourceRange.start, s.sourceRange.end)).toBe('Tabella table-2 · Foglio Dati · Riga 1: Voce: Canone | Importo: 1200 | Colonna 3: ');
    expect(text.slice(s.cellRange.start, s.cellRange.end)).toBe('1200');
    expect(cellCoordinates(s)).toBe('Cella C4 · Foglio Dati · Riga 1 · Importo');
  });

  it('names an unnamed column and gives an empty range for an empty value', () => {
    const s = locateCell(table, 0, 2, text);
    expect(s.columnName).toBe('Colonna 3');
    expect(s.cellRange.end - s.cellRange.start).toBe(0);
    const last = locateCell(table, 1, 1, text);
    expect(text.slice(last.sourceRange.start, last.sourceRange.end)).toBe('Tabella table-2 · Foglio Dati · Riga 2: Voce: Penale | Importo:  | Colonna 3: nota');
  });

  it('answers null ranges when the text has no row line', () => {
    const s = locateCell(table, 0, 0, 'Solo testo');
    expect(s.sourceRange).toBe(null);
    expect(s.cellRange).toBe(null);
    expect(cellAnalysisSelection(table, 0, s, 'Solo testo')).toEqual({
      value: 'Canone',
      location: 'Cella B4 · Foglio Dati · Riga 1 · Voce',
      text: 'Tabella table-2 · Riga 1: Voce: Canone | Importo: 1200 | Colonna 3: ',
    });
  });

  it('finds the same row lines with the one-pass finder as with a search per cell', () => {
    const label = 'Tabella table-2 · Foglio Dati · Riga ';
    const texts = [
      text,
      // A block that quotes a row line, a leading zero, a longer number and a cell quoting a row.
      label + '1: falso\n\n' + label + '01: zero\n\n' + label + '12: altro\n\n' + text + ' | ' + label + '2: dentro',
      'Solo testo',
    ];
    for (const t of texts) {
      const find = rowLineFinder(t);
      for (let r = 0; r < 2; r++) {
        for (let c = 0; c < 3; c++) expect(locateCell(table, r, c, t, find)).toEqual(locateCell(table, r, c, t));
      }
    }
  });

  it('finds the row lines of a long table in steps, at the same positions', () => {
    const rows = Array.from({ length: 10000 }, (_, i) => ({ index: i + 1, cells: [{ value: 'v' + i }] }));
    const big = { ...table, rows };
    const label = 'Tabella table-2 · Foglio Dati · Riga ';
    const t = rows.map((r) => label + r.index + ': Voce: v' + (r.index - 1)).join('\n');
    const stepped = rowLineFinder(t);
    const steps = stepped.steps(big);
    let pauses = 0;
    while (!steps.next().done) pauses++;
    expect(pauses).toBeGreaterThan(1);
    expect([stepped.known(big), stepped.known({ ...big, id: 'table-3' })]).toEqual([true, false]);
    const direct = rowLineFinder(t);
    for (const r of [1, 2, 4097, 9999, 10000, 10001]) expect(stepped(big, r)).toBe(direct(big, r));
    expect(stepped(big, 4097)).toBe(t.indexOf(label + '4097: '));
  });

  it.each([
    [5, 0],
    [0, 3],
    [-1, 0],
  ])('refuses a missing cell (%i, %i)', (r, c) => {
    expect(() => locateCell(table, r, c, text)).toThrow('Cella strutturata assente');
  });

  it('lists the structure facts of a selected cell', () => {
    const s = locateCell(table, 0, 1, text);
    const facts = structuredFacts({ title: 'conti.xlsx', table: { ...table, format: 'xlsx' }, position: 1, count: 2, selected: s });
    expect(facts).toEqual([
      ['Documento', 'conti.xlsx'],
      ['Formato', 'XLSX'],
      ['Tabella', '2 di 2'],
      ['Metodo', 'xlsx_ooxml'],
      ['Dimensioni', '2 righe × 3 colonne'],
      ['Foglio', 'Dati'],
      ['Pagine', 'Non disponibili'],
      ['Cella', 'Riga 1 · Importo'],
      ['Valore originale estratto', '1200'],
      ['Indirizzo Excel', 'C4'],
      ['Pagina cella', 'Non determinata'],
    ]);
  });
});

describe('gridPage', () => {
  it.each([
    [95, 0, 'Righe 1–40 di 95', false, true],
    [95, 1, 'Righe 41–80 di 95', true, true],
    [95, 2, 'Righe 81–95 di 95', true, false],
    [95, 7, 'Righe 81–95 di 95', true, false],
    [40, 0, 'Righe 1–40 di 40', false, false],
  ])('%i rows, page %i', (count, page, label, previous, next) => {
    expect(gridPage(count, page)).toMatchObject({ label, hasPrevious: previous, hasNext: next });
  });
});

const region = (bbox, pageSize = [600, 800]) => ({ bbox, pageSize });
const seg = (page, r) => ({ origin: { type: 'page', page }, tableRegion: r });

describe('pdfPageTarget', () => {
  const A = region([10, 20, 300, 400]);
  const B = region([0, 0, 100, 100]);
  const T = region([1, 1, 2, 2]);
  it.each([
    ['the cell page with its segment', { pages: [3, 4], segments: [seg(3, A), seg(4, B)], tableRegion: T }, 4, { page: 4, region: B, firstPageOnly: false }],
    ['the only page with the table region', { pages: [2], segments: [], tableRegion: T }, null, { page: 2, region: T, firstPageOnly: false }],
    ['the origin page', { pages: [], origin: { page: 5 }, segments: [], tableRegion: T }, null, { page: 5, region: T, firstPageOnly: false }],
    ['the first of several pages', { pages: [3, 4], segments: [seg(3, A)], tableRegion: T }, null, { page: 3, region: A, firstPageOnly: true }],
    ['several pages without segments', { pages: [3, 4], segments: [], tableRegion: T }, null, { page: 3, region: null, firstPageOnly: true }],
    ['an origin on another page', { pages: [], origin: { page: 2 }, segments: [], tableRegion: T }, 7, { page: 7, region: null, firstPageOnly: false }],
    ['no page at all', { pages: [], segments: [], tableRegion: T }, null, { page: null, region: null, firstPageOnly: false }],
  ])('%s', (_, table, cellPage, out) => {
    expect(pdfPageTarget(table, cellPage === null ? null : { provenance: { page: cellPage } })).toEqual(out);
  });
});

describe('regionPercent', () => {
  it.each([
    [region([60, 80, 300, 400]), { left: 10, top: 10, width: 40, height: 40 }],
    [region([0, 0, 601, 801]), { left: 0, top: 0, width: (100 * 601) / 600, height: (100 * 801) / 800 }],
    [region([0, 0, 601.5, 100]), null],
    [region([10, 10, 10, 20]), null],
    [region([-1, 0, 10, 10]), null],
    [region([0, 0, 10, 10], [0, 800]), null],
    [region([0, 0, Infinity, 10]), null],
    [region([0, 0, 10]), null],
    [null, null],
  ])('%j', (r, out) => expect(regionPercent(r)).toEqual(out));
});

describe('isValidPdfPreview', () => {
  const ok = { page: 3, pageCount: 4, width: 1240, height: 1754, image: 'data:image/png;base64,iVBOR' };
  it.each([
    [ok, true],
    [{ ...ok, page: 2 }, false],
    [{ ...ok, pageCount: 2 }, false],
    [{ ...ok, pageCount: 3 }, true],
    [{ ...ok, pageCount: 3.5 }, false],
    [{ ...ok, width: 4001 }, false],
    [{ ...ok, height: 0 }, false],
    [{ ...ok, width: '1240' }, false],
    [{ ...ok, image: 'data:image/jpeg;base64,xx' }, false],
    [{ ...ok, image: 'data:image/png;base64,' + 'A'.repeat(8388608 - 22) }, true],
    [{ ...ok, image: 'data:image/png;base64,' + 'A'.repeat(8388608 - 21) }, false],
    [null, false],
  ])('%#', (preview, valid) => expect(isValidPdfPreview(preview, 3)).toBe(valid));
});

describe('cited passages and rows', () => {
  const doc = 'doc-7c0e9d4a-1111-4222-8333-944455556666';
  it.each([
    [doc + '-chunk-3', 'Passaggio 3'],
    [doc + '-table-2-row-14', 'Tabella 2 · Riga 14'],
    ['chunk-article-3', ''],
    ['doc-altro-chunk-1', ''],
    ['', ''],
    [doc + '-chunk-x', ''],
  ])('the place of %s', (chunkId, want) => expect(passagePlace(doc, chunkId)).toBe(want));

  const tables = [
    { id: 'table-1', rows: [{ index: 1 }, { index: 2 }] },
    { id: 'table-2', rows: [{ index: 1 }, { index: 3 }, { index: 7 }] },
  ];
  it.each([
    [doc + '-table-2-row-7', { table: 1, row: 2 }],
    [doc + '-table-1-row-1', { table: 0, row: 0 }],
    [doc + '-table-2-row-2', null],
    [doc + '-table-9-row-1', null],
    [doc + '-chunk-1', null],
    ['doc-altro-table-1-row-1', null],
  ])('the row cited by %s', (chunkId, want) => expect(citedRow(doc, chunkId, tables)).toEqual(want));
});

describe('the text block that stands in for a PDF cell', () => {
  const blocks = [
    { text: ' Fattura n. 12 ', origin: { page: 1 } },
    { text: 'Articolo Prezzo\nVite M6 0,12\nDado M6 0,08', origin: { page: 2 } },
    { text: 'Totale 0,20', origin: { page: 2 } },
    { text: '   ', origin: { page: 2 } },
  ];
  const text = 'Fattura n. 12\n\nArticolo Prezzo\nVite M6 0,12\nDado M6 0,08\n\nTotale 0,20';
  const table = { pages: [2], origin: { page: 2 } };
  const cell = (value, page = 2) => ({ value, provenance: { page } });
  it.each([
    ['the block that holds the value', cell('0,08'), { text: 'Articolo Prezzo\nVite M6 0,12\nDado M6 0,08', holdsValue: true }],
    ['a later block of the same page', cell('0,20'), { text: 'Totale 0,20', holdsValue: true }],
    ['the page’s first block when no block holds the value', cell('9,99'), { text: 'Articolo Prezzo\nVite M6 0,12\nDado M6 0,08', holdsValue: false }],
    ['nothing on a page without blocks', cell('0,08', 3), null],
  ])('%s', (_name, selected, want) => {
    const got = pageBlockRange(blocks, table, selected, text);
    expect(got && { text: text.slice(got.range.start, got.range.end), holdsValue: got.holdsValue }).toEqual(want);
  });

  it('finds nothing when the blocks are not in the text as written', () => {
    expect(pageBlockRange(blocks, table, cell('0,08'), 'altro testo')).toBeNull();
  });
});

describe('the row line a cited passage lies on', () => {
  const tables = [
    { id: 'table-1', origin: { sheet: 'Budget' }, rows: [{ index: 1 }, { index: 2 }] },
    { id: 'table-2', origin: { page: 3 }, rows: [{ index: 4 }] },
  ];
  const text = [
    'Premessa del documento.',
    'Tabella table-1 · Foglio Budget · Riga 1: Progetto: Alfa | Importo: 1200',
    'Tabella table-1 · Foglio Budget · Riga 2: Progetto: Beta | Importo: 800',
    'Tabella table-2 · Pagina 3 · Riga 4: Voce: Spese',
    'Tabella table-2 · Pagina 3 · Riga 9: Voce: Altro',
  ].join('\n\n');
  const at = (needle) => text.indexOf(needle);
  it.each([
    ['a whole row line', at('Tabella table-1 · Foglio Budget · Riga 2'), { table: 0, row: 1 }],
    ['a passage inside a row line', at('Alfa'), { table: 0, row: 0 }],
    ['a row of the second table', at('Spese'), { table: 1, row: 0 }],
    ['prose', at('Premessa'), null],
    ['a row index the table does not have', at('Altro'), null],
    ['a position past the text', text.length + 1, null],
  ])('%s', (_name, position, want) => expect(rowAtLine(text, position, tables)).toEqual(want));
});
