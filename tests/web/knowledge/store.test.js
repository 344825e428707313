import { describe, it, expect } from 'vitest';
import {
  chunkText,
  normalizeIndexText,
  normalizeForSearch,
  normalizeManyForSearch,
  relativePathHash,
  formatLabel,
  DocumentStore,
} from '../../../web/src/knowledge/store.js';

const rep = (ch, n) => ch.repeat(n);
const folder = { id: 'F', name: 'Contratti' };

describe('chunkText', () => {
  it.each([
    ['exactly one window', 1800, [[0, 1800]]],
    ['one unit over', 1801, [[0, 1800], [1600, 1801]]],
    ['two windows exactly', 3400, [[0, 1800], [1600, 3400]]],
    ['three windows', 3401, [[0, 1800], [1600, 3400], [3200, 3401]]],
  ])('cuts a long paragraph: %s', (_name, len, windows) => {
    // Distinct characters per position so that the windows can be checked by content.
    const p = Array.from({ length: len }, (_, i) => String.fromCharCode(0x4e00 + (i % 5000))).join('');
    expect(chunkText(p)).toEqual(windows.map(([a, b]) => p.slice(a, b)));
  });

  it('carries the last 200 units into an overflowing chunk', () => {
    const a = rep('a', 700) + rep('b', 200);
    const b = rep('c', 899);
    const chunks = chunkText(a + '\n\n' + b);
    expect(chunks).toEqual([a, rep('b', 200) + '\n\n' + b]);
    expect(chunks[1].length).toBe(1101);
  });

  it('starts fresh after the windows of a long paragraph', () => {
    const long = rep('x', 2000);
    expect(chunkText('intro\n\n' + long + '\n\ncoda')).toEqual([
      'intro',
      long.slice(0, 1800),
      long.slice(1600),
      'coda',
    ]);
  });

  it.each([
    ['', []],
    ['  \r\n\t ', []],
    ['a\r\n  \r\nb', ['a\n\nb']],
    ['a\rb  \nc', ['a\nb\nc']],
  ])('normalises %j', (text, chunks) => {
    expect(chunkText(text)).toEqual(chunks);
  });

  it('keeps short paragraphs together up to the size', () => {
    expect(chunkText('uno\n\n\n\ndue\n\ntre')).toEqual(['uno\n\ndue\n\ntre']);
  });
});

describe('text forms', () => {
  it.each([
    ['Perché, l\'Ufficio!', 'perche l ufficio'],
    ['Straße', 'stra e'],
    ['  Città  2024 ', 'citta 2024'],
    [null, ''],
  ])('normalizeForSearch(%j)', (input, out) => expect(normalizeForSearch(input)).toBe(out));

  it('the fast path agrees with the plain definition on mixed scripts and marks', () => {
    const reference = (t) =>
      t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
    const alphabet = ['a', 'Z', '9', ' ', '  ', '.', '-', 'è', 'À', 'ß', 'İ', 'e\u0301', 'ﬁ', '𝐀', 'Ω', 'ñ', 'K', '\t', '\n', '😀', '\ud800', '·', 'Ø', 'ǅ', 'ǖ', '¼', '\u212b', '\u0344', 'Ǆa'];
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) % alphabet.length);
    for (let i = 0; i < 500; i++) {
      const text = Array.from({ length: 1 + (i % 17) }, () => alphabet[rand()]).join('');
      expect(normalizeForSearch(text), JSON.stringify(text)).toBe(reference(text));
    }
  });

  // Folding these takes some seconds on a machine busy with other suites.
  it('search forms of many texts, made in batches of megabytes, are each text\'s own form', () => {
    const samples = ['', null, 'Perché, l\'Ufficio!', '  · Riga 1: Colonna 1: x | ', 'ǄaİK\u0344e\u0301', 'x'.repeat(9000) + ' Ω 9'];
    const texts = Array.from({ length: 4000 }, (_, i) => samples[i % samples.length] + (i % 7 ? ' ' + i : ''));
    const gen = normalizeManyForSearch(texts);
    let step = gen.next();
    while (!step.done) step = gen.next();
    expect(step.value).toEqual(texts.map(normalizeForSearch));
  }, 30000);

  it('normalizeIndexText trims blanks before line ends only', () => {
    expect(normalizeIndexText(' a \t\r\n b ')).toBe('a\n b');
  });

  it.each([
    ['a.txt', '1r6wq2i'],
    ['abc', '7aigaz'],
    ['sub/note.txt', '14wwtn0'],
    ['sub\\note.txt', '13kd8zx'],
  ])('relativePathHash(%s)', (text, hash) => expect(relativePathHash(text)).toBe(hash));

  it.each([
    ['a.MD', 'Markdown'],
    ['x.markdown', 'Markdown'],
    ['r.docx', 'Word (DOCX)'],
    ['p.pdf', 'PDF'],
    ['s.xlsb', 'Foglio di calcolo'],
    ['d.tsv', 'Dati tabellari'],
    ['noext', 'TXT'],
    ['notes.txt', 'TXT'],
  ])('formatLabel(%s)', (name, label) => expect(formatLabel(name)).toBe(label));
});

function table(id, rows, extra = {}) {
  return {
    id,
    headers: ['Progetto', ''],
    origin: extra.origin ?? {},
    rows: Array.from({ length: rows }, (_, i) => ({
      index: i + 1,
      cells: [
        { value: 'P' + (i + 1), provenance: { page: extra.page ?? null } },
        { value: String(i), provenance: { page: extra.page ?? null } },
      ],
    })),
  };
}

