// The shell's IPC: one command by name with one argument object. Resolves with the reply value and
// rejects with a `ShellError` carrying the shell's or the command's message.

function bridge() {
  return typeof window !== 'undefined' ? window.__TESSARY__ : undefined;
}

const NO_SHELL = 'Interfacce native non disponibili nel browser';

// Every failure that crosses the bridge has this one shape, whatever the shell rejected with (its
// text, or an Error of the injected script): the message the user may be shown and the command.
export class ShellError extends Error {
  constructor(message, command = null) {
    super(message);
    this.name = 'ShellError';
    this.command = command;
  }
}

function shellError(failure, command) {
  if (failure instanceof ShellError) return failure;
  const message = failure instanceof Error ? failure.message : String(failure ?? '');
  return new ShellError(message, command);
}

/** True when the page runs inside the desktop shell (its injected globals exist). */
export function isShell() {
  return bridge() !== undefined;
}

/** Calls one command; `args` is a plain object with camelCase keys. */
export async function invoke(cmd, args = {}) {
  const b = bridge();
  if (!b) throw new ShellError(NO_SHELL, cmd);
  try {
    return await b.invoke(cmd, args);
  } catch (failure) {
    throw shellError(failure, cmd);
  }
}
