// The page in a plain browser against the stand-in model server: questions, streaming,
// continuation, stop, failures, fixed refusals, injection and persistence.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, startModelServer, ask, waitIdle, storedConversations, lastAnswer, ALIAS } from './harness.mjs';

const BASE_PROMPT = "Sei un assistente AI professionale e utile integrato nell'interfaccia Tessary.";
const CONTINUE =
  "Continua esattamente dal punto in cui la risposta si e' interrotta. Non ripetere elementi gia' elencati, non ricominciare dall'inizio. Concludi la richiesta originale quando hai finito.";

let browser;
let server = null;

async function withServer(options) {
  server = await startModelServer(options);
  await browser.load();
  return server;
}

before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await browser.close();
});
afterEach(async () => {
  if (server) await server.stop();
  server = null;
  // Every test starts from an empty storage.
  await browser.page.evaluate(() => localStorage.clear());
});

describe('chat with the model server', () => {
  test('a plain question sends the exact body and stores the streamed answer', async () => {
    const s = await withServer({ env: { FAKE_LLAMA_REPLY: 'Ciao! Sono **pronto**.' } });
    const { page } = browser;
    assert.equal(await page.textContent('#runtimeStatus'), 'PRONTO');
    await ask(page, '  Ciao, come stai?  ');
    const [body] = s.chatBodies();
    assert.equal(
      body,
      JSON.stringify({
        model: ALIAS,
        messages: [
          { role: 'system', content: BASE_PROMPT },
          { role: 'user', content: 'Ciao, come stai?' },
        ],
        temperature: 0.7,
        top_p: 0.8,
        max_tokens: 1024,
        stream: true,
        stream_options: { include_usage: true },
      }),
    );
    const answer = await lastAnswer(page);
    assert.equal(answer.text, 'Ciao! Sono **pronto**.');
    assert.equal(answer.status, 'complete');
    assert.equal(answer.finishReason, 'stop');
    assert.equal(answer.generationSegments, 1);
    assert.deepEqual(answer.trace, [{ label: '[ROUTING]', value: 'llama-server' }]);
    assert.equal(await page.textContent('.message-assistant .answer-text strong'), 'pronto');
    const [conv] = await storedConversations(page);
    assert.equal(conv.title, 'Ciao, come stai?');
  });

  test('a length-cut answer is continued with the tail and the instruction', async () => {
    const s = await withServer({
      script: [
        { content: 'Prima parte', finish_reason: 'length' },
        { content: ' e fine.', finish_reason: 'stop' },
      ],
    });
    await ask(browser.page, 'Racconta');
    const bodies = s.chatBodies().map((b) => JSON.parse(b));
    assert.equal(bodies.length, 2);
    assert.deepEqual(bodies[1].messages.slice(-2), [
      { role: 'assistant', content: 'Prima parte' },
      { role: 'user', content: CONTINUE },
    ]);
    const answer = await lastAnswer(browser.page);
    assert.equal(answer.text, 'Prima parte e fine.');
    assert.equal(answer.status, 'complete');
    assert.equal(answer.generationSegments, 2);
  });

  test('continuation stops after 24 segments and the answer is marked incomplete', async () => {
    const s = await withServer({ script: [{ content: 'ancora', finish_reason: 'length' }] });
    await ask(browser.page, 'Scrivi senza fine');
    assert.equal(s.chatBodies().length, 24);
    const answer = await lastAnswer(browser.page);
    assert.equal(answer.status, 'incomplete');
    assert.equal(answer.finishReason, 'length');
    assert.equal(answer.generationSegments, 24);
    assert.match(await browser.page.textContent('.status-note'), /limite di generazione raggiunto anche dopo le continuazioni/);
  });

  test('stop keeps the partial text and is not reported as a failure', async () => {
    await withServer({
      env: { FAKE_LLAMA_REPLY: 'uno due tre quattro cinque sei sette otto nove dieci', FAKE_LLAMA_CHUNK_DELAY_MS: '250' },
    });
    const { page } = browser;
    await page.fill('#composer', 'Conta');
    await page.press('#composer', 'Enter');
    await page.waitForFunction(() => document.querySelector('.message-assistant .answer-text')?.textContent.includes('uno'));
    assert.equal(await page.textContent('#runtimeStatus'), 'GENERAZIONE');
    await page.click('#send');
    await waitIdle(page);
    const answer = await lastAnswer(page);
    assert.equal(answer.status, 'cancelled');
    assert.ok(answer.text.startsWith('uno'), answer.text);
    assert.ok(!answer.text.includes('dieci'));
    assert.ok(!answer.trace.some((t) => t.label === '[ERROR]'));
    assert.match(await page.textContent('.status-note'), /Generazione interrotta dall’utente\./);
    const [conv] = await storedConversations(page);
    assert.equal(conv.preview, answer.text.replace(/\s+/g, ' ').trim().slice(0, 100));
  });

  test('a stream without [DONE] fails the answer but keeps its text', async () => {
    await withServer({ script: [{ content: 'testo parziale', done: false }] });
    const { page } = browser;
    await ask(page, 'Domanda');
    const answer = await lastAnswer(page);
    assert.equal(answer.status, 'error');
    assert.equal(answer.text.trim(), 'testo parziale');
    assert.equal(await page.textContent('#toast'), 'Richiesta non completata. Puoi riprovare.');
    assert.match(await page.textContent('.status-note'), /Generazione interrotta per un errore\./);
  });

  test('the end of an answer leaves the messages on screen in place, without replaying their entrance', async () => {
    await withServer({ env: { FAKE_LLAMA_REPLY: 'Una risposta con **grassetto**.', FAKE_LLAMA_CHUNK_DELAY_MS: '20' } });
    const { page } = browser;
    await ask(page, 'Prima domanda');
    await page.evaluate(() => {
      window.__firstRows = [...document.querySelectorAll('#conversation .message')];
      window.__removed = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.removedNodes) window.__removed.push(n.className);
      }).observe(document.getElementById('conversation'), { childList: true });
    });
    // Let the first rows' entrance end, so that only a replay would show as a running animation.
    await page.waitForFunction(() => window.__firstRows.every((row) => !row.getAnimations({ subtree: true }).length));
    await ask(page, 'Seconda domanda');
    const after = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('#conversation .message')];
      return {
        count: rows.length,
        samePrefix: window.__firstRows.every((row, i) => rows[i] === row),
        replayed: window.__firstRows.filter((row) => row.getAnimations({ subtree: true }).length).length,
        removed: window.__removed,
        actions: rows[3].querySelector('.answer-actions') !== null,
        bold: rows[3].querySelector('.answer-text strong')?.textContent,
      };
    });
    assert.deepEqual(after, { count: 4, samePrefix: true, replayed: 0, removed: ['message message-assistant pending'], actions: true, bold: 'grassetto' });
  });

  test('an answer that failed before the model answered names no model', async () => {
    await withServer({ env: { FAKE_LLAMA_CHAT_STATUS: '500', FAKE_LLAMA_CHAT_ERROR: 'guasto' } });
    const { page } = browser;
    await ask(page, 'Domanda');
    const answer = await lastAnswer(page);
    assert.equal(answer.status, 'error');
    assert.equal(answer.modelName, undefined);
    assert.equal(await page.locator('.message-assistant .model-used').count(), 0);
    await ask(page, 'Ancora');
    assert.equal(await page.locator('.message-assistant .status-note').count(), 2);
  });

  test('an offline server gives an error answer and the offline status', async () => {
    await browser.load();
    const { page } = browser;
    assert.equal(await page.textContent('#runtimeStatus'), 'OFFLINE');
    assert.equal(await page.textContent('#selectedModel'), 'Runtime non disponibile');
    await ask(page, 'Ci sei?');
    const answer = await lastAnswer(page);
    assert.equal(answer.status, 'error');
    assert.equal(answer.text, '');
    assert.deepEqual(answer.trace, [{ label: '[ROUTING]', value: 'llama-server' }]);
    assert.equal(await page.textContent('#toast'), 'Richiesta non completata. Puoi riprovare.');
    assert.equal(await page.textContent('#runtimeStatus'), 'OFFLINE');
    const [conv] = await storedConversations(page);
    assert.equal(conv.preview, 'Errore durante la generazione');
  });

  test('a fixed refusal answers without calling the model', async () => {
    const s = await withServer();
    await ask(browser.page, '/strict Qual è la penale?');
    assert.equal(s.chatBodies().length, 0);
    const answer = await lastAnswer(browser.page);
    assert.equal(answer.text, 'Informazione non disponibile nelle fonti documentali selezionate.');
    assert.deepEqual(answer.trace.map((t) => t.label + ' ' + t.value), [
      '[POLICY] STRICT',
      '[RETRIEVAL] Nessuna evidenza recuperata',
      '[ROUTING] Risposta deterministica · runtime non invocato',
    ]);
    assert.equal(await browser.page.textContent('#contextPolicy'), 'STRICT');
  });
});

