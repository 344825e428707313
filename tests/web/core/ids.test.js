import { describe, it, expect } from 'vitest';
import { createId, sourceTokenFor, osFamily } from '../../../web/src/core/ids.js';

describe('ids and words', () => {
  it.each([
    ['Contratti 2024', '@Contratti_2024'],
    ['Città/Uffici', '@Citta_Uffici'],
    ['***', '@Fonte'],
    ['__a  b__', '@a_b'],
  ])('sourceTokenFor(%j)', (n, t) => expect(sourceTokenFor(n)).toBe(t));

  it.each([
    ['MacIntel', 'mac'],
    ['Win32', 'win'],
    ['Linux x86_64', 'linux'],
    ['FreeBSD', 'freebsd'],
    ['', 'unknown'],
  ])('osFamily(%j)', (t, f) => expect(osFamily(t)).toBe(f));

  it('createId', () => {
    expect(createId('req', 123, 0.5)).toBe('req-123-i');
    expect(createId('k', 1, 0.123456789)).toMatch(/^k-1-[0-9a-z]{6}$/);
  });
});
