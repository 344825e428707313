// The page driven as a person would in a plain browser: splitter, panels and guide, composer
// tools and the tool library, the narrow-window sidebar. No model server is needed here.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.mjs';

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