describe('a long answer in the history', () => {
  // About 20,000 characters of ordinary words, as the page's continuation can produce.
  const longAnswer = Array.from({ length: 400 }, (_, i) => `Punto ${i + 1}: la clausola resta valida per tutto il periodo.`).join(' ');
  const chatBodies = (s) => s.chatBodies().map((b) => JSON.parse(b));

  test('the next two questions still fit the context and succeed', async () => {
    assert.ok(longAnswer.length >= 20000);
    const s = await withServer({
      script: [{ content: longAnswer }, { content: 'Seconda risposta.' }, { content: 'Terza risposta.' }],
    });
    const { page } = browser;
    await ask(page, 'Elenca tutti i punti');
    await ask(page, 'Riassumi il primo punto');
    assert.equal((await lastAnswer(page)).status, 'complete');
    await ask(page, 'E il secondo?');
    const third = await lastAnswer(page);
    assert.equal(third.status, 'complete');
    assert.equal(third.text, 'Terza risposta.');
    // Nothing was refused: three requests, each with the end of the long answer, cut to fit.
    const bodies = chatBodies(s);
    assert.equal(bodies.length, 3);
    for (const body of bodies.slice(1)) {
      const cut = body.messages.find((m) => m.role === 'assistant' && m.content.endsWith('Punto 400: la clausola resta valida per tutto il periodo.'));
      assert.ok(cut && cut.content.startsWith('…') && cut.content.length < longAnswer.length, 'the long answer is sent by its end');
    }
    assert.equal(third.contextMeta.historyCount, bodies[2].messages.length - 2);
    assert.equal(await page.textContent('#contextMessageCount'), String(third.contextMeta.historyCount));
  });

  test('a question that the server still finds too long is sent again without history', async () => {
    // A server that counts a token per byte finds even the cut history too long.
    const s = await withServer({ env: { FAKE_LLAMA_BYTES_PER_TOKEN: '1' }, script: [{ content: longAnswer.slice(0, 6000) }, { content: 'Risposta breve.' }] });
    const { page } = browser;
    await ask(page, 'Elenca i punti');
    await ask(page, 'E adesso?');
    const answer = await lastAnswer(page);
    assert.equal(answer.status, 'complete');
    assert.equal(answer.text, 'Risposta breve.');
    assert.equal(answer.contextMeta.historyCount, 0);
    assert.equal(await page.textContent('#contextMessageCount'), '0');
    const requests = s.requests().filter((r) => r.path === '/v1/chat/completions').map((r) => JSON.parse(r.body).messages.length);
    assert.deepEqual(requests, [2, 4, 2]);
  });
});

