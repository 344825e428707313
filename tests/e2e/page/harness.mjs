// Helpers of the page's browser tests: the built page on a loopback static server, Debian's
// Chromium through playwright-core, and the stand-in model server with its request log.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { startStaticServer } from './static-server.mjs';

const repo = resolve(import.meta.dirname, '../../..');
export const PAGE_DIR = process.env.TESSARY_PAGE_DIST || join(repo, 'web/dist');
export const FAKE_SERVER = process.env.TESSARY_FAKE_LLAMA || join(repo, 'build/tests/support/fake-llama/llama-server');
export const ALIAS = 'tessary-e2e';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export async function openBrowser({ width = 1440, height = 900 } = {}) {
  if (!existsSync(join(PAGE_DIR, 'index.html'))) throw new Error('page not built: ' + PAGE_DIR);
  const site = await startStaticServer(PAGE_DIR);
  const profile = mkdtempSync(join(tmpdir(), 'tessary-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width, height },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return {
    page,
    errors,
    url: site.url,
    async load(query = '') {
      await page.goto(site.url + query);
      await page.waitForSelector('html[data-ready="true"]');
    },
    async close() {
      await context.close();
      site.server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The stand-in model server on the page's default endpoint (port 8080).
export async function startModelServer({ env = {}, script = null, port = 8080 } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tessary-fake-'));
  const model = join(dir, 'model.gguf');
  writeFileSync(model, 'gguf');
  const log = join(dir, 'requests.jsonl');
  const fullEnv = { ...process.env, FAKE_LLAMA_LOAD_MS: '0', FAKE_LLAMA_REQUEST_LOG: log, ...env };
  if (script) {
    const file = join(dir, 'script.json');
    writeFileSync(file, JSON.stringify(script));
    fullEnv.FAKE_LLAMA_SCRIPT = file;
  }
  const child = spawn(FAKE_SERVER, ['-m', model, '--host', '127.0.0.1', '--port', String(port), '--alias', ALIAS], {
    env: fullEnv,
    stdio: ['ignore', 'ignore', process.env.TESSARY_E2E_VERBOSE ? 'inherit' : 'ignore'],
  });
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch('http://127.0.0.1:' + port + '/health');
      if (r.ok) break;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  return {
    requests() {
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8')
        .split('\n')
        .filter(Boolean)
        .map((line) => JSON.parse(line));
    },
    chatBodies() {
      return this.requests()
        .filter((r) => r.method === 'POST' && r.path === '/v1/chat/completions')
        .map((r) => r.body);
    },
    async stop() {
      child.kill('SIGKILL');
      await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Types a question, sends it and waits until the request view is idle again.
export async function ask(page, text) {
  await page.fill('#composer', text);
  await page.press('#composer', 'Enter');
  await waitIdle(page);
}

export async function waitIdle(page) {
  await page.waitForFunction(() => document.getElementById('send').textContent === '↑' && !document.getElementById('composer').disabled);
}

export async function storedConversations(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('tessary-chat-conversations-v1') || '[]'));
}

export async function lastAnswer(page) {
  const list = await storedConversations(page);
  const c = list.find((x) => x.messages.length) ?? list[0];
  return c.messages[c.messages.length - 1];
}
