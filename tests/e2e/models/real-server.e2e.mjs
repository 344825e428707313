// The real model server in the window: the second test-only program, whose first catalogue model is
// a small real llama model on the stand-in HTTPS hub and beside which lies the llama-server that the
// build compiled. A person installs the model from the panel, Tessary starts llama-server with its
// command line and probes the alias, an answer streams into the window, Stop ends a long answer and
// the server stops generating, a question over a sheet of figures too large for the context is
// answered with the passages that fit it, a Stop that comes while the request is still being opened
// stops the server too, and closing the window ends the server quietly.
//
// The server writes its own log to a file of the test (LLAMA_ARG_LOG_FILE in the environment that
// it inherits), so that the test sees what it refused and how long it generated.
//
// The model (tests/support/real-model/make_tiny_llama.py) answers "Il modello locale risponde!" to a
// question that ends in "?" and counts "uno due tre quattro," for as long as it may otherwise.
// Runs in a network namespace of its own (see ./run). Without the real program or its server the
// suite fails: it never stands in for them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, lstatSync, mkdirSync, readFileSync, realpathSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';
import { movements, xlsx } from '../knowledge/fixtures.js';
import { addFolder, passages, recordToasts } from '../knowledge/program.js';
import { startHub, until } from './support.js';
import { recordModelFrames, stopModelFrames, assertOneStart } from '../page/model-frames.mjs';

const repo = resolve(import.meta.dirname, '../../..');
const build = process.env.TESSARY_BUILD_DIR || join(repo, 'build');
const programDir = join(build, 'tests/real-server-program');
const program = join(programDir, 'tessary');
const server = join(programDir, 'llama-server');
const builtServer = join(build, 'out/bin/llama-server');
const hubDir = join(build, 'tests/program');
const shots = process.env.TESSARY_E2E_SHOTS || join(tmpdir(), 'tessary-real-server-shots');
const MODEL_FILE = 'Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf';
const ANSWER = 'Il modello locale risponde!';
// Generous: on a loaded machine each token of a CPU-only server waits for its threads' turns.
const SLOW = 180000;

let home, app, hub, stderrLog, serverLog;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function shot(name) {
  try {
    await app.screenshot(join(shots, name), { timeoutMs: 30000 });
  } catch (err) {
    console.warn(`screenshot ${name}: ${err.message}`);
  }
}

const runtimeStatus = () => app.run(() => window.__TESSARY__.invoke('get_managed_runtime_status', {}));
const lastAnswer = () =>
  app.run(() => {
    const c = JSON.parse(localStorage.getItem('tessary-chat-conversations-v1') || '[]').find((x) => x.messages.length);
    return c.messages[c.messages.length - 1];
  });
const idle = () => document.getElementById('send').textContent === '↑' && !document.getElementById('composer').disabled;

async function ask(question) {
  await app.run((q) => {
    const composer = document.getElementById('composer');
    composer.value = q;
    composer.dispatchEvent(new Event('input', { bubbles: true }));
  }, question);
  await app.click('#send');
}

// Running, as opposed to gone or a zombie waiting for its parent.
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// The open conversation's messages once the page is idle again and holds `count` answers.
async function answers(count) {
  await until(app, 
    (n) => {
      const state = window.tessaryApp.state;
      const open = state.conversations.find((c) => c.id === state.activeId);
      return state.request.phase === 'idle' && !!open && open.messages.filter((m) => m.role === 'assistant').length >= n;
    },
    SLOW,
    count,
  );
  return app.run(() => {
    const id = window.tessaryApp.state.activeId;
    return JSON.parse(localStorage.getItem('tessary-chat-conversations-v1')).find((c) => c.id === id).messages.filter((m) => m.role === 'assistant');
  });
}

// What the server wrote to its log since `from` (a length of it).
const serverLogSince = (from) => (existsSync(serverLog) ? readFileSync(serverLog, 'utf8').slice(from) : '');
const serverLogLength = () => serverLogSince(0).length;

// The tasks of a piece of the server's log: {task: {launched, released, generated}}, `generated`
// being the tokens of a generation that ran to its end (a stopped one reports none).
function serverTasks(log) {
  const tasks = {};
  const of = (id) => (tasks[id] ??= { launched: false, released: false, generated: null });
  for (const line of log.split('\n')) {
    const task = /\| task (\d+) \|/.exec(line)?.[1];
    if (task === undefined) continue;
    if (/processing task/.test(line)) of(task).launched = true;
    if (/stop processing:/.test(line)) of(task).released = true;
    const eval_ = /\|\s+eval time =.*\/\s*(\d+) tokens/.exec(line);
    if (eval_) of(task).generated = Number(eval_[1]);
  }
  return tasks;
}

