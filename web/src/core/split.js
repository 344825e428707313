// Share of the sidebar height given to the history section; the rest goes to the knowledge section.
export const DEFAULT_SPLIT = 0.66;

export function splitBounds(h) {
  const H = Math.max(0, h);
  if (H === 0) return { min: 0.1, max: 0.9 };
  return {
    min: Math.max(0.1, Math.min(100, 0.35 * H) / H),
    max: Math.min(0.9, 1 - Math.min(90, 0.35 * H) / H),
  };
}

export function clampSplit(share, h) {
  const { min, max } = splitBounds(h);
  const p = Number.isFinite(share) ? share : DEFAULT_SPLIT;
  return Math.min(max, Math.max(min, p));
}

export function parseStoredSplit(text) {
  if (typeof text !== 'string' || !text.trim()) return DEFAULT_SPLIT;
  const n = Number(text);
  return Number.isFinite(n) && n >= 0.1 && n <= 0.9 ? n : DEFAULT_SPLIT;
}

export function splitAria(share, h) {
  const m = Math.round(share * 100);
  return {
    min: Math.round(clampSplit(0, h) * 100),
    max: Math.round(clampSplit(1, h) * 100),
    now: m,
    text: m + '% Cronologia, ' + (100 - m) + '% Conoscenza',
  };
}
