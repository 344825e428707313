// The window as a person uses it, in a plain browser at the sizes the window allows (900 to 1,440
// pixels wide, 640 to 900 high) in both themes: the header's controls never cover each other, the
// model menu follows the menu keyboard pattern, a switch of model shows what it waits for, the
// panel shows what the back end reports, every view tells the same of a model start at every frame,
// the keyboard keeps a control focused through the panel's work and the guide, and the settings
// dialog and its notices stay readable.
// The desktop app's model commands are a scripted back end; the managed model server is the
// stand-in on 127.0.0.1:18080 (the run script gives the suite a network namespace of its own).
// Screenshots go to $TESSARY_E2E_SHOTS when set.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { openBrowser, startModelServer, ALIAS } from './harness.mjs';
import { recordModelFrames, stopModelFrames, assertOneStart } from './model-frames.mjs';

const SHOTS = process.env.TESSARY_E2E_SHOTS || null;
const WIDTHS = [900, 960, 1000, 1024, 1100, 1180, 1181, 1200, 1240, 1290, 1366, 1440];
const LONG_NAMES = ['Qwen3-4B-Instruct-2507-Q4_K_M.gguf', 'Qwen3.5 9B', 'Avvio di Qwen3.5 9B…'];

let browser;
let server = null;
// The stand-in that the scripted back end starts and stops (a promise of it), loading for LOAD_MS.
let standIn = null;
const LOAD_MS = 1500;
async function stopStandIn() {
  const s = await standIn;
  standIn = null;
  await s?.stop();
}
before(async () => {
  browser = await openBrowser({ width: 1440, height: 900 });
  if (SHOTS) mkdirSync(SHOTS, { recursive: true });
  // Starts the stand-in without waiting for it: it answers 503 while it loads, as the real one does.
  await browser.page.exposeFunction('__standIn', async (what) => {
    await stopStandIn();
    if (what === 'start') standIn = startModelServer({ port: 18080, env: { FAKE_LLAMA_LOAD_MS: String(LOAD_MS) } });
  });
});
after(async () => {
  await browser?.close();
});
beforeEach(async () => {
  await browser.page.setViewportSize({ width: 1440, height: 900 });
  await browser.page.emulateMedia({ colorScheme: 'light' });
  await browser.load();
  await browser.page.evaluate(() => localStorage.clear());
});
afterEach(async () => {
  await server?.stop();
  server = null;
  await stopStandIn();
});

async function shot(name) {
  if (SHOTS) await browser.page.screenshot({ path: join(SHOTS, name) });
}

// The header's visible controls with their boxes, and whether each of their texts is on one line.
const headerBoxes = () =>
  browser.page.evaluate(() => {
    const header = document.querySelector('.chat-header').getBoundingClientRect();
    const controls = ['menuToggle', 'modelTrigger', 'strictBtn', 'sourceBtn', 'guideToggle', 'inspectorToggle', 'exportChat', 'themeBtn']
      .map((id) => document.getElementById(id))
      .filter((n) => n.offsetParent !== null)
      .map((n) => {
        const r = n.getBoundingClientRect();
        const lines = (node) => {
          const range = document.createRange();
          range.selectNodeContents(node);
          return new Set([...range.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top))).size;
        };
        return { id: n.id, left: r.left, right: r.right, top: r.top, bottom: r.bottom, lines: n.id === 'modelTrigger' ? lines(document.getElementById('selectedModel')) : lines(n) };
      });
    const name = document.getElementById('selectedModel');
    return { header: { left: header.left, right: header.right }, controls, nameCut: name.scrollWidth > name.clientWidth, nameTitle: name.title, name: name.textContent };
  });

function assertNoOverlap({ header, controls }, where) {
  for (const c of controls) {
    assert.ok(c.left >= header.left - 0.5 && c.right <= header.right + 0.5, `${where}: ${c.id} leaves the header`);
    assert.equal(c.lines, 1, `${where}: ${c.id} wraps`);
  }
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i];
      const b = controls[j];
      const apart = a.right <= b.left + 0.5 || b.right <= a.left + 0.5 || a.bottom <= b.top + 0.5 || b.bottom <= a.top + 0.5;
      assert.ok(apart, `${where}: ${a.id} overlaps ${b.id}`);
    }
  }
}

