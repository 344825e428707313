import { describe, it, expect } from 'vitest';
import { findHighlight, highlightPieces } from '../../../web/src/knowledge/highlight.js';

describe('highlights', () => {
  it.each([
    ['La penale è del 5%.', 'penale è', { start: 3, end: 11 }],
    ['a\nb  c', 'b c', { start: 2, end: 6 }],
    ['prezzo (IVA) [x]', '(IVA) [x]', { start: 7, end: 16 }],
    ['niente', 'altro', null],
    ['x', '   ', null],
  ])('findHighlight(%j, %j)', (text, h, out) => expect(findHighlight(text, h)).toEqual(out));

  it('splits the text into marked and plain pieces', () => {
    expect(highlightPieces('uno due tre', 'due')).toEqual([
      { text: 'uno ', mark: false },
      { text: 'due', mark: true },
      { text: ' tre', mark: false },
    ]);
  });
});

describe('findHighlight', () => {
  it.each([
    ['La Penale è del 5%.', 'penale È', { start: 3, end: 11 }],
    ['penale ... PENALE', 'PENALE', { start: 0, end: 6 }],
    ['Riga  con\n\tspazi', 'riga con spazi', { start: 0, end: 16 }],
    ['  prezzo (IVA) [x]', ' (iva)   [X] ', { start: 9, end: 18 }],
    ['İstanbul e Roma', 'roma', { start: 11, end: 15 }],
    ['ZEFIRO-42 e poi zefiro-42', 'zefiro-42', { start: 0, end: 9 }],
    ['Codice: 12-34 e codice: 12-34', 'CODICE: 12-34', { start: 0, end: 13 }],
    ['niente', 'altro', null],
    ['x', '   ', null],
  ])('findHighlight(%j, %j)', (text, h, out) => expect(findHighlight(text, h)).toEqual(out));
});

describe('findHighlight against its plain definition', () => {
  // The first occurrence of the lower-cased highlight in the lower-cased text, positions mapped
  // back to the text; then white space taken loosely.
  function reference(text, highlight) {
    const h = highlight.trim();
    if (!h) return null;
    const starts = [];
    let folded = '';
    for (let i = 0; i < text.length; i++) {
      starts.push(folded.length);
      folded += text[i].toLowerCase();
    }
    starts.push(folded.length);
    const at = folded.indexOf(h.toLowerCase());
    if (at >= 0) {
      const start = starts.findLastIndex((s) => s <= at);
      let end = start;
      while (end < text.length && starts[end] < at + h.toLowerCase().length) end++;
      return { start, end };
    }
    const m = new RegExp(h.split(/\s+/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('\\s+'), 'i').exec(text);
    return m ? { start: m.index, end: m.index + m[0].length } : null;
  }

  it('agrees on texts of letters with and without case, digits, blanks and marks', () => {
    const alphabet = ['a', 'A', 'b', 'B', 'è', 'È', ' ', '  ', '-', '1', '2', ':', '\n'];
    let seed = 7;
    const pick = () => alphabet[(seed = (seed * 1103515245 + 12345) % 2147483648) % alphabet.length];
    const word = (n) => Array.from({ length: n }, pick).join('');
    for (let i = 0; i < 400; i++) {
      const text = word(60);
      const start = i % 50;
      const highlight = i % 3 ? text.slice(start, start + 3 + (i % 9)).toUpperCase() : word(4);
      expect(findHighlight(text, highlight), JSON.stringify([text, highlight])).toEqual(reference(text, highlight));
    }
  });
});
