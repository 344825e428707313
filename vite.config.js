// Builds the page in web/ into hashed assets. Each shell module under web/src/shell/ becomes a chunk
// of its own (the page imports them with its bridge; tests load them one by one), whatever the
// page's own entry module imports.
import { defineConfig } from 'vite';
import { basename, resolve } from 'node:path';

const shellDir = resolve(import.meta.dirname, 'web/src/shell') + '/';

// What the page's start needs goes with the document, which the shell hands over with the load. The
// style sheet goes into it: the window's first paint needs it, and as a file of its own it waited
// for the shell's GTK thread, busy drawing the window's first frame just when the web process asked.
// The entry's static imports become module scripts of the document: fetched with it, they are in
// the module map when the entry asks for them (a modulepreload link is fetched too, but the web
// view then fetches the import again), where before they were asked for only after the first paint.
const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function startInDocument() {
  return {
    name: 'tessary-start-in-document',
    apply: 'build',
    enforce: 'post',
    generateBundle(_, bundle) {
      for (const page of Object.values(bundle)) {
        if (page.type !== 'asset' || !page.fileName.endsWith('.html')) continue;
        let html = String(page.source);
        for (const sheet of Object.values(bundle)) {
          if (sheet.type !== 'asset' || !sheet.fileName.endsWith('.css')) continue;
          const link = html.match(new RegExp(`<link rel="stylesheet"[^>]*href="/${escapeRegExp(sheet.fileName)}"[^>]*>`));
          if (!link) continue;
          html = html.replace(link[0], () => `<style>${sheet.source}</style>`);
          delete bundle[sheet.fileName];
        }
        for (const entry of Object.values(bundle)) {
          if (entry.type !== 'chunk' || !entry.isEntry) continue;
          const tag = html.match(new RegExp(`<script type="module"[^>]*src="/${escapeRegExp(entry.fileName)}"[^>]*></script>`));
          if (!tag) continue;
          const imports = entry.imports.map((f) => `<script type="module" crossorigin src="/${f}"></script>\n    `).join('');
          html = html.replace(tag[0], () => imports + tag[0]);
        }
        page.source = html;
      }
    },
  };
}

export default defineConfig({
  root: resolve(import.meta.dirname, 'web'),
  base: '/',
  logLevel: 'warn',
  plugins: [startInDocument()],
  build: {
    outDir: process.env.TESSARY_WEB_OUT_DIR || resolve(import.meta.dirname, 'web/dist'),
    emptyOutDir: true,
    // The page runs under a CSP without 'unsafe-inline' scripts: nothing may be inlined into HTML,
    // so no preload polyfill. No preload helper for dynamic imports either: with it the web view
    // fetched each shell module twice at start, once for the helper's link and once for the import.
    modulePreload: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        // A shell module's chunk keeps its export names: tests import the chunk and call them.
        minifyInternalExports: false,
        manualChunks(id) {
          if (id.startsWith(shellDir)) return basename(id, '.js');
          return undefined;
        },
      },
    },
  },
});
