// Light, dark or system colours. "system" follows the colour scheme the system prefers (in the
// desktop window, the GTK theme's) and changes with it.
const LABELS = { dark: '☾', light: '☀', system: '◐' };
const TOASTS = { system: 'Tema di sistema', light: 'Tema chiaro', dark: 'Tema scuro' };
const NEXT = { system: 'light', light: 'dark', dark: 'system' };

const THEMES = ['light', 'dark', 'system'];
export const normalizeTheme = (preference) => (THEMES.includes(preference) ? preference : 'system');
export const effectiveTheme = (preference, systemDark) => {
  const pref = normalizeTheme(preference);
  return pref === 'system' ? (systemDark ? 'dark' : 'light') : pref;
};
export const nextTheme = (preference) => NEXT[normalizeTheme(preference)];

// preferences: the page's stored preferences (getTheme, setTheme); toast(text).
export function createTheme(
  { preferences, toast },
  { doc = document, media = window.matchMedia?.('(prefers-color-scheme: dark)') } = {},
) {
  function applyTheme(preference) {
    const pref = normalizeTheme(preference);
    const root = doc.documentElement;
    root.setAttribute('data-theme', effectiveTheme(pref, !!media?.matches));
    root.dataset.themePreference = pref;
    preferences.setTheme(pref);
    for (const b of doc.querySelectorAll('button[data-theme]')) {
      const on = b.dataset.theme === pref;
      b.classList.toggle('active', on);
      b.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    doc.getElementById('themeBtn').textContent = LABELS[pref];
    return pref;
  }
  function choose(preference) {
    const pref = applyTheme(preference);
    toast(TOASTS[pref]);
  }
  function cycleTheme() {
    choose(nextTheme(preferences.getTheme()));
  }
  function start() {
    applyTheme(preferences.getTheme());
    media?.addEventListener?.('change', () => {
      if (preferences.getTheme() === 'system') applyTheme('system');
    });
    doc.getElementById('themeBtn').addEventListener('click', cycleTheme);
    for (const b of doc.querySelectorAll('button[data-theme]')) {
      b.addEventListener('click', () => choose(b.dataset.theme));
    }
  }
  return { applyTheme, cycleTheme, start };
}
