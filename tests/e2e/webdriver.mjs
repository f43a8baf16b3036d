// A small W3C WebDriver client for WebKitWebDriver, enough to drive the real program.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { appendFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { promisify } from 'node:util';

const run = promisify(execFile);

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  return port;
}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = await response.json();
  if (!response.ok) {
    const error = new Error(`WebDriver ${method} ${path}: ${JSON.stringify(reply.value).slice(0, 500)}`);
    error.webdriver = reply.value;
    throw error;
  }
  return reply.value;
}

export class Driver {
  // logFile: the driver's and the program's standard output and error (the program inherits the
  // driver's) are also written there as they come, so they outlive a test that dies.
  static async start({ env = {}, logFile = null } = {}) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], {
      env: { ...process.env, ...env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let log = '';
    const keep = (d) => {
      log += d;
      if (logFile) appendFileSync(logFile, d);
    };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 100; i++) {
      try {
        await fetch(base + '/status');
        return new Driver(child, base, () => log);
      } catch {
        await new Promise((r) => setTimeout(r, 50));
      }
    }
    child.kill();
    throw new Error('WebKitWebDriver did not start: ' + log);
  }

  constructor(child, base, log) {
    this.child = child;
    this.base = base;
    this.log = log;
  }

  async newSession(binary, args = []) {
    const value = await request(this.base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } } },
    });
    return new Session(this.base, value.sessionId, this);
  }

  async stop() {
    this.child.kill();
    await once(this.child, 'exit').catch(() => undefined);
  }
}

export class Session {
  constructor(base, id, driver = null) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }
  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }
  url() {
    return this.call('GET', '/url');
  }
  navigate(url) {
    return this.call('POST', '/url', { url });
  }
  execute(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }
  executeAsync(script, ...args) {
    return this.call('POST', '/execute/async', { script, args });
  }
  // Runs an async function body in the page and returns its result (or throws its error text).
  async evaluate(body, ...args) {
    const result = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`,
      ...args,
    );
    if (!result.ok) {
      const error = new Error(result.error);
      error.pageError = result.error;
      throw error;
    }
    return result.value;
  }
  // Calls a native command through the page's own bridge; resolves {ok, value} or {ok:false, error}.
  invoke(command, args) {
    return this.executeAsync(
      `const done = arguments[2];
       window.__LECTERN_IPC__.invoke(arguments[0], arguments[1])
         .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      command,
      args,
    );
  }
  async find(css) {
    const value = await this.call('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }
  async findAll(css) {
    const value = await this.call('POST', '/elements', { using: 'css selector', value: css });
    return value.map((v) => v[ELEMENT]);
  }
  async waitFor(css, timeoutMs = 15000) {
    const deadline = Date.now() + timeoutMs;
    let last;
    while (Date.now() < deadline) {
      try {
        return await this.find(css);
      } catch (error) {
        last = error;
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    throw new Error(`timed out waiting for ${css}: ${last && last.message}`);
  }
  // Waits until the page script returns a truthy value.
  async waitUntil(script, timeoutMs = 15000, ...args) {
    const deadline = Date.now() + timeoutMs;
    let value;
    while (Date.now() < deadline) {
      value = await this.execute(script, ...args);
      if (value) return value;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`timed out waiting until: ${script}`);
  }
  // Clicks as a reader aims: at the element once it has stopped moving (an entrance or a slide
  // still running would move it between the driver's aim and the press).
  async click(element) {
    await this.settle(element);
    return this.call('POST', `/element/${element}/click`, {});
  }
  // Waits, at most 3 s, until the element's box is the same over two frames.
  async settle(element) {
    await this.executeAsync(
      `const [el, done] = arguments;
       let last = '';
       let still = 0;
       const step = () => {
         if (!el.isConnected) return done(false);
         const r = el.getBoundingClientRect();
         const box = [r.x, r.y, r.width, r.height].join();
         still = box === last ? still + 1 : 0;
         last = box;
         if (still >= 2) return done(true);
         requestAnimationFrame(step);
       };
       requestAnimationFrame(step);
       setTimeout(() => done(true), 3000); // frames may not come (a window being remapped)`,
      { [ELEMENT]: element },
    ).catch(() => undefined); // a stale element: the click itself reports it
  }
  type(element, text) {
    return this.call('POST', `/element/${element}/value`, { text });
  }
  clear(element) {
    return this.call('POST', `/element/${element}/clear`, {});
  }
  text(element) {
    return this.call('GET', `/element/${element}/text`);
  }
  // The X server's picture of the program's window: what a person sees, and it answers in either
  // drawing path (the engine's own snapshot never answers without accelerated compositing). The
  // engine's snapshot stays the fallback where there is no window to take (no X server).
  async screenshot(file) {
    const window = await this.windowId().catch(() => null);
    if (window) {
      await run('import', ['-window', window, `png:${file}`], { env: process.env, timeout: 20000 });
      return;
    }
    const { writeFile } = await import('node:fs/promises');
    const data = await this.call('GET', '/screenshot');
    await writeFile(file, Buffer.from(data, 'base64'));
  }
  // The X window id of the program the driver started: its visible top-level window.
  async windowId() {
    if (!this.driver || !process.env.DISPLAY) return null;
    const { stdout: children } = await run('pgrep', ['-P', String(this.driver.child.pid)]).catch(() => ({ stdout: '' }));
    for (const pid of children.split('\n').filter(Boolean)) {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', pid], { env: process.env }).catch(() => ({ stdout: '' }));
      const ids = stdout.split('\n').filter(Boolean);
      if (ids.length) return ids[ids.length - 1];
    }
    return null;
  }
  windowRect() {
    return this.call('GET', '/window/rect');
  }
  title() {
    return this.call('GET', '/title');
  }
  async close() {
    await request(this.base, 'DELETE', `/session/${this.id}`).catch(() => undefined);
  }
}
