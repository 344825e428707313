// End-to-end harness: drives the real Tessary window through WebKitWebDriver (plain WebDriver HTTP
// calls, no browser download). Needs a display (run under xvfb-run) and a built program.
//
//   import { startApp, tempHome } from '../harness/index.js';
//   const home = await tempHome();                  // temporary XDG data/config/cache directories
//   const app = await startApp({ home });            // launches build/out/bin/tessary --automation
//   await app.waitReady();                           // the page has loaded in the shell, or a predicate
//   const v = await app.run(async () => 1 + 1);      // runs a function in the page, awaits its result
//   const png = await app.screenshot('/tmp/x.png');  // PNG bytes (also written when a path is given);
//                                                    // fails after 20 s ({timeoutMs}) without a picture
//   await app.quit();                                // closes the window; the program ends
//   await home.remove();
//
// Options of startApp: home (required, from tempHome), env (extra environment), args (extra
// command-line arguments), binary (default: $TESSARY_BINARY or build/out/bin/tessary).
// app.setScriptTimeout(ms) changes how long one run() may take (default 120 s).
// app.setWindowSize(width, height) resizes the window (under Xvfb the page gets the whole of it).
// app.elementScreenshot(selector) answers the PNG bytes of one element as the window shows it.
// app.answerDialog(path | null) sets what the next folder dialog answers (null: cancel).
// app.click(selector) clicks an element through WebDriver, which counts as a user's gesture.
// app.chooseFile(selector, path) answers a file input as its chooser would: under WebDriver the web
// view's automation takes every file chooser itself, from this command.
// shellModuleUrl('http') is the page URL of a shell module's built chunk, for `await import(url)`
// inside app.run().
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { mkdtemp, mkdir, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

const repoRoot = resolve(import.meta.dirname, '../../..');

export function defaultBinary() {
  return process.env.TESSARY_BINARY || join(repoRoot, 'build/out/bin/tessary');
}

/** "/assets/http-AbC123.js": the built chunk of a shell module (core, event, path, fs, dialog, http, os). */
export function shellModuleUrl(name) {
  const dir = process.env.TESSARY_WEB_DIST || join(repoRoot, 'build/web-dist');
  const file = readdirSync(join(dir, 'assets')).find((f) => f.startsWith(`${name}-`) && f.endsWith('.js'));
  if (!file) throw new Error(`no built chunk for the shell module ${name} in ${dir}`);
  return `/assets/${file}`;
}

/** A temporary home: XDG data, config and cache directories, and a scratch folder for fixtures. */
export async function tempHome(prefix = 'tessary-e2e-') {
  const root = await mkdtemp(join(tmpdir(), prefix));
  const home = {
    root,
    data: join(root, 'data'),
    config: join(root, 'config'),
    cache: join(root, 'cache'),
    files: join(root, 'files'),
    localDataDir: join(root, 'data', 'app.tessary.local'),
    roamingDataDir: join(root, 'config', 'app.tessary.local'),
    dialogAnswerFile: join(root, 'dialog-answer'),
    // The web view's processes may still be writing caches for a moment after the window closed.
    remove: () => rm(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 }),
  };
  await Promise.all([home.data, home.config, home.cache, home.files].map((d) => mkdir(d, { recursive: true })));
  await writeFile(home.dialogAnswerFile, '');
  return home;
}

async function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once('error', rej);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class WebDriverError extends Error {}

async function wd(base, method, path, body, { timeoutMs } = {}) {
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : undefined,
      body: body ? JSON.stringify(body) : undefined,
      signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
    });
  } catch (e) {
    if (e?.name === 'TimeoutError') throw new WebDriverError(`${method} ${path}: no answer within ${timeoutMs} ms`);
    throw e;
  }
  const json = await res.json().catch(() => ({}));
  if (!res.ok) {
    const v = json.value || {};
    throw new WebDriverError(`${method} ${path}: ${v.error || res.status}: ${v.message || ''}`);
  }
  return json.value;
}

