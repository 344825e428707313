import { describe, it, expect } from 'vitest';
import { effectiveTheme, nextTheme, normalizeTheme } from '../../../web/src/ui/theme.js';

describe('theme', () => {
  it.each([
    ['system', 'light'],
    ['light', 'dark'],
    ['dark', 'system'],
    ['rosa', 'light'],
    [null, 'light'],
  ])('after %s comes %s', (pref, next) => expect(nextTheme(pref)).toBe(next));

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['blu', true, 'dark'],
  ])('%s with a dark system is %s → %s', (pref, dark, effective) => {
    expect(effectiveTheme(pref, dark)).toBe(effective);
  });
  it('counts anything else as system', () => expect(normalizeTheme('DARK')).toBe('system'));
});