function structuredRecord(name, tables, sourceId = 'F') {
  return {
    path: '/data/' + name,
    name,
    relativePath: name,
    text: 'testo ' + name,
    knowledgeDocument: { source: { sourceId, relativePath: name, fileName: name }, tables },
  };
}

describe('DocumentStore', () => {
  it('builds ids, chunks and metadata for text and DOCX records', () => {
    const store = new DocumentStore();
    const uuid = 'doc-0123abcd-4567-89ab-cdef-0123456789AB';
    const result = store.indexSource(folder, [
      { path: '/d/a.txt', name: 'a.txt', relativePath: 'a.txt', text: 'Prima riga\r\n\r\nSeconda' },
      { path: '/d/r.docx', name: 'R.DOCX', text: 'Word', documentId: uuid, cacheHit: true },
      { path: '/d/vuoto.md', name: 'vuoto.md', text: '   ' },
    ]);
    expect(result).toEqual({ documentCount: 2, chunkCount: 2 });
    const [txt, docx] = store.listBySource('F');
    expect(Object.keys(txt)).toEqual(['id', 'sourceId', 'title', 'path', 'relativePath', 'meta', 'fullText']);
    expect(txt.id).toBe('doc-F-1r6wq2i');
    expect(txt.fullText).toBe('Prima riga\n\nSeconda');
    expect(docx).toMatchObject({
      id: uuid,
      originalPath: '/d/r.docx',
      cacheHit: true,
      originalStatus: 'present',
      relativePath: 'R.DOCX',
      meta: { fonte: 'Contratti', formato: 'Word (DOCX)' },
    });
    const chunks = store.getChunks(['F']);
    expect(chunks[0]).toEqual({
      docId: txt.id,
      chunkId: txt.id + '-chunk-1',
      docName: 'a.txt',
      page: null,
      text: 'Prima riga\n\nSeconda',
      sourceId: 'F',
      normalizedText: 'prima riga seconda',
      normalizedDocName: 'a txt',
    });
  });

  it.each([
    ['DOCX without id', { name: 'x.docx', text: 't' }, 'Documento DOCX senza ID persistente'],
    ['DOCX with a bad id', { name: 'x.docx', text: 't', documentId: 'doc-123' }, 'Documento DOCX senza ID persistente'],
    ['structured of another source', structuredRecord('t.csv', [], 'G'), 'Documento strutturato associato alla fonte sbagliata'],
  ])('refuses %s and keeps the previous content', (_n, bad, message) => {
    const store = new DocumentStore();
    store.indexSource(folder, [{ name: 'keep.txt', text: 'resta' }]);
    expect(() => store.indexSource(folder, [{ name: 'new.txt', text: 'nuovo' }, bad])).toThrow(message);
    expect(store.listBySource('F').map((d) => d.title)).toEqual(['keep.txt']);
    expect(store.getChunks(['F'])).toHaveLength(1);
  });

  it('adds row chunks after text chunks, at most 10000 per document', () => {
    const store = new DocumentStore();
    const rec = structuredRecord('b.xlsx', [table('table-1', 6000, { origin: { sheet: 'Budget' } }), table('table-2', 6000), table('table-3', 6000)]);
    const { chunkCount } = store.indexSource(folder, [rec]);
    const chunks = store.getChunks(['F']);
    expect(chunkCount).toBe(1 + 10000);
    expect(chunks[0].chunkId).toMatch(/-chunk-1$/);
    const rows = chunks.slice(1);
    expect(rows.filter((c) => c.tableId === 'table-1')).toHaveLength(6000);
    expect(rows.filter((c) => c.tableId === 'table-2')).toHaveLength(4000);
    expect(rows.some((c) => c.tableId === 'table-3')).toBe(false);
    expect(rows[1]).toMatchObject({
      chunkId: chunks[0].docId + '-table-1-row-2',
      rowIndex: 2,
      text: 'Tabella table-1 · Foglio Budget · Riga 2: Progetto: P2 | Colonna 2: 1',
    });
  }, 30000);

  it('gives a row the one page its cells share', () => {
    const store = new DocumentStore();
    store.indexSource(folder, [structuredRecord('p.pdf', [table('table-1', 1, { page: 4, origin: { page: 4 } })])]);
    const row = store.getChunks(['F'])[1];
    expect(row.page).toBe(4);
    expect(row.text.startsWith('Tabella table-1 · Pagina 4 · Riga 1: ')).toBe(true);
  });

  it('keeps the later document of a repeated id but the chunks of both', () => {
    const store = new DocumentStore();
    const r = store.indexSource(folder, [
      { name: 'a.txt', text: 'primo' },
      { name: 'a.txt', text: 'secondo' },
    ]);
    expect(r).toEqual({ documentCount: 2, chunkCount: 2 });
    expect(store.listBySource('F')).toHaveLength(1);
    expect(store.listBySource('F')[0].fullText).toBe('secondo');
  });

  it('getChunks follows the order of the ids and clearSource removes a source', async () => {
    const store = new DocumentStore();
    store.indexSource({ id: 'A', name: 'A' }, [{ name: 'a.txt', text: 'alfa' }]);
    store.indexSource({ id: 'B', name: 'B' }, [{ name: 'b.txt', text: 'beta' }]);
    expect(store.getChunks(['B', 'X', 'A']).map((c) => c.text)).toEqual(['beta', 'alfa']);
    expect(store.getChunks()).toEqual([]);
    store.indexSource({ id: 'A', name: 'A' }, []);
    expect(store.listBySource('A')).toEqual([]);
    expect(store.getChunks(['A'])).toEqual([]);
    store.clearSource('B');
    expect(await store.get('doc-B-' + relativePathHash('b.txt'))).toBeNull();
  });
});
