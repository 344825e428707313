// The shell as the page sees it: the page under its CSP, IPC refusals, the fs scope and its grants.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, symlink, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { shellModuleUrl, startApp, tempHome } from './harness/index.js';
import { join as pageJoin } from '../../web/src/shell/path.js';

const invoke = (cmd, args) => window.__TESSARY__.invoke(cmd, args);

describe('page and IPC', () => {
  let home, app;
  before(async () => {
    home = await tempHome();
    app = await startApp({ home });
    await app.waitReady();
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
  });

  test('the page loads from the app origin in the configured window', async () => {
    assert.equal(await app.url(), 'tessary://localhost/index.html');
    const rect = await app.windowRect();
    assert.equal(rect.width, 1440);
    assert.equal(rect.height, 900);
    const renderers = await app.run(() => [typeof window.marked?.parse, typeof window.DOMPurify?.sanitize]);
    assert.deepEqual(renderers, ['function', 'function']);
    const png = await app.screenshot();
    assert.ok(png.length > 1000);
  });

  test('an inline script is blocked by the content security policy', async () => {
    const ran = await app.run(
      () =>
        new Promise((resolve) => {
          window.__inlineRan = false;
          let violated = false;
          document.addEventListener('securitypolicyviolation', () => (violated = true), { once: true });
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          document.head.append(s);
          setTimeout(() => resolve({ ran: window.__inlineRan, violated }), 200);
        }),
    );
    assert.deepEqual(ran, { ran: false, violated: true });
    const evalBlocked = await app.run(() => {
      try {
        return eval('1') !== 1;
      } catch {
        return true;
      }
    });
    assert.equal(evalBlocked, true);
  });

  test('the page cannot navigate away from its origin or open windows', async () => {
    await app.run(() => {
      window.__marker = 'still here';
      const a = document.createElement('a');
      a.href = 'http://127.0.0.1:9/elsewhere';
      document.body.append(a);
      a.click();
      location.href = 'https://example.com/';
    });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.url(), 'tessary://localhost/index.html');
    assert.equal(await app.run(() => window.__marker), 'still here');
    assert.equal(await app.run(() => window.open('tessary://localhost/index.html')), null);
    // A _blank link to the web asks the opener module, which the permission table refuses.
    const clicked = await app.run(() => {
      const a = document.createElement('a');
      a.href = 'https://example.com/';
      a.target = '_blank';
      document.body.append(a);
      const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
      a.dispatchEvent(event);
      a.remove();
      return event.defaultPrevented;
    });
    assert.equal(clicked, true);
    assert.equal(await app.url(), 'tessary://localhost/index.html');
  });

  test('unknown commands are refused with the exact message', async () => {
    for (const name of ['nope', 'open_feedback_page ', 'Open_feedback_page', 'fs.nope']) {
      const r = await app.settle(invoke, name, {});
      if (name.includes('.')) {
        assert.equal(r.ok, false);
      } else {
        assert.deepEqual(r, { ok: false, error: `Command ${name} not found` });
      }
    }
  });

  test('a bad argument answers the exact invalid-args text; the body does not run', async () => {
    const typed = await app.settle(invoke, 'open_external_link', { url: 5 });
    assert.equal(typed.ok, false);
    assert.match(typed.error, /^invalid args `url` for command `open_external_link`: invalid type: /);
    const missing = await app.settle(invoke, 'open_external_link', {});
    assert.deepEqual(missing, {
      ok: false,
      error: 'invalid args `url` for command `open_external_link`: command open_external_link missing required key url',
    });
    // Key order as the command wrote it (WebDriver's own transport does not keep it, so compare text).
    const keys = await app.run(async () => JSON.stringify(Object.keys(await window.__TESSARY__.invoke('get_system_diagnostics', {}))));
    assert.equal(keys, '["totalMemory","availableMemory","cpuModel","cpuCount"]');
  });

  test('shell commands outside the permission table are refused', async () => {
    for (const cmd of ['opener.open_url', 'fs.write_file', 'fs.remove', 'shell.spawn']) {
      const r = await app.settle(invoke, cmd, { path: '/tmp/x', url: 'https://example.com' });
      assert.equal(r.ok, false, cmd);
      assert.match(r.error, /not allowed/, cmd);
    }
  });

  test('os values are synchronous and path join matches the fs module', async () => {
    const os = await app.run(() => window.__TESSARY__.os);
    assert.equal(os.platform, 'linux');
    assert.equal(os.arch, 'x86_64');
    assert.equal(typeof os.version, 'string');
    assert.equal(await app.run(invoke, 'path.join', { paths: ['/a/', 'b', './c'] }), '/a/b/c');
  });

  test('the page joins paths exactly as the path module of the shell does', async () => {
    const cases = [
      ['/a/', 'b', './c'],
      ['/root', 'x.txt'],
      ['/root/', 'sub'],
      ['/', 'a'],
      ['/a//b/./', 'c'],
      ['/a', ''],
      ['', 'b'],
      ['/a', '/b'],
      ['a', 'b'],
      ['/a', '..', 'b'],
      ['/a', '.'],
      ['/dati', 'città €.docx'],
      ['/x', '.nascosto'],
      ['/x', 'a\\b.txt'],
      ['/x', 'a\ufffdb.txt'],
      ['.'],
      ['/'],
      ['', ''],
      [],
      ['///'],
      ['/x/', './', 'y/../z'],
    ];
    for (const paths of cases) {
      assert.equal(pageJoin(...paths), await app.run(invoke, 'path.join', { paths }), JSON.stringify(paths));
    }
  });
});

