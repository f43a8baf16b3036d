// The library and reader commands through the real program's bridge, and the database file
// they leave in the app-data folder.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { appDataFolder, freshDataHome, startProgram } from './harness.mjs';

describe('native commands through the bridge', () => {
  const dataHome = freshDataHome('commands');
  const books = join(dataHome, 'books');
  let program;
  let invoke;

  before(async () => {
    mkdirSync(books);
    program = await startProgram(dataHome);
    invoke = (command, args) => program.session.invoke(command, args);
  });
  // The reads serve the library's books only: a file a test reads is stored as a book first.
  let stored = 0;
  const addToLibrary = async (path) => {
    const book = {
      id: `stored-${++stored}`,
      title: 'Stored',
      author: null,
      path,
      cover: null,
      format: 'bin',
      size: 0,
      added_at: 0,
      current_page: 0,
      total_pages: 0,
    };
    const added = await invoke('add_book', { book });
    assert.equal(added.ok, true, added.error);
    return book.id;
  };
  after(async () => {
    await program?.stop();
  });

  test('a book goes through scan, add, list, read, progress and delete', async () => {
    // Every byte value, so that the base64 round trip is checked exactly.
    const bytes = Buffer.alloc(70000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
    const path = join(books, 'Übung Nr. 1.PDF');
    writeFileSync(path, bytes);

    const scanned = await invoke('scan_book', { path });
    assert.equal(scanned.ok, true, scanned.error);
    assert.equal(scanned.value.title, 'Übung Nr. 1.PDF');
    assert.equal(scanned.value.format, 'PDF');
    assert.equal(scanned.value.size, bytes.length);
    assert.match(scanned.value.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    const added = await invoke('add_book', { book: scanned.value });
    assert.deepEqual(added, { ok: true, value: scanned.value });
    const duplicate = await invoke('add_book', { book: scanned.value });
    assert.equal(duplicate.ok, false);

    const listed = await invoke('get_library', {});
    assert.deepEqual(
      listed.value.map((b) => b.id),
      [scanned.value.id],
    );

    const content = await invoke('read_book_content', { path });
    assert.equal(content.ok, true);
    assert.deepEqual(Buffer.from(content.value, 'base64'), bytes);

    assert.deepEqual(await invoke('update_progress', { id: scanned.value.id, currentPage: 4, totalPages: 9 }), {
      ok: true,
      value: null,
    });
    const progressed = await invoke('get_library', {});
    assert.equal(progressed.value[0].current_page, 4);
    assert.equal(progressed.value[0].total_pages, 9);
    const tooBig = await invoke('update_progress', { id: scanned.value.id, currentPage: 2147483648, totalPages: 9 });
    assert.deepEqual(tooBig, {
      ok: false,
      error: 'invalid args `currentPage` for command `update_progress`: invalid value: integer `2147483648`, expected i32',
    });

    assert.deepEqual(await invoke('delete_book', { id: scanned.value.id }), { ok: true, value: null });
    assert.deepEqual((await invoke('get_library', {})).value, []);
  });

  test('a folder, a missing file, a file outside the library and a bad book are refused with clear texts', async () => {
    const outside = join(books, 'canary.txt');
    writeFileSync(outside, 'secret');
    for (const path of [outside, '/etc/passwd'])
      for (const cmd of ['read_book_content', 'read_book_bytes'])
        assert.deepEqual(await invoke(cmd, { path }), { ok: false, error: `Not a book of the library: ${path}` });
    const ids = [await addToLibrary(books), await addToLibrary(join(books, 'gone.pdf'))];
    const folder = await invoke('read_book_content', { path: books });
    assert.equal(folder.ok, false);
    assert.match(folder.error, /directory/i);
    const scannedFolder = await invoke('scan_book', { path: books });
    assert.equal(scannedFolder.ok, false);
    const missing = await invoke('read_book_content', { path: join(books, 'gone.pdf') });
    assert.equal(missing.ok, false);
    assert.match(missing.error, /No such file or directory/);
    const bad = await invoke('add_book', { book: { id: 'x' } });
    assert.deepEqual(bad, { ok: false, error: 'invalid args `book` for command `add_book`: missing field `title`' });
    for (const id of ids) await invoke('delete_book', { id });
  });

  test("a book's bytes reach the page as they are, empty or large, and only the app's own page gets them", async () => {
    const files = { empty: Buffer.alloc(0), small: Buffer.from([0, 255, 10]), large: randomBytes(6 * 1024 * 1024 + 1) };
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(books, `${name}.bin`), bytes);
    const ids = [];
    for (const name of Object.keys(files)) ids.push(await addToLibrary(join(books, `${name}.bin`)));
    const seen = await program.session.evaluate(
      `const out = {};
       for (const name of args[0]) {
         const bytes = await window.__LECTERN_IPC__.invoke('read_book_bytes', { path: args[1] + '/' + name + '.bin' });
         let sum = 0;
         for (let i = 0; i < bytes.length; i++) sum = (sum * 31 + bytes[i]) >>> 0;
         out[name] = { kind: Object.prototype.toString.call(bytes), length: bytes.length, sum };
       }
       return out;`,
      Object.keys(files),
      books,
    );
    for (const [name, bytes] of Object.entries(files)) {
      let sum = 0;
      for (const byte of bytes) sum = (sum * 31 + byte) >>> 0;
      assert.deepEqual(seen[name], { kind: '[object Uint8Array]', length: bytes.length, sum }, name);
    }
    // Around the bridge, without its token: from the page itself and from a frame in it.
    const refused = await program.session.evaluate(
      `const path = args[0];
       const frame = document.createElement('iframe');
       frame.srcdoc = '<p>book</p>';
       document.body.append(frame);
       await new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
       const answers = [];
       for (const channel of [window.webkit?.messageHandlers?.lectern, frame.contentWindow.webkit?.messageHandlers?.lectern]) {
         if (!channel) { answers.push('no channel'); continue; }
         for (const cmd of ['read_book_bytes', 'release_memory'])
           answers.push(await channel.postMessage({ cmd, token: '0'.repeat(32), args: { path } }).then(() => 'resolved', (error) => error.message));
       }
       frame.remove();
       return answers;`,
      join(books, 'small.bin'),
    );
    // The channel lives in the bridge's own script world, out of reach of the page and its frames.
    assert.deepEqual(refused, ['no channel', 'no channel']);
    assert.deepEqual(await invoke('release_memory', {}), { ok: true, value: null });
    for (const id of ids) await invoke('delete_book', { id });
  });

  test("a page script cannot deliver or take another call's large reply, and concurrent replies each get their own bytes", async () => {
    const count = 20;
    const size = 5 * 1024 * 1024;
    const sums = [];
    for (let i = 0; i < count; i++) {
      const bytes = randomBytes(size);
      writeFileSync(join(books, `concurrent-${i}.bin`), bytes);
      await addToLibrary(join(books, `concurrent-${i}.bin`));
      let sum = 0;
      for (let j = 0; j < bytes.length; j += 97) sum = (sum * 31 + bytes[j]) >>> 0;
      sums.push(sum);
    }
    const seen = await program.session.evaluate(
      `const [folder, count] = args;
       const ipc = window.__LECTERN_IPC__;
       const forged = new Uint8Array([1, 2, 3, 4, 5, 6]);
       // Everything a script of the page could try: the old delivery method, the registration
       // name, a receiver of its own, ids counted up and keys of the reply's form.
       const tries = [];
       const attempt = (label, run) => { try { run(); tries.push(label + ': ran'); } catch (error) { tries.push(label + ': ' + error.name); } };
       const flood = () => {
         for (let id = 0; id < 200; id++) {
           attempt('deliverLarge', () => ipc.deliverLarge(String(id), forged));
           attempt('receiver', () => window.__LECTERN_RECEIVER__(() => {}));
         }
       };
       flood();
       const calls = [];
       for (let i = 0; i < count; i++) {
         calls.push(ipc.invoke('read_book_bytes', { path: folder + '/concurrent-' + i + '.bin' }));
         flood();
       }
       const results = await Promise.all(calls.map((call) => call.then((bytes) => {
         let sum = 0;
         for (let j = 0; j < bytes.length; j += 97) sum = (sum * 31 + bytes[j]) >>> 0;
         return { length: bytes.length, sum };
       }, (error) => ({ error: String(error) }))));
       return {
         results,
         // The app claimed the memory notices as it started: a later claim is refused.
         claimed: ipc.claimMemoryPressure(() => {}),
         tries: [...new Set(tries)],
         names: Object.getOwnPropertyNames(window).filter((name) => /lectern/i.test(name)),
         methods: Object.keys(ipc).sort(),
       };`,
      books,
      count,
    );
    assert.deepEqual(
      seen.results,
      sums.map((sum) => ({ length: size, sum })),
    );
    assert.deepEqual(seen.tries.sort(), ['deliverLarge: TypeError', 'receiver: TypeError']);
    assert.deepEqual(seen.names, ['__LECTERN_IPC__']);
    assert.equal(seen.claimed, false);
    assert.deepEqual(seen.methods, ['addListener', 'claimMemoryPressure', 'emit', 'invoke', 'removeListener']);
  });

  test('the story companions keep their caches', async () => {
    assert.deepEqual(await invoke('get_archivist_cache', { bookId: 'b1' }), { ok: true, value: null });
    await invoke('save_archivist_cache', { bookId: 'b1', archiveJson: '{"v":1}' });
    await invoke('save_archivist_cache', { bookId: 'b1', archiveJson: '{"v":2}' });
    assert.deepEqual(await invoke('get_archivist_cache', { bookId: 'b1' }), { ok: true, value: '{"v":2}' });
    await invoke('save_cartographer_cache', { contextHash: 'h', graphData: '[1]' });
    assert.deepEqual(await invoke('get_cartographer_cache', { hash: 'h' }), { ok: true, value: '[1]' });
  });

  test('library.db lies in the app-data folder with its tables and four migrations applied', () => {
    const file = join(appDataFolder(dataHome), 'library.db');
    const sql = (query) => execFileSync('sqlite3', ['-readonly', file, query]).toString().trim();
    const tables = sql("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    assert.deepEqual(tables.split('\n'), ['applied_migrations', 'archivist_cache', 'books', 'cartographer_cache', 'highlights']);
    assert.equal(sql('SELECT count(*) FROM applied_migrations'), '4');
  });
});
