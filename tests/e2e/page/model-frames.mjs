// What every view of the window says of the model, frame by frame, for the suites that start a
// model: in a plain browser (page.evaluate) and in the real program (app.run). The two functions
// that run in the page take nothing from around them.
import assert from 'node:assert/strict';

const NAMES = { 'qwen3-4b-instruct-2507': 'Qwen3 4B Instruct 2507', 'qwen35-4b': 'Qwen3.5 4B', 'qwen35-9b': 'Qwen3.5 9B' };
const STARTING_TEXTS = ['Avvio e caricamento del modello...', 'Modello verificato. Avvio e caricamento...'];

// Runs in the page: records, at every frame the page draws, the header, the inspector's label, the
// panel's rows, status line and bar, the menu's entries, the review buttons of the document viewer
// and the focus. Consecutive equal frames are kept once.
export function recordModelFrames() {
  const texts = (sel, fn) => [...document.querySelectorAll(sel)].map(fn);
  const frame = () => ({
    header: document.getElementById('selectedModel').textContent,
    label: document.getElementById('runtimeStatus').textContent,
    status: document.querySelector('#modelManager [role="status"]').textContent,
    bar: !document.querySelector('#modelManager progress').hidden,
    rows: texts('#modelManager [role="listitem"]', (r) => {
      const b = r.querySelector('button');
      return { id: r.dataset.modelId, state: r.querySelector('.model-manager-state').textContent, button: b.textContent, disabled: b.disabled };
    }),
    menu: texts('#modelOptions .model-option', (b) => ({
      id: b.dataset.modelId,
      checked: b.getAttribute('aria-checked'),
      badge: b.querySelector('.badge')?.textContent ?? '',
      meta: b.querySelector('.option-meta').textContent,
    })),
    review: texts('#dvAnalysis button', (b) => ({ disabled: b.disabled, title: b.title })),
    focus: document.activeElement === document.body ? 'body' : (document.activeElement?.dataset.modelId ?? document.activeElement?.id ?? ''),
  });
  const rec = (window.__modelFrames = { list: [], last: '', on: true });
  rec.take = () => {
    const f = JSON.stringify(frame());
    if (f !== rec.last) rec.list.push(JSON.parse(f));
    rec.last = f;
  };
  const tick = () => {
    if (!rec.on) return;
    rec.take();
    requestAnimationFrame(tick);
  };
  tick();
}

// Runs in the page: ends the recording with the views as they are now, and answers its frames.
export function stopModelFrames() {
  const rec = window.__modelFrames;
  rec.on = false;
  rec.take();
  return rec.list;
}

// What is wrong with one frame: while the header names the model being started, every view says it
// starts and none says a model runs; otherwise no view says a model starts, and a ready header's
// model is the one the rows and the menu mark as running.
export function frameFaults(f) {
  const faults = [];
  const fault = (ok, what) => ok || faults.push(what);
  const startingName = /^Avvio di (.+)…$/.exec(f.header)?.[1];
  if (startingName) {
    const id = Object.keys(NAMES).find((k) => NAMES[k] === startingName);
    const row = f.rows.find((r) => r.id === id);
    fault(f.label === 'AVVIO MODELLO', 'label ' + f.label);
    fault(STARTING_TEXTS.includes(f.status), 'status ' + f.status);
    fault(f.bar, 'no bar');
    fault(!row || (row.state === 'Avvio in corso…' && row.button === 'Avvia'), 'row ' + JSON.stringify(row));
    fault(f.rows.every((r) => r.disabled && r.button !== 'Attivo' && !r.state.startsWith('In esecuzione')), 'a row runs or acts');
    fault(f.menu.every((e) => e.badge !== 'ATTIVO' && e.meta !== 'In esecuzione · verificato'), 'a menu entry runs');
    fault(f.menu.every((e) => (e.id === id) === (e.checked === 'true')), 'menu checks another entry');
    fault(f.menu.find((e) => e.id === id)?.meta === 'Avvio in corso…', 'menu entry does not start');
    const wait = 'Avvio di ' + startingName + ' in corso: l’analisi attende che il modello sia pronto.';
    fault(f.review.every((b) => b.disabled && b.title === wait), 'review ' + JSON.stringify(f.review));
  } else {
    fault(!STARTING_TEXTS.includes(f.status), 'status ' + f.status);
    fault(f.rows.every((r) => r.state !== 'Avvio in corso…'), 'a row starts');
    fault(f.menu.every((e) => e.meta !== 'Avvio in corso…'), 'a menu entry starts');
    fault(f.review.every((b) => b.title === ''), 'review waits');
    const running = f.rows.filter((r) => r.state.startsWith('In esecuzione'));
    if (f.label === 'PRONTO') {
      const id = Object.keys(NAMES).find((k) => NAMES[k] === f.header);
      fault(running.length === 1 && running[0].id === id && running[0].button === 'Attivo', 'rows run ' + JSON.stringify(running));
      fault(f.menu.every((e) => (e.id === id) === (e.badge === 'ATTIVO' && e.checked === 'true')), 'menu ' + JSON.stringify(f.menu));
    }
  }
  return faults;
}

// The frames of one start of `name`: some before it, then only frames that tell of the start, then
// only frames after it; every frame agrees with itself; the last one has the values of `last`.
export function assertOneStart(frames, name, last) {
  for (const f of frames) assert.deepEqual(frameFaults(f), [], JSON.stringify(f));
  const starting = frames.map((f) => f.header === 'Avvio di ' + name + '…');
  const first = starting.indexOf(true);
  assert.ok(first >= 0, 'no frame tells of the start of ' + name);
  const end = starting.indexOf(false, first);
  assert.ok(end > first && !starting.slice(end).includes(true), 'the start is told twice: ' + starting.join(''));
  assert.ok(frames.slice(first, end).some((f) => f.label === 'AVVIO MODELLO'), 'the frames of the start');
  assert.deepEqual({ ...frames.at(-1), ...last }, frames.at(-1));
}
