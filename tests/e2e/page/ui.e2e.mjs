// The page driven as a person would in a plain browser: splitter, panels and guide, composer
// tools and the tool library, the narrow-window sidebar, the history's search and deletion. No
// model server is needed here.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, storedConversations } from './harness.mjs';

let browser;
before(async () => {
  browser = await openBrowser({ width: 1100, height: 800 });
});
after(async () => {
  await browser.close();
});
beforeEach(async () => {
  await browser.page.setViewportSize({ width: 1100, height: 800 });
  await browser.load();
  await browser.page.evaluate(() => localStorage.clear());
  await browser.load();
});

const attr = (sel, name) => browser.page.getAttribute(sel, name);
const stored = (key) => browser.page.evaluate((k) => localStorage.getItem(k), key);

describe('start-up', () => {
  test('ends with the splash gone and the application shown and taking input', async () => {
    const { page } = browser;
    const state = await page.evaluate(() => ({
      splashHidden: document.getElementById('launchSplash').hidden,
      splashAria: document.getElementById('launchSplash').getAttribute('aria-hidden'),
      inert: document.getElementById('chatApp').hasAttribute('inert'),
      shown: ['chatApp', 'composer', 'newChat'].map((id) => getComputedStyle(document.getElementById(id)).visibility),
    }));
    assert.deepEqual(state, { splashHidden: true, splashAria: 'true', inert: false, shown: ['visible', 'visible', 'visible'] });
    await page.fill('#composer', 'prova');
    assert.equal(await page.inputValue('#composer'), 'prova');
  });
});

describe('sidebar splitter', () => {
  test('keys and double click move the split within its limits and store it', async () => {
    const { page } = browser;
    await page.focus('#sidebarSplitter');
    await page.keyboard.press('End');
    const max = Number(await attr('#sidebarSplitter', 'aria-valuemax'));
    assert.equal(Number(await attr('#sidebarSplitter', 'aria-valuenow')), max);
    const share = Number(await stored('tessary-sidebar-split-v1'));
    assert.match(await stored('tessary-sidebar-split-v1'), /^0\.\d{4}$/);
    assert.ok(share <= 0.9 && Math.round(share * 100) === max);
    await page.keyboard.press('ArrowUp');
    assert.equal(Number(await attr('#sidebarSplitter', 'aria-valuenow')), max - 5);
    await page.dblclick('#sidebarSplitter');
    assert.equal(await stored('tessary-sidebar-split-v1'), '0.6600');
    assert.match(await attr('#sidebarSplitter', 'aria-valuetext'), /^66% Cronologia, 34% Conoscenza$/);
  });
});

describe('right panel and guide', () => {
  test('the guide toggle opens and closes the panel; search and examples work', async () => {
    const { page } = browser;
    // Three columns: the panel sits beside the header, whose toggles stay within reach.
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.click('#guideToggle');
    assert.equal(await attr('#guideToggle', 'aria-expanded'), 'true');
    assert.equal(await attr('#guideTab', 'aria-selected'), 'true');
    await page.fill('#helpSearch', 'affermazione');
    assert.deepEqual(await page.$$eval('#helpEntries h3', (n) => n.map((x) => x.textContent)), ['Come verifico un’affermazione?']);
    await page.fill('#helpSearch', 'zzzz');
    assert.equal(await page.textContent('#helpEntries'), 'Nessuna FAQ trovata. Prova altri termini.');
    await page.fill('#helpSearch', 'verifica');
    await page.evaluate(() => {
      const c = document.getElementById('composer');
      c.value = 'ciao   ';
    });
    await page.click('#helpEntries .faq:has-text("affermazione") button');
    assert.equal(await page.inputValue('#composer'), 'ciao\n\n/verifica @Archivio_Locale Il contratto prevede il rinnovo automatico annuale.');
    assert.equal(await page.textContent('#toast'), 'Esempio aggiunto al testo esistente');
    await page.click('#helpManualToggle');
    assert.equal(await page.textContent('#helpManualToggle'), 'Torna alle FAQ');
    assert.equal(await page.isVisible('#helpSearch'), false);
    await page.click('#guideToggle');
    assert.equal(await attr('#guideToggle', 'aria-expanded'), 'false');
    assert.equal(await page.evaluate(() => document.getElementById('chatInspector').classList.contains('is-open')), false);
  });
});

