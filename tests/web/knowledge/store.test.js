import { describe, it, expect } from 'vitest';
import { relativePathHash, formatLabel, DocumentStore } from '../../../web/src/knowledge/store.js';

const folder = { id: 'F', name: 'Contratti' };

describe('names and labels', () => {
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
