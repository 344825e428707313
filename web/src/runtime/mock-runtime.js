// The simulated runtime of "?runtime=mock": canned Markdown answers streamed in small pieces, and a
// fixed demonstration document with its one excerpt standing in for the Knowledge. It lets the page
// run for demonstrations and interface work without any model server.

export const MOCK_DOC_ID = 'doc-contract-2023';

const ARTICLE_3_PENALTY =
  'In caso di inadempienza, la parte lesa ha diritto a un risarcimento pari al 10% del valore del contratto, ' +
  'previa notifica entro 30 giorni.';

const MOCK_PARAGRAPHS = [
  'Articolo 1. Premesse\nLe parti concordano le condizioni generali relative alla fornitura dei servizi IT ' +
  'descritti nel presente contratto.',
  'Articolo 2. Durata\nIl contratto decorre dalla data di sottoscrizione e ha durata annuale, salvo rinnovo o ' +
  'disdetta secondo le condizioni previste.',
  'Articolo 3. Penali e Risarcimenti\nLe parti concordano che il mancato rispetto dei termini di consegna ' +
  "comporterà l'attivazione automatica delle clausole di salvaguardia.",
  ARTICLE_3_PENALTY,
  'Eventuali contenziosi saranno risolti presso il Foro competente.',
  'Articolo 4. Risoluzione\nLa risoluzione anticipata è disciplinata dalle condizioni previste nel presente ' +
  'contratto e dalle eventuali integrazioni sottoscritte dalle parti.',
];

// The Document Store's answer for the demonstration id when nothing of that id is indexed.
export function mockDocument() {
  return {
    id: MOCK_DOC_ID,
    title: 'Contratto di Fornitura Servizi IT - 2023',
    meta: { id: 'DOC-8892', pagine: '12', autore: 'Ufficio Legale', data: '12-10-2023' },
    fullText: MOCK_PARAGRAPHS.join('\n\n'),
  };
}

// What retrieval answers for "@Archivio_Locale": one excerpt, the penalty sentence on page 4.
export function mockEvidence() {
  return {
    snippet: {
      docId: MOCK_DOC_ID,
      chunkId: 'chunk-article-3',
      docName: 'Contratto_Fornitura_2023.pdf',
      page: 4,
      text: ARTICLE_3_PENALTY,
      highlight: ARTICLE_3_PENALTY,
    },
  };
}

const paragraphs = (...parts) => parts.join('\n\n');

// The canned answer; the router has already answered every question one of its fixed rules covers.
// model: the active model entry {id, name}.
export function mockAnswer(context, evidence, model) {
  const d = context?.directives ?? {};
  const strict = context?.contextMeta?.policy === 'strict' || !!d.strict;
  const sources = context?.requestedSources?.length ?? 0;
  const hasEvidence = Array.isArray(evidence) && evidence.length > 0;
  if (d.verify) {
    return paragraphs(
      '### Verifica',
      '**Supportato dalle evidenze disponibili.**',
      'Il documento demo indica una penale pari al **10% del valore del contratto** e una notifica entro **30 ' +
      'giorni**.',
      "La verifica riguarda esclusivamente l'estratto documentale mostrato nella traccia.",
    );
  }
  if (d.json) {
    const body = {
      status: 'success',
      mode: strict ? 'strict' : 'standard',
      source_count: sources,
      model: model?.id ?? null,
    };
    return '```json\n' + JSON.stringify(body, null, 2) + '\n```';
  }
  if (d.table) {
    return [
      '| Campo | Valore |',
      '| --- | --- |',
      '| Modalità | ' + (strict ? 'Strict' : 'Standard') + ' |',
      '| Modello | ' + (model?.name ?? '') + ' |',
      '| Fonti richieste | ' + (sources ? String(sources) : 'Nessuna fonte esplicita') + ' |',
      '| Runtime | Mock locale |',
    ].join('\n');
  }
  if (hasEvidence) {
    return paragraphs(
      'Secondo il documento demo recuperato, in caso di inadempienza la parte lesa ha diritto a un risarcimento ' +
      'pari al **10% del valore del contratto**, previa notifica entro **30 giorni**.',
      "L'estratto utilizzato è disponibile nella traccia e può essere aperto nel visualizzatore documentale.",
    );
  }
  if (sources > 0) {
    return paragraphs(
      "La fonte Knowledge richiesta è stata riconosciuta dall'interfaccia.",
      'In questa fase del prototipo il retrieval reale della cartella non è ancora collegato al filesystem o al ' +
      'Vector DB, quindi non genero un contenuto documentale simulato per quella fonte.',
    );
  }
  return paragraphs(
    'Richiesta ricevuta.',
    "L'interfaccia ha preparato il contesto per **" +
      (model?.name ?? '') +
      '**. In questa versione il runtime reale non è ancora collegato: la risposta serve a verificare il flusso ' +
      'UI, il Context Builder e lo streaming asincrono.',
    'Puoi selezionare **@Archivio_Locale** per provare il flusso documentale con estratto, citazione e Document ' +
    'Viewer.',
  );
}

// Alternating runs of white space and of other characters; a text without any, its characters.
export function splitRuns(text) {
  return text.match(/\s+|\S+/g) ?? [...text];
}

const PIECE_DELAY_MS = 22;

function abortError() {
  return new DOMException('Richiesta annullata', 'AbortError');
}

export class MockRuntime {
  // activeModel: () => the active model entry {id, name}; timers and random for tests.
  constructor({ activeModel, timers = globalThis, random = Math.random } = {}) {
    this.activeModel = activeModel;
    this.timers = timers;
    this.random = random;
  }

  async health() {
    return { status: 'ready', runtime: 'mock' };
  }

  async getModelInfo() {
    const m = this.activeModel();
    return {
      id: m.id,
      name: m.name,
      ownedBy: 'Tessary-mock',
      sizeBytes: null,
      parameterCount: null,
      trainingContext: null,
      rawMeta: null,
    };
  }

  // The wait ends early, with the abort error, when the signal aborts.
  wait(signal) {
    return new Promise((resolve, reject) => {
      const onAbort = () => {
        this.timers.clearTimeout(timer);
        reject(abortError());
      };
      const timer = this.timers.setTimeout(() => {
        signal?.removeEventListener('abort', onAbort);
        resolve();
      }, PIECE_DELAY_MS);
      signal?.addEventListener('abort', onAbort, { once: true });
    });
  }

  async *stream(context, evidence, { signal } = {}) {
    if (signal?.aborted) throw abortError();
    const runs = splitRuns(mockAnswer(context, evidence, this.activeModel()));
    for (let i = 0; i < runs.length; ) {
      const take = Math.min(this.random() < 0.5 ? 1 : 2, runs.length - i);
      await this.wait(signal);
      if (signal?.aborted) throw abortError();
      yield runs.slice(i, i + take).join('');
      i += take;
    }
  }
}
