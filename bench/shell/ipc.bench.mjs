// IPC round trip of a synchronous command (page -> dispatch_command -> page), 10,000 sequential
// calls timed in the page, next to a same-origin fetch() of a small embedded file (the web view's
// own loading path) in the same run. Target: p50 under 0.5 ms.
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
              ? () => window.__TESSARY__.invoke('plugin:os|platform', {})
              : () => fetch('/vendor/vendor-manifest.json', { cache: 'no-store' }).then((r) => r.text());
        for (let i = 0; i < 200; i++) await once();
        const times = new Float64Array(calls);
        for (let i = 0; i < calls; i++) {
          const t0 = performance.now();
          await once();
          times[i] = performance.now() - t0;
        }
        times.sort();
        const p = (q) => times[Math.min(calls - 1, Math.ceil(q * calls) - 1)];
        return { p50: p(0.5), p99: p(0.99), max: times[calls - 1] };
      },
      kind,
      calls,
    );
  const ipc = await measure('ipc', CALLS);
  const module = await measure('module', CALLS);
  const peer = await measure('fetch', Math.min(CALLS, 2000));
  console.log(`IPC sync command (get_managed_runtime_status), ${CALLS} calls: p50 ${fmt(ipc.p50)} ms, p99 ${fmt(ipc.p99)} ms, max ${fmt(ipc.max)} ms`);
  console.log(`IPC shell module command (plugin:os|platform):     p50 ${fmt(module.p50)} ms, p99 ${fmt(module.p99)} ms`);
  console.log(`peer: same-origin fetch() of an embedded file:      p50 ${fmt(peer.p50)} ms, p99 ${fmt(peer.p99)} ms`);
  console.log(`ratios: IPC p50 / 0.5 ms target ${fmt(ipc.p50 / 0.5, 2)}; IPC p50 / fetch p50 ${fmt(ipc.p50 / peer.p50, 2)}`);
} finally {
  await app.quit();
  await home.remove();
}
