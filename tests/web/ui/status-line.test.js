import { describe, it, expect } from 'vitest';
import { createStatusLine } from '../../../web/src/ui/status-line.js';

// A status line on a fake clock: `at(ms)` runs what is due by then and answers the texts shown.
function line() {
  const node = { textContent: '' };
  let clock = 0;
  let due = null;
  const shown = [];
  const status = createStatusLine(node, {
    holdMs: 1000,
    now: () => clock,
    schedule: (fn, ms) => (due = { fn, at: clock + ms }),
    cancel: () => (due = null),
  });
  const record = () => {
    if (shown.at(-1) !== node.textContent) shown.push(node.textContent);
  };
  return {
    status,
    shown,
    set(text, options) {
      status.set(text, options);
      record();
    },
    now(text, options) {
      status.now(text, options);
      record();
    },
    at(ms) {
      while (due && due.at <= ms) {
        clock = due.at;
        const { fn } = due;
        due = null;
        fn();
        record();
      }
      clock = ms;
      return node.textContent;
    },
  };
}

describe('status line', () => {
  it('shows texts that follow each other in the same tick one after another, each for the hold', () => {
    const l = line();
    l.set('Verifica integrità SHA-256...');
    l.set('Download verificato. Aggiornamento stato...');
    l.set('Modello pronto · chat collegata.');
    expect(l.at(999)).toBe('Verifica integrità SHA-256...');
    expect(l.at(1000)).toBe('Download verificato. Aggiornamento stato...');
    expect(l.at(5000)).toBe('Modello pronto · chat collegata.');
    expect(l.shown).toEqual(['Verifica integrità SHA-256...', 'Download verificato. Aggiornamento stato...', 'Modello pronto · chat collegata.']);
  });

  it('lets a newer passing text replace one still waiting, and never holds a passing text', () => {
    const l = line();
    l.set('Preparazione download...');
    l.set('Download 10.0%', { passing: true });
    l.set('Download 20.0%', { passing: true });
    l.set('Download 30.0%', { passing: true });
    expect(l.at(1000)).toBe('Download 30.0%');
    l.set('Verifica integrità SHA-256...');
    expect(l.at(1000)).toBe('Verifica integrità SHA-256...');
    expect(l.shown).toEqual(['Preparazione download...', 'Download 30.0%', 'Verifica integrità SHA-256...']);
  });

  it('shows the answer to an action at once, dropping what waited', () => {
    const l = line();
    l.set('Seleziona un modello da installare o avviare.');
    l.set('Impossibile verificare i modelli: x');
    l.now('Avvio e caricamento del modello...', { passing: true });
    expect(l.at(0)).toBe('Avvio e caricamento del modello...');
    l.set('Modello pronto · chat collegata.');
    expect(l.at(0)).toBe('Modello pronto · chat collegata.');
    expect(l.at(10000)).toBe('Modello pronto · chat collegata.');
    expect(l.shown).not.toContain('Impossibile verificare i modelli: x');
  });
});
