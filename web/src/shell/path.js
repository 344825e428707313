// Path operations as the shell's path module does them ("plugin:path|join"), computed in the page:
// the rules are plain text rules, so asking the shell would only cost a round trip per path. The
// end-to-end tests hold this against the shell's own answers.

/**
 * Joins path parts as the shell does: empty parts are skipped, a part starting with "/" starts
 * over, and the result has no empty or "." components ("/" alone for the root, "." for nothing).
 */
export function join(...paths) {
  let joined = '';
  for (const part of paths) {
    const p = String(part);
    if (p === '') continue;
    joined = p.startsWith('/') || joined === '' ? p : joined + '/' + p;
  }
  const absolute = joined.startsWith('/');
  let out = '';
  for (const c of joined.split('/')) {
    if (c === '' || c === '.') continue;
    if (out !== '' && out !== '/') out += '/';
    else if (out === '' && absolute) out = '/';
    out += c;
  }
  if (out === '') return absolute ? '/' : '.';
  return out;
}
