// The walk over one Knowledge folder: lists it through the shell's file-system module, reads text
// files itself and hands DOCX, PDF and spreadsheet files to the back end. A failing file or
// sub-folder becomes a read error and the walk goes on.
//
// The files are taken in listing order (depth first), and the answer is the one a walk of one file
// at a time would give: the same records, errors and counts in the same order. Only the waiting
// overlaps: up to `WALK_PARALLEL` files are being read or extracted at once (and a text file's
// request also reads the folder's next few text files, see textReader), since each call spends
// most of its time crossing to the back end and back. Two things stay in walk order: the binding
// (a file's own attempt is made only once every earlier attempt failed, as one at a time), and the
// extractions of files that share a name (two files with the same name and bytes share a side
// file, so the later one answers from the earlier one's result, as one at a time).
//
// The shell operations are injected ({readDir, join, readTextFile, invoke}, and optionally
// readTextFiles), so the walk runs in tests against a fake file system. The shell's readTextFile
// refuses files over its size limit; that refusal is the file's read error.
import {
  attachDocxText,
  fileExtension,
  knowledgeDocumentSteps,
  structuredFileRecordSteps,
} from './structured.js';
import { runSliced } from './slices.js';
import { errorMessage } from '../core/errors.js';

const TEXT_EXTENSIONS = new Set(['txt', 'md', 'markdown']);
const STRUCTURED_EXTENSIONS = new Set(['pdf', 'csv', 'tsv', 'xlsx', 'xlsm', 'xls', 'xlsb', 'ods']);
const SKIPPED_NAMES = new Set(['.git', 'node_modules']);
const SKIPPED_SUFFIXES = [
  '.app',
  '.pages',
  '.numbers',
  '.key',
  '.rtfd',
  '.photoslibrary',
  '.bundle',
  '.framework',
  '.xcodeproj',
  '.xcworkspace',
];

/**
 * Files of one walk being read or extracted at the same time: with four, the page's thread waited on
 * the round trips of a large folder; beyond eight it gained nothing more.
 */
export const WALK_PARALLEL = 8;

export const DOCX_CHANGED_DURING_READ = 'DOCX modificato durante la lettura: tabelle non associate';

/** "text", "docx", "structured" or "unsupported", from the extension of an entry name. */
export function fileKind(name) {
  const ext = fileExtension(name);
  if (TEXT_EXTENSIONS.has(ext)) return 'text';
  if (ext === 'docx') return 'docx';
  if (STRUCTURED_EXTENSIONS.has(ext)) return 'structured';
  return 'unsupported';
}

/** Directories that are packages or tool folders rather than documents: never entered. */
export function isSkippedContainer(name) {
  const n = String(name ?? '').toLowerCase();
  return SKIPPED_NAMES.has(n) || SKIPPED_SUFFIXES.some((s) => n.endsWith(s));
}

/** `path` without the folder path and leading separators; '' when it is not below the folder. */
export function pathBelow(root, path) {
  if (!path.startsWith(root)) return '';
  return path.slice(root.length).replace(/^[/\\]+/, '');
}

function readError(name, path, format, structured, err) {
  const e = { name };
  if (path !== undefined) e.path = path;
  if (format !== undefined) e.format = format;
  if (structured) e.structured = true;
  e.message = errorMessage(err);
  return e;
}

const lower = (v) => String(v ?? '').toLowerCase();

// True when the extraction found no table with rows: such a DOCX keeps its plain text record and
// carries no warning, since there was nothing to attach.
function hasNoTables(result) {
  if (!result || typeof result !== 'object' || result.status !== 'ok') return false;
  const tables = Array.isArray(result.tables) ? result.tables : [];
  return !tables.some((t) => t && Array.isArray(t.rows) && t.rows.length > 0);
}

