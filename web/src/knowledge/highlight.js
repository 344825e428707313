// Where a highlight lies in a document text: the trimmed highlight compared lower-cased first, then
// ignoring case and the amount of white space. Pure.
function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// Italian has no lower-casing rules of its own, so the default mapping is the Italian one; the
// engine's locale-aware form is many times slower on a long text.
const lower = (s) => s.toLowerCase();

// The longest run of characters without case in `s` ({at, text}): a match ignoring case holds it
// unchanged, so it can be looked for with a plain search.
function caselessRun(s) {
  let best = { at: 0, text: '' };
  let start = 0;
  for (let i = 0; i <= s.length; i++) {
    const c = s[i];
    const caseless = i < s.length && c.toLowerCase() === c && c.toUpperCase() === c && !/[\uD800-\uDFFF]/.test(c);
    if (caseless) continue;
    if (i - start > best.text.length) best = { at: start, text: s.slice(start, i) };
    start = i + 1;
  }
  return best;
}

// Position in `text` of `needle` compared lower-cased.
function indexOfIgnoringCase(text, needle) {
  const ln = lower(needle);
  // Only U+0130 lower-cases to two units. Without it a match has the needle's length, and a
  // caseless run of the needle finds the few places worth comparing, rather than a lower-cased
  // copy of a long document.
  if (text.indexOf('\u0130') < 0) {
    const anchor = caselessRun(needle);
    if (anchor.text.length >= 3) {
      for (let q = text.indexOf(anchor.text); q >= 0; q = text.indexOf(anchor.text, q + 1)) {
        const p = q - anchor.at;
        if (p >= 0 && lower(text.slice(p, p + needle.length)) === ln) return { start: p, end: p + needle.length };
      }
      return null;
    }
    const at = lower(text).indexOf(ln);
    return at < 0 ? null : { start: at, end: at + needle.length };
  }
  // Positions in the lower-cased text are mapped back unit by unit.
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
  // An exact occurrence bounds where the first one ignoring case can be.
  const exact = t.indexOf(h);
  const folded = indexOfIgnoringCase(exact >= 0 ? t.slice(0, exact + h.length) : t, h);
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
