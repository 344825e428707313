// The search form of a text: marks removed, letters lower-cased, every run of anything but an ASCII
// letter or digit one blank. Retrieval compares queries and chunks in this form. Pure.

const COMBINING = /[\u0300-\u036f]/g;

// Decomposition and removal of combining marks act on each character alone (canonical reordering
// only moves marks, which are removed or become separators anyway), so each UTF-16 unit outside
// ASCII is folded once: to the empty text (a mark, which leaves no gap) or to what its
// decomposition leaves. After the fold no character lower-cases into a-z but A-Z.
const unitFolds = new Map();
function foldUnit(code) {
  let f = unitFolds.get(code);
  if (f === undefined) {
    f = String.fromCharCode(code).normalize('NFD').replace(COMBINING, '');
    unitFolds.set(code, f);
  }
  return f;
}

// The folded text is plain ASCII, written byte by byte into a reused buffer.
let foldBuffer = new Uint8Array(4096);
const asciiDecoder = new TextDecoder('latin1');

// The fold of the units from U+0080 to U+00FF: the ASCII letter or digit their decomposition leaves
// (è → e), else 0 (a separator).
const LATIN1_FOLDS = Uint8Array.from({ length: 128 }, (_, i) => {
  const f = foldUnit(128 + i).toLowerCase();
  return f.length === 1 && /[a-z0-9]/.test(f) ? f.charCodeAt(0) : 0;
});

// Folds `s` into the fold buffer from position `at` (the buffer before it is kept) and answers
// where it ends.
function foldAt(s, at) {
  const n = s.length;
  // A unit writes at most a blank and one letter; longer folds make room for themselves.
  if (foldBuffer.length < at + 2 * n + 2) {
    const grown = new Uint8Array(2 * (at + 2 * n + 2));
    grown.set(foldBuffer.subarray(0, at));
    foldBuffer = grown;
  }
  let out = foldBuffer;
  let length = at;
  let gap = false;
  for (let i = 0; i < n; i++) {
    const unit = s.charCodeAt(i);
    // Units past Latin-1 fold through their decomposition, into no character, one or several.
    const fold = unit < 256 ? null : foldUnit(unit);
    const count = fold === null ? 1 : fold.length;
    if (count > 1 && out.length < length + 2 * (count + n - i)) {
      const grown = new Uint8Array(2 * (length + 2 * (count + n - i)));
      grown.set(out.subarray(0, length));
      out = foldBuffer = grown;
    }
    for (let j = 0; j < count; j++) {
      let c = fold !== null ? fold.charCodeAt(j) : unit < 128 ? unit : LATIN1_FOLDS[unit - 128];
      if (c >= 65 && c <= 90) c += 32;
      if ((c >= 97 && c <= 122) || (c >= 48 && c <= 57)) {
        if (gap && length > at) out[length++] = 32;
        gap = false;
        out[length++] = c;
      } else {
        gap = true;
      }
    }
  }
  return length;
}

export function normalizeForSearch(text) {
  if (text == null) return '';
  const end = foldAt(String(text), 0);
  return asciiDecoder.decode(foldBuffer.subarray(0, end));
}

// The search forms of many texts, in steps. Turning bytes into text costs the page's engine far
// more per call than per byte, so the folded texts are turned into text a few megabytes at a time
// and each search form is a slice of that.
const FOLD_BATCH = 1 << 22;
export function* normalizeManyForSearch(texts) {
  const out = new Array(texts.length);
  const starts = new Int32Array(texts.length + 1);
  let first = 0;
  let at = 0;
  for (let i = 0; i < texts.length; i++) {
    starts[i] = at;
    at = texts[i] == null ? at : foldAt(String(texts[i]), at);
    if (at >= FOLD_BATCH || i === texts.length - 1) {
      starts[i + 1] = at;
      const batch = asciiDecoder.decode(foldBuffer.subarray(0, at));
      for (let k = first; k <= i; k++) out[k] = batch.slice(starts[k], starts[k + 1]);
      first = i + 1;
      at = 0;
      yield;
    }
  }
  return out;
}
