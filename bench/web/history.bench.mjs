// Chat history export and import in the real program (under WebKitWebDriver and Xvfb, like the
// end-to-end tests), for a history of 1,000 conversations x 40 messages (about 20 MB of JSON):
//  - export: the page's own work (click to toast) and the time until the shell has put the complete
//    file into the download folder;
//  - import of that file through the file input into an empty page: choice to toast, and the
//    longest task the page ran meanwhile (an in-page probe timing the gaps between back-to-back
//    tasks); then the same for a history small enough for the web view's local storage.
// For reference Node does the same work with the same modules: the export text written to a file,
// and the file read, prepared and merged into the list's JSON text. Ratios are window / Node.
// Each figure is the median of three rounds; the longest task is the worst of them.
// Run: xvfb-run -a node bench/web/history.bench.mjs
import { mkdir, readFile, readdir, rm, stat, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { exportText, importPieces, mergePrepared } from '../../web/src/core/history-file.js';
import { corpus } from './corpus.mjs';
import { fmt, startTaskProbe, stopTaskProbe } from '../shell/common.mjs';

const { word, text } = corpus(15);

function history(conversations, messages) {
  const start = Date.UTC(2024, 0, 1);
  const list = [];
  for (let c = 0; c < conversations; c++) {
    const updatedAt = start + c * 3_600_000;
    const msgs = [];
    for (let m = 0; m < messages; m++) {
      const timestamp = updatedAt - (messages - m) * 60_000;
      if (m % 2 === 0) {
        const question = Array.from({ length: 8 }, word).join(' ') + '?';
        msgs.push({ role: 'user', text: '@Archivio ' + question, runtimeText: question, timestamp });
      } else {
        msgs.push({
          role: 'assistant',
          text: text(300).slice(0, 130),
          timestamp,
          status: 'complete',
          finishReason: 'stop',
          generationSegments: 1,
          trace: [
            { label: '[SCOPE]', value: '@Archivio' },
            { label: '[ROUTING]', value: 'llama-server' },
          ],
          citations: [],
          citation: null,
          contextMeta: { policy: 'standard', historyCount: 4, sourceIds: ['@Archivio'] },
          modelName: 'Qwen3 4B Instruct 2507',
        });
      }
    }
    list.push({ id: 'chat-' + (1_700_000_000_000 + c) + '-b' + c, title: Array.from({ length: 5 }, word).join(' '), preview: msgs.at(-1).text.slice(0, 100), updatedAt, messages: msgs });
  }
  return list;
}

// In the page: the moment the export is clicked or the import file chosen.
const markStart = () => {
  window.__startedAt = null;
  const mark = () => (window.__startedAt = performance.now());
  document.getElementById('exportAll').addEventListener('click', mark, { capture: true, once: true });
  document.getElementById('importFile').addEventListener('change', mark, { capture: true, once: true });
  return true;
};

const ROUNDS = 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function waitFor(check, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}

// From the click or the choice to the toast in the page, and the longest task meanwhile.
async function timed(app, action) {
  await app.run(startTaskProbe);
  await app.run(markStart);
  await action();
  await app.waitReady(() => window.__toasts.length > 0, 120000);
  // A little more, so that the redraw after the toast is in the longest task too.
  await new Promise((r) => setTimeout(r, 300));
  const longest = await app.run(stopTaskProbe);
  const { toasts, startedAt } = await app.run(() => ({ toasts: window.__toasts, startedAt: window.__startedAt }));
  const last = toasts.at(-1);
  return { ms: last.at - startedAt, toast: last.text, longest };
}

async function nodeExport(list, file) {
  const t0 = performance.now();
  await writeFile(file, exportText('conversations', list, Date.now()));
  return performance.now() - t0;
}

async function nodeImport(file) {
  const t0 = performance.now();
  const pieces = [...importPieces(await readFile(file, 'utf8'))];
  const merged = mergePrepared([], pieces.map((text) => ({ conversation: JSON.parse(text), text })));
  if (merged.text.length === 0) throw new Error('empty');
  return performance.now() - t0;
}

async function run() {
  const home = await tempHome('tessary-bench-history-');
  const downloads = join(home.root, 'Scaricati');
  await writeFile(join(home.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const app = await startApp({ home });
  try {
    await app.setScriptTimeout(300000);
    await app.waitReady(() => document.documentElement.dataset.ready === 'true');
    for (const [conversations, messages, label] of [
      [1000, 40, 'history of 1000 x 40'],
      [120, 40, 'history of 120 x 40 (fits the local storage)'],
    ]) {
      const list = history(conversations, messages);
      const json = JSON.stringify(list);
      console.log(`${label}: ${fmt(exportText('conversations', list, 0).length / 1e6, 1)} MB exported`);

      const rounds = { page: [], disk: [], nodeExport: [], import: [], longest: [], nodeImport: [] };
      let last = null;
      for (let round = 0; round < ROUNDS; round++) {
        // Export: the list is put into the page as if loaded (local storage cannot hold 20 MB).
        await rm(downloads, { recursive: true, force: true });
        await mkdir(downloads, { recursive: true });
        await app.run((text) => {
          const app = window.tessaryApp;
          app.state.conversations = JSON.parse(text);
          app.state.activeId = null;
          app.history.draw();
          return true;
        }, json);
        const started = Date.now();
        const exp = await timed(app, () => app.click('#exportAll'));
        const name = await waitFor(async () => (await readdir(downloads)).find((n) => n.startsWith('cronologia-completa-')));
        rounds.disk.push(Date.now() - started);
        rounds.page.push(exp.ms);
        const file = join(downloads, name);
        rounds.nodeExport.push(await nodeExport(list, join(home.files, 'peer.json')));

        // Import into an empty page through the file input.
        await app.run(() => {
          localStorage.removeItem('tessary-chat-conversations-v1');
          const app = window.tessaryApp;
          app.state.conversations = [];
          app.state.activeId = null;
          app.history.draw();
          app.conversationView.draw();
          return true;
        });
        const imp = await timed(app, () => app.chooseFile('#importFile', file));
        rounds.import.push(imp.ms);
        rounds.longest.push(imp.longest);
        rounds.nodeImport.push(await nodeImport(file));
        last = {
          toast: imp.toast,
          size: (await stat(file)).size,
          stored: await app.run(() => (localStorage.getItem('tessary-chat-conversations-v1') ?? '').length),
        };
      }
      const m = Object.fromEntries(Object.entries(rounds).map(([k, v]) => [k, median(v)]));
      console.log(
        `  export: page ${fmt(m.page, 0)} ms, complete in the download folder after ${fmt(m.disk, 0)} ms (target <= 1000), ` +
          `${fmt(last.size / 1e6, 1)} MB; Node ${fmt(m.nodeExport, 0)} ms, ratio ${fmt(m.disk / m.nodeExport, 2)}`,
      );
      console.log(
        `  import: ${fmt(m.import, 0)} ms from the choice to the toast (target <= 1000), "${last.toast}", ` +
          `${fmt(last.stored / 1e6, 1)} M characters stored; longest task ${fmt(Math.max(...rounds.longest), 0)} ms at most ` +
          `(target <= 200); Node ${fmt(m.nodeImport, 0)} ms, ratio ${fmt(m.import / m.nodeImport, 2)}`,
      );
    }
  } finally {
    await app.quit();
    await home.remove();
  }
}

await run();
