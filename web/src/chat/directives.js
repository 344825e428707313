// Directive tokens ("/command", "@source", "#tag"), the command registry and the parse of a question.
// Pure: the caller passes the folder list, the runtime mode and the header toggles.

export const ARCHIVE_TOKEN = '@Archivio_Locale';

export const COMMAND_ITEMS = [
  { id: '/strict', type: 'cmd', category: 'commands', desc: "Vincola l'interpretazione alle fonti disponibili" },
  { id: '/source', type: 'cmd', category: 'commands', desc: 'Richiede la provenienza delle informazioni usate' },
  { id: '/confronta', type: 'cmd', category: 'commands', desc: 'Confronto analitico tra documenti' },
  { id: '/verifica', type: 'cmd', category: 'commands', desc: "Verifica se un'affermazione è supportata dalle fonti" },
];

export const TAG_ITEMS = [
  { id: '#tabella', type: 'tag', category: 'tags', desc: "Richiede l'output in formato tabellare" },
  { id: '#json', type: 'tag', category: 'tags', desc: 'Richiede un output JSON strutturato' },
];

export const LIBRARY_CATEGORIES = [
  { key: 'sources', title: 'Fonti e Contesto', icon: '@' },
  { key: 'commands', title: 'Comandi Operativi', icon: '/' },
  { key: 'tags', title: 'Formattazione', icon: '#' },
];

export const DEFAULT_FAVORITES = [ARCHIVE_TOKEN, '/confronta', '#tabella'];

const STATUS_LABELS = { ready: 'Pronto', indexing: 'In corso', error: 'Errore', empty: 'Vuoto' };

export function statusLabel(status) {
  return Object.hasOwn(STATUS_LABELS, status) ? STATUS_LABELS[status] : String(status);
}

export function isFolderReady(folder) {
  return folder?.active !== false && folder?.status === 'ready';
}

// Source items, built anew from the folder list each time they are needed.
export function buildSourceItems(knowledge = [], { mock = false } = {}) {
  const anyReady = knowledge.some(isFolderReady);
  const archiveAvailable = mock || anyReady;
  const items = [
    {
      id: ARCHIVE_TOKEN,
      type: 'src',
      category: 'sources',
      desc: archiveAvailable
        ? "Ricerca nell'insieme delle fonti Knowledge pronte"
        : "Archivio disponibile dopo l'indicizzazione di almeno una fonte",
      available: archiveAvailable,
    },
  ];
  for (const folder of knowledge) {
    const desc =
      folder.active === false
        ? folder.name + ' · disattivata'
        : folder.name + ' · ' + folder.files + ' file · ' + statusLabel(folder.status);
    items.push({
      id: folder.sourceToken,
      type: 'src',
      category: 'sources',
      desc,
      available: isFolderReady(folder),
      knowledgeId: folder.id,
    });
  }
  return items;
}

export function buildRegistry(knowledge = [], options = {}) {
  return [...COMMAND_ITEMS, ...buildSourceItems(knowledge, options), ...TAG_ITEMS];
}

