// The page in a plain browser with "?runtime=mock": the whole chat road without a model server, and
// the history export and import through real downloads and the file input.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openBrowser, ask, waitIdle, storedConversations, lastAnswer } from './harness.mjs';

const PENALTY =
  'In caso di inadempienza, la parte lesa ha diritto a un risarcimento pari al 10% del valore del contratto, previa notifica entro 30 giorni.';
const ANSWER_EVIDENCE =
  'Secondo il documento demo recuperato, in caso di inadempienza la parte lesa ha diritto a un risarcimento pari al **10% del valore del contratto**, previa notifica entro **30 giorni**.\n\n' +
  "L'estratto utilizzato è disponibile nella traccia e può essere aperto nel visualizzatore documentale.";

const ANSWER_PLAIN =
  "Richiesta ricevuta.\n\nL'interfaccia ha preparato il contesto per **Qwen3 4B Instruct 2507**. In questa versione il runtime reale non è ancora collegato: la risposta serve a verificare il flusso UI, il Context Builder e lo streaming asincrono.\n\n" +
  'Puoi selezionare **@Archivio_Locale** per provare il flusso documentale con estratto, citazione e Document Viewer.';

let browser;
let downloads;

before(async () => {
  browser = await openBrowser();
  downloads = await mkdtemp(join(tmpdir(), 'tessary-downloads-'));
});
after(async () => {
  await browser.close();
  await rm(downloads, { recursive: true, force: true });
});
afterEach(async () => {
  await browser.page.evaluate(() => localStorage.clear());
});

const load = () => browser.load('?runtime=mock');

