// Cold start of the real program under Xvfb, beside a bare WebKitGTK window, and memory when idle.
// Each round starts the program from empty data directories and waits for its "page loaded" line
// (written with --automation) and then its "page ready" line (the page's own start has ended and
// its splash is gone, 270 ms of fading included); in the same round the peer, a tiny WebKitGTK
// program built here (bare-window.c) that shows a local page in a window of the same size, is
// started and timed to its page loaded. Runs interleave, so both meet the same load of the machine.
// Targets: page ready 1.0 s; idle memory 200 MB.
// With BASELINE=/path/to/another/tessary (an earlier build), that program is started in the same
// rounds too, and the difference in page ready is printed round by round's median.
// Run: xvfb-run -a node bench/app/startup.bench.mjs   (RUNS=7 by default)
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { defaultBinary, tempHome } from '../../tests/e2e/harness/index.js';
import { descendants, fmt, memoryOf, percentile, processName } from '../shell/common.mjs';

const RUNS = Number(process.env.RUNS || 7);
const BASELINE = process.env.BASELINE || '';

// Starts `binary` and answers when each of `lines` has appeared on its standard output.
function timedStart(binary, args, env, lines) {
  const t0 = performance.now();
  const child = spawn(binary, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] });
  const seen = (line) =>
    new Promise((resolve, reject) => {
      let out = '';
      const onData = (d) => {
        out += d;
        if (!out.includes(line)) return;
        child.stdout.off('data', onData);
        resolve(performance.now() - t0);
      };
      child.stdout.on('data', onData);
      child.once('exit', (code) => reject(new Error(`${binary} exited (${code}) before "${line}"`)));
    });
  return Promise.all(lines.map(seen)).then((times) => ({ child, times }));
}

async function stop(child) {
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
}

// The peer, built once into a scratch directory, with its page.
async function buildPeer(dir) {
  const exe = join(dir, 'bare-window');
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim().split(/\s+/);
  execFileSync('cc', ['-O2', '-o', exe, join(import.meta.dirname, 'bare-window.c'), ...flags]);
  const page = join(dir, 'page.html');
  await writeFile(
    page,
    '<!doctype html><html lang="it"><head><meta charset="utf-8"><title>Pagina</title>' +
      '<style>body{font:14px system-ui;margin:0;display:grid;place-items:center;height:100vh}</style></head>' +
      '<body><main><h1>Tessary</h1><p>Preparazione dell’ambiente locale…</p></main></body></html>',
  );
  return { exe, url: 'file://' + page };
}

// The program switches GTK's GL and WebKit's DMA-BUF renderer off where there is no GPU render
// node; the peer is given the same.
const noRenderNode = !existsSync('/dev/dri') || !readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));

const scratch = await mkdtemp(join(tmpdir(), 'tessary-startup-bench-'));
const peer = await buildPeer(scratch);
const loaded = [];
const ready = [];
const bare = [];
const baseline = [];
let memory;
try {
  for (let i = 0; i < RUNS; i++) {
    const home = await tempHome();
    const env = { XDG_DATA_HOME: home.data, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache };
    const ours = await timedStart(defaultBinary(), ['--automation'], env, ['tessary: page loaded', 'tessary: page ready']);
    loaded.push(ours.times[0]);
    ready.push(ours.times[1]);
    if (i === RUNS - 1) {
      await new Promise((r) => setTimeout(r, 5000));
      memory = descendants(ours.child.pid).map((p) => ({ name: processName(p), ...memoryOf(p) }));
    }
    await stop(ours.child);
    await home.remove();

    let earlier = '';
    if (BASELINE) {
      const baseHome = await tempHome();
      const baseEnv = { XDG_DATA_HOME: baseHome.data, XDG_CONFIG_HOME: baseHome.config, XDG_CACHE_HOME: baseHome.cache };
      const base = await timedStart(BASELINE, ['--automation'], baseEnv, ['tessary: page ready']);
      baseline.push(base.times[0]);
      await stop(base.child);
      await baseHome.remove();
      earlier = `; baseline ready ${fmt(base.times[0], 0)} ms`;
    }

    const peerHome = await tempHome();
    const peerEnv = { XDG_DATA_HOME: peerHome.data, XDG_CONFIG_HOME: peerHome.config, XDG_CACHE_HOME: peerHome.cache };
    if (noRenderNode) Object.assign(peerEnv, { GDK_GL: 'disable', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
    const theirs = await timedStart(peer.exe, [peer.url], peerEnv, ['bare: page loaded']);
    bare.push(theirs.times[0]);
    await stop(theirs.child);
    await peerHome.remove();
    console.log(`  run ${i + 1}: page loaded ${fmt(ours.times[0], 0)} ms, page ready ${fmt(ours.times[1], 0)} ms; bare window loaded ${fmt(theirs.times[0], 0)} ms${earlier}`);
  }
} finally {
  await rm(scratch, { recursive: true, force: true });
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const summary = (xs) => `median ${fmt(percentile(sorted(xs), 50) / 1000)} s (${fmt(sorted(xs)[0] / 1000)}–${fmt(sorted(xs).at(-1) / 1000)} s)`;
const ratios = ready.map((r, i) => r / bare[i]);
console.log(`cold start, ${RUNS} interleaved runs:`);
console.log(`  to page loaded: ${summary(loaded)}`);
console.log(`  to page ready (splash gone, 270 ms fade included): ${summary(ready)}; target <= 1.0 s, ratio to the target ${fmt(percentile(sorted(ready), 50) / 1000, 2)}`);
console.log(`  bare WebKitGTK window to page loaded: ${summary(bare)}`);
console.log(`  page ready / bare window: median ${fmt(percentile(sorted(ratios), 50), 2)} (${fmt(sorted(ratios)[0], 2)}–${fmt(sorted(ratios).at(-1), 2)})`);
if (BASELINE) {
  const gains = ready.map((r, i) => r - baseline[i]);
  console.log(`  baseline ${BASELINE} to page ready: ${summary(baseline)}`);
  console.log(
    `  page ready minus the baseline's, round by round: median ${fmt(percentile(sorted(gains), 50), 0)} ms ` +
      `(${fmt(sorted(gains)[0], 0)} to ${fmt(sorted(gains).at(-1), 0)}); faster in ${gains.filter((g) => g < 0).length} of ${RUNS}`,
  );
}
const rss = memory.reduce((a, m) => a + m.rss, 0);
const pss = memory.reduce((a, m) => a + m.pss, 0);
for (const m of memory) console.log(`  ${m.name.padEnd(16)} RSS ${fmt(m.rss / 2 ** 20, 1)} MiB  PSS ${fmt(m.pss / 2 ** 20, 1)} MiB`);
console.log(`idle memory, all processes: RSS ${fmt(rss / 2 ** 20, 1)} MiB, PSS ${fmt(pss / 2 ** 20, 1)} MiB`);
console.log(`  PSS ratio to the 200 MB target ${fmt(pss / 200e6, 2)}; RSS ratio ${fmt(rss / 200e6, 2)}`);
