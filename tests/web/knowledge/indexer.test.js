import { describe, it, expect } from 'vitest';
import { KnowledgeIndexer, pathKey, partBelow } from '../../../web/src/knowledge/indexer.js';
import { readKnowledgeFiles } from '../../../web/src/knowledge/walk.js';
import { DocumentStore, SourceIndex } from '../../../web/src/knowledge/store.js';
import { runSliced } from '../../../web/src/knowledge/slices.js';
import { validateKnowledgeDocument, buildIndexText } from '../../../web/src/knowledge/structured.js';
import { fakeShell, ROOT, SHA_A, SHA_B } from './fakes.js';

const SHA_C = 'c'.repeat(64);
const id = (n) => `doc-0000000${n}-1234-4234-8234-123456789abc`;
const entry = (over = {}) => ({ id: 'k-1', name: 'Archivio', path: ROOT, scope: 'recursive', ...over });

// The back end as the walk and the indexer see it: DOCX files named in `docx` import with the given
// id and digest; the extractor answers `extract` per file name (a string is a refusal).
function setup({ tree, docx = {}, extract = {}, registered = [], structured = [], native = true }) {
  const backend = {
    bind_knowledge_source_folder: () => ({}),
    import_docx_for_knowledge: ({ path }) => {
      const name = path.split('/').pop();
      const d = docx[name];
      if (!d) throw 'DOCX non valido: ' + name;
      return { text: d.text ?? 'Testo ' + name, cachedTextPath: '/c/' + name, cacheHit: false, documentId: d.id, sourceId: 'k-1', originalPath: path, originalSha256: d.sha };
    },
    extract_structured_for_knowledge: ({ path }) => {
      const name = path.split('/').pop();
      const e = extract[name] ?? 'Motore PDF/Excel non incluso in questa build: ts-extractor';
      if (typeof e === 'string') throw e;
      return { result: { status: 'ok', filename: name, sha256: e.sha, texts: e.texts ?? [], tables: e.tables ?? [] }, originalSha256: e.sha, cacheHit: false };
    },
  };
  const { shell, calls } = fakeShell(tree, backend);
  const store = new DocumentStore({ structured: { validateKnowledgeDocument, buildIndexText } });
  const requests = [];
  const indexer = new KnowledgeIndexer({
    store,
    readKnowledgeFiles: (path, options) => readKnowledgeFiles(path, options, shell),
    recoverDocx: async (...args) => {
      requests.push(['docx', ...args]);
      return registered;
    },
    recoverStructured: async (...args) => {
      requests.push(['structured', ...args]);
      if (typeof structured === 'string') throw new Error(structured);
      return structured;
    },
    isNative: () => native,
  });
  return { indexer, store, requests, calls };
}

const registeredDoc = (over) => ({
  schemaVersion: 1,
  documentId: id(1),
  sourceId: 'k-1',
  originalPath: ROOT + '/vecchio.docx',
  cachedTextPath: '/c/vecchio',
  originalSha256: SHA_B,
  text: 'Testo conservato',
  cacheError: null,
  originalStatus: 'missing',
  ...over,
});

describe('paths', () => {
  it.each([
    ['C:\\Dati\\', 'C:/Dati'],
    ['/a//', '/a'],
    ['/', '/'],
    ['', '/'],
  ])('pathKey(%j) = %j', (p, k) => expect(pathKey(p)).toBe(k));

  it.each([
    ['/root', '/root/a/b.docx', 'a/b.docx'],
    ['/root', '/rootx/b.docx', null],
    ['/root', '/root', null],
    ['/', '/b.docx', 'b.docx'],
  ])('below %s: %s', (folder, item, part) => expect(partBelow(folder, item)).toBe(part));
});

