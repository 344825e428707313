// The shell's IPC: one command by name with one argument object. Resolves with the reply value and
// rejects with the shell's or the command's error message string itself.

function bridge() {
  return typeof window !== 'undefined' ? window.__TESSARY__ : undefined;
}

/** True when the page runs inside the desktop shell (its injected globals exist). */
export function isShell() {
  return bridge() !== undefined;
}

/** Calls one command; `args` is a plain object with camelCase keys. */
export function invoke(cmd, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject('Interfacce native non disponibili nel browser');
  return b.invoke(cmd, args);
}
