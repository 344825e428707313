// A document's index text in the viewer, with one range marked. A sheet's index text can hold tens
// of millions of characters, so a long text is cut into blocks at line ends and only the blocks
// around the visible part of the scroller are in the page; two spacers stand in for the others with
// the height their text is expected to take. Text reaches the page as text nodes only.
import { el, clear } from '../dom.js';
import { rangePieces } from '../../knowledge/highlight.js';

const BLOCK_CHARS = 16384;
export const LONG_TEXT = 4 * BLOCK_CHARS;
// How far beyond the visible part blocks are kept filled, and where they are let go (pixels).
const MARGIN = 1500;
const KEEP = 4 * MARGIN;
// Height of a block until one has been measured (pixels).
const DEFAULT_BLOCK_HEIGHT = 8000;

// Block boundaries: about BLOCK_CHARS each, after a line feed where one is near, never inside a
// surrogate pair.
function blockBounds(text) {
  const bounds = [];
  for (let start = 0; start < text.length; ) {
    let end = Math.min(text.length, start + BLOCK_CHARS);
    if (end < text.length) {
      const lf = text.lastIndexOf('\n', end - 1);
      if (lf >= start && end - lf < 2048) end = lf + 1;
      else if ((text.charCodeAt(end - 1) & 0xfc00) === 0xd800) end--;
    }
    bounds.push([start, end]);
    start = end;
  }
  return bounds;
}

function pieceNodes(text, range) {
  return rangePieces(text, range).map((p) => (p.mark ? el('mark', {}, p.text) : document.createTextNode(p.text)));
}

/** `text` in `element` with `range` ({start, end}, or none) marked, all at once. */
export function renderMarkedText(element, text, range) {
  clear(element);
  element.append(...pieceNodes(String(text ?? ''), range));
}

/** The text panel of the viewer: `element` holds the text, `scroller` is what scrolls it. */
export function createTextView(element, scroller) {
  let long = null;
  let scheduled = false;

  function block(i) {
    const [start, end] = long.bounds[i];
    const r = long.range;
    const local = r && r.end > start && r.start < end ? {
      start: Math.max(0, r.start - start),
      end: Math.min(end, r.end) - start,
    } : null;
    return el('div', { class: 'doc-block' }, pieceNodes(long.text.slice(start, end), local));
  }

  function setSpacers() {
    const n = long.bounds.length;
    long.top.style.height = long.first * long.height + 'px';
    long.bottom.style.height = (n - 1 - long.last) * long.height + 'px';
  }

  // Shows block `i` alone between the spacers.
  function windowAt(i) {
    for (const b of long.blocks) b.remove();
    long.first = long.last = i;
    long.blocks = [block(i)];
    long.top.after(long.blocks[0]);
    setSpacers();
  }

  // Fills the blocks that come near the visible part and lets go of those far from it, keeping
  // what is on show in place.
  function update() {
    if (!long || !element.isConnected) return;
    const view = scroller.getBoundingClientRect();
    if (view.height === 0) return;
    const n = long.bounds.length;
    const firstTop = long.blocks[0].getBoundingClientRect().top;
    const lastBottom = long.blocks[long.blocks.length - 1].getBoundingClientRect().bottom;
    if (lastBottom < view.top - MARGIN || firstTop > view.bottom + MARGIN) {
      // A jump (the scroll bar dragged far): the block the estimate puts there.
      const y = view.top - element.getBoundingClientRect().top;
      windowAt(Math.min(n - 1, Math.max(0, Math.floor(y / long.height))));
    }
    const lastBlock = () => long.blocks[long.blocks.length - 1].getBoundingClientRect();
    while (long.last < n - 1 && lastBlock().bottom < view.bottom + MARGIN) {
      const b = block(++long.last);
      long.bottom.before(b);
      long.blocks.push(b);
      setSpacers();
    }
    while (long.first > 0 && long.blocks[0].getBoundingClientRect().top > view.top - MARGIN) {
      const b = block(--long.first);
      long.blocks[0].before(b);
      long.blocks.unshift(b);
      setSpacers();
      scroller.scrollTop += b.getBoundingClientRect().height - long.height;
    }
    while (long.blocks.length > 1 && long.blocks[0].getBoundingClientRect().bottom < view.top - KEEP) {
      const h = long.blocks[0].getBoundingClientRect().height;
      long.blocks.shift().remove();
      long.first++;
      setSpacers();
      scroller.scrollTop += long.height - h;
    }
    while (long.blocks.length > 1 && lastBlock().top > view.bottom + KEEP) {
      long.blocks.pop().remove();
      long.last--;
      setSpacers();
    }
  }

  function schedule() {
    if (!long || scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => {
      scheduled = false;
      update();
    });
  }
  scroller.addEventListener('scroll', schedule, { passive: true });

  function renderLong(text, range) {
    const bounds = blockBounds(text);
    const at = range ? Math.max(0, bounds.findIndex(([s, e]) => range.start >= s && range.start < e)) : 0;
    long = { text, range, bounds, first: at, last: at, blocks: [], height: DEFAULT_BLOCK_HEIGHT };
    long.top = el('div', { class: 'doc-spacer' });
    long.bottom = el('div', { class: 'doc-spacer' });
    long.blocks = [block(at)];
    element.append(long.top, long.blocks[0], long.bottom);
    // Blocks have about the same length: one measured block gives the height of the others.
    const [s, e] = bounds[at];
    const h = long.blocks[0].getBoundingClientRect().height;
    if (h > 0) long.height = Math.max(1, Math.round((h * BLOCK_CHARS) / (e - s)));
    setSpacers();
    // After the caller has scrolled to the mark.
    schedule();
  }

  return {
    /** Draws `text` with `range` marked. */
    render(text, range) {
      long = null;
      clear(element);
      const t = String(text ?? '');
      if (t.length > LONG_TEXT) renderLong(t, range);
      else element.append(...pieceNodes(t, range));
    },
    /** Whether the marked range is in the page (a long text lets go of far blocks). */
    hasMark: () => !!element.querySelector('mark'),
    clear() {
      long = null;
      clear(element);
    },
  };
}
