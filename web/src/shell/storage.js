// The places that keep the page's work and took no writes when the shell started (injected before
// the page runs: synchronous). What the disk holds of the page's storage is asked through
// "plugin:storage|stored_digest" {key}.

const state = () => (typeof window !== 'undefined' ? window.__TESSARY__?.storage : undefined);

/** [{place: "profile" | "knowledge-cache", path, kind: "read-only" | "full" | "other", detail}] */
export function problems() {
  const list = state()?.problems;
  return Array.isArray(list) ? list : [];
}

/** False when the web view could be given nothing of what is stored (not even a copy). */
export function storedShown() {
  return state()?.storedShown !== false;
}