describe('simulated runtime', () => {
  test('the penalty question streams the evidence answer with one excerpt and its page-4 citation', async () => {
    await load();
    const { page } = browser;
    assert.equal(await page.textContent('#runtimeStatus'), 'SIMULATO');
    await ask(page, '@Archivio_Locale Quali penali?');
    const answer = await lastAnswer(page);
    assert.equal(answer.text, ANSWER_EVIDENCE);
    assert.equal(answer.status, 'complete');
    assert.equal(answer.modelName, undefined);
    assert.equal(answer.finishReason, undefined);
    assert.equal(answer.generationSegments, undefined);
    assert.deepEqual(
      answer.trace.filter((t) => t.snippet).map((t) => t.snippet),
      [{ docId: 'doc-contract-2023', chunkId: 'chunk-article-3', docName: 'Contratto_Fornitura_2023.pdf', page: 4, text: PENALTY, highlight: PENALTY }],
    );
    assert.deepEqual(answer.trace.at(-1), { label: '[ROUTING]', value: 'Mock runtime' });
    assert.equal(answer.citations.length, 1);
    assert.equal(answer.citations[0].label, 'Contratto_Fornitura_2023.pdf · Pagina 4');
    assert.equal(await page.locator('.message-assistant details.excerpt').count(), 1);
    assert.equal(await page.textContent('.message-assistant .citation'), 'Contratto_Fornitura_2023.pdf · Pagina 4');
    assert.equal(await page.textContent('#runtimeStatus'), 'SIMULATO');

    // The citation opens the demonstration document at the cited passage.
    await page.click('.message-assistant .citation');
    await page.waitForFunction(() => document.getElementById('dvTitle')?.textContent === 'Contratto di Fornitura Servizi IT - 2023');
    assert.equal(await page.textContent('#dvPanels mark'), PENALTY);
    assert.deepEqual(await page.$$eval('#dvBadges .badge', (b) => b.map((x) => x.textContent)), [
      'id: DOC-8892',
      'pagine: 12',
      'autore: Ufficio Legale',
      'data: 12-10-2023',
      'pagina: 4',
    ]);
    if (process.env.TESSARY_E2E_SCREENSHOT_DIR) {
      await page.screenshot({ path: join(process.env.TESSARY_E2E_SCREENSHOT_DIR, 'mock-penali.png') });
    }

    // The simulated runtime runs no review of the document.
    await page.click('#dvEvidenceTabs [role="tab"]:has-text("Analisi AI")');
    await page.click('text=Analizza testo indicizzato nella chat');
    assert.equal(await page.textContent('.dv-analysis-status'), 'Avvia prima un modello locale. La modalità mock non esegue questa analisi.');
    assert.equal((await storedConversations(page))[0].messages.length, 2);
  });

  test('"/verifica" streams the verification with a source and gets the fixed answer without one', async () => {
    await load();
    const { page } = browser;
    await ask(page, '/verifica @Archivio_Locale penale del contratto');
    assert.match((await lastAnswer(page)).text, /^### Verifica\n\n\*\*Supportato dalle evidenze disponibili\.\*\*/);
    await ask(page, '/verifica penale del contratto');
    const fixed = await lastAnswer(page);
    assert.equal(fixed.text, 'Verifica non eseguibile: non sono disponibili evidenze documentali sufficienti.');
    assert.ok(fixed.trace.some((t) => t.value === 'Risposta deterministica · runtime non invocato'));
  });

  test('"/confronta" gets the fixed answer: the demonstration holds one document', async () => {
    await load();
    await ask(browser.page, '/confronta @Archivio_Locale penali');
    assert.equal(
      (await lastAnswer(browser.page)).text,
      'Confronto non eseguibile con rigore: sono necessari almeno due documenti distinti con evidenze recuperate.',
    );
  });

  test('"#tabella" alone gives the table without explicit sources', async () => {
    await load();
    const { page } = browser;
    // The trailing blank closes the autocomplete, which would otherwise take the Enter.
    await ask(page, '#tabella ');
    assert.match((await lastAnswer(page)).text, /\| Fonti richieste \| Nessuna fonte esplicita \|/);
    const cells = await page.$$eval('.message-assistant .table-wrapper td', (tds) => tds.map((td) => td.textContent));
    assert.deepEqual(cells.slice(-2), ['Runtime', 'Mock locale']);
  });

  test('stopping keeps the pieces received so far as a cancelled answer', async () => {
    await load();
    const { page } = browser;
    await page.fill('#composer', 'Ciao');
    await page.press('#composer', 'Enter');
    await page.waitForFunction(() => document.querySelector('.message-assistant .answer-text')?.textContent.length > 20);
    await page.click('#send');
    await waitIdle(page);
    const answer = await lastAnswer(page);
    assert.equal(answer.status, 'cancelled');
    assert.ok(answer.text.length > 20 && answer.text.length < ANSWER_PLAIN.length);
    assert.ok(ANSWER_PLAIN.startsWith(answer.text));
    assert.equal(await page.textContent('.message-assistant .status-note'), 'Generazione interrotta dall’utente.');
  });
});

describe('history export and import', () => {
  async function download(page, button) {
    const [file] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    const path = join(downloads, file.suggestedFilename());
    await file.saveAs(path);
    return { name: file.suggestedFilename(), path, text: await readFile(path, 'utf8') };
  }

  test('an exported history imported back twice doubles the list and leaves the originals alone', async () => {
    await load();
    const { page } = browser;
    await ask(page, 'Analisi: penali / 2024?');
    await page.click('#newChat');
    await ask(page, '@Archivio_Locale Quali penali?');
    const before = await storedConversations(page);
    assert.equal(before.length, 2);

    const one = await download(page, '#exportChat');
    assert.match(one.name, /^chat-Quali_penali_-\d{13}\.json$/);
    assert.equal(await page.textContent('#toast'), 'Conversazione esportata');
    const oneFile = JSON.parse(one.text);
    assert.deepEqual(Object.keys(oneFile), ['exportedAt', 'app', 'version', 'conversation']);
    assert.equal(oneFile.conversation.id, before.find((c) => c.title === 'Quali penali?').id);

    const all = await download(page, '#exportAll');
    assert.match(all.name, /^cronologia-completa-\d{13}\.json$/);
    assert.equal(await page.textContent('#toast'), 'Cronologia esportata');
    const allFile = JSON.parse(all.text);
    assert.equal(allFile.app, 'Chat locale — Tessary');
    assert.equal(allFile.version, 2);
    assert.deepEqual(allFile.conversations.map((c) => c.id), before.map((c) => c.id));
    assert.ok(all.text.startsWith('{\n  "exportedAt": "'));

    for (let round = 1; round <= 2; round++) {
      // The sidebar button opens the input's chooser; the same file is chosen twice.
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#importBtn')]);
      await chooser.setFiles(all.path);
      await page.waitForFunction((n) => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1')).length === n, 2 + 2 * round);
      assert.equal(await page.textContent('#toast'), '2 conversazione/i importata/e');
    }
    const after = await storedConversations(page);
    assert.equal(new Set(after.map((c) => c.id)).size, 6);
    for (const original of before) assert.deepEqual(after.find((c) => c.id === original.id), original);
    assert.equal(await page.locator('#historyList .history-item').count(), 6);
    assert.equal(await page.inputValue('#importFile'), '');
  });

  test('a file that is not a history changes nothing', async () => {
    await load();
    const { page } = browser;
    await ask(page, 'Ciao');
    await page.setInputFiles('#importFile', { name: 'x.json', mimeType: 'application/json', buffer: Buffer.from('{"version": 2}') });
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'File non valido');
    assert.equal((await storedConversations(page)).length, 1);
    await page.click('#newChat');
    await page.click('#exportChat');
    assert.equal(await page.textContent('#toast'), 'Nessuna conversazione da esportare');
  });
});
