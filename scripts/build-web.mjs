#!/usr/bin/env node
// Builds the page and embeds it into the program.
//
//   node scripts/build-web.mjs --vendor
//       copies the pinned renderers from node_modules into web/public/vendor with their manifest,
//       licences and README (run after changing their versions; the result is committed).
//   node scripts/build-web.mjs [--out-dir DIR] [--cpp FILE] [--resource NAME=PATH ...]
//       checks web/public/vendor against its manifest, runs the Vite build into DIR, and writes FILE:
//       a C++ source with every built file brotli-compressed, the 'sha256-…' CSP sources of the
//       scripts, and the named resources (configuration, icon) stored as they are.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync, existsSync, copyFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { brotliCompressSync, constants as zlib } from 'node:zlib';

const root = resolve(import.meta.dirname, '..');
const vendorDir = join(root, 'web/public/vendor');
const MANIFEST_SCHEMA = 'ts.web-renderers.v1';

const RENDERERS = [
  {
    name: 'marked',
    file: 'marked.min.js',
    source: 'node_modules/marked/lib/marked.umd.js',
    minify: true,
    license: 'node_modules/marked/LICENSE',
    licenseFile: 'licenses/marked.LICENSE.txt',
  },
  {
    name: 'dompurify',
    file: 'purify.min.js',
    source: 'node_modules/dompurify/dist/purify.min.js',
    minify: false,
    license: 'node_modules/dompurify/LICENSE',
    licenseFile: 'licenses/dompurify.LICENSE.txt',
  },
];

const sha256hex = (buf) => createHash('sha256').update(buf).digest('hex');
const sha256b64 = (buf) => createHash('sha256').update(buf).digest('base64');

function parseArgs(argv) {
  const args = { resources: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--vendor') args.vendor = true;
    else if (a === '--out-dir') args.outDir = resolve(argv[++i]);
    else if (a === '--cpp') args.cpp = resolve(argv[++i]);
    else if (a === '--resource') {
      const [name, path] = argv[++i].split('=');
      args.resources.push({ name, path: resolve(path) });
    } else throw new Error(`unknown argument ${a}`);
  }
  return args;
}

async function syncVendor() {
  const { minifySync } = await import('vite');
  mkdirSync(join(vendorDir, 'licenses'), { recursive: true });
  const libraries = [];
  for (const r of RENDERERS) {
    const pkg = JSON.parse(readFileSync(join(root, 'node_modules', r.name, 'package.json'), 'utf8'));
    let code = readFileSync(join(root, r.source), 'utf8');
    if (r.minify) {
      const banner = code.match(/^\/\*\*[\s\S]*?\*\//)[0];
      const out = minifySync(r.file, code, { compress: true, mangle: true, sourcemap: false });
      if (out.errors && out.errors.length) throw new Error(`minify ${r.file}: ${out.errors[0].message}`);
      code = `${banner}\n${out.code}`;
    }
    code = code.replace(/\n\/\/# sourceMappingURL=.*\s*$/, '\n');
    writeFileSync(join(vendorDir, r.file), code);
    copyFileSync(join(root, r.license), join(vendorDir, r.licenseFile));
    libraries.push({
      name: r.name,
      file: r.file,
      version: pkg.version,
      sha256: sha256hex(Buffer.from(code)),
      license: r.licenseFile,
    });
  }
  const manifest = { schema: MANIFEST_SCHEMA, libraries };
  writeFileSync(join(vendorDir, 'vendor-manifest.json'), JSON.stringify(manifest, null, 2) + '\n');
  writeFileSync(
    join(vendorDir, 'README.md'),
    [
      '# Renderers',
      '',
      'Loaded by the page as plain scripts before the application module:',
      '',
      ...libraries.map((l) => `- \`${l.file}\`: ${l.name} ${l.version} (licence: \`${l.license}\`)`),
      '',
      'marked turns the assistant\'s Markdown answers into HTML; DOMPurify sanitises that HTML before',
      'it reaches the page. Both are copied from the pinned npm packages by',
      '`node scripts/build-web.mjs --vendor`; `vendor-manifest.json` records each file\'s version and',
      'SHA-256, and every build checks the files against it.',
      '',
    ].join('\n'),
  );
  console.log(`vendor: ${libraries.map((l) => `${l.name} ${l.version}`).join(', ')}`);
}

function checkVendor() {
  const manifest = JSON.parse(readFileSync(join(vendorDir, 'vendor-manifest.json'), 'utf8'));
  if (manifest.schema !== MANIFEST_SCHEMA) throw new Error(`vendor manifest: schema is not ${MANIFEST_SCHEMA}`);
  for (const lib of manifest.libraries) {
    const pkg = JSON.parse(readFileSync(join(root, 'node_modules', lib.name, 'package.json'), 'utf8'));
    if (pkg.version !== lib.version) {
      throw new Error(`vendor ${lib.file}: manifest says ${lib.version}, node_modules has ${pkg.version}`);
    }
    if (sha256hex(readFileSync(join(vendorDir, lib.file))) !== lib.sha256) {
      throw new Error(`vendor ${lib.file}: SHA-256 differs from the manifest`);
    }
    if (!existsSync(join(vendorDir, lib.license))) throw new Error(`vendor ${lib.file}: licence missing`);
  }
}

function walk(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...walk(p));
    else out.push(p);
  }
  return out;
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.md': 'text/markdown; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
};
const mimeOf = (p) => MIME[(p.match(/\.[^./]+$/) || [''])[0].toLowerCase()] || 'application/octet-stream';

