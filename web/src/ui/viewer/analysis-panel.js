// The "Analisi AI" panel of the document viewer: the selected cell or passage and the whole index
// text can be sent to the chat as a review plan, after checking, where it can, that the original
// file still has the digest that was indexed. One panel per opened document; a detached panel
// ignores the results of its pending work.
import { el, clear } from '../dom.js';
import { isRequestPhaseBusy } from '../../core/state.js';
import { buildAnalysisPlan, MAX_FULL_CHARS } from '../../chat/analysis.js';
import { createStatusLine } from '../status-line.js';
import { activationTarget } from '../renderers/status.js';
import { errorMessage } from '../../core/errors.js';

export const ANALYSIS_EVENT = 'inspector-analysis-request';

const REQUEST_BUSY = 'Completa o interrompi prima la richiesta AI in corso nella chat.';

// Why the review cannot be sent now, or null: a model is starting, or a chat request runs.
export function analysisWait(app) {
  const starting = activationTarget(app);
  if (starting) return 'Avvio di ' + starting.name + ' in corso: l’analisi attende che il modello sia pronto.';
  if (isRequestPhaseBusy(app.state)) return REQUEST_BUSY;
  return null;
}

export function createAnalysis(app) {
  let selection = null;
  let current = null;

  /** Records the viewer's selection ({value, location, text}) or its absence. */
  function setAnalysisSelection(next) {
    selection = next && typeof next === 'object' ? next : null;
    current?.refresh();
  }

  /** Redraws the current panel's buttons after a change of the chat request or of the model. */
  function refreshAnalysis() {
    current?.refresh();
  }

  // A detached panel can no longer act: its buttons say so.
  function detach() {
    if (current) {
      current.detached = true;
      current.disable();
    }
    current = null;
  }

  /**
   * Fills `container` for `doc` and makes it the current panel. `selectable` says whether the viewer
   * offers a selection of this document (a table's cell); a plain text has none.
   */
  function AnalysisPanel(doc, container, { selectable = true } = {}) {
    detach();
    const panel = { detached: false, busy: false, refresh: () => {}, disable: () => {} };
    current = panel;
    const length = typeof doc.fullText === 'string' ? doc.fullText.length : 0;
    const selectionBtn = el('button', { class: 'btn btn-small', type: 'button' }, 'Analizza selezione nella chat');
    const fullBtn = el(
      'button',
      { class: 'btn btn-primary btn-small', type: 'button' },
      'Analizza testo indicizzato nella chat',
    );
    const status = el('p', { class: 'dv-analysis-status', role: 'status', 'aria-live': 'polite' });
    const line = createStatusLine(status);
    // The answer to a press is shown at once; what follows by itself waits until it could be read.
    const setStatus = (text, options) => line.now(text, options);
    const followStatus = (text) => line.set(text);
    const setWait = (why) => {
      for (const b of [selectionBtn, fullBtn]) {
        if (why) b.title = why;
        else b.removeAttribute('title');
      }
    };
    panel.disable = () => {
      selectionBtn.disabled = true;
      fullBtn.disabled = true;
      setWait(null);
    };
    // While the review cannot be sent (a model starts, a chat request runs) both buttons are off and
    // their tooltip says why.
    panel.refresh = () => {
      if (panel.busy || panel.detached) return;
      const why = analysisWait(app);
      selectionBtn.disabled = !!why || !(typeof selection?.text === 'string' && selection.text !== '');
      fullBtn.disabled = !!why || !(length >= 1 && length <= MAX_FULL_CHARS);
      setWait(why);
    };
    clear(container);
    container.append(
      el('h3', { class: 'dv-section-title' }, 'Analisi AI del testo · risposta nella chat'),
      el(
        'p',
        { class: 'dv-note' },
        'Il modello analizza solo il testo indicizzato, non il file originale o i pixel delle pagine. L’analisi è ' +
        'consultiva: non certifica le fonti e non modifica Knowledge. La risposta apparirà nella chat.',
      ),
      el('div', { class: 'dv-analysis-actions' }, selectionBtn, fullBtn),
      status,
    );
    setStatus(
      length <= MAX_FULL_CHARS
        ? 'Scegli una delle analisi: verrà eseguita e salvata nella conversazione attiva.'
        : selectable
          ? 'Fonte oltre ' + MAX_FULL_CHARS +
            ' caratteri: analisi integrale non disponibile; puoi analizzare una selezione.'
          : 'Fonte oltre ' + MAX_FULL_CHARS +
            ' caratteri: analisi integrale non disponibile, e un testo semplice non ha selezioni. ' +
            'Fai domande sul documento nella chat, oppure dividilo in file più brevi e aggiorna la fonte.',
    );
    panel.refresh();

    async function start(scope) {
      if (panel.detached || panel.busy) return;
      const { state } = app;
      const why = analysisWait(app);
      if (why) {
        setStatus(why);
        return;
      }
      if (app.runtime.getMode() !== 'llama' || state.runtime.status !== 'ready') {
        setStatus('Avvia prima un modello locale. La modalità mock non esegue questa analisi.');
        return;
      }
      let plan;
      try {
        plan = buildAnalysisPlan(doc, scope, selection);
      } catch (err) {
        setStatus(err.message);
        return;
      }
      panel.busy = true;
      selectionBtn.disabled = true;
      fullBtn.disabled = true;
      setStatus('Verifica della versione dell’originale…', { passing: true });
      try {
        plan.originalCheck = 'unavailable';
        if (plan.original && app.bridge.isNative()) {
          let same = null;
          try {
            same = await app.bridge.verifyKnowledgeOriginalSha(plan.original);
          } catch (err) {
            if (panel.detached) return;
            const cause = errorMessage(err) || 'errore locale';
            followStatus('Verifica originale non disponibile: ' + cause + '. Analisi del solo indice.');
          }
          if (panel.detached) return;
          if (same === false) {
            followStatus(
              'Il documento originale è cambiato rispetto all’indice. Aggiorna Knowledge prima dell’analisi.',
            );
            return;
          }
          if (same === true) plan.originalCheck = 'sha-match';
        }
        // The wait let a model start or a question go meanwhile.
        if (activationTarget(app)) {
          followStatus(analysisWait(app));
          return;
        }
        if (isRequestPhaseBusy(state)) {
          followStatus('Completa prima la generazione nella chat.');
          return;
        }
        window.dispatchEvent(new CustomEvent(ANALYSIS_EVENT, { detail: { plan } }));
        followStatus(
          plan.originalCheck === 'sha-match'
            ? 'Originale coerente con l’impronta indicizzata. Analisi avviata nella chat; nessuna verifica visiva.'
            : 'Verifica originale non disponibile. Analisi del testo indicizzato avviata nella chat.',
        );
      } finally {
        panel.busy = false;
        if (current === panel) panel.refresh();
      }
    }
    selectionBtn.addEventListener('click', () => start('selection'));
    fullBtn.addEventListener('click', () => start('full'));
    return panel;
  }

  return { AnalysisPanel, setAnalysisSelection, refreshAnalysis, detach, selection: () => selection };
}
