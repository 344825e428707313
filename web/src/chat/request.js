// The chat request: one at a time, from the composer to a stored answer, with its phases and stop.
import { createId } from '../core/ids.js';
import { makeTitle, previewOf } from '../core/conversations.js';
import { idleRequest, isRequestActive } from '../core/state.js';
import { buildContext, prepareRoute } from './prompt.js';
import { evidencePassages, fitHistory } from '../context/fit.js';
import { searchEvidence } from './retrieval.js';
import { runAnalysis } from './analysis.js';
import { isAbortError, RuntimeError } from '../runtime/errors.js';
import { MANAGED_ENDPOINT, REASONING_MODEL_IDS } from '../runtime/llama-client.js';

class LifecycleError extends Error {}

function abortError() {
  return new DOMException('Richiesta interrotta', 'AbortError');
}

function planQuestion(plan) {
  return (
    'Analizza ' + (plan.scope === 'full' ? 'il testo indicizzato' : 'la selezione') +
    ' di «' + plan.title + '» (non il file originale).'
  );
}

// The route of a review section: always generated, traced with what was analysed and how far the
// original could be checked.
function planRoute(plan) {
  const scope = plan.scope === 'full' ? 'Testo indicizzato' : 'Selezione';
  const check =
    plan.originalCheck === 'sha-match'
      ? 'SHA originale coerente; nessuna verifica visiva'
      : 'originale non verificabile';
  const citation = plan.sourceId
    ? { label: plan.title, docName: plan.title, docId: plan.sourceId, chunkId: '', page: null, highlight: '' }
    : null;
  return {
    decision: 'generate',
    deterministicResponse: null,
    trace: [{ label: '[ANALISI]', value: scope + ' · ' + plan.title + ' · ' + check }],
    citation,
    citations: citation ? [citation] : [],
  };
}

// Schedules at most one call of `fn` per animation frame; `flush` runs a pending call at once.
export function frameThrottle(
  fn,
  raf = globalThis.requestAnimationFrame?.bind(globalThis),
  caf = globalThis.cancelAnimationFrame?.bind(globalThis),
) {
  let handle = null;
  const schedule = raf ?? ((cb) => setTimeout(cb, 16));
  const cancel = caf ?? clearTimeout;
  const run = () => {
    handle = null;
    fn();
  };
  return {
    request() {
      if (handle === null) handle = schedule(run);
    },
    flush() {
      if (handle !== null) {
        cancel(handle);
        run();
      }
    },
    cancel() {
      if (handle !== null) cancel(handle);
      handle = null;
    },
  };
}


const isCurrent = (state, requestId) => state.request.requestId === requestId;

function showContext(view, meta) {
  const evidence = meta.evidenceCount === undefined ? null : { count: meta.evidenceCount, cut: !!meta.evidenceCut };
  view.conversation.setContextView(meta.policy, meta.historyCount, evidence);
}

export const SENT_LABEL = '[CONTESTO]';
export const CONTEXT_EXCEEDED = 'RUNTIME_CONTEXT_EXCEEDED';

// The trace row that says which passages the model received when the context could not hold all
// those retrieved: they are the first ones listed, the last of them possibly cut.
function sentRow(sent, total) {
  if (sent.evidenceCount === total && !sent.evidenceCut) return null;
  return {
    label: SENT_LABEL,
    value:
      'Evidenze inviate al modello: ' + sent.evidenceCount + ' di ' + total +
      (sent.evidenceCut
        ? (sent.evidenceCount === 1 ? ', accorciata' : ", l'ultima accorciata") + ' per stare nel contesto'
        : ''),
  };
}

function setPhase({ state, view }, phase) {
  state.request.phase = phase;
  view.drawRequest();
}

function checkAbort(signal) {
  if (signal.aborted) throw abortError();
}

function reasoningOption({ bridge, runtime }, status, modelId) {
  if (
    bridge.isNative() &&
    runtime.getMode() === 'llama' &&
    runtime.getEndpoint() === MANAGED_ENDPOINT &&
    status?.status === 'process_started' &&
    status.endpoint === MANAGED_ENDPOINT &&
    REASONING_MODEL_IDS.includes(status.verifiedModelId) &&
    typeof modelId === 'string' &&
    modelId !== '' &&
    status.expectedAlias === modelId
  ) {
    return { reasoningEffort: 'none', modelAlias: modelId, verifiedModelId: status.verifiedModelId };
  }
  return null;
}

