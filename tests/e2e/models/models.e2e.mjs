// A person gets a model from the window: the test-only program, whose catalogue names small stand-in
// files on the stand-in HTTPS hub, installs one with progress on screen, cancels another, activates
// with the stand-in llama-server beside the program, chats through 127.0.0.1:18080, fails over to the
// previous model when the next one never becomes ready, and shows the settings dialog in both themes.
// Runs in a network namespace of its own (see ./run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';
import { startHub, until } from './support.js';
import { recordModelFrames, stopModelFrames, assertOneStart } from '../page/model-frames.mjs';

const repo = resolve(import.meta.dirname, '../../..');
const build = process.env.TESSARY_BUILD_DIR || join(repo, 'build');
const programDir = join(build, 'tests/program');
const program = join(programDir, 'tessary');
const hubRoot = join(programDir, 'hub');
const shots = process.env.TESSARY_E2E_SHOTS || join(tmpdir(), 'tessary-models-shots');
const SECOND = 'Qwen3.5-9B-Q4_K_M.gguf';

let home, app, hub;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Screenshots are for people to look at: one that the web view does not deliver in time is reported,
// not a failure of the behaviour under test.
async function shot(name) {
  let timer;
  const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error('no screenshot in 30 s')), 30000)));
  try {
    await Promise.race([app.screenshot(join(shots, name)), timeout]);
  } catch (err) {
    console.warn(`screenshot ${name}: ${err.message}`);
  } finally {
    clearTimeout(timer);
  }
}

const text = (id) => app.run((i) => document.getElementById(i)?.textContent ?? null, id);
const rows = () =>
  app.run(() =>
    [...document.querySelectorAll('#modelManager [role="listitem"]')].map((r) => [r.dataset.modelId, r.querySelector('.model-manager-state').textContent, r.querySelector('button').textContent, r.querySelector('button').disabled]),
  );

before(async () => {
  // The suite runs the test-only program whatever TESSARY_BINARY names; a missing piece is a
  // failure, never a skip.
  const pieces = [program, join(programDir, 'llama-server'), join(programDir, 'hub-cert.pem'), join(build, 'tests/support/model-hub/test_model_hub')];
  for (const file of pieces) {
    if (!existsSync(file)) throw new Error(`missing ${file}: build the tests first (make build)`);
  }
  if (!process.env.DISPLAY) throw new Error('no display: run through tests/e2e/models/run');
  mkdirSync(shots, { recursive: true });
  home = await tempHome('tessary-models-');
  // The second model's file is already in place at start, so that the menu lists it.
  mkdirSync(join(home.localDataDir, 'models'), { recursive: true });
  copyFileSync(join(hubRoot, SECOND), join(home.localDataDir, 'models', SECOND));
  hub = await startHub({ build, certDir: programDir, root: hubRoot, log: join(home.root, 'hub.log') });
  app = await startApp({
    home,
    binary: program,
    env: {
      FAKE_LLAMA_NEVER_READY_FILE: SECOND,
      FAKE_LLAMA_LOAD_MS: '300',
      FAKE_LLAMA_REPLY: 'Risposta dal **modello gestito**.',
      FAKE_LLAMA_REQUEST_LOG: join(home.root, 'llama.jsonl'),
    },
  });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true');
  // Every toast and every text of the panel's status line, as they appear.
  await app.run(() => {
    window.__seen = { toasts: [], status: [] };
    new MutationObserver(() => window.__seen.toasts.push(document.getElementById('toast').textContent)).observe(document.getElementById('toast'), { childList: true, characterData: true, subtree: true });
    new MutationObserver(() => window.__seen.status.push(document.querySelector('#modelManager [role="status"]').textContent)).observe(document.querySelector('#modelManager [role="status"]'), { childList: true, characterData: true, subtree: true });
  });
});

after(async () => {
  await app?.quit();
  hub?.kill('SIGKILL');
  await home?.remove();
});

test('the menu lists the model files in place, the panel every catalogue model', async () => {
  assert.equal(await text('runtimeStatus'), 'OFFLINE');
  assert.equal(await text('selectedModel'), 'Runtime non disponibile');
  await app.click('#modelTrigger');
  const entries = await app.run(() => [...document.querySelectorAll('#modelOptions .model-option')].map((b) => b.textContent));
  assert.deepEqual(entries, ["○Qwen3.5 9BGGUF rilevato · verifica prima dell'avvioAvanzato · analisi impegnative · Documenti articolati, confronti e ragionamenti più complessi."]);
  await shot('01-menu.png');
  await app.click('#manageModels');
  await until(app, () => document.querySelector('#modelManager [role="status"]').textContent === 'Seleziona un modello da installare o avviare.');
  assert.deepEqual(await rows(), [
    ['qwen3-4b-instruct-2507', 'Non installato', 'Installa', false],
    ['qwen35-4b', 'Non installato', 'Installa', false],
    ['qwen35-9b', 'Installato e verificato', 'Avvia', false],
  ]);
});