const TOKEN_RE = /(^|\s)([/@#][A-Za-z0-9_]+)/g;

// Every "/", "@" or "#" run that starts the text or follows white space, in text order.
export function findTokens(text) {
  const out = [];
  const s = String(text ?? '');
  TOKEN_RE.lastIndex = 0;
  let m;
  while ((m = TOKEN_RE.exec(s)) !== null) {
    const start = m.index + m[1].length;
    out.push({ token: m[2], start, end: start + m[2].length });
  }
  return out;
}

export function parseDirectives(text, { registry = buildRegistry(), strictMode = false, sourceMode = false } = {}) {
  const rawText = String(text ?? '');
  const tokens = findTokens(rawText);
  const known = new Set(registry.map((i) => i.id));
  const commands = [];
  const sources = [];
  const tags = [];
  for (const { token } of tokens) {
    if (token[0] === '/') commands.push(token);
    else if (token[0] === '@') sources.push(token);
    else tags.push(token);
  }
  // Known tokens standing alone (followed by white space or the end) are removed from the clean text.
  let clean = '';
  let pos = 0;
  for (const t of tokens) {
    const next = rawText[t.end];
    const standsAlone = next === undefined || /\s/.test(next);
    if (known.has(t.token) && standsAlone) {
      clean += rawText.slice(pos, t.start);
      pos = t.end;
    }
  }
  clean += rawText.slice(pos);
  const cleanText = clean.replace(/\s+/g, ' ').trim();
  const has = (list, id) => list.includes(id);
  return {
    rawText,
    cleanText,
    commands,
    sources,
    tags,
    strict: has(commands, '/strict') || strictMode,
    requestSources: has(commands, '/source') || sourceMode,
    compare: has(commands, '/confronta'),
    verify: has(commands, '/verifica'),
    table: has(tags, '#tabella'),
    json: has(tags, '#json'),
  };
}

// Registry source items named by the parse's "@" tokens (first mention order, once each), and the
// tokens that name no source (text order, repeats kept).
export function resolveSources(parsed, registry) {
  const byId = new Map(registry.filter((i) => i.type === 'src').map((i) => [i.id, i]));
  const requested = [];
  const seen = new Set();
  const unknown = [];
  for (const token of parsed.sources) {
    const item = byId.get(token);
    if (!item) {
      unknown.push(token);
    } else if (!seen.has(token)) {
      seen.add(token);
      requested.push(item);
    }
  }
  return { requested, unknown };
}

// The live note under the composer listing the "@" sources the text names.
export function sourcesNote(text, registry) {
  const s = String(text ?? '');
  const re = /(^|\s)(@[A-Za-z0-9_]+)(?=\s|$)/g;
  const byId = new Map(registry.filter((i) => i.type === 'src').map((i) => [i.id, i]));
  const selected = [];
  const notReady = [];
  const unknown = [];
  const seen = new Set();
  let repeats = 0;
  let m;
  while ((m = re.exec(s)) !== null) {
    const token = m[2];
    if (seen.has(token)) {
      repeats++;
      continue;
    }
    seen.add(token);
    const item = byId.get(token);
    if (!item) unknown.push(token);
    else if (item.available) selected.push(token);
    else notReady.push(token);
  }
  const parts = [];
  if (selected.length) parts.push('Fonti selezionate (' + selected.length + '): ' + selected.join(', '));
  if (notReady.length) parts.push('Non pronte: ' + notReady.join(', '));
  if (unknown.length) parts.push('Sconosciute: ' + unknown.join(', '));
  if (repeats) parts.push(repeats + ' @ ripetuta/e');
  return parts.join(' · ');
}

// Autocomplete trigger at the caret: {trigger, query, start} or null.
export function autocompleteTrigger(textBeforeCaret) {
  const m = /(^|\s)([/@#])([A-Za-z0-9_]*)$/.exec(String(textBeforeCaret ?? ''));
  if (!m) return null;
  return { trigger: m[2], query: m[3], start: m.index + m[1].length };
}

const TRIGGER_TYPES = { '/': 'cmd', '@': 'src', '#': 'tag' };

export function autocompleteCandidates(registry, trigger, query) {
  const type = TRIGGER_TYPES[trigger];
  const q = String(query ?? '').toLowerCase();
  return registry.filter((i) => i.type === type && i.id.slice(1).toLowerCase().includes(q));
}

// Text after accepting an autocomplete entry: the trigger and typed run become the id and one blank.
export function acceptCompletion(text, caret, match, id) {
  const before = text.slice(0, match.start) + id + ' ';
  return { text: before + text.slice(caret), caret: before.length };
}

// Text after appending a token (quick tools, library, buttons).
export function appendToken(text, id, trailing = ' ') {
  const s = String(text ?? '');
  const sep = s && !/\s$/.test(s) ? ' ' : '';
  return s + sep + id + trailing;
}
