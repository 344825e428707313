// The page's single state object and its constants.
export const APP_VERSION = '0.9.9-beta.5';
export const APP_CHANNEL = 'BETA';
export const APP_LABEL = 'Chat locale — Tessary';
export const NARROW_BREAKPOINT = 768;
export const TOAST_MS = 2200;
// A notice that names a folder and what it means for the user's work takes longer to read.
export const LONG_TOAST_MS = 12000;

export const builtinModels = [
  {
    id: 'qwen3-4b-instruct-2507',
    name: 'Qwen3 4B Instruct 2507',
    meta: 'GGUF Q4_K_M · ~2.5 GB · M1 8 GB+',
    osHint: 'all',
    badge: 'CONSIGLIATO M1',
  },
  {
    id: 'qwen35-4b',
    name: 'Qwen3.5 4B',
    meta: 'GGUF Q4_K_M · ~2,78 GB · 8 GB RAM consigliati',
    osHint: 'all',
    badge: 'NUOVO · LEGGERO',
  },
  {
    id: 'qwen35-9b',
    name: 'Qwen3.5 9B',
    meta: 'GGUF Q4_K_M · ~5,78 GB · 16 GB RAM consigliati',
    osHint: 'all',
    badge: 'NUOVO · AVANZATO',
  },
];

export const modelGuidance = {
  'qwen3-4b-instruct-2507': {
    headline: 'Leggero · attività quotidiane',
    useCases: 'Studio, bozze, riscrittura e riassunti brevi.',
    caution: 'Per lavori lunghi o tecnici, controlla risposte e fonti.',
  },
  'qwen35-4b': {
    headline: 'Versatile · uso generale',
    useCases: 'Studio, scrittura, spiegazioni, sintesi e documenti semplici.',
    caution: 'Controlla sempre cifre, riferimenti e informazioni importanti.',
  },
  'qwen35-9b': {
    headline: 'Avanzato · analisi impegnative',
    useCases: 'Documenti articolati, confronti e ragionamenti più complessi.',
    caution: 'Richiede più memoria; non sostituisce la verifica delle fonti.',
  },
};

export function idleRequest() {
  return {
    phase: 'idle',
    requestId: null,
    conversationId: null,
    controller: null,
    startedAt: null,
    firstTokenAt: null,
  };
}

export function createPageState() {
  return {
    conversations: [],
    knowledge: [],
    favoriteToolIds: new Set(),
    activeId: null,
    strictMode: false,
    sourceMode: false,
    currentOS: 'unknown',
    activeModel: { ...builtinModels[0] },
    managedModelsQuick: [],
    request: idleRequest(),
    runtime: { mode: 'unknown', status: 'unknown', endpoint: '', model: null },
    activeAcIndex: -1,
    currentAcItems: [],
    currentAcMatch: null,
    lastSourceRef: null,
    // Model activation flags, set by the activation whoever starts it (the header's menu or the panel).
    activationInProgress: false,
    // The catalogue id being activated, while activationInProgress.
    activationTarget: null,
    runtimeUnverified: false,
    // The back end's RuntimeStatus as last read (null before the first read).
    managedRuntimeStatus: null,
  };
}

export const BUSY_PHASES = ['retrieving', 'generating', 'stopping', 'error'];

export function isRequestPhaseBusy(state) {
  return BUSY_PHASES.includes(state.request.phase);
}

export function isRequestActive(state) {
  return state.activationInProgress || isRequestPhaseBusy(state);
}