test('a download shows its progress and can be cancelled; the panel can start again', async () => {
  await app.click('#modelManager [data-model-id="qwen35-4b"] button');
  const first = await until(app, () => {
    const t = document.querySelector('#modelManager [role="status"]').textContent;
    return /^Download \d+\.\d% · \d+\.\d \/ 48\.0 MiB$/.test(t) && !t.startsWith('Download 0.0%') ? t : null;
  });
  assert.ok(first);
  assert.equal(await app.run(() => document.querySelector('#modelManager progress').hidden), false);
  await shot('02-panel-downloading.png');
  assert.deepEqual((await rows()).map((r) => r[3]), [true, true, true]);
  await app.click('#modelManager button:not([data-model-id])');
  await until(app, () => document.querySelector('#modelManager [role="status"]').textContent === "Operazione non completata: Download annullato dall'utente");
  const seen = await app.run(() => window.__seen.status);
  assert.ok(seen.includes('Preparazione download...'));
  assert.ok(seen.includes('Interruzione del download...'));
  assert.deepEqual(
    await app.run(() => [document.querySelector('#modelManager progress').hidden, document.querySelector('#modelManager button:not([data-model-id])').hidden]),
    [true, true],
  );
  assert.deepEqual((await rows())[1], ['qwen35-4b', 'Non installato', 'Installa', false]);
  assert.deepEqual(readdirSync(join(home.localDataDir, 'models')), [SECOND]);
});

test('installing a model downloads it, verifies it and activates it', async () => {
  await app.run(() => (window.__seen.status.length = 0));
  await app.click('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button');
  await until(app, () => document.querySelector('#modelManager [role="status"]').textContent === 'Modello pronto · chat collegata.', 30000);
  const seen = await app.run(() => window.__seen.status);
  const downloads = seen.filter((t) => /^Download \d/.test(t));
  assert.ok(downloads.length >= 3, JSON.stringify(seen));
  assert.ok(seen.indexOf('Modello verificato. Avvio e caricamento...') > seen.indexOf(downloads.at(-1)));
  assert.equal(await text('selectedModel'), 'Qwen3 4B Instruct 2507');
  assert.equal(await text('selectedMeta'), '4.0B · llama.cpp');
  assert.equal(await text('runtimeStatus'), 'PRONTO');
  assert.equal(await app.run(() => window.tessaryApp.runtime.getEndpoint()), 'http://127.0.0.1:18080');
  assert.equal(await app.run(() => localStorage.getItem('tessary-chat-selected-model-v1')), 'qwen3-4b-instruct-2507');
  assert.deepEqual((await rows()).map((r) => r.slice(1, 3)), [
    ['In esecuzione · Ultimo utilizzato', 'Attivo'],
    ['Non installato', 'Installa'],
    ['Installato e verificato', 'Avvia'],
  ]);
  const requests = readFileSync(join(home.root, 'hub.log'), 'utf8');
  assert.match(requests, /GET \/stand-in\/qwen3-4b-instruct-2507-GGUF\/resolve\/[0-9a-f]{40}\/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M\.gguf\?rate=\d+ 302/);
  // The model just installed is its catalogue entry in the menu, checked; choosing it again does nothing.
  const entries = await app.run(() =>
    [...document.querySelectorAll('#modelOptions .model-option')].map((b) => [b.dataset.modelId, b.getAttribute('aria-checked'), b.querySelector('.badge')?.textContent ?? '']),
  );
  assert.deepEqual(entries, [
    ['qwen3-4b-instruct-2507', 'true', 'ATTIVO'],
    ['qwen35-9b', 'false', ''],
  ]);
  await app.run(() => (window.__seen.toasts.length = 0));
  await app.click('#modelOptions [data-model-id="qwen3-4b-instruct-2507"]');
  await sleep(500);
  assert.deepEqual(await app.run(() => window.__seen.toasts), []);
  assert.equal(await app.run(() => document.getElementById('modelMenu').hidden), true);
  assert.equal(await text('runtimeStatus'), 'PRONTO');
});

