import { describe, it, expect } from 'vitest';
import { analysisWait } from '../../../../web/src/ui/viewer/analysis-panel.js';
import { createPageState } from '../../../../web/src/core/state.js';

describe('why the review waits', () => {
  const app = (change) => {
    const state = createPageState();
    change(state);
    return { state };
  };
  it.each([
    ['nothing runs', () => {}, null],
    ['a model starts', (s) => Object.assign(s, { activationInProgress: true, activationTarget: 'qwen35-9b' }), 'Avvio di Qwen3.5 9B in corso: l’analisi attende che il modello sia pronto.'],
    ['a chat request runs', (s) => (s.request.phase = 'generating'), 'Completa o interrompi prima la richiesta AI in corso nella chat.'],
    ['a chat request ended in error', (s) => (s.request.phase = 'error'), 'Completa o interrompi prima la richiesta AI in corso nella chat.'],
    [
      'a model starts while a request stops',
      (s) => Object.assign(s, { activationInProgress: true, activationTarget: 'qwen35-4b', request: { ...s.request, phase: 'stopping' } }),
      'Avvio di Qwen3.5 4B in corso: l’analisi attende che il modello sia pronto.',
    ],
  ])('%s', (_name, change, want) => {
    expect(analysisWait(app(change))).toBe(want);
  });
});
