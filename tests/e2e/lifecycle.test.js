// Start and end of the program itself, without the driver: termination signals end it through the
// same path as closing the window, quietly and at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { defaultBinary, processTree, tempHome } from './harness/index.js';

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(`${signal} ends the program cleanly`, async () => {
    const home = await tempHome();
    try {
      const child = spawn(defaultBinary(), [], {
        env: { ...process.env, XDG_DATA_HOME: home.data, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stderr = '';
      child.stderr.on('data', (d) => (stderr += d));
      const exited = new Promise((resolve) => child.once('exit', (code, sig) => resolve({ code, sig })));
      // The web view's storage appears once the page runs (it saves its folder list at every start;
      // the profile folder itself is made before the window, when the program tries it for writes).
      const deadline = Date.now() + 15000;
      while (!existsSync(join(home.localDataDir, 'EBWebView', 'localstorage')) && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      await new Promise((r) => setTimeout(r, 300));
      child.kill(signal);
      const result = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), 5000))]);
      if (result === 'timeout') child.kill('SIGKILL');
      assert.deepEqual(result, { code: 0, sig: null });
      assert.equal(stderr.split('\n').filter((l) => l && !/dbus|Gtk-WARNING|Fontconfig/.test(l)).join('\n'), '');
      assert.ok(existsSync(join(home.roamingDataDir, '.persisted-scope')));
    } finally {
      await home.remove();
    }
  });
}

// The page's document comes with the first load, not over the scheme; after its web process dies
// the window must still get the page back, whole and running.
test('the page comes back after its web process is killed', async () => {
  const home = await tempHome();
  const child = spawn(defaultBinary(), ['--automation'], {
    env: { ...process.env, XDG_DATA_HOME: home.data, XDG_CONFIG_HOME: home.config, XDG_CACHE_HOME: home.cache },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let stdout = '';
  child.stdout.on('data', (d) => (stdout += d));
  const readyCount = () => stdout.split('tessary: page ready').length - 1;
  const until = async (what, ok) => {
    const deadline = Date.now() + 20000;
    while (!ok()) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; output: ${stdout}`);
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  try {
    await until('the first page ready', () => readyCount() === 1);
    const web = processTree(child.pid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
      } catch {
        return false;
      }
    });
    assert.equal(web.length, 1);
    process.kill(web[0], 'SIGKILL');
    await until('the page ready again', () => readyCount() === 2);
  } finally {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
    await home.remove();
  }
});
