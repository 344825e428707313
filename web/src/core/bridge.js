// NativeBridge: the page's only road to the back-end commands and to the shell's page modules.
// Inside the shell the modules are at hand from the first call on; in a plain browser every
// desktop-only method refuses with an Italian message.
//
// The shell modules are imported with the page rather than on the first call: the page makes its
// first call as it starts, and a module imported then was fetched and run only after the page's
// first layout and paint, a wait at every start. Imported here they arrive while the document is
// parsed. (Each is still a file of its own, see vite.config.js.)
import { osFamily } from './ids.js';
// (Named imports: a namespace import would make the build add one more file that the shell modules
// import, fetched only after them.)
import { ShellError, isShell as coreIsShell, invoke as coreInvoke } from '../shell/core.js';
import { join } from '../shell/path.js';
import { open } from '../shell/dialog.js';
import { readDir, readTextFile, readTextFiles, readFile, exists } from '../shell/fs.js';
import { platform, version, arch, type, family, locale, exeExtension } from '../shell/os.js';
import { listen } from '../shell/event.js';
import { problems, storedShown } from '../shell/storage.js';
import { fetch as shellFetch } from '../shell/http.js';

const NOT_IN_BROWSER = 'Interfacce native non disponibili nel browser: serve l’app desktop Tessary';
const NEEDS_DESKTOP = 'Operazione disponibile solo nell’app desktop Tessary';
const SOURCE_ID_INVALID = 'ID fonte Knowledge non valido';
const FOLDER_INVALID = 'Percorso cartella Knowledge non valido';
const MODEL_ID_INVALID = 'ID modello non valido';
const HEX64 = /^[0-9a-fA-F]{64}$/;

// The shell injects its page-interface globals before the page runs.
export function hasShell(win = globalThis) {
  return !!win && win.__TESSARY__ !== undefined && win.__TESSARY__ !== null;
}

const shellModules = {
  core: { ShellError, isShell: coreIsShell, invoke: coreInvoke },
  path: { join },
  dialog: { open },
  fs: { readDir, readTextFile, readTextFiles, readFile, exists },
  os: { platform, version, arch, type, family, locale, exeExtension },
  event: { listen },
  storage: { problems, storedShown },
};
const shellHttp = { fetch: shellFetch };

export function loadShellModules() {
  if (!hasShell()) return Promise.reject(new Error(NOT_IN_BROWSER));
  return Promise.resolve(shellModules);
}

// The HTTP module: only the model-server client needs it.
export function loadShellHttp() {
  return Promise.resolve(shellHttp);
}

const nonEmpty = (v) => typeof v === 'string' && v.length > 0;
const notBlank = (v) => typeof v === 'string' && v.trim().length > 0;
const validSourceId = (v) => notBlank(v) && v.length <= 256;

// The managed runtime and the model catalogue: start, stop, readiness, install with progress.
function modelMethods({ isShell, load, invoke, desktopOnly }) {
  const checkModelId = (id) => {
    if (!nonEmpty(id)) throw new Error(MODEL_ID_INVALID);
  };
  return {
    async getManagedRuntimeStatus() {
      desktopOnly();
      return invoke('get_managed_runtime_status');
    },
    async startManagedRuntime(modelId) {
      desktopOnly();
      checkModelId(modelId);
      return invoke('start_managed_runtime', { modelId });
    },
    async stopManagedRuntime() {
      desktopOnly();
      return invoke('stop_managed_runtime');
    },
    async waitManagedRuntimeReady() {
      desktopOnly();
      return invoke('wait_managed_runtime_ready');
    },
    async getManagedModels() {
      desktopOnly();
      return invoke('get_managed_models');
    },
    async getManagedModelsQuick() {
      desktopOnly();
      return invoke('get_managed_models_quick');
    },
    async installManagedModel(modelId) {
      desktopOnly();
      checkModelId(modelId);
      return invoke('install_managed_model', { modelId });
    },
    async cancelManagedModel(modelId) {
      desktopOnly();
      checkModelId(modelId);
      return invoke('cancel_managed_model', { modelId });
    },
    async onModelDownloadProgress(callback) {
      if (!isShell()) throw new Error('Eventi download disponibili solo nell\'app desktop');
      if (typeof callback !== 'function') throw new TypeError('Callback non valida');
      const { event } = await load();
      return event.listen('model-download-progress', (e) => callback(e.payload));
    },
  };
}

