// The model panel in the real window of the test-only program (build/tests/program/tessary):
//   activation  click on "Avvia" to "Modello pronto · chat collegata.", 10 activations alternating
//               two models on the stand-in llama-server; the figure that counts is the time outside
//               the back end's readiness wait (the server's own loading and the wait's fixed 800 ms
//               probe pause), target at most 150 ms (median)
//   progress    a 1 GiB download from the stand-in hub with the panel open (bar and text redrawn)
//               against the same download with the panel closed and against curl: throughput within
//               10 %, no page task over 50 ms, at most 5 bar redraws a second
//   diagnostics Diagnostics.collect + toText in the window (system values through the bridge),
//               median under 20 ms
// Needs the ports 8443 and 18080: it runs itself in a network namespace of its own.
// Run: scripts/run-bench bench/models/panel.bench.mjs (TESSARY_BENCH_MIB changes the 1024 MiB).
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, createWriteStream, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { fmt, percentile } from '../shell/common.mjs';

if (!process.env.TESSARY_BENCH_NETNS) {
  const self = fileURLToPath(import.meta.url);
  const r = spawnSync('unshare', ['-rn', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath, self], {
    stdio: 'inherit',
    env: { ...process.env, TESSARY_BENCH_NETNS: '1' },
  });
  process.exit(r.status ?? 1);
}

const repo = resolve(import.meta.dirname, '../..');
const build = process.env.TESSARY_BUILD_DIR || join(repo, 'build');
const programDir = join(build, 'tests/program');
const binary = join(programDir, 'tessary');
const MIB = Number(process.env.TESSARY_BENCH_MIB || 1024);
const LOAD_MS = 300;
const ROUNDS = Number(process.env.ROUNDS || 3);
const median = (xs) => percentile([...xs].sort((a, b) => a - b), 50);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function startHub(root) {
  const child = spawn(join(build, 'tests/support/model-hub/test_model_hub'), [
    '--cert', join(programDir, 'hub-cert.pem'), '--key', join(programDir, 'hub-key.pem'), '--root', root, '--port', '8443',
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    child.stdout.once('data', res);
    child.once('exit', rej);
  });
  return child;
}

async function writeRandomFile(path, bytes) {
  const out = createWriteStream(path);
  const block = Buffer.alloc(1 << 20);
  let x = 0x9e3779b9;
  for (let done = 0; done < bytes; done += block.length) {
    for (let i = 0; i < block.length; i += 4) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      block.writeInt32LE(x | 0, i);
    }
    if (!out.write(Buffer.from(block))) await new Promise((r) => out.once('drain', r));
  }
  await new Promise((r) => out.end(r));
}

async function until(app, fn, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const r = await app.settle(fn);
    if (r.ok && r.value) return r.value;
    if (Date.now() > deadline) throw new Error('timed out: ' + fn.toString().slice(0, 160));
    await sleep(20);
  }
}

async function openApp(home, env = {}) {
  const app = await startApp({ home, binary, env: { FAKE_LLAMA_LOAD_MS: String(LOAD_MS), ...env } });
  await app.waitReady(() => document.documentElement.dataset.ready === 'true');
  return app;
}

// ---------------------------------------------------------------- diagnostics and activation

