// Operating-system facts, injected by the shell before the page runs: synchronous.

function os() {
  const b = typeof window !== 'undefined' ? window.__TESSARY__ : undefined;
  if (!b) throw new Error('Interfacce native non disponibili nel browser');
  return b.os;
}

export const platform = () => os().platform;
export const version = () => os().version;
export const arch = () => os().arch;
export const type = () => os().type;
export const family = () => os().family;
export const locale = () => os().locale;
export const exeExtension = () => os().exeExtension;
