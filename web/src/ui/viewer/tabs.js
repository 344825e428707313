// A tab bar with the usual keyboard pattern: the selected tab is the only Tab stop, the arrow keys
// move to the previous or next shown tab with wrap-around, Home and End to the ends; moving
// selects.
import { el } from '../dom.js';

/**
 * Builds the tabs into `bar`. `tabs` is a list of {name, label, panel}; `onSelect(name)` runs after
 * a tab has been selected by the user or by `select`.
 */
export function createTabs(bar, tabs, onSelect) {
  const buttons = new Map();
  let shown = tabs.map((t) => t.name);
  let selected = null;

  for (const t of tabs) {
    const id = 'dvTab-' + t.name;
    const button = el('button', {
      id,
      class: 'tab',
      type: 'button',
      role: 'tab',
      'aria-selected': 'false',
      'aria-controls': t.panel.id,
      tabindex: '-1',
    }, t.label);
    t.panel.setAttribute('role', 'tabpanel');
    t.panel.setAttribute('aria-labelledby', id);
    button.addEventListener('click', () => select(t.name));
    button.addEventListener('keydown', (e) => {
      const at = shown.indexOf(t.name);
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: shown.length - 1 }[e.key];
      if (to === undefined || at < 0) return;
      e.preventDefault();
      select(shown[(to + shown.length) % shown.length], { focus: true });
    });
    buttons.set(t.name, { button, panel: t.panel });
    bar.append(button);
  }

  function draw() {
    for (const [name, { button, panel }] of buttons) {
      const visible = shown.includes(name);
      const on = visible && name === selected;
      button.hidden = !visible;
      button.setAttribute('aria-selected', on ? 'true' : 'false');
      button.tabIndex = on ? 0 : -1;
      panel.hidden = !on;
    }
  }

  function select(name, { focus = false, quiet = false } = {}) {
    if (!shown.includes(name)) return;
    selected = name;
    draw();
    if (focus) buttons.get(name).button.focus();
    if (!quiet) onSelect(name);
  }

  return {
    /** Shows only the named tabs, none selected until `select`. */
    show(names) {
      shown = tabs.map((t) => t.name).filter((n) => names.includes(n));
      selected = null;
      draw();
    },
    select,
    selected: () => selected,
    shown: () => [...shown],
  };
}
