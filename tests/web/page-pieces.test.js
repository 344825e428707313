import { describe, it, expect, vi } from 'vitest';
import { createNativeBridge, isCoherentDocxRecovery } from '../../web/src/core/bridge.js';
import { frameThrottle } from '../../web/src/chat/request.js';
import { filterFaq, insertExample, FAQ_ENTRIES } from '../../web/src/guide/content.js';
import { findHighlight, highlightPieces } from '../../web/src/knowledge/highlight.js';
import { safeExternalUrl } from '../../web/src/ui/links.js';
import { describeModelMeta, initialModelSelection } from '../../web/src/runtime/runtime-check.js';

function shellBridge(reply) {
  const invoke = vi.fn(async () => reply);
  const bridge = createNativeBridge({ isShell: () => true, load: async () => ({ core: { invoke } }) });
  return { bridge, invoke };
}

describe('NativeBridge', () => {
  const good = { sourceId: 'k1', documentId: 'doc-1', originalPath: '/a.docx', cachedTextPath: '/c', originalStatus: 'missing', text: 'testo', cacheError: null };
  it.each([
    ['text shape', good, true],
    ['cache error shape', { ...good, text: null, cacheError: 'rotto' }, true],
    ['text shape without the cacheError key', (({ cacheError, ...rest }) => rest)(good), true],
    ['both set', { ...good, cacheError: 'rotto' }, false],
    ['neither set', { ...good, text: null }, false],
    ['blank text', { ...good, text: '  ' }, false],
    ['other source', { ...good, sourceId: 'k2' }, false],
    ['unknown status', { ...good, originalStatus: 'gone' }, false],
    ['empty path', { ...good, cachedTextPath: '' }, false],
  ])('DOCX recovery element: %s', (_n, element, ok) => expect(isCoherentDocxRecovery(element, 'k1')).toBe(ok));

  it('fails the whole recovery on one incoherent element', async () => {
    const { bridge } = shellBridge([good, { ...good, cacheError: 'x' }]);
    await expect(bridge.recoverRegisteredDocxForKnowledge('k1', '/f')).rejects.toThrow('Record recupero DOCX incoerente');
  });

  it.each([
    ['startManagedRuntime', [''], 'ID modello non valido'],
    ['installManagedModel', [42], 'ID modello non valido'],
    ['importDocxForKnowledge', ['  ', 'k1'], 'Percorso DOCX non valido'],
    ['importDocxForKnowledge', ['/a.docx', 'k'.repeat(257)], 'ID fonte Knowledge non valido'],
    ['bindKnowledgeSourceFolder', ['k1', ' '], 'Percorso cartella Knowledge non valido'],
    ['verifyKnowledgeOriginalSha', [{ path: '/a', sourceId: 'k', expectedSha256: 'abc' }], 'Metadati dell’originale non validi'],
    ['recoverRegisteredStructuredForKnowledge', ['k1', '/f', 'x', []], 'Richiesta recupero strutturato non valida'],
    ['renderKnowledgePdfPage', [{ path: '/a.pdf', sourceId: 'k', knowledgeDocument: { source: { format: 'pdf', sha256: 'a'.repeat(64) } } }, 1001], 'Pagina PDF originale non disponibile'],
  ])('%s refuses bad arguments before calling', async (method, args, message) => {
    const { bridge, invoke } = shellBridge(null);
    await expect(bridge[method](...args)).rejects.toThrow(message);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('checks the shape of replies and passes command errors on as their text', async () => {
    const { bridge } = shellBridge('yes');
    await expect(bridge.verifyKnowledgeOriginalSha({ path: '/a', sourceId: 'k', expectedSha256: 'A'.repeat(64) })).rejects.toThrow('Risposta verifica originale non valida');
    const failing = createNativeBridge({ isShell: () => true, load: async () => ({ core: { invoke: async () => Promise.reject('Importazione interrotta: disco pieno') } }) });
    await expect(failing.importDocxForKnowledge('/a.docx', 'k1')).rejects.toThrow('Importazione interrotta: disco pieno');
  });

  it('refuses desktop-only work in a browser and reports the browser platform', async () => {
    const bridge = createNativeBridge({ isShell: () => false, nav: { platform: 'Win32', hardwareConcurrency: 8, deviceMemory: 8 } });
    expect(bridge.isNative()).toBe(false);
    expect(bridge.getOS()).toBe('win');
    await expect(bridge.getManagedModelsQuick()).rejects.toThrow(/app desktop/);
    await expect(bridge.onModelDownloadProgress(() => {})).rejects.toThrow("Eventi download disponibili solo nell'app desktop");
    expect(await bridge.getSystemInfo()).toMatchObject({ os: 'win', totalMemory: 8 * 1024 ** 3, cpuCount: 8, memoryEstimated: true });
  });
});

describe('frameThrottle', () => {
  it('draws once per frame however many pieces arrive, and flushes the last one', () => {
    const frames = [];
    const draw = vi.fn();
    const t = frameThrottle(draw, (cb) => frames.push(cb) && frames.length, () => frames.pop());
    for (let i = 0; i < 50; i++) t.request();
    expect(frames).toHaveLength(1);
    frames.shift()();
    expect(draw).toHaveBeenCalledTimes(1);
    t.request();
    t.flush();
    expect(draw).toHaveBeenCalledTimes(2);
    t.flush();
    expect(draw).toHaveBeenCalledTimes(2);
  });
});

describe('guide', () => {
  it.each([
    ['verifica', 'Come verifico un’affermazione?'],
    ['affermazione', 'Come verifico un’affermazione?'],
    ['AFFERMAZIÓNE', 'Come verifico un’affermazione?'],
  ])('search %j', (q, title) => expect(filterFaq(q).map((e) => e.title)).toContain(title));

  it('finds nothing for unknown words; an empty search shows every entry', () => {
    expect(filterFaq('zzzzqqq')).toEqual([]);
    expect(filterFaq('').length).toBe(11);
    expect(FAQ_ENTRIES.filter((e) => e.example)).toHaveLength(6);
  });

  it.each([
    ['', 'Esempio', { text: 'Esempio', appended: false }],
    ['ciao   ', 'Esempio', { text: 'ciao\n\nEsempio', appended: true }],
    ['  \n ', 'Esempio', { text: 'Esempio', appended: false }],
  ])('insertExample(%j)', (current, example, out) => expect(insertExample(current, example)).toEqual(out));
});

describe('highlights', () => {
  it.each([
    ['La penale è del 5%.', 'penale è', { start: 3, end: 11 }],
    ['a\nb  c', 'b c', { start: 2, end: 6 }],
    ['prezzo (IVA) [x]', '(IVA) [x]', { start: 7, end: 16 }],
    ['niente', 'altro', null],
    ['x', '   ', null],
  ])('findHighlight(%j, %j)', (text, h, out) => expect(findHighlight(text, h)).toEqual(out));

  it('splits the text into marked and plain pieces', () => {
    expect(highlightPieces('uno due tre', 'due')).toEqual([
      { text: 'uno ', mark: false },
      { text: 'due', mark: true },
      { text: ' tre', mark: false },
    ]);
  });
});

describe('links and model labels', () => {
  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['  HTTP://Example.org ', 'http://example.org/'],
    ['javascript:alert(1)', null],
    ['https://user:pw@example.org/', null],
    ['ftp://example.org', null],
    ['http://', null],
    [' HTTPS://Example.ORG:443/a b ', 'https://example.org/a%20b'],
    ['https://example.org', 'https://example.org/'],
    ['https://user@example.org/', null],
    ['https://:pw@example.org/', null],
    ['mailto:a@example.org', null],
    ['file:///etc/passwd', null],
    ['example.org', null],
    ['', null],
  ])('safeExternalUrl(%j)', (url, out) => expect(safeExternalUrl(url)).toBe(out));

  it.each([
    [{ parameterCount: 8.2e9 }, '8.2B · llama.cpp'],
    [{ parameterCount: 14.7e9 }, '15B · llama.cpp'],
    [{ parameterCount: null }, 'llama.cpp · modello caricato'],
  ])('describeModelMeta(%j)', (info, meta) => expect(describeModelMeta(info)).toBe(meta));

  it('chooses the stored model or falls back to the default', () => {
    expect(initialModelSelection('qwen35-9b', 'linux')).toMatchObject({ entry: { id: 'qwen35-9b' }, fallback: false });
    expect(initialModelSelection('nope', 'linux')).toMatchObject({ entry: { id: 'qwen3-4b-instruct-2507' }, fallback: true });
  });
});
