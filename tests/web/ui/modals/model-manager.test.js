import { describe, it, expect } from 'vitest';
import { progressView, modelRow } from '../../../../web/src/ui/modals/model-manager.js';

describe('download progress', () => {
  const ev = (phase, downloadedBytes = 0, totalBytes = null) => ({ modelId: 'm', phase, downloadedBytes, totalBytes });
  it.each([
    [ev('downloading', 0, 16777216), { text: 'Download 0.0% · 0.0 / 16.0 MiB', percent: 0 }],
    [ev('downloading', 5452595, 16777216), { text: 'Download 32.5% · 5.2 / 16.0 MiB', percent: 32.5 }],
    [ev('downloading', 20971520, 16777216), { text: 'Download 100.0% · 20.0 / 16.0 MiB', percent: 100 }],
    [ev('downloading', 3250000, null), { text: 'Download: 3.1 MiB', percent: null }],
    [ev('downloading', 3250000, 0), { text: 'Download: 3.1 MiB', percent: null }],
    [ev('verifying', 16777216, 16777216), { text: 'Verifica integrità SHA-256...', percent: null }],
    [ev('installed'), { text: 'Download verificato. Aggiornamento stato...', percent: 100 }],
    [ev('cancelled'), { text: 'Download annullato.', percent: null }],
    [ev('error'), { text: 'Errore durante il download.', percent: null }],
    [ev('other'), null],
  ])('%j', (event, view) => {
    const got = progressView(event);
    if (view?.percent) expect(got.percent).toBeCloseTo(view.percent, 1);
    expect(got && { ...got, percent: view?.percent }).toEqual(view);
  });
});

describe('model rows', () => {
  const running = { status: 'process_started', verifiedModelId: 'a' };
  const stopped = { status: 'stopped', verifiedModelId: null };
  it.each([
    [{ id: 'a', installed: true, filePresent: true }, running, 'a', 'In esecuzione · Ultimo utilizzato', 'Attivo'],
    [{ id: 'a', installed: true, filePresent: true }, running, 'b', 'In esecuzione', 'Attivo'],
    [{ id: 'a', installed: true, filePresent: true }, stopped, 'a', 'Installato e verificato · Ultimo utilizzato', 'Avvia'],
    [{ id: 'a', installed: true, filePresent: true }, stopped, 'b', 'Installato e verificato', 'Avvia'],
    [{ id: 'a', installed: false, filePresent: true }, stopped, 'a', 'Checksum errato · reinstalla', 'Reinstalla'],
    [{ id: 'a', installed: false, filePresent: false }, stopped, 'a', 'Non installato', 'Installa'],
    [{ id: 'a', installed: true, filePresent: true }, { status: 'stopping', verifiedModelId: 'a' }, null, 'Installato e verificato', 'Avvia'],
  ])('%j with %j', (model, status, lastUsed, state, action) => {
    expect(modelRow(model, status, lastUsed)).toMatchObject({ state, action });
  });

  // The back end reports the new process while it loads, and the old one until its stop: neither
  // is running for the rows while the start goes on.
  const runningB = { status: 'process_started', verifiedModelId: 'b' };
  it.each([
    ['the model being started', { id: 'a', installed: true, filePresent: true }, stopped, 'a', 'Avvio in corso…', 'Avvia'],
    ['the model being started, already reported', { id: 'a', installed: true, filePresent: true }, running, null, 'Avvio in corso…', 'Avvia'],
    ['the last one used, being started', { id: 'a', installed: true, filePresent: true }, stopped, 'a', 'Avvio in corso…', 'Avvia'],
    ['another model', { id: 'b', installed: true, filePresent: true }, stopped, null, 'Installato e verificato', 'Avvia'],
    ['the model in use until now', { id: 'b', installed: true, filePresent: true }, runningB, 'b', 'Installato e verificato · Ultimo utilizzato', 'Avvia'],
    ['a model not installed', { id: 'c', installed: false, filePresent: false }, runningB, null, 'Non installato', 'Installa'],
  ])('while "a" is being started: %s', (_name, model, status, lastUsed, state, action) => {
    expect(modelRow(model, status, lastUsed, 'a')).toMatchObject({ state, action, running: false });
  });
});