// Text files are read eight at a time, in one request: each reply that crosses to the page costs
// far more for being one than for its bytes. When the walk comes to a text file of a listed
// folder, the request also asks for the folder's next text files (`plan`), whose reads are then
// waiting for the walk when it comes to them. A file the request left out, or every file of a
// request that failed, is read on its own, so that its text or its refusal is readTextFile's.
function textReader(readTextFile, readTextFiles, size) {
  if (typeof readTextFiles !== 'function' || size < 2) return { read: readTextFile, plan: () => {} };
  const planned = new Map();
  const asked = new Map();
  const plan = (paths) => paths.forEach((path, at) => planned.set(path, { paths, at }));
  const read = (path) => {
    let mine = asked.get(path);
    if (mine) {
      asked.delete(path);
    } else {
      const spot = planned.get(path);
      if (!spot) return readTextFile(path);
      const batch = [];
      for (let i = spot.at; i < spot.paths.length && batch.length < size && planned.has(spot.paths[i]); i++) {
        batch.push(spot.paths[i]);
        planned.delete(spot.paths[i]);
      }
      const texts = Promise.resolve()
        .then(() => readTextFiles(batch))
        .catch(() => null);
      batch.forEach((p, k) => asked.set(p, { texts, k }));
      mine = asked.get(path);
      asked.delete(path);
    }
    return mine.texts.then((texts) => (typeof texts?.[mine.k] === 'string' ? texts[mine.k] : readTextFile(path)));
  };
  return { read, plan };
}

/**
 * Walks `root` and answers {files, errors, tableWarnings, unsupportedFiles, unsupportedContainers}.
 * Options: recursive, sourceId (without one, DOCX and structured files count as unsupported), signal,
 * parallel (files in flight at once; 1 walks one file at a time), onRecord (called with each record
 * of `files` as soon as it is known, in walk order).
 */
