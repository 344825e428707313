import { describe, it, expect, vi } from 'vitest';
import { createKnowledgeFolders, folderNameFromPath, indexingToast } from '../../../web/src/knowledge/folders.js';
import { SupersededRun } from '../../../web/src/knowledge/indexer.js';
import { DocumentStore } from '../../../web/src/knowledge/store.js';

const deferred = () => {
  let resolve, reject;
  const promise = new Promise((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};
const result = (over = {}) => ({
  fileCount: 2,
  chunkCount: 2,
  readErrors: [],
  tableWarnings: [],
  unsupportedFiles: 0,
  unsupportedContainers: 0,
  preservedPrevious: 0,
  ...over,
});
const textRecord = (name, text = 'contenuto ' + name) => ({ path: '/r/' + name, relativePath: name, name, text });

// The folder actions over a real store; `index` decides what each run does.
function setup({ index, busy = false, activating = false, confirm = true, select } = {}) {
  const state = { knowledge: [], favoriteToolIds: new Set(['@Archivio', '/confronta']), request: { phase: 'idle' } };
  const store = new DocumentStore();
  const toasts = [];
  const saved = [];
  const log = { error: vi.fn() };
  let clock = 1000;
  const folders = createKnowledgeFolders({
    state,
    saveFolders: (list) => saved.push(JSON.parse(JSON.stringify(list))),
    saveFavorites: vi.fn(),
    store,
    indexer: { index: (e, o) => index(e, o, store) },
    toast: (t) => toasts.push(t),
    render: vi.fn(),
    confirm: vi.fn(() => confirm),
    selectFolder: select ?? (async () => '/home/u/Documenti/Contratti/'),
    isRequestActive: () => busy || activating,
    isRequestPhaseBusy: () => busy,
    log,
    now: () => clock++,
    random: () => 0.5,
  });
  return { folders, state, store, toasts, saved, log };
}

describe('adding and picking folders', () => {
  it('creates the entry first in the list, with a clash suffix on a repeated token', async () => {
    const { folders, state, saved } = setup();
    const a = folders.addFolder({ name: ' Contratti ', path: ' /a ', scope: 'recursive' });
    const b = folders.addFolder({ name: 'Contratti', path: '/b', scope: 'flat' });
    expect(a).toMatchObject({ name: 'Contratti', path: '/a', scope: 'recursive', status: 'indexing', files: 0, active: true, lastIndexedAt: null, errorCode: null, sourceToken: '@Contratti' });
    expect(a.id).toMatch(/^k-\d+-\w+$/);
    expect(b.sourceToken).toBe('@Contratti_iii');
    expect(b.scope).toBe('flat');
    expect(state.knowledge.map((e) => e.path)).toEqual(['/b', '/a']);
    expect(saved.at(-1)).toHaveLength(2);
    expect(Object.keys(a)).toEqual(['id', 'name', 'path', 'scope', 'status', 'files', 'active', 'updatedAt', 'lastIndexedAt', 'errorCode', 'sourceToken']);
  });

  it.each([
    [{ name: ' ', path: '/a' }, {}, 'Seleziona una cartella e assegna un nome'],
    [{ name: 'A', path: '' }, {}, 'Seleziona una cartella e assegna un nome'],
    [{ name: 'A', path: '/a' }, { busy: true }, 'Interrompi la richiesta prima di modificare Knowledge'],
    [{ name: 'A', path: '/a' }, { activating: true }, 'Interrompi la richiesta prima di modificare Knowledge'],
  ])('refuses %j (%j)', (form, options, toast) => {
    const { folders, state, toasts } = setup(options);
    expect(folders.addFolder(form)).toBeNull();
    expect(state.knowledge).toEqual([]);
    expect(toasts).toEqual([toast]);
  });

  it.each([
    ['/home/u/Documenti/Contratti/', 'Contratti'],
    ['C:\\Users\\u\\Fatture', 'Fatture'],
    ['/' + 'x'.repeat(80), 'x'.repeat(60)],
    ['/', ''],
  ])('suggests a name for %s', (path, name) => expect(folderNameFromPath(path)).toBe(name));

  it.each([
    [async () => '/dati/Fornitori', { path: '/dati/Fornitori', suggestedName: 'Fornitori' }, []],
    [async () => null, null, []],
    [async () => ['/a', '/b'], null, []],
    [async () => Promise.reject(new Error('no shell')), null, ['Selezione cartella disponibile nell\'app desktop']],
  ])('picking a folder (%#)', async (select, expected, toasts) => {
    const s = setup({ select });
    expect(await s.folders.pickFolder({ recursive: false })).toEqual(expected);
    expect(s.toasts).toEqual(toasts);
  });
});

describe('reindexFolder', () => {
  const withFolder = (options) => {
    const s = setup(options);
    const entry = s.folders.addFolder({ name: 'Archivio', path: '/r', scope: 'recursive' });
    return { ...s, entry };
  };

  it.each([
    [result(), 'ready', null, 'Indicizzati 2 file'],
    [
      result({ unsupportedFiles: 2, unsupportedContainers: 1, readErrors: [{}], preservedPrevious: 1, tableWarnings: [{}, {}] }),
      'ready',
      'PARTIAL_READ_ERROR',
      'Indicizzati 2 file · 3 non supportati ignorati · 1 elementi non leggibili · 1 indici precedenti conservati · 2 Word indicizzati senza estrazione tabellare avanzata',
    ],
    [result({ fileCount: 0, readErrors: [{}] }), 'empty', 'PARTIAL_READ_ERROR', 'Nessun file indicizzato · verifica gli elementi non leggibili'],
    [result({ fileCount: 0 }), 'empty', null, 'Nessun documento supportato leggibile trovato'],
  ])('records the outcome of a run (%#)', async (r, status, errorCode, toast) => {
    const { folders, entry, toasts, saved } = withFolder({ index: async () => r });
    await folders.reindexFolder(entry.id);
    expect(entry).toMatchObject({ status, errorCode, files: r.fileCount });
    expect(entry.lastIndexedAt).toBe(entry.updatedAt);
    expect(toasts).toEqual(['Indicizzazione in corso…', toast]);
    expect(saved.map((l) => l[0].status)).toEqual(['indexing', 'indexing', status]);
    expect(indexingToast(r)).toBe(toast);
  });

  it.each([
    [true, 'ready', 1, 'Aggiornamento non riuscito · indice precedente conservato'],
    [false, 'error', 0, 'Indicizzazione non riuscita'],
  ])('a failed run with previous documents %s ends %s', async (previous, status, files, toast) => {
    const { folders, entry, store, toasts, log } = withFolder({
      index: async () => {
        throw new Error('Importazione DOCX registrata incompleta: indice precedente conservato');
      },
    });
    if (previous) store.indexSource(entry, [textRecord('a.txt')]);
    entry.lastIndexedAt = 5;
    await folders.reindexFolder(entry.id);
    expect(entry).toMatchObject({ status, files, errorCode: 'INDEXING_ERROR', lastIndexedAt: 5 });
    expect(toasts.at(-1)).toBe(toast);
    expect(log.error).toHaveBeenCalledWith('Errore indicizzazione Knowledge:', expect.any(Error));
  });

  it('is silent when asked, and refused while a chat request runs', async () => {
    const quiet = withFolder({ index: async () => result() });
    await quiet.folders.reindexFolder(quiet.entry, { silent: true });
    expect(quiet.toasts).toEqual([]);
    expect(quiet.entry.status).toBe('ready');

    const s = setup({ busy: true, index: async () => result() });
    s.state.knowledge.push({ id: 'k-1', name: 'A', status: 'ready' });
    await s.folders.reindexFolder('k-1');
    await s.folders.reindexFolder('k-1', { silent: true });
    expect(s.toasts).toEqual(['Interrompi la richiesta prima di aggiornare Knowledge']);
    expect(s.state.knowledge[0].status).toBe('ready');
  });

  it('lets the newest of two overlapping runs decide, whichever ends last', async () => {
    const runs = [];
    const { folders, entry, store } = withFolder({
      index: (e, { isCurrent }, st) => {
        const d = deferred();
        runs.push({ d, isCurrent, e, st });
        return d.promise;
      },
    });
    const finish = (run, name, count) => {
      // What the indexer does: replace only while current.
      if (!run.isCurrent()) return run.d.reject(new SupersededRun());
      run.st.indexSource(run.e, [textRecord(name)]);
      run.d.resolve(result({ fileCount: count }));
    };
    const first = folders.reindexFolder(entry.id);
    const second = folders.reindexFolder(entry.id);
    finish(runs[1], 'nuovo.txt', 1);
    await second;
    finish(runs[0], 'vecchio.txt', 7);
    await first;
    expect(store.listBySource(entry.id).map((d) => d.title)).toEqual(['nuovo.txt']);
    expect(entry).toMatchObject({ status: 'ready', files: 1 });
  });

  it('ignores an older run that fails after a newer one succeeded', async () => {
    const runs = [];
    const { folders, entry } = withFolder({
      index: () => {
        const d = deferred();
        runs.push(d);
        return d.promise;
      },
    });
    const first = folders.reindexFolder(entry.id);
    const second = folders.reindexFolder(entry.id);
    runs[1].resolve(result({ fileCount: 3 }));
    await second;
    runs[0].reject(new Error('Fonte DOCX recuperata incoerente'));
    await first;
    expect(entry).toMatchObject({ status: 'ready', files: 3, errorCode: null });
  });

  it('does not bring back a folder removed while it was being indexed', async () => {
    let run;
    const { folders, entry, state, store, saved, toasts } = withFolder({
      index: (e, { isCurrent }, st) => {
        const d = deferred();
        run = () => {
          if (!isCurrent()) return d.reject(new SupersededRun());
          st.indexSource(e, [textRecord('a.txt')]);
          d.resolve(result());
        };
        return d.promise;
      },
    });
    const pending = folders.reindexFolder(entry.id);
    expect(await folders.removeFolder(entry.id)).toBe(true);
    run();
    await pending;
    expect(state.knowledge).toEqual([]);
    expect(saved.at(-1)).toEqual([]);
    expect(store.listBySource(entry.id)).toEqual([]);
    expect(toasts.at(-1)).toBe('Cartella rimossa');
  });
});

describe('activating, removing and listing', () => {
  it('deactivates quietly and re-indexes silently on activation', async () => {
    const index = vi.fn(async () => result());
    const { folders, state, toasts } = setup({ index });
    const e = folders.addFolder({ name: 'A', path: '/a' });
    await folders.toggleFolder(e.id);
    expect(state.knowledge[0].active).toBe(false);
    expect(index).not.toHaveBeenCalled();
    await folders.toggleFolder(e.id);
    expect(state.knowledge[0].active).toBe(true);
    expect(index).toHaveBeenCalledTimes(1);
    expect(toasts).toEqual(['Cartella disattivata', 'Cartella attivata · aggiornamento indice']);
  });

  it('removes the entry, its token from the favourites and its documents, after confirmation', async () => {
    const no = setup({ confirm: false });
    const kept = no.folders.addFolder({ name: 'Archivio', path: '/a' });
    expect(await no.folders.removeFolder(kept.id)).toBe(false);
    expect(no.state.knowledge).toHaveLength(1);

    const { folders, state, store, toasts } = setup();
    const e = folders.addFolder({ name: 'Archivio', path: '/a' });
    store.indexSource(e, [textRecord('a.txt')]);
    expect(await folders.removeFolder(e.id)).toBe(true);
    expect(state.knowledge).toEqual([]);
    expect([...state.favoriteToolIds]).toEqual(['/confronta']);
    expect(store.listBySource(e.id)).toEqual([]);
    expect(toasts).toEqual(['Cartella rimossa']);
  });

  it('refuses to toggle or remove while a chat request runs', async () => {
    const { folders, state, toasts } = setup({ busy: true });
    state.knowledge.push({ id: 'k-1', name: 'A', active: true });
    await folders.toggleFolder('k-1');
    await folders.removeFolder('k-1');
    expect(state.knowledge[0].active).toBe(true);
    expect(toasts).toEqual(['Interrompi la richiesta prima di modificare Knowledge', 'Interrompi la richiesta prima di rimuovere Knowledge']);
  });

  it('lists the indexed files sorted by relative path, ignoring case and accents', () => {
    const { folders, store } = setup();
    const e = folders.addFolder({ name: 'Archivio', path: '/r' });
    expect(folders.folderFiles(e.id)).toEqual({
      title: 'File · Archivio',
      summary: 'Nessun documento disponibile nell\'indice di questa fonte. Se necessario, usa Aggiorna nella gestione conoscenza.',
      documents: [],
    });
    store.indexSource(e, ['b.txt', 'Élite.md', 'a.txt', 'sub/c.txt'].map((n) => ({ ...textRecord(n), name: n.split('/').pop() })));
    const listed = folders.folderFiles(e.id);
    expect(listed.summary).toBe('4 documenti disponibili nell\'indice locale. Selezionane uno per leggerlo nell\'Inspector.');
    expect(listed.documents.map((d) => [d.relativePath, d.format])).toEqual([
      ['a.txt', 'TXT'],
      ['b.txt', 'TXT'],
      ['Élite.md', 'Markdown'],
      ['sub/c.txt', 'TXT'],
    ]);
  });
});