// The scripted back end of the desktop app: catalogue models, their files, the managed server's
// state, and a readiness wait the test answers when it chooses (window.__script.ready()). With
// `slow`, a start starts the stand-in, which loads for LOAD_MS, and the wait polls it until it
// answers; the wait for a model of `failing` gives up while it loads.
async function scriptBackEnd(page, { present = [], running = null, holdReady = false, slow = false, failing = [] } = {}) {
  await page.evaluate(
    ({ present, running, holdReady, alias, slow, failing }) => {
      const app = window.tessaryApp;
      const b = app.bridge;
      const names = { 'qwen3-4b-instruct-2507': 'Qwen3 4B Instruct 2507', 'qwen35-4b': 'Qwen3.5 4B', 'qwen35-9b': 'Qwen3.5 9B' };
      const s = (window.__script = { calls: [], running, present: new Set(present), holdReady, waiting: [], failNext: null });
      const status = () => ({
        status: s.running ? 'process_started' : 'stopped',
        endpoint: 'http://127.0.0.1:18080',
        pid: s.running ? 4242 : null,
        expectedAlias: s.running ? alias : null,
        verifiedModelId: s.running,
        verifiedModelName: s.running ? names[s.running] : null,
      });
      s.ready = () => s.waiting.splice(0).forEach((w) => w());
      b.isNative = () => true;
      // The chat reaches the stand-in server directly: the page runs in a plain browser.
      app.client.getFetch = async () => globalThis.fetch.bind(globalThis);
      b.getManagedModelsQuick = async () => Object.keys(names).map((id) => ({ id, name: names[id], filePresent: s.present.has(id) }));
      b.getManagedModels = async () =>
        Object.keys(names).map((id) => ({ id, name: names[id], fileName: id + '-Q4_K_M.gguf', filePresent: s.present.has(id), installed: s.present.has(id), bytesOnDisk: null }));
      b.getManagedRuntimeStatus = async () => (s.calls.push('status'), status());
      b.stopManagedRuntime = async () => {
        s.calls.push('stop');
        if (slow) await window.__standIn('stop');
        s.running = null;
        return status();
      };
      b.startManagedRuntime = async (id) => {
        s.calls.push('start ' + id);
        if (slow) await window.__standIn('start');
        s.running = id;
        return status();
      };
      s.failing = new Set(failing);
      b.waitManagedRuntimeReady = async () => {
        s.calls.push('wait');
        if (s.holdReady) await new Promise((r) => s.waiting.push(r));
        if (slow && s.failing.has(s.running)) {
          await new Promise((r) => setTimeout(r, 700));
          throw new Error('Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable');
        }
        const loaded = () => fetch('http://127.0.0.1:18080/health').then((r) => r.ok, () => false);
        if (slow) while (!(await loaded())) await new Promise((r) => setTimeout(r, 100));
        if (s.failNext) {
          const message = s.failNext;
          s.failNext = null;
          throw new Error(message);
        }
        return { status: 'ready', endpoint: 'http://127.0.0.1:18080', modelId: alias };
      };
      b.onModelDownloadProgress = async (cb) => ((s.listener = cb), () => {});
      b.installManagedModel = (id) => {
        s.calls.push('install ' + id);
        return new Promise((resolve, reject) => {
          s.install = () => (s.present.add(id), resolve(null));
          s.cancelInstall = reject;
        });
      };
      // A cancelled download ends as the back end ends it: its "cancelled" event, then the failure.
      b.cancelManagedModel = async (id) => {
        s.calls.push('cancel ' + id);
        if (s.cancelFails) {
          const message = s.cancelFails;
          s.cancelFails = null;
          throw new Error(message);
        }
        s.listener?.({ modelId: id, phase: 'cancelled', downloadedBytes: 0, totalBytes: null });
        s.cancelInstall(new Error("Download annullato dall'utente"));
        return true;
      };
      app.state.managedModelsQuick = Object.keys(names).map((id) => ({ id, name: names[id], filePresent: s.present.has(id) }));
      app.models.renderModelMenu();
    },
    { present, running, holdReady, alias: ALIAS, slow, failing },
  );
}