// The operating system and the machine. The os module answers synchronously once loaded; it is
// loaded at once inside the shell and on `ready()`.
function systemMethods({ isShell, load, invoke, log, nav }) {
  const browserPlatform = () => nav?.userAgentData?.platform || nav?.platform || nav?.userAgent || '';
  // Keep the os module at hand for the synchronous getOS once the modules are loaded.
  let loadedOs = null;
  if (isShell()) {
    load()
      .then((m) => {
        loadedOs = m.os;
      })
      .catch(() => {});
  }
  return {
    getOS() {
      if (isShell()) {
        // The os module answers synchronously once loaded; before that the browser's word is used.
        const os = loadedOs;
        if (os) return osFamily(os.platform());
      }
      return osFamily(browserPlatform());
    },
    async getSystemInfo() {
      if (isShell()) {
        const { os } = await load();
        const info = {
          os: osFamily(os.platform()),
          osVersion: os.version(),
          architecture: os.arch(),
          totalMemory: null,
          availableMemory: null,
          cpuModel: null,
          cpuCount: null,
          memoryEstimated: false,
        };
        try {
          const d = await invoke('get_system_diagnostics');
          if (Number.isFinite(d?.totalMemory)) info.totalMemory = d.totalMemory;
          if (Number.isFinite(d?.availableMemory)) info.availableMemory = d.availableMemory;
          if (typeof d?.cpuModel === 'string') info.cpuModel = d.cpuModel;
          if (Number.isFinite(d?.cpuCount)) info.cpuCount = d.cpuCount;
        } catch (err) {
          log.error('Diagnostica hardware nativa non disponibile:', err);
        }
        return info;
      }
      const gib = nav?.deviceMemory;
      const hasMemory = Number.isFinite(gib);
      return {
        os: osFamily(browserPlatform()),
        osVersion: null,
        architecture: nav?.userAgentData?.architecture || 'unknown',
        totalMemory: hasMemory ? gib * 1024 ** 3 : null,
        availableMemory: null,
        cpuModel: null,
        cpuCount: nav?.hardwareConcurrency ?? null,
        memoryEstimated: hasMemory,
      };
    },
    async ready() {
      if (!isShell()) return;
      try {
        loadedOs = (await load()).os;
      } catch (err) {
        log.error('Moduli della shell non disponibili:', err);
      }
    },
  };
}

// The Knowledge folders: choosing one, binding it, and the back end's readings of its files.
function knowledgeMethods({ isShell, invoke, desktopOnly, load }) {
  return {
    async selectKnowledgeFolder({ recursive = true } = {}) {
      desktopOnly('La selezione di cartelle locali richiede l’app desktop Tessary');
      const { dialog } = await load();
      const chosen = await dialog.open({
        title: 'Seleziona cartella Knowledge',
        directory: true,
        multiple: false,
        recursive,
        fileAccessMode: 'scoped',
      });
      return typeof chosen === 'string' ? chosen : null;
    },
    async importDocxForKnowledge(path, sourceId) {
      desktopOnly();
      if (!notBlank(path)) throw new Error('Percorso DOCX non valido');
      if (!validSourceId(sourceId)) throw new Error(SOURCE_ID_INVALID);
      return invoke('import_docx_for_knowledge', { path, sourceId });
    },
    async bindKnowledgeSourceFolder(sourceId, folderPath) {
      desktopOnly();
      if (!validSourceId(sourceId)) throw new Error(SOURCE_ID_INVALID);
      if (!notBlank(folderPath)) throw new Error(FOLDER_INVALID);
      return invoke('bind_knowledge_source_folder', { sourceId, folderPath });
    },
    async verifyKnowledgeOriginalSha(args) {
      desktopOnly('Verifica originale disponibile solo nell’app desktop');
      const { path, sourceId, expectedSha256 } = args ?? {};
      if (!nonEmpty(path) || !nonEmpty(sourceId) || typeof expectedSha256 !== 'string' || !HEX64.test(expectedSha256)) {
        throw new Error('Metadati dell’originale non validi');
      }
      const reply = await invoke('verify_knowledge_original_sha', args);
      if (typeof reply !== 'boolean') throw new Error('Risposta verifica originale non valida');
      return reply;
    },
    async renderKnowledgePdfPage(document, page) {
      const fail = () => new Error('Pagina PDF originale non disponibile');
      if (!isShell()) throw fail();
      const source = document?.knowledgeDocument?.source;
      if (
        source?.format !== 'pdf' ||
        typeof source.sha256 !== 'string' ||
        !HEX64.test(source.sha256) ||
        typeof document.path !== 'string' ||
        typeof document.sourceId !== 'string' ||
        !Number.isInteger(page) ||
        page < 1 ||
        page > 1000
      ) {
        throw fail();
      }
      try {
        return await invoke('render_knowledge_pdf_page', {
          path: document.path,
          sourceId: document.sourceId,
          expectedSha256: source.sha256,
          page,
        });
      } catch {
        throw fail();
      }
    },
    async recoverRegisteredStructuredForKnowledge(sourceId, folderPath, failedPaths, failedDirectories) {
      desktopOnly();
      const lists = Array.isArray(failedPaths) && Array.isArray(failedDirectories);
      if (!validSourceId(sourceId) || !notBlank(folderPath) || !lists) {
        throw new Error('Richiesta recupero strutturato non valida');
      }
      const reply = await invoke('recover_registered_structured_for_knowledge', {
        sourceId,
        folderPath,
        failedPaths,
        failedDirectories,
      });
      if (!Array.isArray(reply)) throw new Error('Risposta recupero strutturato non valida');
      return reply;
    },
    async recoverRegisteredDocxForKnowledge(sourceId, folderPath) {
      desktopOnly();
      if (!validSourceId(sourceId)) throw new Error(SOURCE_ID_INVALID);
      if (!notBlank(folderPath)) throw new Error(FOLDER_INVALID);
      const reply = await invoke('recover_registered_docx_for_knowledge', { sourceId, folderPath });
      if (!Array.isArray(reply)) throw new Error('Risposta recupero DOCX non valida');
      if (!reply.every((r) => isCoherentDocxRecovery(r, sourceId))) throw new Error('Record recupero DOCX incoerente');
      return reply;
    },
    async listRegisteredDocxForKnowledge(sourceId, folderPath) {
      desktopOnly();
      if (!validSourceId(sourceId)) throw new Error(SOURCE_ID_INVALID);
      if (!notBlank(folderPath)) throw new Error(FOLDER_INVALID);
      return invoke('list_registered_docx_for_knowledge', { sourceId, folderPath });
    },
  };
}