export async function startApp({ home, env = {}, args = [], binary = defaultBinary(), timeoutMs = 20000 } = {}) {
  if (!home) throw new Error('startApp needs a home from tempHome()');
  const port = await freePort();
  const driverEnv = {
    ...process.env,
    XDG_DATA_HOME: home.data,
    XDG_CONFIG_HOME: home.config,
    XDG_CACHE_HOME: home.cache,
    TESSARY_TEST_DIALOG_ANSWER_FILE: home.dialogAnswerFile,
    ...env,
  };
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: driverEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  driver.stdout.on('data', (d) => (output += d));
  driver.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const s = await wd(base, 'GET', '/status');
      if (s && s.ready !== false) break;
    } catch {
      /* not listening yet */
    }
    if (driver.exitCode !== null || Date.now() > deadline) {
      driver.kill('SIGKILL');
      throw new Error(`WebKitWebDriver did not start:\n${output}`);
    }
    await sleep(50);
  }
  let session;
  try {
    session = await wd(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
        },
      },
    });
  } catch (e) {
    driver.kill('SIGKILL');
    throw new Error(`${e.message}\n${output}`, { cause: e });
  }
  const app = new App(base, session.sessionId, driver, home, () => output);
  await app.setScriptTimeout(120000);
  return app;
}

class App {
  constructor(base, sessionId, driver, home, output) {
    this.base = base;
    this.session = `/session/${sessionId}`;
    this.driver = driver;
    this.home = home;
    this.output = output;
  }