// From the question to the answer's text: the question stored and shown, the evidence, the route,
// then the generation unless the route answers by itself.
async function answerQuestion(deps, run) {
  const { state, runtime, client, store, storage, view } = deps;
  const { conversation, question, plan, signal, requestId } = run;
  if (!conversation.messages.some((m) => m.role === 'user')) conversation.title = makeTitle(question);
  if (!plan) {
    run.context = buildContext(conversation, question, {
      registry: deps.registry(),
      strictMode: state.strictMode,
      sourceMode: state.sourceMode,
    });
    showContext(view, run.context.contextMeta);
  }
  const now = Date.now();
  conversation.messages.push({
    role: 'user',
    text: question,
    runtimeText: run.context ? run.context.directives.cleanText : question,
    timestamp: now,
  });
  conversation.updatedAt = now;
  conversation.preview = previewOf(question);
  if (!(await storage.conversations.save(state.conversations))) throw new Error('Salvataggio locale non riuscito');

  if (state.activeId === conversation.id) {
    view.conversation.appendMessage(conversation.messages[conversation.messages.length - 1]);
    view.conversation.addPending(requestId);
    if (!plan) view.composer.reset();
    view.composer.closeAutocomplete();
    view.followBottom.scrollToEnd();
  }
  view.history.draw();

  const evidence = plan
    ? []
    : searchEvidence({
        context: run.context,
        store,
        knowledge: state.knowledge,
        mock: runtime.getMode() === 'mock',
        mockEvidence: deps.mockEvidence() ?? null,
        signal,
      });
  checkAbort(signal);
  if (run.context) {
    // The history that fits the model's context beside this evidence, and the passages, are what
    // the inspector counts until the model server has taken a request.
    const { contextWindow, maxTokens } = client.llama;
    const fitted = fitHistory(run.context, evidence, { contextWindow, maxTokens });
    run.context = {
      ...fitted,
      contextMeta: { ...fitted.contextMeta, evidenceCount: evidencePassages(evidence).length, evidenceCut: false },
    };
    showContext(view, run.context.contextMeta);
  }

  const route = plan ? planRoute(plan) : prepareRoute(run.context, evidence, { mode: runtime.getMode(), signal });
  checkAbort(signal);

  const deterministic = route.decision === 'deterministic';
  run.answer = {
    role: 'assistant',
    text: deterministic ? route.deterministicResponse : '',
    timestamp: Date.now(),
    status: deterministic ? 'complete' : 'streaming',
    trace: route.trace,
    citations: route.citations,
    citation: route.citation,
    contextMeta: run.context ? run.context.contextMeta : null,
  };

  if (!deterministic) await generate(deps, { ...run, evidence });
}

// A failed or stopped request: the answer so far marked, or an answer that says what went wrong.
function settleFailure(deps, run, failure) {
  const { state, diagnostics, toast } = deps;
  const log = deps.log ?? console;
  const cancelled = run.signal.aborted || isAbortError(failure);
  if (!cancelled) {
    log.error('Errore nel ciclo richiesta:', failure);
    diagnostics.recordRuntimeError?.(failure);
    deps.applyRuntimeError(failure);
    if (isCurrent(state, run.requestId)) setPhase(deps, 'error');
  }
  // A question too long for the model's context fails the same way at every try: the page says
  // why, with the server's numbers, instead of inviting a retry, and the answer keeps it.
  const tooLong = !cancelled && failure?.code === CONTEXT_EXCEEDED;
  if (!cancelled) toast(tooLong ? failure.message : 'Richiesta non completata. Puoi riprovare.');
  if (run.answer) {
    run.answer.status = cancelled ? 'cancelled' : 'error';
    if (tooLong) run.answer.trace = [...run.answer.trace, { label: '[ERROR]', value: failure.message }];
  } else {
    run.answer = {
      role: 'assistant',
      text: '',
      timestamp: Date.now(),
      status: cancelled ? 'cancelled' : 'error',
      trace: cancelled
        ? []
        : [{ label: '[ERROR]', value: failure?.message || 'Errore imprevisto durante la richiesta' }],
      citations: [],
      citation: null,
      contextMeta: run.context ? run.context.contextMeta : null,
    };
  }
}

