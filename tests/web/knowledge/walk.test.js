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

// Several files of one walk are read at once; the answer must be the one-at-a-time walk's, whatever
// order the shell and the back end answer in. Each case walks the same tree one file at a time and
// with 2, 4 and 8 files in flight, under answers delayed at random (the same seeds every run).
describe('walking several files at once', () => {
  const seeded = (seed) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // The fake shell with every call answered after a random pause; `backendOf()` makes a fresh
  // (possibly stateful) back end for each walk.
  // `together`: the shell also reads text files several at once ("fails": that request fails).
  const slowWalk = async (tree, backendOf, parallel, seed, together = null) => {
    const random = seeded(seed);
    const { shell, calls, readTextFiles } = fakeShell(tree, backendOf());
    const slow = (f) => async (...args) => {
      await pause(Math.floor(random() * 4));
      return f(...args);
    };
    const slowShell = { readDir: slow(shell.readDir), join: shell.join, readTextFile: slow(shell.readTextFile), invoke: slow(shell.invoke) };
    if (together === 'reads') slowShell.readTextFiles = slow(readTextFiles);
    if (together === 'fails') {
      slowShell.readTextFiles = slow((paths) => {
        calls.push(['readTextFiles', paths]);
        return Promise.reject('Command fs.read_text_files not found');
      });
    }
    const result = await readKnowledgeFiles(ROOT, { sourceId: 'k-1', parallel }, slowShell);
    return { result, calls };
  };

  const table = (rows) => ({ tables: [{ rows }] });
  // A back end that remembers the sidecars it wrote: a second file with the same name and bytes
  // answers from the first one's result.
  const sidecars = (digestOf = () => SHA_A) => {
    const written = new Set();
    return {
      extract_structured_for_knowledge: ({ path }) => {
        const name = path.split('/').pop();
        const key = name + ':' + digestOf(path);
        const hit = written.has(key);
        written.add(key);
        return { ...extraction(name, digestOf(path), table([['Voce'], [name]])), cacheHit: hit };
      },
    };
  };
  const many = (n, make) => Object.fromEntries(Array.from({ length: n }, (_, i) => make(i)));

  const cases = [
    [
      'a mixed tree with sub-folders, links and unsupported files',
      {
        'a.txt': 'alfa',
        'b.pdf': { file: true },
        'c.docx': { file: true },
        'z.zip': 'zip',
        sub: { 'd.csv': { file: true }, 'e.md': 'e', deep: { 'f.xlsx': { file: true }, 'g.txt': 'g' } },
        link: { link: true },
        '.git': { 'x.txt': 'x' },
        'h.txt': 'h',
        ...many(12, (i) => [`n${i}.txt`, 'nota ' + i]),
      },
      () => backend(sidecars()),
    ],
    [
      'failures in the middle: extraction, import, a file too large, a folder that cannot be listed',
      {
        'a.txt': 'a',
        'bad.pdf': { file: true },
        'ok.csv': { file: true },
        'rotto.docx': { file: true },
        'big.txt': { tooLarge: true, file: true },
        chiusa: { unreadable: 'permission denied' },
        sub: { 'x.docx': { file: true }, 'y.txt': 'y', 'bad2.xlsx': { file: true } },
        'z.txt': 'z',
      },
      () =>
        backend({
          extract_structured_for_knowledge: ({ path }) => {
            if (/bad/.test(path)) throw 'Motore PDF/Excel non incluso in questa build: ' + path;
            return extraction(path.split('/').pop(), SHA_A, table([['A'], ['1']]));
          },
          import_docx_for_knowledge: ({ path }) => {
            if (/rotto/.test(path)) throw new Error('DOCX danneggiato');
            return imported(path);
          },
        }),
    ],
    [
      'the first two bind attempts fail',
      { 'a.pdf': { file: true }, 'b.txt': 'b', 'c.csv': { file: true }, 'd.docx': { file: true }, 'e.pdf': { file: true } },
      () => {
        let binds = 0;
        return backend({
          bind_knowledge_source_folder: () => {
            if (++binds <= 2) throw 'Associazione interrotta: ' + binds;
            return {};
          },
        });
      },
    ],
    [
      'every bind attempt fails',
      { 'a.pdf': { file: true }, 'b.docx': { file: true }, 'c.txt': 'c' },
      () =>
        backend({
          bind_knowledge_source_folder: () => {
            throw 'Associazione interrotta';
          },
        }),
    ],
    [
      'files of the same name and bytes in several folders share one sidecar',
      {
        ...many(6, (i) => [`p${i}`, { 'dati.csv': { file: true }, 'lettera.docx': { file: true }, 'altro.csv': { file: true } }]),
      },
      () => backend(sidecars()),
    ],
    [
      'DOCX whose tables come from other bytes, or without tables',
      { 'a.docx': { file: true }, 'b.docx': { file: true }, 'c.docx': { file: true }, 'd.txt': 'd' },
      () =>
        backend({
          extract_structured_for_knowledge: ({ path }) => {
            const name = path.split('/').pop();
            if (name === 'a.docx') return extraction(name, SHA_B, table([['A'], ['1']]));
            if (name === 'b.docx') return extraction(name, SHA_A);
            return extraction(name, SHA_A, table([['A'], ['1']]));
          },
        }),
    ],
  ];

  it.each(cases)('%s', async (_name, tree, backendOf) => {
    const one = await slowWalk(tree, backendOf, 1, 7);
    for (const [parallel, seed] of [
      [2, 11],
      [4, 13],
      [8, 17],
      [4, 19],
    ]) {
      const many = await slowWalk(tree, backendOf, parallel, seed);
      expect(many.result).toEqual(one.result);
      // The same calls, and the bind attempts in the same sequence.
      const sorted = (calls) => calls.map((c) => JSON.stringify(c)).sort();
      expect(sorted(many.calls)).toEqual(sorted(one.calls));
      const binds = (calls) => calls.filter(([c]) => c === 'bind_knowledge_source_folder');
      expect(binds(many.calls)).toEqual(binds(one.calls));
    }
  });

  it.each(cases)('%s, with text files read together', async (_name, tree, backendOf) => {
    const one = await slowWalk(tree, backendOf, 1, 7);
    const textReads = one.calls.filter(([c]) => c === 'readTextFile').map(([, path]) => path);
    const others = (calls) => calls.filter(([c]) => !c.startsWith('readText')).map((c) => JSON.stringify(c)).sort();
    for (const [together, parallel, seed] of [
      ['reads', 8, 23],
      ['reads', 3, 29],
      ['fails', 8, 31],
    ]) {
      const many = await slowWalk(tree, backendOf, parallel, seed, together);
      expect(many.result).toEqual(one.result);
      expect(others(many.calls)).toEqual(others(one.calls));
      // Each text file is asked for once in a batch (of one folder's files, in walk order), and read
      // on its own only when the batch left it out or failed.
      const batches = many.calls.filter(([c]) => c === 'readTextFiles').map(([, paths]) => paths);
      const alone = many.calls.filter(([c]) => c === 'readTextFile').map(([, path]) => path);
      for (const batch of batches) {
        expect(batch.length).toBeLessThanOrEqual(parallel);
        expect(new Set(batch.map((p) => p.slice(0, p.lastIndexOf('/')))).size).toBe(1);
        const order = batch.map((p) => textReads.indexOf(p));
        expect(order).toEqual([...order].sort((a, b) => a - b));
      }
      expect(batches.flat().sort()).toEqual([...textReads].sort());
      const leftOut = together === 'fails' ? textReads : textReads.filter((p) => typeof tree[p.slice(ROOT.length + 1)] === 'object');
      expect(alone.sort()).toEqual([...leftOut].sort());
      if (textReads.length > parallel) expect(batches.some((b) => b.length > 1)).toBe(true);
    }
  });

  it('reads files of one walk at the same time, at most the bound', async () => {
    let running = 0;
    let most = 0;
    const { shell } = fakeShell(many(20, (i) => [`n${i}.txt`, 'x']));
    const readTextFile = async (path) => {
      most = Math.max(most, ++running);
      await pause(2);
      running--;
      return shell.readTextFile(path);
    };
    const r = await readKnowledgeFiles(ROOT, { sourceId: 'k-1', parallel: 4 }, { ...shell, readTextFile });
    expect(r.files.map((f) => f.name)).toEqual(Array.from({ length: 20 }, (_, i) => `n${i}.txt`));
    expect(most).toBe(4);
  });
});
