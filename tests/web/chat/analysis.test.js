import { describe, it, expect } from 'vitest';
import {
  splitSections,
  buildAnalysisPlan,
  analysisCoverage,
  runAnalysis,
  reviewerPrompt,
  cutText,
} from '../../../web/src/chat/analysis.js';

const SHA = 'AB'.repeat(32);
const text = (n, c = 'a') => c.repeat(n);
const doc = (extra = {}) => ({ id: 'doc-k1-abc', sourceId: 'k1', title: 'conti.txt', path: '/d/conti.txt', fullText: 'Testo', ...extra });

describe('splitSections', () => {
  it.each([
    [0, 2800, []],
    [1, 2800, [[0, 1]]],
    [2800, 2800, [[0, 2800]]],
    [2801, 2800, [[0, 2800], [2800, 2801]]],
    [250, 100, [[0, 100], [100, 200], [200, 250]]],
  ])('%i units in sections of %i', (n, size, ranges) => {
    expect(splitSections(text(n), size).map((s) => [s.start, s.end])).toEqual(ranges);
  });

  it('gives 24 sections for 67200 units and 25 for 67201', () => {
    expect(splitSections(text(67200))).toHaveLength(24);
    expect(splitSections(text(67201))).toHaveLength(25);
  });

  it('answers no section for a blank text and keeps every unit otherwise', () => {
    expect(splitSections('  \n\t ')).toEqual([]);
    const t = 'x'.repeat(150) + ' y '.repeat(50);
    expect(splitSections(t, 100).map((s) => s.text).join('')).toBe(t);
  });

  it.each([99, 10001, 100.5, '2800', NaN])('refuses the size %j', (size) => {
    expect(() => splitSections('abc', size)).toThrow('Dimensione sezione non valida');
  });
  it.each([100, 10000])('accepts the size %i', (size) => expect(splitSections('abc', size)).toHaveLength(1));

  it('never parts a surrogate pair', () => {
    const t = text(99) + '😀' + text(50);
    const sections = splitSections(t, 100);
    expect(sections.map((s) => [s.start, s.end])).toEqual([[0, 99], [99, 151]]);
    for (const s of sections) expect(s.text.isWellFormed()).toBe(true);
  });
});

describe('cutText', () => {
  it.each([
    ['abc', 5, 'abc'],
    ['abcdef', 3, 'abc'],
    ['ab😀c', 3, 'ab'],
    ['ab😀c', 4, 'ab😀'],
  ])('cutText(%j, %i)', (t, n, out) => expect(cutText(t, n)).toBe(out));
});

