// The program installed as a Linux program is: `cmake --install` into a temporary prefix (with a
// blank in its path, as "Programmi installati" has) lays out the executable with the built
// llama-server beside it, the resource directory with the extractor and its OCR data, a valid
// desktop entry and the icons; the installed program extracts a spreadsheet with its own extractor,
// and a program in that bin folder starts the installed llama-server. Runs in a network namespace of
// its own (see ./run), since the server takes port 18080.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, lstatSync, mkdirSync, readFileSync, realpathSync, statSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { shellModuleUrl, startApp, tempHome } from '../harness/index.js';
import { xlsx } from '../knowledge/fixtures.js';

const repo = resolve(import.meta.dirname, '../../..');
const build = process.env.TESSARY_BUILD_DIR || join(repo, 'build');
const builtServer = join(build, 'out/bin/llama-server');
const tinyModel = join(build, 'tests/program/hub/tiny-llama.gguf');
const testProgram = join(build, 'tests/real-server-program/tessary');
const MODEL_FILE = 'Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf';

let root, prefix, home, app;
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const executable = (file) => statSync(file).isFile() && (statSync(file).mode & 0o111) !== 0;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The width and height a PNG file declares.
function pngSize(file) {
  const b = readFileSync(file);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG', file);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] !== 'Z';
  } catch {
    return false;
  }
}

before(async () => {
  for (const file of [builtServer, tinyModel, testProgram]) {
    if (!existsSync(file)) throw new Error(`missing ${file}: build the tests first (make build)`);
  }
  root = await mkdtemp(join(tmpdir(), 'tessary-install-'));
  prefix = join(root, 'Programmi installati');
  execFileSync('cmake', ['--install', build, '--prefix', prefix], { cwd: repo, stdio: 'pipe' });
  home = await tempHome('tessary-installed-');
});

after(async () => {
  await app?.quit();
  await home?.remove();
  if (root) await rm(root, { recursive: true, force: true });
});

test('the install lays out the program, its server and resources, a desktop entry and the icons', () => {
  assert.ok(executable(join(prefix, 'bin/tessary')));
  const server = join(prefix, 'bin/llama-server');
  assert.ok(!lstatSync(server).isSymbolicLink() && executable(server));
  assert.equal(sha256(server), sha256(builtServer), 'the installed llama-server is the built one');
  assert.ok(executable(join(prefix, 'share/tessary/extractor/ts-extractor')));
  for (const lang of ['ita', 'eng']) {
    const data = join(prefix, `share/tessary/ocr/${lang}.traineddata`);
    assert.ok(lstatSync(data).isFile(), `${data} is the data itself, not a link`);
    assert.equal(sha256(data), sha256(join(build, `out/share/ocr/${lang}.traineddata`)));
  }

  const entry = join(prefix, 'share/applications/app.tessary.local.desktop');
  const lines = readFileSync(entry, 'utf8').split('\n');
  assert.equal(lines[0], '[Desktop Entry]');
  const keys = Object.fromEntries(lines.slice(1).filter(Boolean).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
  assert.equal(keys.Type, 'Application');
  assert.equal(keys.Name, 'Tessary');
  // The prefix has a blank, so the path is quoted as the format asks.
  assert.equal(keys.Exec, `"${join(prefix, 'bin/tessary')}"`);
  assert.equal(keys.Icon, 'app.tessary.local');
  assert.ok(keys.Categories.split(';').includes('Office'));
  execFileSync('desktop-file-validate', [entry], { stdio: 'pipe' });

  for (const size of [32, 128, 256, 512]) {
    const icon = join(prefix, `share/icons/hicolor/${size}x${size}/apps/app.tessary.local.png`);
    assert.deepEqual(pngSize(icon), [size, size], icon);
  }
});

test('the installed program extracts a spreadsheet with its own extractor', { timeout: 180000 }, async () => {
  const folder = join(home.files, 'Conti');
  mkdirSync(folder, { recursive: true });
  await writeFile(join(folder, 'spese.xlsx'), xlsx('Spese', [['Voce', 'Importo'], ['Treno', 42.5], ['Albergo', 120]]));
  app = await startApp({ home, binary: join(prefix, 'bin/tessary') });
  await app.waitReady();
  await app.answerDialog(folder);
  const result = await app.run(
    `async () => {
      const dialog = await import(${JSON.stringify(shellModuleUrl('dialog'))});
      const chosen = await dialog.open({ directory: true, multiple: false, recursive: true, fileAccessMode: 'scoped' });
      const invoke = (cmd, args) => window.__TESSARY__.invoke(cmd, args);
      await invoke('bind_knowledge_source_folder', { sourceId: 'k-conti', folderPath: chosen });
      return (await invoke('extract_structured_for_knowledge', { path: chosen + '/spese.xlsx', sourceId: 'k-conti' })).result;
    }`,
  );
  assert.equal(result.status, 'ok');
  assert.deepEqual(result.tables[0].rows, [['Voce', 'Importo'], ['Treno', '42.5'], ['Albergo', '120']]);
  await app.quit();
  app = null;
});

test('a program in the installed bin folder starts the installed llama-server beside it', { timeout: 240000 }, async () => {
  // The installed program's catalogue names multi-gigabyte models; the test-only program with the
  // small real model stands beside it, so that it looks where the installed program looks.
  const program = join(prefix, 'bin/tessary-test-catalogue');
  copyFileSync(testProgram, program);
  chmodSync(program, 0o755);
  mkdirSync(join(home.localDataDir, 'models'), { recursive: true });
  copyFileSync(tinyModel, join(home.localDataDir, 'models', MODEL_FILE));
  app = await startApp({ home, binary: program });
  await app.waitReady();
  const invoke = (cmd, args) => app.run((c, a) => window.__TESSARY__.invoke(c, a), cmd, args);
  const started = await invoke('start_managed_runtime', { modelId: 'qwen3-4b-instruct-2507' });
  assert.equal(started.status, 'process_started');
  assert.equal(realpathSync(`/proc/${started.pid}/exe`), realpathSync(join(prefix, 'bin/llama-server')));
  const ready = await invoke('wait_managed_runtime_ready', {});
  assert.deepEqual(ready, { status: 'ready', endpoint: 'http://127.0.0.1:18080', modelId: started.expectedAlias });
  await app.quit();
  app = null;
  const deadline = Date.now() + 10000;
  while (running(started.pid) && Date.now() < deadline) await sleep(50);
  assert.ok(!running(started.pid), 'llama-server still runs after the window closed');
});
