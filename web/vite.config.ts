// Builds the page into the layout the program packs: index.html, assets/app.js with hashed chunks
// (one bootstrap-<view>- chunk per view), fonts/ with the three fonts under fixed names.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const here = dirname(fileURLToPath(import.meta.url));
const fonts: Record<string, string> = {
  'inter-regular.woff2': 'node_modules/inter-ui/variable/InterVariable.woff2',
  'inter-italic.woff2': 'node_modules/inter-ui/variable/InterVariable-Italic.woff2',
  'commit-mono.woff2': 'node_modules/@fontsource/commit-mono/files/commit-mono-latin-400-normal.woff2',
};
// The status-code table the native side also names codes from (name, value, description).
const statusCodeSource = join(here, '../node_modules/node-opcua-status-code/source/_generated_status_codes.ts');
const statusCodeModule = 'virtual:zenk-status-codes';
// The test files that wrap a module with vi.mock.
const ownModules = ['tests/components/events-pane.test.tsx', 'tests/components/node-edit-dialog.test.tsx'];

function embeddedFonts(): Plugin {
  return {
    name: 'zenk-embedded-fonts',
    apply: 'build',
    generateBundle() {
      for (const [name, path] of Object.entries(fonts))
        this.emitFile({ type: 'asset', fileName: `fonts/${name}`, source: readFileSync(join(here, path)) });
    },
  };
}

// The @font-face rules go in after Vite's own processing: it would try to bundle their zenk-resource: URLs.
const fontFaces = [
  '@font-face { font-family: "Inter"; src: url("zenk-resource://app/fonts/inter-regular.woff2") format("woff2"); font-style: normal; font-weight: 100 900; font-display: block; }',
  '@font-face { font-family: "Inter"; src: url("zenk-resource://app/fonts/inter-italic.woff2") format("woff2"); font-style: italic; font-weight: 100 900; font-display: block; }',
  '@font-face { font-family: "Commit Mono"; src: url("zenk-resource://app/fonts/commit-mono.woff2") format("woff2"); font-style: normal; font-weight: 400; font-display: block; }',
].join('\n');

function fontFaceRules(): Plugin {
  return {
    name: 'zenk-font-faces',
    transformIndexHtml: {
      order: 'post',
      handler: () => [{ tag: 'style', children: `\n${fontFaces}\n`, injectTo: 'head' }],
    },
  };
}

// The program serves modules by their last path segment and preloads the main view's bootstrap module at
// zenk-orvel://app/<name>: with the entry beside the document, the main view's import meets that preload.
function entryBesideDocument(): Plugin {
  return {
    name: 'zenk-entry-beside-document',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html) {
        const local = 'src="./assets/app.js"';
        if (!html.includes(local)) throw new Error('index.html: the entry module script is missing');
        return html.replace(local, 'src="./app.js"');
      },
    },
  };
}

function statusCodes(): Plugin {
  return {
    name: 'zenk-status-codes',
    resolveId: (id) => (id === statusCodeModule ? `\0${statusCodeModule}` : null),
    load(id) {
      if (id !== `\0${statusCodeModule}`) return null;
      const text = readFileSync(statusCodeSource, 'utf8');
      const entry = /name:\s*"(\w+)",\s*value:\s*(0x[0-9a-fA-F]+),\s*description:\s*"((?:[^"\\]|\\.)*)"/g;
      const rows: [number, string, string][] = [];
      for (const m of text.matchAll(entry)) rows.push([Number(m[2]), m[1], JSON.parse(`"${m[3]}"`)]);
      if (rows.length < 200) throw new Error(`status-code table: only ${rows.length} codes read`);
      return `export default ${JSON.stringify(rows)};`;
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), statusCodes(), embeddedFonts(), fontFaceRules(), entryBesideDocument()],
  build: {
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/app.js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
      },
    },
  },
  test: {
    // Component tests (*.test.tsx) run in jsdom: each such file opens with `// @vitest-environment jsdom`.
    environment: 'node',
    maxWorkers: 2,
    isolate: false,
    // A file that wraps a module with vi.mock gets modules of its own: in a shared worker, a file before it may have
    // loaded the module unwrapped, and what the wrapper counts would stay zero.
    projects: [
      { extends: true, test: { name: 'page', include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'], exclude: ownModules } },
      { extends: true, test: { name: 'own-modules', include: ownModules, isolate: true } },
    ],
    // Limits that only catch a hang; see tests/limits.ts.
    setupFiles: ['tests/limits.ts'],
    // What a passing test logged (React's act and flushSync warnings) would bury a failure in CI's printed lines.
    silent: 'passed-only',
    testTimeout: 180_000,
  },
});