async function activationAndDiagnostics() {
  const home = await tempHome('tessary-bench-panel-');
  const models = join(home.localDataDir, 'models');
  mkdirSync(models, { recursive: true });
  for (const f of ['Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf', 'Qwen3.5-9B-Q4_K_M.gguf']) copyFileSync(join(programDir, 'hub', f), join(models, f));
  const app = await openApp(home);
  try {
    const diag = await app.run(async () => {
      const d = window.tessaryApp.diagnostics;
      const times = [];
      for (let i = 0; i < 60; i++) {
        const t = performance.now();
        d.toText(await d.collect());
        times.push(performance.now() - t);
      }
      return times.slice(10);
    });
    const dm = median(diag);
    console.log(`diagnostics collect + toText in the window, 50 runs: median ${fmt(dm, 2)} ms, worst ${fmt(Math.max(...diag), 2)} ms; ratio to the 20 ms target ${fmt(dm / 20, 3)}`);

    await app.run(() => {
      const a = window.tessaryApp;
      const wait = a.bridge.waitManagedRuntimeReady;
      window.__bench = { clicks: [], ready: [], waits: [] };
      a.bridge.waitManagedRuntimeReady = async () => {
        const t = performance.now();
        try {
          return await wait();
        } finally {
          window.__bench.waits.push(performance.now() - t);
        }
      };
      // Each step's time, for the breakdown.
      window.__bench.steps = {};
      for (const name of ['getManagedRuntimeStatus', 'stopManagedRuntime', 'startManagedRuntime']) {
        const f = a.bridge[name];
        a.bridge[name] = async (...args) => {
          const t = performance.now();
          try {
            return await f(...args);
          } finally {
            (window.__bench.steps[name] ??= []).push(performance.now() - t);
          }
        };
      }
      const check = a.checkRuntime;
      a.checkRuntime = async (o) => {
        const t = performance.now();
        try {
          return await check(o);
        } finally {
          (window.__bench.steps.checkRuntime ??= []).push(performance.now() - t);
        }
      };
      document.addEventListener('click', (e) => e.target.closest?.('#modelManager [data-model-id] button') && window.__bench.clicks.push(performance.now()), true);
      const status = document.querySelector('#modelManager [role="status"]');
      new MutationObserver(() => status.textContent === 'Modello pronto · chat collegata.' && window.__bench.ready.push(performance.now())).observe(status, { childList: true, characterData: true, subtree: true });
    });
    await app.click('#modelTrigger');
    await app.click('#manageModels');
    await until(app, () => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Seleziona'));
    const ids = ['qwen3-4b-instruct-2507', 'qwen35-9b'];
    for (let i = 0; i < 11; i++) {
      const id = ids[i % 2];
      await until(app, `() => !document.querySelector('#modelManager [data-model-id="${id}"] button').disabled`);
      await app.click(`#modelManager [data-model-id="${id}"] button`);
      await until(app, `() => window.__bench.ready.length === ${i + 1}`);
    }
    const b = await app.run(() => window.__bench);
    // The first start has nothing to stop: it is left out.
    const totals = b.ready.map((t, i) => t - b.clicks[i]).slice(1);
    const waits = b.waits.slice(1);
    const outside = totals.map((t, i) => t - waits[i]);
    const overLoad = totals.map((t) => t - LOAD_MS);
    console.log(`activation, click to "Modello pronto", 10 switches between two models (stand-in loads in ${LOAD_MS} ms):`);
    console.log(`  total median ${fmt(median(totals), 0)} ms (${totals.map((t) => fmt(t, 0)).join(', ')})`);
    console.log(`  back end's readiness wait median ${fmt(median(waits), 0)} ms (the server's loading, then attempts 800 ms apart)`);
    console.log(`  outside the readiness wait (stop, hash, port probe, launch, endpoint switch, check, drawing): median ${fmt(median(outside), 0)} ms; ratio to the 150 ms target ${fmt(median(outside) / 150, 2)}`);
    const steps = Object.entries(b.steps).map(([k, v]) => `${k} ${fmt(median(v), 0)} ms`).join(', ');
    console.log(`  steps (median of each call): ${steps}`);
    console.log(`  total minus the stand-in's loading time: median ${fmt(median(overLoad), 0)} ms; ratio to the 150 ms target ${fmt(median(overLoad) / 150, 2)}`);
  } finally {
    await app.quit();
    await home.remove();
  }
}

// ---------------------------------------------------------------- progress during a large download

async function progress() {
  const root = mkdtempSync(join(tmpdir(), 'tessary-bench-hub-'));
  const file = 'Qwen3.5-9B-Q4_K_M.gguf';
  await writeRandomFile(join(root, file), MIB << 20);
  const bytes = statSync(join(root, file)).size;
  const hub = await startHub(root);
  const url = `https://127.0.0.1:8443/stand-in/qwen35-9b-GGUF/resolve/0123456789abcdef0123456789abcdef01234567/${file}`;
  const home = await tempHome('tessary-bench-progress-');
  const app = await openApp(home);
  const results = { open: [], closed: [], curl: [], gapsOpen: [], gapsClosed: [], redraws: [] };
  try {
    await app.run(() => {
      const a = window.tessaryApp;
      const install = a.bridge.installManagedModel;
      window.__installs = [];
      a.bridge.installManagedModel = async (id) => {
        const t = performance.now();
        try {
          return await install(id);
        } finally {
          window.__installs.push(performance.now() - t);
        }
      };
      // The page's responsiveness: the longest gap between the ticks of a 10 ms timer (a task that
      // held the page, or the process kept off the CPU), and the redraws of the bar.
      window.__startProbe = () => {
        const bar = document.querySelector('#modelManager progress');
        const probe = { last: performance.now(), maxGap: 0, redraws: [] };
        probe.long = [];
        probe.start = performance.now();
        probe.timer = setInterval(() => {
          const now = performance.now();
          probe.maxGap = Math.max(probe.maxGap, now - probe.last);
          if (now - probe.last > 40) probe.long.push([Math.round(probe.last - probe.start), Math.round(now - probe.last), document.querySelector('#modelManager [role="status"]').textContent.slice(0, 24)]);
          probe.last = now;
        }, 10);
        probe.observer = new MutationObserver(() => probe.redraws.push(performance.now()));
        probe.observer.observe(bar, { attributes: true, attributeFilter: ['value'] });
        window.__probe = probe;
      };
      window.__stopProbe = () => {
        const p = window.__probe;
        clearInterval(p.timer);
        p.observer.disconnect();
        return { maxGap: p.maxGap - 10, redraws: p.redraws, long: p.long };
      };
    });
    for (let round = 0; round < ROUNDS; round++) {
      // Panel closed: the same installation without a listener or anything drawn.
      await app.run(() => window.tessaryApp.models.closeMenu());
      await app.run(() => window.__startProbe());
      await app.run(() => window.tessaryApp.bridge.installManagedModel('qwen35-9b').catch((e) => e.message));
      results.gapsClosed.push((await app.run(() => window.__stopProbe())).maxGap);
      results.closed.push(await app.run(() => window.__installs.at(-1)));

      // Panel open: the bar and text redrawn from the progress events.
      await app.run(() => window.tessaryApp.modelPanel.open());
      await until(app, () => document.querySelector('#modelManager [role="status"]').textContent.startsWith('Seleziona'));
      await app.run(() => window.__startProbe());
      await app.click('#modelManager [data-model-id="qwen35-9b"] button');
      // One script that waits for the end, rather than polls that would load the page themselves.
      await app.run(
        () =>
          new Promise((done) => {
            const status = document.querySelector('#modelManager [role="status"]');
            const check = () => status.textContent.startsWith('Operazione non completata') && done(true);
            new MutationObserver(check).observe(status, { childList: true, characterData: true, subtree: true });
            check();
          }),
      );
      const probe = await app.run(() => window.__stopProbe());
      results.open.push(await app.run(() => window.__installs.at(-1)));
      results.gapsOpen.push(probe.maxGap);
      if (process.env.BENCH_VERBOSE) console.log('long gaps (at ms, gap ms, status):', JSON.stringify(probe.long));
      let worst = 0;
      for (const t of probe.redraws) worst = Math.max(worst, probe.redraws.filter((u) => u >= t && u < t + 1000).length);
      results.redraws.push(worst);

      const t = performance.now();
      spawnSync('curl', ['-sS', '-L', '--cacert', join(programDir, 'hub-cert.pem'), '-o', join(root, 'curl.out'), url]);
      results.curl.push(performance.now() - t);
      rmSync(join(root, 'curl.out'), { force: true });
    }
    const rate = (ms) => bytes / 1048576 / (ms / 1000);
    const open = median(results.open);
    const closed = median(results.closed);
    const curl = median(results.curl);
    console.log(`download of ${MIB} MiB from the local hub (whole installation: transfer, write, sync, digest), ${ROUNDS} runs each, medians:`);
    console.log(`  panel open ${fmt(open, 0)} ms (${fmt(rate(open), 0)} MiB/s), panel closed ${fmt(closed, 0)} ms (${fmt(rate(closed), 0)} MiB/s), curl -o ${fmt(curl, 0)} ms (${fmt(rate(curl), 0)} MiB/s)`);
    console.log(`  ratio open/closed ${fmt(open / closed, 3)} (target <= 1.10); ratio open/curl ${fmt(open / curl, 2)}`);
    console.log(`  longest page task during the download (timer probe, 10 ms period), panel open: ${results.gapsOpen.map((g) => fmt(g, 0)).join(', ')} ms (target <= 50); panel closed: ${results.gapsClosed.map((g) => fmt(g, 0)).join(', ')} ms`);
    console.log(`  most bar redraws within one second: ${results.redraws.join(', ')} (target <= 5)`);
  } finally {
    await app.quit();
    await home.remove();
    hub.kill('SIGKILL');
    rmSync(root, { recursive: true, force: true });
  }
}

if (process.env.BENCH_PART !== 'progress') await activationAndDiagnostics();
if (process.env.BENCH_PART !== 'activation') await progress();
