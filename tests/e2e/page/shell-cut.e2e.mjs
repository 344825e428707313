// The page in the real program when the model server's connection is cut in the middle of an
// answer: the request fails with the pieces that did arrive kept, and the next question is answered.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { startApp, tempHome, defaultBinary } from '../harness/index.js';
import { recordToasts } from '../knowledge/program.js';
import { startModelServer } from './harness.mjs';

let home, app, server;

before(async () => {
  // A missing program or display is a failure, never a skip.
  if (!existsSync(defaultBinary())) throw new Error(`missing ${defaultBinary()}: build the program first (make build)`);
  if (!process.env.DISPLAY) throw new Error('no display: run through tests/e2e/page/run');
  server = await startModelServer({
    script: [
      { content: 'Prima parte della risposta mai finita.', cut_after: 3, chunk_delay_ms: 30 },
      { content: 'Seconda risposta completa.', chunk_delay_ms: 10 },
    ],
  });
  home = await tempHome();
  app = await startApp({ home });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true');
  await app.run(recordToasts);
});

after(async () => {
  await app?.quit();
  await home?.remove();
  await server?.stop();
});

const ask = (text) =>
  app.run((question) => {
    const composer = document.getElementById('composer');
    composer.value = question;
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('send').click();
  }, text);

const stored = () => app.run(() => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'))[0].messages);

test('a cut answer fails with what arrived; the next question is answered', async () => {
  await ask('Prima domanda');
  await app.waitReady(async () => {
    const raw = localStorage.getItem('tessary-chat-conversations-v1');
    return !!raw && JSON.parse(raw)[0]?.messages?.length === 2;
  }, 20000);
  const [, cut] = await stored();
  assert.equal(cut.status, 'error');
  assert.equal(cut.text, 'Prima parte della');
  assert.ok((await app.run(() => window.__toasts)).includes('Richiesta non completata. Puoi riprovare.'));

  await app.waitReady(() => document.getElementById('send').textContent === '↑', 20000);
  await ask('Seconda domanda');
  await app.waitReady(async () => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'))[0]?.messages?.length === 4, 20000);
  const messages = await stored();
  assert.equal(messages[3].text, 'Seconda risposta completa.');
  assert.equal(messages[3].status, 'complete');
});