// Activates `id` as the panel's "Avvia" would, without the panel, and waits until it is done.
const activate = (page, id) => page.evaluate((m) => window.tessaryApp.activateManagedRuntime(m).then(() => true), id);
const rows = (page) =>
  page.$$eval('#modelManager [role="listitem"]', (r) => r.map((x) => [x.dataset.modelId, x.querySelector('.model-manager-state').textContent, x.querySelector('button').textContent, x.querySelector('button').disabled]));
const menuEntries = (page) =>
  page.$$eval('#modelOptions .model-option', (n) => n.map((b) => [b.dataset.modelId, b.getAttribute('aria-checked'), b.querySelector('.badge')?.textContent ?? '']));

// What the views say of the model at every frame (./model-frames.mjs).
const recordFrames = (page) => page.evaluate(recordModelFrames);
const stopFrames = (page) => page.evaluate(stopModelFrames);

describe('header', () => {
  test('no control covers another at any width and height the window allows, in both themes', async () => {
    const { page } = browser;
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme });
      for (const height of [640, 900]) {
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height });
          for (const name of LONG_NAMES) {
            await page.evaluate((n) => {
              const app = window.tessaryApp;
              app.state.activeModel = { ...app.state.activeModel, name: n, meta: 'GGUF Q4_K_M · ~5,78 GB · 16 GB RAM consigliati' };
              app.models.drawHeader();
            }, name);
            const boxes = await headerBoxes();
            assertNoOverlap(boxes, `${theme} ${width}×${height} "${name}"`);
            assert.equal(boxes.nameTitle, name, 'the whole name is the tooltip');
          }
          if (height === 900 && [900, 1240, 1440].includes(width)) {
            // The right panel slides away when the window narrows: the picture waits for it.
            await page.waitForTimeout(300);
            await shot(`header-${theme}-${width}.png`);
          }
        }
      }
    }
    // The longest name is cut with an ellipsis where space is short.
    await page.setViewportSize({ width: 900, height: 640 });
    await page.evaluate((n) => {
      const app = window.tessaryApp;
      app.state.activeModel = { ...app.state.activeModel, name: n };
      app.models.drawHeader();
    }, LONG_NAMES[0]);
    assert.equal((await headerBoxes()).nameCut, true);
  });

  test('"NON VERIFICATO" and "↑ Chat" stay on one line at 900 pixels', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 900, height: 640 });
    await scriptBackEnd(page);
    await page.evaluate(() => {
      const app = window.tessaryApp;
      app.runtime.setLlamaEndpoint('http://127.0.0.1:18080');
      app.state.runtimeUnverified = true;
      app.render.requestView();
    });
    await page.click('#inspectorToggle');
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('#runtimeStatus'), 'NON VERIFICATO');
    const heights = await page.evaluate(() =>
      ['runtimeStatus', 'exportChat'].map((id) => {
        const n = document.getElementById(id);
        return n.getBoundingClientRect().height <= parseFloat(getComputedStyle(n).lineHeight) * 1.5 + 12;
      }),
    );
    assert.deepEqual(heights, [true, true]);
    assert.equal((await headerBoxes()).controls.find((c) => c.id === 'exportChat').lines, 1);
    await shot('inspector-unverified-900.png');
  });
});

