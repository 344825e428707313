// IPC round trip of a synchronous command (page -> dispatch_command -> page), 10,000 sequential
// calls timed in the page, next to a same-origin fetch() of a small embedded file (the web view's
// own loading path) in the same run. Target: p50 under 0.5 ms.
// The web view's clock ticks in whole milliseconds, so calls are timed in blocks of 20 and each
// block's mean is one sample: the percentiles are of 20-call means, resolution 0.05 ms.
// Run: xvfb-run -a node bench/shell/ipc.bench.mjs
import { startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { fmt } from './common.mjs';

const CALLS = Number(process.env.CALLS || 10000);
const home = await tempHome();
const app = await startApp({ home });
try {
  await app.waitReady();
  const measure = async (kind, calls) =>
    app.run(
      async (kind, calls) => {
        const once =
          kind === 'ipc'
            ? () => window.__TESSARY__.invoke('get_managed_runtime_status', {})
            : kind === 'module'
              ? () => window.__TESSARY__.invoke('os.platform', {})
              : () => fetch('/vendor/vendor-manifest.json', { cache: 'no-store' }).then((r) => r.text());
        for (let i = 0; i < 200; i++) await once();
        const BLOCK = 20;
        const blocks = Math.floor(calls / BLOCK);
        const times = new Float64Array(blocks);
        const start = performance.now();
        for (let b = 0; b < blocks; b++) {
          const t0 = performance.now();
          for (let i = 0; i < BLOCK; i++) await once();
          times[b] = (performance.now() - t0) / BLOCK;
        }
        const mean = (performance.now() - start) / (blocks * BLOCK);
        times.sort();
        const p = (q) => times[Math.min(blocks - 1, Math.ceil(q * blocks) - 1)];
        return { p50: p(0.5), p99: p(0.99), max: times[blocks - 1], mean };
      },
      kind,
      calls,
    );
  const ipc = await measure('ipc', CALLS);
  const module = await measure('module', CALLS);
  const peer = await measure('fetch', Math.min(CALLS, 2000));
  console.log(`IPC sync command (get_managed_runtime_status), ${CALLS} calls: p50 ${fmt(ipc.p50)} ms, p99 ${fmt(ipc.p99)} ms, mean ${fmt(ipc.mean)} ms`);
  console.log(`IPC shell module command (os.platform):     p50 ${fmt(module.p50)} ms, p99 ${fmt(module.p99)} ms`);
  console.log(`peer: same-origin fetch() of an embedded file:      p50 ${fmt(peer.p50)} ms, p99 ${fmt(peer.p99)} ms`);
  console.log(`ratios: IPC p50 / 0.5 ms target ${fmt(ipc.p50 / 0.5, 2)}; IPC p50 / fetch p50 ${fmt(ipc.p50 / peer.p50, 2)}`);
} finally {
  await app.quit();
  await home.remove();
}
