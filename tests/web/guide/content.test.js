import { describe, it, expect } from 'vitest';
import { filterFaq, insertExample, FAQ_ENTRIES, MANUAL_SECTIONS } from '../../../web/src/guide/content.js';
import { parseDirectives } from '../../../web/src/chat/directives.js';

// Each entry in its place: what its answer must name for a person to find the way. The example, when
// there is one, is read by the composer's own parser: the first is a plain question, the others show
// a directive at work and still ask something once the directives are taken away.
const TOPICS = [
  { answer: /installa un modello.*PRONTO.*Conoscenza/i, example: {} },
  { answer: /Aggiungi.*"@".*＋ Fonte/, example: { requestSources: true } },
  { answer: /\/strict/, example: { strict: true } },
  { answer: /\/source.*Inspector/, example: { requestSources: true } },
  { answer: /\/confronta.*#tabella/, example: { compare: true, table: true }, endsWith: '#tabella' },
  { answer: /\/verifica/, example: { verify: true } },
  { answer: /DOCX.*PDF.*XLSX/ },
  { answer: /Aggiorna la fonte/ },
  { answer: /Gestisci modelli/ },
  { answer: /in locale.*solo per scaricare/ },
  { answer: /Invia feedback/ },
];

// Every part of an entry's text, and of the manual, that a person reads.
const manualTexts = (section) => [section.title, ...section.body.flatMap((b) => b.p ?? b.ul ?? b.ol)];

describe('guide', () => {
  it('answers the topics in order, each entry complete and its example written as the composer reads it', () => {
    expect(FAQ_ENTRIES.map((e) => e.description)).toEqual(TOPICS.map((t) => expect.stringMatching(t.answer)));
    for (const [i, entry] of FAQ_ENTRIES.entries()) {
      for (const key of ['category', 'title', 'description']) expect(entry[key]?.trim(), `${i} ${key}`).toBeTruthy();
      const topic = TOPICS[i];
      expect(entry.example === undefined, entry.title).toBe(topic.example === undefined);
      if (!entry.example) continue;
      const parsed = parseDirectives(entry.example);
      expect(parsed, entry.example).toMatchObject({ strict: false, requestSources: false, compare: false, verify: false, table: false, json: false, ...topic.example });
      // A plain question starts with no token; the others start with the directive they show.
      if (i === 0) expect(parsed.commands.concat(parsed.sources, parsed.tags)).toEqual([]);
      else expect(entry.example.startsWith(parsed.commands[0]), entry.example).toBe(true);
      if (topic.endsWith) expect(entry.example.endsWith(topic.endsWith)).toBe(true);
      expect(parsed.cleanText.length, entry.example).toBeGreaterThan(10);
    }
  });

  it.each([
    ['verifica', 'Come verifico un’affermazione?'],
    ['affermazione', 'Come verifico un’affermazione?'],
    ['AFFERMAZIÓNE', 'Come verifico un’affermazione?'],
  ])('search %j', (q, title) => expect(filterFaq(q).map((e) => e.title)).toContain(title));

  it('finds nothing for unknown words; an empty search shows every entry in order; each entry is found by its title', () => {
    expect(filterFaq('zzzzqqq')).toEqual([]);
    expect(filterFaq('')).toEqual(FAQ_ENTRIES);
    for (const entry of FAQ_ENTRIES) expect(filterFaq(entry.title.toUpperCase())).toContain(entry);
    // The search text is not trimmed: a trailing blank takes part in the comparison.
    expect(filterFaq('penale ').length).toBeGreaterThan(0);
    expect(filterFaq('penale  ')).toEqual([]);
  });

  it('the manual: sections a link can reach, the tested version, a path of eleven tests, no contact address', () => {
    const ids = MANUAL_SECTIONS.map((s) => s.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const id of ids) expect(id).toMatch(/^manuale-[a-z-]+$/);
    for (const section of MANUAL_SECTIONS) {
      expect(section.title.trim(), section.id).toBeTruthy();
      expect(manualTexts(section).every((t) => typeof t === 'string' && t.trim()), section.id).toBe(true);
    }
    expect(manualTexts(MANUAL_SECTIONS[0]).join(' ')).toContain('0.9.9-beta.5');
    const path = MANUAL_SECTIONS.find((s) => s.id === 'manuale-percorso');
    expect(path.body.flatMap((b) => b.ol ?? [])).toHaveLength(11);
    const everything = [...MANUAL_SECTIONS.flatMap(manualTexts), ...FAQ_ENTRIES.flatMap((e) => Object.values(e))].join('\n');
    expect(everything).not.toMatch(/[\w.+-]+@[\w-]+\.[a-z]{2,}|https?:\/\/|mailto:/i);
  });

  it.each([
    ['', 'Esempio', { text: 'Esempio', appended: false }],
    ['ciao   ', 'Esempio', { text: 'ciao\n\nEsempio', appended: true }],
    ['  \n ', 'Esempio', { text: 'Esempio', appended: false }],
  ])('insertExample(%j)', (current, example, out) => expect(insertExample(current, example)).toEqual(out));
});