describe('model menu keyboard', () => {
  test('focus goes into the menu, arrows move between its items, Escape closes it back to the trigger', async () => {
    const { page } = browser;
    await browser.load('?runtime=mock');
    const focused = () => page.evaluate(() => document.activeElement?.dataset.modelId ?? document.activeElement?.id);
    await page.click('#modelTrigger');
    assert.equal(await page.isVisible('#modelMenu'), true);
    assert.equal(await focused(), 'qwen3-4b-instruct-2507', 'the checked entry takes the focus');
    const steps = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Home', 'End']) {
      await page.keyboard.press(key);
      steps.push(await focused());
    }
    assert.deepEqual(steps, ['qwen35-4b', 'qwen35-9b', 'addModel', 'manageModels', 'qwen3-4b-instruct-2507', 'manageModels', 'qwen3-4b-instruct-2507', 'manageModels']);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#modelMenu'), false);
    assert.equal(await focused(), 'modelTrigger');
    assert.equal(await page.getAttribute('#modelTrigger', 'aria-expanded'), 'false');
    // Escape closed only the menu: the right panel stays as it was.
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.isVisible('#modelMenu'), true);
    assert.equal(await focused(), 'qwen3-4b-instruct-2507');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#modelMenu'), false);
    assert.equal(await page.textContent('#selectedModel'), 'Qwen3.5 4B');
    assert.equal(await focused(), 'modelTrigger');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'manageModels', 'arrow up opens on the last item');
    // Focus that leaves the picker closes the menu, and so does a click elsewhere.
    await page.keyboard.press('Tab');
    assert.equal(await page.isVisible('#modelMenu'), false);
    await page.click('#modelTrigger');
    await page.mouse.click(1000, 850);
    assert.equal(await page.isVisible('#modelMenu'), false);
  });
});

