// scripts/check-deps over tiny trees: each bad edge is named with its file and line, the allowed ones
// (the single header granted to structured too) pass, and a folder with no rule fails.
import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';

const script = resolve(import.meta.dirname, '../../scripts/check-deps');

// A tree that follows the direction everywhere; each case adds files to it.
const GOOD = {
  'src/base/result.h': '#pragma once\n',
  'src/platform/fs.h': '#include "base/result.h"\n',
  'src/knowledge/bindings.h': '#include "platform/fs.h"\n#include "bindings_detail.h"\n',
  'src/structured/runner.cpp': '#include "knowledge/bindings.h"\n#include <string>\n',
  'src/platform/http_client.cpp': '#include <curl/curl.h>\n',
  'src/platform/process.cpp': '#include <sys/wait.h>\n#include <unistd.h>\n#include <csignal>\n',
  'extractor/ocr.cpp': '#include <dlfcn.h>\n',
  'src/commands/dispatch.cpp': '#include "structured/runner.h"\n#include "knowledge/bindings.h"\n',
  'src/shell/window.cpp': '#include "platform/fs.h"\n// #include "commands/ipc.h" is what it used to do\n',
  'src/app/run.cpp': '#include "shell/window.h"\n#include "commands/dispatch.h"\n',
  'extractor/main.cpp': '#include "base/result.h"\n#include "extractor/pdf.h"\n',
  'web/src/shell/core.js': 'export const x = 1;\n',
  'web/src/core/bridge.js': "const load = () => import('../shell/core.js');\n// import '../chat/old.js';\n",
  'web/src/chat/request.js':
    "import {\n  a,\n  b,\n} from '../core/bridge.js';\nimport { r } from '../runtime/client.js';\n",
  'web/src/context/fit.js': 'export const fit = 1;\n',
  'web/src/runtime/client.js': "import { fit } from '../context/fit.js';\n",
  'web/src/ui/history.js': "const w = new Worker(new URL('../core/worker.js', import.meta.url));\nimport './x.css';\n",
  'web/src/app.js': "import { h } from './ui/history.js';\nexport * from './chat/request.js';\n",
};

function run(extra) {
  const root = mkdtempSync(join(tmpdir(), 'check-deps-'));
  try {
    for (const [path, text] of Object.entries({ ...GOOD, ...extra })) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const r = spawnSync(process.execPath, [script, root], { encoding: 'utf8' });
    return { status: r.status, lines: r.stderr.split('\n').filter((l) => l.startsWith('  ')).map((l) => l.trim()) };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

// Each case starts a Node process; on a loaded machine that alone can pass Vitest's 5 s default.
describe('check-deps', { timeout: 30_000 }, () => {
  it('passes a tree that follows the direction', () => {
    expect(run({})).toEqual({ status: 0, lines: [] });
  });

  it.each([
    ['shell including commands', { 'src/shell/shell.h': '#pragma once\n\n#include "commands/ipc.h"\n' },
      'src/shell/shell.h:3: shell -> commands (#include "commands/ipc.h")'],
    ['app reaching a subsystem', { 'src/app/run.h': '#include "models/runtime.h"\n' },
      'src/app/run.h:1: app -> models (#include "models/runtime.h")'],
    ['structured beyond the bound-folder check', { 'src/structured/x.cpp': '#include "knowledge/registry.h"\n' },
      'src/structured/x.cpp:1: structured -> knowledge (#include "knowledge/registry.h")'],
    ['base including upwards through a relative path', { 'src/base/x.cpp': '#  include "../platform/fs.h"\n' },
      'src/base/x.cpp:1: base -> platform (#include "../platform/fs.h")'],
    ['libcurl outside its home', { 'src/shell/http.cpp': '#include <string>\n#include <curl/curl.h>\n' },
      'src/shell/http.cpp:2: shell -> <curl/...> (#include <curl/curl.h>)'],
    ['a system header outside platform', { 'src/app/run.cpp': '#include <cstdio>\n#include <sys/stat.h>\n' },
      'src/app/run.cpp:2: app -> the system (#include <sys/stat.h>): raw system calls belong in platform/'],
    ['the extractor using a subsystem', { 'extractor/docx.cpp': '#include "knowledge/docx.h"\n' },
      'extractor/docx.cpp:1: extractor -> knowledge (#include "knowledge/docx.h")'],
    ['core importing chat', { 'web/src/core/storage.js': "import { d } from '../chat/directives.js';\n" },
      "web/src/core/storage.js:1: core -> chat ('../chat/directives.js')"],
    ['a pure module importing ui dynamically', { 'web/src/knowledge/store.js': "\nawait import('../ui/dom.js');\n" },
      "web/src/knowledge/store.js:2: knowledge -> ui ('../ui/dom.js')"],
    ['a re-export from chat in the model client', { 'web/src/runtime/x.js': "export { f } from '../chat/prompt.js';\n" },
      "web/src/runtime/x.js:1: runtime -> chat ('../chat/prompt.js')"],
    ['the context rules reaching up', { 'web/src/context/x.js': "import { c } from '../core/state.js';\n" },
      "web/src/context/x.js:1: context -> core ('../core/state.js')"],
    ['a folder with no rule', { 'src/newthing/a.cpp': '#include "base/result.h"\n' },
      'src/newthing/a.cpp: the folder "newthing" has no place in the direction of dependencies'],
  ])('names %s', (_, extra, line) => {
    expect(run(extra)).toEqual({ status: 1, lines: [line] });
  });
});
