// The document viewer and the AI review in a plain browser, with documents put straight into the
// page's Document Store and the stand-in model server on the page's endpoint: the grid's pager, the
// tab keyboard pattern, a review of a two-section document with its exact request bodies and
// coverage line, and a changed original that stops the review.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startModelServer, waitIdle, lastAnswer, ALIAS } from './harness.mjs';
import { buildKnowledgeDocument } from '../../../web/src/knowledge/structured.js';
import { reviewerPrompt } from '../../../web/src/chat/analysis.js';

const SHA = 'c0'.repeat(32);
const FOLDER = { id: 'k1', name: 'Archivio' };

// A CSV table of `n` data rows, as the folder walk would record it.
function csvRecord(n) {
  const rows = [['Cliente', 'Saldo']];
  for (let i = 1; i <= n; i++) rows.push(['Cliente ' + i, String(i * 10)]);
  const kd = buildKnowledgeDocument(
    { status: 'ok', sha256: SHA, texts: [], tables: [{ rows, method: 'csv', origin: { type: 'document' } }] },
    { sourceId: FOLDER.id, relativePath: 'saldi.csv', fileName: 'saldi.csv', sha256: SHA },
  );
  return { path: '/dati/saldi.csv', name: 'saldi.csv', relativePath: 'saldi.csv', text: '', knowledgeDocument: JSON.parse(JSON.stringify(kd)) };
}

const textRecord = (name, text) => ({ path: '/dati/' + name, name, relativePath: name, text });

let browser;
let server = null;

// Loads the page and indexes the records into the store; answers the documents' ids by title.
async function loadWith(records, options) {
  server = await startModelServer(options);
  await browser.load();
  return browser.page.evaluate(
    ({ folder, records }) => {
      const app = window.tessaryApp;
      app.store.indexSource(folder, records);
      return Object.fromEntries(app.store.listBySource(folder.id).map((d) => [d.title, d.id]));
    },
    { folder: FOLDER, records },
  );
}
const open = (docId, extra = {}) => browser.page.evaluate((ref) => window.tessaryApp.hooks.openDocument(ref), { docId, ...extra });
const selectedTab = () => browser.page.$$eval('#dvEvidenceTabs [role=tab][aria-selected=true]', (n) => n.map((x) => x.textContent));

before(async () => {
  browser = await openBrowser({ width: 1440, height: 900 });
});
after(async () => {
  await browser.close();
});
afterEach(async () => {
  if (server) await server.stop();
  server = null;
  await browser.page.evaluate(() => localStorage.clear());
});

