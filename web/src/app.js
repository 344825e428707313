// Assembles the page: state, storage, bridge, model-server client, document store and views.
import {
  createPageState,
  isRequestPhaseBusy,
  isRequestActive,
  APP_VERSION,
  APP_CHANNEL,
  LONG_TOAST_MS,
} from './core/state.js';
import { createStorage } from './core/storage.js';
import { createKeeping } from './core/keeping.js';
import { createNativeBridge, loadShellHttp } from './core/bridge.js';
import { buildRegistry, DEFAULT_FAVORITES } from './chat/directives.js';
import { DocumentStore } from './knowledge/store.js';
import { validateKnowledgeDocument, buildIndexText } from './knowledge/structured.js';
import { KnowledgeIndexer } from './knowledge/indexer.js';
import { createKnowledgeFolders } from './knowledge/folders.js';
import { readKnowledgeFiles } from './knowledge/walk.js';
import { LlamaClient, ChatRuntime, runtimeModeFromUrl, createRuntimeConfig } from './runtime/llama-client.js';
import { MockRuntime, MOCK_DOC_ID, mockDocument, mockEvidence } from './runtime/mock-runtime.js';
import { RuntimeError } from './runtime/errors.js';
import {
  checkRuntime,
  applyRuntimeError,
  isRuntimeUnverified,
  initialModelSelection,
} from './runtime/runtime-check.js';
import { activateManagedRuntime } from './runtime/activation.js';
import { Diagnostics } from './diagnostics/diagnostics.js';
import { createChatRequests } from './chat/request.js';
import { $ } from './ui/dom.js';
import { createToast } from './ui/renderers/toast.js';
import { renderMarkdown } from './ui/renderers/markdown.js';
import { createConversationView } from './ui/renderers/conversation.js';
import { FollowBottom } from './ui/renderers/follow-bottom.js';
import { createHistory } from './ui/renderers/history.js';
import { createModelPicker, drawRequestView } from './ui/renderers/status.js';
import { drawKnowledgeList } from './ui/renderers/documents.js';
import { createDocumentViewer } from './ui/viewer/document-viewer.js';
import { createComposer } from './ui/composer/composer.js';
import { createLibrary } from './ui/modals/library.js';
import { createLayout } from './ui/layout.js';
import { createTheme } from './ui/theme.js';
import { createLinkOpener } from './ui/links.js';
import { showSystemMeta, setModelMenuBusy, revealPage, attachPageHandlers } from './ui/page.js';
import { ModelManagerPanel } from './ui/modals/model-manager.js';
import { createSettings } from './ui/modals/settings.js';
import { installKnowledgeFolders } from './ui/knowledge-folders.js';
import { createHistoryFile } from './ui/history-file.js';

// Transport of the model-server client: the shell's HTTP module inside the shell, else fetch.
export function createTransport(bridge) {
  return async () => {
    if (bridge.isNative()) {
      const http = await loadShellHttp();
      if (typeof http?.fetch !== 'function') {
        throw new RuntimeError('SHELL_HTTP_UNAVAILABLE', 'Modulo HTTP dell’app desktop non disponibile');
      }
      return http.fetch;
    }
    if (typeof globalThis.fetch !== 'function') {
      throw new RuntimeError('FETCH_UNAVAILABLE', "API Fetch non disponibile nell'ambiente corrente");
    }
    return globalThis.fetch.bind(globalThis);
  };
}

// The folder walk over the shell's file-system modules, for the bridge.
function shellKnowledgeReader(bridge) {
  return async (path, options) => {
    if (!bridge.isNative()) throw new Error("Il filesystem Knowledge è disponibile solo nell'app desktop");
    const m = await bridge.load();
    return readKnowledgeFiles(path, options, {
      readDir: m.fs.readDir,
      join: m.path.join,
      readTextFile: m.fs.readTextFile,
      readTextFiles: m.fs.readTextFiles,
      invoke: m.core.invoke,
    });
  };
}

// What the runtime check and the activation take from the page.
function runtimeDependencies(app) {
  return {
    state: app.state,
    runtime: app.runtime,
    bridge: app.bridge,
    diagnostics: app.diagnostics,
    storage: app.storage,
    render: app.render,
    log: app.log,
    checkRuntime: (options) => app.checkRuntime(options),
  };
}

// What the chat request takes from the page.
function chatDependencies(app) {
  const { state } = app;
  return {
    state,
    log: app.log,
    toast: app.toast,
    runtime: app.runtime,
    client: app.client,
    bridge: app.bridge,
    store: app.store,
    storage: app.storage,
    diagnostics: app.diagnostics,
    registry: () => app.registry(),
    mockEvidence: () => app.mockEvidence,
    checkRuntime: (options) => app.checkRuntime(options),
    applyRuntimeError: (error) => applyRuntimeError(runtimeDependencies(app), error),
    isRuntimeUnverified: () => isRuntimeUnverified(runtimeDependencies(app)),
    view: {
      conversation: app.conversationView,
      history: app.history,
      composer: app.composer,
      followBottom: app.followBottom,
      drawRequest: () => app.render.requestView(),
    },
  };
}

