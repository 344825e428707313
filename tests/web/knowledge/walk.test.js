import { describe, it, expect } from 'vitest';
import { readKnowledgeFiles, fileKind, isSkippedContainer, pathBelow } from '../../../web/src/knowledge/walk.js';
import { fakeShell, ROOT, SHA_A, SHA_B } from './fakes.js';

const DOC_ID = 'doc-12345678-1234-4234-8234-123456789abc';
const extraction = (filename, sha, extra = {}) => ({
  result: { status: 'ok', filename, sha256: sha, texts: [], tables: [], issues: [], ...extra },
  originalSha256: sha,
  cacheHit: false,
});
const imported = (path, text = 'Testo Word') => ({
  text,
  cachedTextPath: '/cache/v1/x/content.txt',
  cacheHit: false,
  documentId: DOC_ID,
  sourceId: 'k-1',
  originalPath: path,
  originalSha256: SHA_A,
});
const backend = (over = {}) => ({
  bind_knowledge_source_folder: () => ({}),
  import_docx_for_knowledge: ({ path }) => imported(path),
  extract_structured_for_knowledge: ({ path }) => extraction(path.split('/').pop(), SHA_A),
  ...over,
});
const walk = (t, options, b) => {
  const { shell, calls } = fakeShell(t, b);
  return readKnowledgeFiles(ROOT, { sourceId: 'k-1', ...options }, shell).then((r) => ({ ...r, calls }));
};

describe('classification', () => {
  it.each([
    ['a.txt', 'text'],
    ['A.MD', 'text'],
    ['note.markdown', 'text'],
    ['md', 'text'],
    ['Relazione.DOCX', 'docx'],
    ...['pdf', 'csv', 'tsv', 'xlsx', 'xlsm', 'xls', 'xlsb', 'ods'].map((e) => ['f.' + e, 'structured']),
    ['archivio.zip', 'unsupported'],
    ['vecchio.doc', 'unsupported'],
    ['txt.bak', 'unsupported'],
    ['.txt', 'text'],
  ])('%s is %s', (name, kind) => expect(fileKind(name)).toBe(kind));

  it.each([
    ['.git', true],
    ['.GIT', true],
    ['node_modules', true],
    ['Foto.photoslibrary', true],
    ['Progetto.XCODEPROJ', true],
    ...['.app', '.pages', '.numbers', '.key', '.rtfd', '.bundle', '.framework', '.xcworkspace'].map((s) => ['x' + s, true]),
    ['git', false],
    ['appunti', false],
    ['node_modules_old', false],
    ['keys', false],
  ])('directory %s skipped: %s', (name, skipped) => expect(isSkippedContainer(name)).toBe(skipped));

  it.each([
    ['/root', '/root/a.txt', 'a.txt'],
    ['/root/', '/root/sub/a.txt', 'sub/a.txt'],
    ['C:\\D', 'C:\\D\\sub\\a.txt', 'sub\\a.txt'],
    ['/root', '/other/a.txt', ''],
    ['/root', '/root', ''],
  ])('below %s: %s → %s', (root, path, rel) => expect(pathBelow(root, path)).toBe(rel));
});

