// Native file and folder dialogs.
import { invoke } from './core.js';

/**
 * Opens the picker. Options: {title, directory, multiple, recursive, defaultPath}. Resolves with the
 * chosen path, or null when the user cancels. A chosen folder is readable by the fs module at once
 * (with everything below it when `recursive` is true, its direct entries otherwise) and after restarts.
 */
export function open(options = {}) {
  return invoke('dialog.open', { options });
}
