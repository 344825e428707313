// What an answer sends the model, fitted to its context: the evidence block beside the system
// prompt, the estimate of a message list's tokens, the history and passages cut to fit, and the cuts
// after the model server refuses a request for its size. Pure; the prompt and the model client
// share it.

export const EVIDENCE_HEADER = 'Evidenze documentali autorizzate per questa richiesta:';

export function evidenceText(evidence) {
  const passages = [];
  for (const item of evidence ?? []) {
    const snippet = item?.snippet ?? item;
    if (!snippet || typeof snippet.text !== 'string' || !snippet.text.trim()) continue;
    const label = snippet.docName || snippet.docId || 'Fonte ' + (passages.length + 1);
    passages.push('[' + label + ']\n' + snippet.text.trim());
  }
  if (!passages.length) return '';
  return EVIDENCE_HEADER + '\n\n' + passages.join('\n\n---\n\n');
}

export function attachEvidence(context, evidence) {
  const messages = (context?.payload ?? []).map((m) => ({ ...m }));
  const text = evidenceText(evidence);
  if (!text) return messages;
  if (messages[0]?.role === 'system') {
    messages[0].content = (messages[0].content + '\n\n' + text).trim();
  } else {
    messages.unshift({ role: 'system', content: text });
  }
  return messages;
}

// A conservative estimate of what a message list costs in the model's context: Italian prose
// takes about 3.5 to 4 characters per token in the catalogue models' tokenizer, so 3 leaves a
// margin; each message also carries the chat template's role markers, and the answer its opening.
export const CHARS_PER_TOKEN = 3;
const MESSAGE_TOKENS = 6;
const ANSWER_OPENING_TOKENS = 8;
// A history message cut shorter than this says nothing useful, so it is left out instead.
const MIN_KEPT_CHARS = 80;
const CUT_MARK = '…';

const textTokens = (text) => Math.ceil(String(text ?? '').length / CHARS_PER_TOKEN);

export function estimateTokens(messages) {
  let tokens = ANSWER_OPENING_TOKENS;
  for (const m of messages) tokens += MESSAGE_TOKENS + textTokens(m.content);
  return tokens;
}

// The context with its history cut so that the messages sent (the system prompt with the evidence,
// the history, the question and the `extra` messages of a continuation) and the `maxTokens` asked
// for stay within `contextWindow` by the estimate above. A long answer in the history would
// otherwise push every later question past the model server's context. The oldest messages go
// first; the one that no longer fits whole keeps its last characters. The count of history
// messages in `contextMeta` follows what is kept.
export function fitHistory(context, evidence, { contextWindow, maxTokens, extra = [] }) {
  const count = context?.contextMeta?.historyCount ?? 0;
  if (!count) return context;
  const payload = context.payload;
  const history = payload.slice(1, 1 + count);
  const rest = [payload[0], ...payload.slice(1 + count)];
  let budget = contextWindow - maxTokens - estimateTokens([...attachEvidence({ payload: rest }, evidence), ...extra]);
  const kept = [];
  for (let i = history.length - 1; i >= 0; i--) {
    const m = history[i];
    const cost = MESSAGE_TOKENS + textTokens(m.content);
    if (cost <= budget) {
      kept.unshift(m);
      budget -= cost;
      continue;
    }
    const chars = (budget - MESSAGE_TOKENS - 1) * CHARS_PER_TOKEN;
    if (chars >= MIN_KEPT_CHARS) kept.unshift({ ...m, content: CUT_MARK + m.content.slice(m.content.length - chars) });
    break;
  }
  if (kept.length === count && kept.every((m, i) => m === history[i])) return context;
  return {
    ...context,
    payload: [payload[0], ...kept, ...payload.slice(1 + count)],
    contextMeta: { ...context.contextMeta, historyCount: kept.length },
  };
}

// The context without its history: what goes first when the model server still finds the
// messages too long for its context.
export function withoutHistory(context) {
  const count = context?.contextMeta?.historyCount ?? 0;
  if (!count) return context;
  const payload = context.payload;
  return {
    ...context,
    payload: [payload[0], ...payload.slice(1 + count)],
    contextMeta: { ...context.contextMeta, historyCount: 0 },
  };
}

// The evidence items that `attachEvidence` turns into passages (those with text), best first.
export function evidencePassages(evidence) {
  return (evidence ?? []).filter((item) => {
    const s = item?.snippet ?? item;
    return !!s && typeof s.text === 'string' && !!s.text.trim();
  });
}

const passageText = (item) => (item.snippet ?? item).text.trim();

function withPassageText(item, text) {
  return item.snippet ? { ...item, snippet: { ...item.snippet, text } } : { ...item, text };
}

// A passage cut shorter than this says too little to earn its place; it is left out instead.
export const MIN_PASSAGE_CHARS = 200;
export const PASSAGE_CUT_MARK = '…';

