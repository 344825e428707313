// The model panel and the menu's choice of a model as the desktop app drives them, in a plain browser
// with a scripted back end in place of the bridge's model commands: progress texts and bar, cancel,
// failures that must leave the panel usable, and a menu entry whose file is missing.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './harness.mjs';

let browser;
before(async () => {
  browser = await openBrowser({ width: 1300, height: 900 });
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  await browser.load();
  await browser.page.evaluate(() => localStorage.clear());
  await browser.load();
  // The scripted back end: three catalogue models, none installed; installations wait for the test.
  await browser.page.evaluate(() => {
    const b = window.tessaryApp.bridge;
    const models = ['qwen3-4b-instruct-2507', 'qwen35-4b', 'qwen35-9b'].map((id, i) => ({
      id,
      name: ['Qwen3 4B Instruct 2507', 'Qwen3.5 4B', 'Qwen3.5 9B'][i],
      filePresent: false,
      installed: false,
    }));
    const s = (window.__script = { calls: [], listener: null, unlistened: 0, install: null, listenFails: false, models });
    b.isNative = () => true;
    b.getManagedModels = async () => s.models.map((m) => ({ ...m }));
    b.getManagedModelsQuick = async () => s.models.map(({ id, name, filePresent }) => ({ id, name, filePresent }));
    b.getManagedRuntimeStatus = async () => ({ status: 'stopped', endpoint: 'http://127.0.0.1:18080', pid: null, expectedAlias: null, verifiedModelId: null, verifiedModelName: null });
    b.onModelDownloadProgress = async (cb) => {
      if (s.listenFails) throw new Error('Ascolto non disponibile');
      s.listener = cb;
      return () => {
        s.unlistened += 1;
      };
    };
    b.installManagedModel = (id) => {
      s.calls.push('install ' + id);
      return new Promise((resolve, reject) => (s.install = { resolve, reject }));
    };
    b.cancelManagedModel = async (id) => {
      s.calls.push('cancel ' + id);
      s.install.reject(new Error("Download annullato dall'utente"));
      return true;
    };
  });
  await browser.page.click('#modelTrigger');
  await browser.page.click('#manageModels');
  await browser.page.waitForSelector('#modelManager [data-model-id="qwen35-4b"] button');
});

const status = () => browser.page.textContent('#modelManager [role="status"]');
const usable = () =>
  browser.page.evaluate(() => ({
    buttons: [...document.querySelectorAll('#modelManager [data-model-id] button')].map((b) => b.disabled),
    cancel: document.querySelector('#modelManager .model-manager-progress-row button').hidden,
    bar: document.querySelector('#modelManager progress').hidden,
  }));
const emit = (event) => browser.page.evaluate((e) => window.__script.listener({ modelId: 'qwen35-4b', ...e }), event);