describe('readKnowledgeFiles', () => {
  it('reads text files, counts unsupported files and skipped containers, ignores links', async () => {
    const r = await walk({
      'a.txt': 'alfa',
      'c.zip': 'zip',
      md: 'senza punto',
      '.git': { 'HEAD.txt': 'x' },
      'Foto.photoslibrary': { 'p.txt': 'x' },
      collegamento: { link: true },
      'nota.txt.lnk': { link: true },
      pipe: { special: true },
      sub: { 'b.md': 'beta', deep: { 'c.txt': 'gamma' } },
    });
    expect(r.files).toEqual([
      { path: '/root/a.txt', relativePath: 'a.txt', name: 'a.txt', text: 'alfa' },
      { path: '/root/md', relativePath: 'md', name: 'md', text: 'senza punto' },
      { path: '/root/sub/b.md', relativePath: 'sub/b.md', name: 'b.md', text: 'beta' },
      { path: '/root/sub/deep/c.txt', relativePath: 'sub/deep/c.txt', name: 'c.txt', text: 'gamma' },
    ]);
    expect([r.unsupportedFiles, r.unsupportedContainers]).toEqual([1, 2]);
    expect(r.errors).toEqual([]);
    expect(r.tableWarnings).toEqual([]);
    // A folder with only text files never talks to the back end.
    expect(r.calls.filter(([c]) => !['readDir', 'readTextFile'].includes(c))).toEqual([]);
  });

  it('flat scope ignores ordinary sub-folders but still counts skipped containers', async () => {
    const r = await walk({ 'a.txt': 'a', sub: { 'b.txt': 'b' }, node_modules: {} }, { recursive: false });
    expect(r.files.map((f) => f.name)).toEqual(['a.txt']);
    expect([r.unsupportedFiles, r.unsupportedContainers]).toEqual([0, 1]);
    expect(r.calls.filter(([c]) => c === 'readDir')).toEqual([['readDir', ROOT]]);
  });

  it('without a source id DOCX and structured files are unsupported', async () => {
    const r = await walk({ 'a.docx': { file: true }, 'b.pdf': { file: true }, 'c.txt': 'c' }, { sourceId: null });
    expect(r.files.map((f) => f.name)).toEqual(['c.txt']);
    expect(r.unsupportedFiles).toBe(2);
  });

  it('turns failing files and sub-folders into read errors and goes on', async () => {
    const r = await walk(
      {
        'big.txt': { tooLarge: true, file: true },
        'b.pdf': { file: true },
        'c.docx': { file: true },
        chiusa: { unreadable: 'permission denied' },
        'd.txt': 'dopo',
      },
      {},
      backend({
        extract_structured_for_knowledge: () => {
          throw 'Motore PDF/Excel non incluso in questa build: ts-extractor';
        },
        import_docx_for_knowledge: () => Promise.reject(new Error('DOCX danneggiato')),
      }),
    );
    expect(r.errors).toEqual([
      { name: 'big.txt', path: '/root/big.txt', message: 'file too large: /root/big.txt' },
      { name: 'b.pdf', path: '/root/b.pdf', format: 'PDF', structured: true, message: 'Motore PDF/Excel non incluso in questa build: ts-extractor' },
      { name: 'c.docx', path: '/root/c.docx', format: 'DOCX', message: 'DOCX danneggiato' },
      { name: 'chiusa', format: 'DIRECTORY', message: 'permission denied' },
    ]);
    expect(r.files.map((f) => f.name)).toEqual(['d.txt']);
  });

  it('fails as a whole when the folder itself cannot be listed', async () => {
    const { shell } = fakeShell({});
    shell.readDir = async (p) => {
      throw `forbidden path: ${p}`;
    };
    await expect(readKnowledgeFiles(ROOT, { sourceId: 'k-1' }, shell)).rejects.toThrow('forbidden path: /root');
  });

  it('binds the folder once, before the first DOCX or structured file, retrying after a failure', async () => {
    let binds = 0;
    const r = await walk(
      { 'a.txt': 'a', 'b.pdf': { file: true }, 'c.csv': { file: true }, 'd.docx': { file: true } },
      {},
      backend({
        bind_knowledge_source_folder: (args) => {
          binds++;
          expect(args).toEqual({ sourceId: 'k-1', folderPath: ROOT });
          if (binds === 1) throw 'Associazione interrotta: disco pieno';
          return {};
        },
        extract_structured_for_knowledge: ({ path }) =>
          extraction(path.split('/').pop(), SHA_A, { tables: [{ rows: [['h'], ['v']] }] }),
      }),
    );
    expect(binds).toBe(2);
    expect(r.errors).toEqual([
      { name: 'b.pdf', path: '/root/b.pdf', format: 'PDF', structured: true, message: 'Associazione interrotta: disco pieno' },
    ]);
    expect(r.files.map((f) => f.name)).toEqual(['a.txt', 'c.csv', 'd.docx']);
    const order = r.calls.map(([c]) => c).filter((c) => !['readDir', 'readTextFile'].includes(c));
    expect(order).toEqual([
      'bind_knowledge_source_folder',
      'bind_knowledge_source_folder',
      'extract_structured_for_knowledge',
      'import_docx_for_knowledge',
      'extract_structured_for_knowledge',
    ]);
  });

  it('builds structured records from the extraction', async () => {
    const r = await walk(
      { sub: { 'conti.csv': { file: true } } },
      {},
      backend({
        extract_structured_for_knowledge: () => ({ ...extraction('conti.csv', SHA_B, { tables: [{ rows: [['Voce', 'Euro'], ['Affitto', 900]] }] }), cacheHit: true }),
      }),
    );
    const [rec] = r.files;
    expect(Object.keys(rec)).toEqual(['path', 'name', 'relativePath', 'text', 'knowledgeDocument', 'cacheHit']);
    expect(rec.text).toBe('Tabella table-1 · Riga 1: Voce: Affitto | Euro: 900');
    expect(rec.cacheHit).toBe(true);
    expect(rec.knowledgeDocument.source).toEqual({
      sourceId: 'k-1',
      relativePath: 'sub/conti.csv',
      fileName: 'conti.csv',
      format: 'csv',
      sha256: SHA_B,
    });
  });

  it.each([
    ['tables attached', extraction('c.docx', SHA_A, { tables: [{ rows: [['A'], ['1']] }] }), true, undefined],
    ['no tables: neither document nor warning', extraction('c.docx', SHA_A), false, undefined],
    ['digests differ', extraction('c.docx', SHA_B, { tables: [{ rows: [['A'], ['1']] }] }), false, 'DOCX modificato durante la lettura: tabelle non associate'],
    ['extraction refused', 'Motore PDF/Excel non incluso in questa build: ts-extractor', false, 'Motore PDF/Excel non incluso in questa build: ts-extractor'],
    ['bad table', extraction('c.docx', SHA_A, { tables: [{ rows: [['a'], 'b'] }] }), false, 'Riga tabellare non valida'],
  ])('DOCX: %s', async (_n, reply, attached, warning) => {
    const r = await walk(
      { 'c.docx': { file: true } },
      {},
      backend({
        extract_structured_for_knowledge: () => {
          if (typeof reply === 'string') throw reply;
          return reply;
        },
      }),
    );
    const [rec] = r.files;
    expect(rec.text).toBe('Testo Word');
    expect(rec.documentId).toBe(DOC_ID);
    expect(!!rec.knowledgeDocument).toBe(attached);
    expect(rec.tableWarning).toBe(warning);
    if (attached) expect(rec.knowledgeDocument.blocks[0].text).toBe('Testo Word');
    expect(r.tableWarnings).toEqual(warning ? [{ name: 'c.docx', path: '/root/c.docx', message: warning }] : []);
    const keys = ['path', 'relativePath', 'name', 'text'];
    if (attached) keys.push('knowledgeDocument');
    if (warning) keys.push('tableWarning');
    expect(Object.keys(rec)).toEqual([...keys, 'documentId', 'originalPath', 'cachedTextPath', 'originalSha256', 'cacheHit']);
  });
});
