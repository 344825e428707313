// The document viewer and the AI review in the real program: a folder with a spreadsheet, a PDF
// invoice with a ruled table and a Markdown file with a table, each opened from the files dialog
// and from a citation; a cell's provenance, the PDF page preview, and a review of a selected cell
// answered in the chat with its coverage line, then refused once the original has changed.
// Screenshots go to the test's home, and to $TESSARY_E2E_SHOTS when set.
import { execFileSync } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFile, copyFile, mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';
import { xlsx } from './fixtures.js';
import { invoicePdf } from './invoice.js';
import { click, recordToasts, startModelServer } from './program.js';

const SLOW = 60000;
const REVIEW = 'Il valore 1200 è riportato nella riga di Alfa; nessuna anomalia evidente.';

const MARKDOWN = '# Listino\n\nPrezzi in vigore.\n\n| Articolo | Prezzo |\n|---|---:|\n| Vite M6 | 0,12 |\n| Dado M6 | 0,08 |\n\nFine.';

async function writeFolder(folder) {
  await mkdir(folder, { recursive: true });
  await writeFile(
    join(folder, 'conti.xlsx'),
    xlsx('Budget', [
      ['Progetto', 'Importo', 'Responsabile'],
      ['Alfa', 1200, 'Rossi'],
      ['Beta', 800, 'Bianchi'],
    ]),
  );
  await writeFile(join(folder, 'fattura.pdf'), invoicePdf());
  await writeFile(join(folder, 'listino.md'), MARKDOWN);
}

const text = (app, selector) => app.run((s) => document.querySelector(s)?.textContent ?? null, selector);
const texts = (app, selector) => app.run((s) => [...document.querySelectorAll(s)].map((n) => n.textContent), selector);
const pressButton = (app, within, label) =>
  app.run((w, l) => ([...document.querySelectorAll(w + ' button')].find((b) => b.textContent === l).click(), true), within, label);
const frames = (app) => app.run(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));

// Screenshots are for people to look at. The web driver does not always deliver one (it waits on
// while the viewer shows a tab other than its first): after 20 s the X display is taken instead,
// and a screenshot that cannot be had at all is reported, not a failure.
async function shot(app, home, name) {
  await frames(app);
  const file = join(home.root, name);
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error('no screenshot in 20 s')), 20000)));
  try {
    await Promise.race([app.screenshot(file), late]);
  } catch (err) {
    try {
      execFileSync('import', ['-window', 'root', file]);
    } catch {
      console.warn(`screenshot ${name}: ${err.message}`);
      return;
    }
  } finally {
    clearTimeout(timer);
  }
  if (process.env.TESSARY_E2E_SHOTS) await copyFile(file, join(process.env.TESSARY_E2E_SHOTS, name));
}

async function openFromFiles(app, title) {
  await click(app, '#knowledgeList button[title="Vedi file indicizzati"]');
  await app.waitReady(() => document.getElementById('knowledgeFilesModal').open, SLOW);
  await app.run((t) => {
    [...document.querySelectorAll('#knowledgeFilesBody .k-file')].find((b) => b.querySelector('.k-file-title').textContent === t).click();
    return true;
  }, title);
  await app.waitReady(`() => !document.getElementById('docViewer').hidden && document.getElementById('dvTitle').textContent === ${JSON.stringify(title)}`, SLOW);
}

const selectedTab = (app) => text(app, '#dvEvidenceTabs [aria-selected=true]');