describe('model panel', () => {
  test('shows the download as it goes and cancels it; the panel can start again', async () => {
    const { page } = browser;
    assert.deepEqual(
      await page.$$eval('#modelManager [role="listitem"]', (r) => r.map((x) => x.textContent)),
      [
        'Qwen3 4B Instruct 2507Non installatoLeggero · attività quotidiane · Studio, bozze, riscrittura e riassunti brevi.Per lavori lunghi o tecnici, controlla risposte e fonti.Installa',
        'Qwen3.5 4BNon installatoVersatile · uso generale · Studio, scrittura, spiegazioni, sintesi e documenti semplici.Controlla sempre cifre, riferimenti e informazioni importanti.Installa',
        'Qwen3.5 9BNon installatoAvanzato · analisi impegnative · Documenti articolati, confronti e ragionamenti più complessi.Richiede più memoria; non sostituisce la verifica delle fonti.Installa',
      ],
    );
    await page.click('#modelManager [data-model-id="qwen35-4b"] button');
    assert.equal(await status(), 'Preparazione download...');
    assert.deepEqual(await usable(), { buttons: [true, true, true], cancel: false, bar: false });

    await emit({ phase: 'downloading', downloadedBytes: 0, totalBytes: 2936012800 });
    await emit({ phase: 'downloading', downloadedBytes: 1468006400, totalBytes: 2936012800 });
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Download 50.0% · 1400.0 / 2800.0 MiB');
    assert.equal(await page.$eval('#modelManager progress', (p) => p.value), 50);
    // Events of another model are not this download's.
    await page.evaluate(() => window.__script.listener({ modelId: 'qwen35-9b', phase: 'error', downloadedBytes: 0, totalBytes: null }));
    await page.waitForTimeout(250);
    assert.equal(await status(), 'Download 50.0% · 1400.0 / 2800.0 MiB');

    await page.click('#modelManager .model-manager-progress-row button');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Operazione non completata'));
    assert.equal(await status(), "Operazione non completata: Download annullato dall'utente");
    assert.deepEqual(await page.evaluate(() => [window.__script.calls, window.__script.unlistened]), [['install qwen35-4b', 'cancel qwen35-4b'], 1]);
    assert.deepEqual(await usable(), { buttons: [false, false, false], cancel: true, bar: true });
  });

  test('a download without a size shows only the bytes with a running bar', async () => {
    const { page } = browser;
    await page.click('#modelManager [data-model-id="qwen35-4b"] button');
    await emit({ phase: 'downloading', downloadedBytes: 3250000, totalBytes: null });
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Download: 3.1 MiB');
    assert.equal(await page.$eval('#modelManager progress', (p) => p.hasAttribute('value')), false);
    await emit({ phase: 'verifying', downloadedBytes: 3250000, totalBytes: null });
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Verifica integrità SHA-256...');
    await page.evaluate(() => window.__script.install.reject(new Error('Checksum SHA-256 non valido: ' + '0'.repeat(64))));
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Operazione non completata'));
    assert.deepEqual(await usable(), { buttons: [false, false, false], cancel: true, bar: true });
  });

  test('a progress listener that cannot be attached leaves the panel usable', async () => {
    const { page } = browser;
    await page.evaluate(() => (window.__script.listenFails = true));
    await page.click('#modelManager [data-model-id="qwen35-4b"] button');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Operazione non completata'));
    assert.equal(await status(), 'Operazione non completata: Ascolto non disponibile');
    assert.deepEqual(await usable(), { buttons: [false, false, false], cancel: true, bar: true });
    assert.deepEqual(await page.evaluate(() => window.__script.calls), []);
    // And it starts again.
    await page.evaluate(() => (window.__script.listenFails = false));
    await page.click('#modelManager [data-model-id="qwen35-4b"] button');
    assert.equal(await status(), 'Preparazione download...');
  });

  test('an installation whose model the listing does not confirm is reported, not activated', async () => {
    const { page } = browser;
    await page.click('#modelManager [data-model-id="qwen35-9b"] button');
    await page.evaluate(() => window.__script.install.resolve(null));
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Operazione non completata'));
    assert.equal(await status(), 'Operazione non completata: Verifica del modello installato non riuscita');
  });
});

describe('model menu in the desktop app', () => {
  test('a model without its file opens the panel and asks to install it', async () => {
    const { page } = browser;
    await page.evaluate(() => {
      const a = window.tessaryApp;
      a.state.managedModelsQuick = [{ id: 'qwen35-9b', name: 'Qwen3.5 9B', filePresent: true }];
      a.models.renderModelMenu();
      a.models.closeMenu();
    });
    await page.click('#modelTrigger');
    assert.equal(await page.textContent('#modelOptions .option-meta'), "GGUF rilevato · verifica prima dell'avvio");
    await page.click('#modelOptions [data-model-id="qwen35-9b"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Installa Qwen3.5 9B prima di utilizzarlo');
    assert.equal(await page.isVisible('#modelManager'), true);
  });
});
