/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { pdfAssetsPlugin } from './ui/reader/pdfAssetsPlugin';
import { contentPolicyPlugin } from './ui/shell/contentPolicyPlugin';
import { pageScriptsPlugin } from './ui/shell/pageScriptsPlugin';

// Build settings of the front end (the hosted services' addresses, the web-font sheet) come from
// LECTERN_* variables at build time; ui/shell/buildSettings.ts holds their defaults, which point
// at the local stand-ins in tools/dev-services.
export default defineConfig({
  root: 'ui',
  base: '/',
  publicDir: 'public',
  envPrefix: 'LECTERN_',
  plugins: [react(), pdfAssetsPlugin(), contentPolicyPlugin(), pageScriptsPlugin()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 4096,
  },
  test: {
    root: '.',
    include: ['ui/**/*.test.{ts,tsx}', 'tools/**/*.test.{ts,mjs}'],
    environment: 'jsdom',
    globals: true,
    setupFiles: ['ui/test/setup.ts'],
  },
});
