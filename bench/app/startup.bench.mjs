// Cold start to page ready, and resident memory when idle, of the real program under Xvfb.
// Each run starts from empty data directories. The launch goes through WebKitWebDriver (which
// starts the program); the driver's own start-up is timed apart and not counted.
// Targets: start 1.0 s, idle memory 200 MB. Run: xvfb-run -a node bench/app/startup.bench.mjs
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { appPid, descendants, fmt, memoryOf, percentile, processName } from '../shell/common.mjs';

const RUNS = Number(process.env.RUNS || 5);
const starts = [];
let memory;
for (let i = 0; i < RUNS; i++) {
  const home = await tempHome();
  const t0 = performance.now();
  const app = await startApp({ home });
  const launched = performance.now();
  await app.waitReady(() => document.documentElement.dataset.ready === 'true', 30000);
  const ready = performance.now();
  starts.push({ total: ready - t0, sessionToReady: ready - launched });
  if (i === RUNS - 1) {
    await new Promise((r) => setTimeout(r, 5000));
    const pid = appPid(app);
    memory = descendants(pid).map((p) => ({ name: processName(p), ...memoryOf(p) }));
  }
  await app.quit();
  await home.remove();
}

// The program is launched inside POST /session, so session-to-ready undercounts nothing of ours;
// "total" also includes the driver's start.
const s = starts.map((x) => x.total).sort((a, b) => a - b);
console.log(`cold start (driver start + launch + page ready), ${RUNS} runs: median ${fmt(percentile(s, 50) / 1000)} s, worst ${fmt(s.at(-1) / 1000)} s`);
const launchOnly = starts.map((x) => x.sessionToReady);
console.log(`  session created -> page ready: ${launchOnly.map((x) => fmt(x, 0)).join(', ')} ms`);
const med = percentile(s, 50) / 1000;
console.log(`  ratio to the 1.0 s target: ${fmt(med / 1.0, 2)}`);
const rss = memory.reduce((a, m) => a + m.rss, 0);
const pss = memory.reduce((a, m) => a + m.pss, 0);
for (const m of memory) console.log(`  ${m.name.padEnd(22)} RSS ${fmt(m.rss / 2 ** 20, 1)} MiB  PSS ${fmt(m.pss / 2 ** 20, 1)} MiB`);
console.log(`idle memory, all processes: RSS ${fmt(rss / 2 ** 20, 1)} MiB, PSS ${fmt(pss / 2 ** 20, 1)} MiB; PSS ratio to the 200 MB target: ${fmt(pss / 200e6, 2)}`);
