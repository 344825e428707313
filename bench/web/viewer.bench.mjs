// The document viewer in the real program (under WebKitWebDriver and Xvfb, like the end-to-end
// tests), and the review plan in Node:
//  - a spreadsheet of 100,000 rows (the header and 99,999 data rows) x 20 columns opened from the
//    files dialog: click to the first grid page drawn (median of 10; target 100 ms), a page switch
//    (target 16 ms), the longest task the page ran while opening and paging (target 50 ms), and the
//    growth of the web process's resident memory while paging through 50 pages (an upper bound of
//    the page's heap; target 20 MB); then "Testo fonte" of the whole sheet with the cell marked.
//    The longest task of an opening is also split into the click's frame, which paints the whole
//    window again without the dialog's backdrop, and the viewer's tasks after it, beside the same
//    dialog closed with nothing opened (interleaved): without a GPU that frame is painted by the
//    page's own thread into a new window-sized buffer, whatever the page does;
//  - a PDF page preview: click to the image shown, against pdftoppm -png -r 150 of the same page in
//    the same run (the extractor renders at 150 dpi; target ratio 1.3);
//  - buildAnalysisPlan for a 67,200-character text (target 5 ms).
// Run: xvfb-run -a node bench/web/viewer.bench.mjs [--only=sheet|pdf|plan]
import { mkdir, writeFile } from 'node:fs/promises';
import { readdirSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { xlsx } from '../../tests/e2e/knowledge/fixtures.js';
import { invoicePdf } from '../../tests/e2e/knowledge/invoice.js';
import { buildAnalysisPlan } from '../../web/src/chat/analysis.js';
import { corpus } from './corpus.mjs';
import { addFolder } from './program.mjs';

const only = process.argv.find((a) => a.startsWith('--only='))?.slice(7);
const TIMEOUT = 10 * 60 * 1000;
const fmt = (n) => n.toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Resident memory (MiB) of the web process of the program whose environment names this home.
function webProcessMb(home) {
  let mb = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!env.includes('XDG_DATA_HOME=' + home.data + '\0')) continue;
      if (!readFileSync(`/proc/${pid}/cmdline`, 'latin1').includes('WebKitWebProcess')) continue;
      mb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'latin1'))?.[1] ?? 0) / 1024;
    } catch {
      /* gone or not ours */
    }
  }
  return mb;
}

// In the page: the longest gap between back-to-back tasks since the probe (re)started. Once
// `__probe.clickAt` is set, the gaps from the click up to the first frame after it (`frameAt`, the
// time of its animation-frame callbacks; that frame's painting ends the gap that holds it) are kept
// apart as `atClick`, and the longest of those after it as `after`.
const startProbe = () => {
  if (!window.__probe) {
    const ch = new MessageChannel();
    window.__probe = { last: performance.now(), longest: 0 };
    ch.port1.onmessage = () => {
      const now = performance.now();
      const p = window.__probe;
      const gap = now - p.last;
      p.longest = Math.max(p.longest, gap);
      if (p.clickAt !== null && now > p.clickAt) {
        if (p.frameAt === null || p.last <= p.frameAt) p.atClick = Math.max(p.atClick, gap);
        else p.after = Math.max(p.after, gap);
      }
      p.last = now;
      ch.port2.postMessage(null);
    };
    ch.port2.postMessage(null);
  }
  Object.assign(window.__probe, { longest: 0, last: performance.now(), clickAt: null, frameAt: null, atClick: 0, after: 0 });
  return true;
};
const readProbe = () => window.__probe.longest;
const readProbeAtClick = () => [window.__probe.atClick, window.__probe.after];

async function launch(home) {
  const app = await startApp({ home, timeoutMs: 120000 });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', 120000);
  return app;
}

async function addFolderAndWait(app, folder) {
  await addFolder(app, folder);
  await app.waitReady(() => /Pronto · \d+ file|Vuoto|Errore/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''), TIMEOUT);
}

