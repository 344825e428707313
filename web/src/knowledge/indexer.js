// One indexing run of a Knowledge folder: the walk, the DOCX documents the back end has registered
// for the folder (restoring from the text cache those whose original is gone), earlier structured
// results for files that could not be extracted this time, and one replacement of the folder's
// part of the document store. A run either yields an index it can trust or throws and leaves the
// previous one in place.
import { attachDocxText, knowledgeDocumentSteps, releaseIndexText, structuredFileRecordSteps } from './structured.js';
import { errorMessage } from '../core/errors.js';
import { createBackgroundSlices, runSliced } from './slices.js';
import { sourceIndexBuilder } from './store.js';

/** Comparison form of a path: "\" as "/", no trailing "/", and "/" for an empty result. */
export function pathKey(p) {
  const s = String(p ?? '')
    .replace(/\\/g, '/')
    .replace(/\/+$/, '');
  return s === '' ? '/' : s;
}

/** The part of `itemKey` below `folderKey` (both pathKey forms), or null when it is not below. */
export function partBelow(folderKey, itemKey) {
  if (folderKey === '/') return itemKey.startsWith('/') ? itemKey.slice(1) : null;
  return itemKey.startsWith(folderKey + '/') ? itemKey.slice(folderKey.length + 1) : null;
}

const unsafeSegments = (part) => part.split('/').some((s) => s === '' || s === '.' || s === '..');
const isDocxName = (name) => String(name ?? '').toLowerCase().endsWith('.docx');
const lower = (v) => String(v ?? '').toLowerCase();
const notBlank = (v) => typeof v === 'string' && v.trim().length > 0;

/** Thrown when a newer run of the same folder started, or the folder was removed, meanwhile. */
export class SupersededRun extends Error {
  constructor() {
    super('Indicizzazione superata da una più recente');
    this.name = 'SupersededRun';
  }
}

export class KnowledgeIndexer {
  /**
   * deps: store (DocumentStore), readKnowledgeFiles(path, options), recoverDocx(sourceId, folderPath),
   * recoverStructured(sourceId, folderPath, failedPaths, failedDirectories), isNative().
   */
  constructor(deps) {
    this.deps = deps;
  }

