// The chat request: one at a time, from the composer to a stored answer, with its phases and stop.
import { createId } from '../core/ids.js';
import { makeTitle, previewOf } from '../core/conversations.js';
import { idleRequest, isRequestActive } from '../core/state.js';
import { buildContext, fitHistory, prepareRoute } from './prompt.js';
import { searchEvidence } from './retrieval.js';
import { runAnalysis } from './analysis.js';
import { isAbortError, RuntimeError } from '../runtime/errors.js';
import { MANAGED_ENDPOINT, REASONING_MODEL_IDS } from '../runtime/llama-client.js';
import { checkRuntime, applyRuntimeError, isRuntimeUnverified } from '../runtime/runtime-check.js';

class LifecycleError extends Error {}

function abortError() {
  return new DOMException('Richiesta interrotta', 'AbortError');
}

function planQuestion(plan) {
  return (
    'Analizza ' + (plan.scope === 'full' ? 'il testo indicizzato' : 'la selezione') + ' di «' + plan.title + '» (non il file originale).'
  );
}

// Schedules at most one call of `fn` per animation frame; `flush` runs a pending call at once.
export function frameThrottle(fn, raf = globalThis.requestAnimationFrame?.bind(globalThis), caf = globalThis.cancelAnimationFrame?.bind(globalThis)) {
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

export function createChatRequests(app) {
  const { state } = app;
  const log = app.log ?? console;

  const isCurrent = (requestId) => state.request.requestId === requestId;

  function setPhase(phase) {
    state.request.phase = phase;
    app.render.requestView();
  }

  function checkAbort(signal) {
    if (signal.aborted) throw abortError();
  }

  function reasoningOption(status, modelId) {
    if (
      app.bridge.isNative() &&
      app.runtime.getMode() === 'llama' &&
      app.runtime.getEndpoint() === MANAGED_ENDPOINT &&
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

  async function sendMessage(text, plan = null) {
    if (isRequestActive(state)) return;
    if (isRuntimeUnverified(app)) {
      app.toast('Runtime non verificato. Riattiva il modello da Gestisci modelli.');
      return;
    }
    const composer = app.composer;
    const question = plan ? planQuestion(plan) : String(text ?? composer.value()).trim();
    if (!question) return;

    let conversation = app.conversationView.openConversation();
    if (!conversation) {
      conversation = await app.history.newConversation();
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
    app.render.requestView();

    const metrics = { generatedTokens: null, tokensPerSecond: null, promptTokens: null, finish: null };
    let context = null;
    let answer = null;
    let failure = null;
    const shownAtStart = state.activeId === conversation.id;
    const throttle = { current: null };

    try {
      if (!conversation.messages.some((m) => m.role === 'user')) conversation.title = makeTitle(question);
      if (!plan) {
        context = buildContext(conversation, question, {
          registry: app.registry(),
          strictMode: state.strictMode,
          sourceMode: state.sourceMode,
        });
        app.conversationView.setContextView(context.contextMeta.policy, context.contextMeta.historyCount);
      }
      const now = Date.now();
      conversation.messages.push({
        role: 'user',
        text: question,
        runtimeText: context ? context.directives.cleanText : question,
        timestamp: now,
      });
      conversation.updatedAt = now;
      conversation.preview = previewOf(question);
      if (!(await app.storage.conversations.save(state.conversations))) throw new Error('Salvataggio locale non riuscito');

      if (state.activeId === conversation.id) {
        app.conversationView.appendMessage(conversation.messages[conversation.messages.length - 1]);
        app.conversationView.addPending(requestId);
        if (!plan) composer.reset();
        composer.closeAutocomplete();
        app.followBottom.scrollToEnd();
      }
      app.history.draw();

      const evidence = plan
        ? []
        : searchEvidence({
            context,
            store: app.store,
            knowledge: state.knowledge,
            mock: app.runtime.getMode() === 'mock',
            mockEvidence: app.mockEvidence ?? null,
            signal,
          });
      checkAbort(signal);
      if (context) {
        // The history that fits the model's context beside this evidence is what the inspector counts.
        const { contextWindow, maxTokens } = app.client.llama;
        context = fitHistory(context, evidence, { contextWindow, maxTokens });
        app.conversationView.setContextView(context.contextMeta.policy, context.contextMeta.historyCount);
      }

      let route;
      if (plan) {
        const scope = plan.scope === 'full' ? 'Testo indicizzato' : 'Selezione';
        const check = plan.originalCheck === 'sha-match' ? 'SHA originale coerente; nessuna verifica visiva' : 'originale non verificabile';
        const citation = plan.sourceId
          ? { label: plan.title, docName: plan.title, docId: plan.sourceId, chunkId: '', page: null, highlight: '' }
          : null;
        route = {
          decision: 'generate',
          deterministicResponse: null,
          trace: [{ label: '[ANALISI]', value: scope + ' · ' + plan.title + ' · ' + check }],
          citation,
          citations: citation ? [citation] : [],
        };
      } else {
        route = prepareRoute(context, evidence, { mode: app.runtime.getMode(), signal });
      }
      checkAbort(signal);

      const deterministic = route.decision === 'deterministic';
      answer = {
        role: 'assistant',
        text: deterministic ? route.deterministicResponse : '',
        timestamp: Date.now(),
        status: deterministic ? 'complete' : 'streaming',
        trace: route.trace,
        citations: route.citations,
        citation: route.citation,
        contextMeta: context ? context.contextMeta : null,
      };

      if (!deterministic) await generate({ conversation, context, evidence, plan, answer, signal, requestId, metrics, shownAtStart, throttle });
    } catch (err) {
      failure = err;
    }
    throttle.current?.cancel();

    const cancelled = failure !== null && (signal.aborted || isAbortError(failure));
    if (failure !== null) {
      if (!cancelled) {
        log.error('Errore nel ciclo richiesta:', failure);
        app.diagnostics.recordRuntimeError?.(failure);
        applyRuntimeError(app, failure);
        if (isCurrent(requestId)) setPhase('error');
        app.toast('Richiesta non completata. Puoi riprovare.');
      }
      if (answer) {
        answer.status = cancelled ? 'cancelled' : 'error';
      } else {
        answer = {
          role: 'assistant',
          text: '',
          timestamp: Date.now(),
          status: cancelled ? 'cancelled' : 'error',
          trace: cancelled ? [] : [{ label: '[ERROR]', value: failure?.message || 'Errore imprevisto durante la richiesta' }],
          citations: [],
          citation: null,
          contextMeta: context ? context.contextMeta : null,
        };
      }
    }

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
    await app.storage.conversations.save(state.conversations);
    app.history.draw();
    const shown = state.activeId === conversation.id;
    if (shown) app.followBottom.update(() => app.conversationView.draw({ scroll: false }));
    app.diagnostics.recordGeneration?.({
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
    if (isCurrent(requestId)) {
      state.request = idleRequest();
      app.render.requestView();
    }
    if (shown) app.composer.focus();
  }

  async function generate({ conversation, context, evidence, plan, answer, signal, requestId, metrics, shownAtStart, throttle }) {
    const mode = app.runtime.getMode();
    if (mode === 'llama' && state.runtime.status !== 'ready') {
      const check = await checkRuntime(app, { recordDiagnostics: false, signal });
      checkAbort(signal);
      if (check.status !== 'ready') {
        if (check.error) throw check.error;
        if (check.status === 'loading') throw new RuntimeError('RUNTIME_LOADING', 'Il modello è ancora in caricamento');
        throw new RuntimeError('RUNTIME_OFFLINE', 'Runtime locale non raggiungibile');
      }
    }
    let managedReasoning = null;
    const modelId = state.runtime.model?.id;
    if (app.bridge.isNative() && mode === 'llama' && app.runtime.getEndpoint() === MANAGED_ENDPOINT && state.runtime.status === 'ready' && modelId) {
      try {
        managedReasoning = reasoningOption(await app.bridge.getManagedRuntimeStatus(), modelId);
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
    setPhase('generating');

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
      onHistorySent: (count) => {
        if (!context) return;
        answer.contextMeta = { ...answer.contextMeta, historyCount: count };
        if (state.activeId === conversation.id) app.conversationView.setContextView(answer.contextMeta.policy, count);
      },
    };
    if (managedReasoning) options.managedReasoning = managedReasoning;

    let coverage = null;
    const pieces = plan
      ? runAnalysis(plan, (ctx, ev, opts) => app.runtime.stream(ctx, ev, opts), { ...options, onCoverage: (c) => (coverage = c) })
      : app.runtime.stream(context, evidence, options);

    // Drawing of the streamed text: at most once per animation frame, always from the whole text.
    let row = null;
    const drawText = () => {
      if (!row) return;
      app.followBottom.update(() => app.conversationView.drawAnswerText(row, answer.text));
    };
    throttle.current = frameThrottle(drawText);
    for await (const piece of pieces) {
      checkAbort(signal);
      if (!isCurrent(requestId)) throw new LifecycleError('Request lifecycle non più valido');
      if (!piece) continue;
      if (!state.request.firstTokenAt) state.request.firstTokenAt = Date.now();
      answered();
      answer.text += piece;
      if (state.activeId === conversation.id && shownAtStart) {
        if (!row) {
          // The row is built empty; its text is drawn with the next frame like every later piece.
          app.conversationView.removePending();
          row = app.conversationView.messageRow({ ...answer, text: '' }, { appear: true });
          // The end of the request draws this same row up to date instead of a new one.
          app.conversationView.adoptRow(answer, row);
          app.followBottom.update(() => document.getElementById('conversation').append(row));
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
      app.render.requestView();
    }
  }

  function stopRequest() {
    if (state.activationInProgress) return;
    if (!isRequestActive(state) || state.request.phase === 'stopping') return;
    setPhase('stopping');
    state.request.controller?.abort();
  }

  return { sendMessage, stopRequest };
}
