import { describe, it, expect, vi } from 'vitest';
import { progressView, modelRow } from '../../web/src/ui/modals/model-manager.js';
import { effectiveTheme, nextTheme, normalizeTheme } from '../../web/src/ui/theme.js';
import { openLinkFromClick } from '../../web/src/ui/links.js';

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
});

describe('theme', () => {
  it.each([
    ['system', 'light'],
    ['light', 'dark'],
    ['dark', 'system'],
    ['rosa', 'light'],
    [null, 'light'],
  ])('after %s comes %s', (pref, next) => expect(nextTheme(pref)).toBe(next));

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
    ['blu', true, 'dark'],
  ])('%s with a dark system is %s → %s', (pref, dark, effective) => {
    expect(effectiveTheme(pref, dark)).toBe(effective);
  });
  it('counts anything else as system', () => expect(normalizeTheme('DARK')).toBe('system'));
});

describe('openLinkFromClick', () => {
  function click(href) {
    const a = href === null ? null : { getAttribute: () => href };
    const target = Object.create(globalThis.Element?.prototype ?? Object.prototype);
    target.closest = () => a;
    return { target, preventDefault: vi.fn() };
  }
  function opener(native, failure = null) {
    return {
      isNative: () => native,
      openNative: vi.fn(async () => {
        if (failure) throw new Error(failure);
      }),
      openBrowser: vi.fn(),
      onError: vi.fn(),
    };
  }
  globalThis.Element ??= class {};

  it('opens a safe link in the desktop app through the back end, normalised', async () => {
    const o = opener(true);
    const e = click(' HTTPS://Example.org:443 ');
    expect(await openLinkFromClick(e, o)).toBe(true);
    expect(e.preventDefault).toHaveBeenCalled();
    expect(o.openNative).toHaveBeenCalledWith('https://example.org/');
    expect(o.openBrowser).not.toHaveBeenCalled();
  });

  it('opens a new browser window outside the app, and swallows unsafe targets', async () => {
    const o = opener(false);
    await openLinkFromClick(click('http://example.org/a'), o);
    expect(o.openBrowser).toHaveBeenCalledWith('http://example.org/a');
    for (const href of ['javascript:alert(1)', 'https://u:p@example.org', '#sezione']) {
      const e = click(href);
      expect(await openLinkFromClick(e, o)).toBe(true);
      expect(e.preventDefault).toHaveBeenCalled();
    }
    expect(o.openBrowser).toHaveBeenCalledTimes(1);
  });

  it('reports a failure to open, and leaves clicks outside links alone', async () => {
    const o = opener(true, 'nessun browser');
    await openLinkFromClick(click('https://example.org'), o);
    expect(o.onError).toHaveBeenCalledWith(new Error('nessun browser'));
    const e = click(null);
    expect(await openLinkFromClick(e, o)).toBe(false);
    expect(e.preventDefault).not.toHaveBeenCalled();
  });
});