async function slots() {
  const res = await fetch('http://127.0.0.1:18080/slots');
  assert.equal(res.status, 200);
  return res.json();
}

// Waits until no slot of the server is at work.
async function idleServer() {
  const deadline = Date.now() + 30000;
  while ((await slots()).some((s) => s.is_processing)) {
    assert.ok(Date.now() < deadline, 'the server still generates after Stop');
    await sleep(100);
  }
}

before(async () => {
  // The suite's whole point is the real server: a missing piece is a failure, never a skip.
  for (const file of [program, server, builtServer]) {
    if (!existsSync(file)) throw new Error(`missing ${file}: build the tests first (make build)`);
  }
  assert.equal(realpathSync(server), realpathSync(builtServer), 'the program must run the built llama-server');
  assert.ok(!lstatSync(builtServer).isSymbolicLink() && readFileSync(builtServer).subarray(0, 4).toString('latin1') === '\x7fELF', `${builtServer} is not a built program`);
  if (!process.env.DISPLAY) throw new Error('no display: run through tests/e2e/models/run');
  home = await tempHome('tessary-real-server-');
  hub = await startHub({ build, certDir: hubDir, root: join(hubDir, 'hub'), log: join(home.root, 'hub.log') });
  // The program's standard error, kept apart: closing the window must add nothing to it.
  stderrLog = join(home.root, 'stderr.log');
  const wrapper = join(home.root, 'tessary');
  writeFileSync(wrapper, `#!/bin/sh\nexec '${program}' "$@" 2>>'${stderrLog}'\n`);
  chmodSync(wrapper, 0o755);
  serverLog = join(home.root, 'llama-server.log');
  app = await startApp({ home, binary: wrapper, env: { LLAMA_ARG_LOG_FILE: serverLog } });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true');
});

after(async () => {
  await app?.quit();
  hub?.kill('SIGKILL');
  await home?.remove();
});

