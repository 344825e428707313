// The document viewer and the AI review in a plain browser, with documents put straight into the
// page's Document Store and the stand-in model server on the page's endpoint: the grid's pager, the
// tab keyboard pattern, a review of a two-section document with its exact request bodies and
// coverage line, and a changed original that stops the review.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startModelServer, waitIdle, lastAnswer, ALIAS } from './harness.mjs';
import { buildKnowledgeDocument, attachDocxText } from '../../../web/src/knowledge/structured.js';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { reviewerPrompt } from '../../../web/src/chat/analysis.js';

const SHA = 'c0'.repeat(32);
const SHOTS = process.env.TESSARY_E2E_SHOTS || null;
if (SHOTS) mkdirSync(SHOTS, { recursive: true });
const shot = async (name) => SHOTS && browser.page.screenshot({ path: join(SHOTS, name) });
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

// A CSV table of `width` columns and `n` data rows, each cell naming its row and column.
function wideRecord(width, n) {
  const rows = [Array.from({ length: width }, (_, c) => 'C' + (c + 1))];
  for (let r = 1; r <= n; r++) rows.push(Array.from({ length: width }, (_, c) => `r${r}c${c + 1}`));
  const kd = buildKnowledgeDocument(
    { status: 'ok', sha256: SHA, texts: [], tables: [{ rows, method: 'csv', origin: { type: 'document' } }] },
    { sourceId: FOLDER.id, relativePath: 'larga.csv', fileName: 'larga.csv', sha256: SHA },
  );
  return { path: '/dati/larga.csv', name: 'larga.csv', relativePath: 'larga.csv', text: '', knowledgeDocument: JSON.parse(JSON.stringify(kd)) };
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
    assert.equal(await page.$$eval('.dv-grid tbody tr:not([hidden])', (n) => n.length), 40);
    await page.click('.dv-pager button:has-text("Successive →")');
    assert.equal(await label(), 'Righe 41–80 di 95');
    assert.equal(await firstCell(), 'Cliente 41');
    await page.click('.dv-pager button:has-text("Successive →")');
    assert.equal(await label(), 'Righe 81–95 di 95');
    assert.equal(await page.$$eval('.dv-grid tbody tr:not([hidden])', (n) => n.length), 15);
    assert.equal(await page.isDisabled('.dv-pager button:has-text("Successive →")'), true);
    // Drawing a page selects its first cell; a click selects another.
    assert.equal(await page.textContent('.dv-cell[aria-selected=true]'), 'Cliente 81');
    // The arrow keys move the selection; the selected cell is the grid's Tab stop.
    await page.focus('.dv-cell[aria-selected=true]');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.textContent('.dv-cell[aria-selected=true]'), '820');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), '820');
    assert.equal(await page.$$eval('.dv-cell[tabindex="0"]', (n) => n.length), 1);
    await page.click('.dv-grid tbody tr:nth-child(3) .dv-cell >> nth=0');
    await page.click('.dv-grid tbody tr:nth-child(2) .dv-cell >> nth=1');
    assert.equal(await page.textContent('.dv-detail-where'), 'Riga 82 · Saldo');
    await page.hover('.dv-grid tbody tr:nth-child(2) .dv-cell >> nth=1');
    assert.equal(await page.getAttribute('.dv-grid tbody tr:nth-child(2) .dv-cell >> nth=1', 'title'), 'Riga 82, colonna Saldo');
    assert.equal(await page.textContent('.dv-detail-value'), '820');
    // "Testo fonte" marks the cell inside its row line.
    await page.click('button:has-text("Mostra nel testo indicizzato")');
    assert.deepEqual(await selectedTab(), ['Testo fonte']);
    assert.equal(await page.textContent('#dvText mark'), '820');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'dvText');
  });

  test('a wide sheet has every column of the page on show, even of a page switched to at once', async () => {
    const { page } = browser;
    const ids = await loadWith([wideRecord(16, 95)]);
    // The next page is asked for in the task that opened the sheet, before the columns out of
    // sight have been added.
    await page.evaluate(async (docId) => {
      await window.tessaryApp.hooks.openDocument({ docId });
      [...document.querySelectorAll('.dv-pager button')].find((b) => b.textContent === 'Successive →').click();
    }, ids['larga.csv']);
    await page.waitForFunction(() => [...document.querySelectorAll('.dv-grid tbody tr')].every((tr) => tr.cells.length === 16));
    const row = (n) => page.$$eval(`.dv-grid tbody tr:nth-child(${n}) td`, (cells) => cells.map((c) => c.textContent));
    const expected = (r) => Array.from({ length: 16 }, (_, c) => `r${r}c${c + 1}`);
    assert.deepEqual(await row(1), expected(41));
    assert.deepEqual(await row(40), expected(80));
    assert.equal(await page.textContent('.dv-pager-label'), 'Righe 41–80 di 95');
    assert.deepEqual(await page.$$eval('.dv-grid thead th', (n) => n.map((x) => x.textContent)), expected(0).map((_, c) => 'C' + (c + 1)));
    // The arrow keys reach the last column; one cell is selected and is the Tab stop.
    await page.focus('.dv-cell[aria-selected=true]');
    for (let c = 1; c < 16; c++) await page.keyboard.press('ArrowRight');
    assert.equal(await page.textContent('.dv-cell[aria-selected=true]'), 'r41c16');
    assert.equal(await page.$$eval('.dv-cell[tabindex="0"]', (n) => n.length), 1);
    // The last page has 15 rows; the rows out of use are hidden.
    await page.click('.dv-pager button:has-text("Successive →")');
    assert.deepEqual(await row(15), expected(95));
    assert.equal(await page.$$eval('.dv-grid tbody tr:not([hidden])', (n) => n.length), 15);
  });

  test('a viewer built out of sight is not shown once a later opening or its closing has come first', async () => {
    const { page } = browser;
    const ids = await loadWith([wideRecord(16, 95), csvRecord(3)]);
    // The later call is a task the page had queued before the viewer was built, as a click would be.
    const race = (first, later) =>
      page.evaluate(
        ({ first, later }) => {
          const { hooks } = window.tessaryApp;
          const ch = new MessageChannel();
          let second = null;
          ch.port1.onmessage = () => {
            second = later ? hooks.openDocument({ docId: later }) : (hooks.closeDocument(), null);
          };
          ch.port2.postMessage(null);
          return hooks.openDocument({ docId: first }).then(async (shown) => ({
            shown,
            second: await second,
            hidden: document.getElementById('docViewer').hidden,
            title: document.getElementById('dvTitle').textContent,
          }));
        },
        { first, later },
      );
    assert.deepEqual(await race(ids['larga.csv'], null), { shown: false, second: null, hidden: true, title: 'larga.csv' });
    const second = await race(ids['larga.csv'], ids['saldi.csv']);
    assert.deepEqual(second, { shown: false, second: true, hidden: false, title: 'saldi.csv' });
    // What the first grid left for after its painting does not reach the second.
    await page.waitForTimeout(200);
    assert.deepEqual(await page.$$eval('.dv-grid tbody tr:first-child td', (n) => n.map((x) => x.textContent)), ['Cliente 1', '10']);
  });

  test('a sheet whose index text is too long to read at once marks its cells, opened again too', async () => {
    const { page } = browser;
    const record = csvRecord(12000);
    const rows = record.knowledgeDocument.tables[0].rows;
    for (const row of rows) row.cells[0].value += ' ' + 'x'.repeat(100);
    const ids = await loadWith([record]);
    assert.ok(await page.evaluate((id) => window.tessaryApp.store.getSync(id).fullText.length > 1 << 20, ids['saldi.csv']));
    // The cell's mark and the start of its line in "Testo fonte".
    const markAfterPage = async (pages) => {
      await open(ids['saldi.csv']);
      for (let p = 0; p < pages; p++) await page.click('.dv-pager button:has-text("Successive →")');
      await page.click('.dv-grid tbody tr:nth-child(2) .dv-cell >> nth=1');
      await page.click('button:has-text("Mostra nel testo indicizzato")');
      return page.evaluate(() => {
        const mark = document.querySelector('#dvText mark');
        return [mark.textContent, mark.previousSibling.textContent.split('\n').pop().slice(0, 30)];
      });
    };
    assert.deepEqual(await markAfterPage(0), ['20', 'Tabella table-1 · Riga 2: Clie']);
    // Opened again once the row lines have been found in the background.
    await page.waitForTimeout(500);
    await page.click('#closeDocBtn');
    assert.deepEqual(await markAfterPage(3), ['1220', 'Tabella table-1 · Riga 122: Cl']);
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

  test('a long text is drawn around the mark and filled in as it scrolls', async () => {
    const { page } = browser;
    const lines = Array.from({ length: 20000 }, (_, i) => 'Riga di prova numero ' + (i + 1) + ' del registro.');
    const ids = await loadWith([textRecord('registro.txt', lines.join('\n'))]);
    await open(ids['registro.txt'], { highlight: 'RIGA DI PROVA NUMERO 15000 del' });
    await page.waitForFunction(() => document.querySelector('#dvText mark'));
    assert.equal(await page.textContent('#dvText mark'), 'Riga di prova numero 15000 del');
    const inView = () =>
      page.evaluate(() => {
        const m = document.querySelector('#dvText mark').getBoundingClientRect();
        const v = document.getElementById('dvPanels').getBoundingClientRect();
        return m.top >= v.top && m.bottom <= v.bottom;
      });
    assert.equal(await inView(), true);
    // Only the blocks around the view are in the page.
    assert.ok((await page.textContent('#dvText')).length < 200000);
    // Back to the top: the first line is drawn where the text starts.
    await page.evaluate(() => (document.getElementById('dvPanels').scrollTop = 0));
    await page.waitForFunction(() => document.querySelector('#dvText').textContent.startsWith('Riga di prova numero 1 del registro.'));
    const visible = await page.evaluate(() => {
      const t = document.getElementById('dvText');
      const range = document.caretRangeFromPoint(t.getBoundingClientRect().left + 2, t.getBoundingClientRect().top + 6);
      return range?.startContainer?.textContent.slice(0, 36);
    });
    assert.equal(visible, 'Riga di prova numero 1 del registro.');
    // Showing the text again brings the mark back.
    await page.click('#dvTab-analysis');
    await page.click('#dvTab-text');
    assert.equal(await inView(), true);
  });
});

