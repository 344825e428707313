// Answers over a folder of ordinary office documents in the real program, with the stand-in model
// server on the page's default endpoint (127.0.0.1:8080): a question about one document cites that
// document first, and questions after a 20,000-character answer still fit the model's context.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';
import { startModelServer } from '../page/harness.mjs';
import { docx, xlsx } from './fixtures.js';
import { ask } from './program.js';
import { CORPUS_BUDGET, CORPUS_TEXTS } from '../../web/fixtures/office-corpus.js';

const SLOW = 60000;
const LONG_ANSWER = Array.from({ length: 400 }, (_, i) => `Punto ${i + 1}: la franchigia resta a carico dell'assicurato.`).join(' ');

async function writeOfficeFolder(folder) {
  await mkdir(folder, { recursive: true });
  for (const { name, text } of CORPUS_TEXTS) {
    await writeFile(join(folder, name), name.endsWith('.docx') ? docx(text.split('\n').filter((p) => p.trim())) : text);
  }
  await writeFile(join(folder, CORPUS_BUDGET.name), xlsx('Budget', [CORPUS_BUDGET.headers, ...CORPUS_BUDGET.rows]));
}

describe('answers over a folder of office documents', () => {
  let home, app, server;
  const shots = process.env.TESSARY_E2E_SHOTS;
  before(async () => {
    home = await tempHome('tessary-answers-');
    await writeOfficeFolder(join(home.files, 'Ufficio'));
    server = await startModelServer({
      script: [{ content: 'La franchigia è di **1.500 euro** per ogni sinistro.' }, { content: LONG_ANSWER }, { content: 'Il primo punto riguarda la franchigia.' }],
    });
    app = await startApp({ home, timeoutMs: SLOW });
    await app.waitReady(() => document.documentElement.dataset.ready === 'true', SLOW);
  });
  after(async () => {
    await app?.quit();
    await server?.stop();
    await home?.remove();
  });

  test('a question about one document cites it first', { timeout: 3 * SLOW }, async () => {
    await app.answerDialog(join(home.files, 'Ufficio'));
    await app.run(() => document.getElementById('addKnowledgeBtn').click());
    await app.waitReady(() => document.getElementById('knowledgeModal').open, SLOW);
    await app.run(() => document.getElementById('chooseKnowledgeFolder').click());
    await app.waitReady(() => document.getElementById('folderPath').value !== '', SLOW);
    await app.run(() => document.getElementById('confirmKnowledge').click());
    await app.waitReady(() => /Pronto · 8 file/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''), 2 * SLOW);

    const answer = await ask(app, '@Archivio_Locale Qual è la franchigia per ogni sinistro?');
    assert.equal(answer.status, 'complete');
    assert.equal(answer.citations[0].docName, 'Polizza assicurativa sede.docx');
    assert.equal(await app.run(() => document.querySelector('.message-assistant .citation')?.textContent), 'Polizza assicurativa sede.docx');
    // The passages sent to the model are led by the same document.
    const [body] = server.chatBodies().map((b) => JSON.parse(b));
    assert.match(body.messages[0].content, /Evidenze documentali autorizzate per questa richiesta:\n\n\[Polizza assicurativa sede\.docx\]/);
    if (shots) await app.screenshot(join(shots, 'answers-citation.png'));
  });

  test('a question after a 20,000-character answer succeeds', { timeout: 3 * SLOW }, async () => {
    const long = await ask(app, 'Elenca tutti i punti della polizza');
    assert.equal(long.status, 'complete');
    assert.ok(long.text.length >= 20000);
    const next = await ask(app, '@Archivio_Locale Riassumi il primo punto');
    assert.equal(next.status, 'complete');
    assert.equal(next.text, 'Il primo punto riguarda la franchigia.');
    // Every request fitted the context: none was refused and sent again.
    assert.equal(server.chatBodies().length, 3);
    if (shots) await app.screenshot(join(shots, 'answers-after-long.png'));
  });
});
