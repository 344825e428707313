// Whether what the page saves is kept. Inside the shell the web view writes the page's local
// storage to disk a moment after the page's write and keeps any failure to itself (a full disk, a
// volume gone read-only): the page's write succeeds, the answer is on screen, and after a restart
// it is gone. The shell can read what the disk holds, so after each save the digest of the saved
// text is compared with the digest of what the disk holds under its key, a few times while the web
// view gets round to writing it. A save that never shows up there is not kept.
//
// One notice per episode: the first save found not kept shows "Errore di salvataggio locale"; only
// a save found kept again ends the episode. When the shell found at start that the data directory
// takes no writes, the whole session is one episode, announced at start (startMessage), and nothing
// is checked.

// The web view writes within about half a second of a change; these waits leave it several times
// that before a save counts as not kept.
export const CHECK_DELAYS_MS = [1000, 1000, 1500, 2000];
export const NOT_KEPT = 'Errore di salvataggio locale';

// Code units copied between two pauses: a few milliseconds of work, so that a history of
// megabytes never holds the page still.
const SLICE = 1 << 18;

// The SHA-256 of a text's UTF-16 code units in the machine's order, as the web view stores them.
// `pause` (awaited between slices of the copy) lets the page run in between.
export async function unitsDigest(text, { subtle = globalThis.crypto?.subtle, pause = null } = {}) {
  const units = new Uint16Array(text.length);
  for (let start = 0; start < text.length; start += SLICE) {
    if (start > 0 && pause) await pause();
    const end = Math.min(text.length, start + SLICE);
    for (let i = start; i < end; i++) units[i] = text.charCodeAt(i);
  }
  const hash = new Uint8Array(await subtle.digest('SHA-256', units));
  let hex = '';
  for (const b of hash) hex += b.toString(16).padStart(2, '0');
  return hex;
}

const SUBJECTS = {
  profile: {
    'read-only': 'La cartella dei dati è di sola lettura',
    full: 'Spazio esaurito per la cartella dei dati',
    other: 'La cartella dei dati non accetta scritture',
  },
  'knowledge-cache': {
    'read-only': 'La cache Knowledge è di sola lettura',
    full: 'Spazio esaurito per la cache Knowledge',
    other: 'La cache Knowledge non accetta scritture',
  },
};
const CONSEQUENCES = {
  profile: 'le conversazioni salvate restano consultabili, ma nulla di questa sessione verrà conservato.',
  hidden: 'le conversazioni salvate non possono essere mostrate e nulla di questa sessione verrà conservato.',
  'knowledge-cache':
    'le letture di DOCX, PDF e fogli di calcolo non vengono conservate e i documenti nuovi potrebbero non essere ' +
    'indicizzati; i file di testo sono indicizzati normalmente.',
  both:
    'le conversazioni salvate restano consultabili, ma nulla di questa sessione verrà conservato, né le letture di ' +
    'DOCX, PDF e fogli di calcolo.',
};

const parentOf = (path) => String(path ?? '').replace(/\/+[^/]*\/*$/, '');

function sentence(subjects, problem, where, consequence) {
  const plain = problem.kind === 'read-only' || problem.kind === 'full';
  const detail = plain || !problem.detail ? '' : ': ' + String(problem.detail);
  return subjects[plain ? problem.kind : 'other'] + ' (' + where + detail + '): ' + consequence;
}

// What is wrong and where, in one notice, for the problems the shell found at start ({problems,
// storedShown}); null when there are none. The data directory comes first: it is what loses the
// user's work. When both places fail alike inside one data directory, that directory is named.
export function startMessage({ problems, storedShown = true } = {}) {
  const list = Array.isArray(problems) ? problems : [];
  const profile = list.find((p) => p?.place === 'profile');
  const cache = list.find((p) => p?.place === 'knowledge-cache');
  const home = parentOf(profile?.path);
  const kept = storedShown ? CONSEQUENCES.profile : CONSEQUENCES.hidden;
  const sameCause = profile && cache && profile.kind === cache.kind && profile.detail === cache.detail;
  if (storedShown && sameCause && home && parentOf(cache.path) === home) {
    return sentence(SUBJECTS.profile, profile, home, CONSEQUENCES.both);
  }
  const sentences = [];
  if (profile) sentences.push(sentence(SUBJECTS.profile, profile, String(profile.path ?? ''), kept));
  if (cache) {
    sentences.push(sentence(
      SUBJECTS['knowledge-cache'],
      cache,
      String(cache.path ?? ''),
      CONSEQUENCES['knowledge-cache'],
    ));
  }
  return sentences.length ? sentences.join(' ') : null;
}

// digestOf(text) -> its digest; storedDigest(key) -> the digest on disk, or null; wait(ms) -> a
// promise; toast(text); log.
export function createKeeping({ digestOf = null, storedDigest, wait, toast, log = console }) {
  const digest = digestOf ?? ((text) => unitsDigest(text, { pause: () => wait(0) }));
  let episode = false;
  let wholeSession = false;
  // The latest save of each key: an earlier check gives way to it.
  const latest = new Map();

  const settle = (kept, key, cause) => {
    if (kept) {
      episode = false;
      return;
    }
    log.error('Salvataggio non conservato su disco:', key, cause ?? '');
    if (episode) return;
    episode = true;
    toast(NOT_KEPT);
  };

  async function check(key, text) {
    const token = {};
    latest.set(key, token);
    const current = () => latest.get(key) === token;
    // The digest is made only once the first wait is over and no newer save has replaced this one.
    let expected = null;
    let cause = null;
    for (const delay of CHECK_DELAYS_MS) {
      await wait(delay);
      if (!current()) return;
      if (expected === null) {
        try {
          expected = await digest(text);
        } catch (err) {
          log.error('Verifica salvataggio non disponibile:', err);
          latest.delete(key);
          return;
        }
        if (!current()) return;
      }
      try {
        const stored = await storedDigest(key);
        if (!current()) return;
        if (stored === expected) {
          latest.delete(key);
          settle(true, key);
          return;
        }
        cause = null;
      } catch (err) {
        if (!current()) return;
        cause = err;
      }
    }
    latest.delete(key);
    settle(false, key, cause);
  }

  return {
    // What the shell found at start ({problems, storedShown}): the announcement, once; a data
    // directory that takes no writes makes the whole session one episode.
    start(found) {
      if ((found?.problems ?? []).some((p) => p?.place === 'profile')) {
        wholeSession = true;
        episode = true;
      }
      const message = startMessage(found);
      if (message) log.error(message);
      return message;
    },
    // After each write that the page's storage accepted; answers when the check is done.
    saved(key, text) {
      if (wholeSession) return Promise.resolve();
      return check(key, text);
    },
    get notKept() {
      return episode;
    },
  };
}