describe('registered DOCX recovery', () => {
  it('restores a deleted original from its cached text under its old id', async () => {
    const { indexer, store, requests } = setup({ tree: { 'a.txt': 'alfa' }, registered: [registeredDoc()] });
    const result = await indexer.index(entry());
    expect(result).toEqual({
      fileCount: 2,
      chunkCount: 2,
      readErrors: [],
      tableWarnings: [],
      unsupportedFiles: 0,
      unsupportedContainers: 0,
      preservedPrevious: 0,
    });
    expect(requests).toEqual([['docx', 'k-1', ROOT]]);
    const doc = store.getSync(id(1));
    expect(doc).toMatchObject({ title: 'vecchio.docx', relativePath: 'vecchio.docx', originalStatus: 'missing', cacheHit: true, fullText: 'Testo conservato' });
  });

  it('keeps the walked record and skips what the walk already read', async () => {
    const { indexer, store } = setup({
      tree: { 'nuovo.docx': { file: true }, 'b.docx': { file: true }, sub: { 'c.txt': 'c' } },
      docx: { 'nuovo.docx': { id: id(2), sha: SHA_B }, 'b.docx': { id: id(3), sha: SHA_C } },
      registered: [
        // renamed: same content under a new name is not indexed twice
        registeredDoc(),
        // read by the walk under its own path
        registeredDoc({ documentId: id(3), originalPath: ROOT + '/b.docx', originalSha256: SHA_C, originalStatus: 'present' }),
        // read by the walk: same id
        registeredDoc({ documentId: id(2), originalPath: ROOT + '/x.docx', originalStatus: 'present' }),
      ],
    });
    const result = await indexer.index(entry());
    expect(result.fileCount).toBe(3);
    expect(store.listBySource('k-1').map((d) => d.title)).toEqual(['nuovo.docx', 'b.docx', 'c.txt']);
  });

  it('ignores registered documents of sub-folders in flat scope', async () => {
    const { indexer, store } = setup({
      tree: { 'a.txt': 'a' },
      registered: [registeredDoc({ originalPath: ROOT + '/sub/x.docx' }), registeredDoc({ documentId: id(2), originalPath: ROOT + '/sub/y.docx', originalStatus: 'present' })],
    });
    expect((await indexer.index(entry({ scope: 'flat' }))).fileCount).toBe(1);
    expect(store.getSync(id(1))).toBeNull();
  });

  it.each([
    ['a registered DOCX failed to import', { 'vecchio.docx': { file: true } }, [registeredDoc({ originalStatus: 'present' })], 'Importazione DOCX registrata incompleta: indice precedente conservato'],
    ['another source', {}, [registeredDoc({ sourceId: 'k-2' })], 'Fonte DOCX recuperata incoerente'],
    ['outside the folder', {}, [registeredDoc({ originalPath: '/rootx/a.docx' })], 'DOCX recuperato fuori dalla fonte'],
    ['a dot-dot segment', {}, [registeredDoc({ originalPath: ROOT + '/a/../b.docx' })], 'Percorso DOCX recuperato non valido'],
    ['present but not walked', { '.git': { 'x.docx': { file: true } } }, [registeredDoc({ originalPath: ROOT + '/.git/x.docx', originalStatus: 'present' })], 'DOCX non letto dalla scansione: indice precedente conservato'],
    ['unavailable', {}, [registeredDoc({ originalStatus: 'unavailable' })], 'DOCX non letto dalla scansione: indice precedente conservato'],
    ['cache error', {}, [registeredDoc({ text: null, cacheError: 'contenuto mancante' })], 'Cache DOCX non valida: indice precedente conservato'],
    ['blank cached text', {}, [registeredDoc({ text: '  ' })], 'Cache DOCX non valida: indice precedente conservato'],
    ['repeated id', {}, [registeredDoc(), registeredDoc({ originalPath: ROOT + '/altro.docx', originalSha256: SHA_C })], 'ID DOCX duplicato nel recupero'],
  ])('refuses the run when %s, keeping the previous index', async (_n, tree, registered, message) => {
    const { indexer, store } = setup({ tree: { 'keep.txt': 'nuovo testo', ...tree }, registered });
    store.indexSource(entry(), [{ path: ROOT + '/old.txt', relativePath: 'old.txt', name: 'old.txt', text: 'indice precedente' }]);
    await expect(indexer.index(entry())).rejects.toThrow(message);
    expect(store.listBySource('k-1').map((d) => d.title)).toEqual(['old.txt']);
  });
});

describe('structured recovery', () => {
  const pdfResult = { status: 'ok', filename: 'r.pdf', sha256: SHA_A, texts: [{ content: 'Relazione annuale' }], tables: [] };
  const docxTables = { status: 'ok', filename: 'w.docx', sha256: SHA_B, texts: [], tables: [{ rows: [['Voce'], ['Affitto']] }] };

  it('indexes a failing PDF from its earlier result and attaches earlier DOCX tables', async () => {
    const { indexer, store, requests } = setup({
      tree: { 'r.pdf': { file: true }, 'w.docx': { file: true }, sub: { unreadable: 'permission denied' } },
      docx: { 'w.docx': { id: id(4), sha: SHA_B } },
      structured: [
        { path: ROOT + '/r.pdf', originalSha256: SHA_A, result: pdfResult, cacheHit: true },
        { path: ROOT + '/w.docx', originalSha256: SHA_B, result: docxTables, cacheHit: true },
        // ignored: digest differs from the result's, or outside the folder, or the name differs
        { path: ROOT + '/s.pdf', originalSha256: SHA_C, result: { ...pdfResult, filename: 's.pdf' }, cacheHit: true },
        { path: '/altrove/r.pdf', originalSha256: SHA_A, result: pdfResult, cacheHit: true },
        { path: ROOT + '/q.pdf', originalSha256: SHA_A, result: pdfResult, cacheHit: true },
      ],
    });
    const result = await indexer.index(entry({ path: ROOT + '/' }));
    expect(requests[1]).toEqual(['structured', 'k-1', ROOT + '/', [ROOT + '/r.pdf', ROOT + '/w.docx'], [ROOT + '/sub']]);
    expect(result.preservedPrevious).toBe(2);
    expect(result.tableWarnings).toEqual([]);
    expect(result.readErrors.map((e) => e.name)).toEqual(['r.pdf', 'sub']);
    expect(result.fileCount).toBe(2);
    const word = store.getSync(id(4));
    expect(word.fullText).toBe('Testo w.docx\n\nTabella table-1 · Riga 1: Voce: Affitto');
    const pdf = store.listBySource('k-1').find((d) => d.title === 'r.pdf');
    expect(pdf).toMatchObject({ path: ROOT + '/r.pdf', relativePath: 'r.pdf', fullText: 'Relazione annuale' });
  });

  it.each([
    ['the registry fails', 'Lettura registro interrotta: disco', 'Lettura registro interrotta: disco'],
    ['an item is refused', [{ path: ROOT + '/r.pdf', originalSha256: SHA_A, result: { ...pdfResult, texts: [] } }], 'Nessun contenuto indicizzabile'],
  ])('adds one CACHE read error when %s', async (_n, structured, message) => {
    const { indexer } = setup({ tree: { 'r.pdf': { file: true }, 'a.txt': 'a' }, structured });
    const result = await indexer.index(entry());
    expect(result.readErrors.at(-1)).toEqual({ name: 'Registro strutturato', format: 'CACHE', message });
    expect(result.fileCount).toBe(1);
  });

  it('asks nothing when nothing failed, or outside the shell', async () => {
    const clean = setup({ tree: { 'a.txt': 'a' } });
    await clean.indexer.index(entry());
    expect(clean.requests.map((r) => r[0])).toEqual(['docx']);
    const browser = setup({ tree: { 'r.pdf': { file: true } }, native: false });
    await browser.indexer.index(entry());
    expect(browser.requests.map((r) => r[0])).toEqual(['docx']);
  });
});

