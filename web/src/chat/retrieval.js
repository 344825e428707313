// Lexical retrieval over the prepared chunks of the Document Store: scoring, selection of at most
// five passages, and the line of the document to highlight. Pure apart from reading the store.
import { ARCHIVE_TOKEN, isFolderReady } from './directives.js';
import { normalizeForSearch } from '../knowledge/search-fold.js';

export const EVIDENCE_LIMIT = 5;

// Italian function words, in their normalised form: articles, prepositions (simple and
// articulated), conjunctions, common pronouns and the forms of "essere" and "avere". Matched as
// substrings they occur in nearly every chunk, so as terms they would choose the evidence instead
// of the words that carry the question's meaning. Left out on purpose: "stato", "stata", "stati",
// "state" (also the noun "state") and "sei" (also the number six), which are often what a question
// is about.
export const FUNCTION_WORDS = new Set(
  [
    // articles
    'il lo la gli le un uno una',
    // simple prepositions
    'di da in con su per tra fra',
    // articulated prepositions
    'del dello della dei degli delle dell al allo alla ai agli alle all dal dallo dalla dai dagli',
    'dalle dall nel nello nella nei negli nelle nell sul sullo sulla sui sugli sulle sull col coi',
    // conjunctions
    'ed od ma che se ne pero anche oppure ovvero ossia cioe quindi dunque mentre perche poiche',
    'quando come sia neanche nemmeno neppure infatti affinche benche sebbene finche qualora purche',
    'tuttavia eppure',
    // pronouns
    'io tu lui lei noi voi loro esso essa essi esse me te mi ti si ci vi li',
    'mio mia miei mie tuo tua tuoi tue suo sua suoi sue nostro nostra nostri nostre vostro vostra',
    'vostri vostre questo questa questi queste quello quella quelli quelle quel quei quegli chi cui',
    'qual quale quali cosa quanto quanta quanti quante',
    // essere
    'essere essendo sono siamo siete ero eri era eravamo eravate erano fui fosti fu fummo foste',
    'furono saro sarai sara saremo sarete saranno sarei saresti sarebbe saremmo sareste sarebbero',
    'siano siate fossi fosse fossimo fossero',
    // avere
    'avere avendo avuto avuta avuti avute ho hai ha abbiamo avete hanno avevo avevi aveva avevamo',
    'avevate avevano ebbi avesti ebbe avemmo aveste ebbero avro avrai avra avremo avrete avranno',
    'avrei avresti avrebbe avremmo avreste avrebbero abbia abbiano abbiate avessi avesse avessimo',
    'avessero',
  ]
    .join(' ')
    .split(' '),
);

// The search terms of a normalised question: its distinct words of two or more characters that are
// not function words, in order.
export function queryTerms(q, functionWords = FUNCTION_WORDS) {
  const terms = [];
  for (const word of q.split(' ')) {
    if (word.length >= 2 && !functionWords.has(word) && !terms.includes(word)) terms.push(word);
  }
  return terms;
}

function countNonOverlapping(haystack, needle, cap) {
  let k = 0;
  let from = 0;
  while (k < cap) {
    const at = haystack.indexOf(needle, from);
    if (at < 0) break;
    k++;
    from = at + needle.length;
  }
  return k;
}

export function scoreChunk(chunk, q, terms) {
  const text = chunk.normalizedText;
  let score = 0;
  if (q.length >= 4 && text.includes(q)) score += 8;
  for (const term of terms) {
    // Beyond four hits a term earns nothing more, so counting can stop there.
    const k = countNonOverlapping(text, term, 4);
    if (k >= 1) score += 2 + 0.5 * Math.min(k - 1, 3);
    if (chunk.normalizedDocName.includes(term)) score += 1.5;
  }
  return score;
}