// A PDF with text blocks and two tables: one on page 2, one over pages 3 and 4 with a region on each.
function pdfRecord() {
  const geometry = (bbox) => ({ bbox, page_size: [600, 800] });
  const kd = buildKnowledgeDocument(
    {
      status: 'ok',
      sha256: SHA,
      texts: [{ content: 'Fattura con due tabelle.', origin: { type: 'page', page: 1 } }],
      tables: [
        { rows: [['Voce', 'Importo'], ['Canone', '100']], pages: [2], origin: { type: 'page', page: 2 }, geometry: geometry([60, 80, 300, 400]), method: 'ruled' },
        {
          rows: [['Voce', 'Importo'], ['Penale', '50'], ['Spese', '20']],
          pages: [3, 4],
          origin: { type: 'page', page: 3 },
          segments: [
            { origin: { type: 'page', page: 3 }, geometry: geometry([30, 400, 570, 780]) },
            { origin: { type: 'page', page: 4 }, geometry: geometry([30, 20, 570, 200]) },
          ],
          method: 'ruled',
        },
      ],
    },
    { sourceId: FOLDER.id, relativePath: 'fattura.pdf', fileName: 'fattura.pdf', sha256: SHA },
  );
  return { path: '/dati/fattura.pdf', name: 'fattura.pdf', relativePath: 'fattura.pdf', text: '', knowledgeDocument: JSON.parse(JSON.stringify(kd)) };
}