  /** Runs `fn` (a function or its source text) in the page with `args`; resolves with its result. */
  async run(fn, ...args) {
    const source = typeof fn === 'function' ? fn.toString() : fn;
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${source})(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: true, value }), (e) => done({ ok: false, error: e instanceof Error ? e.message : e }));`;
    const r = await wd(this.base, 'POST', `${this.session}/execute/async`, { script, args });
    if (!r || r.ok !== true) {
      const err = new Error(typeof r?.error === 'string' ? r.error : JSON.stringify(r?.error));
      err.pageError = r?.error;
      throw err;
    }
    return r.value;
  }

  /** Like run() but resolves with {ok, value} or {ok: false, error} instead of throwing. */
  async settle(fn, ...args) {
    try {
      return { ok: true, value: await this.run(fn, ...args) };
    } catch (e) {
      return { ok: false, error: e.pageError !== undefined ? e.pageError : e.message };
    }
  }

  /** How long one run()/execute() may take in the page. */
  async setScriptTimeout(ms) {
    await wd(this.base, 'POST', `${this.session}/timeouts`, { script: ms });
  }

  /** Clicks the first element matching a CSS selector as a person would (a real input event). */
  async click(selector) {
    await wd(this.base, 'POST', `${this.session}/element/${await this.element(selector)}/click`, {});
  }

  /** Chooses `path` in the file input matching `selector` (WebDriver's file upload). */
  async chooseFile(selector, path) {
    await wd(this.base, 'POST', `${this.session}/element/${await this.element(selector)}/value`, { text: path });
  }

  /** The WebDriver id of the first element matching the CSS `selector`. */
  async element(selector) {
    const found = await wd(this.base, 'POST', `${this.session}/element`, { using: 'css selector', value: selector });
    return found['element-6066-11e4-a52e-4f735466cecf'];
  }

  /** Synchronous script in the page. */
  async execute(source, ...args) {
    return wd(this.base, 'POST', `${this.session}/execute/sync`, { script: source, args });
  }

  /** Waits until `predicate` (run in the page) is truthy; default: the page says it is ready. */
  async waitReady(predicate = () => document.readyState === 'complete' && !!window.__TESSARY__, timeoutMs = 30000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const ok = await this.settle(predicate);
      if (ok.ok && ok.value) return;
      if (Date.now() > deadline) throw new Error(`page not ready: ${JSON.stringify(ok)}\n${this.output()}`);
      await sleep(50);
    }
  }

  async title() {
    return wd(this.base, 'GET', `${this.session}/title`);
  }

  async url() {
    return wd(this.base, 'GET', `${this.session}/url`);
  }

  async windowRect() {
    return wd(this.base, 'GET', `${this.session}/window/rect`);
  }

  /** PNG bytes of the page; also written to `path` when given. Fails after `timeoutMs` without a
   * picture. The driver takes the picture after the web view's next frame, and a web view painted
   * by the CPU (the program's choice where no GPU can be reached) draws a frame only when something
   * on the page changes: on a still page (an answer has ended, no caret blinks in an unfocused
   * window) the driver would wait for ever. So the page is kept drawing until the picture has come,
   * by an invisible pixel that changes at every frame. */
  async screenshot(path, { timeoutMs = 20000 } = {}) {
    const b64 = await this.whileDrawing(() => wd(this.base, 'GET', `${this.session}/screenshot`, undefined, { timeoutMs })).catch((e) => {
      throw new Error(`screenshot failed: ${e.message}\n${this.output().slice(-2000)}`);
    });
    const png = Buffer.from(b64, 'base64');
    if (path) {
      await mkdir(dirname(path), { recursive: true });
      await writeFile(path, png);
    }
    return png;
  }

  /** Resizes the window; answers its new rectangle. */
  async setWindowSize(width, height) {
    return wd(this.base, 'POST', `${this.session}/window/rect`, { width, height });
  }

  /** PNG bytes of the first element matching `selector`, cut from the window's picture: what is
   * drawn over the element shows in it. Kept drawing as for screenshot(). */
  async elementScreenshot(selector, { timeoutMs = 20000 } = {}) {
    const id = await this.element(selector);
    const b64 = await this.whileDrawing(() => wd(this.base, 'GET', `${this.session}/element/${id}/screenshot`, undefined, { timeoutMs }));
    return Buffer.from(b64, 'base64');
  }

  /** Answers what `request()` answers, with the page kept drawing from before the request until
   * it has answered (on a busy machine a picture can come seconds after it was asked for). */
  async whileDrawing(request) {
    await this.run(keepDrawing);
    try {
      return await request();
    } finally {
      await this.run(stopDrawing).catch(() => {});
    }
  }

  /** What the next folder or file dialog answers: a path, or null to cancel. */
  async answerDialog(path) {
    await writeFile(this.home.dialogAnswerFile, path ?? '');
  }

  /** Ends the session (the window closes and the program ends) and the driver. */
  async quit() {
    const tree = processTree(this.driver.pid).filter((p) => p !== this.driver.pid);
    try {
      await wd(this.base, 'DELETE', this.session);
    } catch {
      /* already gone */
    }
    await new Promise((res) => {
      if (this.driver.exitCode !== null) return res();
      const t = setTimeout(() => this.driver.kill('SIGKILL'), 5000);
      this.driver.once('exit', () => {
        clearTimeout(t);
        res();
      });
      this.driver.kill('SIGTERM');
    });
    // The program and its web processes end on their own once the session is gone.
    const deadline = Date.now() + 5000;
    while (tree.some(alive) && Date.now() < deadline) await sleep(50);
  }
}

// Runs in the page: one pixel at the top left corner, all but transparent, changes at every frame
// until stopDrawing() removes it, or for half a minute at most.
function keepDrawing() {
  let pixel = document.getElementById('__e2eKeepDrawing');
  if (!pixel) {
    pixel = document.createElement('div');
    pixel.id = '__e2eKeepDrawing';
    pixel.setAttribute('aria-hidden', 'true');
    pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.append(pixel);
  }
  const until = performance.now() + 30000;
  let odd = false;
  const step = () => {
    if (!pixel.isConnected) return;
    odd = !odd;
    pixel.style.backgroundColor = odd ? 'rgba(0, 0, 0, 0.01)' : 'rgba(0, 0, 0, 0.02)';
    if (performance.now() < until) requestAnimationFrame(step);
    else pixel.remove();
  };
  requestAnimationFrame(step);
  return true;
}

function stopDrawing() {
  document.getElementById('__e2eKeepDrawing')?.remove();
  return true;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** `pid` and every process below it. */
export function processTree(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* gone */
    }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) {
    for (const [child, parent] of parents) if (parent === all[i]) all.push(child);
  }
  return all;
}
