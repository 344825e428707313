// Where a highlight lies in a document text: the trimmed highlight ignoring case first, then
// ignoring case and the amount of white space. Pure.
function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

const lower = (s) => s.toLocaleLowerCase('it');

// Position in `text` of `needle` compared lower-cased. Lower-casing keeps the length of almost
// every text; where it does not (U+0130 becomes two units), positions are mapped back per unit.
function indexOfIgnoringCase(text, needle) {
  const lt = lower(text);
  const ln = lower(needle);
  if (lt.length === text.length) {
    const at = lt.indexOf(ln);
    return at < 0 ? null : { start: at, end: at + needle.length };
  }
  const starts = [];
  let folded = '';
  for (let i = 0; i < text.length; i++) {
    starts.push(folded.length);
    folded += lower(text[i]);
  }
  starts.push(folded.length);
  const at = folded.indexOf(ln);
  if (at < 0) return null;
  const start = starts.findLastIndex((s) => s <= at);
  let end = start;
  while (end < text.length && starts[end] < at + ln.length) end++;
  return { start, end };
}

export function findHighlight(text, highlight) {
  const t = String(text ?? '');
  const h = String(highlight ?? '').trim();
  if (!h) return null;
  // An exact occurrence bounds where the first one ignoring case can be, so only the text up to it
  // needs a lower-cased copy (a long document's is costly).
  const exact = t.indexOf(h);
  const scope = exact >= 0 ? t.slice(0, exact + h.length) : t;
  const folded = indexOfIgnoringCase(scope, h);
  if (folded) return folded;
  const pattern = h.split(/\s+/).map(escapeRegExp).join('\\s+');
  const m = new RegExp(pattern, 'i').exec(t);
  return m ? { start: m.index, end: m.index + m[0].length } : null;
}

// Pieces of a text for display: [{text, mark}] in order.
export function highlightPieces(text, highlight) {
  return rangePieces(text, findHighlight(text, highlight));
}

// Pieces of a text with one range marked (none, or an empty range, marks nothing).
export function rangePieces(text, range) {
  const t = String(text ?? '');
  if (!range || !(range.end > range.start)) return [{ text: t, mark: false }];
  return [
    { text: t.slice(0, range.start), mark: false },
    { text: t.slice(range.start, range.end), mark: true },
    { text: t.slice(range.end), mark: false },
  ].filter((p) => p.text);
}