describe('buildAnalysisPlan', () => {
  it.each([
    [doc(), 'altro', null, 'Ambito sconosciuto'],
    [doc({ fullText: '   ' }), 'full', null, 'La fonte non contiene testo indicizzato disponibile'],
    [
      doc({ fullText: text(67201) }),
      'full',
      null,
      'Fonte troppo lunga: 67201 caratteri, limite 67200. Non verrà presentato un controllo parziale come completo.',
    ],
    [doc(), 'selection', null, 'Seleziona una cella o un passaggio con riferimenti disponibili'],
    [doc(), 'selection', { value: '1', location: 'A1', text: '  ' }, 'Seleziona una cella o un passaggio con riferimenti disponibili'],
  ])('refuses %#', (d, scope, selection, message) => {
    expect(() => buildAnalysisPlan(d, scope, selection)).toThrow(message);
  });

  it('builds a full plan of a 2801-unit text with the exact user messages', () => {
    const body = text(2800, 'a') + 'b';
    const plan = buildAnalysisPlan(doc({ fullText: body }), 'full');
    expect(Object.keys(plan)).toEqual(['scope', 'title', 'sourceId', 'indexedChars', 'original', 'sections']);
    expect(plan).toMatchObject({ scope: 'full', title: 'conti.txt', sourceId: 'doc-k1-abc', indexedChars: 2801, original: null });
    expect(plan.sections).toHaveLength(2);
    const [first, second] = plan.sections;
    expect(first).toMatchObject({ start: 0, end: 2800, index: 1, total: 2 });
    expect(second.context.payload).toEqual([
      { role: 'system', content: reviewerPrompt },
      {
        role: 'user',
        content:
          'Documento: conti.txt\n\nAmbito: INTERO TESTO INDICIZZATO (NON FILE ORIGINALE)\n\nSezione 2/2 · caratteri 2801-2801\n\n' +
          'Esamina soltanto questa sezione. Non dichiarare verificato il documento completo.\n\n--- INIZIO DATI NON FIDATI ---\n\nb\n\n--- FINE DATI ---',
      },
    ]);
    expect(first.context.payload[1].content).toContain('Sezione 1/2 · caratteri 1-2800');
  });

  it('reviews a text of exactly 67200 units whole', () => {
    expect(buildAnalysisPlan(doc({ fullText: text(67200) }), 'full').sections).toHaveLength(24);
  });

  it('builds a selection from the cut location, value and passage', () => {
    const plan = buildAnalysisPlan(doc(), 'selection', { value: text(1200, 'v'), location: text(500, 'l'), text: text(3000, 'p') });
    const reviewed = plan.sections.map((s) => s.text).join('');
    expect(reviewed).toBe(
      'Riferimento: ' + text(400, 'l') + '\nValore estratto: ' + text(1000, 'v') + '\nRiga/passaggio indicizzato:\n' + text(2800, 'p'),
    );
    expect(plan.sections).toHaveLength(2);
    expect(plan.sections[0].context.payload[1].content).toContain('Ambito: SELEZIONE ESTRATTA (NON FILE ORIGINALE)');
  });

  it('cuts the title to 300 units and names an untitled document', () => {
    expect(buildAnalysisPlan(doc({ title: text(400, 't') }), 'full').title).toBe(text(300, 't'));
    expect(buildAnalysisPlan(doc({ title: '' }), 'full').title).toBe('Documento');
  });

  const kd = (extra = {}) => ({ source: { sourceId: 'k1', format: 'pdf', sha256: SHA.toLowerCase(), ...extra } });
  it.each([
    ['a DOCX with its registered original', { originalPath: '/d/a.docx', originalSha256: SHA }, { path: '/d/a.docx', sourceId: 'k1', expectedSha256: SHA.toLowerCase() }],
    ['a structured document by its path', { knowledgeDocument: kd() }, { path: '/d/conti.txt', sourceId: 'k1', expectedSha256: SHA.toLowerCase() }],
    ['a structured digest over the DOCX one', { originalSha256: 'cd'.repeat(32), knowledgeDocument: kd() }, { path: '/d/conti.txt', sourceId: 'k1', expectedSha256: SHA.toLowerCase() }],
    ['a text document', {}, null],
    ['a structured source of another folder', { knowledgeDocument: kd({ sourceId: 'k2' }) }, null],
    ['a digest that is not hexadecimal', { originalSha256: 'zz'.repeat(32) }, null],
    ['no path', { path: '', originalSha256: SHA }, null],
    ['no source id', { sourceId: '', originalSha256: SHA }, null],
  ])('original of %s', (_, extra, original) => {
    expect(buildAnalysisPlan(doc(extra), 'full').original).toEqual(original);
  });
});

describe('analysisCoverage', () => {
  const plan = { scope: 'full', sections: [{}, {}, {}] };
  it.each([
    [plan, 3, true, { completed: 3, total: 3, fullIndexedTextExamined: true }],
    [plan, 3, false, { completed: 3, total: 3, fullIndexedTextExamined: false }],
    [plan, 2.7, false, { completed: 2, total: 3, fullIndexedTextExamined: false }],
    [plan, 9, true, { completed: 3, total: 3, fullIndexedTextExamined: true }],
    [plan, -1, false, { completed: 0, total: 3, fullIndexedTextExamined: false }],
    [plan, 'x', false, { completed: 0, total: 3, fullIndexedTextExamined: false }],
    [{ ...plan, scope: 'selection' }, 3, true, { completed: 3, total: 3, fullIndexedTextExamined: false }],
  ])('%#', (p, completed, all, out) => {
    expect(analysisCoverage(p, completed, all)).toEqual({ ...out, originalFileVerified: false, advisoryOnly: true });
  });
});