describe('switching models', () => {
  test('while a model starts, the header says which and that the chat waits; the panel follows the back end', async () => {
    const { page } = browser;
    server = await startModelServer({ port: 18080 });
    await scriptBackEnd(page, { present: ['qwen35-4b', 'qwen35-9b'] });
    await activate(page, 'qwen35-4b');
    assert.equal(await page.textContent('#selectedModel'), 'Qwen3.5 4B');
    // The panel, opened while A runs.
    await page.click('#modelTrigger');
    await page.click('#manageModels');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Seleziona'));
    assert.deepEqual((await rows(page)).map((r) => r.slice(1, 3)), [
      ['Non installato', 'Installa'],
      ['In esecuzione · Ultimo utilizzato', 'Attivo'],
      ['Installato e verificato', 'Avvia'],
    ]);

    // B chosen in the menu: the menu closes at once and the wait is on show.
    await page.evaluate(() => (window.__script.holdReady = true));
    await page.click('#modelOptions [data-model-id="qwen35-9b"]');
    await page.waitForFunction(() => window.__script.waiting.length === 1);
    assert.equal(await page.isVisible('#modelMenu'), false);
    assert.equal(await page.textContent('#selectedModel'), 'Avvio di Qwen3.5 9B…');
    assert.equal(await page.textContent('#selectedMeta'), 'La chat attende il caricamento');
    assert.equal(await page.getAttribute('#modelTrigger', 'data-status'), 'loading');
    assert.equal(await page.isDisabled('#composer'), true);
    assert.equal(await page.textContent('#activationWait'), 'Avvio di Qwen3.5 9B in corso: la chat attende che il modello sia pronto.');
    assert.equal(await page.isVisible('#activationWait'), true);
    assert.equal(await page.getAttribute('#composer', 'placeholder'), 'In attesa di Qwen3.5 9B…');
    assert.equal(await page.isDisabled('#send'), true);
    assert.equal(await page.textContent('#runtimeStatus'), 'AVVIO MODELLO');
    await shot('switch-waiting.png');
    // The menu opened again meanwhile: the panel shows the start, and no button that could act.
    await page.click('#modelTrigger');
    await page.waitForFunction(() => document.querySelector('#modelManager [data-model-id="qwen35-9b"] .model-manager-state').textContent === 'Avvio in corso…');
    assert.deepEqual((await rows(page)).map((r) => r[3]), [true, true, true]);
    await page.keyboard.press('Escape');

    await page.evaluate(() => window.__script.ready());
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Modello attivo: Qwen3.5 9B');
    assert.equal(await page.textContent('#selectedModel'), 'Qwen3.5 9B');
    assert.equal(await page.isDisabled('#composer'), false);
    assert.equal(await page.isVisible('#activationWait'), false);
    assert.equal(await page.isDisabled('#send'), false);
    assert.equal(await page.getAttribute('#composer', 'placeholder'), "Scrivi una domanda o un'istruzione…");
    await page.click('#modelTrigger');
    await page.waitForFunction(() => document.querySelector('#modelManager [data-model-id="qwen35-9b"] .model-manager-state').textContent.startsWith('In esecuzione'));
    assert.deepEqual((await rows(page)).map((r) => r.slice(1)), [
      ['Non installato', 'Installa', false],
      ['Installato e verificato', 'Avvia', false],
      ['In esecuzione · Ultimo utilizzato', 'Attivo', true],
    ]);
    assert.deepEqual(await menuEntries(page), [
      ['qwen35-4b', 'false', ''],
      ['qwen35-9b', 'true', 'ATTIVO'],
    ]);

    // A failed switch whose rollback cannot be confirmed: the panel says what the back end says.
    await page.evaluate(() => {
      const s = window.__script;
      s.holdReady = false;
      s.failNext = 'Il modello gestito non risulta pronto';
      const stop = window.tessaryApp.bridge.stopManagedRuntime;
      // The previous model does not come back: its start leaves the server stopped.
      window.tessaryApp.bridge.startManagedRuntime = async (id) => (s.calls.push('start ' + id), id === 'qwen35-9b' ? await stop() : ((s.running = id), null));
    });
    await page.click('#modelOptions [data-model-id="qwen35-4b"]');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Cambio modello non riuscito'));
    assert.match(await page.textContent('#toast'), /Ripristino non confermato/);
    await page.click('#modelTrigger');
    await page.waitForFunction(() => ![...document.querySelectorAll('#modelManager .model-manager-state')].some((n) => n.textContent.startsWith('In esecuzione')));
    assert.deepEqual((await rows(page)).map((r) => r.slice(1, 3)), [
      ['Non installato', 'Installa'],
      ['Installato e verificato', 'Avvia'],
      ['Installato e verificato · Ultimo utilizzato', 'Avvia'],
    ]);
    assert.equal(await page.evaluate(() => window.__script.running), null);
  });

  test('a model installed in this session is the menu’s checked catalogue entry; choosing it again does nothing', async () => {
    const { page } = browser;
    server = await startModelServer({ port: 18080 });
    await scriptBackEnd(page, { present: [] });
    await page.click('#modelTrigger');
    await page.click('#manageModels');
    await page.waitForSelector('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button');
    // The panel's status and bar stay in view while the model downloads and starts, at 900 and 640 high.
    for (const height of [900, 640]) {
      await page.setViewportSize({ width: 1100, height });
      if (height === 900) await page.click('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button');
      await page.evaluate(() => window.__script.listener({ modelId: 'qwen3-4b-instruct-2507', phase: 'downloading', downloadedBytes: 1048576, totalBytes: 4194304 }));
      await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Download 25.0%'));
      const inView = await page.evaluate(() => {
        const menu = document.getElementById('modelMenu').getBoundingClientRect();
        return ['#modelManager [role="status"]', '#modelManager progress', '#modelManager .model-manager-progress-row button'].map((s) => {
          const r = document.querySelector(s).getBoundingClientRect();
          return r.height > 0 && r.top >= menu.top && r.bottom <= menu.bottom && r.bottom <= window.innerHeight;
        });
      });
      assert.deepEqual(inView, [true, true, true], `status, bar and cancel in view at ${height}`);
      await shot(`panel-downloading-${height}.png`);
    }
    // A small file: "verifying" and "installed" arrive together and are each shown long enough to read;
    // the start begins with its own text, never before nor after it.
    await recordFrames(page);
    await page.evaluate(() => {
      const seen = (window.__seen = []);
      const status = document.querySelector('#modelManager [role="status"]');
      new MutationObserver(() => seen.push([status.textContent, performance.now()])).observe(status, { childList: true, characterData: true, subtree: true });
      const s = window.__script;
      s.listener({ modelId: 'qwen3-4b-instruct-2507', phase: 'verifying', downloadedBytes: 4194304, totalBytes: 4194304 });
      s.listener({ modelId: 'qwen3-4b-instruct-2507', phase: 'installed', downloadedBytes: 0, totalBytes: null });
      s.install();
    });
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Modello pronto · chat collegata.', null, { timeout: 15000 });
    const frames = await stopFrames(page);
    assertOneStart(frames, 'Qwen3 4B Instruct 2507', { header: 'Qwen3 4B Instruct 2507', label: 'PRONTO', status: 'Modello pronto · chat collegata.' });
    assert.equal(frames.find((f) => f.status === 'Modello verificato. Avvio e caricamento...')?.header, 'Avvio di Qwen3 4B Instruct 2507…');
    const seen = await page.evaluate(() => window.__seen);
    const texts = seen.map(([t]) => t);
    const at = (t) => texts.indexOf(t);
    assert.ok(at('Verifica integrità SHA-256...') >= 0 && at('Download verificato. Aggiornamento stato...') > at('Verifica integrità SHA-256...'), JSON.stringify(texts));
    for (const t of ['Verifica integrità SHA-256...', 'Download verificato. Aggiornamento stato...']) {
      assert.ok(seen[at(t) + 1][1] - seen[at(t)][1] >= 1000, `"${t}" stood for less than a second`);
    }

    await page.setViewportSize({ width: 1440, height: 900 });
    assert.equal(await page.textContent('#selectedModel'), 'Qwen3 4B Instruct 2507');
    assert.deepEqual(await menuEntries(page), [['qwen3-4b-instruct-2507', 'true', 'ATTIVO']]);
    const calls = await page.evaluate(() => window.__script.calls.length);
    await page.click('#modelOptions [data-model-id="qwen3-4b-instruct-2507"]');
    assert.equal(await page.isVisible('#modelMenu'), false);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__script.calls.length), calls, 'no back-end call');
    assert.doesNotMatch(await page.textContent('#toast'), /Cambio modello non riuscito/);

    // Support reads the catalogue's name and quantisation, not the server's alias.
    await page.click('#settingsBtn');
    await page.waitForFunction(() => document.getElementById('betaDiagnosticsText').textContent.startsWith('Tessary'));
    const diagnostics = await page.textContent('#betaDiagnosticsText');
    assert.match(diagnostics, /^Modello: Qwen3 4B Instruct 2507$/m);
    assert.match(diagnostics, /^Quantizzazione: Q4_K_M$/m);
  });
});

