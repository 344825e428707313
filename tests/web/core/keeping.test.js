import { describe, it, expect, vi } from 'vitest';
import { createHash } from 'node:crypto';
import { CHECK_DELAYS_MS, NOT_KEPT, createKeeping, startMessage, unitsDigest } from '../../../web/src/core/keeping.js';

const KEY = 'tessary-chat-conversations-v1';
const utf16Digest = (text) => createHash('sha256').update(Buffer.from(text, 'utf16le')).digest('hex');

describe('unitsDigest', () => {
  // The shell hashes the web view's stored bytes: UTF-16 code units, lone surrogates included.
  it.each([
    ['an empty text', ''],
    ['plain ASCII', '[{"id":"chat-1"}]'],
    ['accents and typographic quotes', 'Perché “penali”? È già così.'],
    ['a surrogate pair', 'risposta 📄 fine'],
    ['a lone surrogate', 'a\uD800b'],
  ])('hashes %s as the stored UTF-16 bytes', async (_n, text) => {
    expect(await unitsDigest(text)).toBe(utf16Digest(text));
  });

  it('hashes a long text in slices, pausing between them, to the same digest', async () => {
    const text = 'Perché 📄 '.repeat(100000);
    const pause = vi.fn(async () => {});
    expect(await unitsDigest(text, { pause })).toBe(utf16Digest(text));
    expect(pause).toHaveBeenCalledTimes(Math.ceil(text.length / (1 << 18)) - 1);
  });
});

// A keeping whose waits resolve at once and whose disk answers from `disk` (key -> text or an Error).
function keeping(disk = new Map(), options = {}) {
  const toast = vi.fn();
  const log = { error: vi.fn() };
  const waits = [];
  const storedDigest = vi.fn(async (key) => {
    const held = disk.get(key);
    if (held instanceof Error) throw held;
    return held === undefined ? null : utf16Digest(held);
  });
  const k = createKeeping({ digestOf: async (text) => utf16Digest(text), storedDigest, wait: async (ms) => waits.push(ms), toast, log, ...options });
  return { k, toast, log, waits, storedDigest, disk };
}

describe('createKeeping', () => {
  it('says nothing while what was saved is what the disk holds, once the web view has written it', async () => {
    const { k, toast, storedDigest, disk } = keeping();
    // The web view writes between the first and the second look.
    storedDigest.mockImplementationOnce(async () => {
      disk.set(KEY, '[1]');
      return null;
    });
    await k.saved(KEY, '[1]');
    expect(storedDigest).toHaveBeenCalledTimes(2);
    expect(toast).not.toHaveBeenCalled();
    expect(k.notKept).toBe(false);
  });

  it('tells once per episode that saves are not kept, and starts a new episode after a kept save', async () => {
    const { k, toast, waits, disk } = keeping(new Map([[KEY, '[old]']]));
    await k.saved(KEY, '[old, q1]');
    expect(waits).toEqual(CHECK_DELAYS_MS);
    expect(toast.mock.calls).toEqual([[NOT_KEPT]]);
    expect(k.notKept).toBe(true);
    // Further saves in the same episode: no new notice, for this key or another.
    await k.saved(KEY, '[old, q1, a1]');
    await k.saved('tessary-chat-knowledge-v1', '[]');
    expect(toast).toHaveBeenCalledTimes(1);
    // Space again: the next save is kept and the episode ends; a later failure is a new episode.
    disk.set(KEY, '[old, q1, a1, q2]');
    await k.saved(KEY, '[old, q1, a1, q2]');
    expect(k.notKept).toBe(false);
    await k.saved(KEY, '[old, q1, a1, q2, a2]');
    expect(toast.mock.calls).toEqual([[NOT_KEPT], [NOT_KEPT]]);
  });

  it('counts a disk that cannot be read as not kept, and logs why', async () => {
    const failure = new Error('Archivio locale non leggibile: disk I/O error');
    const { k, toast, log } = keeping(new Map([[KEY, failure]]));
    await k.saved(KEY, '[1]');
    expect(toast).toHaveBeenCalledWith(NOT_KEPT);
    expect(log.error).toHaveBeenCalledWith('Salvataggio non conservato su disco:', KEY, failure);
  });

  it('checks only the latest save of a key: an earlier one gives way before it is even hashed', async () => {
    const resumes = [];
    const digestOf = vi.fn(async (text) => utf16Digest(text));
    const { k, toast, disk } = keeping(new Map(), { digestOf, wait: () => new Promise((resolve) => resumes.push(resolve)) });
    const first = k.saved(KEY, '[1]');
    await vi.waitFor(() => expect(resumes).toHaveLength(1));
    const second = k.saved(KEY, '[1, 2]');
    await vi.waitFor(() => expect(resumes).toHaveLength(2));
    disk.set(KEY, '[1, 2]');
    resumes[0]();
    await first;
    resumes[1]();
    await second;
    expect(toast).not.toHaveBeenCalled();
    expect(digestOf.mock.calls).toEqual([['[1, 2]']]);
  });

  it('makes a session whose data directory takes no writes one episode, announced at start and never checked', async () => {
    const { k, toast, storedDigest } = keeping();
    const message = k.start({ problems: [{ place: 'profile', path: '/home/u/.local/share/app.tessary.local/EBWebView', kind: 'full', detail: 'x' }] });
    expect(message).toMatch(/^Spazio esaurito per la cartella dei dati \(\/home\/u\/.local\/share\/app.tessary.local\/EBWebView\)/);
    expect(k.notKept).toBe(true);
    await k.saved(KEY, '[1]');
    expect(storedDigest).not.toHaveBeenCalled();
    expect(toast).not.toHaveBeenCalled();
    // A knowledge cache alone that takes no writes leaves the checks of the page's storage on.
    const other = keeping(new Map([[KEY, '[1]']]));
    expect(other.k.start({ problems: [{ place: 'knowledge-cache', path: '/d/knowledge-cache', kind: 'read-only', detail: '' }] })).toMatch(/^La cache Knowledge/);
    await other.k.saved(KEY, '[1]');
    expect(other.storedDigest).toHaveBeenCalled();
    expect(other.k.notKept).toBe(false);
  });
});

