// Chat history files in the real window: exports saved by the shell into the download folder with the
// page's exact bytes, and imported back through the file input (answered by WebDriver's file upload,
// since under automation the web view hands every file chooser to the driver). The conversations come
// from the page's simulated runtime, so no model server is needed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startApp, tempHome } from './harness/index.js';

const KEY = 'tessary-chat-conversations-v1';
let home, app, downloads;

const stored = () => app.run((key) => JSON.parse(localStorage.getItem(key) || '[]'), KEY);

async function ask(text) {
  await app.run((question) => {
    const composer = document.getElementById('composer');
    composer.value = question;
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('send').click();
  }, text);
  await app.waitReady(
    () => document.getElementById('send').textContent === '↑' && !!document.querySelector('.message-assistant:last-child .answer-actions'),
    20000,
  );
}

// Waits for a new file whose name matches `pattern` in the download folder; answers its name.
async function downloaded(pattern, known = new Set()) {
  const deadline = Date.now() + 15000;
  for (;;) {
    // The shell creates the folder with the first download.
    const names = await readdir(downloads).catch(() => []);
    const found = names.find((n) => pattern.test(n) && !known.has(n));
    if (found) return found;
    if (Date.now() > deadline) throw new Error(`no download matching ${pattern} in ${names.join(', ')}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The bytes the page writes for an export made at `now` (the time in the file name).
const expectedBytes = (key, now) =>
  app.run(
    (k, t, storageKey) => {
      const list = JSON.parse(localStorage.getItem(storageKey));
      const value = k === 'conversation' ? list.find((c) => c.id === window.tessaryApp.state.activeId) : list;
      return JSON.stringify({ exportedAt: new Date(t).toISOString(), app: 'Chat locale — Tessary', version: 2, [k]: value }, null, 2);
    },
    key,
    now,
    KEY,
  );

before(async () => {
  home = await tempHome();
  downloads = join(home.root, 'Scaricati');
  // The user's configured download folder, which the shell creates when it is missing.
  await writeFile(join(home.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  app = await startApp({ home });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true');
  await app.run(() => {
    location.href = 'tessary://localhost/index.html?runtime=mock';
  });
  await app.waitReady(() => location.search === '?runtime=mock' && document.documentElement.dataset.ready === 'true');
});

after(async () => {
  await app?.quit();
  await home?.remove();
});

test('the simulated runtime answers the demonstration question with its citation', async () => {
  assert.equal(await app.run(() => document.getElementById('runtimeStatus').textContent), 'SIMULATO');
  await ask('@Archivio_Locale Quali penali?');
  const citation = await app.run(() => document.querySelector('.message-assistant .citation')?.textContent);
  assert.equal(citation, 'Contratto_Fornitura_2023.pdf · Pagina 4');
  await app.click('.message-assistant .citation');
  await app.waitReady(() => document.getElementById('dvTitle')?.textContent === 'Contratto di Fornitura Servizi IT - 2023');
  const marked = await app.run(() => document.querySelector('#dvPanels mark')?.textContent);
  assert.match(marked, /^In caso di inadempienza, la parte lesa ha diritto a un risarcimento pari al 10%/);
  const badges = await app.run(() => [...document.querySelectorAll('#dvBadges .badge')].map((b) => b.textContent));
  assert.equal(badges.at(-1), 'pagina: 4');
});

test('exports land in the download folder with the page’s bytes and import back through the chooser', async () => {
  await app.click('#newChat');
  await ask('Analisi: penali / 2024?');
  const before = await stored();
  assert.equal(before.length, 2);

  await app.click('#exportChat');
  const chatName = await downloaded(/^chat-Analisi_penali_2024_-(\d{13})\.json$/);
  const chatTime = Number(chatName.match(/-(\d{13})\.json$/)[1]);
  assert.equal(await readFile(join(downloads, chatName), 'utf8'), await expectedBytes('conversation', chatTime));

  await app.click('#exportAll');
  const allName = await downloaded(/^cronologia-completa-(\d{13})\.json$/);
  const allTime = Number(allName.match(/-(\d{13})\.json$/)[1]);
  assert.equal(await readFile(join(downloads, allName), 'utf8'), await expectedBytes('conversations', allTime));
  // Only the finished files: no temporary stays behind.
  assert.deepEqual((await readdir(downloads)).sort(), [allName, chatName].sort());

  // The same file twice: the input is cleared after each choice, and the copies get new ids.
  for (const expected of [4, 6]) {
    await app.chooseFile('#importFile', join(downloads, allName));
    await app.waitReady(`() => JSON.parse(localStorage.getItem('${KEY}')).length === ${expected}`, 15000);
    assert.equal(await app.run(() => document.getElementById('toast').textContent), '2 conversazione/i importata/e');
  }
  await app.chooseFile('#importFile', join(downloads, chatName));
  await app.waitReady(`() => JSON.parse(localStorage.getItem('${KEY}')).length === 7`, 15000);
  assert.equal(await app.run(() => document.getElementById('toast').textContent), '1 conversazione/i importata/e');

  const after = await stored();
  assert.equal(new Set(after.map((c) => c.id)).size, 7);
  for (const original of before) assert.deepEqual(after.find((c) => c.id === original.id), original);
  assert.equal(await app.run(() => document.querySelectorAll('#historyList .history-item').length), 7);
});
