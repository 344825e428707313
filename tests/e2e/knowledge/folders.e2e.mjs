// Knowledge folders in the real program: adding a folder through the folder dialog, its indexing
// by the back end and the extractor, a question answered with a citation, re-indexing at start,
// recovery of a deleted DOCX from the text cache, and a build without the extractor.
// The stand-in model server listens on the page's default endpoint (127.0.0.1:8080).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, cp, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { defaultBinary, startApp, tempHome } from '../harness/index.js';
import { docx, pdf, xlsx } from './fixtures.js';
import { click, recordToasts, startModelServer } from './program.js';

const SLOW = 60000;

async function writeFolder(folder) {
  await mkdir(join(folder, 'sotto'), { recursive: true });
  await mkdir(join(folder, '.git'), { recursive: true });
  await writeFile(join(folder, 'nota.txt'), 'Appunti di progetto.\n\nIl codice del progetto è ZEFIRO-42 e scade a marzo.');
  await writeFile(join(folder, 'sotto', 'guida.md'), '# Guida\n\nLa procedura ORCHIDEA si applica agli ordini urgenti.');
  await writeFile(join(folder, 'contratto.docx'), docx(['Contratto di fornitura con penale LAMPONE.'], [[['Voce', 'Importo'], ['Canone', '1200']]]));
  await writeFile(join(folder, 'conti.xlsx'), xlsx('Budget', [['Progetto', 'Importo'], ['Alfa', 1200], ['Beta', 800]]));
  await writeFile(join(folder, 'dati.csv'), 'Cliente;Saldo\nRossi;300\nBianchi;450\n');
  await writeFile(join(folder, 'relazione.pdf'), pdf(['Relazione annuale GIRASOLE', 'Secondo paragrafo']));
  await writeFile(join(folder, 'archivio.zip'), 'PK');
  await writeFile(join(folder, '.git', 'HEAD.txt'), 'ref');
}

// A copy of the program without the extractor beside it: bin/tessary and an empty share/.
async function programWithoutExtractor() {
  const root = await mkdtemp(join(tmpdir(), 'tessary-noext-'));
  const binary = join(root, 'bin', 'tessary');
  await mkdir(dirname(binary), { recursive: true });
  await copyFile(defaultBinary(), binary);
  await mkdir(join(root, 'share'), { recursive: true });
  const src = join(dirname(defaultBinary()), '..', 'share');
  if (existsSync(src)) {
    await cp(src, join(root, 'share'), { recursive: true, filter: (p) => !p.includes('/extractor') });
  }
  return { binary, remove: () => rm(root, { recursive: true, force: true }) };
}

const waitFor = (app, source, timeout = SLOW) => app.waitReady(source, timeout);
const sidebarRow = () => document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? '';
const lastToast = () => (window.__toasts ?? []).filter((t) => t.startsWith('Indicizzati') || t.startsWith('Nessun')).at(-1) ?? '';

async function launch(home, options = {}) {
  const app = await startApp({ home, timeoutMs: SLOW, ...options });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', SLOW);
  await app.run(recordToasts);
  return app;
}

async function addFolder(app, folder) {
  await app.answerDialog(folder);
  await click(app, '#addKnowledgeBtn');
  await waitFor(app, () => document.getElementById('knowledgeModal').open);
  await click(app, '#chooseKnowledgeFolder');
  await waitFor(app, `() => document.getElementById('folderPath').value === ${JSON.stringify(folder)}`);
  assert.equal(await app.run(() => document.getElementById('folderName').value), 'Archivio');
  await click(app, '#confirmKnowledge');
}

const waitIndexed = (app) => waitFor(app, () => /Pronto · \d+ file/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''));