// Scores every chunk of the given sources, in source and store order, keeping those above 0.
// Gives the same scores as `scoreChunk`, but counts terms through each source's word index.
export function scoreSources(store, sourceIds, q, terms) {
  const out = [];
  const nameBonus = new Map();
  const docNameScore = (name) => {
    let bonus = nameBonus.get(name);
    if (bonus === undefined) {
      bonus = terms.map((t) => name.includes(t));
      nameBonus.set(name, bonus);
    }
    return bonus;
  };
  const phrase = q.length >= 4;
  const k = new Int32Array(terms.length);
  for (const sourceId of sourceIds) {
    const source = store.sourceIndex(sourceId);
    if (!source) continue;
    const { chunks, index } = source;
    if (!index) {
      for (const chunk of chunks) {
        const score = scoreChunk(chunk, q, terms);
        if (score > 0) out.push({ chunk, score });
      }
      continue;
    }
    // Per matching word: the counts of every term in it.
    const slot = new Int32Array(index.words.length);
    const slotCounts = [];
    terms.forEach((term, t) => {
      for (const [id, count] of index.wordsContaining(term)) {
        if (!slot[id]) {
          slotCounts.push(new Int32Array(terms.length));
          slot[id] = slotCounts.length;
        }
        slotCounts[slot[id] - 1][t] = count;
      }
    });
    const { pairs, offsets } = index;
    for (let c = 0; c < chunks.length; c++) {
      const chunk = chunks[c];
      let any = false;
      if (slotCounts.length) {
        k.fill(0);
        for (let p = offsets[c], end = offsets[c + 1]; p < end; p += 2) {
          const s = slot[pairs[p]];
          if (s) {
            const counts = slotCounts[s - 1];
            const n = pairs[p + 1];
            for (let t = 0; t < terms.length; t++) k[t] += counts[t] * n;
            any = true;
          }
        }
      }
      const names = docNameScore(chunk.normalizedDocName);
      if (!any && !names.includes(true)) continue;
      let score = 0;
      if (phrase && any && k.every((x) => x > 0) && chunk.normalizedText.includes(q)) score += 8;
      for (let t = 0; t < terms.length; t++) {
        if (any && k[t] >= 1) score += 2 + 0.5 * Math.min(k[t] - 1, 3);
        if (names[t]) score += 1.5;
      }
      if (score > 0) out.push({ chunk, score });
    }
  }
  return out;
}

export function selectEvidence(scored, { compare = false, limit = EVIDENCE_LIMIT } = {}) {
  if (!compare) return scored.slice(0, limit);
  const picked = [];
  const taken = new Set();
  const docs = new Set();
  for (const item of scored) {
    if (picked.length >= limit) break;
    const docId = item.chunk ? item.chunk.docId : item.docId;
    if (docs.has(docId)) continue;
    docs.add(docId);
    taken.add(item);
    picked.push(item);
  }
  for (const item of scored) {
    if (picked.length >= limit) break;
    if (!taken.has(item)) {
      taken.add(item);
      picked.push(item);
    }
  }
  return picked;
}

const WORD_RE = /[\p{L}\p{N}]{3,}/gu;

function splitSentences(line) {
  const out = [];
  const re = /[^.!?]*(?:[.!?]+|$)/g;
  let m;
  while ((m = re.exec(line)) !== null) {
    if (m[0] === '') {
      re.lastIndex++;
      if (re.lastIndex > line.length) break;
      continue;
    }
    const s = m[0].trim();
    if (s) out.push(s);
  }
  return out;
}

// The five passages of one question usually come from few documents: the lower-cased lines of the
// latest document are kept for the next call. Italian has no casing rules of its own, so the plain
// lower-casing equals the Italian one and avoids the slower locale-aware path.
let lastLowered = { text: null, lines: null };
function lowerLines(text) {
  if (lastLowered.text !== text) {
    lastLowered = { text, lines: text.toLowerCase().split('\n') };
  }
  return lastLowered;
}