describe('the document viewer in the program', () => {
  let home, folder, app, model;
  before(async () => {
    home = await tempHome('tessary-viewer-');
    folder = join(home.files, 'Archivio');
    await writeFolder(folder);
    model = await startModelServer(REVIEW);
    app = await startApp({ home, timeoutMs: SLOW });
    await app.waitReady(() => document.documentElement.dataset.ready === 'true', SLOW);
    await app.run(recordToasts);
    await app.answerDialog(folder);
    await click(app, '#addKnowledgeBtn');
    await app.waitReady(() => document.getElementById('knowledgeModal').open, SLOW);
    await click(app, '#chooseKnowledgeFolder');
    await app.waitReady(() => document.getElementById('folderPath').value !== '', SLOW);
    await click(app, '#confirmKnowledge');
    await app.waitReady(() => /Pronto · 3 file/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''), SLOW);
  });
  after(async () => {
    await app?.quit();
    await model?.stop();
    await home?.remove();
  });

  test('a spreadsheet cell shows its address, sheet and original value', { timeout: SLOW }, async () => {
    await openFromFiles(app, 'conti.xlsx');
    assert.equal(await selectedTab(app), 'Evidenza');
    assert.deepEqual(await texts(app, '#dvBadges .badge'), ['fonte: Archivio', 'formato: Foglio di calcolo']);
    assert.deepEqual(await texts(app, '.dv-grid th'), ['Progetto', 'Importo', 'Responsabile']);
    await app.run(() => (document.querySelectorAll('.dv-grid tbody tr')[0].querySelectorAll('.dv-cell')[1].click(), true));
    assert.equal(await text(app, '.dv-detail-where'), 'Cella B2 · Foglio Budget · Riga 1 · Importo');
    assert.equal(await text(app, '.dv-detail-value'), '1200');
    await shot(app, home, 'viewer-sheet.png');
    await click(app, '#dvTab-structure');
    const facts = await app.run(() => Object.fromEntries([...document.querySelectorAll('#dvStructure dt')].map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
    assert.equal(facts['Indirizzo Excel'], 'B2');
    assert.equal(facts.Foglio, 'Budget');
    assert.equal(facts.Metodo, 'xlsx_ooxml');
    await click(app, '#dvTab-text');
    assert.equal(await text(app, '#dvText mark'), '1200');
  });

  test('a Markdown table points to its line in the text', { timeout: SLOW }, async () => {
    await openFromFiles(app, 'listino.md');
    assert.deepEqual(await texts(app, '.dv-grid th'), ['Articolo', 'Prezzo']);
    assert.equal(await text(app, '.dv-detail-where'), 'Riga 7 del testo · Articolo (colonna 1)');
    await pressButton(app, '#dvEvidence', 'Mostra cella nel testo fonte');
    assert.equal(await selectedTab(app), 'Testo fonte');
    assert.equal(await text(app, '#dvText mark'), 'Vite M6');
  });

  test('a PDF shows its original page rendered by the extractor', { timeout: SLOW }, async () => {
    await openFromFiles(app, 'fattura.pdf');
    if ((await selectedTab(app)) === 'Evidenza') await click(app, '#dvTab-text');
    await app.waitReady(() => !!document.querySelector('#dvPdf img') || !!document.querySelector('#dvPdf .dv-pdf-error'), SLOW);
    assert.equal(await text(app, '#dvPdf .dv-pdf-error'), null);
    const size = await app.run(() => {
      const img = document.querySelector('#dvPdf img');
      return img.decode().then(() => [img.naturalWidth, img.naturalHeight]);
    });
    assert.deepEqual(size, [1240, 1754]);
    assert.match(await text(app, '#dvPdf .dv-pdf-caption'), /^Pagina 1 di 1 · PDF originale/);
    // The green frame stands on the ruled table: x 60 to 535 and y 202 to 298 of a 595 × 842 page.
    const frame = await app.run(() => {
      const style = document.querySelector('#dvPdf .dv-region')?.style;
      return style ? [style.left, style.top, style.width, style.height].map((v) => Math.round(parseFloat(v) * 10) / 10) : null;
    });
    assert.deepEqual(frame, [10.1, 24, 79.8, 11.4]);
    await shot(app, home, 'viewer-pdf.png');
  });

  test('a citation into the spreadsheet opens on the text with the first cell marked', { timeout: SLOW }, async () => {
    await click(app, '#closeDocBtn');
    await app.run(() => {
      const box = document.getElementById('composer');
      box.value = '@Archivio Qual è l’importo del progetto Alfa?';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('send').click();
      return true;
    });
    await app.waitReady(() => [...document.querySelectorAll('.citation')].some((c) => c.textContent.includes('conti.xlsx')), SLOW);
    await app.run(() => ([...document.querySelectorAll('.citation')].find((c) => c.textContent.includes('conti.xlsx')).click(), true));
    await app.waitReady(() => !document.getElementById('docViewer').hidden, SLOW);
    assert.equal(await selectedTab(app), 'Testo fonte');
    assert.equal(await text(app, '#dvText mark'), 'Alfa');
  });

  test('a citation into the PDF invoice opens on its page with the table framed', { timeout: SLOW }, async () => {
    await click(app, '#closeDocBtn');
    await app.run(() => {
      const box = document.getElementById('composer');
      box.value = '@Archivio Quanto costa la licenza annuale in fattura?';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      document.getElementById('send').click();
      return true;
    });
    await app.waitReady(() => [...document.querySelectorAll('.citation')].some((c) => c.textContent.includes('fattura.pdf')), SLOW);
    await app.run(() => ([...document.querySelectorAll('.citation')].find((c) => c.textContent.includes('fattura.pdf')).click(), true));
    await app.waitReady(() => !document.getElementById('docViewer').hidden && !!document.querySelector('#dvPdf .dv-region'), SLOW);
    assert.equal(await selectedTab(app), 'Testo fonte');
    assert.match(await text(app, '#dvPdf .dv-pdf-caption'), /^Pagina 1 di 1 · PDF originale letto localmente/);
    assert.equal(await text(app, '.dv-detail-where'), 'Pagina 1 · Riga 1 · Descrizione');
    await shot(app, home, 'viewer-pdf-citation.png');
  });

  test('a selected cell is reviewed in the chat with its coverage line', { timeout: 2 * SLOW }, async () => {
    await openFromFiles(app, 'conti.xlsx');
    await app.run(() => (document.querySelectorAll('.dv-grid tbody tr')[0].querySelectorAll('.dv-cell')[1].click(), true));
    await click(app, '#dvTab-analysis');
    await pressButton(app, '#dvAnalysis', 'Analizza selezione nella chat');
    await app.waitReady(() => document.querySelector('.dv-analysis-status')?.textContent.includes('avviata'), SLOW);
    assert.equal(await text(app, '.dv-analysis-status'), 'Originale coerente con l’impronta indicizzata. Analisi avviata nella chat; nessuna verifica visiva.');
    await app.waitReady(
      () => document.getElementById('send').textContent === '↑' && [...document.querySelectorAll('.trace-row')].some((r) => r.textContent.startsWith('[COPERTURA]')),
      SLOW,
    );
    const answer = await app.run(() => {
      const list = JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'));
      const c = list.find((x) => x.messages.some((m) => m.text.startsWith('Analizza la selezione')));
      return c.messages.at(-1);
    });
    assert.equal(answer.status, 'complete');
    assert.equal(answer.text, '\n\n### Sezione 1/1 · caratteri 1–' + answer.text.match(/1–(\d+)/)[1] + '\n\n' + REVIEW +
      '\n\n---\n\n**Copertura:** 1/1 sezioni del testo indicizzato esaminate. **Il file originale non è stato verificato.**');
    assert.deepEqual(answer.trace, [
      { label: '[ANALISI]', value: 'Selezione · conti.xlsx · SHA originale coerente; nessuna verifica visiva' },
      { label: '[COPERTURA]', value: '1/1 sezioni indicizzate · SHA originale coerente · nessuna verifica visiva' },
    ]);
    await click(app, '#closeDocBtn');
    await app.run(() => (document.getElementById('chatScroll').scrollTop = 1e9, true));
    await shot(app, home, 'viewer-review.png');

    // Once the file on disk differs from the indexed one, the review is refused before it starts.
    await appendFile(join(folder, 'conti.xlsx'), Buffer.from([0]));
    await openFromFiles(app, 'conti.xlsx');
    await click(app, '#dvTab-analysis');
    await pressButton(app, '#dvAnalysis', 'Analizza selezione nella chat');
    await app.waitReady(() => document.querySelector('.dv-analysis-status')?.textContent.startsWith('Il documento'), SLOW);
    assert.equal(await text(app, '.dv-analysis-status'), 'Il documento originale è cambiato rispetto all’indice. Aggiorna Knowledge prima dell’analisi.');
  });
});