  /** Runs one indexing of `entry`. `isCurrent()` is asked right before the store is replaced. */
  async index(entry, { isCurrent = () => true } = {}) {
    const { store, readKnowledgeFiles, recoverDocx, recoverStructured, isNative } = this.deps;
    const flat = entry.scope === 'flat';
    const folderKey = pathKey(entry.path);
    // The walk's records are prepared for the store while the walk still waits for the back end;
    // a record that the recovery below replaces or adds is prepared at the end.
    const early = new Map();
    const background = createBackgroundSlices();
    const onRecord = (record) =>
      background.add(store.prepareDocumentSteps(entry, record), (prepared, error) => {
        early.set(record, { prepared, error });
        releaseIndexText(record.knowledgeDocument);
      });
    const walk = await readKnowledgeFiles(entry.path, { recursive: !flat, sourceId: entry.id, onRecord });
    const records = [...walk.files];
    const readErrors = [...walk.errors];
    let tableWarnings = [...walk.tableWarnings];

    // The walk's documents go into the word index while the back end answers the recovery below
    // (their preparations are queued before, so they are all known by then). The index goes on from
    // them only when they stay, in the same order, the first documents of the final list.
    const builder = sourceIndexBuilder();
    const indexed = [];
    background.add(
      (function* indexWalked() {
        for (const record of walk.files) {
          const known = early.get(record);
          if (!known || known.error) return;
          if (!known.prepared) continue;
          yield* builder.addSteps(known.prepared.chunks);
          indexed.push(known.prepared);
          yield;
        }
      })(),
      () => {},
    );

    const registered = await recoverDocx(entry.id, entry.path);

    const walkedDocx = records.filter((r) => isDocxName(r.name));
    const walkedOriginals = new Set(walkedDocx.map((r) => r.originalPath || r.path));
    const walkedIds = new Set(walkedDocx.map((r) => r.documentId));
    const walkedDigests = new Set(walkedDocx.map((r) => lower(r.originalSha256)).filter(Boolean));

    const registeredKeys = new Set(registered.map((d) => pathKey(d.originalPath)));
    if (readErrors.some((e) => e.format === 'DOCX' && (!e.path || registeredKeys.has(pathKey(e.path))))) {
      throw new Error('Importazione DOCX registrata incompleta: indice precedente conservato');
    }

    const restoredIds = new Set();
    for (const d of registered) {
      if (d.sourceId !== entry.id) throw new Error('Fonte DOCX recuperata incoerente');
      const part = partBelow(folderKey, pathKey(d.originalPath));
      if (part === null) throw new Error('DOCX recuperato fuori dalla fonte');
      if (unsafeSegments(part)) throw new Error('Percorso DOCX recuperato non valido');
      if (flat && part.includes('/')) continue;
      if (walkedOriginals.has(d.originalPath) || walkedIds.has(d.documentId)) continue;
      if (d.originalStatus !== 'missing') {
        throw new Error('DOCX non letto dalla scansione: indice precedente conservato');
      }
      if ((d.cacheError !== undefined && d.cacheError !== null) || !notBlank(d.text)) {
        throw new Error('Cache DOCX non valida: indice precedente conservato');
      }
      if (walkedDigests.has(lower(d.originalSha256))) continue;
      if (restoredIds.has(d.documentId)) throw new Error('ID DOCX duplicato nel recupero');
      restoredIds.add(d.documentId);
      records.push({
        path: d.originalPath,
        originalPath: d.originalPath,
        relativePath: part,
        name: part.slice(part.lastIndexOf('/') + 1),
        text: d.text,
        documentId: d.documentId,
        cachedTextPath: d.cachedTextPath,
        originalSha256: d.originalSha256,
        originalStatus: 'missing',
        cacheHit: true,
      });
    }

    let preservedPrevious = 0;
    const structuredFailures = walk.errors.filter((e) => e.structured === true && e.path);
    const failedDirs = walk.errors.filter((e) => e.format === 'DIRECTORY');
    const warnedPaths = tableWarnings.filter((w) => w.path);
    if (isNative() && (structuredFailures.length || warnedPaths.length || failedDirs.length)) {
      const failedPaths = [...new Set([...structuredFailures, ...warnedPaths].map((x) => x.path))];
      const base = String(entry.path).replace(/[/\\]+$/, '');
      const failedDirectories = failedDirs.map((e) => base + '/' + e.name);
      const resolved = new Set();
      try {
        const items = await recoverStructured(entry.id, entry.path, failedPaths, failedDirectories);
        for (const item of items) {
          const taken = await this.takeRecoveredItem(entry, folderKey, flat, item, records, resolved);
          if (taken) preservedPrevious++;
        }
      } catch (err) {
        readErrors.push({ name: 'Registro strutturato', format: 'CACHE', message: errorMessage(err) });
      }
      tableWarnings = tableWarnings.filter((w) => !resolved.has(pathKey(w.path)));
    }

    // The folder's documents and chunks, in record order, are those prepared during the walk or
    // prepared now in slices; the store changes in one step.
    await background.idle();
    const docs = [];
    const chunks = [];
    // How many of the documents indexed early stand first in the final list, in the same order.
    let held = 0;
    let holds = true;
    const wordIndex = await runSliced(
      (function* prepare() {
        for (const record of records) {
          let prepared;
          const known = early.get(record);
          if (known) {
            if (known.error) throw known.error;
            prepared = known.prepared;
          } else {
            prepared = yield* store.prepareDocumentSteps(entry, record);
            releaseIndexText(record.knowledgeDocument);
          }
          if (prepared) {
            if (holds && held < indexed.length) {
              if (indexed[held] === prepared) held++;
              else holds = false;
            }
            docs.push(prepared.doc);
            for (const c of prepared.chunks) chunks.push(c);
          }
          yield;
        }
        const goesOn = holds && held === indexed.length;
        const index = goesOn ? builder : sourceIndexBuilder();
        yield* index.addSteps(chunks, goesOn ? builder.chunkCount() : 0);
        return index.finish();
      })(),
    );
    if (!isCurrent()) throw new SupersededRun();
    const { documentCount, chunkCount } = store.replaceSource(entry.id, docs, chunks, wordIndex);
    return {
      fileCount: documentCount,
      chunkCount,
      readErrors,
      tableWarnings,
      unsupportedFiles: walk.unsupportedFiles,
      unsupportedContainers: walk.unsupportedContainers,
      preservedPrevious,
    };
  }

  // One item of the structured registry's answer: true when it was taken into the records.
  async takeRecoveredItem(entry, folderKey, flat, item, records, resolved) {
    const key = pathKey(item?.path);
    const result = item?.result;
    const part = partBelow(folderKey, key);
    if (part === null || !result || typeof result !== 'object' || result.sha256 !== item.originalSha256) return false;
    const fileName = part.slice(part.lastIndexOf('/') + 1);
    if (!fileName || unsafeSegments(part) || result.filename !== fileName || (flat && part.includes('/'))) return false;
    const expected = { sourceId: entry.id, relativePath: part, fileName, sha256: item.originalSha256 };
    const doc = await runSliced(knowledgeDocumentSteps(result, expected));
    const at = records.findIndex((r) => pathKey(r.path) === key);
    if (at >= 0) {
      const record = records[at];
      if (
        !isDocxName(fileName) ||
        record.knowledgeDocument ||
        lower(record.originalSha256) !== lower(item.originalSha256) ||
        !doc.tables.length
      ) {
        return false;
      }
      const { tableWarning: _dropped, ...rest } = record;
      records[at] = { ...rest, knowledgeDocument: attachDocxText(doc, record.text) };
      resolved.add(key);
      return true;
    }
    if (isDocxName(fileName)) return false;
    const recovered = await runSliced(structuredFileRecordSteps(doc, key));
    recovered.cacheHit = true;
    records.push(recovered);
    return true;
  }
}
