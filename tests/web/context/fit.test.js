// The rules that fit what an answer sends to the model's context, over contexts the prompt builds.
import { describe, it, expect } from 'vitest';
import { PROMPTS } from '../../../web/src/chat/prompt.js';
import {
  attachEvidence,
  estimateTokens,
  fitHistory,
  withoutHistory,
  cutPassage,
  evidenceWithin,
} from '../../../web/src/context/fit.js';
import { ctx, ev } from '../fixtures/contexts.js';

describe('fitHistory', () => {
  const limits = { contextWindow: 4096, maxTokens: 1024 };
  const conversation = (...texts) => ({
    messages: texts.map((text, i) => (i % 2 ? { role: 'assistant', text } : { role: 'user', text, runtimeText: text })),
  });
  const sent = (c, evidence = []) => estimateTokens(attachEvidence(c, evidence)) + limits.maxTokens;

  it('leaves a history that fits as it is', () => {
    const c = ctx('Ultima domanda', conversation('Domanda', 'Risposta breve'));
    expect(fitHistory(c, [ev('A')], limits)).toBe(c);
  });

  it('cuts the oldest messages first and keeps the end of the one that no longer fits', () => {
    const long = 'inizio ' + 'parola '.repeat(3000) + 'FINE';
    const c = ctx('E poi?', conversation('Prima domanda', long, 'Seconda domanda', 'Seconda risposta'));
    const fitted = fitHistory(c, [ev('A', 'x'.repeat(1800))], limits);
    const history = fitted.payload.slice(1, -1);
    expect(history.map((m) => m.role)).toEqual(['assistant', 'user', 'assistant']);
    expect(history[0].content.startsWith('…')).toBe(true);
    expect(history[0].content.endsWith('FINE')).toBe(true);
    expect(history.slice(1).map((m) => m.content)).toEqual(['Seconda domanda', 'Seconda risposta']);
    expect(fitted.contextMeta.historyCount).toBe(3);
    expect(fitted.payload.at(-1)).toEqual({ role: 'user', content: 'E poi?' });
    const used = sent(fitted, [ev('A', 'x'.repeat(1800))]);
    expect(used).toBeLessThanOrEqual(4096);
    expect(used).toBeGreaterThan(4096 - 40);
  });

  it('leaves room for the messages of a continuation', () => {
    const c = ctx('E poi?', conversation('Domanda', 'r'.repeat(9500)));
    const extra = [{ role: 'assistant', content: 'c'.repeat(2867) }, { role: 'user', content: 'Continua' }];
    const fitted = fitHistory(c, [], { ...limits, extra });
    expect(estimateTokens([...attachEvidence(fitted, []), ...extra]) + 1024).toBeLessThanOrEqual(4096);
    expect(fitted.payload[1].content.length).toBeLessThan(fitHistory(c, [], limits).payload[1].content.length);
  });

  it('sends no history when the evidence fills the context, and withoutHistory drops it all', () => {
    const c = ctx('Domanda', conversation('Prima', 'Risposta'));
    const evidence = [1, 2, 3, 4, 5].map((i) => ev('D' + i, 'p'.repeat(1800)));
    expect(fitHistory(c, evidence, limits).payload.map((m) => m.role)).toEqual(['system', 'user']);
    expect(fitHistory(c, evidence, limits).contextMeta.historyCount).toBe(0);
    expect(withoutHistory(c).payload).toEqual([c.payload[0], c.payload.at(-1)]);
    expect(withoutHistory(c).contextMeta.historyCount).toBe(0);
  });
});

describe('passages cut to fit', () => {
  const rows = Array.from({ length: 40 }, (_, i) => `2024-01-${String(i + 1).padStart(2, '0')}; MV-${String(i).padStart(5, '0')}; Cassa; 1.${i}00,50`).join('\n');

  it.each([
    ['after the last whole row', rows, 300, (out) => rows.startsWith(out.slice(0, -2) + '\n') && out.endsWith('\n…')],
    ['after the last whole word of prose', 'parola '.repeat(100), 300, (out) => out === 'parola '.repeat(42).trimEnd() + ' …'],
    ['where no row or word ends in its second half', 'x'.repeat(500), 300, (out) => out === 'x'.repeat(300) + '…'],
  ])('cuts a passage %s', (_n, text, chars, ok) => {
    const out = cutPassage(text, chars);
    expect(out.length).toBeLessThanOrEqual(chars + 2);
    expect(ok(out)).toBe(true);
  });

  it('keeps whole passages best first, then the head of the next one unless too little of it fits', () => {
    const passages = [ev('A', 'a'.repeat(1000)), { snippet: { docId: 'B', text: '  ' } }, ev('C', 'c '.repeat(500)), ev('D', 'd'.repeat(1000))];
    const all = evidenceWithin(passages, Infinity);
    expect(all.evidence.map((e) => e.snippet.docId)).toEqual(['A', 'C', 'D']);
    expect(all).toMatchObject({ count: 3, cut: false, chars: 2999 });
    const some = evidenceWithin(passages, 1500);
    expect(some.evidence.map((e) => e.snippet.docId)).toEqual(['A', 'C']);
    expect(some).toMatchObject({ count: 2, cut: true });
    expect(some.evidence[1].snippet.text).toBe('c '.repeat(250).trimEnd() + ' …');
    expect(some.chars).toBe(1000 + 499);
    // The items given are left as they are: the answer's trace keeps the whole passage.
    expect(passages[2].snippet.text).toBe('c '.repeat(500));
    expect(evidenceWithin(passages, 1150)).toMatchObject({ count: 1, cut: false, chars: 1000 });
    expect(attachEvidence(ctx('q'), some.evidence)[0].content).toMatch(/\[Doc C\]\nc c .* c …$/);
  });
});

describe('attachEvidence', () => {
  it('appends the passages to the system message', () => {
    const c = ctx('domanda');
    const list = attachEvidence(c, [
      ev('A', '  primo  '),
      { snippet: { docId: '', docName: '', text: '   ' } },
      { docId: '', docName: '', text: 'senza nome' },
    ]);
    expect(list[0].content).toBe(
      PROMPTS.base +
        '\n\nEvidenze documentali autorizzate per questa richiesta:\n\n[Doc A]\nprimo\n\n---\n\n[Fonte 2]\nsenza nome',
    );
    expect(c.payload[0].content).toBe(PROMPTS.base);
  });

  it('puts a system message first when there is none, and leaves the list alone without passages', () => {
    expect(attachEvidence({ payload: [{ role: 'user', content: 'x' }] }, [ev('A')])[0].role).toBe('system');
    const c = ctx('x');
    expect(attachEvidence(c, [])).toEqual(c.payload);
  });
});