describe('PDF page previews', () => {
  test('pages are asked for one at a time; a late answer for another page or opening is dropped', async () => {
    const { page } = browser;
    const ids = await loadWith([pdfRecord(), textRecord('nota.txt', 'Altro.')]);
    // The shell's page renderer, answered by the test: each request waits in window.__pages.
    await page.evaluate(() => {
      const canvas = Object.assign(document.createElement('canvas'), { width: 60, height: 80 });
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, 60, 80);
      window.__png = canvas.toDataURL('image/png');
      window.__pages = [];
      window.tessaryApp.bridge.renderKnowledgePdfPage = (doc, n) => new Promise((resolve, reject) => window.__pages.push({ n, resolve, reject }));
      window.__answer = (i, extra = {}) => {
        const r = window.__pages[i];
        r.resolve({ page: r.n, pageCount: 4, width: 600, height: 800, image: window.__png, sha256: 'x', filename: 'fattura.pdf', ...extra });
      };
    });
    const pages = () => page.evaluate(() => window.__pages.map((r) => r.n));
    const caption = () => page.textContent('#dvPdf p');

    await open(ids['fattura.pdf'], { highlight: 'Fattura' });
    assert.deepEqual(await selectedTab(), ['Testo fonte']);
    assert.deepEqual(await pages(), [2]);
    assert.equal(await caption(), 'Caricamento pagina originale 2…');
    // The second table, over pages 3 and 4: its first page while the answer for page 2 is pending.
    await page.click('#dvTab-evidence');
    await page.selectOption('#dvTableSelect', '1');
    await page.click('#dvTab-text');
    assert.deepEqual(await pages(), [2, 3]);
    await page.evaluate(() => window.__answer(1));
    await page.evaluate(() => window.__answer(0));
    await page.waitForSelector('#dvPdf img');
    assert.equal(await caption(), 'Pagina 3 di 4 · PDF originale letto localmente');
    assert.equal(await page.getAttribute('#dvPdf img', 'alt'), 'Pagina 3 del documento originale');
    assert.equal(await page.getAttribute('#dvPdf .dv-region', 'style'), 'left: 5%; top: 50%; width: 90%; height: 47.5%;');
    assert.equal(
      await page.textContent('#dvPdf .dv-note'),
      'Tabella su più pagine: mostrata la prima pagina disponibile. La cella selezionata non è localizzata.',
    );
    // The page on show is not asked for again when the text is shown again.
    await page.click('#dvTab-structure');
    assert.match(await page.textContent('#dvStructure'), /Pagine3, 4.*Pagina cellaNon determinata/);
    await page.click('#dvTab-text');
    assert.deepEqual(await pages(), [2, 3]);

    // The first table again: an answer that is not a page preview of page 2 is refused.
    await page.click('#dvTab-evidence');
    await page.selectOption('#dvTableSelect', '0');
    await page.click('#dvTab-text');
    await page.evaluate(() => window.__answer(2, { pageCount: 1 }));
    await page.waitForFunction(() => document.querySelector('#dvPdf p')?.textContent === 'Anteprima PDF non valida');
    await page.click('#dvTab-analysis');
    await page.click('#dvTab-text');
    await page.evaluate(() => window.__pages[3].reject(new Error('Pagina PDF originale non disponibile')));
    await page.waitForFunction(() => document.querySelector('#dvPdf p')?.textContent.startsWith('PDF originale non visualizzabile'));
    assert.equal(await caption(), 'PDF originale non visualizzabile: Pagina PDF originale non disponibile. Il testo indicizzato resta disponibile qui sotto.');
    await page.click('#dvTab-analysis');
    await page.click('#dvTab-text');
    await page.evaluate(() => window.__answer(4));
    await page.waitForSelector('#dvPdf img');
    assert.equal(await page.textContent('#dvPdf .dv-note'), 'Riquadro verde = area della tabella. Non rappresenta la posizione esatta della cella.');

    // A pending answer of this opening is dropped once another document has been opened.
    await page.click('#dvTab-analysis');
    await page.click('#dvTab-evidence');
    await page.selectOption('#dvTableSelect', '1');
    await page.click('#dvTab-text');
    await open(ids['nota.txt']);
    await page.evaluate(() => window.__answer(window.__pages.length - 1));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    assert.equal(await page.isVisible('#dvPdf'), false);
    assert.equal(await page.$$eval('#dvPdf img', (n) => n.length), 0);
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

// A contract as a DOCX: prose, then an annex table of roles.
const CONTRACT_ID = 'doc-3f2a9c1e-5b7d-4e8f-9a0b-1c2d3e4f5a6b';
function docxRecord() {
  const kd = buildKnowledgeDocument(
    {
      status: 'ok',
      sha256: SHA,
      texts: [],
      tables: [{ rows: [['Ruolo', 'Nome'], ['Responsabile acquisti', 'Anna Verdi'], ['Referente tecnico', 'Luca Neri']], method: 'docx', origin: { type: 'document' } }],
    },
    { sourceId: FOLDER.id, relativePath: 'contratto.docx', fileName: 'contratto.docx', sha256: SHA },
  );
  const prose = ['CONTRATTO DI FORNITURA', ...Array.from({ length: 60 }, (_, i) => 'Art. ' + (i + 1) + ' Clausola ordinaria numero ' + (i + 1) + '.'), 'Art. 61 Foro competente', 'Per ogni controversia è competente il Foro di Milano.', 'Allegato A: ruoli.'].join('\n\n');
  return {
    path: '/dati/contratto.docx',
    name: 'contratto.docx',
    relativePath: 'contratto.docx',
    text: prose,
    documentId: CONTRACT_ID,
    originalPath: '/dati/contratto.docx',
    originalSha256: SHA,
    knowledgeDocument: JSON.parse(JSON.stringify(attachDocxText(kd, prose))),
  };
}

// A PDF whose text blocks carry its pages' text: the table rows are not in its index text.
function pdfWithBlocks() {
  const kd = buildKnowledgeDocument(
    {
      status: 'ok',
      sha256: SHA,
      texts: [
        { content: 'Listino prezzi 2024', origin: { type: 'page', page: 1 } },
        { content: 'Articolo Prezzo\nVite M6 0,12\nDado M6 0,08', origin: { type: 'page', page: 2 } },
      ],
      tables: [
        { rows: [['Articolo', 'Prezzo'], ['Vite M6', '0,12'], ['Dado M6', '0,08']], pages: [2], origin: { type: 'page', page: 2 }, geometry: { bbox: [60, 80, 300, 400], page_size: [600, 800] }, method: 'ruled' },
        { rows: [['Voce', 'Totale'], ['Spedizione', '9,90']], pages: [3], origin: { type: 'page', page: 3 }, method: 'ruled' },
      ],
    },
    { sourceId: FOLDER.id, relativePath: 'listino.pdf', fileName: 'listino.pdf', sha256: SHA },
  );
  return { path: '/dati/listino.pdf', name: 'listino.pdf', relativePath: 'listino.pdf', text: '', knowledgeDocument: JSON.parse(JSON.stringify(kd)) };
}

// A PDF invoice as the extractor reads its ruled table: the header of two rows ("Importi" over
// "Imponibile" and "IVA 22%") as one row naming both levels, then the rows of data.
function invoiceWithTwoLevelHeader() {
  const kd = buildKnowledgeDocument(
    {
      status: 'ok',
      sha256: SHA,
      texts: [{ content: 'Fattura n. 2024/131', origin: { type: 'page', page: 1 } }],
      tables: [
        {
          rows: [
            ['Articolo', 'Descrizione', 'Quantità', 'Importi · Imponibile', 'Importi · IVA 22%'],
            ['PDC-9', 'Pompa di calore aria-acqua', '1', '6.200,00 €', '1.364,00 €'],
            ['VT-12', 'Valvola termostatica da radiatore', '10', '450,00 €', '99,00 €'],
            ['Totale', null, null, '6.650,00 €', '1.463,00 €'],
          ],
          header: true,
          pages: [1],
          origin: { type: 'page', page: 1 },
          geometry: { bbox: [56.7, 311.85, 411.1, 426.85], page_size: [595.3, 841.89] },
          method: 'pdf_ruled',
          spans: [{ row: 4, column: 1, row_span: 1, column_span: 3 }],
        },
      ],
    },
    { sourceId: FOLDER.id, relativePath: 'fattura.pdf', fileName: 'fattura.pdf', sha256: SHA },
  );
  return { path: '/dati/fattura.pdf', name: 'fattura.pdf', relativePath: 'fattura.pdf', text: '', knowledgeDocument: JSON.parse(JSON.stringify(kd)) };
}

// The shell's page renderer, answered at once with a plain page of 600 × 800.
const pagesAnswered = () =>
  browser.page.evaluate(() => {
    const canvas = Object.assign(document.createElement('canvas'), { width: 600, height: 800 });
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, 600, 800);
    ctx.fillStyle = '#222';
    ctx.font = '14px sans-serif';
    for (let y = 96; y < 400; y += 24) ctx.fillText('Articolo 0,12', 60, y);
    const image = canvas.toDataURL('image/png');
    window.tessaryApp.bridge.renderKnowledgePdfPage = async (doc, n) => ({ page: n, pageCount: 3, width: 600, height: 800, image, sha256: 'x', filename: 'listino.pdf' });
  });

const focusedText = () => browser.page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent || document.activeElement?.tagName);

describe('the viewer as a person uses it', () => {
  test('focus never falls to the page: the pager at its end, the back button, the files dialog', async () => {
    const { page } = browser;
    const ids = await loadWith([csvRecord(95)]);
    await open(ids['saldi.csv']);
    await page.focus('.dv-pager button:has-text("Successive →")');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.dv-pager-label'), 'Righe 81–95 di 95');
    assert.equal(await focusedText(), '← Precedenti');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.dv-pager-label'), 'Righe 1–40 di 95');
    assert.equal(await focusedText(), 'Successive →');

    await page.focus('#closeDocBtn');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#docViewer'), false);
    assert.equal(await focusedText(), 'inspectorTab');

    // From the files dialog of the folder: the viewer takes the focus once the dialog has closed.
    await page.evaluate((folder) => {
      const app = window.tessaryApp;
      app.state.knowledge = [{ ...folder, path: '/dati', scope: 'recursive', active: true, status: 'ready', files: 1 }];
      app.render.knowledge();
    }, FOLDER);
    await page.click('#knowledgeList button[title="Vedi file indicizzati"]');
    await page.click('#knowledgeFilesModal .k-file');
    await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'tab');
    assert.equal(await focusedText(), 'dvTab-evidence');
    assert.equal(await page.isVisible('#knowledgeFilesModal'), false);

    // A file whose document has gone since the dialog was drawn: the toast says so, and the control
    // that opened the dialog has the focus back.
    await page.click('#closeDocBtn');
    const opener = '#knowledgeList button[title="Vedi file indicizzati"]';
    await page.click(opener);
    await page.evaluate(() => window.tessaryApp.store.documents.clear());
    await page.click('#knowledgeFilesModal .k-file');
    await page.waitForFunction(() => document.getElementById('toast')?.textContent === 'Documento non disponibile');
    await page.waitForFunction((sel) => document.activeElement === document.querySelector(sel), opener);
    assert.equal(await page.isVisible('#knowledgeFilesModal'), false);
    assert.equal(await page.isVisible('#docViewer'), false);
  });

  test('the review panel stays with the document on show when a citation finds no document', async () => {
    const { page } = browser;
    const ids = await loadWith([csvRecord(3)]);
    await open(ids['saldi.csv']);
    await page.click('#dvTab-analysis');
    await open('doc-k1-scomparso', { highlight: 'Cliente 1' });
    assert.equal(await page.textContent('#toast'), 'Documento non disponibile');
    assert.equal(await page.textContent('#dvTitle'), 'saldi.csv');
    const buttons = () => page.$$eval('#dvAnalysis button', (b) => b.map((x) => x.disabled));
    assert.deepEqual(await buttons(), [false, false]);
    await page.click('button:has-text("Analizza selezione nella chat")');
    await page.waitForFunction(() => document.querySelector('.dv-analysis-status').textContent.includes('avviata nella chat'));
    await waitIdle(page);
    assert.equal(server.chatBodies().length, 1);
    // Once the viewer has closed, its panel's buttons can no longer act and say so.
    await page.click('#closeDocBtn');
    assert.deepEqual(await buttons(), [true, true]);
  });

  test('a plain text too long for a whole review says what can be done instead', async () => {
    const { page } = browser;
    const long = 'Parola '.repeat(9601);
    const table = '| A | B |\n|---|---|\n| 1 | 2 |\n\n';
    const ids = await loadWith([textRecord('lungo.txt', long), textRecord('tabella.md', table + long)]);
    await open(ids['lungo.txt']);
    await page.click('#dvTab-analysis');
    assert.equal(
      await page.textContent('.dv-analysis-status'),
      'Fonte oltre 67200 caratteri: analisi integrale non disponibile, e un testo semplice non ha selezioni. Fai domande sul documento nella chat, oppure dividilo in file più brevi e aggiorna la fonte.',
    );
    assert.deepEqual(await page.$$eval('#dvAnalysis button', (b) => b.map((x) => x.disabled)), [true, true]);
    // A document with a table does have a selection.
    await open(ids['tabella.md']);
    await page.click('#dvTab-analysis');
    assert.equal(await page.textContent('.dv-analysis-status'), 'Fonte oltre 67200 caratteri: analisi integrale non disponibile; puoi analizzare una selezione.');
    assert.deepEqual(await page.$$eval('#dvAnalysis button', (b) => b.map((x) => x.disabled)), [false, true]);
  });

  test('a citation into a DOCX with a table marks the cited prose; a row citation marks its cell', async () => {
    const { page } = browser;
    const ids = await loadWith([docxRecord()]);
    assert.equal(ids['contratto.docx'], CONTRACT_ID);
    await open(CONTRACT_ID, { chunkId: CONTRACT_ID + '-chunk-2', highlight: 'Per ogni controversia è competente il Foro di Milano.' });
    assert.deepEqual(await selectedTab(), ['Testo fonte']);
    assert.equal(await page.textContent('#dvText mark'), 'Per ogni controversia è competente il Foro di Milano.');
    await page.waitForFunction(() => {
      const m = document.querySelector('#dvText mark').getBoundingClientRect();
      const v = document.getElementById('dvPanels').getBoundingClientRect();
      return m.top >= v.top && m.bottom <= v.bottom && Math.abs((m.top + m.bottom) / 2 - (v.top + v.bottom) / 2) < v.height / 4;
    });
    await page.setViewportSize({ width: 1440, height: 900 });
    // The person asks for the cell: then it is the cell that is marked.
    await page.click('#dvTab-evidence');
    await page.click('button:has-text("Mostra nel testo indicizzato")');
    assert.equal(await page.textContent('#dvText mark'), 'Responsabile acquisti');

    // A row cited by its id, or by a passage that is the row's line: its cell is marked.
    for (const chunkId of [CONTRACT_ID + '-table-1-row-2', CONTRACT_ID + '-chunk-3']) {
      await open(CONTRACT_ID, { chunkId, highlight: 'Tabella table-1 · Riga 2: Ruolo: Referente tecnico | Nome: Luca Neri' });
      assert.deepEqual(await selectedTab(), ['Testo fonte']);
      assert.equal(await page.textContent('#dvText mark'), 'Referente tecnico', chunkId);
      await page.click('#dvTab-evidence');
      assert.equal(await page.textContent('.dv-detail-where'), 'Riga 2 · Ruolo');
    }
  });

  test('a PDF with text blocks: the cell’s block is marked, or the note says there is nothing to mark; the frame stays outside the region', async () => {
    const { page } = browser;
    const ids = await loadWith([pdfWithBlocks()]);
    await pagesAnswered();
    await open(ids['listino.pdf']);
    await page.click('.dv-grid tbody tr:nth-child(2) .dv-cell >> nth=1');
    await page.click('button:has-text("Mostra nel testo indicizzato")');
    assert.equal(await page.textContent('#dvText mark'), 'Articolo Prezzo\nVite M6 0,12\nDado M6 0,08');
    assert.equal(await page.textContent('#dvTextNote'), 'Le righe della tabella non sono nel testo indicizzato del PDF: evidenziato il blocco di testo di pagina 2 che contiene il valore.');
    await page.waitForSelector('#dvPdf img');
    await page.evaluate(() => document.querySelector('#dvPdf img').decode());
    // The region (60, 80)–(300, 400) of the 600 × 800 page, in pixels of the image: the frame's
    // border and padding lie wholly outside it.
    const frame = await page.evaluate(() => {
      const img = document.querySelector('#dvPdf img').getBoundingClientRect();
      const box = document.querySelector('#dvPdf .dv-region');
      const outer = box.getBoundingClientRect();
      const region = { left: img.left + (img.width * 60) / 600, top: img.top + (img.height * 80) / 800, right: img.left + (img.width * 300) / 600, bottom: img.top + (img.height * 400) / 800 };
      return { left: region.left - outer.left, top: region.top - outer.top, right: outer.right - region.right, bottom: outer.bottom - region.bottom };
    });
    for (const [side, gap] of Object.entries(frame)) assert.ok(gap >= 2.5 && gap <= 3.5, `${side}: ${gap}`);
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme });
      await page.evaluate(() => document.querySelector('#dvPdf .dv-page').scrollIntoView());
      await shot('viewer-pdf-frame-' + theme + '.png');
    }

    await page.click('#dvTab-evidence');
    await page.selectOption('#dvTableSelect', '1');
    await page.click('button:has-text("Mostra nel testo indicizzato")');
    assert.equal(await page.$$eval('#dvText mark', (n) => n.length), 0);
    assert.equal(await page.textContent('#dvTextNote'), 'Nessun passaggio da evidenziare: le righe di questa tabella non sono nel testo indicizzato del PDF.');
    assert.equal(await page.isVisible('#dvTextNote'), true);
  });

  test('a ruled PDF table whose header had two rows shows one header row over rows of data', async () => {
    const { page } = browser;
    const ids = await loadWith([invoiceWithTwoLevelHeader()]);
    await pagesAnswered();
    await open(ids['fattura.pdf']);
    assert.deepEqual(await selectedTab(), ['Evidenza']);
    assert.deepEqual(await page.$$eval('.dv-grid th', (n) => n.map((x) => x.textContent)), [
      'Articolo',
      'Descrizione',
      'Quantità',
      'Importi · Imponibile',
      'Importi · IVA 22%',
    ]);
    assert.deepEqual(await page.$$eval('.dv-grid tbody tr', (rows) => rows.map((r) => [...r.querySelectorAll('.dv-cell')].map((c) => c.textContent))), [
      ['PDC-9', 'Pompa di calore aria-acqua', '1', '6.200,00 €', '1.364,00 €'],
      ['VT-12', 'Valvola termostatica da radiatore', '10', '450,00 €', '99,00 €'],
      ['Totale', '—', '—', '6.650,00 €', '1.463,00 €'],
    ]);
    // The first cell, selected when the grid is drawn, is a value of the first row of data.
    assert.equal(await page.textContent('.dv-detail-where'), 'Pagina 1 · Riga 1 · Articolo');
    assert.equal(await page.textContent('.dv-detail-value'), 'PDC-9');
    await shot('viewer-two-level-header.png');
  });

  test('the last source names the document and the passage’s place', async () => {
    const { page } = browser;
    const ids = await loadWith([docxRecord()]);
    const card = async (citation) => {
      await page.evaluate((c) => {
        const app = window.tessaryApp;
        const now = Date.now();
        app.state.conversations = [
          {
            id: 'chat-1',
            title: 'Contratto',
            preview: '',
            updatedAt: now,
            messages: [
              { role: 'user', text: 'Foro?', timestamp: now },
              { role: 'assistant', text: 'Milano.', timestamp: now, status: 'complete', trace: [], citations: [c], citation: c },
            ],
          },
        ];
        app.state.activeId = 'chat-1';
        app.conversationView.draw();
      }, citation);
      return [await page.textContent('#lastSourceTitle'), await page.textContent('#lastSourceMeta')];
    };
    const id = ids['contratto.docx'];
    const cite = (chunkId, page = null) => ({ label: 'contratto.docx', docName: 'contratto.docx', docId: id, chunkId, page, highlight: 'x' });
    assert.deepEqual(await card(cite(id + '-chunk-3')), ['contratto.docx', 'Passaggio 3']);
    assert.deepEqual(await card(cite(id + '-table-1-row-2', 4)), ['contratto.docx', 'Pagina 4 · Tabella 1 · Riga 2']);
    assert.deepEqual(await card(cite('')), ['contratto.docx', 'Documento locale']);
  });
});
