// The HTTP module streaming from a local server, against curl reading the same streams in the same
// run: throughput of a bulk body, and per-event latency of a server-sent-events stream (arrival time
// minus the send time stamped in each event). Targets: at least half of curl's throughput, p50 added
// latency under 2 ms. Run: xvfb-run -a node bench/shell/http.bench.mjs
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { shellModuleUrl, startApp, tempHome } from '../../tests/e2e/harness/index.js';
import { fmt, percentile } from './common.mjs';

const BULK_MB = Number(process.env.BULK_MB || 256);
const EVENTS = Number(process.env.EVENTS || 400);
const EVENT_GAP_MS = 5;
const now = () => performance.timeOrigin + performance.now();

const chunk = Buffer.alloc(64 * 1024, 'x');
const server = createServer((req, res) => {
  if (req.url === '/bulk') {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    let left = BULK_MB * 16;
    const pump = () => {
      while (left > 0) {
        left--;
        if (!res.write(chunk)) return res.once('drain', pump);
      }
      res.end();
    };
    pump();
  } else if (req.url === '/events') {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    let i = 0;
    const timer = setInterval(() => {
      res.write(`data: ${now()}\n\n`);
      if (++i === EVENTS) {
        clearInterval(timer);
        res.end();
      }
    }, EVENT_GAP_MS);
    req.on('close', () => clearInterval(timer));
  } else {
    res.writeHead(404);
    res.end();
  }
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

function curlBulk() {
  return new Promise((resolve, reject) => {
    const c = spawn('curl', ['-s', '--noproxy', '*', '-o', '/dev/null', '-w', '%{size_download} %{time_total}', `${base}/bulk`]);
    let out = '';
    c.stdout.on('data', (d) => (out += d));
    c.on('exit', (code) => {
      if (code) return reject(new Error(`curl exited ${code}`));
      const [bytes, secs] = out.trim().split(' ').map(Number);
      resolve(bytes / secs);
    });
  });
}

function curlEvents() {
  return new Promise((resolve) => {
    const c = spawn('curl', ['-sN', '--noproxy', '*', `${base}/events`]);
    const lat = [];
    let buf = '';
    c.stdout.on('data', (d) => {
      const at = now();
      buf += d;
      let k;
      while ((k = buf.indexOf('\n\n')) >= 0) {
        const ev = buf.slice(0, k);
        buf = buf.slice(k + 2);
        lat.push(at - Number(ev.slice(6)));
      }
    });
    c.on('exit', () => resolve(lat));
  });
}

const home = await tempHome();
const app = await startApp({ home });
try {
  await app.waitReady();
  const http = shellModuleUrl('http');
  const pageBulk = () =>
    app.run(
      async (m, u) => {
        const { fetch } = await import(m);
        const t0 = performance.now();
        const res = await fetch(u);
        const reader = res.body.getReader();
        let bytes = 0;
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          bytes += value.byteLength;
        }
        return bytes / ((performance.now() - t0) / 1000);
      },
      http,
      `${base}/bulk`,
    );
  const pageEvents = () =>
    app.run(
      async (m, u) => {
        const { fetch } = await import(m);
        const res = await fetch(u);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        const lat = [];
        let buf = '';
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          const at = performance.timeOrigin + performance.now();
          buf += decoder.decode(value, { stream: true });
          let k;
          while ((k = buf.indexOf('\n\n')) >= 0) {
            lat.push(at - Number(buf.slice(6, k)));
            buf = buf.slice(k + 2);
          }
        }
        return lat;
      },
      http,
      `${base}/events`,
    );

  await pageBulk(); // warm-up
  const [page1, curl1, page2, curl2] = [await pageBulk(), await curlBulk(), await pageBulk(), await curlBulk()];
  const pageTp = Math.max(page1, page2);
  const curlTp = Math.max(curl1, curl2);
  console.log(`bulk ${BULK_MB} MiB: HTTP module ${fmt(pageTp / 2 ** 20, 0)} MiB/s, curl ${fmt(curlTp / 2 ** 20, 0)} MiB/s, ratio ${fmt(pageTp / curlTp, 2)} (target >= 0.5)`);

  const pageLat = (await pageEvents()).sort((a, b) => a - b);
  const curlLat = (await curlEvents()).sort((a, b) => a - b);
  const p = (a, q) => percentile(a, q);
  console.log(`events (${EVENTS}, every ${EVENT_GAP_MS} ms): HTTP module p50 ${fmt(p(pageLat, 50))} ms p99 ${fmt(p(pageLat, 99))} ms; curl p50 ${fmt(p(curlLat, 50))} ms p99 ${fmt(p(curlLat, 99))} ms`);
  console.log(`added latency p50 ${fmt(p(pageLat, 50) - p(curlLat, 50))} ms (target < 2 ms)`);
} finally {
  await app.quit();
  await home.remove();
  server.close();
}
