import { describe, it, expect } from 'vitest';
import { findMarkdownTables, markdownSelection, markdownFacts } from '../../../web/src/knowledge/markdown-tables.js';

const md = (fullText, title = 'note.md') => ({ title, fullText });
const shape = (tables) => tables.map((t) => ({ header: t.headerLine, rows: t.rows.map((r) => r.cells.map((c) => c.value)) }));

describe('findMarkdownTables', () => {
  it('finds a table with the ranges of its rows and cells', () => {
    const text = 'Intro\n\n| Voce | Importo |\n|:---|---:|\n| Canone | 1200 |\n|  | a \\| b |\nfine';
    const [t] = findMarkdownTables(md(text));
    expect(t).toMatchObject({ index: 0, columns: ['Voce', 'Importo'], headerLine: 3, format: 'Markdown', provenance: 'posizione nel testo indicizzato' });
    expect(text.slice(t.start, t.end)).toBe('| Voce | Importo |\n|:---|---:|\n| Canone | 1200 |\n|  | a \\| b |');
    const [r1, r2] = t.rows;
    expect(r1).toMatchObject({ line: 5, sourceText: '| Canone | 1200 |' });
    expect(text.slice(r1.start, r1.end)).toBe('| Canone | 1200 |');
    expect(r1.cells.map((c) => text.slice(c.start, c.end))).toEqual(['Canone', '1200']);
    expect(r2.cells.map((c) => [c.value, c.rawValue, text.slice(c.start, c.end)])).toEqual([
      ['', '', ''],
      ['a | b', 'a \\| b', 'a \\| b'],
    ]);
  });

  it.each([
    ['a .txt document', md('| a | b |\n|---|---|\n| 1 | 2 |', 'note.txt'), []],
    ['a .MARKDOWN title in capitals', md('| a | b |\n|---|---|\n| 1 | 2 |', 'NOTE.MARKDOWN'), [{ header: 1, rows: [['1', '2']] }]],
    ['a separator with fewer cells than the header', md('| a | b | c |\n|---|---|\n| 1 | 2 | 3 |'), []],
    ['a one-column table', md('| a |\n|---|\n| 1 |'), []],
    ['a separator of two dashes', md('| a | b |\n|--|---|\n| 1 | 2 |'), []],
    ['a header without rows', md('| a | b |\n|---|---|\ntesto'), []],
    ['a table inside a fence', md('```\n| a | b |\n|---|---|\n| 1 | 2 |\n```'), []],
    ['a ~~~ fence closed only by ~~~', md('~~~\n```\n| a | b |\n|---|---|\n| 1 | 2 |\n~~~\n| c | d |\n|---|---|\n| 3 | 4 |'), [{ header: 7, rows: [['3', '4']] }]],
    ['rows that stop at a different width', md('| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 | 5 |'), [{ header: 1, rows: [['1', '2']] }]],
    ['an escaped outer pipe', md('| a | b |\n|---|---|\n| 1 | 2 \\|'), []],
    ['CR LF line ends', md('| a | b |\r\n|---|---|\r\n| 1 | 2 |\r\n'), [{ header: 1, rows: [['1', '2']] }]],
    ['two tables', md('| a | b |\n|---|---|\n| 1 | 2 |\n\n| c | d | e |\n| --- | :---: | ---- |\n| 3 | 4 | 5 |'), [{ header: 1, rows: [['1', '2']] }, { header: 5, rows: [['3', '4', '5']] }]],
    ['an empty text', md(''), []],
  ])('%s', (_, doc, tables) => expect(shape(findMarkdownTables(doc))).toEqual(tables));

  it('reads a selection, its facts and the range of a CR LF row', () => {
    const text = '| a | b |\r\n|---|---|\r\n| 1 | 22 |';
    const [t] = findMarkdownTables(md(text));
    const s = markdownSelection(t, 0, 1);
    expect(s).toMatchObject({ value: '22', rawValue: '22', rowLine: 3, column: 2, columnLabel: 'b' });
    expect(text.slice(s.cellRange.start, s.cellRange.end)).toBe('22');
    expect(markdownFacts({ title: 'note.md', table: t, count: 1, selected: s }).map(([k]) => k)).toEqual([
      'Documento indicizzato',
      'Formato estratto',
      'Tabella',
      'Dimensioni',
      'Intestazione',
      'Cella selezionata',
      'Valore originale',
      'Intervallo sorgente',
    ]);
    expect(markdownSelection(t, 1, 0)).toBe(null);
  });
});