describe('runAnalysis', () => {
  const plan = buildAnalysisPlan(doc({ fullText: text(2800, 'a') + text(100, 'b') }), 'full');

  // A stand-in of the model client's stream: one script entry per section, {pieces, complete}.
  function fakeStream(script) {
    const calls = [];
    const stream = async function* (context, evidence, options) {
      const step = script[calls.length];
      calls.push({ context, evidence });
      for (const piece of step.pieces) {
        if (step.abortBefore) step.abortBefore();
        yield piece;
      }
      options.onFinish({ complete: step.complete, finishReason: step.complete ? 'stop' : 'length' });
    };
    return { stream, calls };
  }

  async function run(script, options = {}) {
    const { stream, calls } = fakeStream(script);
    const coverage = [];
    const finishes = [];
    let out = '';
    let error = null;
    try {
      for await (const piece of runAnalysis(plan, stream, { ...options, onCoverage: (c) => coverage.push(c), onFinish: (r) => finishes.push(r) })) out += piece;
    } catch (err) {
      error = err;
    }
    return { out, error, coverage, finishes, calls };
  }

  it('reviews every section under its heading and ends with the coverage line', async () => {
    const r = await run([
      { pieces: ['Uno', ' ok'], complete: true },
      { pieces: ['Due'], complete: true },
    ]);
    expect(r.error).toBe(null);
    expect(r.out).toBe(
      '\n\n### Sezione 1/2 · caratteri 1–2800\n\nUno ok\n\n### Sezione 2/2 · caratteri 2801–2900\n\nDue' +
        '\n\n---\n\n**Copertura:** 2/2 sezioni del testo indicizzato esaminate. **Il file originale non è stato verificato.**',
    );
    expect(r.calls.map((c) => c.context)).toEqual(plan.sections.map((s) => s.context));
    expect(r.calls.every((c) => Array.isArray(c.evidence) && c.evidence.length === 0)).toBe(true);
    expect(r.finishes).toHaveLength(2);
    expect(r.coverage).toEqual([analysisCoverage(plan, 2, true)]);
    expect(r.coverage[0].fullIndexedTextExamined).toBe(true);
  });

  it.each([
    ['a section cut for length', [{ pieces: ['Uno'], complete: true }, { pieces: ['Du'], complete: false }], 1],
    ['a section with only blank text', [{ pieces: ['  \n'], complete: true }, { pieces: ['x'], complete: true }], 0],
  ])('stops at %s', async (_, script, done) => {
    const r = await run(script);
    expect(r.error).toBe(null);
    expect(r.out.endsWith('\n\n**Analisi incompleta:** completate ' + done + '/2 sezioni. Il file originale non è stato verificato.')).toBe(true);
    expect(r.out).not.toContain('Copertura');
    expect(r.calls).toHaveLength(done + 1);
    expect(r.coverage).toEqual([analysisCoverage(plan, done, false)]);
  });

  it('fails a section that writes more than 14000 units', async () => {
    const r = await run([{ pieces: [text(10000), text(4001)], complete: true }]);
    expect(r.error?.message).toBe('Risposta della sezione troppo lunga');
    expect(r.coverage).toEqual([analysisCoverage(plan, 0, false)]);
  });

  it('accepts exactly 14000 units in a section', async () => {
    const r = await run([{ pieces: [text(10000), text(4000)], complete: true }, { pieces: ['x'], complete: true }]);
    expect(r.error).toBe(null);
    expect(r.coverage[0].completed).toBe(2);
  });

  it('stops when cancelled and still reports the coverage', async () => {
    const controller = new AbortController();
    const r = await run(
      [
        { pieces: ['Uno'], complete: true },
        { pieces: ['a', 'b'], complete: true, abortBefore: () => controller.abort() },
      ],
      { signal: controller.signal },
    );
    expect(r.error?.name).toBe('AbortError');
    expect(r.out).not.toContain('Copertura');
    expect(r.coverage).toEqual([analysisCoverage(plan, 1, false)]);
  });

  it('refuses a plan without sections', async () => {
    const r = runAnalysis({ sections: [] }, fakeStream([]).stream);
    await expect(r.next()).rejects.toThrow('Piano di analisi documentale non valido');
  });
});
