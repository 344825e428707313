// Helpers of the page benchmarks that drive the real program.
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { docx, xlsx } from '../../tests/e2e/knowledge/fixtures.js';
import { corpus } from './corpus.mjs';

/**
 * Writes a Knowledge folder of 2,000 files times `scale` into ten sub-folders: 1,200 TXT/MD of about
 * 20 KB, 600 DOCX of 20 paragraphs (one in five with a table), 200 CSV/XLSX of 100 rows. The same
 * text every time. Answers the number of characters of text written.
 */
export async function writeKnowledgeFolder(dir, scale = 1) {
  const { word, text } = corpus(11);
  let chars = 0;
  for (let s = 0; s < 10; s++) await mkdir(join(dir, 'parte-' + s), { recursive: true });
  const sub = (i) => join(dir, 'parte-' + (i % 10));
  for (let i = 0; i < 1200 * scale; i++) {
    const t = text(20000);
    chars += t.length;
    await writeFile(join(sub(i), `nota-${i}.${i % 2 ? 'md' : 'txt'}`), t);
  }
  for (let i = 0; i < 600 * scale; i++) {
    const paras = Array.from({ length: 20 }, () => text(600));
    chars += paras.join('').length;
    await writeFile(join(sub(i), `lettera-${i}.docx`), docx(paras, i % 5 === 0 ? [[['Voce', 'Importo'], [word(), String(i)]]] : []));
  }
  for (let i = 0; i < 200 * scale; i++) {
    const rows = [['Cliente', 'Importo', 'Scadenza', 'Note']];
    for (let r = 0; r < 100; r++) rows.push([word(), r * 13.5, '2024-01-' + (10 + (r % 20)), word() + ' ' + word()]);
    chars += rows.flat().join(' ').length;
    if (i % 2) await writeFile(join(sub(i), `dati-${i}.csv`), rows.map((r) => r.join(';')).join('\n'));
    else await writeFile(join(sub(i), `dati-${i}.xlsx`), xlsx('Foglio1', rows));
  }
  return chars;
}

/** Adds `folder` through the Knowledge dialog, as a person would. */
export async function addFolder(app, folder) {
  await app.answerDialog(folder);
  await app.run(() => (document.getElementById('addKnowledgeBtn').click(), true));
  await app.waitReady(() => document.getElementById('knowledgeModal').open, 30000);
  await app.run(() => (document.getElementById('chooseKnowledgeFolder').click(), true));
  await app.waitReady(`() => document.getElementById('folderPath').value !== ''`, 30000);
  await app.run(() => (document.getElementById('confirmKnowledge').click(), true));
}