describe('composer tools', () => {
  test('autocomplete by keyboard, header toggles and the sources note', async () => {
    const { page } = browser;
    await page.click('#composer');
    await page.keyboard.type('#');
    assert.deepEqual(await page.$$eval('#autocompletePopup .ac-id', (n) => n.map((x) => x.textContent)), ['#tabella', '#json']);
    await page.keyboard.press('ArrowDown');
    assert.equal(await attr('#composer', 'aria-activedescendant'), 'ac-option-1');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#composer'), '#json ');
    assert.equal(await page.isVisible('#autocompletePopup'), false);
    await page.keyboard.type('@Archivio_Locale @Altro ');
    assert.equal(await page.textContent('#selectedSourcesNote'), 'Non pronte: @Archivio_Locale · Sconosciute: @Altro');
    await page.click('#strictBtn');
    assert.equal(await attr('#strictBtn', 'aria-pressed'), 'true');
    assert.equal(await page.textContent('#toast'), 'Modalità Strict attiva');
    assert.equal(await page.textContent('#contextPolicy'), 'STRICT');
  });

  test('the library stars favourites, redraws the quick tools and inserts tokens', async () => {
    const { page } = browser;
    const quick = () => page.$$eval('#quickTools button', (n) => n.map((x) => x.textContent));
    assert.deepEqual(await quick(), ['＋ /confronta', '＋ @Archivio_Locale', '＋ #tabella']);
    await page.click('#openLibraryBtn');
    await page.click('#cmdLibraryModal button[aria-label="Aggiungi /strict ai preferiti"]');
    assert.deepEqual(JSON.parse(await stored('tessary-chat-favorite-tools-v1')).sort(), ['#tabella', '/confronta', '/strict', '@Archivio_Locale']);
    assert.deepEqual(await quick(), ['＋ /strict', '＋ /confronta', '＋ @Archivio_Locale', '＋ #tabella']);
    await page.click('#cmdLibraryModal [aria-label="Inserisci /verifica"]');
    assert.equal(await page.isVisible('#cmdLibraryModal'), false);
    assert.equal(await page.inputValue('#composer'), '/verifica ');
  });
});

describe('narrow window', () => {
  test('the inspector opens over the page at the right edge, from the top', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.click('#inspectorToggle');
    await page.waitForFunction(() => document.getElementById('chatInspector').getBoundingClientRect().right <= window.innerWidth + 0.5);
    await page.waitForTimeout(300);
    const box = await page.evaluate(() => {
      const r = document.getElementById('chatInspector').getBoundingClientRect();
      return { top: r.top, right: r.right, width: r.width, height: r.height };
    });
    assert.deepEqual(box, { top: 0, right: 1000, width: 360, height: 800 });
    await page.click('#inspectorClose');
    assert.equal(await attr('#inspectorToggle', 'aria-expanded'), 'false');
    await page.setViewportSize({ width: 1440, height: 900 });
  });

  test('the sidebar opens over the page and closes from the backdrop', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 600, height: 800 });
    assert.equal(await page.isVisible('#menuToggle'), true);
    assert.equal(await page.isVisible('#exportChat'), false);
    await page.click('#menuToggle');
    assert.equal(await attr('#menuToggle', 'aria-expanded'), 'true');
    assert.equal(await page.isVisible('#sidebarBackdrop'), true);
    await page.mouse.click(590, 400);
    assert.equal(await attr('#menuToggle', 'aria-expanded'), 'false');
    assert.equal(await page.isVisible('#sidebarBackdrop'), false);
  });
});