// The head of a passage in at most `chars` characters (its mark aside). It ends after a whole line
// or word where one ends in its second half, so that no amount or code of a table row is sent
// half-written as if it were whole.
export function cutPassage(text, chars) {
  const head = text.slice(0, chars);
  const line = head.lastIndexOf('\n');
  if (line >= chars / 2) return head.slice(0, line).trimEnd() + '\n' + PASSAGE_CUT_MARK;
  const word = head.search(/\s\S*$/);
  if (word >= chars / 2) return head.slice(0, word).trimEnd() + ' ' + PASSAGE_CUT_MARK;
  return head + PASSAGE_CUT_MARK;
}

// The passages of the evidence that fit in `chars` characters of passage text, best first: the
// whole ones, then the head of the next one when at least MIN_PASSAGE_CHARS of it fit. `chars` is
// what they take (the cut one without its mark); `count` how many are sent and `cut` whether the
// last is cut.
export function evidenceWithin(evidence, chars) {
  const kept = [];
  let used = 0;
  let cut = false;
  for (const item of evidencePassages(evidence)) {
    const text = passageText(item);
    if (used + text.length <= chars) {
      kept.push(item);
      used += text.length;
      continue;
    }
    const room = chars - used;
    if (room >= MIN_PASSAGE_CHARS) {
      const head = cutPassage(text, room);
      kept.push(withPassageText(item, head));
      used += head.slice(0, -PASSAGE_CUT_MARK.length).trimEnd().length;
      cut = true;
    }
    break;
  }
  return { evidence: kept, chars: used, count: kept.length, cut };
}

const contentChars = (messages) => messages.reduce((n, m) => n + String(m.content ?? '').length, 0);

// Tokens per character of text as the model's tokenizer counts it: from Italian prose (about 0.25)
// to figures and codes (about 1, a token per digit), a little more for unusual scripts.
const MIN_DENSITY = 0.05;
const MAX_DENSITY = 4;

// What one answer sends the model server, fitted to its context. Every request carries the system
// prompt with the evidence kept so far, the history that fits beside it by the estimate of
// `fitHistory`, the question and the continuation's `extra` messages. When the server refuses a
// request for its size, `refused` cuts what the next one carries: the history first, then the
// passages from the lowest-ranked, then the tail of the last one left. How much goes is measured,
// not guessed: the refusal counts the refused prompt's tokens exactly, and two refusals of the
// same segment give the tokens that the text cut between them took. The cut aims at a prompt that
// leaves the answer its requested tokens (half the context at most), so that the answer and its
// continuations have room; what is cut stays cut for the rest of the answer.
export class ContextFit {
  constructor(context, evidence, { contextWindow, maxTokens }) {
    this.context = context;
    this.evidence = evidence;
    this.evidenceChars = evidencePassages(evidence).reduce((n, item) => n + passageText(item).length, 0);
    this.limits = { contextWindow, maxTokens };
    this.density = null;
    this.lastRefusal = null;
  }

  // One request: its `messages`, and what it `sent` ({historyCount, evidenceCount, evidenceCut}).
  request(extra = []) {
    const kept = evidenceWithin(this.evidence, this.evidenceChars);
    const fitted = fitHistory(this.context, kept.evidence, { ...this.limits, extra });
    const historyCount = fitted?.contextMeta?.historyCount ?? 0;
    return {
      messages: [...attachEvidence(fitted, kept.evidence), ...extra],
      sent: { historyCount, evidenceCount: kept.count, evidenceCut: kept.cut },
      history: historyCount ? fitted.payload.slice(1, 1 + historyCount) : [],
      evidenceChars: kept.chars,
      extra,
    };
  }

  // The server refused `request` as `promptTokens` long for its context of `contextSize` tokens:
  // cuts what the next request carries. False when nothing is left to cut.
  refused(request, { promptTokens, contextSize }) {
    const chars = contentChars(request.messages);
    const last = this.lastRefusal;
    if (last && last.extra === request.extra && last.chars > chars && last.tokens > promptTokens) {
      this.density = (last.tokens - promptTokens) / (last.chars - chars);
    } else if (this.density === null) {
      this.density = promptTokens / Math.max(1, chars);
    }
    this.density = Math.min(MAX_DENSITY, Math.max(MIN_DENSITY, this.density));
    this.lastRefusal = { tokens: promptTokens, chars, extra: request.extra };

    const reserve = Math.min(this.limits.maxTokens, Math.floor(contextSize / 2));
    let excess = promptTokens - (contextSize - reserve);
    // The history goes whole, also where the estimate had already left it out of this request:
    // less evidence must not bring it back.
    this.context = withoutHistory(this.context);
    let cut = request.history.length > 0;
    for (const m of request.history) excess -= MESSAGE_TOKENS + String(m.content ?? '').length * this.density;
    if (excess > 0 && request.evidenceChars > 0) {
      this.evidenceChars = Math.max(0, request.evidenceChars - Math.ceil(excess / this.density));
      cut = true;
    }
    return cut;
  }
}
