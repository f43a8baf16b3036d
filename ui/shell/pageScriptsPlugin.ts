// Builds the scripts that the host injects into the page (the two halves of the native bridge)
// as self-contained classic scripts in the build output, which the asset embedder takes in with
// the rest; the host reads them from there and writes in the token and the depth bound.

import { fileURLToPath } from 'node:url';
import { build, type Plugin } from 'vite';

/** Output file of each injected script, by its entry module. */
export const PAGE_SCRIPTS: Record<string, string> = {
  'page-scripts/bridge-page.js': 'pageScripts/pageBridge.entry.ts',
  'page-scripts/bridge-world.js': 'pageScripts/bridgeWorld.entry.ts',
};

async function bundle(entry: string): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      write: false,
      minify: false,
      target: 'es2022',
      lib: { entry, formats: ['iife'], name: 'lecternPageScript', fileName: () => 'script.js' },
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  const results = Array.isArray(output) ? output : [output];
  for (const result of results) {
    if (!('output' in result)) continue;
    for (const chunk of result.output) if (chunk.type === 'chunk') return chunk.code;
  }
  throw new Error(`the page script ${entry} built to nothing`);
}

export function pageScriptsPlugin(): Plugin {
  return {
    name: 'lectern-page-scripts',
    apply: 'build',
    async generateBundle() {
      for (const [fileName, entry] of Object.entries(PAGE_SCRIPTS)) {
        const source = await bundle(fileURLToPath(new URL(entry, import.meta.url)));
        this.emitFile({ type: 'asset', fileName, source });
      }
    },
  };
}
