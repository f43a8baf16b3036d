// Builds the page of tests/e2e/pages/alchemist, serves it over loopback with the app's own
// content-security policy (the one the build writes beside the page) and opens it in the
// engine's own small browser through WebKitWebDriver.
import { once } from 'node:events';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';

import { root } from '../harness.mjs';
import { Driver } from '../webdriver.mjs';

const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2' };

export function appPolicy() {
  const file = join(root, 'dist', 'content-security-policy.txt');
  if (!existsSync(file)) throw new Error('build the front end first (tools/build.sh writes dist/)');
  return readFileSync(file, 'utf8').trim();
}

export async function openAlchemistPage() {
  const out = mkdtempSync(join(tmpdir(), 'lectern-alchemist-page-'));
  const { build } = await import('vite');
  const react = (await import('@vitejs/plugin-react')).default;
  await build({
    configFile: false,
    logLevel: 'warn',
    root: join(root, 'tests/e2e/pages/alchemist'),
    base: '/',
    plugins: [react()],
    css: { postcss: root },
    build: { outDir: out, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8192 },
  });
  const policy = appPolicy();
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    const file = join(out, path === '/' ? 'index.html' : path);
    if (!file.startsWith(out) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream', 'Content-Security-Policy': policy });
    response.end(readFileSync(file));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const driver = await Driver.start();
  const session = await driver.newSession(BROWSER);
  await session.call('POST', '/window/rect', { width: 1440, height: 900 }).catch(() => undefined);
  await session.navigate(`http://127.0.0.1:${server.address().port}/`);
  await session.waitUntil('return document.readyState === "complete" && !!window.alchemistPage', 20000);
  return {
    session,
    policy,
    async close() {
      await session.close();
      await driver.stop();
      server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}
