// One notice at a time; a newer one replaces the text and restarts the timer. While a modal dialog
// is open the notice is drawn inside it: the dialog and its backdrop stand above the whole page,
// and a notice under the backdrop would be dimmed.
import { TOAST_MS } from '../../core/state.js';

function openModal(doc) {
  try {
    return doc.querySelector('dialog:modal');
  } catch {
    return doc.querySelector('dialog[open]');
  }
}

export function createToast(node) {
  let timer = null;
  const doc = node.ownerDocument;
  const home = node.parentNode;
  // A notice still showing when its dialog closes goes back to the page.
  doc.addEventListener(
    'close',
    (e) => {
      if (e.target instanceof Element && e.target.contains(node)) home.append(node);
    },
    true,
  );
  return function showToast(text, { ms = TOAST_MS } = {}) {
    const host = openModal(doc) ?? home;
    if (node.parentNode !== host) host.append(node);
    node.textContent = text;
    node.classList.add('show');
    clearTimeout(timer);
    timer = setTimeout(() => node.classList.remove('show'), ms);
  };
}