describe('file-system scope and folder grants', () => {
  let home;
  before(async () => {
    home = await tempHome();
    const docs = join(home.files, 'Docs [2024] *');
    await mkdir(join(docs, 'sub'), { recursive: true });
    await writeFile(join(docs, 'top.txt'), '\ufeffciao');
    await writeFile(join(docs, 'sub', 'deep.txt'), 'profondo');
    await mkdir(join(home.files, 'Flat', 'sub'), { recursive: true });
    await writeFile(join(home.files, 'Flat', 'top.txt'), 'piatto');
    await writeFile(join(home.files, 'Flat', 'sub', 'deep.txt'), 'no');
    await writeFile(join(home.files, 'outside.txt'), 'fuori');
    await symlink(join(home.files, 'outside.txt'), join(docs, 'escape.txt'));
  });
  after(() => home?.remove());

  test('reads outside the grants are refused; picked folders stay readable after a restart', async () => {
    const docs = join(home.files, 'Docs [2024] *');
    const flat = join(home.files, 'Flat');
    let app = await startApp({ home });
    try {
      await app.waitReady();
      const refused = await app.settle(invoke, 'fs.read_text_file', { path: join(docs, 'top.txt') });
      assert.deepEqual(refused, { ok: false, error: `forbidden path: ${join(docs, 'top.txt')}` });
      for (const path of ['/etc/passwd', join(home.localDataDir, 'EBWebView', 'x'), join(home.roamingDataDir, '.persisted-scope'), 'relative.txt']) {
        const r = await app.settle(invoke, 'fs.read_text_file', { path });
        assert.deepEqual(r, { ok: false, error: `forbidden path: ${path}` });
      }

      await app.answerDialog(docs);
      assert.equal(await app.run(invoke, 'dialog.open', { options: { directory: true, recursive: true } }), docs);
      await app.answerDialog(flat);
      assert.equal(await app.run(invoke, 'dialog.open', { options: { directory: true, recursive: false } }), flat);
      await app.answerDialog(null);
      assert.equal(await app.run(invoke, 'dialog.open', { options: { directory: true } }), null);
      assert.equal(await app.run(invoke, 'fs.read_text_file', { path: join(docs, 'top.txt') }), 'ciao');
    } finally {
      await app.quit();
    }

    app = await startApp({ home });
    try {
      await app.waitReady();
      const entries = await app.run(invoke, 'fs.read_dir', { path: docs });
      assert.deepEqual(
        entries.map((e) => [e.name, e.isDirectory, e.isFile, e.isSymlink]).sort(),
        [['escape.txt', false, false, true], ['sub', true, false, false], ['top.txt', false, true, false]],
      );
      assert.equal(await app.run(invoke, 'fs.read_text_file', { path: join(docs, 'sub', 'deep.txt') }), 'profondo');
      assert.equal(await app.run(invoke, 'fs.read_text_file', { path: join(flat, 'top.txt') }), 'piatto');
      for (const path of [
        join(flat, 'sub', 'deep.txt'),            // flat grant: direct entries only
        join(docs, 'escape.txt'),                 // a link leading out of the grant
        join(docs, '..', 'outside.txt'),          // ".." is refused outright
        join(home.files, 'Docs [2024] x', 'a'),   // glob characters in the folder name are literal
      ]) {
        const r = await app.settle(invoke, 'fs.read_text_file', { path });
        assert.deepEqual(r, { ok: false, error: `forbidden path: ${path}` }, path);
      }
    } finally {
      await app.quit();
    }
  });
});

