import { describe, it, expect, vi } from 'vitest';
import { safeExternalUrl, openLinkFromClick } from '../../../web/src/ui/links.js';

describe('safeExternalUrl', () => {
  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['  HTTP://Example.org ', 'http://example.org/'],
    ['javascript:alert(1)', null],
    ['https://user:pw@example.org/', null],
    ['ftp://example.org', null],
    ['http://', null],
    [' HTTPS://Example.ORG:443/a b ', 'https://example.org/a%20b'],
    ['https://example.org', 'https://example.org/'],
    ['https://user@example.org/', null],
    ['https://:pw@example.org/', null],
    ['mailto:a@example.org', null],
    ['file:///etc/passwd', null],
    ['example.org', null],
    ['', null],
  ])('safeExternalUrl(%j)', (url, out) => expect(safeExternalUrl(url)).toBe(out));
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