export async function readKnowledgeFiles(
  root,
  { recursive = true, sourceId = null, signal, parallel = WALK_PARALLEL, onRecord = null } = {},
  shell,
) {
  const { readDir, join, readTextFile, invoke } = shell;
  const run = shell.run ?? ((gen) => runSliced(gen));
  const limit = Math.max(1, parallel);
  const texts = textReader(readTextFile, shell.readTextFiles, limit);
  const files = [];
  const errors = [];
  let unsupportedFiles = 0;
  let unsupportedContainers = 0;

  // The outcome of the latest bind attempt, as a promise of "bound". A file that needs the binding
  // waits for it and, when it failed, makes its own attempt, which the later files then wait for.
  let bindOutcome = Promise.resolve(false);
  const bind = () => {
    const mine = bindOutcome.then((bound) =>
      bound ? true : invoke('bind_knowledge_source_folder', { sourceId, folderPath: root }).then(() => true),
    );
    bindOutcome = mine.catch(() => false);
    return mine;
  };

  // Extractions in walk order among files of the same name: a file takes its turn when it starts
  // and gives it up when its work ends, whether or not it got as far as extracting.
  const lastOfName = new Map();
  const extractionTurn = (name) => {
    const before = lastOfName.get(name) ?? Promise.resolve();
    let done;
    lastOfName.set(name, new Promise((resolve) => (done = resolve)));
    return { before, done };
  };
  const extract = async (path, turn) => {
    await turn.before;
    return invoke('extract_structured_for_knowledge', { path, sourceId });
  };

  const readStructured = async (path, name, relativePath, bound, turn) => {
    await bound;
    const reply = await extract(path, turn);
    const expected = { sourceId, relativePath, fileName: name, sha256: reply?.originalSha256 };
    const doc = await run(knowledgeDocumentSteps(reply?.result, expected));
    const record = await run(structuredFileRecordSteps(doc, path));
    record.cacheHit = reply?.cacheHit === true;
    return record;
  };

  const readDocx = async (path, name, relativePath, bound, turn) => {
    await bound;
    const imported = await invoke('import_docx_for_knowledge', { path, sourceId });
    const text = imported?.text;
    let knowledgeDocument = null;
    let tableWarning = null;
    try {
      const reply = await extract(path, turn);
      if (lower(reply?.originalSha256) !== lower(imported?.originalSha256)) throw new Error(DOCX_CHANGED_DURING_READ);
      if (!hasNoTables(reply?.result)) {
        const expected = { sourceId, relativePath, fileName: name, sha256: reply.originalSha256 };
        const doc = await run(knowledgeDocumentSteps(reply.result, expected));
        if (doc.tables.length) knowledgeDocument = attachDocxText(doc, text);
      }
    } catch (err) {
      tableWarning = errorMessage(err);
    }
    const record = { path, relativePath, name, text };
    if (knowledgeDocument) record.knowledgeDocument = knowledgeDocument;
    if (tableWarning !== null) record.tableWarning = tableWarning;
    record.documentId = imported?.documentId;
    record.originalPath = imported?.originalPath;
    record.cachedTextPath = imported?.cachedTextPath;
    record.originalSha256 = imported?.originalSha256;
    record.cacheHit = imported?.cacheHit;
    return record;
  };

  const readText = async (path, name, relativePath) => {
    const text = await texts.read(path);
    return { path, relativePath, name, text: typeof text === 'string' ? text : String(text ?? '') };
  };

  // One file's work, started in walk order. Its promise never rejects: it settles to what the
  // file adds to the answer.
  const startFile = (kind, path, name) => {
    const relativePath = pathBelow(root, path) || name;
    if (kind === 'text') return settle(kind, path, name, readText(path, name, relativePath));
    // The binding and the extraction turn are asked for here, in walk order.
    const bound = bind();
    const turn = extractionTurn(name);
    const read = kind === 'structured' ? readStructured : readDocx;
    const work = read(path, name, relativePath, bound, turn);
    return settle(kind, path, name, work.finally(turn.done));
  };

  const settle = (kind, path, name, work) =>
    work.then(
      (record) => ({ record }),
      (err) => {
        const structured = kind === 'structured';
        const format = structured ? fileExtension(name).toUpperCase() : kind === 'docx' ? 'DOCX' : undefined;
        return { error: readError(name, path, format, structured, err) };
      },
    );

  // The walk's items in order, each {settled}: a promise of what a file or a sub-folder that could
  // not be listed adds to the answer. (Wrapped: an async generator would wait for a bare promise.)
  async function* items(dir) {
    let entries;
    try {
      entries = await readDir(dir);
    } catch (err) {
      if (dir === root) throw err instanceof Error ? err : new Error(errorMessage(err));
      const error = readError(pathBelow(root, dir) || dir, undefined, 'DIRECTORY', false, err);
      yield { settled: Promise.resolve({ error }) };
      return;
    }
    const listed = [];
    for (const entry of entries ?? []) {
      if (signal?.aborted) throw new Error('Lettura cartella interrotta');
      const name = String(entry?.name ?? '');
      listed.push({ entry, name, path: await join(dir, name) });
    }
    const isText = ({ entry, name }) =>
      entry?.isFile && !entry.isSymlink && !entry.isDirectory && fileKind(name) === 'text';
    texts.plan(listed.filter(isText).map(({ path }) => path));
    for (const { entry, name, path } of listed) {
      if (signal?.aborted) throw new Error('Lettura cartella interrotta');
      if (entry.isSymlink) continue;
      if (entry.isDirectory) {
        if (isSkippedContainer(name)) unsupportedContainers++;
        else if (recursive) yield* items(path);
        continue;
      }
      if (!entry.isFile) continue;
      const kind = fileKind(name);
      if (kind === 'unsupported' || (kind !== 'text' && !sourceId)) {
        unsupportedFiles++;
        continue;
      }
      yield { settled: startFile(kind, path, name) };
    }
  }

  const take = ({ record, error }) => {
    if (!record) {
      errors.push(error);
      return;
    }
    files.push(record);
    onRecord?.(record);
  };
  // Files settle in walk order; the ones started after the oldest run meanwhile.
  const inFlight = [];
  for await (const item of items(root)) {
    inFlight.push(item.settled);
    if (inFlight.length >= limit) take(await inFlight.shift());
  }
  while (inFlight.length) take(await inFlight.shift());
  const tableWarnings = files
    .filter((f) => typeof f.tableWarning === 'string')
    .map((f) => ({ name: f.name, path: f.path, message: f.tableWarning }));
  return { files, errors, tableWarnings, unsupportedFiles, unsupportedContainers };
}
