import { describe, it, expect } from 'vitest';
import {
  buildRegistry,
  parseDirectives,
  resolveSources,
  sourcesNote,
  autocompleteTrigger,
  autocompleteCandidates,
  acceptCompletion,
  appendToken,
} from '../../../web/src/chat/directives.js';

const folders = [
  { id: 'k1', name: 'Contratti', sourceToken: '@Contratti', status: 'ready', active: true, files: 3 },
  { id: 'k2', name: 'Policy', sourceToken: '@Policy', status: 'indexing', active: true, files: 0 },
  { id: 'k3', name: 'Vecchio', sourceToken: '@Vecchio', status: 'ready', active: false, files: 9 },
];
const registry = buildRegistry(folders);

describe('parseDirectives', () => {
  it.each([
    ['/strict Qual è la penale?', 'Qual è la penale?', { strict: true }],
    ['/strict. resta', '/strict. resta', { strict: true }],
    ['/Strict maiuscolo', '/Strict maiuscolo', { strict: false }],
    ['scrivi a nome@host oggi', 'scrivi a nome@host oggi', {}],
    ['/confronta @Contratti   e   @Policy #tabella', 'e', { compare: true, table: true }],
    ['/verifica #json /source x', 'x', { verify: true, json: true, requestSources: true }],
    ['@Ignota domanda', '@Ignota domanda', {}],
    ['città /strictè', 'città /strictè', { strict: true }],
  ])('%j', (text, clean, flags) => {
    const p = parseDirectives(text, { registry });
    expect(p.cleanText).toBe(clean);
    expect(p).toMatchObject(flags);
  });

  it('collects tokens of each kind in text order with repeats', () => {
    const p = parseDirectives('@Contratti /strict @Ignota @Contratti #json', { registry });
    expect(p.sources).toEqual(['@Contratti', '@Ignota', '@Contratti']);
    expect(p.commands).toEqual(['/strict']);
    const { requested, unknown } = resolveSources(p, registry);
    expect(requested.map((i) => i.id)).toEqual(['@Contratti']);
    expect(unknown).toEqual(['@Ignota']);
  });

  it('takes the header toggles into account', () => {
    const p = parseDirectives('domanda', { registry, strictMode: true, sourceMode: true });
    expect(p).toMatchObject({ strict: true, requestSources: true, cleanText: 'domanda' });
  });
});

describe('registry', () => {
  it('lists commands, sources, tags with availability and descriptions', () => {
    expect(registry.map((i) => i.id)).toEqual([
      '/strict', '/source', '/confronta', '/verifica',
      '@Archivio_Locale', '@Contratti', '@Policy', '@Vecchio',
      '#tabella', '#json',
    ]);
    const src = Object.fromEntries(registry.filter((i) => i.type === 'src').map((i) => [i.id, i]));
    expect(src['@Archivio_Locale'].available).toBe(true);
    expect(src['@Contratti']).toMatchObject({ available: true, knowledgeId: 'k1', desc: 'Contratti · 3 file · Pronto' });
    expect(src['@Policy']).toMatchObject({ available: false, desc: 'Policy · 0 file · In corso' });
    expect(src['@Vecchio']).toMatchObject({ available: false, desc: 'Vecchio · disattivata' });
  });

  it('makes the archive available in mock mode or with a ready folder only', () => {
    const none = buildRegistry([folders[1]]).find((i) => i.id === '@Archivio_Locale');
    expect(none.available).toBe(false);
    expect(none.desc).toBe("Archivio disponibile dopo l'indicizzazione di almeno una fonte");
    expect(buildRegistry([], { mock: true }).find((i) => i.id === '@Archivio_Locale').available).toBe(true);
  });
});

describe('sourcesNote', () => {
  it.each([
    ['@Contratti domanda @Contratti', 'Fonti selezionate (1): @Contratti · 1 @ ripetuta/e'],
    ['@Policy @Ignota @Contratti', 'Fonti selezionate (1): @Contratti · Non pronte: @Policy · Sconosciute: @Ignota'],
    ['@Contratti, prova', ''],
    ['nulla', ''],
  ])('%j', (text, note) => expect(sourcesNote(text, registry)).toBe(note));

  it('puts the archive under "Non pronte" without a ready folder', () => {
    expect(sourcesNote('@Archivio_Locale ', buildRegistry([]))).toBe('Non pronte: @Archivio_Locale');
  });
});

describe('autocomplete', () => {
  it.each([
    ['#', ['#tabella', '#json']],
    ['ciao @arch', ['@Archivio_Locale']],
    ['/CONF', ['/confronta']],
    ['/zzz', []],
  ])('candidates for %j', (before, ids) => {
    const m = autocompleteTrigger(before);
    expect(autocompleteCandidates(registry, m.trigger, m.query).map((i) => i.id)).toEqual(ids);
  });

  it.each(['ciao', 'mail@', 'a/b', '@Contr-'])('no trigger in %j', (before) => {
    expect(autocompleteTrigger(before)).toBeNull();
  });

  it('accepting replaces the trigger and run with the id and a blank', () => {
    const text = 'vedi @Con dopo';
    const m = autocompleteTrigger('vedi @Con');
    expect(acceptCompletion(text, 9, m, '@Contratti')).toEqual({ text: 'vedi @Contratti  dopo', caret: 16 });
  });

  it.each([
    ['', '/strict', '/strict '],
    ['ciao', '/strict', 'ciao /strict '],
    ['ciao ', '#json', 'ciao #json '],
  ])('appendToken(%j, %s)', (text, id, out) => expect(appendToken(text, id)).toBe(out));
});
