// The walk over one Knowledge folder: lists it through the shell's file-system module, reads text
// files itself and hands DOCX, PDF and spreadsheet files to the back end. One file at a time, in
// listing order; a failing file or sub-folder becomes a read error and the walk goes on.
//
// The shell operations are injected ({readDir, join, readTextFile, invoke}), so the walk runs in
// tests against a fake file system. The shell's readTextFile refuses files over its size limit;
// that refusal is the file's read error.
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

/**
 * Walks `root` and answers {files, errors, tableWarnings, unsupportedFiles, unsupportedContainers}.
 * Options: recursive, sourceId (without one, DOCX and structured files count as unsupported), signal.
 */
export async function readKnowledgeFiles(root, { recursive = true, sourceId = null, signal } = {}, shell) {
  const { readDir, join, readTextFile, invoke } = shell;
  const run = shell.run ?? ((gen) => runSliced(gen));
  const files = [];
  const errors = [];
  let unsupportedFiles = 0;
  let unsupportedContainers = 0;
  let bound = false;

  const bind = async () => {
    if (bound) return;
    await invoke('bind_knowledge_source_folder', { sourceId, folderPath: root });
    bound = true;
  };

  const readStructured = async (path, name, relativePath) => {
    await bind();
    const reply = await invoke('extract_structured_for_knowledge', { path, sourceId });
    const expected = { sourceId, relativePath, fileName: name, sha256: reply?.originalSha256 };
    const doc = await run(knowledgeDocumentSteps(reply?.result, expected));
    const record = await run(structuredFileRecordSteps(doc, path));
    record.cacheHit = reply?.cacheHit === true;
    return record;
  };

  const readDocx = async (path, name, relativePath) => {
    await bind();
    const imported = await invoke('import_docx_for_knowledge', { path, sourceId });
    const text = imported?.text;
    let knowledgeDocument = null;
    let tableWarning = null;
    try {
      const reply = await invoke('extract_structured_for_knowledge', { path, sourceId });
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

  const walkDirectory = async (dir) => {
    let entries;
    try {
      entries = await readDir(dir);
    } catch (err) {
      if (dir === root) throw err instanceof Error ? err : new Error(errorMessage(err));
      errors.push(readError(pathBelow(root, dir) || dir, undefined, 'DIRECTORY', false, err));
      return;
    }
    for (const entry of entries ?? []) {
      if (signal?.aborted) throw new Error('Lettura cartella interrotta');
      const name = String(entry?.name ?? '');
      const path = await join(dir, name);
      if (entry.isSymlink) continue;
      if (entry.isDirectory) {
        if (isSkippedContainer(name)) unsupportedContainers++;
        else if (recursive) await walkDirectory(path);
        continue;
      }
      if (!entry.isFile) continue;
      const kind = fileKind(name);
      if (kind === 'unsupported' || (kind !== 'text' && !sourceId)) {
        unsupportedFiles++;
        continue;
      }
      const relativePath = pathBelow(root, path) || name;
      try {
        if (kind === 'structured') files.push(await readStructured(path, name, relativePath));
        else if (kind === 'docx') files.push(await readDocx(path, name, relativePath));
        else {
          const text = await readTextFile(path);
          files.push({ path, relativePath, name, text: typeof text === 'string' ? text : String(text ?? '') });
        }
      } catch (err) {
        if (kind === 'structured') errors.push(readError(name, path, fileExtension(name).toUpperCase(), true, err));
        else errors.push(readError(name, path, kind === 'docx' ? 'DOCX' : undefined, false, err));
      }
    }
  };

  await walkDirectory(root);
  const tableWarnings = files
    .filter((f) => typeof f.tableWarning === 'string')
    .map((f) => ({ name: f.name, path: f.path, message: f.tableWarning }));
  return { files, errors, tableWarnings, unsupportedFiles, unsupportedContainers };
}
