// Helpers of the Knowledge suites in the real program: the stand-in model server on the page's
// default endpoint (127.0.0.1:8080), and page helpers run through the harness.
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const repo = resolve(import.meta.dirname, '../../..');
const FAKE_LLAMA = process.env.TESSARY_FAKE_LLAMA || join(repo, 'build/tests/support/fake-llama/llama-server');

/** The stand-in model server answering every question with `reply`. */
export async function startModelServer(reply) {
  const dir = await mkdtemp(join(tmpdir(), 'tessary-kfake-'));
  const model = join(dir, 'model.gguf');
  await writeFile(model, 'gguf');
  const child = spawn(FAKE_LLAMA, ['-m', model, '--host', '127.0.0.1', '--port', '8080', '--alias', 'tessary-e2e'], {
    env: { ...process.env, FAKE_LLAMA_LOAD_MS: '0', FAKE_LLAMA_REPLY: reply },
    stdio: 'ignore',
  });
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch('http://127.0.0.1:8080/health')).ok) break;
    } catch {
      /* not listening yet */
    }
    await sleep(50);
  }
  return {
    async stop() {
      child.kill('SIGTERM');
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** In the page: every toast is recorded in window.__toasts from now on. */
export const recordToasts = () => {
  window.__toasts = [];
  const node = document.getElementById('toast');
  new MutationObserver(() => window.__toasts.push(node.textContent)).observe(node, { childList: true, characterData: true, subtree: true });
  return true;
};

/** Clicks the element that `selector` names. */
export const click = (app, selector) => app.run((s) => (document.querySelector(s).click(), true), selector);

/**
 * Adds the folder at `path` to Knowledge as a person does (its dialog answered with `path`) and
 * waits until it is indexed with `files` files.
 */
export async function addFolder(app, path, files, timeoutMs = 60000) {
  await app.answerDialog(path);
  await click(app, '#addKnowledgeBtn');
  await app.waitReady(() => document.getElementById('knowledgeModal').open, timeoutMs);
  await click(app, '#chooseKnowledgeFolder');
  await app.waitReady(() => document.getElementById('folderPath').value !== '', timeoutMs);
  await click(app, '#confirmKnowledge');
  const ready = `Pronto · ${files} file`;
  try {
    await app.waitReady(
      `() => [...document.querySelectorAll('#knowledgeList .knowledge-item')].some((item) =>
        item.textContent.includes(${JSON.stringify(basename(path))}) && item.textContent.includes(${JSON.stringify(ready)}))`,
      2 * timeoutMs,
    );
  } catch (err) {
    const list = await app.run(() => document.getElementById('knowledgeList').textContent.replace(/\s+/g, ' ').trim());
    throw new Error(`the folder is not ${ready}; the list says: ${list}`, { cause: err });
  }
}

/** The evidence passages of a chat request body, as its system message carries them. */
export function passages(body) {
  const system = JSON.parse(body).messages[0].content;
  const at = system.indexOf('Evidenze documentali autorizzate per questa richiesta:\n\n');
  return at < 0 ? [] : system.slice(at).split('\n\n---\n\n');
}

// Sends `text` from the composer and answers the stored assistant message once the answer has ended
// and the composer takes input again.
export async function ask(app, text, timeoutMs = 60000) {
  const before = await app.run(() => document.querySelectorAll('.message-assistant').length);
  await app.run((text) => {
    const box = document.getElementById('composer');
    box.value = text;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('send').click();
  }, text);
  await app.waitReady(
    `() => document.querySelectorAll('.message-assistant:not(.pending)').length > ${before} &&
      document.getElementById('send').textContent === '↑' && !document.getElementById('composer').disabled`,
    timeoutMs,
  );
  return app.run(() => {
    const [conv] = JSON.parse(localStorage.getItem('tessary-chat-conversations-v1'));
    return conv.messages.at(-1);
  });
}
