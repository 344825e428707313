// Links inside answers and the manual never navigate the page: web links open outside it.
export function safeExternalUrl(target) {
  const text = String(target ?? '').trim();
  if (!/^https?:\/\//i.test(text)) return null;
  try {
    const url = new URL(text);
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname || url.username || url.password) return null;
    return url.href;
  } catch {
    return null;
  }
}

export function createLinkOpener(app) {
  return async function openLinkFromClick(event) {
    const a = event.target instanceof Element ? event.target.closest('a[href]') : null;
    if (!a) return;
    const href = a.getAttribute('href');
    if (href.startsWith('#')) {
      event.preventDefault();
      return;
    }
    event.preventDefault();
    const url = safeExternalUrl(href);
    if (!url) return;
    try {
      if (app.bridge.isNative()) await app.bridge.openExternalLink(url);
      else window.open(url, '_blank', 'noopener,noreferrer');
    } catch (err) {
      app.toast(String(err?.message ?? err));
    }
  };
}
