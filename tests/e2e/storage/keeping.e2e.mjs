// The data directory full or read-only in the real program (a small tmpfs of the suite's own): the
// user hears once that what is on screen is not kept, what was stored is never lost, and what can
// still work (the chat, text files of the Knowledge) does.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { tempHome } from '../harness/index.js';
import { docx } from '../knowledge/fixtures.js';
import {
  NOT_KEPT,
  SLOW,
  ask,
  bindReadOnly,
  fill,
  launch,
  makeReadOnly,
  makeWritable,
  mountTmpfs,
  storedQuestions,
  toastsAfter,
  unfill,
  unmount,
  waitKeptOnDisk,
} from './volumes.js';

const shots = process.env.TESSARY_E2E_SHOTS;
const sidebarRow = () => document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? '';

async function shot(app, home, name) {
  await app.run(() => document.getElementById('toast').classList.add('show'));
  await app.screenshot(join(shots || home.root, name));
}

describe('a data directory that fills up', () => {
  let home, app;
  before(async () => {
    home = await tempHome('tessary-full-');
    mountTmpfs(home.data, '48m');
  });
  after(async () => {
    await app?.quit();
    unmount(home.data);
    await home?.remove();
  });

  test('says once that answers are no longer kept, and loses nothing stored across restarts', { timeout: 6 * SLOW }, async () => {
    ({ app } = await launch(home));
    await ask(app, 'Prima domanda, con spazio');
    await waitKeptOnDisk(app);
    assert.deepEqual(await toastsAfter(app, 0), []);

    fill(home.data);
    await ask(app, 'Seconda domanda, disco pieno');
    await app.waitReady(`() => window.__toasts.includes('${NOT_KEPT}')`, SLOW);
    await shot(app, home, 'storage-full-session.png');
    // The answers are still shown; another one on the full disk brings no second notice.
    await ask(app, 'Terza domanda, disco pieno');
    const toasts = await toastsAfter(app, 7000);
    assert.equal(toasts.filter((t) => t === NOT_KEPT).length, 1, JSON.stringify(toasts));
    assert.equal(await app.run(() => document.querySelectorAll('.message-assistant').length), 3);
    await app.quit();

    // Started on the full disk: what is stored is shown, and the user is told at once.
    let notice;
    ({ app, notice } = await launch(home));
    assert.match(notice ?? '', /^Spazio esaurito per la cartella dei dati \(.*app\.tessary\.local\): le conversazioni salvate restano consultabili, ma nulla di questa sessione verrà conservato/);
    assert.ok(notice.includes(home.localDataDir), notice);
    assert.deepEqual(await storedQuestions(app), [['Prima domanda, con spazio']]);
    await shot(app, home, 'storage-full-start.png');
    await ask(app, 'Quarta domanda, avvio su disco pieno');
    assert.ok(!(await toastsAfter(app, 7000)).includes(NOT_KEPT));
    await app.quit();

    // With space again, the first conversation is still there, whole.
    await unfill(home.data);
    ({ app } = await launch(home));
    assert.deepEqual(await storedQuestions(app), [['Prima domanda, con spazio']]);
    assert.equal(await app.run(() => document.querySelectorAll('.message-assistant').length), 1);
    // And what is saved now is kept again.
    await ask(app, 'Quinta domanda, di nuovo con spazio');
    await waitKeptOnDisk(app);
    assert.ok(!(await toastsAfter(app, 0)).includes(NOT_KEPT));
  });
});

describe('a read-only data directory', () => {
  let home, app, folder;
  before(async () => {
    home = await tempHome('tessary-ro-');
    mountTmpfs(home.data, '64m');
    folder = join(home.files, 'Archivio');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'nota.txt'), 'Il codice del progetto è ZEFIRO-42.');
    await writeFile(join(folder, 'contratto.docx'), docx(['Contratto di fornitura con penale LAMPONE.']));
  });
  after(async () => {
    await app?.quit();
    unmount(home.data);
    await home?.remove();
  });

  const indexed = (app) => app.waitReady(() => /Pronto · \d+ file|Errore · \d+ file/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''), SLOW);

  test('shows what is stored, says what is wrong and where once, and keeps the chat and the Knowledge working', { timeout: 6 * SLOW }, async () => {
    ({ app } = await launch(home));
    await app.answerDialog(folder);
    await app.run(() => document.getElementById('addKnowledgeBtn').click());
    await app.waitReady(() => document.getElementById('knowledgeModal').open, SLOW);
    await app.run(() => document.getElementById('chooseKnowledgeFolder').click());
    await app.waitReady(`() => document.getElementById('folderPath').value === ${JSON.stringify(folder)}`, SLOW);
    await app.run(() => document.getElementById('confirmKnowledge').click());
    await indexed(app);
    assert.match(await app.run(sidebarRow), /Pronto · 2 file/);
    await ask(app, 'Domanda conservata');
    await waitKeptOnDisk(app);
    await app.quit();

    makeReadOnly(home.data);
    // A document added while nothing can be written into the cache.
    await writeFile(join(folder, 'nuovo.docx'), docx(['Documento aggiunto dopo.']));
    let notice;
    ({ app, notice } = await launch(home));
    assert.equal(
      notice,
      `La cartella dei dati è di sola lettura (${home.localDataDir}): le conversazioni salvate restano consultabili, ma nulla di questa sessione verrà conservato, né le letture di DOCX, PDF e fogli di calcolo.`,
    );
    assert.deepEqual(await storedQuestions(app), [['Domanda conservata']]);
    // The text file and the DOCX read before are indexed; the new DOCX cannot be registered.
    await indexed(app);
    assert.match(await app.run(sidebarRow), /Pronto · 2 file/);
    await shot(app, home, 'storage-read-only-start.png');
    await ask(app, 'Domanda in sola lettura');
    assert.equal(await app.run(() => document.querySelectorAll('.message-assistant').length), 2);
    const toasts = await toastsAfter(app, 7000);
    assert.ok(!toasts.includes(NOT_KEPT), JSON.stringify(toasts));
    await app.quit();

    makeWritable(home.data);
    ({ app } = await launch(home));
    assert.deepEqual(await storedQuestions(app), [['Domanda conservata']]);
  });

  test('a read-only knowledge cache alone: text files are indexed, the cause is said, the chat is kept', { timeout: 4 * SLOW }, async () => {
    await app?.quit();
    const cache = join(home.localDataDir, 'knowledge-cache');
    assert.ok((await readdir(cache)).length > 0);
    bindReadOnly(cache);
    await writeFile(join(folder, 'altra-nota.txt'), 'Seconda nota di testo.');
    await writeFile(join(folder, 'recente.docx'), docx(['Documento che la cache non può registrare.']));
    let notice;
    ({ app, notice } = await launch(home));
    assert.equal(
      notice,
      `La cache Knowledge è di sola lettura (${cache}): le letture di DOCX, PDF e fogli di calcolo non vengono conservate e i documenti nuovi potrebbero non essere indicizzati; i file di testo sono indicizzati normalmente.`,
    );
    // The two text files and the two DOCX read while the cache took writes; not the recent one.
    await indexed(app);
    assert.match(await app.run(sidebarRow), /Pronto · 4 file/);
    await ask(app, 'Domanda con la cache in sola lettura');
    await waitKeptOnDisk(app);
    assert.ok(!(await toastsAfter(app, 0)).includes(NOT_KEPT));
    await app.quit();
    app = null;
    unmount(cache);
  });
});
