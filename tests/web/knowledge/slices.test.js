import { describe, it, expect } from 'vitest';
import { createBackgroundSlices } from '../../../web/src/knowledge/slices.js';

describe('createBackgroundSlices', () => {
  it('runs queued generators in order under one shared budget, passing results and failures on', async () => {
    let clock = 0;
    const realNow = performance.now;
    performance.now = () => clock;
    try {
      let pauses = 0;
      const slices = createBackgroundSlices({ budgetMs: 10, pause: async () => pauses++ });
      const outcomes = [];
      // Thirty short jobs of 3 steps of 1 ms each: none uses a budget alone, together they use nine.
      for (let j = 0; j < 30; j++) {
        slices.add(
          (function* job() {
            for (let s = 0; s < 3; s++) {
              clock += 1;
              yield;
            }
            if (j === 7) throw new Error('rifiutato ' + j);
            return j;
          })(),
          (value, error) => outcomes.push(error ? error.message : value),
        );
      }
      await slices.idle();
      expect(outcomes).toEqual([...Array.from({ length: 7 }, (_, j) => j), 'rifiutato 7', ...Array.from({ length: 22 }, (_, j) => j + 8)]);
      expect(pauses).toBeGreaterThanOrEqual(8);
      expect(pauses).toBeLessThanOrEqual(10);
    } finally {
      performance.now = realNow;
    }
  });
});