// In the page: opens the files dialog, clicks the file and answers the time from the click until
// the frame at which `what` is on screen: "grid" (the first grid page) or "image" (the PDF page).
const clickFile = (title, what) =>
  new Promise((resolve) => {
    const ready = {
      grid: () => document.querySelectorAll('#dvEvidence .dv-grid tbody tr').length === 40 && !document.getElementById('docViewer').hidden,
      image: () => {
        const img = document.querySelector('#dvPdf img');
        return !!img && img.complete && img.naturalWidth > 0;
      },
    }[what];
    document.querySelector('#knowledgeList button[title="Vedi file indicizzati"]').click();
    // The dialog is painted before the click, as a person sees it before choosing a file.
    requestAnimationFrame(() => setTimeout(() => {
      const button = [...document.querySelectorAll('#knowledgeFilesBody .k-file')].find((b) => b.querySelector('.k-file-title').textContent === title);
      // The longest task is counted from the click on.
      const t0 = performance.now();
      if (window.__probe) Object.assign(window.__probe, { longest: 0, clickAt: t0, frameAt: null, atClick: 0, after: 0 });
      button.click();
      requestAnimationFrame(() => window.__probe && (window.__probe.frameAt = performance.now()));
      // A PDF with tables opens on its grid: its page is shown with "Testo fonte", once the viewer
      // is there (it is built in a task after the dialog has gone).
      let shown = what !== 'image';
      const opened = () => {
        const tab = document.getElementById('dvTab-text');
        if (shown || document.getElementById('docViewer').hidden) return;
        shown = true;
        if (tab.getAttribute('aria-selected') !== 'true') tab.click();
      };
      const poll = () => {
        opened();
        if (ready()) resolve(performance.now() - t0);
        else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    }, 100));
  });

// In the page: the files dialog opened and painted as above, then closed with "Chiudi": the window
// is painted again whole without the dialog's backdrop, as when a file is clicked, and nothing is
// opened. Answers once the probe has run for 300 ms after the click.
const closeFilesDialog = () =>
  new Promise((resolve) => {
    document.querySelector('#knowledgeList button[title="Vedi file indicizzati"]').click();
    requestAnimationFrame(() => setTimeout(() => {
      const t0 = performance.now();
      Object.assign(window.__probe, { longest: 0, clickAt: t0, frameAt: null, atClick: 0, after: 0 });
      document.getElementById('closeKnowledgeFiles').click();
      setTimeout(() => resolve(true), 300);
    }, 100));
  });

// In the page: a citation's click on the sheet, timed to the frame that paints its first grid page.
const openDirect = () =>
  new Promise((resolve) => {
    const app = window.tessaryApp;
    const doc = app.store.listBySource(app.state.knowledge[0].id)[0];
    const button = document.createElement('button');
    button.addEventListener('click', () => app.hooks.openDocument({ docId: doc.id }));
    const t0 = performance.now();
    button.click();
    const poll = () =>
      document.querySelectorAll('#dvEvidence .dv-grid tbody tr').length === 40 && !document.getElementById('docViewer').hidden
        ? resolve(performance.now() - t0)
        : requestAnimationFrame(poll);
    requestAnimationFrame(poll);
  });

async function sheetBench() {
  const home = await tempHome('tessary-vbench-sheet-');
  const folder = join(home.files, 'Foglio');
  await mkdir(folder, { recursive: true });
  const { word } = corpus(5);
  const rows = [Array.from({ length: 20 }, (_, c) => 'Colonna ' + (c + 1))];
  for (let r = 0; r < 99999; r++) rows.push(Array.from({ length: 20 }, (_, c) => (c % 3 === 0 ? word() : c % 3 === 1 ? r * c : 'v' + r)));
  await writeFile(join(folder, 'grande.xlsx'), xlsx('Dati', rows));
  const app = await launch(home);
  try {
    await addFolderAndWait(app, folder);
    const opens = [];
    const longestOpens = [];
    // Each opening's longest task split in two: the click's task with the frame that repaints the
    // window without the dialog, and the viewer's tasks after it; beside them, interleaved, the
    // longest task of the same dialog closed with nothing opened, the floor the first part is bound to.
    const atClick = [];
    const afterClick = [];
    const closeOnly = [];
    for (let i = 0; i < 10; i++) {
      await app.run(() => (document.getElementById('closeDocBtn').click(), true));
      await app.run(startProbe);
      opens.push(await app.run(clickFile, 'grande.xlsx', 'grid'));
      // The task after the last frame is counted too (the viewer finds the row lines then).
      await new Promise((r) => setTimeout(r, 300));
      longestOpens.push(await app.run(readProbe));
      const [at, after] = await app.run(readProbeAtClick);
      atClick.push(at);
      afterClick.push(after);
      await app.run(() => (document.getElementById('closeDocBtn').click(), true));
      await app.run(startProbe);
      await app.run(closeFilesDialog);
      closeOnly.push(await app.run(readProbe));
    }
    const longestOpen = Math.max(...longestOpens);
    // The same from a citation's click, which opens the viewer without the dialog in between.
    const direct = [];
    let longestDirect = 0;
    for (let i = 0; i < 10; i++) {
      await app.run(() => (document.getElementById('closeDocBtn').click(), true));
      await app.run(startProbe);
      direct.push(await app.run(openDirect));
      await new Promise((r) => setTimeout(r, 300));
      longestDirect = Math.max(longestDirect, await app.run(readProbe));
    }
    console.log(`spreadsheet 100000 x 20: click to first grid page drawn (target <= 100), medians of 10: from the files dialog ${fmt(median(opens))} ms (longest ${fmt(Math.max(...opens))}), from a citation ${fmt(median(direct))} ms (longest ${fmt(Math.max(...direct))})`);
    console.log(`  longest task while opening (target <= 50): from the files dialog ${fmt(longestOpen)} ms, from a citation ${fmt(longestDirect)} ms`);
    console.log(`  from the files dialog, each opening: ${longestOpens.map((x) => fmt(x)).join(', ')} ms (the first also draws a grid for the first time in this run)`);
    console.log(`    of which the click with the frame that repaints the window without the dialog: ${atClick.map((x) => fmt(x)).join(', ')} ms`);
    console.log(`    and the viewer's tasks after it: ${afterClick.map((x) => fmt(x)).join(', ')} ms`);
    console.log(`  the same dialog closed with "Chiudi", nothing opened (interleaved): ${closeOnly.map((x) => fmt(x)).join(', ')} ms; median longest task opening / closing only ${(median(longestOpens) / median(closeOnly)).toFixed(2)}`);

    // Paging: each switch timed from the click to the frame that paints the new page.
    await app.run(startProbe);
    const before = webProcessMb(home);
    const switches = await app.run(async () => {
      const out = [];
      for (let p = 0; p < 50; p++) {
        const next = [...document.querySelectorAll('.dv-pager button')].find((b) => b.textContent === 'Successive →');
        const t0 = performance.now();
        next.click();
        // Style and layout of the new page, as the next paint needs them.
        document.querySelector('.dv-grid').getBoundingClientRect();
        out.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      return out;
    });
    const longestPaging = await app.run(readProbe);
    await new Promise((r) => setTimeout(r, 3000));
    const after = webProcessMb(home);
    console.log(`  page switch (click to laid out), median ${fmt(median(switches))} ms, longest ${fmt(Math.max(...switches))} ms (target <= 16); label ${await app.run(() => document.querySelector('.dv-pager-label').textContent)}`);
    console.log(`  longest task while paging ${fmt(longestPaging)} ms (target <= 50)`);
    console.log(`  web process resident memory over 50 pages: +${fmt(after - before)} MB (target <= 20)`);

    // The text panel of the whole sheet, with the selected cell marked.
    await app.run(startProbe);
    const textMs = await app.run(() => {
      const t0 = performance.now();
      document.getElementById('dvTab-text').click();
      document.querySelector('#dvText mark').getBoundingClientRect();
      return performance.now() - t0;
    });
    console.log(`  "Testo fonte" of the sheet (${fmt((await app.run(() => window.tessaryApp.store.listBySource(window.tessaryApp.state.knowledge[0].id)[0].fullText.length)) / 1e6)} M characters) shown with its mark in ${fmt(textMs)} ms; longest task ${fmt(await app.run(readProbe))} ms`);
  } finally {
    await app.quit();
    await home.remove();
  }
}

async function pdfBench() {
  const home = await tempHome('tessary-vbench-pdf-');
  const folder = join(home.files, 'Fatture');
  await mkdir(folder, { recursive: true });
  const file = join(folder, 'fattura.pdf');
  await writeFile(file, invoicePdf());
  const app = await launch(home);
  try {
    await addFolderAndWait(app, folder);
    const ours = [];
    const peers = [];
    const out = join(home.root, 'peer');
    for (let i = 0; i < 10; i++) {
      await app.run(() => (document.getElementById('closeDocBtn').click(), true));
      ours.push(await app.run(clickFile, 'fattura.pdf', 'image'));
      const t0 = performance.now();
      execFileSync('pdftoppm', ['-png', '-r', '150', '-f', '1', '-l', '1', file, out]);
      peers.push(performance.now() - t0);
    }
    const size = await app.run(() => [document.querySelector('#dvPdf img').naturalWidth, document.querySelector('#dvPdf img').naturalHeight]);
    const o = median(ours);
    const p = median(peers);
    console.log(`PDF page preview (${size.join('x')} px): click to image shown ${fmt(o)} ms, pdftoppm -png -r 150 ${fmt(p)} ms (medians of 10); ratio ${(o / p).toFixed(2)} (target <= 1.3)`);
  } finally {
    await app.quit();
    await home.remove();
  }
}

function planBench() {
  const { text } = corpus(7);
  let body = '';
  while (body.length < 67200) body += text(4000) + '\n\n';
  body = body.slice(0, 67200);
  const doc = { id: 'doc-x', sourceId: 'k1', title: 'lungo.txt', path: '/x/lungo.txt', fullText: body };
  const time = (fn) => {
    for (let i = 0; i < 20; i++) fn();
    const times = [];
    for (let i = 0; i < 200; i++) {
      const t0 = performance.now();
      fn();
      times.push(performance.now() - t0);
    }
    return times;
  };
  const plan = time(() => buildAnalysisPlan(doc, 'full'));
  // With the 24 request bodies written out, which is where the engine lays the joined texts flat.
  const bodies = time(() => buildAnalysisPlan(doc, 'full').sections.map((s) => JSON.stringify(s.context.payload)));
  console.log(`buildAnalysisPlan of 67200 characters (24 sections): median ${median(plan).toFixed(3)} ms (target < 5); with the 24 request bodies written ${median(bodies).toFixed(3)} ms`);
}

if (!only || only === 'plan') planBench();
if (!only || only === 'pdf') await pdfBench();
if (!only || only === 'sheet') await sheetBench();
