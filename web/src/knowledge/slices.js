// Long page-side work written as generators that `yield` at safe points. `runSync` drives one to
// the end in a single call; `runSliced` hands the thread back to the page whenever a slice has used
// its time budget, so input and painting go on while a large folder or table is being prepared.

export function runSync(gen) {
  let step = gen.next();
  while (!step.done) step = gen.next();
  return step.value;
}

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// A macrotask, so that pending input and rendering run before the next slice.
export function nextTask() {
  if (typeof MessageChannel === 'function') {
    return new Promise((resolve) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => {
        ch.port1.close();
        resolve();
      };
      ch.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export const SLICE_MS = 12;

// Steps `gen` to its end, handing the thread back whenever the slice that `clock.start` opened has
// used `budgetMs`; a new slice starts after each pause.
async function drive(gen, clock, budgetMs, pause) {
  let step = gen.next();
  while (!step.done) {
    if (now() - clock.start >= budgetMs) {
      await pause();
      clock.start = now();
    }
    step = gen.next();
  }
  return step.value;
}

export function runSliced(gen, { budgetMs = SLICE_MS, pause = nextTask } = {}) {
  return drive(gen, { start: now() }, budgetMs, pause);
}

/**
 * Runs generators one after the other in the background, all sharing one budget: the thread is
 * handed back whenever the running one has used it, however many are queued. `add(gen, done)` queues
 * a generator and calls `done(value)` or `done(undefined, error)` when it ends; `idle()` resolves once
 * everything queued so far has run.
 */
export function createBackgroundSlices({ budgetMs = SLICE_MS, pause = nextTask } = {}) {
  let chain = Promise.resolve();
  const clock = { start: now() };
  return {
    add(gen, done) {
      chain = chain.then(async () => {
        // Work queued while the thread was idle starts a fresh slice.
        if (now() - clock.start >= budgetMs) {
          await pause();
          clock.start = now();
        }
        try {
          done(await drive(gen, clock, budgetMs, pause));
        } catch (err) {
          done(undefined, err);
        }
      });
    },
    idle: () => chain,
  };
}
