// What the model suites share: the stand-in model hub, and a wait for the page.
import { spawn } from 'node:child_process';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the stand-in hub (the program built under `build`) on the hub's port, serving `root` with
// the certificate and key found in `certDir`; answers the child once it listens.
export async function startHub({ build, certDir, root, log }) {
  const child = spawn(join(build, 'tests/support/model-hub/test_model_hub'), [
    '--cert', join(certDir, 'hub-cert.pem'), '--key', join(certDir, 'hub-key.pem'),
    '--root', root, '--port', '8443', '--log', log,
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((res, rej) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('listening')) res();
    });
    child.once('exit', (code) => rej(new Error('the stand-in hub ended: ' + code)));
  });
  return child;
}

// Waits until `fn` (run in the page of `app`) answers something truthy; answers it.
export async function until(app, fn, timeoutMs = 20000, ...args) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const r = await app.settle(fn, ...args);
    if (r.ok && r.value) return r.value;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + fn.toString().slice(0, 200) + ': ' + JSON.stringify(r));
    await sleep(50);
  }
}
