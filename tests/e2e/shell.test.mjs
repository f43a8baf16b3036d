// The native host in a real window: geometry and frame, the bridge, the page's permissions,
// local storage across restarts and the exit code when the window closes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appDataFolder, findWindow, freshDataHome, launchProgram, rootScreenshot, sleep, startProgram, x11 } from './harness.mjs';

describe('native host', () => {
  const dataHome = freshDataHome('shell');
  let program;

  before(async () => {
    program = await startProgram(dataHome);
  });
  after(async () => {
    await program?.stop();
  });

  test('the window opens 1440 by 900, undecorated, titled Lectern', async () => {
    const id = await findWindow('Lectern');
    const geometry = await x11('xdotool', 'getwindowgeometry', id);
    assert.match(geometry, /Geometry: 1440x900/);
    const hints = await x11('xprop', '-id', id, '_MOTIF_WM_HINTS');
    // flags 2 = decorations given; decorations 0 = none
    assert.match(hints, /= 0x2, 0x0, 0x0/);
    assert.equal(await program.session.title(), 'Lectern');
    await rootScreenshot('shell-window');
  });

  test('greet answers through the real bridge and unknown names are rejected', async () => {
    const greeting = await program.session.invoke('greet', { name: 'Ada' });
    assert.equal(greeting.ok, true);
    assert.match(greeting.value, /^Hello, Ada! /);
    const missing = await program.session.invoke('greet', {});
    assert.deepEqual(missing, {
      ok: false,
      error: 'invalid args `name` for command `greet`: command greet missing required key name',
    });
    assert.deepEqual(await program.session.invoke('Greet', { name: 'x' }), { ok: false, error: 'Command Greet not found' });
    const bytes = await program.session.executeAsync(`const done = arguments[0];
      window.__LECTERN_IPC__.invoke('greet', new Uint8Array([1, 2])).then((v) => done({ ok: true, v }), (e) => done({ ok: false, e }));`);
    assert.deepEqual(bytes, {
      ok: false,
      e: 'invalid args `name` for command `greet`: command greet expected a value for key name but the IPC call used a bytes payload',
    });
  });

  test('plugin calls outside the allow table are rejected with the ACL text', async () => {
    assert.deepEqual(await program.session.invoke('plugin:window|set_title', { label: 'main', value: 'x' }), {
      ok: false,
      error: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await program.session.invoke('plugin:fs|scope-app-index', {}), {
      ok: false,
      error: 'Command scope-app-index not found',
    });
    assert.deepEqual(await program.session.invoke('plugin:opener|open_url', { url: 'ftp://example.org/' }), {
      ok: false,
      error: 'Not allowed to open url ftp://example.org/',
    });
    assert.deepEqual(await program.session.invoke('plugin:app|identifier', {}), { ok: true, value: 'com.vantrel.archive' });
    assert.deepEqual(await program.session.invoke('plugin:app|version', {}), { ok: true, value: '0.1.0' });
  });

  test('the bridge token is only in the main frame, and the view stays on its own origin', async () => {
    const fromFrame = await program.session.executeAsync(`const done = arguments[0];
      const frame = document.createElement('iframe');
      frame.srcdoc = '<p>x</p>';
      frame.onload = () => { done({ hasBridge: !!frame.contentWindow.__LECTERN_IPC__ }); frame.remove(); };
      document.body.appendChild(frame);`);
    assert.equal(fromFrame.hasBridge, false);
    // The native channel lives in the bridge's own script world: the page's world has none.
    assert.equal(await program.session.execute('return typeof window.webkit?.messageHandlers?.lectern;'), 'undefined');
    await program.session.execute('location.href = "https://example.org/"; return 1;');
    await sleep(500);
    assert.match(await program.session.url(), /^app:\/\/lectern\//);
  });

  test('local storage survives a restart and the app-data folder is owner-only', async () => {
    await program.session.execute('localStorage.setItem("e2e-probe", "kept"); return 1;');
    await program.stop();
    program = await startProgram(dataHome);
    assert.equal(await program.session.execute('return localStorage.getItem("e2e-probe");'), 'kept');
    const { statSync } = await import('node:fs');
    assert.equal(statSync(appDataFolder(dataHome)).mode & 0o777, 0o700);
    assert.ok(existsSync(join(appDataFolder(dataHome), 'library.db')));
  });
});

// A stand-in browser made the desktop's default for web and ftp links (through the desktop's own
// application settings, in the test's data and configuration folders): it writes each address it
// is started with to `record`. Returns the environment that makes it the default.
function standInBrowser(dataHome, record) {
  const program = join(dataHome, 'stand-in-browser');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
  const schemes = ['http', 'https', 'ftp'].map((scheme) => `x-scheme-handler/${scheme}`);
  mkdirSync(join(dataHome, 'applications'), { recursive: true });
  writeFileSync(
    join(dataHome, 'applications', 'stand-in-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=${program} %u\nNoDisplay=true\nMimeType=${schemes.join(';')};\n`,
  );
  const config = join(dataHome, 'config');
  mkdirSync(config, { recursive: true });
  writeFileSync(join(config, 'mimeapps.list'), `[Default Applications]\n${schemes.map((type) => `${type}=stand-in-browser.desktop`).join('\n')}\n`);
  return { XDG_CONFIG_HOME: config };
}

describe('links that ask for a new window', () => {
  test('go to the system browser and the view stays where it was', async () => {
    const dataHome = freshDataHome('opener');
    const record = join(dataHome, 'opened.txt');
    const program = await startProgram(dataHome, standInBrowser(dataHome, record));
    try {
      const { session } = program;
      const before = await session.url();
      await session.execute(`for (const [id, href] of [['web', 'https://example.org/signup'], ['ftp', 'ftp://example.org/x']]) {
        const a = document.createElement('a'); a.id = 'probe-' + id; a.href = href; a.target = '_blank'; a.textContent = id;
        a.style.cssText = 'position:fixed;top:' + (id === 'web' ? 100 : 140) + 'px;left:10px;z-index:99999';
        document.body.appendChild(a);
      } return 1;`);
      await session.click(await session.find('#probe-web'));
      await session.click(await session.find('#probe-ftp'));
      for (let i = 0; i < 50 && !existsSync(record); i++) await sleep(100);
      await sleep(300);
      assert.deepEqual(readFileSync(record, 'utf8').trim().split('\n'), ['https://example.org/signup']);
      assert.equal(await session.url(), before);
    } finally {
      await program.stop();
    }
  });
});

describe("a link of the program's scheme on the command line", () => {
  const link = 'lectern://auth#access_token=a&refresh_token=b';
  for (const [name, args, expected] of [
    ['alone becomes the current link', [link], [link]],
    ['with a second argument is ignored', [link, 'second'], null],
    ['of another scheme is ignored', ['https://example.org/'], null],
  ]) {
    test(name, async () => {
      const program = await startProgram(freshDataHome('deep-link'), {}, args);
      try {
        assert.deepEqual(await program.session.invoke('plugin:deep-link|get_current', {}), { ok: true, value: expected });
      } finally {
        await program.stop();
      }
    });
  }
});

describe('process lifetime', () => {
  test('closing the window ends the process with exit code 0', async () => {
    const dataHome = freshDataHome('exit');
    const program = launchProgram(dataHome);
    const id = await findWindow('Lectern');
    await sleep(1500);
    await x11('wmctrl', '-i', '-c', id);
    const result = await Promise.race([program.exited, sleep(15000).then(() => ({ code: 'timeout' }))]);
    if (result.code === 'timeout') program.child.kill('SIGKILL');
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stdout, /Database path: .*com\.vantrel\.archive\/library\.db/);
  });

  test('a database set-up failure is fatal with exit code 101', async () => {
    const dataHome = freshDataHome('fatal');
    const { writeFileSync } = await import('node:fs');
    writeFileSync(join(dataHome, 'com.vantrel.archive'), 'a file where the folder should be');
    const program = launchProgram(dataHome);
    const result = await Promise.race([program.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
    if (result.code === 'timeout') program.child.kill('SIGKILL');
    assert.equal(result.code, 101);
    assert.match(result.stderr, /failed to create app data dir: /);
  });

  for (const [kind, make, text, still] of [
    ['a folder', (path) => mkdirSync(path), /library\.db is a folder, not a database file/, 'isDirectory'],
    ['a named pipe', (path) => execFileSync('mkfifo', [path]), /library\.db is a named pipe, not a database file/, 'isFIFO'],
  ]) {
    test(`a library file that is ${kind} is reported at once and left alone`, async () => {
      const dataHome = freshDataHome('unusable');
      const folder = appDataFolder(dataHome);
      mkdirSync(folder, { recursive: true });
      make(join(folder, 'library.db'));
      const program = launchProgram(dataHome);
      // The pool's time-out is 30 s: a report well before it did not wait for connections.
      const result = await Promise.race([program.exited, sleep(20000).then(() => ({ code: 'timeout' }))]);
      if (result.code === 'timeout') program.child.kill('SIGKILL');
      assert.equal(result.code, 101, result.stderr);
      assert.match(result.stderr, /^unusable database file: /m);
      assert.match(result.stderr, text);
      assert.ok(lstatSync(join(folder, 'library.db'))[still]());
      assert.deepEqual(
        readdirSync(folder).filter((name) => name.startsWith('library.db')),
        ['library.db'],
      );
    });
  }
});
