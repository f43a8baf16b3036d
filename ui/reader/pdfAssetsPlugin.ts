// Ships pdf.js's character maps, standard fonts, colour profiles and image decoders with the
// front end, so that CJK text, documents with non-embedded standard fonts and JPX/JBIG2 images
// render and extract correctly. In the build they are emitted under `pdfjs/`; the dev server
// serves the same paths straight from the package.

import { createRequire } from 'node:module';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, normalize, sep } from 'node:path';
import type { Plugin } from 'vite';

/** Folder of the build output (and URL path) that holds the copied files. */
export const PDF_ASSET_PREFIX = 'pdfjs';
const FOLDERS = ['cmaps', 'standard_fonts', 'wasm', 'iccs'] as const;

const CONTENT_TYPES: Record<string, string> = {
  '.bcmap': 'application/octet-stream',
  '.pfb': 'application/octet-stream',
  '.ttf': 'font/ttf',
  '.wasm': 'application/wasm',
  '.js': 'text/javascript',
  '.icc': 'application/vnd.iccprofile',
};

function packageRoot(): string {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve('pdfjs-dist/package.json'));
}

function listFiles(folder: string): string[] {
  if (!existsSync(folder)) return [];
  return readdirSync(folder).filter((name) => statSync(join(folder, name)).isFile());
}

export function pdfAssetsPlugin(): Plugin {
  let root = '';
  return {
    name: 'lectern-pdfjs-assets',
    configResolved() {
      root = packageRoot();
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const url = (req.url ?? '').split('?')[0];
        const prefix = `/${PDF_ASSET_PREFIX}/`;
        if (!url.startsWith(prefix)) return next();
        const relative = normalize(decodeURIComponent(url.slice(prefix.length)));
        const [folder] = relative.split(sep);
        if (!(FOLDERS as readonly string[]).includes(folder) || relative.includes('..')) return next();
        const file = join(root, relative);
        if (!existsSync(file) || !statSync(file).isFile()) return next();
        const ext = file.slice(file.lastIndexOf('.'));
        res.setHeader('Content-Type', CONTENT_TYPES[ext] ?? 'application/octet-stream');
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const folder of FOLDERS) {
        for (const name of listFiles(join(root, folder))) {
          this.emitFile({
            type: 'asset',
            fileName: `${PDF_ASSET_PREFIX}/${folder}/${name}`,
            source: readFileSync(join(root, folder, name)),
          });
        }
      }
    },
  };
}
