// Reads and prepares an import file away from the page's thread: parsing and normalising a history
// of many megabytes takes longer than the window may stand still.
import { prepareImport } from './history-file.js';

self.onmessage = async (event) => {
  const { file } = event.data;
  let text;
  try {
    text = await file.text();
  } catch (err) {
    self.postMessage({ ok: false, stage: 'read', message: String(err?.message ?? err) });
    return;
  }
  try {
    self.postMessage({ ok: true, pieces: prepareImport(text) });
  } catch (err) {
    self.postMessage({ ok: false, stage: 'parse', message: String(err?.message ?? err) });
  }
};
