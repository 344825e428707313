// Identifiers, source tokens and the OS family word. Pure.

export function createId(prefix, now = Date.now(), random = Math.random()) {
  const part = (Number(random).toString(36).split('.')[1] ?? '').slice(0, 6);
  return prefix + '-' + now + '-' + part;
}

export function sourceTokenFor(name) {
  const base = String(name ?? '')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^A-Za-z0-9_]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return '@' + (base || 'Fonte');
}

export function osFamily(text) {
  const t = String(text ?? '').toLowerCase();
  if (t.includes('mac')) return 'mac';
  if (t.includes('win')) return 'win';
  if (t.includes('linux')) return 'linux';
  return t || 'unknown';
}
