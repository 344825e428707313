// A question over a sheet of amounts and codes in the real program, with the stand-in model server
// on the page's default endpoint counting tokens about as the real vocabularies do: the
// five passages found do not fit the model's context, and the page sends the ones that fit instead
// of failing; a question that alone does not fit says so, with the server's numbers.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';
import { startModelServer } from '../page/harness.mjs';
import { movements, xlsx } from './fixtures.js';
import { addFolder, ask, passages } from './program.js';

const SLOW = 60000;
const ANSWER = 'Il saldo del movimento MV-00123 è 16113,26.';

describe('a sheet of amounts and codes', () => {
  let home, app, server;
  const shots = process.env.TESSARY_E2E_SHOTS;
  before(async () => {
    home = await tempHome('tessary-sheet-');
    await mkdir(join(home.files, 'Cartella'), { recursive: true });
    await writeFile(join(home.files, 'Cartella', 'Movimenti.xlsx'), xlsx('Movimenti', movements()));
    // The real server takes the five passages of this question as about 4,950 tokens: a token per
    // digit and per two bytes of the rest of the text comes near it.
    server = await startModelServer({ env: { FAKE_LLAMA_DIGIT_TOKENS: '1', FAKE_LLAMA_BYTES_PER_TOKEN: '2' }, script: [{ content: ANSWER }] });
    app = await startApp({ home, timeoutMs: SLOW });
    await app.waitReady(() => document.documentElement.dataset.ready === 'true', SLOW);
    await addFolder(app, join(home.files, 'Cartella'), 1, SLOW);
    // Every notice of the page, however briefly it shows.
    await app.run(() => {
      window.__toasts = [];
      const box = document.getElementById('toast');
      new MutationObserver(() => box.textContent && window.__toasts.push(box.textContent)).observe(box, { childList: true, characterData: true, subtree: true });
    });
  });
  after(async () => {
    await app?.quit();
    await server?.stop();
    await home?.remove();
  });

  test('the question is answered with the passages that fit, as the answer and the inspector show', { timeout: 3 * SLOW }, async () => {
    const answer = await ask(app, '@Cartella Qual è il saldo del movimento MV-00123?');
    assert.equal(answer.status, 'complete');
    assert.equal(answer.text, ANSWER);
    // The five passages were refused for the context; the request that the server took had fewer.
    const bodies = server.chatBodies();
    assert.equal(bodies.length, 2);
    assert.equal(passages(bodies[0]).length, 5);
    const sent = passages(bodies[1]);
    assert.ok(sent.length >= 1 && sent.length < 5, `${sent.length} passages sent`);
    const cut = sent.at(-1).endsWith('…');
    assert.equal(answer.contextMeta.evidenceCount, sent.length);
    assert.equal(answer.contextMeta.evidenceCut, cut);
    const row = `Evidenze inviate al modello: ${sent.length} di 5` + (cut ? (sent.length === 1 ? ', accorciata' : ", l'ultima accorciata") + ' per stare nel contesto' : '');
    assert.deepEqual(answer.trace.at(-1), { label: '[CONTESTO]', value: row });
    assert.equal(await app.run(() => [...document.querySelectorAll('.message-assistant .trace-row')].at(-1).textContent), '[CONTESTO] ' + row);
    await app.run(() => document.getElementById('inspectorToggle').click());
    assert.equal(await app.run(() => document.getElementById('contextEvidenceCount').textContent), String(sent.length));
    assert.equal(await app.run(() => !document.getElementById('contextEvidenceCut').hidden), cut);
    assert.deepEqual(await app.run(() => window.__toasts), []);
    if (shots) await app.screenshot(join(shots, 'sheet-fitted.png'));
  });

  test('a question that alone does not fit says so with the two numbers and invites no retry', { timeout: 3 * SLOW }, async () => {
    const pasted = movements().slice(1, 151).map((r) => r.join('; ')).join(' ');
    const answer = await ask(app, '@Cartella Controlla questi movimenti: ' + pasted);
    assert.equal(answer.status, 'error');
    const [, message, tokens] = /^(La domanda da sola non entra nel contesto del modello: richiede (\d+) token, il contesto ne ha 4096\.)$/.exec(answer.trace.at(-1).value) ?? [];
    assert.ok(message, answer.trace.at(-1).value);
    assert.ok(Number(tokens) >= 4096);
    assert.deepEqual(await app.run(() => window.__toasts), [message]);
    // Nothing was answered: every request was refused, the last one without any passage.
    const bodies = server.chatBodies().slice(2);
    assert.ok(bodies.length >= 2);
    assert.deepEqual(passages(bodies.at(-1)), []);
    if (shots) await app.screenshot(join(shots, 'sheet-too-long.png'));
  });
});
