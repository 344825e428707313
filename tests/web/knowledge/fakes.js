// A fake of the shell's file-system, path and IPC modules for the folder walk and the indexer.
// The tree is a nested object: a string is a text file, an object a directory, {link: true} a
// symbolic link, {special: true} neither file nor directory, {unreadable: message} a directory that
// cannot be listed, and {file: true} a file whose content the fake back end knows.

export const SHA_A = 'a'.repeat(64);
export const SHA_B = 'b'.repeat(64);

export function fakeShell(tree, backend = {}) {
  const calls = [];
  const lookup = (path) => {
    const parts = path.split('/').filter(Boolean);
    let node = tree;
    for (const p of parts.slice(1)) {
      if (!node || typeof node !== 'object' || !(p in node)) throw `forbidden path: ${path}`;
      node = node[p];
    }
    return node;
  };
  const readDir = async (path) => {
    calls.push(['readDir', path]);
    const node = lookup(path);
    if (node && node.unreadable) throw node.unreadable;
    return Object.entries(node).map(([name, v]) => {
      // Strings are files; test the markers on objects only (strings have a `link` method).
      const o = typeof v === 'object' ? v : {};
      return {
        name,
        isDirectory: typeof v === 'object' && !o.link && !o.special && !o.file,
        isFile: typeof v === 'string' || !!o.file,
        isSymlink: !!o.link,
      };
    });
  };
  const join = async (dir, name) => dir.replace(/\/+$/, '') + '/' + name;
  const readTextFile = async (path) => {
    calls.push(['readTextFile', path]);
    const node = lookup(path);
    if (node && node.tooLarge) throw `file too large: ${path}`;
    return node;
  };
  // Several files in one request, as the shell's module answers it (handed out apart from the
  // shell, for the walks that read so): a file it cannot read is left out (null), for the walk to
  // read on its own.
  const readTextFiles = async (paths) => {
    calls.push(['readTextFiles', paths]);
    return paths.map((path) => {
      try {
        const node = lookup(path);
        return typeof node === 'string' ? node : null;
      } catch {
        return null;
      }
    });
  };
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    const handler = backend[cmd];
    if (!handler) throw `Command ${cmd} not found`;
    return handler(args);
  };
  return { shell: { readDir, join, readTextFile, invoke }, calls, readTextFiles };
}

// Root of every fake tree: the walk starts at "/root".
export const ROOT = '/root';
