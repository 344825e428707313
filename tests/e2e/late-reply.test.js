// Replies that come long after their request. The web view recycles its script engine state after
// about ten idle seconds; a reply that waits longer than that, while the page goes on asking other
// things, must still reach the page, and the program must live on: a slow HTTP answer, and a slow
// document extraction as a person meets it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { chmod, copyFile, cp, link, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { defaultBinary, shellModuleUrl, startApp, tempHome } from './harness/index.js';
import { pdf } from './knowledge/fixtures.js';
import { click, recordToasts } from './knowledge/program.js';

// How long the slow answer takes, and when the page asks its other questions meanwhile: both past
// the web view's idle time.
const SLOW_MS = 14000;
const OTHERS_AT_MS = 11500;

describe('a reply delayed past the web view idle time', () => {
  let home, app, server, port;
  before(async () => {
    server = createServer((req, res) => {
      if (req.url.startsWith('/slow')) {
        const timer = setTimeout(() => res.writeHead(200, { 'content-type': 'text/plain' }).end('lento'), SLOW_MS);
        res.on('close', () => clearTimeout(timer));
      } else {
        res.writeHead(200, { 'content-type': 'text/plain' }).end(`veloce ${req.url}`);
      }
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    home = await tempHome();
    app = await startApp({ home });
    await app.waitReady();
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
    server?.close();
  });

  // In the page: one request whose answer is slow; long after it, thirty others, each of them an
  // IPC round trip of the HTTP module and of a command; after the slow answer, ten more.
  const scenario = async (http, base, slowMs, othersAtMs) => {
    const { fetch } = await import(http);
    const invoke = (cmd, args) => window.__TESSARY__.invoke(cmd, args);
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const quick = async (i) => {
      const [text, status] = await Promise.all([
        fetch(`${base}/quick/${i}`).then((r) => r.text()),
        invoke('get_managed_runtime_status').then((s) => s.status),
      ]);
      return `${text} ${status}`;
    };
    const started = performance.now();
    const slow = fetch(`${base}/slow`).then(async (r) => ({ text: await r.text(), ms: performance.now() - started }));
    await sleep(othersAtMs);
    const during = await Promise.all(Array.from({ length: 30 }, (_, i) => quick(i)));
    const late = await slow;
    const afterwards = [];
    for (let i = 30; i < 40; i++) afterwards.push(await quick(i));
    return { late: late.text, lateEnoughMs: late.ms >= slowMs - 100, during, afterwards };
  };

  test('reaches the page, and the page goes on working', async () => {
    for (let round = 0; round < 2; round++) {
      const result = await app.run(scenario, shellModuleUrl('http'), `http://127.0.0.1:${port}`, SLOW_MS, OTHERS_AT_MS);
      assert.equal(result.late, 'lento');
      assert.equal(result.lateEnoughMs, true);
      assert.deepEqual(result.during, Array.from({ length: 30 }, (_, i) => `veloce /quick/${i} stopped`));
      assert.deepEqual(result.afterwards, Array.from({ length: 10 }, (_, i) => `veloce /quick/${30 + i} stopped`));
    }
  });
});

// The program with an extractor that takes SLOW_MS before it starts on each document: bin/tessary
// (the built program, linked) and its share/ with the extractor behind a waiting script.
async function programWithSlowExtractor() {
  const root = await mkdtemp(join(tmpdir(), 'tessary-slowext-'));
  const binary = join(root, 'bin', 'tessary');
  await mkdir(dirname(binary), { recursive: true });
  await link(defaultBinary(), binary).catch(() => copyFile(defaultBinary(), binary));
  const share = join(dirname(defaultBinary()), '..', 'share');
  await cp(share, join(root, 'share'), { recursive: true, filter: (p) => !p.includes('/extractor') });
  const real = join(share, 'extractor', 'ts-extractor');
  const wrapper = join(root, 'share', 'extractor', 'ts-extractor');
  await mkdir(dirname(wrapper), { recursive: true });
  await writeFile(wrapper, `#!/bin/sh\nsleep ${SLOW_MS / 1000}\nexec '${real}' "$@"\n`);
  await chmod(wrapper, 0o755);
  return { binary, remove: () => rm(root, { recursive: true, force: true }) };
}

// The person's road: a folder whose PDF takes longer than the idle time to extract, "Aggiorna"
// pressed again and again, while the page asks other things during each wait.
describe('a folder with a slow PDF re-indexed ten times', () => {
  let home, program, app, folder;
  before(async () => {
    assert.ok(existsSync(join(dirname(defaultBinary()), '..', 'share', 'extractor', 'ts-extractor')), 'the extractor is built');
    home = await tempHome('tessary-slowpdf-');
    program = await programWithSlowExtractor();
    folder = join(home.files, 'Archivio');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'relazione.pdf'), pdf(['Relazione numero 0']));
    app = await startApp({ home, binary: program.binary, timeoutMs: 60000 });
    await app.waitReady(() => document.documentElement.dataset.ready === 'true', 60000);
    await app.run(recordToasts);
  });
  after(async () => {
    await app?.quit();
    await program?.remove();
    await home?.remove();
  });

  const indexed = () => (window.__toasts ?? []).filter((t) => t.startsWith('Indicizzati')).length;

  test('the window lives through every run and each one ends', async () => {
    await app.answerDialog(folder);
    await click(app, '#addKnowledgeBtn');
    await app.waitReady(() => document.getElementById('knowledgeModal').open);
    await click(app, '#chooseKnowledgeFolder');
    await app.waitReady(`() => document.getElementById('folderPath').value === ${JSON.stringify(folder)}`);
    await click(app, '#confirmKnowledge');
    await app.waitReady(`() => (${indexed})() === 1`, SLOW_MS * 3);
    for (let round = 1; round <= 10; round++) {
      // A changed PDF is extracted again rather than taken from the cache.
      await writeFile(join(folder, 'relazione.pdf'), pdf([`Relazione numero ${round}`]));
      await click(app, '#knowledgeList .knowledge-item button[title="Aggiorna"]');
      await new Promise((r) => setTimeout(r, OTHERS_AT_MS));
      const during = await app.run(async () => {
        const statuses = await Promise.all(
          Array.from({ length: 30 }, () => window.__TESSARY__.invoke('get_managed_runtime_status').then((s) => s.status)),
        );
        const indexed = (window.__toasts ?? []).filter((t) => t.startsWith('Indicizzati')).length;
        return { statuses: [...new Set(statuses)], indexed };
      });
      // The extraction's reply is still to come, past the idle time.
      assert.deepEqual(during, { statuses: ['stopped'], indexed: round });
      await app.waitReady(`() => (${indexed})() === ${round + 1}`, SLOW_MS * 3);
    }
    const row = await app.run(() => document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? '');
    assert.match(row, /Pronto · 1 file/);
  });
});
