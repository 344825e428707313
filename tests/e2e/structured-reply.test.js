// A large structured extraction reaches the page whole through the real IPC channel: every cell of
// a CSV of several megabytes (quotes, delimiters and line breaks inside cells, backslashes, text
// outside ASCII, emoji) comes back as written, from the extractor and again from its sidecar.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { shellModuleUrl, startApp, tempHome } from './harness/index.js';

const ROWS = 30000;
const cell = (r, c) =>
  [`Voce ${r}`, `a "citata" ; ${r}\nseconda riga`, `perché € 😀 ${r * 7}`, `C:\\cartella\\${r}\\x`, `{"k":[${r}]}`][c];

describe('large extraction replies', () => {
  let home, app, folder;
  const rows = [['Nome', 'Testo', 'Unicode', 'Percorso', 'JSON']];
  for (let r = 1; r <= ROWS; r++) rows.push([0, 1, 2, 3, 4].map((c) => cell(r, c)));
  before(async () => {
    home = await tempHome();
    folder = join(home.files, 'Grande');
    await mkdir(folder, { recursive: true });
    const quote = (s) => '"' + s.replaceAll('"', '""') + '"';
    await writeFile(join(folder, 'celle.csv'), rows.map((r) => r.map(quote).join(';')).join('\r\n') + '\r\n');
    app = await startApp({ home });
    await app.waitReady();
    await app.setScriptTimeout(120000);
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
  });

  test('every cell arrives as written, on a miss and on a sidecar hit', { timeout: 180000 }, async () => {
    await app.answerDialog(folder);
    const got = await app.run(
      `async () => {
        const dialog = await import(${JSON.stringify(shellModuleUrl('dialog'))});
        const chosen = await dialog.open({ directory: true, multiple: false, recursive: true, fileAccessMode: 'scoped' });
        const invoke = (cmd, args) => window.__TESSARY__.invoke(cmd, args);
        await invoke('bind_knowledge_source_folder', { sourceId: 'k-grande', folderPath: chosen });
        const args = { path: chosen + '/celle.csv', sourceId: 'k-grande' };
        const miss = await invoke('extract_structured_for_knowledge', args);
        const hit = await invoke('extract_structured_for_knowledge', args);
        return {
          cacheHit: [miss.cacheHit, hit.cacheHit],
          same: JSON.stringify(miss) === JSON.stringify({ ...hit, cacheHit: false }),
          sha: miss.originalSha256 === miss.result.sha256,
          rows: miss.result.tables[0].rows,
        };
      }`,
    );
    assert.deepEqual(got.cacheHit, [false, true]);
    assert.ok(got.same, 'the sidecar answers what the extractor answered');
    assert.ok(got.sha);
    assert.equal(got.rows.length, rows.length);
    for (const r of [0, 1, 2, 9999, ROWS]) assert.deepEqual(got.rows[r], rows[r], `row ${r}`);
    assert.deepEqual(got.rows, rows);
  });
});
