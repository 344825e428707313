// The real model server in the window: the second test-only program, whose first catalogue model is
// a small real llama model on the stand-in HTTPS hub and beside which lies the llama-server that the
// build compiled. A person installs the model from the panel, Tessary starts llama-server with its
// command line and probes the alias, an answer streams into the window, Stop ends a long answer and
// the server stops generating, and closing the window ends the server quietly.
//
// The model (tests/support/real-model/make_tiny_llama.py) answers "Il modello locale risponde!" to a
// question that ends in "?" and counts "uno due tre quattro," for as long as it may otherwise.
// Runs in a network namespace of its own (see ./run). Without the real program or its server the
// suite fails: it never stands in for them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, readFileSync, realpathSync, writeFileSync, chmodSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startApp, tempHome } from '../harness/index.js';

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

let home, app, hub, stderrLog;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startHub(log) {
  const child = spawn(join(build, 'tests/support/model-hub/test_model_hub'), [
    '--cert', join(hubDir, 'hub-cert.pem'), '--key', join(hubDir, 'hub-key.pem'),
    '--root', join(hubDir, 'hub'), '--port', '8443', '--log', log,
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('listening')) res();
    });
    child.once('exit', (code) => rej(new Error('the stand-in hub ended: ' + code)));
  });
  return child;
}

async function until(fn, timeoutMs = 20000, ...args) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const r = await app.settle(fn, ...args);
    if (r.ok && r.value) return r.value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + fn.toString().slice(0, 200) + ': ' + JSON.stringify(r));
    await sleep(100);
  }
}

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

async function slots() {
  const res = await fetch('http://127.0.0.1:18080/slots');
  assert.equal(res.status, 200);
  return res.json();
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
  hub = await startHub(join(home.root, 'hub.log'));
  // The program's standard error, kept apart: closing the window must add nothing to it.
  stderrLog = join(home.root, 'stderr.log');
  const wrapper = join(home.root, 'tessary');
  writeFileSync(wrapper, `#!/bin/sh\nexec '${program}' "$@" 2>>'${stderrLog}'\n`);
  chmodSync(wrapper, 0o755);
  app = await startApp({ home, binary: wrapper });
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
  await until(() => document.querySelector('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button')?.textContent === 'Installa');
  await app.click('#modelManager [data-model-id="qwen3-4b-instruct-2507"] button');
  await until(() => document.querySelector('#modelManager [role="status"]').textContent === 'Modello pronto · chat collegata.', SLOW);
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
  await until(() => document.getElementById('send').textContent === '↑' && !!document.querySelector('.message-assistant .answer-actions'), SLOW);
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
  await until(() => (document.querySelector('.message-assistant .answer-text')?.textContent ?? '').includes('uno due tre quattro'), SLOW);
  assert.equal(await app.run(() => document.getElementById('runtimeStatus').textContent), 'GENERAZIONE');
  // Between two segments of the answer no slot works for a moment: the server is seen at work.
  const working = Date.now() + 10000;
  while (!(await slots()).some((s) => s.is_processing)) {
    assert.ok(Date.now() < working, 'the server does not generate while the answer streams');
    await sleep(20);
  }
  await shot('02-real-streaming.png');
  await app.click('#send');
  await until(idle, 30000);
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