describe('conversation history', () => {
  // Three stored conversations a minute apart; "penale" is the newest, so it opens at start. Its
  // answer names the guarantee only after the first 100 characters, which make the preview.
  const now = Date.now();
  const conversation = (id, title, minutesAgo, question, answer) => ({
    id,
    title,
    preview: answer.slice(0, 100),
    updatedAt: now - minutesAgo * 60000,
    messages: [
      { role: 'user', text: question, timestamp: now - minutesAgo * 60000 - 5000 },
      { role: 'assistant', text: answer, timestamp: now - minutesAgo * 60000, status: 'complete' },
    ],
  });
  const penale = conversation(
    'chat-penale',
    'Penale per ritardo',
    1,
    'Qual è la penale per ritardo nel contratto?',
    'La penale è pari allo 0,5% del corrispettivo per ogni giorno di ritardo, fino a un massimo del 10%. Il fornitore presenta inoltre una fideiussione bancaria.',
  );
  const iva = conversation('chat-iva', 'Scadenza IVA', 2, 'Quando si versa l’IVA?', 'Il versamento scade il 16 del mese successivo.');
  const ferie = conversation('chat-ferie', 'Ferie estive', 3, 'Entro quando chiedo le ferie?', 'Le ferie estive si chiedono entro aprile.');

  async function seed(records) {
    await browser.page.evaluate((list) => localStorage.setItem('tessary-chat-conversations-v1', JSON.stringify(list)), records);
    await browser.load();
  }
  const shownIds = () => browser.page.$$eval('#historyList .history-item', (n) => n.map((x) => x.dataset.id));
  const currentId = () => browser.page.getAttribute('.history-item.is-current', 'data-id');
  const emptyNote = () =>
    browser.page.$eval('#historyEmpty', (n) => (n.hidden || !n.checkVisibility() ? null : n.textContent));

  test('the search finds a word that only an answer holds, and says when nothing matches', async () => {
    const { page } = browser;
    const [question, answer] = penale.messages.map((m) => m.text.toLowerCase());
    assert.ok(answer.includes('fideiussione'));
    assert.ok(![penale.title, penale.preview, question].some((t) => t.toLowerCase().includes('fideiussione')));
    await seed([ferie, penale, iva]);
    assert.deepEqual(await shownIds(), ['chat-penale', 'chat-iva', 'chat-ferie']);

    // Each keystroke filters; case and surrounding blanks do not matter.
    await page.click('#historySearch');
    await page.keyboard.type('  Fideiussione ');
    assert.deepEqual(await shownIds(), ['chat-penale']);
    assert.equal(await emptyNote(), null);

    await page.fill('#historySearch', 'cauzione');
    assert.deepEqual(await shownIds(), []);
    assert.equal(await emptyNote(), 'Nessuna conversazione trovata.');

    await page.fill('#historySearch', '');
    assert.deepEqual(await shownIds(), ['chat-penale', 'chat-iva', 'chat-ferie']);
    assert.equal(await emptyNote(), null);
  });

  test('deleting the open conversation asks first, removes its record and opens the newest left', async () => {
    const { page } = browser;
    // Stored out of date order, so that the next one in storage is not the newest one left.
    await seed([penale, ferie, iva]);
    assert.equal(await currentId(), 'chat-penale');
    const asked = [];
    const answerDialog = (accept) =>
      page.once('dialog', async (d) => {
        asked.push(d.message());
        await (accept ? d.accept() : d.dismiss());
      });

    answerDialog(false);
    await page.click('.history-item[data-id="chat-penale"] .history-delete');
    assert.deepEqual(asked, ['Eliminare la conversazione “Penale per ritardo”?']);
    assert.deepEqual((await storedConversations(page)).map((c) => c.id), ['chat-penale', 'chat-ferie', 'chat-iva']);
    assert.deepEqual(await shownIds(), ['chat-penale', 'chat-iva', 'chat-ferie']);
    assert.equal(await currentId(), 'chat-penale');

    answerDialog(true);
    await page.click('.history-item[data-id="chat-penale"] .history-delete');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Conversazione eliminata');
    assert.equal(asked.length, 2);
    assert.deepEqual((await storedConversations(page)).map((c) => c.id), ['chat-ferie', 'chat-iva']);
    assert.deepEqual(await shownIds(), ['chat-iva', 'chat-ferie']);
    assert.equal(await currentId(), 'chat-iva');
    assert.deepEqual(await page.$$eval('#conversation .message-user .user-text', (n) => n.map((x) => x.textContent)), [
      'Quando si versa l’IVA?',
    ]);

    // Deleting one that is not open leaves the open one as it is; the deletion lasts across a reload.
    answerDialog(true);
    await page.click('.history-item[data-id="chat-ferie"] .history-delete');
    await page.waitForFunction(() => document.querySelectorAll('#historyList .history-item').length === 1);
    assert.equal(await currentId(), 'chat-iva');
    await browser.load();
    assert.deepEqual((await storedConversations(page)).map((c) => c.id), ['chat-iva']);
    assert.deepEqual(await shownIds(), ['chat-iva']);
  });

  test('with the keyboard, focus stays in the list when a conversation is opened or deleted', async () => {
    const { page } = browser;
    await seed([penale, ferie, iva]);
    const focused = () =>
      page.evaluate(() => {
        const item = document.activeElement.closest('.history-item');
        return item ? item.dataset.id : document.activeElement.id || document.activeElement.tagName;
      });
    await page.focus('.history-item[data-id="chat-iva"]');
    await page.keyboard.press('Enter');
    assert.equal(await currentId(), 'chat-iva');
    assert.equal(await focused(), 'chat-iva');

    page.once('dialog', (d) => d.accept());
    await page.focus('.history-item[data-id="chat-iva"] .history-delete');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelectorAll('#historyList .history-item').length === 2);
    assert.equal(await currentId(), 'chat-penale');
    assert.equal(await focused(), 'chat-penale');

    // With nothing left to show, the search field takes it.
    await page.fill('#historySearch', 'ferie');
    page.once('dialog', (d) => d.accept());
    await page.focus('.history-item[data-id="chat-ferie"] .history-delete');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('#historyList .history-item'));
    assert.equal(await focused(), 'historySearch');
  });
});
