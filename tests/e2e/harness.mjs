// What the end-to-end tests share: the real program, a fresh user data folder per test file,
// the X display it runs on, the local stand-ins of the hosted services and the artefacts folder.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { appendFileSync, mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { Driver } from './webdriver.mjs';

const run = promisify(execFile);
export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const binary = process.env.LECTERN_BINARY || join(root, 'build', 'lectern');
export const artifacts = process.env.LECTERN_ARTIFACTS || join(root, 'test-artifacts');
mkdirSync(artifacts, { recursive: true });

// The front end's default build settings point here.
export const services = {
  auth: 'http://127.0.0.1:8921',
  backend: 'http://127.0.0.1:8922',
};
export const demo = { email: 'reader@lectern.local', password: 'lectern-demo' };

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freshDataHome(name) {
  return mkdtempSync(join(tmpdir(), `lectern-e2e-${name}-`));
}

export function appDataFolder(dataHome) {
  return join(dataHome, 'com.vantrel.archive');
}

// Drives the program through WebKitWebDriver with its own user data folder.
export async function startProgram(dataHome, extraEnv = {}, args = []) {
  const driver = await Driver.start({ env: { XDG_DATA_HOME: dataHome, ...extraEnv } });
  const session = await driver.newSession(binary, args);
  await session.waitUntil('return document.readyState === "complete" && !!window.__LECTERN_IPC__', 20000);
  return {
    driver,
    session,
    async stop() {
      // The program the driver started must not outlive the test, even when closing it hangs.
      const children = await x11('pgrep', '-P', String(driver.child.pid)).catch(() => '');
      await Promise.race([session.close(), sleep(10000)]);
      await driver.stop();
      // With LECTERN_CONSOLE set the page's console reaches the driver's output; keep it.
      if (process.env.LECTERN_CONSOLE) appendFileSync(join(artifacts, `console-${basename(dataHome)}.log`), driver.log());
      for (const pid of children.split('\n').filter(Boolean)) {
        try {
          process.kill(Number(pid), 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await sleep(300);
    },
  };
}

// Starts the program directly (no driver), for exit codes and standard streams.
export function launchProgram(dataHome, args = [], extraEnv = {}) {
  const child = spawn(binary, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const output = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => (output.stdout += d));
  child.stderr.on('data', (d) => (output.stderr += d));
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal, ...output }));
  return { child, output, exited };
}

export async function x11(command, ...args) {
  const { stdout } = await run(command, args, { env: process.env });
  return stdout.trim();
}

// The X window id of the program's window, once it is mapped.
export async function findWindow(title = 'Lectern', timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const ids = (await x11('xdotool', 'search', '--onlyvisible', '--name', `^${title}$`)).split('\n').filter(Boolean);
      if (ids.length) return ids[ids.length - 1];
    } catch {
      // not mapped yet
    }
    await sleep(100);
  }
  throw new Error(`no visible window titled ${title}`);
}

export async function rootScreenshot(name) {
  const file = join(artifacts, `${name}.png`);
  await x11('import', '-window', 'root', file);
  return file;
}

export async function controlServices(body, target = services.auth) {
  const response = await fetch(`${target}/__control${body === 'reset' ? '/reset' : ''}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: body === 'reset' ? '{}' : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`control ${JSON.stringify(body)} answered ${response.status}`);
}
