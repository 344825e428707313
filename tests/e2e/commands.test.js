// The application's own commands as the page sees them through the real window: diagnostics, argument
// decoding over the IPC channel, and links handed to the desktop's default browser (a stand-in
// registered for http and https in the temporary home, which records what it was asked to open).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startApp, tempHome } from './harness/index.js';

const invoke = (cmd, args) => window.__TESSARY__.invoke(cmd, args);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function installStandInBrowser(home) {
  const log = join(home.files, 'opened.txt');
  const script = join(home.files, 'browser.sh');
  await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  await chmod(script, 0o755);
  const apps = join(home.data, 'applications');
  await mkdir(apps, { recursive: true });
  await writeFile(
    join(apps, 'tessary-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n',
  );
  await writeFile(
    join(home.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=tessary-test-browser.desktop\n' +
      'x-scheme-handler/https=tessary-test-browser.desktop\n',
  );
  return async (count) => {
    for (let i = 0; i < 200; i++) {
      const lines = (await readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean);
      if (lines.length >= count) return lines;
      await sleep(50);
    }
    return (await readFile(log, 'utf8').catch(() => '')).split('\n').filter(Boolean);
  };
}

describe('application commands', () => {
  let home, app, opened;
  before(async () => {
    home = await tempHome();
    opened = await installStandInBrowser(home);
    app = await startApp({ home });
    await app.waitReady();
  });
  after(async () => {
    await app?.quit();
    await home?.remove();
  });

  test('diagnostics describe the machine', async () => {
    // Serialised in the page: the automation channel does not keep key order.
    const text = await app.run(async () => JSON.stringify(await window.__TESSARY__.invoke('get_system_diagnostics', {})));
    const d = JSON.parse(text);
    assert.deepEqual(Object.keys(d), ['totalMemory', 'availableMemory', 'cpuModel', 'cpuCount']);
    assert.ok(d.totalMemory > 0 && d.availableMemory <= d.totalMemory);
    assert.ok(d.cpuCount >= 1);
    assert.ok(d.cpuModel === null || (d.cpuModel.length > 0 && d.cpuModel === d.cpuModel.trim()));
  });

  test('bad arguments answer the exact decoding failure, in place and from a task', async () => {
    const cases = [
      ['open_external_link', { url: 5 }, 'invalid args `url` for command `open_external_link`: invalid type: integer `5`, expected a string'],
      ['import_docx_for_knowledge', { sourceId: 's' }, 'invalid args `path` for command `import_docx_for_knowledge`: command import_docx_for_knowledge missing required key path'],
      ['render_knowledge_pdf_page', { path: '/a.pdf', sourceId: 's', expectedSha256: 'x', page: 4294967296 }, 'invalid args `page` for command `render_knowledge_pdf_page`: invalid value: integer `4294967296`, expected u32'],
      ['recover_registered_structured_for_knowledge', { sourceId: 's' }, 'invalid args `folderPath` for command `recover_registered_structured_for_knowledge`: command recover_registered_structured_for_knowledge missing required key folderPath'],
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await app.settle(invoke, cmd, args), { ok: false, error }, cmd);
    }
  });

  test('web links open normalised in the default browser; anything else is refused', async () => {
    const ok = await app.settle(invoke, 'open_external_link', { url: '  HTTPS://Example.COM:443/guida utente  ' });
    assert.deepEqual(ok, { ok: true, value: null });
    assert.deepEqual(await opened(1), ['https://example.com/guida%20utente']);
    // An international name outside IDNA2008 opens as a browser would, by its punycode form.
    assert.deepEqual(await app.settle(invoke, 'open_external_link', { url: 'https://😀.example/' }), { ok: true, value: null });
    assert.equal((await opened(2))[1], 'https://xn--e28h.example/');
    for (const [url, error] of [
      ['https://user:pw@example.com/', 'Sono consentiti solo link web HTTP/HTTPS senza credenziali'],
      ['mailto:info@example.com', 'Sono consentiti solo link web HTTP/HTTPS senza credenziali'],
      ['example.com', 'URL non valido'],
    ]) {
      assert.deepEqual(await app.settle(invoke, 'open_external_link', { url }), { ok: false, error }, url);
    }
    assert.deepEqual(await app.settle(invoke, 'open_feedback_page', {}), { ok: true, value: null });
    const lines = await opened(3);
    assert.equal(lines.length, 3);
    assert.match(lines[2], /^https:\/\/[a-z0-9.-]+\/feedback$/);
  });
});