// The end of every request: the answer stored in its conversation, drawn, and counted.
async function storeAnswer(deps, { conversation, answer, requestId, metrics }) {
  const { state, storage, diagnostics, view } = deps;
  const end = Date.now();
  answer.timestamp = end;
  conversation.messages.push(answer);
  conversation.updatedAt = end;
  conversation.preview = answer.text
    ? previewOf(answer.text)
    : answer.status === 'cancelled'
      ? 'Generazione interrotta'
      : answer.status === 'error'
        ? 'Errore durante la generazione'
        : 'Risposta completata';
  await storage.conversations.save(state.conversations);
  view.history.draw();
  const shown = state.activeId === conversation.id;
  if (shown) view.followBottom.update(() => view.conversation.draw({ scroll: false }));
  diagnostics.recordGeneration?.({
    startedAt: state.request.requestId === requestId ? state.request.startedAt : null,
    firstTokenAt: state.request.requestId === requestId ? state.request.firstTokenAt : null,
    completedAt: end,
    generatedTokens: metrics.generatedTokens,
    promptTokens: metrics.promptTokens,
    tokensPerSecond: metrics.tokensPerSecond,
    finishReason: metrics.finish?.finishReason ?? null,
    segments: metrics.finish?.segments ?? null,
    requestedMaxTokens: metrics.finish?.requestedMaxTokens ?? null,
    completionStatus: answer.status,
  });
  if (isCurrent(state, requestId)) {
    state.request = idleRequest();
    view.drawRequest();
  }
  if (shown) view.composer.focus();
}

async function generate(
  deps,
  { conversation, context, evidence, plan, answer, signal, requestId, metrics, shownAtStart, throttle },
) {
  const { state, runtime, bridge, view } = deps;
  const log = deps.log ?? console;
  const mode = runtime.getMode();
  if (mode === 'llama' && state.runtime.status !== 'ready') {
    const check = await deps.checkRuntime({ recordDiagnostics: false, signal });
    checkAbort(signal);
    if (check.status !== 'ready') {
      if (check.error) throw check.error;
      if (check.status === 'loading') throw new RuntimeError('RUNTIME_LOADING', 'Il modello è ancora in caricamento');
      throw new RuntimeError('RUNTIME_OFFLINE', 'Runtime locale non raggiungibile');
    }
  }
  let managedReasoning = null;
  const modelId = state.runtime.model?.id;
  const managed = bridge.isNative() && mode === 'llama' && runtime.getEndpoint() === MANAGED_ENDPOINT;
  if (managed && state.runtime.status === 'ready' && modelId) {
    try {
      managedReasoning = reasoningOption(deps, await bridge.getManagedRuntimeStatus(), modelId);
    } catch (err) {
      if (signal.aborted) throw abortError();
      log.error('Stato runtime gestito non disponibile:', err);
    }
    checkAbort(signal);
  }
  // The answer names its model only once the model has answered.
  const modelName = mode === 'llama' && state.activeModel.available !== false ? state.activeModel.name : null;
  const answered = () => {
    if (modelName && !answer.modelName) answer.modelName = modelName;
  };
  setPhase(deps, 'generating');

  const options = {
    signal,
    onMetrics: (m) => {
      if (m.generatedTokens !== null && m.generatedTokens !== undefined) metrics.generatedTokens = m.generatedTokens;
      if (m.tokensPerSecond !== null && m.tokensPerSecond !== undefined) metrics.tokensPerSecond = m.tokensPerSecond;
      if (m.promptTokens !== null && m.promptTokens !== undefined) metrics.promptTokens = m.promptTokens;
    },
    onFinish: (report) => {
      metrics.finish = report;
    },
    // What the model server took: the answer records it, and it is what the inspector shows.
    onSent: (sent) => {
      if (!context) return;
      answer.contextMeta = { ...answer.contextMeta, ...sent };
      const row = sentRow(sent, evidencePassages(evidence).length);
      const trace = answer.trace.filter((item) => item.label !== SENT_LABEL);
      answer.trace = row ? [...trace, row] : trace;
      if (state.activeId === conversation.id) showContext(view, answer.contextMeta);
    },
  };
  if (managedReasoning) options.managedReasoning = managedReasoning;

  let coverage = null;
  const pieces = plan
    ? runAnalysis(plan, (ctx, ev, opts) => runtime.stream(ctx, ev, opts), {
        ...options,
        onCoverage: (c) => (coverage = c),
      })
    : runtime.stream(context, evidence, options);

  // Drawing of the streamed text: at most once per animation frame, always from the whole text.
  let row = null;
  const drawText = () => {
    if (!row) return;
    view.followBottom.update(() => view.conversation.drawAnswerText(row, answer.text));
  };
  throttle.current = frameThrottle(drawText);
  for await (const piece of pieces) {
    checkAbort(signal);
    if (!isCurrent(state, requestId)) throw new LifecycleError('Request lifecycle non più valido');
    if (!piece) continue;
    if (!state.request.firstTokenAt) state.request.firstTokenAt = Date.now();
    answered();
    answer.text += piece;
    if (state.activeId === conversation.id && shownAtStart) {
      if (!row) {
        // The row is built empty; its text is drawn with the next frame like every later piece.
        view.conversation.removePending();
        row = view.conversation.messageRow({ ...answer, text: '' }, { appear: true });
        // The end of the request draws this same row up to date instead of a new one.
        view.conversation.adoptRow(answer, row);
        view.followBottom.update(() => view.conversation.appendRow(row));
      }
      throttle.current.request();
    }
  }
  throttle.current.flush();
  checkAbort(signal);
  answered();
  if (plan && coverage) {
    answer.trace.push({
      label: '[COPERTURA]',
      value:
        coverage.completed + '/' + coverage.total + ' sezioni indicizzate · ' +
        (plan.originalCheck === 'sha-match' ? 'SHA originale coerente' : 'originale non verificabile') +
        ' · nessuna verifica visiva',
    });
  }
  const report = metrics.finish;
  if (plan) {
    answer.status = coverage && coverage.completed === coverage.total && report?.complete ? 'complete' : 'incomplete';
  } else if (mode === 'llama') {
    answer.status = report?.complete ? 'complete' : 'incomplete';
  } else {
    answer.status = 'complete';
  }
  if (mode === 'llama' && report) {
    answer.finishReason = report.finishReason;
    answer.generationSegments = report.segments;
  }
  if (mode === 'llama') {
    state.runtime.status = 'ready';
    view.drawRequest();
  }
}

