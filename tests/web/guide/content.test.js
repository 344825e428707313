import { describe, it, expect } from 'vitest';
import { filterFaq, insertExample, FAQ_ENTRIES } from '../../../web/src/guide/content.js';

describe('guide', () => {
  it.each([
    ['verifica', 'Come verifico un’affermazione?'],
    ['affermazione', 'Come verifico un’affermazione?'],
    ['AFFERMAZIÓNE', 'Come verifico un’affermazione?'],
  ])('search %j', (q, title) => expect(filterFaq(q).map((e) => e.title)).toContain(title));

  it('finds nothing for unknown words; an empty search shows every entry', () => {
    expect(filterFaq('zzzzqqq')).toEqual([]);
    expect(filterFaq('').length).toBe(11);
    expect(FAQ_ENTRIES.filter((e) => e.example)).toHaveLength(6);
  });

  it.each([
    ['', 'Esempio', { text: 'Esempio', appended: false }],
    ['ciao   ', 'Esempio', { text: 'ciao\n\nEsempio', appended: true }],
    ['  \n ', 'Esempio', { text: 'Esempio', appended: false }],
  ])('insertExample(%j)', (current, example, out) => expect(insertExample(current, example)).toEqual(out));
});
