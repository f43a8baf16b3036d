// What the end-to-end tests share: the real program, a fresh user data folder per test file,
// the X display it runs on, the local stand-ins of the hosted services and the artefacts folder.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach } from 'node:test';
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

// Every program started in this file keeps its output in a log of its own under the artefacts
// folder; a failing test prints the tails of those still running or started during it.
const programLogs = { count: 0, live: new Set(), sinceTest: [] };
beforeEach(() => {
  programLogs.sinceTest = [];
});
afterEach((t) => {
  if (t.passed) return;
  for (const entry of new Set([...programLogs.live, ...programLogs.sinceTest])) {
    let tail = '';
    try {
      tail = readFileSync(entry.file, 'utf8').split('\n').slice(-40).join('\n');
    } catch {
      // nothing written
    }
    const state = entry.pid && !existsSync(`/proc/${entry.pid}`) ? ' (the program has ended)' : '';
    console.error(`--- ${entry.file}${state}, last lines:\n${tail}\n---`);
  }
});

// Drives the program through WebKitWebDriver with its own user data folder.
export async function startProgram(dataHome, extraEnv = {}, args = []) {
  const programs = join(artifacts, 'programs');
  mkdirSync(programs, { recursive: true });
  const entry = {
    file: join(programs, `${basename(process.argv[1] || 'test', '.test.mjs')}-${++programLogs.count}.log`),
    pid: null,
  };
  writeFileSync(entry.file, `${new Date().toISOString()} started for ${dataHome}\n`);
  programLogs.live.add(entry);
  programLogs.sinceTest.push(entry);
  // The program reports each promise rejection that nothing in the page handled; any fails the run.
  const driver = await Driver.start({
    env: { XDG_DATA_HOME: dataHome, LECTERN_REPORT_REJECTIONS: '1', ...extraEnv },
    logFile: entry.file,
  });
  const session = await driver.newSession(binary, args);
  entry.pid = Number((await x11('pgrep', '-P', String(driver.child.pid)).catch(() => '')).split('\n')[0]) || null;
  await session.waitUntil('return document.readyState === "complete" && !!window.__LECTERN_IPC__', 20000);
  return {
    driver,
    session,
    log: entry.file,
    async stop() {
      programLogs.live.delete(entry);
      // The program the driver started must not outlive the test, even when closing it hangs.
      const children = await x11('pgrep', '-P', String(driver.child.pid)).catch(() => '');
      await Promise.race([session.close(), sleep(10000)]);
      await driver.stop();
      for (const pid of children.split('\n').filter(Boolean)) {
        try {
          process.kill(Number(pid), 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await sleep(300);
      const rejections = driver
        .log()
        .split('\n')
        .filter((line) => line.startsWith('unhandled rejection in the page: '));
      if (rejections.length) throw new Error(`${rejections.length} unhandled rejection(s) in the page:\n${[...new Set(rejections)].slice(0, 10).join('\n')}`);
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