// A text document open in the viewer on its "Analisi AI" tab.
async function openReview(page) {
  await page.evaluate(() => {
    const app = window.tessaryApp;
    const folder = { id: 'k1', name: 'Archivio' };
    app.store.indexSource(folder, [{ path: '/dati/note.txt', name: 'note.txt', relativePath: 'note.txt', text: 'Il contratto scade il 31 dicembre.' }]);
    app.hooks.openDocument({ docId: app.store.listBySource('k1')[0].id });
  });
  await page.click('#dvTab-analysis');
}

describe('a model start, as every view tells it', () => {
  test('from the panel, from the menu and failing: the row, its button, the menu, the status lines, the header and the review agree at every frame', async () => {
    const { page } = browser;
    await browser.load();
    await scriptBackEnd(page, { present: ['qwen35-4b', 'qwen35-9b'], slow: true, failing: ['qwen3-4b-instruct-2507'] });
    await openReview(page);
    await page.click('#modelTrigger');
    await page.click('#manageModels');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Seleziona'));

    // "Avvia" on an installed row.
    await recordFrames(page);
    await page.click('#modelManager [data-model-id="qwen35-4b"] button');
    await page.waitForFunction(() => document.getElementById('runtimeStatus').textContent === 'AVVIO MODELLO');
    await shot('start-from-panel.png');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Modello pronto · chat collegata.');
    assertOneStart(await stopFrames(page), 'Qwen3.5 4B', { header: 'Qwen3.5 4B', label: 'PRONTO', status: 'Modello pronto · chat collegata.', bar: false });

    // Another model from the menu, with the menu opened again over the panel while it loads.
    await recordFrames(page);
    await page.click('#modelOptions [data-model-id="qwen35-9b"]');
    await page.waitForFunction(() => document.getElementById('runtimeStatus').textContent === 'AVVIO MODELLO');
    assert.equal(await page.isVisible('#modelMenu'), false);
    await page.click('#modelTrigger');
    await shot('start-from-menu.png');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Modello attivo: Qwen3.5 9B');
    assertOneStart(await stopFrames(page), 'Qwen3.5 9B', { header: 'Qwen3.5 9B', label: 'PRONTO', status: 'Modello pronto · chat collegata.', bar: false });

    // A model that never becomes ready, started from the panel: the previous one comes back, and
    // from that frame on nothing says a model loads.
    await page.evaluate(() => window.tessaryApp.models.openMenu());
    await page.evaluate(() => {
      const s = window.__script;
      s.present.add('qwen3-4b-instruct-2507');
    });
    await page.click('#manageModels');
    await page.waitForSelector('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button:has-text("Avvia")');
    await recordFrames(page);
    await page.click('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Avvio non riuscito'));
    const failed = await stopFrames(page);
    assertOneStart(failed, 'Qwen3 4B Instruct 2507', {
      header: 'Qwen3.5 9B',
      label: 'PRONTO',
      status: 'Avvio non riuscito: Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable. Il modello precedente è stato ripristinato e la chat ricollegata.',
      bar: false,
    });
    await shot('start-failed.png');
    assert.deepEqual(await page.evaluate(() => window.__script.calls.filter((c) => c !== 'status')), [
      'start qwen35-4b', 'wait', 'stop', 'start qwen35-9b', 'wait', 'stop', 'start qwen3-4b-instruct-2507', 'wait', 'stop', 'start qwen35-9b', 'wait',
    ]);
  });

  test('with the keyboard alone, "Avvia" and "Annulla download" leave the focus on a control, and Escape closes the menu', async () => {
    const { page } = browser;
    await browser.load();
    await scriptBackEnd(page, { present: ['qwen35-4b'], slow: true });
    const focused = () => page.evaluate(() => (document.activeElement === document.body ? 'body' : document.activeElement.dataset.modelId ?? document.activeElement.id ?? document.activeElement.textContent));
    const focusedText = () => page.evaluate(() => document.activeElement.textContent);
    // To "Gestisci modelli" with the arrows, then back with Shift+Tab to a row's button.
    await page.focus('#modelTrigger');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'manageModels');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Seleziona'));
    const tabTo = async (id, text) => {
      for (let i = 0; i < 8 && !((await focused()) === id && (await focusedText()) === text); i++) await page.keyboard.press('Shift+Tab');
      assert.deepEqual([await focused(), await focusedText()], [id, text]);
    };
    await tabTo('qwen35-4b', 'Avvia');

    await recordFrames(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('runtimeStatus').textContent === 'AVVIO MODELLO');
    await shot('keyboard-start-focus.png');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Modello pronto · chat collegata.');
    const frames = await stopFrames(page);
    assertOneStart(frames, 'Qwen3.5 4B', { header: 'Qwen3.5 4B', focus: 'qwen35-4b' });
    assert.deepEqual(frames.filter((f) => f.focus !== 'qwen35-4b'), [], 'the focus left the row');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('role')), 'listitem');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#modelMenu'), false);
    assert.equal(await focused(), 'modelTrigger');

    // A download cancelled from its button.
    await page.keyboard.press('ArrowUp');
    await page.waitForFunction(() => document.activeElement?.id === 'manageModels');
    await tabTo('qwen35-9b', 'Installa');
    await page.keyboard.press('Enter');
    assert.equal(await focused(), 'qwen35-9b');
    await page.keyboard.press('Tab');
    assert.equal(await focusedText(), 'Annulla download');
    // A cancel that fails leaves the button usable, with the focus back on it.
    await page.evaluate(() => (window.__script.cancelFails = 'Nessun download da annullare'));
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent === 'Errore annullamento: Nessun download da annullare');
    assert.equal(await focusedText(), 'Annulla download');
    await page.keyboard.press('Enter');
    assert.notEqual(await focused(), 'body');
    await shot('keyboard-cancel-focus.png');
    await page.waitForFunction(() => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Operazione non completata'));
    await page.waitForFunction(() => !document.querySelector('#modelManager [data-model-id="qwen35-9b"] button').disabled);
    assert.deepEqual([await focused(), await focusedText()], ['qwen35-9b', 'Installa']);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#modelMenu'), false);
    assert.equal(await focused(), 'modelTrigger');
  });

  test('the guide closed with its × gives the focus back to "Guida", the inspector to "Inspector"', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 1000, height: 700 });
    for (const toggle of ['guideToggle', 'inspectorToggle']) {
      await page.focus('#' + toggle);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('chatInspector').classList.contains('is-open'));
      await page.focus('#inspectorClose');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement?.id), toggle);
      // Escape from inside the panel does the same.
      await page.keyboard.press('Enter');
      await page.focus('#inspectorClose');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.activeElement?.id), toggle);
    }
  });
});