describe('a Knowledge folder in the program', () => {
  let home, folder, app, model;
  before(async () => {
    home = await tempHome('tessary-kpage-');
    folder = join(home.files, 'Archivio');
    await writeFolder(folder);
    model = await startModelServer('Il codice è ZEFIRO-42.');
  });
  after(async () => {
    await app?.quit();
    await model?.stop();
    await home?.remove();
  });

  test('adding a folder indexes its documents and shows the counts', { timeout: 2 * SLOW }, async () => {
    app = await launch(home);
    await addFolder(app, folder);
    await waitFor(app, () => (window.__toasts ?? []).some((t) => t.startsWith('Indicizzati')));
    assert.equal(await app.run(lastToast), 'Indicizzati 6 file · 2 non supportati ignorati');
    assert.match(await app.run(sidebarRow), /Archivio.*Pronto · 6 file/);
    await app.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await app.screenshot(join(home.root, 'folders.png'));
    if (process.env.TESSARY_E2E_SHOTS) await copyFile(join(home.root, 'folders.png'), join(process.env.TESSARY_E2E_SHOTS, 'knowledge-folders.png'));

    // The files dialog lists every indexed document with its format.
    await click(app, '#knowledgeList button[title="Vedi file indicizzati"]');
    await waitFor(app, () => document.getElementById('knowledgeFilesModal').open);
    const listed = await app.run(() => [...document.querySelectorAll('#knowledgeFilesBody .k-file-meta')].map((n) => n.textContent));
    assert.deepEqual(listed, [
      'Foglio di calcolo · conti.xlsx',
      'Word (DOCX) · contratto.docx',
      'Dati tabellari · dati.csv',
      'TXT · nota.txt',
      'PDF · relazione.pdf',
      'Markdown · sotto/guida.md',
    ]);
    await click(app, '#closeKnowledgeFiles');
  });

  test('a question with the folder token is answered with a citation', { timeout: 2 * SLOW }, async () => {
    await app.run(() => {
      const box = document.getElementById('composer');
      box.value = '@Archivio Qual è il codice del progetto ZEFIRO?';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('send').click();
      return true;
    });
    await waitFor(app, () => document.querySelectorAll('.citation').length > 0);
    const citations = await app.run(() => [...document.querySelectorAll('.citation')].map((n) => n.textContent));
    assert.ok(citations.some((c) => c.includes('nota.txt')), JSON.stringify(citations));
  });

  test('after a restart the folder is indexed again, and a deleted DOCX comes back from the cache', { timeout: 3 * SLOW }, async () => {
    await app.quit();
    app = await launch(home);
    await waitIndexed(app);
    assert.match(await app.run(sidebarRow), /Pronto · 6 file/);

    await app.quit();
    await rm(join(folder, 'contratto.docx'));
    app = await launch(home);
    await waitIndexed(app);
    assert.match(await app.run(sidebarRow), /Pronto · 6 file/);
    await click(app, '#knowledgeList button[title="Aggiorna"]');
    await waitFor(app, () => (window.__toasts ?? []).some((t) => t.startsWith('Indicizzati')));
    assert.equal(await app.run(lastToast), 'Indicizzati 6 file · 2 non supportati ignorati');
    await click(app, '#knowledgeList button[title="Vedi file indicizzati"]');
    await waitFor(app, () => document.getElementById('knowledgeFilesModal').open);
    const titles = await app.run(() => [...document.querySelectorAll('#knowledgeFilesBody .k-file-title')].map((n) => n.textContent));
    assert.ok(titles.includes('contratto.docx'), JSON.stringify(titles));
    await click(app, '#closeKnowledgeFiles');
  });

  test('without the extractor, earlier extractions still serve and new files are counted as failures', { timeout: 3 * SLOW }, async () => {
    await app.quit();
    app = null;
    const program = await programWithoutExtractor();
    try {
      // Same files: their extractions are answered from the sidecars without the extractor.
      app = await launch(home, { binary: program.binary });
      await waitIndexed(app);
      await click(app, '#knowledgeList button[title="Aggiorna"]');
      await waitFor(app, () => (window.__toasts ?? []).some((t) => t.startsWith('Indicizzati')));
      assert.equal(await app.run(lastToast), 'Indicizzati 6 file · 2 non supportati ignorati');
      await app.quit();

      // A fresh profile has nothing to fall back on.
      const fresh = await tempHome('tessary-kpage-noext-');
      try {
        const copy = join(fresh.files, 'Archivio');
        await writeFolder(copy);
        app = await launch(fresh, { binary: program.binary });
        await addFolder(app, copy);
        await waitFor(app, () => (window.__toasts ?? []).some((t) => t.startsWith('Indicizzati')));
        assert.equal(
          await app.run(lastToast),
          'Indicizzati 3 file · 2 non supportati ignorati · 3 elementi non leggibili · 1 Word indicizzati senza estrazione tabellare avanzata',
        );
        await app.quit();
      } finally {
        app = null;
        await fresh.remove();
      }
    } finally {
      await program.remove();
    }
  });
});
