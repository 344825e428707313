// The warm re-index that every start of the program does, beside a peer, in the same run:
//  - two folders, of 2,000 files (1,200 TXT/MD of about 20 KB, 600 DOCX, 200 CSV/XLSX) and of 4,000
//    (twice each), each added once through the folder dialog (cold, from empty caches);
//  - then ROUNDS rounds, interleaved: the program started again on the 2,000-file folder (timed from
//    the page ready to "Pronto · 2000 file"), the peer over the same files, the same for 4,000;
//  - the peer: Node reads every file, takes the text of the DOCX and XLSX files out of their ZIP
//    parts, and indexes the texts with MiniSearch.
// Figures: medians with their ranges; per size the ratio to the peer (target <= 1.5 at 2,000), and
// the ratio of 4,000 to 2,000 files (target <= 2.1).
// Run: xvfb-run -a node bench/web/knowledge-reindex.bench.mjs   (ROUNDS=5 by default)
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { inflateRawSync } from 'node:zlib';
import MiniSearch from 'minisearch';
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { addFolder, writeKnowledgeFolder } from './program.mjs';

const ROUNDS = Number(process.env.ROUNDS || 5);
const TIMEOUT = 30 * 60 * 1000;
const fmt = (n, d = 1) => n.toFixed(d);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${fmt(Math.min(...xs) / 1000, 2)}–${fmt(Math.max(...xs) / 1000, 2)} s`;

// The parts of a ZIP archive whose names pass `want`, inflated.
function zipParts(buf, want) {
  let eocd = buf.length - 22;
  while (eocd >= 0 && buf.readUInt32LE(eocd) !== 0x06054b50) eocd--;
  const count = buf.readUInt16LE(eocd + 10);
  let at = buf.readUInt32LE(eocd + 16);
  const out = [];
  for (let i = 0; i < count; i++) {
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 20);
    const nameLength = buf.readUInt16LE(at + 28);
    const extra = buf.readUInt16LE(at + 30) + buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString('utf8', at + 46, at + 46 + nameLength);
    at += 46 + nameLength + extra;
    if (!want(name)) continue;
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const data = buf.subarray(start, start + size);
    out.push((method === 8 ? inflateRawSync(data) : data).toString('utf8'));
  }
  return out;
}

const xmlText = (xml) =>
  xml
    .replace(/<\/w:p>|<\/row>/g, '\n')
    .replace(/<[^>]+>/g, ' ')
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, '&');

async function peerIndex(dir) {
  const t0 = performance.now();
  const mini = new MiniSearch({ fields: ['text'] });
  let id = 0;
  const walk = async (d) => {
    for (const e of await readdir(d, { withFileTypes: true })) {
      const p = join(d, e.name);
      if (e.isDirectory()) {
        await walk(p);
        continue;
      }
      const buf = await readFile(p);
      let text = null;
      if (/\.(txt|md|csv)$/.test(e.name)) text = buf.toString('utf8');
      else if (e.name.endsWith('.docx')) text = zipParts(buf, (n) => n === 'word/document.xml').map(xmlText).join('\n');
      else if (e.name.endsWith('.xlsx')) text = zipParts(buf, (n) => /^xl\/(worksheets\/|sharedStrings)/.test(n)).map(xmlText).join('\n');
      if (text !== null) mini.add({ id: id++, text });
    }
  };
  await walk(dir);
  return { ms: performance.now() - t0, documents: id };
}

const row = () => document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? '';
const waitIndexed = (app) =>
  app.waitReady(() => /Pronto · \d+ file|Vuoto|Errore/.test(document.querySelector('#knowledgeList .knowledge-item')?.textContent ?? ''), TIMEOUT);

async function launch(home) {
  const app = await startApp({ home, timeoutMs: 120000 });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', 120000);
  return app;
}

// One start of the program on a folder indexed before: the time from the page ready to the folder
// shown ready again.
async function warmStart(home) {
  const app = await launch(home);
  const t0 = performance.now();
  try {
    await waitIndexed(app);
    return { ms: performance.now() - t0, row: await app.run(row) };
  } finally {
    await app.quit();
  }
}

const sizes = [
  { files: 2000, scale: 1 },
  { files: 4000, scale: 2 },
];
const homes = [];
try {
  for (const size of sizes) {
    const home = await tempHome(`tessary-reindex-${size.files}-`);
    homes.push(home);
    size.folder = join(home.files, 'Archivio');
    size.home = home;
    await writeKnowledgeFolder(size.folder, size.scale);
    const app = await launch(home);
    const t0 = performance.now();
    await addFolder(app, size.folder);
    await waitIndexed(app);
    console.log(`${size.files} files, added (cold): ${fmt((performance.now() - t0) / 1000)} s, ${await app.run(row)}`);
    await app.quit();
    size.ours = [];
    size.peer = [];
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (const size of sizes) {
      const ours = await warmStart(size.home);
      const peer = await peerIndex(size.folder);
      size.ours.push(ours.ms);
      size.peer.push(peer.ms);
      console.log(
        `  round ${round + 1}, ${size.files} files: Tessary ${fmt(ours.ms / 1000, 2)} s (${ours.row}), peer ${fmt(peer.ms / 1000, 2)} s (${peer.documents} documents); ratio ${fmt(ours.ms / peer.ms, 2)}`,
      );
    }
  }
  for (const size of sizes) {
    const ratios = size.ours.map((o, i) => o / size.peer[i]);
    console.log(
      `${size.files} files, warm re-index at start: Tessary median ${fmt(median(size.ours) / 1000, 2)} s (${range(size.ours)}), peer median ${fmt(median(size.peer) / 1000, 2)} s (${range(size.peer)}); ratio median ${fmt(median(ratios), 2)} (${fmt(Math.min(...ratios), 2)}–${fmt(Math.max(...ratios), 2)})${size.files === 2000 ? ' (target <= 1.5)' : ''}`,
    );
  }
  const growth = sizes[1].ours.map((o, i) => o / sizes[0].ours[i]);
  console.log(`4000 / 2000 files: median ${fmt(median(growth), 2)} (${fmt(Math.min(...growth), 2)}–${fmt(Math.max(...growth), 2)}) (target <= 2.1)`);
} finally {
  for (const home of homes) await home.remove();
}
