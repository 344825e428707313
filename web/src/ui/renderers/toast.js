// One notice at a time; a newer one replaces the text and restarts the timer.
import { TOAST_MS } from '../../core/state.js';

export function createToast(node) {
  let timer = null;
  return function showToast(text, { ms = TOAST_MS } = {}) {
    node.textContent = text;
    node.classList.add('show');
    clearTimeout(timer);
    timer = setTimeout(() => node.classList.remove('show'), ms);
  };
}
