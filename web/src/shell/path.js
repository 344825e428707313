// Path operations done by the shell, so separators and normalisation match its file-system module.
import { invoke } from './core.js';

/** Joins path parts the way the shell's file-system module expects them. */
export function join(...paths) {
  return invoke('path.join', { paths });
}