// What the folder actions take from the page.
function folderDependencies(app) {
  const { state } = app;
  return {
    state,
    saveFolders: (list) => app.storage.knowledge.save(list),
    saveFavorites: (set) => app.storage.preferences.setFavorites(set),
    store: app.store,
    indexer: app.indexer,
    toast: app.toast,
    render: () => app.render.knowledge(),
    confirm: (text) => app.confirm(text),
    selectFolder: (options) => app.bridge.selectKnowledgeFolder(options),
    isRequestActive: () => isRequestActive(state),
    isRequestPhaseBusy: () => isRequestPhaseBusy(state),
  };
}

// The page in the order its parts stand on each other: the bridge and storage, the model client and
// the document store, the logic over them, then the views. A view reaches a part built after it (the
// viewer, the folder dialogs) only through `app` when the user acts, never while it is being built.
export function createApp() {
  const state = createPageState();
  const log = console;
  const toast = createToast($('toast'));
  const app = { state, log, toast, confirm: (text) => window.confirm(text) };

  const bridge = createNativeBridge();
  app.bridge = bridge;
  app.keeping = createKeeping({
    storedDigest: (key) => bridge.storedDigest(key),
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    toast,
    log,
  });
  app.storage = createStorage({
    storage: window.localStorage,
    toast,
    defaultFavorites: DEFAULT_FAVORITES,
    // Only the shell can tell whether the web view's write reached the disk.
    written: (key, text) => {
      if (bridge.isNative()) app.keeping.saved(key, text);
    },
  });

  const mode = runtimeModeFromUrl(window.location.href);
  app.store = new DocumentStore({
    structured: { validateKnowledgeDocument, buildIndexText },
    fallbackDocument: mode === 'mock' ? (id) => (id === MOCK_DOC_ID ? mockDocument() : null) : null,
  });
  app.indexer = new KnowledgeIndexer({
    store: app.store,
    readKnowledgeFiles: shellKnowledgeReader(bridge),
    recoverDocx: (sourceId, folderPath) => bridge.recoverRegisteredDocxForKnowledge(sourceId, folderPath),
    recoverStructured: (...args) => bridge.recoverRegisteredStructuredForKnowledge(...args),
    isNative: () => bridge.isNative(),
  });
  app.client = new LlamaClient({ config: createRuntimeConfig(), getFetch: createTransport(bridge) });
  app.runtime = new ChatRuntime({
    client: app.client,
    mock: new MockRuntime({ activeModel: () => state.activeModel }),
    mode,
    isRequestIdle: () => state.request.phase === 'idle',
    onEndpointChange: (url) => {
      state.runtime.endpoint = url;
      state.runtime.model = null;
      state.runtime.status = 'unknown';
    },
  });
  app.diagnostics = new Diagnostics({
    getSystemInfo: () => bridge.getSystemInfo(),
    getRuntime: () => state.runtime,
    getActiveModel: () => state.activeModel,
    contextWindow: app.client.llama.contextWindow,
  });
  // Each question gets its own copy: the excerpt becomes part of the stored answer.
  Object.defineProperty(app, 'mockEvidence', { get: () => (mode === 'mock' ? mockEvidence() : null) });
  app.registry = () => buildRegistry(state.knowledge, { mock: app.runtime.getMode() === 'mock' });
  app.checkRuntime = (options) => checkRuntime(runtimeDependencies(app), options);
  app.isRequestPhaseBusy = () => isRequestPhaseBusy(state);

  // What every view draws with; each entry draws the views as they are when it is called.
  app.render = {
    markdown: renderMarkdown,
    // The request view and what follows the request and the activation: the model panel's rows and
    // status, the review buttons of the document viewer.
    requestView: () => {
      drawRequestView(app);
      app.modelPanel?.follow();
      app.viewer?.refreshAnalysis();
    },
    model: () => app.models.draw(),
    knowledge: () => {
      drawKnowledgeList({
        state,
        folders: app.folders,
        showFolderFiles: (id) => app.hooks.showFolderFiles(id),
        reindexFolder: (id) => app.hooks.reindexFolder(id),
      });
      app.knowledgeDialogs.drawList();
      app.composer.drawQuickTools();
      app.composer.drawInspectorCommands();
      app.library.redrawIfOpen();
      app.composer.refreshNote();
    },
  };
  app.followBottom = new FollowBottom($('chatScroll'));
  app.conversationView = createConversationView({
    state,
    toast,
    followBottom: app.followBottom,
    openDocument: (ref) => app.hooks.openDocument(ref),
  });
  app.history = createHistory({
    state,
    storage: app.storage,
    toast,
    confirm: app.confirm,
    conversationView: app.conversationView,
    closeSidebar: () => app.layout.closeSidebar(),
  });
  // Export and import of chat history, called by the sidebar's buttons and the settings dialog's rows.
  app.historyFile = createHistoryFile({
    state,
    log,
    toast,
    bridge,
    storage: app.storage,
    history: app.history,
    conversationView: app.conversationView,
  });
  app.layout = createLayout({
    preferences: app.storage.preferences,
    toast,
    composer: () => app.composer,
    closeModelMenu: () => app.models.closeMenu(),
    closeDocument: () => app.hooks.closeDocument(),
    openLinkFromClick: (e) => app.hooks.openLinkFromClick(e),
  });
  app.composer = createComposer({
    state,
    toast,
    registry: app.registry,
    sendMessage: () => app.chat.sendMessage(),
    stopRequest: () => app.chat.stopRequest(),
    conversationView: app.conversationView,
  });
  app.library = createLibrary({ state, storage: app.storage, registry: app.registry, composer: app.composer });
  app.models = createModelPicker(app);
  // Whoever starts an activation (the header's menu or the panel), the panel's status line tells
  // how it ended, as the header does; its rows follow the activation state through render.
  app.activateManagedRuntime = async (id) => {
    try {
      const check = await activateManagedRuntime(runtimeDependencies(app), id);
      app.modelPanel.settled(null);
      return check;
    } catch (err) {
      app.modelPanel.settled(err);
      throw err;
    }
  };
  app.modelPanel = ModelManagerPanel(app, {
    activateManagedRuntime: (id) => app.activateManagedRuntime(id),
    isRequestActive: () => isRequestActive(state),
  });
  app.settings = createSettings({
    diagnostics: app.diagnostics,
    history: app.history,
    historyFile: app.historyFile,
    toast,
    log,
  });
  app.theme = createTheme({ preferences: app.storage.preferences, toast });
  app.chat = createChatRequests(chatDependencies(app));
  app.folders = createKnowledgeFolders(folderDependencies(app));
  app.viewer = createDocumentViewer(app);
  const openDocument = (ref, options) => app.viewer.openDocument(ref, options);
  app.knowledgeDialogs = installKnowledgeFolders({
    state,
    folders: app.folders,
    renderKnowledge: () => app.render.knowledge(),
    openDocument,
  });
  app.hooks = {
    openDocument,
    closeDocument: () => app.viewer.close(),
    openLinkFromClick: createLinkOpener({ bridge, toast, log }),
    reindexFolder: (folder, options) => app.folders.reindexFolder(folder, options),
    addKnowledgeFolder: () => app.knowledgeDialogs.openManager(),
    showFolderFiles: (id) => app.knowledgeDialogs.showFolderFiles(id),
  };
  return app;
}

