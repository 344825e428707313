import { afterEach, describe, it, expect, vi } from 'vitest';
import { createNativeBridge, isCoherentDocxRecovery } from '../../../web/src/core/bridge.js';
import { errorMessage } from '../../../web/src/core/errors.js';
import * as shellCore from '../../../web/src/shell/core.js';
import { ShellError } from '../../../web/src/shell/core.js';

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

  it('checks the shape of replies', async () => {
    const { bridge } = shellBridge('yes');
    await expect(bridge.verifyKnowledgeOriginalSha({ path: '/a', sourceId: 'k', expectedSha256: 'A'.repeat(64) })).rejects.toThrow('Risposta verifica originale non valida');
  });

  describe('a failure across the shell bridge', () => {
    afterEach(() => vi.unstubAllGlobals());
    // What the injected script may reject with: the command's text, its own Error, a reply it could not parse.
    it.each([
      ['the command\'s text', 'Importazione interrotta: disco pieno', 'Importazione interrotta: disco pieno'],
      ['an Error of the script', new TypeError('Richiesta non serializzabile'), 'Richiesta non serializzabile'],
      ['a reply it could not parse', new SyntaxError('Unexpected end of JSON input'), 'Unexpected end of JSON input'],
    ])('reaches the page as one ShellError from %s', async (_n, rejected, message) => {
      vi.stubGlobal('window', { __TESSARY__: { invoke: () => Promise.reject(rejected) } });
      const bridge = createNativeBridge({ isShell: () => true, load: async () => ({ core: shellCore }) });
      const err = await bridge.importDocxForKnowledge('/a.docx', 'k1').catch((e) => e);
      expect(err).toBeInstanceOf(ShellError);
      expect(err).toMatchObject({ name: 'ShellError', message, command: 'import_docx_for_knowledge' });
      expect(errorMessage(err)).toBe(message);
    });

    it('is a ShellError too where there is no shell', async () => {
      await expect(shellCore.invoke('get_system_info')).rejects.toThrow(ShellError);
      await expect(shellCore.invoke('get_system_info')).rejects.toThrow('Interfacce native non disponibili nel browser');
    });
  });

  it('hands on what the disk holds of the page storage only as a digest or nothing', async () => {
    const digest = 'ab'.repeat(32);
    const { bridge, invoke } = shellBridge(digest);
    expect(await bridge.storedDigest('tessary-chat-conversations-v1')).toBe(digest);
    expect(invoke).toHaveBeenCalledWith('plugin:storage|stored_digest', { key: 'tessary-chat-conversations-v1' });
    expect(await shellBridge(null).bridge.storedDigest('k')).toBeNull();
    await expect(shellBridge('abc').bridge.storedDigest('k')).rejects.toThrow('Risposta archivio locale non valida');
    await expect(shellBridge(42).bridge.storedDigest('k')).rejects.toThrow('Risposta archivio locale non valida');
  });

  it('refuses desktop-only work in a browser and reports the browser platform', async () => {
    const bridge = createNativeBridge({ isShell: () => false, nav: { platform: 'Win32', hardwareConcurrency: 8, deviceMemory: 8 } });
    expect(bridge.isNative()).toBe(false);
    expect(bridge.getOS()).toBe('win');
    await expect(bridge.getManagedModelsQuick()).rejects.toThrow(/app desktop/);
    await expect(bridge.onModelDownloadProgress(() => {})).rejects.toThrow("Eventi download disponibili solo nell'app desktop");
    await expect(bridge.onDownloadFinished(() => {})).rejects.toThrow(/app desktop/);
    expect(await bridge.storageState()).toEqual({ problems: [], storedShown: true });
    expect(await bridge.getSystemInfo()).toMatchObject({ os: 'win', totalMemory: 8 * 1024 ** 3, cpuCount: 8, memoryEstimated: true });
  });
});