function cString(s) {
  return JSON.stringify(s); // ASCII paths and MIME types: JSON escapes are valid C++ escapes
}

function cBytes(buf) {
  const lines = [];
  for (let i = 0; i < buf.length; i += 24) {
    lines.push(Array.from(buf.subarray(i, i + 24), (b) => `${b}`).join(','));
  }
  return lines.join(',\n');
}

function writeIfChanged(file, text) {
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return false;
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
  return true;
}

function embed(outDir, cppFile, resources) {
  const files = walk(outDir).map((p) => '/' + relative(outDir, p).split(sep).join('/'));
  if (!files.includes('/index.html')) throw new Error('the page build produced no index.html');
  const arrays = [];
  const assets = [];
  const hashes = [];
  files.forEach((path, i) => {
    const raw = readFileSync(join(outDir, path));
    const packed = brotliCompressSync(raw, {
      params: {
        [zlib.BROTLI_PARAM_QUALITY]: 11,
        [zlib.BROTLI_PARAM_SIZE_HINT]: raw.length,
      },
    });
    arrays.push(`alignas(16) const unsigned char asset_${i}[] = {\n${cBytes(packed)}};`);
    assets.push(`    {${cString(path)}, ${cString(mimeOf(path))}, asset_${i}, sizeof(asset_${i}), ${raw.length}},`);
    const isScript = /\.m?js$/.test(path) && (path.startsWith('/assets/') || path.startsWith('/vendor/'));
    if (isScript) hashes.push(`    "'sha256-${sha256b64(raw)}'",`);
  });
  const resourceEntries = resources.map((r, i) => {
    const raw = readFileSync(r.path);
    arrays.push(`alignas(16) const unsigned char resource_${i}[] = {\n${cBytes(raw)}};`);
    return `    {${cString(r.name)}, {reinterpret_cast<const char*>(resource_${i}), sizeof(resource_${i})}},`;
  });
  const text = `// Generated by scripts/build-web.mjs from the page build: do not edit.
#include "app/embedded.h"

namespace ts::app {
namespace {
${arrays.join('\n')}

const shell::Asset kAssets[] = {
${assets.join('\n')}
};
const std::string_view kScriptHashes[] = {
${hashes.join('\n') || '    "",'}
};
const EmbeddedResource kResources[] = {
${resourceEntries.join('\n') || '    {"", {}},'}
};
}  // namespace

EmbeddedBundle embedded_bundle() {
  return EmbeddedBundle{
      std::span<const shell::Asset>(kAssets),
      std::span<const std::string_view>(kScriptHashes, ${hashes.length}),
      std::span<const EmbeddedResource>(kResources, ${resources.length}),
  };
}

}  // namespace ts::app
`;
  const changed = writeIfChanged(cppFile, text);
  console.log(`embedded ${files.length} files (${hashes.length} scripts hashed)${changed ? '' : ', unchanged'}`);
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (args.vendor) {
    await syncVendor();
    return;
  }
  checkVendor();
  const outDir = args.outDir || join(root, 'web/dist');
  process.env.TESSARY_WEB_OUT_DIR = outDir;
  const { build } = await import('vite');
  await build({ configFile: join(root, 'vite.config.js'), logLevel: 'warn' });
  if (args.cpp) embed(outDir, args.cpp, args.resources);
}

main().catch((e) => {
  console.error(`build-web: ${e.message || e}`);
  process.exit(1);
});