export function pickHighlight(docText, question, chunkText) {
  const D = String(docText ?? '');
  if (!D.trim()) return '';
  const C = String(chunkText ?? '');
  const anchor = C.trim().slice(0, 75);
  const anchorPos = anchor ? D.indexOf(anchor) : -1;
  const qWords = [...new Set(String(question ?? '').toLocaleLowerCase('it').match(WORD_RE) ?? [])];
  const cLower = C.toLocaleLowerCase('it');
  let used = qWords.filter((w) => cLower.includes(w));
  if (!used.length) used = qWords;

  let best = null;
  let bestScore = -Infinity;
  const consider = (line, lower, start) => {
    if (!line.trim()) return;
    let score = 0;
    for (const w of used) if (lower.includes(w)) score++;
    if (anchorPos >= 0 && start >= anchorPos - 100 && start <= anchorPos + C.length + 100) score += 0.5;
    if (score > bestScore) {
      bestScore = score;
      best = line;
    }
  };
  // Lower-casing maps no character to or from a line end, so the lines of both texts correspond.
  const lowered = D.includes('\r') ? null : lowerLines(D);
  if (lowered) {
    let start = 0;
    for (const lower of lowered.lines) {
      const end = D.indexOf('\n', start);
      const line = D.slice(start, end < 0 ? D.length : end);
      consider(line, lower, start);
      start = end < 0 ? D.length : end + 1;
    }
  } else {
    const lineRe = /[^\r\n]*/g;
    let m;
    while ((m = lineRe.exec(D)) !== null) {
      if (m[0] === '') {
        lineRe.lastIndex++;
        if (lineRe.lastIndex > D.length) break;
        continue;
      }
      consider(m[0], m[0].toLowerCase(), m.index);
    }
  }
  if (best === null) return '';
  const line = best.trim();
  if (line.length <= 1400) return line;
  const sentences = splitSentences(line);
  if (sentences.length <= 1) return line;
  const lowerUsed = used;
  return sentences.find((s) => lowerUsed.some((w) => s.toLocaleLowerCase('it').includes(w))) ?? sentences[0];
}

// The folders a question searches: "@Archivio_Locale" stands for every active ready folder.
export function resolveFolders(requestedSources, knowledge) {
  const out = [];
  const seen = new Set();
  const add = (id) => {
    if (!seen.has(id)) {
      seen.add(id);
      out.push(id);
    }
  };
  for (const item of requestedSources) {
    if (item.id === ARCHIVE_TOKEN) {
      for (const folder of knowledge) if (isFolderReady(folder)) add(folder.id);
    } else if (item.knowledgeId && item.available) {
      add(item.knowledgeId);
    }
  }
  return out;
}

function abortIfNeeded(signal) {
  if (signal?.aborted) {
    throw signal.reason instanceof Error ? signal.reason : new DOMException('Operazione annullata', 'AbortError');
  }
}

// The Retrieval Adapter: evidence for one question, best first, at most five.
export function searchEvidence({ context, store, knowledge, mock = false, mockEvidence = null, signal } = {}) {
  abortIfNeeded(signal);
  const requested = context.requestedSources ?? [];
  let result = [];
  if (mock) {
    const archive = requested.find((i) => i.id === ARCHIVE_TOKEN);
    result = archive && archive.available && mockEvidence ? [mockEvidence] : [];
  } else {
    const folders = resolveFolders(requested, knowledge);
    const query = context.directives?.cleanText ?? '';
    const q = normalizeForSearch(query);
    const terms = queryTerms(q);
    if (folders.length && terms.length) {
      const scored = scoreSources(store, folders, q, terms);
      // Array.prototype.sort is stable, so equal scores keep folder and store order.
      scored.sort((a, b) => b.score - a.score);
      const chosen = selectEvidence(scored, { compare: !!context.directives?.compare });
      result = chosen.map(({ chunk, score }) => {
        const doc = store.getSync(chunk.docId);
        return {
          sourceId: chunk.sourceId,
          score,
          snippet: {
            docId: chunk.docId,
            chunkId: chunk.chunkId,
            docName: chunk.docName,
            page: null,
            text: chunk.text,
            highlight: pickHighlight(doc ? doc.fullText : chunk.text, query, chunk.text),
          },
        };
      });
      lastLowered = { text: null, lines: null };
    }
  }
  abortIfNeeded(signal);
  return result;
}