// What the shell tells of the page's own files: how each download ended, which of the places that
// keep the page's work took no writes at start, and what the disk holds of the page's storage.
function fileMethods({ isShell, load, invoke }) {
  return {
    // {problems, storedShown}: see shell/storage.js.
    async storageState() {
      if (!isShell()) return { problems: [], storedShown: true };
      const { storage } = await load();
      return { problems: storage.problems(), storedShown: storage.storedShown() };
    },
    async storedDigest(key) {
      if (!isShell()) throw new Error(NEEDS_DESKTOP);
      const digest = await invoke('storage.stored_digest', { key });
      if (digest !== null && (typeof digest !== 'string' || !HEX64.test(digest))) {
        throw new Error('Risposta archivio locale non valida');
      }
      return digest;
    },
    // callback({uri, ok, path, error}) for each download of the page; resolves to the unlisten function.
    async onDownloadFinished(callback) {
      if (!isShell()) throw new Error(NEEDS_DESKTOP);
      if (typeof callback !== 'function') throw new TypeError('Callback non valida');
      const { event } = await load();
      return event.listen('download-finished', (e) => callback(e.payload));
    },
  };
}

export function createNativeBridge({
  isShell = () => hasShell(),
  load = loadShellModules,
  nav = globalThis.navigator,
  log = console,
} = {}) {
  // A command's failure comes as the shell module's `ShellError`.
  const invoke = async (cmd, args) => {
    const { core } = await load();
    return args === undefined ? core.invoke(cmd) : core.invoke(cmd, args);
  };
  const desktopOnly = (message = NEEDS_DESKTOP) => {
    if (!isShell()) throw new Error(message);
  };
  const context = { isShell, load, invoke, desktopOnly, log, nav };
  return {
    isNative: () => isShell(),

    async openFeedbackPage() {
      desktopOnly();
      await invoke('open_feedback_page');
    },
    async openExternalLink(url) {
      desktopOnly();
      await invoke('open_external_link', { url });
    },
    ...modelMethods(context),
    ...systemMethods(context),
    ...knowledgeMethods(context),
    ...fileMethods(context),
    invoke,
    load,
  };
}

export function isCoherentDocxRecovery(r, sourceId) {
  if (!r || typeof r !== 'object') return false;
  if (r.sourceId !== sourceId) return false;
  if (!nonEmpty(r.documentId) || !nonEmpty(r.originalPath) || !nonEmpty(r.cachedTextPath)) return false;
  if (!['present', 'missing', 'unavailable'].includes(r.originalStatus)) return false;
  // A record without the key has no cache error, like one that carries it as null.
  const textShape = notBlank(r.text) && (r.cacheError === null || r.cacheError === undefined);
  const errorShape = r.text === null && notBlank(r.cacheError);
  return textShape !== errorShape && (textShape || errorShape);
}