describe('untrusted text', () => {
  test('HTML in an answer cannot restyle the page, shadow ids or run script', async () => {
    const reply =
      '<style>body{display:none}</style><form id="composer" action="http://127.0.0.1:1/"><input name="send" value="x"><button>Vai</button></form>' +
      '<img src="x" onerror="window.__pwned=1"><b id="toast" style="color:red">grassetto</b> <textarea>t</textarea><select><option>o</option></select>';
    await withServer({ env: { FAKE_LLAMA_REPLY: reply } });
    const { page } = browser;
    await ask(page, 'Rispondi con HTML');
    const answerHtml = await page.$eval('.message-assistant .answer-text', (n) => n.innerHTML);
    for (const tag of ['<style', '<form', '<input', '<button', '<textarea', '<select', 'onerror', 'style=', 'id=', 'name=']) {
      assert.ok(!answerHtml.includes(tag), tag + ' in ' + answerHtml);
    }
    assert.match(answerHtml, /<b>grassetto<\/b>/);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#composer').length), 1);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#toast').length), 1);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), 'block');
  });

  test('HTML typed by the user is shown as text', async () => {
    await withServer();
    const { page } = browser;
    const text = '<img src=x onerror="window.__pwned=2"><b>ciao</b> @Ignota';
    await ask(page, text);
    assert.equal(await page.textContent('.message-user .user-text'), text);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.message-user img, .message-user b').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.textContent('.message-user .mention-src'), '@Ignota');
  });
});

describe('persistence', () => {
  test('conversations survive a reload and the newest one opens', async () => {
    await withServer({ env: { FAKE_LLAMA_REPLY: 'Risposta salvata.' } });
    const { page } = browser;
    await ask(page, 'Prima domanda');
    await page.click('#newChat');
    await ask(page, 'Seconda domanda');
    await browser.load();
    assert.equal(await page.locator('.history-item').count(), 2);
    assert.equal(await page.textContent('.history-item.is-current .history-title-text'), 'Seconda domanda');
    assert.equal(await page.textContent('.message-user .user-text'), 'Seconda domanda');
    assert.equal((await page.textContent('.message-assistant .answer-text')).trim(), 'Risposta salvata.');
    await page.click('.history-item:not(.is-current)');
    assert.equal(await page.textContent('.message-user .user-text'), 'Prima domanda');
  });
});
