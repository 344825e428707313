import { describe, it, expect } from 'vitest';
import { normalizeForSearch, normalizeManyForSearch } from '../../../web/src/knowledge/search-fold.js';

describe('search forms', () => {
  it.each([
    ['Perché, l\'Ufficio!', 'perche l ufficio'],
    ['Straße', 'stra e'],
    ['  Città  2024 ', 'citta 2024'],
    [null, ''],
  ])('normalizeForSearch(%j)', (input, out) => expect(normalizeForSearch(input)).toBe(out));

  it('the fast path agrees with the plain definition on mixed scripts and marks', () => {
    const reference = (t) =>
      t.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z0-9]+/g, ' ').trim();
    const alphabet = ['a', 'Z', '9', ' ', '  ', '.', '-', 'è', 'À', 'ß', 'İ', 'e\u0301', 'ﬁ', '𝐀', 'Ω', 'ñ', 'K', '\t', '\n', '😀', '\ud800', '·', 'Ø', 'ǅ', 'ǖ', '¼', '\u212b', '\u0344', 'Ǆa'];
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) >>> 0) % alphabet.length);
    for (let i = 0; i < 500; i++) {
      const text = Array.from({ length: 1 + (i % 17) }, () => alphabet[rand()]).join('');
      expect(normalizeForSearch(text), JSON.stringify(text)).toBe(reference(text));
    }
  });

  // Folding these takes some seconds on a machine busy with other suites.
  it('search forms of many texts, made in batches of megabytes, are each text\'s own form', () => {
    const samples = ['', null, 'Perché, l\'Ufficio!', '  · Riga 1: Colonna 1: x | ', 'ǄaİK\u0344e\u0301', 'x'.repeat(9000) + ' Ω 9'];
    const texts = Array.from({ length: 4000 }, (_, i) => samples[i % samples.length] + (i % 7 ? ' ' + i : ''));
    const gen = normalizeManyForSearch(texts);
    let step = gen.next();
    while (!step.done) step = gen.next();
    expect(step.value).toEqual(texts.map(normalizeForSearch));
  }, 30000);
});
