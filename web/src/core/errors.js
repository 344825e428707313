// The text of a failure, for the user and the log. A failure that crosses the shell's bridge is an
// Error (a `ShellError`) like the page's own; what else a promise may reject with is shown as text.
export function errorMessage(err) {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof err.message === 'string') return err.message;
  return err === undefined || err === null ? '' : String(err);
}
