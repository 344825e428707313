// Where a highlight lies in a document text: exact first, then ignoring runs of white space. Pure.
function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function findHighlight(text, highlight) {
  const t = String(text ?? '');
  const h = String(highlight ?? '').trim();
  if (!h) return null;
  const at = t.indexOf(h);
  if (at >= 0) return { start: at, end: at + h.length };
  const pattern = h.split(/\s+/).map(escapeRegExp).join('\\s+');
  const m = new RegExp(pattern).exec(t);
  return m ? { start: m.index, end: m.index + m[0].length } : null;
}

// Pieces of a text for display: [{text, mark}] in order.
export function highlightPieces(text, highlight) {
  const t = String(text ?? '');
  const r = findHighlight(t, highlight);
  if (!r) return [{ text: t, mark: false }];
  return [
    { text: t.slice(0, r.start), mark: false },
    { text: t.slice(r.start, r.end), mark: true },
    { text: t.slice(r.end), mark: false },
  ].filter((p) => p.text);
}
