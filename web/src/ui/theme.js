// Light, dark or system colours.
const LABELS = { dark: '☾', light: '☀', system: '◐' };
const TOASTS = { system: 'Tema di sistema', light: 'Tema chiaro', dark: 'Tema scuro' };
const NEXT = { system: 'light', light: 'dark', dark: 'system' };

export function createTheme(app) {
  const media = window.matchMedia?.('(prefers-color-scheme: dark)');
  function apply(preference) {
    const pref = ['light', 'dark', 'system'].includes(preference) ? preference : 'system';
    const effective = pref === 'system' ? (media?.matches ? 'dark' : 'light') : pref;
    const root = document.documentElement;
    root.setAttribute('data-theme', effective);
    root.dataset.themePreference = pref;
    app.storage.preferences.setTheme(pref);
    for (const b of document.querySelectorAll('[data-theme-choice]')) {
      const on = b.dataset.themeChoice === pref;
      b.classList.toggle('active', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    document.getElementById('themeBtn').textContent = LABELS[pref];
    return pref;
  }
  function cycle() {
    const next = NEXT[app.storage.preferences.getTheme()] ?? 'light';
    apply(next);
    app.toast(TOASTS[next]);
  }
  function start() {
    apply(app.storage.preferences.getTheme());
    media?.addEventListener?.('change', () => {
      if (app.storage.preferences.getTheme() === 'system') apply('system');
    });
    document.getElementById('themeBtn').addEventListener('click', cycle);
  }
  return { apply, cycle, start };
}
