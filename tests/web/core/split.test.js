import { describe, it, expect } from 'vitest';
import { clampSplit, parseStoredSplit, splitAria } from '../../../web/src/core/split.js';

describe('sidebar split', () => {
  it.each([
    ['0.95', 0.66],
    ['abc', 0.66],
    ['', 0.66],
    ['0.3', 0.3],
    [null, 0.66],
  ])('stored %j', (v, out) => expect(parseStoredSplit(v)).toBe(out));

  it('keeps both sections at least 35% of a 200 px stack', () => {
    expect(clampSplit(0, 200)).toBeCloseTo(0.35);
    expect(clampSplit(1, 200)).toBeCloseTo(0.65);
    expect(clampSplit(NaN, 200)).toBe(0.65);
    expect(clampSplit(0.3, 0)).toBe(0.3);
    expect(clampSplit(1, 1000)).toBe(0.9);
    expect(splitAria(0.5, 1000)).toEqual({ min: 10, max: 90, now: 50, text: '50% Cronologia, 50% Conoscenza' });
  });
});