// What a request needs, handed in by the page that assembles it:
//   state, log, toast;
//   runtime (the ChatRuntime), client (its model-server client: the context budget), bridge;
//   store (the Knowledge index), storage (conversations), diagnostics;
//   registry() (the sources a directive can name), mockEvidence() (the simulated excerpt, else null);
//   checkRuntime(options), applyRuntimeError(error), isRuntimeUnverified() (the runtime view);
//   view: { conversation, history, composer, followBottom, drawRequest() } (the page's drawing).
export function createChatRequests(deps) {
  const { state, view } = deps;

  async function sendMessage(text, plan = null) {
    if (isRequestActive(state)) return;
    if (deps.isRuntimeUnverified()) {
      deps.toast('Runtime non verificato. Riattiva il modello da Gestisci modelli.');
      return;
    }
    const question = plan ? planQuestion(plan) : String(text ?? view.composer.value()).trim();
    if (!question) return;

    let conversation = view.conversation.openConversation();
    if (!conversation) {
      conversation = await view.history.newConversation();
      if (!conversation) return;
    }
    if (isRequestActive(state)) return;
    const controller = new AbortController();
    const signal = controller.signal;
    const requestId = createId('req');
    state.request = {
      phase: 'retrieving',
      requestId,
      conversationId: conversation.id,
      controller,
      startedAt: Date.now(),
      firstTokenAt: null,
    };
    view.drawRequest();

    const run = {
      conversation,
      question,
      plan,
      signal,
      requestId,
      metrics: { generatedTokens: null, tokensPerSecond: null, promptTokens: null, finish: null },
      context: null,
      answer: null,
      shownAtStart: state.activeId === conversation.id,
      throttle: { current: null },
    };
    let failure = null;
    try {
      await answerQuestion(deps, run);
    } catch (err) {
      failure = err;
    }
    run.throttle.current?.cancel();
    if (failure !== null) settleFailure(deps, run, failure);
    await storeAnswer(deps, run);
  }

  function stopRequest() {
    if (state.activationInProgress) return;
    if (!isRequestActive(state) || state.request.phase === 'stopping') return;
    setPhase(deps, 'stopping');
    state.request.controller?.abort();
  }

  return { sendMessage, stopRequest };
}
