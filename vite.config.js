// Builds the page in web/ into hashed assets. Each shell module under web/src/shell/ becomes a chunk
// of its own (the page imports them with its bridge; tests load them one by one), whatever the
// page's own entry module imports.
import { defineConfig } from 'vite';
import { basename, resolve } from 'node:path';

const shellDir = resolve(import.meta.dirname, 'web/src/shell') + '/';

export default defineConfig({
  root: resolve(import.meta.dirname, 'web'),
  base: '/',
  logLevel: 'warn',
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
