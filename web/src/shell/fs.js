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

/**
 * Reads several whole files as readTextFile does, in one request: per path its text, or null for a
 * file left out (one that cannot be read, or past the request's share of text), which readTextFile
 * then reads, or refuses, by itself.
 */
export async function readTextFiles(paths) {
  const text = String(await invoke('fs.read_text_files', { paths }));
  const end = text.indexOf('\n');
  const lengths = JSON.parse(end < 0 ? text : text.slice(0, end));
  let at = end + 1;
  return lengths.map((length) => {
    if (typeof length !== 'number') return null;
    const read = text.slice(at, at + length);
    at += length;
    return read;
  });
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