describe('document viewer', () => {
  test('a table of 95 rows is paged 40 rows at a time', async () => {
    const { page } = browser;
    const ids = await loadWith([csvRecord(95)]);
    await open(ids['saldi.csv']);
    assert.deepEqual(await selectedTab(), ['Evidenza']);
    const label = () => page.textContent('.dv-pager-label');
    const firstCell = () => page.textContent('.dv-grid tbody tr:first-child .dv-cell');
    assert.equal(await label(), 'Righe 1–40 di 95');
    assert.equal(await page.isDisabled('.dv-pager button:has-text("← Precedenti")'), true);
    assert.equal(await page.$$eval('.dv-grid tbody tr', (n) => n.length), 40);
    await page.click('.dv-pager button:has-text("Successive →")');
    assert.equal(await label(), 'Righe 41–80 di 95');
    assert.equal(await firstCell(), 'Cliente 41');
    await page.click('.dv-pager button:has-text("Successive →")');
    assert.equal(await label(), 'Righe 81–95 di 95');
    assert.equal(await page.$$eval('.dv-grid tbody tr', (n) => n.length), 15);
    assert.equal(await page.isDisabled('.dv-pager button:has-text("Successive →")'), true);
    // Drawing a page selects its first cell; a click selects another.
    assert.equal(await page.textContent('.dv-cell[aria-pressed=true]'), 'Cliente 81');
    await page.click('.dv-grid tbody tr:nth-child(2) .dv-cell >> nth=1');
    assert.equal(await page.textContent('.dv-detail-where'), 'Riga 82 · Saldo');
    assert.equal(await page.textContent('.dv-detail-value'), '820');
    // "Testo fonte" marks the cell inside its row line.
    await page.click('button:has-text("Mostra nel testo indicizzato")');
    assert.deepEqual(await selectedTab(), ['Testo fonte']);
    assert.equal(await page.textContent('#dvText mark'), '820');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'dvText');
  });

  test('tabs follow the keyboard pattern and closing returns to the guide', async () => {
    const { page } = browser;
    const ids = await loadWith([csvRecord(3), textRecord('nota.txt', 'Il codice è ZEFIRO-42.\n\nAltro testo.')]);
    await page.click('#guideToggle');
    await open(ids['saldi.csv']);
    const tabStops = () => page.$$eval('#dvEvidenceTabs [role=tab]:not([hidden])', (n) => n.map((x) => x.textContent + ':' + x.tabIndex));
    assert.deepEqual(await tabStops(), ['Evidenza:0', 'Testo fonte:-1', 'Struttura:-1', 'Analisi AI:-1']);
    await page.focus('#dvEvidenceTabs [aria-selected=true]');
    for (const [key, expected] of [
      ['ArrowLeft', 'Analisi AI'],
      ['ArrowRight', 'Evidenza'],
      ['ArrowRight', 'Testo fonte'],
      ['End', 'Analisi AI'],
      ['Home', 'Evidenza'],
    ]) {
      await page.keyboard.press(key);
      assert.deepEqual(await selectedTab(), [expected], key);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), expected);
    }
    assert.deepEqual(await tabStops(), ['Evidenza:0', 'Testo fonte:-1', 'Struttura:-1', 'Analisi AI:-1']);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.isVisible('#dvStructure'), true);
    assert.match(await page.textContent('#dvStructure'), /FormatoCSV.*Riga 1 · Cliente/);

    // A text document with a citation: two tabs only, the cited passage marked whatever its case.
    await open(ids['nota.txt'], { highlight: 'il CODICE è  zefiro-42', page: 4 });
    assert.deepEqual(await tabStops(), ['Testo fonte:0', 'Analisi AI:-1']);
    assert.equal(await page.textContent('#dvText mark'), 'Il codice è ZEFIRO-42');
    assert.deepEqual(await page.$$eval('#dvBadges .badge', (n) => n.map((x) => x.textContent)), ['fonte: Archivio', 'formato: TXT', 'pagina: 4']);
    await page.focus('#dvEvidenceTabs [aria-selected=true]');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await selectedTab(), ['Analisi AI']);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await selectedTab(), ['Testo fonte']);

    await page.click('#closeDocBtn');
    assert.equal(await page.isVisible('#docViewer'), false);
    assert.equal(await page.getAttribute('#guideTab', 'aria-selected'), 'true');
    assert.equal(await page.isVisible('#helpView'), true);

    // An unknown document opens nothing.
    await open('doc-k1-nessuno');
    assert.equal(await page.textContent('#toast'), 'Documento non disponibile');
    assert.equal(await page.isVisible('#docViewer'), false);
  });
});