describe('settings dialog', () => {
  test('opens at the top at 900×640 and keeps its notices above the backdrop, in both themes', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 900, height: 640 });
    for (const theme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: theme });
      await page.click('#settingsBtn');
      await page.waitForFunction(() => document.activeElement?.id === 'closeSettings');
      const top = await page.evaluate(() => {
        const body = document.getElementById('settingsBody');
        const dialog = document.getElementById('settingsModal').getBoundingClientRect();
        const heading = document.getElementById('settingsThemeHeading').getBoundingClientRect();
        const close = document.getElementById('closeSettings').getBoundingClientRect();
        return { scrolled: body.scrollTop, headingInView: heading.top >= dialog.top && heading.bottom <= dialog.bottom, closeInView: close.top >= dialog.top && close.bottom <= dialog.bottom };
      });
      assert.deepEqual(top, { scrolled: 0, headingInView: true, closeInView: true }, theme);
      // Scrolled down and closed, it still opens at the top.
      await page.evaluate(() => (document.getElementById('settingsBody').scrollTop = 1e6));
      await page.click('#settingsModal button[data-theme="' + theme + '"]');
      await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
      const toast = await page.evaluate(() => {
        const t = document.getElementById('toast');
        const r = t.getBoundingClientRect();
        // A notice lets the pointer through; for the hit test it takes it.
        t.style.pointerEvents = 'auto';
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        t.style.pointerEvents = '';
        return { text: t.textContent, onTop: t.contains(hit), inDialog: !!t.closest('dialog') };
      });
      assert.deepEqual(toast, { text: theme === 'light' ? 'Tema chiaro' : 'Tema scuro', onTop: true, inDialog: true });
      await page.waitForTimeout(250);
      await shot(`settings-toast-${theme}.png`);
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'settingsBtn');
      await page.click('#settingsBtn');
      await page.waitForFunction(() => document.activeElement?.id === 'closeSettings');
      assert.equal(await page.evaluate(() => document.getElementById('settingsBody').scrollTop), 0);
      await page.click('#closeSettings');
    }
    // A notice that outlives the dialog goes back to the page.
    await page.click('#settingsBtn');
    await page.click('#modalExportAll');
    assert.equal(await page.evaluate(() => document.getElementById('toast').parentElement.tagName), 'BODY');
    assert.equal(await page.textContent('#toast'), 'Cronologia vuota');
    assert.equal(await page.isVisible('#toast'), true);
  });
});
