// Helpers shared by the shell and app benchmarks.
import { readFileSync } from 'node:fs';
import { processTree } from '../../tests/e2e/harness/index.js';

export function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

export const fmt = (x, digits = 3) => (Number.isFinite(x) ? x.toFixed(digits) : String(x));

/** The process tree below `pid` (inclusive). */
export const descendants = processTree;

export function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

/** {rss, pss} in bytes of one process (0 when gone). */
export function memoryOf(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number((rollup.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) || [0, 0])[1]) * 1024;
    return { rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}

/** The tessary process started by a harness app (a child of its WebKitWebDriver). */
export function appPid(app) {
  return descendants(app.driver.pid).find((p) => processName(p) === 'tessary');
}

/** In the page: starts timing the gaps between back-to-back tasks, and notes each toast ({text, at}). */
export const startTaskProbe = () => {
  const ch = new MessageChannel();
  let last = performance.now();
  window.__longest = 0;
  window.__stopProbe = false;
  ch.port1.onmessage = () => {
    const now = performance.now();
    window.__longest = Math.max(window.__longest, now - last);
    last = now;
    if (!window.__stopProbe) ch.port2.postMessage(null);
  };
  ch.port2.postMessage(null);
  window.__toasts = [];
  const node = document.getElementById('toast');
  new MutationObserver(() => window.__toasts.push({ text: node.textContent, at: performance.now() })).observe(node, {
    childList: true,
    characterData: true,
    subtree: true,
  });
  return true;
};

/** In the page: stops the probe; the longest gap between two tasks since it started, in ms. */
export const stopTaskProbe = () => ((window.__stopProbe = true), window.__longest);
