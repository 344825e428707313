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
