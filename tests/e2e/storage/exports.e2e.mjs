// Exports into a download folder that is full or read-only (a small tmpfs of the suite's own), and
// an import that the page's full local storage cannot take: each says what went wrong, never that
// it succeeded or that the file was bad, and nothing stored is lost.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { tempHome } from '../harness/index.js';
import { CONVERSATIONS, SLOW, ask, fill, launch, makeReadOnly, makeWritable, mountTmpfs, unfill, unmount } from './volumes.js';

let home, app, downloads;

before(async () => {
  home = await tempHome('tessary-exports-');
  downloads = join(home.root, 'Scaricati');
  await mkdir(downloads);
  await writeFile(join(home.config, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  mountTmpfs(downloads, '1m');
  ({ app } = await launch(home));
  await ask(app, 'Una domanda da esportare');
});

after(async () => {
  await app?.quit();
  unmount(downloads);
  await home?.remove();
});

// Clicks `button` and answers the first toast that follows it.
async function toastAfter(button) {
  const seen = await app.run(() => window.__toasts.length);
  await app.click(button);
  await app.waitReady(`() => window.__toasts.length > ${seen}`, SLOW);
  return app.run((n) => window.__toasts[n], seen);
}

const ownFiles = async () => (await readdir(downloads)).filter((n) => !n.startsWith('.fill'));

test('an export into a full or read-only folder says why nothing was saved, and leaves nothing behind', { timeout: 3 * SLOW }, async () => {
  fill(downloads);
  assert.equal(await toastAfter('#exportAll'), `Esportazione non riuscita: spazio esaurito nella cartella ${downloads}`);
  assert.equal(await toastAfter('#exportChat'), `Esportazione non riuscita: spazio esaurito nella cartella ${downloads}`);
  assert.deepEqual(await ownFiles(), []);
  await unfill(downloads);

  makeReadOnly(downloads);
  assert.equal(await toastAfter('#exportAll'), `Esportazione non riuscita: la cartella ${downloads} è di sola lettura`);
  assert.deepEqual(await ownFiles(), []);
  makeWritable(downloads);
});

test('an export is announced once the file stands in the folder', { timeout: 2 * SLOW }, async () => {
  assert.equal(await toastAfter('#exportAll'), 'Cronologia esportata');
  // Read at the moment of the notice: the file is already in place, under its own name.
  const [name] = await ownFiles();
  assert.match(name, /^cronologia-completa-\d{13}\.json$/);
  assert.equal(JSON.parse(await readFile(join(downloads, name), 'utf8')).conversations.length, 1);
});

test('a valid history that the full local storage cannot take is reported as not saved, never as an invalid file', { timeout: 2 * SLOW }, async () => {
  const [name] = await ownFiles();
  const before = await app.run((key) => localStorage.getItem(key), CONVERSATIONS);
  // The page's share of local storage taken up to the last few hundred characters.
  await app.run(() => {
    let low = 0;
    let high = 6e6;
    while (high - low > 200) {
      const mid = Math.floor((low + high) / 2);
      try {
        localStorage.setItem('e2e-filler', 'x'.repeat(mid));
        low = mid;
      } catch {
        high = mid;
      }
    }
    localStorage.setItem('e2e-filler', 'x'.repeat(low));
    return low;
  });
  const seen = await app.run(() => window.__toasts.length);
  await app.chooseFile('#importFile', join(downloads, name));
  await app.waitReady(`() => window.__toasts.slice(${seen}).some((t) => t.startsWith('Cronologia non salvata'))`, SLOW);
  const toasts = await app.run((n) => window.__toasts.slice(n), seen);
  assert.equal(toasts.at(-1), 'Cronologia non salvata: spazio di archiviazione locale esaurito');
  assert.ok(!toasts.includes('File non valido'), JSON.stringify(toasts));
  assert.equal(await app.run((key) => localStorage.getItem(key), CONVERSATIONS), before);
  assert.equal(await app.run(() => document.querySelectorAll('#historyList .history-item').length), 1);

  // With room again, the same file imports.
  await app.run(() => localStorage.removeItem('e2e-filler'));
  await app.chooseFile('#importFile', join(downloads, name));
  await app.waitReady(`() => JSON.parse(localStorage.getItem('${CONVERSATIONS}')).length === 2`, SLOW);
});
