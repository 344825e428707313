// The page in the real program under WebKitWebDriver: a question streamed from the stand-in model
// server through the shell's HTTP module (the page's own origin may not fetch loopback ports).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startApp, tempHome, defaultBinary } from '../harness/index.js';
import { startModelServer, ALIAS } from './harness.mjs';

let home, app, server;
let httpModule = true;

before(async () => {
  // A missing program or display is a failure, never a skip.
  if (!existsSync(defaultBinary())) throw new Error(`missing ${defaultBinary()}: build the program first (make build)`);
  if (!process.env.DISPLAY) throw new Error('no display: run through tests/e2e/page/run');
  server = await startModelServer({
    env: { FAKE_LLAMA_REPLY: 'Risposta **locale** in streaming.', FAKE_LLAMA_CHUNK_DELAY_MS: '30' },
  });
  home = await tempHome();
  app = await startApp({ home });
  // The runtime check is part of the page's own start, which ends after its load event.
  await app.waitReady(() => document.documentElement.dataset.ready === 'true');
  // Until the shell's HTTP module is built in, its command is unknown to the shell.
  const probe = await app.run(() =>
    window.__TESSARY__.invoke('http.request', {}).then(
      () => '',
      (e) => String(e?.message ?? e),
    ),
  );
  httpModule = !/not found/i.test(probe);
});

after(async () => {
  await app?.quit();
  await home?.remove();
  await server?.stop();
});

test('a question is streamed through the shell and stored', async () => {
  assert.ok(httpModule, 'the shell has no HTTP module in this build');
  assert.match(await app.url(), /^tessary:\/\//);
  assert.equal(await app.run(() => document.getElementById('runtimeStatus').textContent), 'PRONTO');
  // The page itself cannot reach the model server: only the shell's HTTP module can.
  const direct = await app.run(() =>
    fetch('http://127.0.0.1:8080/health').then(
      () => 'reached',
      () => 'blocked',
    ),
  );
  assert.equal(direct, 'blocked');

  await app.run(() => {
    const composer = document.getElementById('composer');
    composer.value = 'Ciao dal programma';
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('send').click();
  });
  await app.waitReady(
    () =>
      document.getElementById('send').textContent === '↑' &&
      !!document.querySelector('.message-assistant .answer-actions'),
    20000,
  );
  const stored = await app.run(() => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'))[0].messages);
  assert.equal(stored.length, 2);
  assert.equal(stored[1].text, 'Risposta **locale** in streaming.');
  assert.equal(stored[1].status, 'complete');
  assert.equal(stored[1].finishReason, 'stop');
  assert.equal(await app.run(() => document.querySelector('.message-assistant .answer-text strong')?.textContent), 'locale');
  const [body] = server.chatBodies().map((b) => JSON.parse(b));
  assert.equal(body.model, ALIAS);
  assert.equal(body.messages.at(-1).content, 'Ciao dal programma');
  if (process.env.TESSARY_E2E_SCREENSHOT) await app.screenshot(process.env.TESSARY_E2E_SCREENSHOT);
});

test("the start takes the server's health the shell asked before the page existed; a reload asks for itself", async () => {
  const early = await app.run(() => window.__TESSARY__.httpEarly ?? null);
  assert.deepEqual([early?.url, early?.head?.status, early?.whole], ['http://127.0.0.1:8080/health', 200, true]);
  await app.run(() => {
    window.beforeReload = true;
    setTimeout(() => location.reload(), 0);
  });
  await app.waitReady(() => !window.beforeReload && document.documentElement.dataset.ready === 'true');
  assert.equal(await app.run(() => window.__TESSARY__.httpEarly ?? null), null);
  assert.equal(await app.run(() => document.getElementById('runtimeStatus').textContent), 'PRONTO');
});
