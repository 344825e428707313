// Markdown answers: marked (gfm, breaks) then DOMPurify with an allow-list that keeps what Markdown
// needs and nothing that could restyle the page, shadow its element ids or submit a form.
import { el } from '../dom.js';

const FORBID_TAGS = ['style', 'form', 'input', 'button', 'textarea', 'select'];
const FORBID_ATTR = ['style', 'id', 'name'];

let configured = false;

function libs() {
  const marked = globalThis.marked;
  const purify = globalThis.DOMPurify;
  if (!marked || typeof marked.parse !== 'function' || !purify || typeof purify.sanitize !== 'function') return null;
  if (!configured) {
    marked.setOptions({ gfm: true, breaks: true });
    configured = true;
  }
  return { marked, purify };
}

export const SANITIZE_OPTIONS = {
  FORBID_TAGS,
  FORBID_ATTR,
  RETURN_DOM_FRAGMENT: true,
};

// Fills `target` with the rendered answer.
export function renderMarkdown(target, text) {
  const l = libs();
  target.replaceChildren();
  if (!l) {
    // Without the renderers: the text as text, line ends as line breaks.
    String(text ?? '').split('\n').forEach((line, i) => {
      if (i) target.append(el('br'));
      target.append(document.createTextNode(line));
    });
    return;
  }
  const html = l.marked.parse(String(text ?? ''), { async: false });
  const fragment = l.purify.sanitize(html, SANITIZE_OPTIONS);
  for (const table of fragment.querySelectorAll('table')) {
    if (table.parentElement?.classList.contains('table-wrapper')) continue;
    const wrapper = el('div', { class: 'table-wrapper' });
    table.replaceWith(wrapper);
    wrapper.append(table);
  }
  target.append(fragment);
}
