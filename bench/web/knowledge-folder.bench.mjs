// Knowledge indexing in the real program (under WebKitWebDriver and Xvfb, like the end-to-end tests):
//  - a folder of 2,000 files (1,200 TXT/MD of about 20 KB, 600 DOCX, 200 CSV/XLSX), added through
//    the folder dialog (cold), then indexed again at the next start (warm, from the caches);
//  - one spreadsheet of 100,000 x 20 cells.
// Figures: wall time, the longest task the page ran (an in-page probe timing the gaps between
// back-to-back tasks), the growth of the web process's resident memory (an upper bound of the
// page's heap), and the whole program's.
// For reference the same run reads the same files with Node and indexes the texts with MiniSearch.
// Run: xvfb-run -a node bench/web/knowledge-folder.bench.mjs [--only=folder|sheet]
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { readdirSync, readFileSync } from 'node:fs';
import MiniSearch from 'minisearch';
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { xlsx } from '../../tests/e2e/knowledge/fixtures.js';
import { corpus } from './corpus.mjs';
import { addFolder, writeKnowledgeFolder } from './program.mjs';
import { startTaskProbe as startProbe, stopTaskProbe as stopProbe } from '../shell/common.mjs';

const only = process.argv.find((a) => a.startsWith('--only='))?.slice(7);
const TIMEOUT = 30 * 60 * 1000;

const { word } = corpus(11);
const writeBigFolder = (dir) => writeKnowledgeFolder(dir);

// The processes whose environment names this home: the program, its web process, its network
// process and the extractor it starts (WebKitWebDriver aside).
function ourProcesses(home) {
  const out = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!env.includes('XDG_DATA_HOME=' + home.data + '\0')) continue;
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (cmd.includes('WebKitWebDriver')) continue;
      const kind = cmd.includes('WebKitWebProcess') ? 'web' : cmd.includes('WebKitNetworkProcess') ? 'network' : cmd.includes('ts-extractor') ? 'extractor' : 'program';
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1] ?? 0) / 1024;
      // utime + stime, in clock ticks (fields 14 and 15, after the parenthesised name).
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.push({ pid, kind, rss, ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      /* gone or not ours */
    }
  }
  return out;
}

// Resident memory (MiB) of our processes: the web process's and the whole program's.
function residentMb(home) {
  let web = 0;
  let all = 0;
  for (const p of ourProcesses(home)) {
    all += p.rss;
    if (p.kind === 'web') web += p.rss;
  }
  return { web, all };
}

// Samples our processes every 100 ms: the peak of the whole program's resident memory, the peak of
// each kind of process, and per half second the CPU each kind used (in tenths of a core), which
// shows where the time of a run goes.
function startSampler(home) {
  const s = { peak: 0, peaks: {}, rows: [], last: new Map() };
  const t0 = performance.now();
  let bucket = { at: 0, cpu: {} };
  s.timer = setInterval(() => {
    const now = performance.now() - t0;
    let all = 0;
    const rss = {};
    for (const p of ourProcesses(home)) {
      all += p.rss;
      rss[p.kind] = (rss[p.kind] ?? 0) + p.rss;
      const prev = s.last.get(p.pid) ?? (p.kind === 'extractor' ? 0 : p.ticks);
      bucket.cpu[p.kind] = (bucket.cpu[p.kind] ?? 0) + (p.ticks - prev);
      s.last.set(p.pid, p.ticks);
    }
    s.peak = Math.max(s.peak, all);
    for (const [k, v] of Object.entries(rss)) s.peaks[k] = Math.max(s.peaks[k] ?? 0, v);
    if (now - bucket.at >= 500) {
      s.rows.push(bucket);
      bucket = { at: bucket.at + 500, cpu: {} };
    }
  }, 100);
  s.stop = () => {
    clearInterval(s.timer);
    s.rows.push(bucket);
  };
  return s;
}

const KINDS = ['program', 'extractor', 'web', 'network'];
function printTimeline(s) {
  const hz = 100;
  console.log('  peak resident by process: ' + KINDS.map((k) => `${k} ${fmt(s.peaks[k] ?? 0)} MB`).join(', '));
  console.log('  CPU per half second (cores x10): ' + KINDS.join(' / '));
  for (const row of s.rows) {
    const cells = KINDS.map((k) => String(Math.round(((row.cpu[k] ?? 0) / hz / 0.5) * 10)).padStart(3));
    console.log(`    ${fmt(row.at / 1000).padStart(5)} s ${cells.join(' ')}`);
  }
}

const row = () => document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? '';

async function launch(home) {
  const app = await startApp({ home, timeoutMs: 120000 });
  // The page's handlers are attached at the end of its start-up.
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', 120000);
  await app.run(startProbe);
  return app;
}