// What the shell found at start about the places that keep the user's work; the notice is shown
// once the page is visible.
async function storageNotice(app) {
  try {
    return app.keeping.start(await app.bridge.storageState());
  } catch (err) {
    app.log.error('Stato archivio locale non disponibile:', err);
    return null;
  }
}

export async function startPage(app) {
  const { state } = app;
  let notice = null;
  // The runtime check's probe of the model server is sent now, while the page reads its storage
  // and loads the shell's modules; the check still takes its answer at its own step.
  const health = app.runtime.getMode() === 'mock' ? null : app.runtime.health();
  try {
    notice = await storageNotice(app);
    app.layout.init();
    state.conversations = await app.storage.conversations.list();
    state.knowledge = await app.storage.knowledge.list();
    state.favoriteToolIds = await app.storage.preferences.getFavorites();
    app.theme.start();
    await app.bridge.ready?.();
    state.currentOS = app.bridge.getOS();
    showSystemMeta(APP_VERSION + ' ' + APP_CHANNEL + ' · Local-first · ' + state.currentOS.toUpperCase());
    const { entry, fallback } = initialModelSelection(app.storage.preferences.getModel(), state.currentOS);
    state.activeModel = { ...entry };
    if (fallback) app.storage.preferences.setModel(entry.id);
    app.models.draw();
    try {
      await app.checkRuntime({ health });
    } catch (err) {
      app.log.error('Controllo runtime non riuscito:', err);
    }
    app.storage.knowledge.save(state.knowledge);
    app.conversationView.setContextView('standard', 0);
    app.composer.drawToggles();
    app.render.knowledge();
    const newest = [...state.conversations].sort((a, b) => b.updatedAt - a.updatedAt)[0];
    state.activeId = newest ? newest.id : null;
    app.history.draw();
    app.conversationView.draw();
    for (const folder of state.knowledge) {
      if (folder.active !== false) app.hooks.reindexFolder(folder, { silent: true });
    }
    app.composer.closeAutocomplete();
    app.layout.closeSidebar();
    app.render.requestView();
    const { layout, hooks, historyFile, chat, bridge, toast, log } = app;
    attachPageHandlers({ layout, hooks, historyFile, chat, bridge, toast, log });
    app.layout.setupSplitter();
    if (app.bridge.isNative() && app.runtime.getMode() === 'llama') {
      setModelMenuBusy(true);
      app.bridge
        .getManagedModelsQuick()
        .then((list) => {
          state.managedModelsQuick = Array.isArray(list) ? list : [];
          app.models.renderModelMenu();
        })
        .catch((err) => app.log.error('Rilevamento rapido modelli:', err))
        .finally(() => setModelMenuBusy(false));
    }
  } catch (err) {
    app.log.error('Errore durante l’avvio della pagina:', err);
  } finally {
    revealPage();
    if (notice) app.toast(notice, { ms: LONG_TOAST_MS });
  }
}
