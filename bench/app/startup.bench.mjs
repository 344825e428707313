// Cold start to page loaded, and memory when idle, of the real program under Xvfb. Each run starts
// from empty data directories, launches the program directly and waits for its "page loaded" line
// (written with --automation), then for its "page ready" line (the page's own start has ended and
// its splash is gone). Targets: start 1.0 s, idle memory 200 MB.
// Run: xvfb-run -a node bench/app/startup.bench.mjs
import { spawn } from 'node:child_process';
import { defaultBinary, tempHome } from '../../tests/e2e/harness/index.js';
import { descendants, fmt, memoryOf, percentile, processName } from '../shell/common.mjs';

const RUNS = Number(process.env.RUNS || 5);

async function launch(home) {
  const t0 = performance.now();
  const child = spawn(defaultBinary(), ['--automation'], {
    env: { ...process.env, XDG_DATA_HOME: home.data, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const seen = (line) =>
    new Promise((resolve, reject) => {
      let out = '';
      const onData = (d) => {
        out += d;
        if (!out.includes(line)) return;
        child.stdout.off('data', onData);
        resolve(performance.now());
      };
      child.stdout.on('data', onData);
      child.once('exit', (code) => reject(new Error(`the program exited (${code}) before "${line}"`)));
    });
  const [loadedAt, readyAt] = await Promise.all([seen('tessary: page loaded'), seen('tessary: page ready')]);
  return { child, ms: loadedAt - t0, readyMs: readyAt - t0 };
}

const starts = [];
const readies = [];
let memory;
for (let i = 0; i < RUNS; i++) {
  const home = await tempHome();
  const { child, ms, readyMs } = await launch(home);
  starts.push(ms);
  readies.push(readyMs);
  if (i === RUNS - 1) {
    await new Promise((r) => setTimeout(r, 5000));
    memory = descendants(child.pid).map((p) => ({ name: processName(p), ...memoryOf(p) }));
  }
  const exited = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await exited;
  await home.remove();
}

const s = [...starts].sort((a, b) => a - b);
const med = percentile(s, 50) / 1000;
console.log(`cold start to page loaded, ${RUNS} runs: ${starts.map((x) => fmt(x, 0)).join(', ')} ms`);
console.log(`  median ${fmt(med)} s, worst ${fmt(s.at(-1) / 1000)} s; ratio to the 1.0 s target ${fmt(med, 2)}`);
const r = [...readies].sort((a, b) => a - b);
console.log(`to page ready (splash gone, 270 ms fade included): ${readies.map((x) => fmt(x, 0)).join(', ')} ms`);
console.log(`  median ${fmt(percentile(r, 50) / 1000)} s, worst ${fmt(r.at(-1) / 1000)} s`);
const rss = memory.reduce((a, m) => a + m.rss, 0);
const pss = memory.reduce((a, m) => a + m.pss, 0);
for (const m of memory) console.log(`  ${m.name.padEnd(16)} RSS ${fmt(m.rss / 2 ** 20, 1)} MiB  PSS ${fmt(m.pss / 2 ** 20, 1)} MiB`);
console.log(`idle memory, all processes: RSS ${fmt(rss / 2 ** 20, 1)} MiB, PSS ${fmt(pss / 2 ** 20, 1)} MiB`);
console.log(`  PSS ratio to the 200 MB target ${fmt(pss / 200e6, 2)}; RSS ratio ${fmt(rss / 200e6, 2)}`);