const waitIndexed = (app) => app.waitReady(() => /Pronto · \d+ file|Vuoto|Errore/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''), TIMEOUT);

async function peerIndex(dir) {
  const t0 = performance.now();
  const mini = new MiniSearch({ fields: ['text'] });
  let id = 0;
  const walk = async (d) => {
    for (const e of await readdir(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) await walk(p);
      else {
        const buf = await readFile(p);
        if (/\.(txt|md|csv)$/.test(e.name)) mini.add({ id: id++, text: buf.toString('utf8') });
      }
    }
  };
  await walk(dir);
  return performance.now() - t0;
}

const fmt = (n) => n.toFixed(1);

async function folderBench() {
  const home = await tempHome('tessary-kbench-');
  const folder = join(home.files, 'Grande');
  const chars = await writeBigFolder(folder);
  const textMb = (chars * 2) / 2 ** 20;
  console.log(`folder of 2000 files, ${fmt(chars / 1e6)} M characters of text (${fmt(textMb)} MB as UTF-16)`);
  try {
    let app = await launch(home);
    const base = residentMb(home);
    let t0 = performance.now();
    await addFolder(app, folder);
    await waitIndexed(app);
    const coldMs = performance.now() - t0;
    let longest = await app.run(stopProbe);
    const cold = residentMb(home);
    // The page's garbage (IPC replies, texts before chunking) goes at the next collections: the
    // heap figure is the web process's growth once the page has been idle for a few seconds.
    await new Promise((r) => setTimeout(r, 10000));
    const settled = residentMb(home);
    console.log(`  cold: ${fmt(coldMs / 1000)} s, ${await app.run(row)}; longest task ${fmt(longest)} ms`);
    console.log(`        web process +${fmt(cold.web - base.web)} MB at the end, +${fmt(settled.web - base.web)} MB after 10 s idle (target <= ${fmt(4 * textMb + 50)} MB); whole program ${fmt(settled.all)} MB`);
    await app.quit();

    t0 = performance.now();
    app = await launch(home);
    const started = performance.now() - t0;
    await waitIndexed(app);
    const warmMs = performance.now() - t0 - started;
    longest = await app.run(stopProbe);
    const warm = residentMb(home);
    console.log(`  warm (re-indexed at start): ${fmt(warmMs / 1000)} s after the page was ready (target <= 30 s), ${await app.run(row)}; longest task ${fmt(longest)} ms (target <= 200)`);
    console.log(`        whole program ${fmt(warm.all)} MB`);
    await app.quit();

    const peerMs = await peerIndex(folder);
    console.log(`  peer (Node reads every file, MiniSearch indexes the texts): ${fmt(peerMs / 1000)} s; warm/peer ratio ${fmt(warmMs / peerMs)}`);
  } finally {
    await home.remove();
  }
}

async function sheetBench() {
  const home = await tempHome('tessary-kbench-sheet-');
  const folder = join(home.files, 'Foglio');
  await mkdir(folder, { recursive: true });
  const rows = [Array.from({ length: 20 }, (_, c) => 'Colonna ' + (c + 1))];
  for (let r = 0; r < 99999; r++) rows.push(Array.from({ length: 20 }, (_, c) => (c % 3 === 0 ? word() : c % 3 === 1 ? r * c : 'v' + r)));
  await writeFile(join(folder, 'grande.xlsx'), xlsx('Dati', rows));
  try {
    const app = await launch(home);
    const sampler = startSampler(home);
    const t0 = performance.now();
    await addFolder(app, folder);
    await waitIndexed(app);
    const ms = performance.now() - t0;
    sampler.stop();
    const peak = sampler.peak;
    const longest = await app.run(stopProbe);
    console.log(`spreadsheet 100000 x 20: ${fmt(ms / 1000)} s (target <= 10 s), ${await app.run(row)}; longest task ${fmt(longest)} ms`);
    console.log(`  whole program at most ${fmt(peak)} MB resident (target < 1536 MB)`);
    if (process.env.BENCH_TIMELINE) printTimeline(sampler);
    const p0 = performance.now();
    const mini = new MiniSearch({ fields: ['text'] });
    mini.addAll(rows.map((r, id) => ({ id, text: r.join(' ') })));
    const peerMs = performance.now() - p0;
    console.log(`  peer (MiniSearch over the rows in Node): ${fmt(peerMs / 1000)} s; ratio ${fmt(ms / peerMs)}`);
    await app.quit();
  } finally {
    await home.remove();
  }
}

if (!only || only === 'folder') await folderBench();
if (!only || only === 'sheet') await sheetBench();
