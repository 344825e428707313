// Helpers of the storage suites: small tmpfs volumes mounted over parts of a temporary home, full
// or read-only ones, in the mount namespace that tests/e2e/storage/run gives the suites; and the
// program started on the page's simulated runtime, so that answers need no model server.
import { execFileSync } from 'node:child_process';
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startApp } from '../harness/index.js';

export const CONVERSATIONS = 'tessary-chat-conversations-v1';
export const NOT_KEPT = 'Errore di salvataggio locale';
export const SLOW = 60000;

const run = (...args) => execFileSync(args[0], args.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] }).toString();

export const mountTmpfs = (dir, size) => run('mount', '-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir);
export const unmount = (dir) => run('umount', '-l', dir);
export const makeReadOnly = (dir) => run('mount', '-o', 'remount,ro', dir);
export const makeWritable = (dir) => run('mount', '-o', 'remount,rw', dir);
/** Only `dir` of its volume takes no writes. */
export function bindReadOnly(dir) {
  run('mount', '--bind', dir, dir);
  run('mount', '-o', 'remount,bind,ro', dir);
}
/** Fills the volume of `dir` to the last byte. */
export function fill(dir) {
  try {
    run('dd', 'if=/dev/zero', `of=${join(dir, '.fill')}`, 'bs=64k');
  } catch {
    /* dd ends on the full volume */
  }
  try {
    run('dd', 'if=/dev/zero', `of=${join(dir, '.fill-tail')}`, 'bs=512');
  } catch {
    /* the last blocks */
  }
}
export const unfill = async (dir) => {
  await rm(join(dir, '.fill'), { force: true });
  await rm(join(dir, '.fill-tail'), { force: true });
};

/** In the page: every toast is recorded in window.__toasts from now on. */
export const recordToasts = () => {
  window.__toasts = [];
  const node = document.getElementById('toast');
  new MutationObserver(() => window.__toasts.push(node.textContent)).observe(node, { childList: true, characterData: true, subtree: true });
  return true;
};

/** The program on the simulated runtime; `notice` is the toast shown as the page started, if any. */
export async function launch(home) {
  const app = await startApp({ home, timeoutMs: SLOW });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', SLOW);
  await app.run(() => {
    location.href = 'tessary://localhost/index.html?runtime=mock';
  });
  await app.waitReady(() => location.search === '?runtime=mock' && document.documentElement.dataset.ready === 'true', SLOW);
  const notice = await app.run(() => {
    const toast = document.getElementById('toast');
    return toast.classList.contains('show') ? toast.textContent : null;
  });
  await app.run(recordToasts);
  return { app, notice };
}

export async function ask(app, text) {
  await app.run((question) => {
    const composer = document.getElementById('composer');
    composer.value = question;
    composer.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('send').click();
    return true;
  }, text);
  await app.waitReady(
    () => document.getElementById('send').textContent === '↑' && !!document.querySelector('.message-assistant:last-child .answer-actions'),
    SLOW,
  );
}

/** The questions of every stored conversation, as the page reads them. */
export const storedQuestions = (app) =>
  app.run((key) => JSON.parse(localStorage.getItem(key) || '[]').map((c) => c.messages.filter((m) => m.role === 'user').map((m) => m.text)), CONVERSATIONS);

/** Waits until the storage file on disk holds what the page holds under the conversations' key. */
export async function waitKeptOnDisk(app) {
  await app.waitReady(
    `async () => {
      const text = localStorage.getItem('${CONVERSATIONS}');
      const units = new Uint16Array(text.length);
      for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
      const hash = [...new Uint8Array(await crypto.subtle.digest('SHA-256', units))].map((b) => b.toString(16).padStart(2, '0')).join('');
      return (await window.tessaryApp.bridge.storedDigest('${CONVERSATIONS}')) === hash;
    }`,
    SLOW,
  );
}

/** The toasts seen since recordToasts, after `ms` more. */
export async function toastsAfter(app, ms) {
  await sleep(ms);
  return app.run(() => window.__toasts);
}