describe('text results', () => {
  let home;
  before(async () => {
    home = await tempHome();
  });
  after(() => home?.remove());

  test('a text crosses to the page as it was read, whatever characters it holds', async () => {
    const dir = join(home.files, 'Testi');
    await mkdir(dir, { recursive: true });
    const cases = [
      ['quotes.txt', Buffer.from('"virgolette" \\ barra\n\r\t\u2028 \u00e8 \u{1F600} fine'), '"virgolette" \\ barra\n\r\t\u2028 \u00e8 \u{1F600} fine'],
      ['nul.txt', Buffer.from('prima\u0000dopo'), 'prima\u0000dopo'],
      ['invalid.txt', Buffer.from([0x61, 0xff, 0x62, 0xc3]), 'a\ufffdb\ufffd'],
      ['json.txt', Buffer.from('{"n": 1}'), '{"n": 1}'],
      ['empty.txt', Buffer.alloc(0), ''],
      ['long.txt', Buffer.from('riga\n'.repeat(300000)), 'riga\n'.repeat(300000)],
    ];
    for (const [name, bytes] of cases) await writeFile(join(dir, name), bytes);
    const app = await startApp({ home });
    try {
      await app.waitReady();
      await app.answerDialog(dir);
      assert.equal(await app.run(invoke, 'dialog.open', { options: { directory: true, recursive: true } }), dir);
      for (const [name, , text] of cases) {
        assert.equal(await app.run(invoke, 'fs.read_text_file', { path: join(dir, name) }), text, name);
      }
      // Read together, the same texts; a file that cannot be read is left to be read on its own.
      const paths = [...cases.map(([name]) => join(dir, name)), join(dir, 'missing.txt'), '/etc/passwd', join(dir, 'quotes.txt')];
      const together = await app.run(async (url, paths) => (await import(url)).readTextFiles(paths), shellModuleUrl('fs'), paths);
      assert.deepEqual(together, [...cases.map(([, , text]) => text), null, null, cases[0][2]]);
      assert.equal(await app.run(invoke, 'path.join', { paths: ['/a', 'b'] }), '/a/b');
    } finally {
      await app.quit();
    }
  });
});

describe('script dialogs', () => {
  let home, app, answerFile;
  before(async () => {
    home = await tempHome();
    answerFile = join(home.root, 'script-dialog-answer');
    await writeFile(answerFile, 'OK');
    app = await startApp({ home, env: { TESSARY_TEST_SCRIPT_DIALOG_ANSWER_FILE: answerFile } });
    await app.waitReady();
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
  });

  // The dialogs as the shell described them on screen, in order.
  const shown = () =>
    app
      .output()
      .split('\n')
      .filter((line) => line.startsWith('tessary: script dialog '))
      .map((line) => JSON.parse(line.slice('tessary: script dialog '.length)));

  // A page script that waits on a dialog interrupts the driver's own script: the dialog is opened
  // from a timer, and its result read once the test's answer has been given.
  async function open(kind, ...args) {
    await app.run(
      (kind, args) => {
        window.__dialogResult = 'pending';
        setTimeout(() => (window.__dialogResult = window[kind](...args) ?? 'nothing'), 0);
      },
      kind,
      args,
    );
    await app.waitReady(() => window.__dialogResult !== 'pending', 10000);
    return app.run(() => window.__dialogResult);
  }

  test('are the application\'s own, titled Tessary with "Annulla" and "OK", and answer the page', async () => {
    await writeFile(answerFile, 'Annulla');
    assert.equal(await open('confirm', 'Eliminare la conversazione “Prova”?'), false);
    await writeFile(answerFile, 'OK');
    assert.equal(await open('confirm', 'Eliminare definitivamente tutte le conversazioni?'), true);
    assert.equal(await open('alert', 'Avviso'), 'nothing');
    assert.equal(await open('prompt', 'Nome della cartella', 'Archivio'), 'Archivio');
    await writeFile(answerFile, 'Annulla');
    assert.equal(await open('prompt', 'Nome della cartella', 'Archivio'), 'nothing');
    const seen = shown();
    assert.deepEqual(
      seen.map(({ type, title, message, buttons }) => [type, title, message, buttons.join('|')]),
      [
        ['confirm', 'Tessary', 'Eliminare la conversazione “Prova”?', 'Annulla|OK'],
        ['confirm', 'Tessary', 'Eliminare definitivamente tutte le conversazioni?', 'Annulla|OK'],
        ['alert', 'Tessary', 'Avviso', 'OK'],
        ['prompt', 'Tessary', 'Nome della cartella', 'Annulla|OK'],
        ['prompt', 'Tessary', 'Nome della cartella', 'Annulla|OK'],
      ],
    );
    assert.equal(seen[3].value, 'Archivio');
  });
});
