// Reads and prepares an import file away from the page's thread: decoding, parsing and normalising a
// history of many megabytes takes longer than the window may stand still. The conversations go back
// in batches, so the page takes them in while the rest are prepared.
import { importPieces } from './history-file.js';
import { errorMessage } from './errors.js';

// Characters of JSON text per batch: small enough for the page to parse one between two frames.
const BATCH_CHARS = 256 * 1024;

self.onmessage = async (event) => {
  const { file } = event.data;
  let text;
  try {
    // Faster than file.text() for a large file in this web view, with the same decoding.
    text = new TextDecoder().decode(await file.arrayBuffer());
  } catch (err) {
    self.postMessage({ ok: false, stage: 'read', message: errorMessage(err) });
    return;
  }
  let batch = [];
  let size = 0;
  try {
    for (const piece of importPieces(text)) {
      batch.push(piece);
      size += piece.length;
      if (size >= BATCH_CHARS) {
        self.postMessage({ ok: true, pieces: batch });
        batch = [];
        size = 0;
      }
    }
  } catch (err) {
    self.postMessage({ ok: false, stage: 'parse', message: errorMessage(err) });
    return;
  }
  self.postMessage({ ok: true, pieces: batch, done: true });
};