test('installing the model from the panel starts the real llama-server with its command line', async () => {
  await app.click('#modelTrigger');
  await app.click('#manageModels');
  await until(app, () => document.querySelector('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button')?.textContent === 'Installa');
  await app.run(recordModelFrames);
  await app.click('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button');
  await until(app, () => document.querySelector('#modelManager [role="status"]').textContent === 'Modello pronto · chat collegata.', SLOW);
  // The start is told by the panel and the header from the same frame to the same frame: its text
  // never shows once the header says "PRONTO".
  const frames = await app.run(stopModelFrames);
  assertOneStart(frames, 'Qwen3 4B Instruct 2507', { header: 'Qwen3 4B Instruct 2507', label: 'PRONTO', status: 'Modello pronto · chat collegata.' });
  assert.equal(frames.find((f) => f.status === 'Modello verificato. Avvio e caricamento...')?.header, 'Avvio di Qwen3 4B Instruct 2507…');
  assert.equal(await app.run(() => document.getElementById('runtimeStatus').textContent), 'PRONTO');
  assert.equal(await app.run(() => window.tessaryApp.runtime.getEndpoint()), 'http://127.0.0.1:18080');

  const status = await runtimeStatus();
  assert.equal(status.status, 'process_started');
  assert.match(status.expectedAlias, /^tessary-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(status.verifiedModelId, 'qwen3-4b-instruct-2507');
  assert.equal(realpathSync(`/proc/${status.pid}/exe`), realpathSync(builtServer));
  const args = readFileSync(`/proc/${status.pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
  assert.deepEqual(args, [
    '-m', join(home.localDataDir, 'models', MODEL_FILE), '-c', '4096', '--host', '127.0.0.1', '--port', '18080', '--alias', status.expectedAlias,
  ]);
  // The alias the readiness probe expected is the one the server reports.
  const models = await (await fetch('http://127.0.0.1:18080/v1/models')).json();
  assert.equal(models.data[0].id, status.expectedAlias);
});

test('a question gets the real server’s answer, streamed into the window', async () => {
  await app.run(() => {
    document.body.click();
    window.__texts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.message-assistant .answer-text')?.textContent;
      if (t && t !== window.__texts.at(-1)) window.__texts.push(t);
    }).observe(document.getElementById('conversation'), { childList: true, characterData: true, subtree: true });
  });
  await ask('Che cosa sai fare?');
  await until(app, () => document.getElementById('send').textContent === '↑' && !!document.querySelector('.message-assistant .answer-actions'), SLOW);
  const answer = await lastAnswer();
  assert.equal(answer.text.trim(), ANSWER);
  assert.equal(answer.status, 'complete');
  assert.equal(answer.finishReason, 'stop');
  assert.equal(answer.modelName, 'Qwen3 4B Instruct 2507');
  assert.equal((await app.run(() => document.querySelector('.message-assistant .answer-text').textContent)).trim(), ANSWER);
  // Whatever the window showed on the way was the beginning of the answer.
  for (const seen of await app.run(() => window.__texts)) assert.ok(ANSWER.startsWith(seen.trim()), seen);
  await shot('01-real-answer.png');
});

test('Stop ends a long answer in the middle and the server stops generating', async () => {
  await app.click('#newChat');
  await ask('Conta fino a cento');
  await until(app, () => (document.querySelector('.message-assistant .answer-text')?.textContent ?? '').includes('uno due tre quattro'), SLOW);
  assert.equal(await app.run(() => document.getElementById('runtimeStatus').textContent), 'GENERAZIONE');
  // Between two segments of the answer no slot works for a moment: the server is seen at work.
  const working = Date.now() + 10000;
  while (!(await slots()).some((s) => s.is_processing)) {
    assert.ok(Date.now() < working, 'the server does not generate while the answer streams');
    await sleep(20);
  }
  await shot('02-real-streaming.png');
  await app.click('#send');
  await until(app, idle, 30000);
  const answer = await lastAnswer();
  assert.equal(answer.status, 'cancelled');
  // The beginning of the count, cut anywhere.
  const text = answer.text.trim();
  assert.ok(text.startsWith('uno due tre quattro') && ' uno due tre quattro,'.repeat(text.length).trim().startsWith(text), text);
  assert.match(await app.run(() => document.querySelector('.message-assistant .status-note').textContent), /Generazione interrotta dall’utente\./);
  // The page closed the stream; the server notices and leaves its slot.
  const deadline = Date.now() + 30000;
  while ((await slots()).some((s) => s.is_processing)) {
    assert.ok(Date.now() < deadline, 'the server still generates after Stop');
    await sleep(100);
  }
  assert.equal((await lastAnswer()).text, answer.text, 'the answer grew after Stop');
  await shot('03-real-stopped.png');
});

test('a question over a sheet of 400 movements is answered with the passages that fit the real context', async (t) => {
  const folder = join(home.files, 'Cartella');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'Movimenti.xlsx'), xlsx('Movimenti', movements()));
  await addFolder(app, folder, 1, 60000);
  await app.click('#newChat');
  await app.run(recordToasts);
  // Every chat request as it leaves the page, and the status that the server answered.
  await app.run(() => {
    const client = window.tessaryApp.client;
    const transport = client.getFetch;
    window.__chats = [];
    window.__transport = transport;
    client.getFetch = async () => {
      const send = await transport();
      return async (url, init) => {
        if (!String(url).endsWith('/v1/chat/completions')) return send(url, init);
        const sent = { body: init.body, status: null };
        window.__chats.push(sent);
        const response = await send(url, init);
        sent.status = response.status;
        return response;
      };
    };
  });
  const logFrom = serverLogLength();
  try {
    await ask('@Cartella Qual è il saldo del movimento MV-00123?');
    const [answer] = await answers(1);
    const chats = await app.run(() => window.__chats);
    const failure = () =>
      JSON.stringify({ ...answer, trace: answer.trace.filter((r) => r.label), statuses: chats.map((c) => c.status), log: serverLogSince(logFrom).slice(-3000) });
    assert.equal(answer.status, 'complete', failure());
    assert.equal(answer.text.trim(), ANSWER);
    assert.equal(answer.finishReason, 'stop');
    assert.deepEqual(await app.run(() => window.__toasts), []);

    // The server refused the five passages for its context, by its own count, and took fewer.
    const taken = chats.at(-1);
    assert.equal(taken.status, 200);
    assert.ok(chats.length >= 2 && chats.slice(0, -1).every((c) => c.status === 400), JSON.stringify(chats.map((c) => c.status)));
    assert.equal(passages(chats[0].body).length, 5);
    const refusals = [...serverLogSince(logFrom).matchAll(/request \((\d+) tokens\) exceeds the available context size \((\d+) tokens\)/g)];
    assert.equal(refusals.length, chats.length - 1, serverLogSince(logFrom));
    assert.ok(Number(refusals[0][1]) > 4096, refusals[0][0]);
    for (const r of refusals) assert.equal(r[2], '4096');
    const sent = passages(taken.body);
    const cut = sent.at(-1).endsWith('…');
    assert.ok(sent.length >= 1 && (sent.length < 5 || cut), `${sent.length} passages sent`);
    t.diagnostic(`refused: ${refusals.map((r) => r[1]).join(', ')} tokens of ${refusals[0][2]}; sent ${sent.length} of 5 passages${cut ? ', the last cut' : ''}`);

    // The answer and the inspector say what the model was given.
    assert.equal(answer.contextMeta.evidenceCount, sent.length);
    assert.equal(answer.contextMeta.evidenceCut, cut);
    const row = `Evidenze inviate al modello: ${sent.length} di 5` + (cut ? (sent.length === 1 ? ', accorciata' : ", l'ultima accorciata") + ' per stare nel contesto' : '');
    assert.deepEqual(answer.trace.at(-1), { label: '[CONTESTO]', value: row });
    await app.run(() => document.getElementById('inspectorToggle').click());
    assert.deepEqual(
      await app.run(() => [document.getElementById('contextEvidenceCount').textContent, !document.getElementById('contextEvidenceCut').hidden]),
      [String(sent.length), cut],
    );
    await shot('04-real-sheet-answer.png');
    await app.run(() => document.getElementById('inspectorToggle').click());
  } finally {
    await app.run(() => (window.tessaryApp.client.getFetch = window.__transport));
  }
});

test('Stop while the shell is still opening the request stops the server, and the next question is answered', async (t) => {
  await app.click('#newChat');
  await app.run(recordToasts);
  await idleServer();
  const logFrom = serverLogLength();
  const run = await app.run(
    async (long, short) => {
      const send = document.getElementById('send');
      const composer = document.getElementById('composer');
      const state = window.tessaryApp.state;
      const question = (text) => {
        composer.value = text;
        composer.dispatchEvent(new Event('input', { bubbles: true }));
        send.click();
      };
      // The page posts the request's opening to the shell and goes on in the same turn; the shell's
      // answer, the request's id, can only come back in a later task. A Stop queued as a microtask
      // when the opening is written therefore lands after the shell has the request and before the
      // page knows its id, every time.
      const stringify = JSON.stringify;
      const stop = {};
      JSON.stringify = function (value, ...rest) {
        if (value?.cmd === 'http.request' && String(value.args?.url).endsWith('/v1/chat/completions')) {
          JSON.stringify = stringify;
          queueMicrotask(() => {
            stop.phase = state.request.phase;
            send.click();
            stop.then = state.request.phase;
            stop.at = performance.now();
          });
        }
        return stringify.call(this, value, ...rest);
      };
      try {
        question(long);
        const deadline = performance.now() + 120000;
        while (!(stop.at && state.request.phase === 'idle')) {
          if (performance.now() > deadline) throw new Error(`the request did not stop: ${stop.phase} ${state.request.phase}`);
          await new Promise((r) => setTimeout(r, 5));
        }
      } finally {
        JSON.stringify = stringify;
      }
      // The next question follows at once, as a person's would.
      stop.gap = performance.now() - stop.at;
      question(short);
      return stop;
    },
    'Conta fino a cento',
    'Che cosa sai fare?',
  );
  assert.deepEqual([run.phase, run.then], ['generating', 'stopping']);
  assert.ok(run.gap < 1500, `the next question came ${run.gap} ms after Stop`);

  const [stopped, next] = await answers(2);
  assert.equal(stopped.status, 'cancelled');
  assert.equal(stopped.text, '');
  assert.ok(!stopped.trace.some((r) => r.label === '[ERROR]'), JSON.stringify(stopped.trace));
  assert.equal(next.status, 'complete', JSON.stringify(next.trace));
  assert.equal(next.text.trim(), ANSWER);
  assert.deepEqual(await app.run(() => window.__toasts), []);

  // No slot goes on generating for the stopped request...
  await idleServer();
  // ...nor did one generate its whole answer for nobody in the meantime: every task the server
  // took since the Stop has ended, and only the next question's ran to its end.
  const tasks = Object.values(serverTasks(serverLogSince(logFrom)));
  assert.ok(tasks.length >= 1 && tasks.every((task) => task.launched && task.released), JSON.stringify(tasks));
  assert.deepEqual(tasks.filter((task) => task.generated !== null).length, 1, JSON.stringify(tasks));
  t.diagnostic(
    (tasks.length === 2 ? 'the server had taken the stopped request' : 'the stopped request ended before the server took it') +
      `; the next question followed ${Math.round(run.gap)} ms after Stop`,
  );
  await shot('05-real-stop-before-opening.png');
});

test('closing the window while the server runs ends it, and the exit path says nothing', async () => {
  const { pid, status } = await runtimeStatus();
  assert.equal(status, 'process_started');
  assert.ok(running(pid));
  const before = readFileSync(stderrLog, 'utf8');
  await app.quit();
  app = null;
  const deadline = Date.now() + 10000;
  while (running(pid) && Date.now() < deadline) await sleep(50);
  assert.ok(!running(pid), `llama-server ${pid} still runs after the window closed`);
  // Its port is free again.
  await new Promise((res, rej) => {
    const probe = createServer().once('error', rej);
    probe.listen(18080, '127.0.0.1', () => probe.close(res));
  });
  assert.equal(readFileSync(stderrLog, 'utf8').slice(before.length), '');
});
