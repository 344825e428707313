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

  it('answers, for each text asked for, whether it was shown or replaced while it waited', async () => {
    const l = line();
    const held = l.status.set('Download verificato. Aggiornamento stato...');
    const next = l.status.set('Modello verificato. Avvio e caricamento...');
    const passing = l.status.set('Download 10.0%', { passing: true });
    const replacing = l.status.set('Download 20.0%', { passing: true });
    expect(await held).toBe(true);
    expect(await passing).toBe(false);
    l.at(999);
    l.now('Avvio non riuscito: x');
    expect(await next).toBe(false);
    expect(await replacing).toBe(false);
    expect(l.at(5000)).toBe('Avvio non riuscito: x');
  });

  it('answers a held text only once it shows, so that what it announces starts with it', async () => {
    const l = line();
    l.set('Download verificato. Aggiornamento stato...');
    let shown = false;
    const next = l.status.set('Modello verificato. Avvio e caricamento...').then((v) => (shown = v));
    l.at(999);
    await Promise.resolve();
    expect(shown).toBe(false);
    l.at(1000);
    expect(await next).toBe(true);
  });
});
