// Application-wide events sent by the back end ("model-download-progress", ...).
import { ShellError } from './core.js';

/** Calls `handler({event, payload})` for each event named `name`; resolves to the unlisten function. */
export async function listen(name, handler) {
  const b = typeof window !== 'undefined' ? window.__TESSARY__ : undefined;
  if (!b) throw new ShellError('Interfacce native non disponibili nel browser');
  if (typeof handler !== 'function') throw new TypeError('handler must be a function');
  const id = b.listen(String(name), handler);
  return () => b.unlisten(id);
}