describe('replacement of the folder in the store', () => {
  it('does not touch the store when the run is no longer current', async () => {
    const { indexer, store } = setup({ tree: { 'a.txt': 'nuovo' } });
    store.indexSource(entry(), [{ path: ROOT + '/old.txt', relativePath: 'old.txt', name: 'old.txt', text: 'vecchio' }]);
    await expect(indexer.index(entry(), { isCurrent: () => false })).rejects.toThrow(/superata/);
    expect(store.listBySource('k-1').map((d) => d.title)).toEqual(['old.txt']);
  });

  it('refuses the run with the first refused record, prepared during the walk or after it', async () => {
    const { indexer, store } = setup({
      tree: { 'a.txt': 'a', 'b.docx': { file: true }, 'c.docx': { file: true } },
      docx: { 'b.docx': { id: 'doc-senza-uuid', sha: SHA_A }, 'c.docx': { id: 'doc-altro', sha: SHA_B } },
      registered: [registeredDoc({ originalPath: ROOT + '/d.docx', documentId: 'doc-123' })],
    });
    store.indexSource(entry(), [{ path: ROOT + '/old.txt', relativePath: 'old.txt', name: 'old.txt', text: 'vecchio' }]);
    await expect(indexer.index(entry())).rejects.toThrow('Documento DOCX senza ID persistente');
    expect(store.listBySource('k-1').map((d) => d.title)).toEqual(['old.txt']);
  });

  it('prepares a large folder in slices and swaps it in one step', async () => {
    const files = {};
    for (let i = 0; i < 400; i++) files[`f${i}.txt`] = `documento ${i} `.repeat(200);
    const { indexer, store } = setup({ tree: files });
    const seen = [];
    const watch = setInterval(() => seen.push(store.listBySource('k-1').length), 0);
    const result = await indexer.index(entry());
    clearInterval(watch);
    expect(result.fileCount).toBe(400);
    // Nothing half-indexed was ever visible.
    expect(seen.every((n) => n === 0 || n === 400)).toBe(true);
  });

  const docxTables = { status: 'ok', filename: 'w.docx', sha256: SHA_B, texts: [], tables: [{ rows: [['Voce'], ['Affitto']] }] };
  it.each([
    ['a restored DOCX follows the walked files', { tree: { 'a.txt': 'beta alfa', sub: { 'c.txt': 'alfa gamma' } }, registered: [registeredDoc()] }],
    [
      'the structured recovery gives a walked DOCX its tables',
      {
        tree: { 'a.txt': 'beta alfa', 'w.docx': { file: true }, 'z.txt': 'zeta alfa' },
        docx: { 'w.docx': { id: id(4), sha: SHA_B } },
        structured: [{ path: ROOT + '/w.docx', originalSha256: SHA_B, result: docxTables, cacheHit: true }],
      },
    ],
  ])('ends with the word index of the final documents when %s', async (_n, options) => {
    const { indexer, store } = setup(options);
    await indexer.index(entry());
    const { chunks, index } = store.sourceIndex('k-1');
    expect(chunks.length).toBeGreaterThan(2);
    expect(index).toEqual(new SourceIndex(chunks));
  });

  it('builds the word index in steps to the same result', async () => {
    const chunks = Array.from({ length: 1200 }, (_, i) => ({ normalizedText: `parola ${i % 37} voce${i % 11} fine` }));
    let pauses = 0;
    const stepped = await runSliced(SourceIndex.createSteps(chunks), { budgetMs: 0, pause: async () => pauses++ });
    expect(pauses).toBeGreaterThan(1);
    expect(stepped).toEqual(new SourceIndex(chunks));
  });
});
