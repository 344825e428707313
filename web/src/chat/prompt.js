// Context Builder (system prompt, history), trace rows, citations and the fixed answers that the
// router gives without calling the model. Pure.
import { parseDirectives, resolveSources } from './directives.js';

export const HISTORY_LIMIT = 4;

export const PROMPTS = {
  base: "Sei un assistente AI professionale e utile integrato nell'interfaccia Tessary.",
  strict:
    'MODALITÀ STRICT: rispondi esclusivamente sulla base delle evidenze documentali autorizzate e disponibili ' +
    'nel contesto. Non colmare eventuali lacune con conoscenza esterna. Se l\'informazione richiesta non è ' +
    'supportata dalle evidenze disponibili, dichiara chiaramente che l\'informazione non è presente.',
  requestSources: " Quando utilizzi una fonte documentale, mantieni esplicita la provenienza dell'informazione.",
  compare: ' La richiesta richiede un confronto analitico tra le evidenze disponibili.',
  verify:
    ' La richiesta richiede una verifica: distingui ciò che è supportato, ciò che non è supportato e ciò che non è ' +
    'determinabile dalle evidenze.',
  table: ' FORMATTAZIONE: restituisci i dati principali in una tabella Markdown.',
  json: ' FORMATTAZIONE: restituisci un oggetto JSON valido quando la natura della risposta lo consente.',
};

export const ROUTING_DETERMINISTIC = 'Risposta deterministica · runtime non invocato';

export function systemPrompt(d, requested) {
  let prompt = d.strict ? PROMPTS.strict : PROMPTS.base;
  if (d.requestSources) prompt += PROMPTS.requestSources;
  if (d.compare) prompt += PROMPTS.compare;
  if (d.verify) prompt += PROMPTS.verify;
  if (d.table) prompt += PROMPTS.table;
  if (d.json) prompt += PROMPTS.json;
  if (requested.length) prompt += ' Ambito richiesto: ' + requested.map((i) => i.id).join(', ') + '.';
  return prompt;
}

export function buildContext(conversation, question, { registry, strictMode = false, sourceMode = false } = {}) {
  const directives = parseDirectives(question, { registry, strictMode, sourceMode });
  const { requested, unknown } = resolveSources(directives, registry);
  const history = (conversation?.messages ?? [])
    .filter((m) => (m.role === 'user' || m.role === 'assistant') && typeof m.text === 'string')
    .slice(-HISTORY_LIMIT)
    .map((m) => {
      if (m.role === 'assistant') return { role: 'assistant', content: m.text };
      const content =
        typeof m.runtimeText === 'string'
          ? m.runtimeText
          : parseDirectives(m.text, { registry }).cleanText;
      return { role: 'user', content };
    });
  const payload = [
    { role: 'system', content: systemPrompt(directives, requested) },
    ...history,
    { role: 'user', content: directives.cleanText },
  ];
  return {
    payload,
    directives,
    requestedSources: requested,
    unknownSources: unknown,
    contextMeta: {
      policy: directives.strict ? 'strict' : 'standard',
      historyCount: history.length,
      sourceIds: [...directives.sources],
    },
  };
}

export function buildCitations(evidence) {
  const citations = [];
  const seen = new Set();
  for (const item of evidence ?? []) {
    const s = item?.snippet ?? item;
    if (!s || !s.docId || seen.has(s.docId)) continue;
    seen.add(s.docId);
    const page = Number.isFinite(s.page) ? s.page : null;
    const name = s.docName || '';
    citations.push({
      label: name ? (page !== null ? name + ' · Pagina ' + page : name) : 'Fonte documentale',
      docName: name,
      docId: s.docId,
      chunkId: s.chunkId ?? '',
      page,
      highlight: s.highlight || s.text || '',
    });
  }
  return citations;
}

function unavailable(context) {
  return context.requestedSources.filter((i) => !i.available);
}

export function buildTrace(context, evidence) {
  const d = context.directives;
  const rows = [];
  const row = (label, value) => rows.push({ label, value });
  if (d.strict) row('[POLICY]', 'STRICT');
  if (d.requestSources) row('[SOURCE]', 'Provenienza richiesta');
  if (d.compare) row('[PIPELINE]', 'Confronto analitico');
  if (d.verify) row('[PIPELINE]', 'Verifica documentale');
  if (d.json) row('[FORMAT]', 'JSON');
  if (d.table) row('[FORMAT]', 'Tabella Markdown');
  if (context.requestedSources.length) row('[SCOPE]', context.requestedSources.map((i) => i.id).join(', '));
  if (context.unknownSources.length) row('[SCOPE]', 'Fonte sconosciuta: ' + context.unknownSources.join(', '));
  const missing = unavailable(context);
  if (missing.length) row('[SCOPE]', 'Fonte non disponibile: ' + missing.map((i) => i.id).join(', '));
  if (evidence.length) {
    row('[RETRIEVAL]', evidence.length + ' evidenza/e recuperata/e');
    for (const item of evidence) rows.push(item);
  } else if (context.requestedSources.length || d.strict || d.requestSources || d.verify || d.compare) {
    row('[RETRIEVAL]', 'Nessuna evidenza recuperata');
  }
  return rows;
}

export function deterministicAnswer(context, evidence) {
  const d = context.directives;
  const count = evidence.length;
  const docs = new Set(evidence.map((e) => (e?.snippet ?? e)?.docId).filter(Boolean));
  if (context.unknownSources.length) {
    return 'Fonte richiesta non disponibile: ' + context.unknownSources.join(', ') + '.';
  }
  const missing = unavailable(context);
  if (missing.length) {
    return 'Fonte richiesta non pronta o non disponibile: ' + missing.map((i) => i.id).join(', ') + '.';
  }
  if (d.json && d.table) return 'Formato ambiguo: usa un solo vincolo tra #json e #tabella.';
  if (d.strict && count === 0) return 'Informazione non disponibile nelle fonti documentali selezionate.';
  if (d.compare && docs.size < 2) {
    return 'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.';
  }
  if (d.verify && count === 0) return 'Verifica non eseguibile: non sono disponibili evidenze documentali sufficienti.';
  if (d.requestSources && count === 0) return 'Nessuna fonte documentale è stata recuperata per questa richiesta.';
  return null;
}

export function prepareRoute(context, evidence, { mode = 'llama', signal } = {}) {
  if (signal?.aborted) throw signal.reason ?? new DOMException('Operazione annullata', 'AbortError');
  const list = evidence ?? [];
  const trace = buildTrace(context, list);
  const citations = buildCitations(list);
  const answer = deterministicAnswer(context, list);
  if (answer !== null) {
    trace.push({ label: '[ROUTING]', value: ROUTING_DETERMINISTIC });
  } else {
    trace.push({ label: '[ROUTING]', value: mode === 'mock' ? 'Mock runtime' : 'llama-server' });
  }
  return {
    decision: answer !== null ? 'deterministic' : 'generate',
    deterministicResponse: answer,
    trace,
    citation: citations[0] ?? null,
    citations,
  };
}