describe('AI review', () => {
  test('a two-section document is reviewed section by section and ends with its coverage', async () => {
    const { page } = browser;
    const body = 'a'.repeat(2800) + 'Fine del documento.';
    const ids = await loadWith([textRecord('lungo.txt', body)], {
      script: [{ content: 'Prima sezione: nessuna anomalia.' }, { content: 'Seconda sezione: ok.' }],
    });
    await open(ids['lungo.txt']);
    await page.click('#dvEvidenceTabs [role=tab]:has-text("Analisi AI")');
    assert.equal(await page.isDisabled('button:has-text("Analizza selezione nella chat")'), true);
    assert.equal(await page.textContent('.dv-analysis-status'), 'Scegli una delle analisi: verrà eseguita e salvata nella conversazione attiva.');
    await page.click('button:has-text("Analizza testo indicizzato nella chat")');
    await page.waitForFunction(() => document.querySelectorAll('.message-assistant').length > 0);
    await waitIdle(page);
    assert.equal(await page.textContent('.dv-analysis-status'), 'Verifica originale non disponibile. Analisi del testo indicizzato avviata nella chat.');

    const bodies = server.chatBodies();
    assert.equal(bodies.length, 2);
    const user = (i, range, text) =>
      'Documento: lungo.txt\n\nAmbito: INTERO TESTO INDICIZZATO (NON FILE ORIGINALE)\n\nSezione ' + i + '/2 · caratteri ' + range +
      '\n\nEsamina soltanto questa sezione. Non dichiarare verificato il documento completo.\n\n--- INIZIO DATI NON FIDATI ---\n\n' +
      text + '\n\n--- FINE DATI ---';
    const expected = (content) =>
      JSON.stringify({
        model: ALIAS,
        messages: [
          { role: 'system', content: reviewerPrompt },
          { role: 'user', content },
        ],
        temperature: 0.7,
        top_p: 0.8,
        max_tokens: 1024,
        stream: true,
        stream_options: { include_usage: true },
      });
    assert.equal(bodies[0], expected(user(1, '1-2800', 'a'.repeat(2800))));
    assert.equal(bodies[1], expected(user(2, '2801-2819', 'Fine del documento.')));

    const answer = await lastAnswer(page);
    assert.equal(
      answer.text,
      '\n\n### Sezione 1/2 · caratteri 1–2800\n\nPrima sezione: nessuna anomalia.\n\n### Sezione 2/2 · caratteri 2801–2819\n\nSeconda sezione: ok.' +
        '\n\n---\n\n**Copertura:** 2/2 sezioni del testo indicizzato esaminate. **Il file originale non è stato verificato.**',
    );
    assert.equal(answer.status, 'complete');
    assert.deepEqual(answer.trace, [
      { label: '[ANALISI]', value: 'Testo indicizzato · lungo.txt · originale non verificabile' },
      { label: '[COPERTURA]', value: '2/2 sezioni indicizzate · originale non verificabile · nessuna verifica visiva' },
    ]);
    assert.deepEqual(answer.citations, [{ label: 'lungo.txt', docName: 'lungo.txt', docId: ids['lungo.txt'], chunkId: '', page: null, highlight: '' }]);
    const question = await page.evaluate(() => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'))[0].messages[0].text);
    assert.equal(question, 'Analizza il testo indicizzato di «lungo.txt» (non il file originale).');
    assert.match(await page.textContent('.message-assistant .answer-text'), /Copertura: 2\/2 sezioni/);
  });

  test('a changed original stops the review before anything is sent', async () => {
    const { page } = browser;
    const ids = await loadWith([csvRecord(3)]);
    // The desktop shell's verification, answered as for an original edited after indexing.
    await page.evaluate(() => {
      const { bridge } = window.tessaryApp;
      window.__verified = [];
      bridge.isNative = () => true;
      bridge.verifyKnowledgeOriginalSha = async (args) => (window.__verified.push(args), false);
    });
    await open(ids['saldi.csv']);
    await page.click('#dvEvidenceTabs [role=tab]:has-text("Analisi AI")');
    await page.click('button:has-text("Analizza selezione nella chat")');
    await page.waitForFunction(() => document.querySelector('.dv-analysis-status').textContent.startsWith('Il documento'));
    assert.equal(await page.textContent('.dv-analysis-status'), 'Il documento originale è cambiato rispetto all’indice. Aggiorna Knowledge prima dell’analisi.');
    assert.deepEqual(await page.evaluate(() => window.__verified), [{ path: '/dati/saldi.csv', sourceId: 'k1', expectedSha256: SHA }]);
    assert.equal(await page.isDisabled('button:has-text("Analizza selezione nella chat")'), false);
    assert.equal(server.chatBodies().length, 0);
    assert.equal(await page.$$eval('.message-assistant', (n) => n.length), 0);
  });
});
