// Read-only file-system access, limited by the shell to the application's folders and the folders
// the user picked. Refusals reject with "forbidden path: <path>".
import { invoke } from './core.js';

/** Lists a directory: [{name, isDirectory, isFile, isSymlink}], in the order the system gives. */
export function readDir(path) {
  return invoke('fs.read_dir', { path });
}

/** Reads a whole file as UTF-8 text (invalid sequences replaced, a leading BOM dropped). */
export function readTextFile(path) {
  return invoke('fs.read_text_file', { path });
}

/** Reads a whole file as bytes. */
export async function readFile(path) {
  const b64 = await invoke('fs.read_file', { path });
  const bin = atob(b64);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

/** True when the path exists (and lies inside the allowed folders). */
export function exists(path) {
  return invoke('fs.exists', { path });
}