describe('startMessage', () => {
  const profile = (kind, detail = '') => ({ place: 'profile', path: '/d/app.tessary.local/EBWebView', kind, detail });
  const cache = (kind, detail = '') => ({ place: 'knowledge-cache', path: '/d/app.tessary.local/knowledge-cache', kind, detail });
  const KEEP = 'le conversazioni salvate restano consultabili, ma nulla di questa sessione verrà conservato.';
  const INDEX = 'le letture di DOCX, PDF e fogli di calcolo non vengono conservate e i documenti nuovi potrebbero non essere indicizzati; i file di testo sono indicizzati normalmente.';

  it.each([
    ['nothing', [], null],
    ['a read-only data directory', [profile('read-only', 'Read-only file system (os error 30)')], `La cartella dei dati è di sola lettura (/d/app.tessary.local/EBWebView): ${KEEP}`],
    ['a full knowledge cache', [cache('full')], `Spazio esaurito per la cache Knowledge (/d/app.tessary.local/knowledge-cache): ${INDEX}`],
    ['another cause, with its text', [cache('other', 'Permission denied (os error 13)')], `La cache Knowledge non accetta scritture (/d/app.tessary.local/knowledge-cache: Permission denied (os error 13)): ${INDEX}`],
    [
      'a whole data directory, named once',
      [cache('read-only'), profile('read-only')],
      'La cartella dei dati è di sola lettura (/d/app.tessary.local): le conversazioni salvate restano consultabili, ma nulla di questa sessione verrà conservato, né le letture di DOCX, PDF e fogli di calcolo.',
    ],
    [
      'both places for different causes, the data directory first',
      [cache('read-only'), profile('full')],
      `Spazio esaurito per la cartella dei dati (/d/app.tessary.local/EBWebView): ${KEEP} La cache Knowledge è di sola lettura (/d/app.tessary.local/knowledge-cache): ${INDEX}`,
    ],
    ['a place it does not know', [{ place: 'models', path: '/x', kind: 'full' }], null],
  ])('says what is wrong and where for %s', (_n, problems, message) => {
    expect(startMessage({ problems })).toBe(message);
  });

  it('does not promise what is stored when not even a copy of it could be shown', () => {
    expect(startMessage({ problems: [cache('full'), profile('full')], storedShown: false })).toBe(
      `Spazio esaurito per la cartella dei dati (/d/app.tessary.local/EBWebView): le conversazioni salvate non possono essere mostrate e nulla di questa sessione verrà conservato. Spazio esaurito per la cache Knowledge (/d/app.tessary.local/knowledge-cache): ${INDEX}`,
    );
  });
});
