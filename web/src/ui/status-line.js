// A status line whose texts stay long enough to be read. A text that follows another by itself (a
// download's "verifying" right after its last bytes, a failed check right before the run it lets
// go on) waits until the one on show has stood for `holdMs`; a passing text (a progress figure)
// stands only until the next one, and a newer passing text replaces one still waiting. A text that
// answers the person's own action, or that says what the page is doing at this moment, is shown at
// once.
export const STATUS_HOLD_MS = 1200;

export function createStatusLine(
  node,
  { holdMs = STATUS_HOLD_MS, now = () => performance.now(), schedule = setTimeout, cancel = clearTimeout } = {},
) {
  const queue = [];
  let readableUntil = 0;
  let timer = null;

  function show(item) {
    if (node.textContent !== item.text) node.textContent = item.text;
    readableUntil = item.passing ? 0 : now() + holdMs;
    item.settle(true);
  }
  function pump() {
    timer = null;
    while (queue.length) {
      const wait = readableUntil - now();
      if (wait > 0) {
        timer = schedule(pump, wait);
        return;
      }
      show(queue.shift());
    }
  }
  const item = (text, passing, settle = () => {}) => ({ text, passing, settle });

  return {
    /**
     * Shows `text` once the text on show has been readable; `passing` texts are not held. Answers a
     * promise of whether the text was shown (false: a later text replaced it while it waited).
     */
    set(text, { passing = false } = {}) {
      if (queue.length && queue[queue.length - 1].passing) queue.pop().settle(false);
      return new Promise((resolve) => {
        queue.push(item(text, passing, resolve));
        if (timer === null) pump();
      });
    },
    /** Shows `text` at once, dropping whatever waited. */
    now(text, { passing = false } = {}) {
      for (const waiting of queue.splice(0)) waiting.settle(false);
      if (timer !== null) cancel(timer);
      timer = null;
      show(item(text, passing));
    },
    /** The last text asked for (shown or waiting). */
    latest: () => (queue.length ? queue[queue.length - 1].text : node.textContent),
  };
}
