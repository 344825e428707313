// Links inside answers and the manual never navigate the page: plain web links open outside it (the
// desktop app hands them to the system's browser), anything else is swallowed. The feedback link.
export function safeExternalUrl(target) {
  const text = String(target ?? '').trim();
  if (!/^https?:\/\//i.test(text)) return null;
  try {
    const url = new URL(text);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    if (!url.hostname || url.username || url.password) return null;
    return url.href;
  } catch {
    return null;
  }
}

// opener: {isNative(), openNative(url), openBrowser(url), onError(err)}. Answers whether the click was
// on a link (and so handled).
export async function openLinkFromClick(event, opener) {
  const a = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!a) return false;
  event.preventDefault();
  const url = safeExternalUrl(a.getAttribute('href'));
  if (!url) return true;
  try {
    if (opener.isNative()) await opener.openNative(url);
    else opener.openBrowser(url);
  } catch (err) {
    opener.onError(err);
  }
  return true;
}

// bridge: isNative, openExternalLink, openFeedbackPage; toast(text); log.
export function createLinkOpener({ bridge, toast, log = console }, win = window) {
  const opener = {
    isNative: () => bridge.isNative(),
    openNative: (url) => bridge.openExternalLink(url),
    openBrowser: (url) => win.open(url, '_blank', 'noopener,noreferrer'),
    onError: (err) => {
      log.error('Apertura link esterno non riuscita:', err);
      toast('Impossibile aprire il collegamento esterno');
    },
  };
  return (event) => openLinkFromClick(event, opener);
}

// In a browser the feedback link is an ordinary link to the page; in the desktop app the back end
// opens that page in the system's browser.
export function attachFeedbackLink({ bridge, toast, log = console }, link) {
  link.addEventListener('click', async (event) => {
    if (!bridge.isNative()) return;
    event.preventDefault();
    try {
      await bridge.openFeedbackPage();
    } catch (err) {
      log.error('Apertura feedback non riuscita:', err);
      toast('Apri la pagina di feedback nel browser: ' + link.href);
    }
  });
}