test('the chat answers through the managed server', async () => {
  await app.run(() => document.body.click());
  await app.run(() => {
    const composer = document.getElementById('composer');
    composer.value = 'Ciao dal modello gestito';
    composer.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await app.click('#send');
  await until(app, () => document.getElementById('send').textContent === '↑' && !!document.querySelector('.message-assistant .answer-actions'));
  const answer = await app.run(() => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'))[0].messages[1]);
  assert.equal(answer.text, 'Risposta dal **modello gestito**.');
  assert.equal(answer.status, 'complete');
  assert.equal(answer.modelName, 'Qwen3 4B Instruct 2507');
  const chats = readFileSync(join(home.root, 'llama.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)).filter((r) => r.path === '/v1/chat/completions');
  assert.equal(chats.length, 1);
  assert.match(JSON.parse(chats[0].body).model, /^tessary-[0-9a-f-]{36}$/);
  await shot('03-answer.png');
});

test('switching to a model that never becomes ready restores the previous one', async () => {
  await app.run(() => (window.__seen.toasts.length = 0));
  await app.click('#modelTrigger');
  await app.run(recordModelFrames);
  await app.click('#modelOptions [data-model-id="qwen35-9b"]');
  // While it loads, the header says which model starts and that the chat waits; the menu has closed.
  await until(app, () => document.getElementById('selectedModel').textContent === 'Avvio di Qwen3.5 9B…');
  assert.equal(await text('selectedMeta'), 'La chat attende il caricamento');
  assert.equal(await text('activationWait'), 'Avvio di Qwen3.5 9B in corso: la chat attende che il modello sia pronto.');
  assert.equal(await app.run(() => [document.getElementById('modelMenu').hidden, document.getElementById('composer').disabled]).then(JSON.stringify), '[true,true]');
  await shot('04-switch-waiting.png');
  // The panel, opened again while it loads, tells of the start as the header does.
  await app.click('#modelTrigger');
  await until(app, () => document.querySelector('#modelManager [data-model-id="qwen35-9b"] .model-manager-state').textContent === 'Avvio in corso…');
  assert.equal(await app.run(() => document.querySelector('#modelManager [role="status"]').textContent), 'Avvio e caricamento del modello...');
  await shot('04-switch-waiting-panel.png');
  await app.run(() => window.tessaryApp.models.closeMenu());
  await until(app, () => window.__seen.toasts.some((t) => t.startsWith('Cambio modello non riuscito')), 40000);
  const toast = await app.run(() => window.__seen.toasts.find((t) => t.startsWith('Cambio modello non riuscito')));
  assert.equal(
    toast,
    'Cambio modello non riuscito: Timeout caricamento modello: Modello in caricamento: HTTP 503 Service Unavailable. Il modello precedente è stato ripristinato e la chat ricollegata.',
  );
  await shot('05-rollback.png');
  // At every frame the panel, the menu and the header told the same; from the frame where the
  // previous model is back, nothing says a model loads.
  assertOneStart(await app.run(stopModelFrames), 'Qwen3.5 9B', {
    header: 'Qwen3 4B Instruct 2507',
    label: 'PRONTO',
    status: 'Avvio non riuscito: ' + toast.slice('Cambio modello non riuscito: '.length),
  });
  assert.equal(await text('selectedModel'), 'Qwen3 4B Instruct 2507');
  assert.equal(await text('runtimeStatus'), 'PRONTO');
  assert.equal(await app.run(() => window.tessaryApp.state.runtimeUnverified), false);
  // The panel, opened again, shows what the back end reports after the rollback.
  await app.click('#modelTrigger');
  await until(app, () => document.querySelector('#modelManager [data-model-id="qwen3-4b-instruct-2507"] .model-manager-state').textContent.startsWith('In esecuzione'));
  assert.deepEqual((await rows()).map((r) => r.slice(1, 3)), [
    ['In esecuzione · Ultimo utilizzato', 'Attivo'],
    ['Non installato', 'Installa'],
    ['Installato e verificato', 'Avvia'],
  ]);
  await app.run(() => window.tessaryApp.models.closeMenu());
});

test('settings: diagnostics copied to the X clipboard, both themes', async () => {
  await app.click('#settingsBtn');
  await until(app, () => document.getElementById('betaDiagnosticsText').textContent.startsWith('Tessary '));
  const diagnostics = await text('betaDiagnosticsText');
  assert.match(diagnostics, /^OS: linux /m);
  assert.match(diagnostics, /^Architettura: x86_64$/m);
  assert.match(diagnostics, /^CPU: .+ · \d+ logical CPU$/m);
  assert.match(diagnostics, /^Endpoint: http:\/\/127\.0\.0\.1:18080$/m);
  assert.match(diagnostics, /^Dimensione modello: 2\.33 GiB$/m);
  // A managed model goes by its catalogue name and quantisation, not by the server's alias.
  assert.match(diagnostics, /^Modello: Qwen3 4B Instruct 2507$/m);
  assert.match(diagnostics, /^Quantizzazione: Q4_K_M$/m);
  assert.match(diagnostics, /^Esito risposta: complete$/m);
  await app.click('#copyDiagnostics');
  await until(app, () => window.__seen.toasts.includes('Diagnostica copiata') || window.__seen.toasts.includes('Impossibile copiare la diagnostica'));
  assert.ok(await app.run(() => window.__seen.toasts.includes('Diagnostica copiata')));
  const clipboard = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5000 });
  assert.equal(clipboard, await text('betaDiagnosticsText'));

  await app.click('#settingsModal button[data-theme="dark"]');
  assert.equal(await app.run(() => document.documentElement.dataset.theme), 'dark');
  await shot('06-settings-dark.png');
  await app.click('#settingsModal button[data-theme="light"]');
  assert.equal(await app.run(() => document.documentElement.dataset.theme), 'light');
  await shot('07-settings-light.png');
  await app.click('#closeSettings');
  assert.equal(await app.run(() => document.activeElement?.id), 'settingsBtn');
});
