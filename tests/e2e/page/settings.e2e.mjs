// Settings, theme, diagnostics and links in a plain browser, and the model panel outside the desktop
// app. The system colour scheme is emulated; the model server at 8080 answers for the diagnostics.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startModelServer } from './harness.mjs';

let browser, server;
before(async () => {
  server = await startModelServer();
  browser = await openBrowser({ width: 1300, height: 900 });
  await browser.page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: browser.url });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});
beforeEach(async () => {
  await browser.page.emulateMedia({ colorScheme: 'light' });
  await browser.load();
  await browser.page.evaluate(() => localStorage.clear());
  await browser.load();
});

const root = (name) => browser.page.evaluate((n) => document.documentElement.getAttribute(n), name);
const toast = () => browser.page.textContent('#toast');

describe('theme', () => {
  test('"system" follows the colour scheme; the button cycles system, light, dark', async () => {
    const { page } = browser;
    assert.equal(await root('data-theme'), 'light');
    assert.equal(await root('data-theme-preference'), 'system');
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.equal(await page.textContent('#themeBtn'), '◐');

    const steps = [];
    for (let i = 0; i < 3; i++) {
      await page.click('#themeBtn');
      steps.push([await root('data-theme'), await page.textContent('#themeBtn'), await toast(), await page.evaluate(() => localStorage.getItem('tessary-chat-theme'))]);
    }
    assert.deepEqual(steps, [
      ['light', '☀', 'Tema chiaro', 'light'],
      ['dark', '☾', 'Tema scuro', 'dark'],
      ['dark', '◐', 'Tema di sistema', 'system'],
    ]);
    // A fixed choice does not follow the system any more.
    await page.click('#themeBtn');
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.equal(await root('data-theme'), 'light');
  });

  test('the stored preference is applied at start; the dialog buttons choose and show it', async () => {
    const { page } = browser;
    await page.evaluate(() => localStorage.setItem('tessary-chat-theme', 'dark'));
    await browser.load();
    assert.equal(await root('data-theme'), 'dark');
    await page.click('#settingsBtn');
    const pressed = () => page.$$eval('#settingsModal button[data-theme]', (b) => b.map((x) => x.dataset.theme + ':' + x.getAttribute('aria-pressed')));
    assert.deepEqual(await pressed(), ['light:false', 'dark:true', 'system:false']);
    await page.click('#settingsModal button[data-theme="light"]');
    assert.deepEqual(await pressed(), ['light:true', 'dark:false', 'system:false']);
    assert.equal(await root('data-theme'), 'light');
    assert.equal(await toast(), 'Tema chiaro');
  });
});

describe('settings dialog', () => {
  test('opens with fresh diagnostics, closes by Escape, button or backdrop, and gives the focus back', async () => {
    const { page } = browser;
    assert.equal(await page.textContent('#betaDiagnosticsText'), 'Diagnostica non ancora raccolta.');
    await page.click('#settingsBtn');
    await page.waitForFunction(() => document.activeElement?.id === 'closeSettings');
    await page.waitForFunction(() => document.getElementById('betaDiagnosticsText').textContent.startsWith('Tessary 0.9.9-beta.5 BETA'));
    const text = await page.textContent('#betaDiagnosticsText');
    assert.match(text, /^Runtime: llama$/m);
    assert.match(text, /^Endpoint: http:\/\/127\.0\.0\.1:8080$/m);
    assert.match(text, /^Stato runtime: ready$/m);
    assert.match(text, /^Modello: tessary-e2e$/m);
    assert.match(text, /^Context window configurata: 4096$/m);
    assert.match(text, /\nErrori runtime recenti:\nnessuno$/);

    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#settingsModal'), false);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'settingsBtn');

    await page.click('#settingsBtn');
    await page.click('#closeSettings');
    assert.equal(await page.isVisible('#settingsModal'), false);

    await page.click('#settingsBtn');
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#settingsModal'), false);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'settingsBtn');
  });

  test('copies the diagnostics to the clipboard and clears the history from its row', async () => {
    const { page } = browser;
    await page.evaluate(() =>
      localStorage.setItem('tessary-chat-conversations-v1', JSON.stringify([{ id: 'chat-1', title: 'Prova', preview: '', updatedAt: Date.now(), messages: [] }])),
    );
    await browser.load();
    await page.click('#settingsBtn');
    await page.click('#copyDiagnostics');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Diagnostica copiata');
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied, await page.textContent('#betaDiagnosticsText'));
    assert.match(copied, /^OS: linux/m);

    page.once('dialog', (d) => d.accept());
    await page.click('#modalClearAll');
    assert.equal(await page.isVisible('#settingsModal'), false);
    assert.equal(await toast(), 'Cronologia svuotata');
    assert.equal(await page.evaluate(() => localStorage.getItem('tessary-chat-conversations-v1')), '[]');
  });
});

describe('outside the desktop app', () => {
  test('the model panel says installing needs the app; the feedback link is an ordinary link', async () => {
    const { page } = browser;
    await page.click('#modelTrigger');
    await page.click('#manageModels');
    assert.equal(await page.isVisible('#modelManager'), true);
    assert.equal(await page.textContent('#modelManager [role="status"]'), "Installazione disponibile soltanto nell'app desktop.");
    assert.equal(await page.$$eval('#modelManager [role="listitem"]', (r) => r.length), 0);

    const link = await page.$eval('#feedbackLink', (a) => ({ href: a.href, target: a.target, title: a.title, text: a.textContent }));
    assert.deepEqual(link, { href: 'https://tessary.app/feedback', target: '_blank', title: 'Apri nel browser la pagina di feedback della Beta', text: 'Invia feedback ↗' });
    const preventedByPage = await page.evaluate(() => {
      let seen = null;
      // Keep the test offline: the navigation is stopped here, after the page's own handlers.
      window.addEventListener(
        'click',
        (ev) => {
          seen = ev.defaultPrevented;
          ev.preventDefault();
        },
        { once: true },
      );
      document.getElementById('feedbackLink').click();
      return seen;
    });
    assert.equal(preventedByPage, false);
    assert.equal(await page.evaluate(() => document.getElementById('toast').textContent), '');
  });

  test('a link in an answer opens a new window; an unsafe one opens nothing', async () => {
    const { page } = browser;
    const opened = await page.evaluate(() => {
      const calls = [];
      window.open = (...args) => calls.push(args);
      const conv = document.getElementById('conversation');
      for (const href of ['https://Example.org:443/a b', 'javascript:alert(1)', 'https://u:p@example.org/']) {
        const a = document.createElement('a');
        a.href = href;
        a.textContent = 'link';
        conv.append(a);
        a.click();
        a.remove();
      }
      return calls;
    });
    assert.deepEqual(opened, [['https://example.org/a%20b', '_blank', 'noopener,noreferrer']]);
  });
});
