import { describe, it, expect } from 'vitest';
import { chunkText, normalizeIndexText } from '../../../web/src/knowledge/chunking.js';

const rep = (ch, n) => ch.repeat(n);

describe('chunkText', () => {
  it.each([
    ['exactly one window', 1800, [[0, 1800]]],
    ['one unit over', 1801, [[0, 1800], [1600, 1801]]],
    ['two windows exactly', 3400, [[0, 1800], [1600, 3400]]],
    ['three windows', 3401, [[0, 1800], [1600, 3400], [3200, 3401]]],
  ])('cuts a long paragraph: %s', (_name, len, windows) => {
    // Distinct characters per position so that the windows can be checked by content.
    const p = Array.from({ length: len }, (_, i) => String.fromCharCode(0x4e00 + (i % 5000))).join('');
    expect(chunkText(p)).toEqual(windows.map(([a, b]) => p.slice(a, b)));
  });

  it('carries the last 200 units into an overflowing chunk', () => {
    const a = rep('a', 700) + rep('b', 200);
    const b = rep('c', 899);
    const chunks = chunkText(a + '\n\n' + b);
    expect(chunks).toEqual([a, rep('b', 200) + '\n\n' + b]);
    expect(chunks[1].length).toBe(1101);
  });

  it('starts fresh after the windows of a long paragraph', () => {
    const long = rep('x', 2000);
    expect(chunkText('intro\n\n' + long + '\n\ncoda')).toEqual([
      'intro',
      long.slice(0, 1800),
      long.slice(1600),
      'coda',
    ]);
  });

  it.each([
    ['', []],
    ['  \r\n\t ', []],
    ['a\r\n  \r\nb', ['a\n\nb']],
    ['a\rb  \nc', ['a\nb\nc']],
  ])('normalises %j', (text, chunks) => {
    expect(chunkText(text)).toEqual(chunks);
  });

  it('keeps short paragraphs together up to the size', () => {
    expect(chunkText('uno\n\n\n\ndue\n\ntre')).toEqual(['uno\n\ndue\n\ntre']);
  });
  it('normalizeIndexText trims blanks before line ends only', () => {
    expect(normalizeIndexText(' a \t\r\n b ')).toBe('a\n b');
  });
});
