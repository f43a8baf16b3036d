// The bridge under load in the real program: a thousand book-sized replies with malformed and
// hostile calls among them, and a 2,000-book library listed a hundred times. Every call must be
// answered exactly once and the program must still be running at the end.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { programRunner } from './appFlows.mjs';
import { freshDataHome } from './harness.mjs';

// Calls that must each be refused with an error text, never end the program or go unanswered.
const malformed = [
  ['no_such_command', {}],
  ['add_book', { book: 'not a book' }],
  ['add_book', { book: { id: 7, title: [], format: {} } }],
  ['scan_book', { path: 5 }],
  ['scan_book', { path: 'a\u0000b' }],
  ['read_book_content', { path: '/proc/self/mem' }],
  ['update_progress', { id: 'x', currentPage: 'one', totalPages: null }],
  ['delete_book', {}],
  ['plugin:window|is_fullscreen', { label: 42 }],
  ['plugin:nowhere|nothing', { a: 1 }],
  ['plugin:event|listen', { event: 'x', handler: 'str' }],
  ['plugin:event|listen', { event: 'x', handler: 2 ** 53 }],
  ['plugin:dialog|open', { options: [] }],
  ['plugin:dialog|open', { options: { multiple: 'yes' } }],
];

describe('bridge under load', () => {
  const dataHome = freshDataHome('soak');
  const books = join(dataHome, 'books');
  const program = programRunner(dataHome);
  const session = () => program.session;

  before(async () => {
    mkdirSync(books);
    await program.start();
  });
  after(async () => {
    await program.stop();
  });

  const alive = async () => {
    const reply = await session().invoke('greet', { name: 'still here' });
    assert.equal(reply.ok, true, 'the program answers after the load');
  };

  test('a thousand replies of 0.1-4 MB, with malformed calls and raw posts among them', async () => {
    // Files whose base64 replies run from 0.1 MB to 4 MB.
    const sizes = [75_000, 300_000, 700_000, 1_100_000, 1_500_000, 1_900_000, 2_300_000, 2_700_000, 2_950_000, 3_000_000];
    const files = sizes.map((size, i) => {
      const path = join(books, `reply-${i}.bin`);
      const bytes = Buffer.alloc(size);
      for (let j = 0; j < size; j += 4096) bytes[j] = (i * 31 + j) & 0xff;
      writeFileSync(path, bytes);
      return { path, length: Math.ceil(size / 3) * 4 };
    });
    // The reads serve the library's books only.
    for (const [i, { path }] of files.entries()) {
      const added = await session().invoke('add_book', {
        book: { id: `reply-${i}`, title: 'Bench', author: null, path: path, cover: null, format: 'bin', size: 0, added_at: 0, current_page: 0, total_pages: 0 },
      });
      assert.equal(added.ok, true, added.error);
    }
    let replies = 0;
    for (let round = 0; round < 20; round++) {
      const result = await session().evaluate(
        `const [files, malformed, round] = args;
         const ipc = window.__LECTERN_IPC__;
         // A call handed straight to the bridge's world, past the page's bridge object: settled by
         // its reply event, or at once when the bridge's world takes no such detail.
         let forgedId = 0;
         const handOver = (detail) => new Promise((resolve) => {
           if (typeof detail !== 'string') {
             document.dispatchEvent(new CustomEvent('lectern-bridge-call', { detail }));
             resolve();
             return;
           }
           const id = 'soak-' + round + '-' + forgedId++;
           const listen = (event) => {
             if (event.detail !== id && !String(event.detail).startsWith(id + ' ')) return;
             document.removeEventListener('lectern-bridge-reply', listen);
             resolve();
           };
           document.addEventListener('lectern-bridge-reply', listen);
           document.dispatchEvent(new CustomEvent('lectern-bridge-call', { detail: id + ' ' + detail }));
         });
         const outcomes = [];
         // Each call records how often it settled: exactly once is the only right answer.
         const track = (label, promise, check) => {
           const slot = { settled: 0, ok: false, what: String(label).slice(0, 80) };
           outcomes.push(slot);
           return promise.then((value) => { slot.settled++; slot.ok = check(value); }, (error) => { slot.settled++; slot.ok = check(undefined, error); });
         };
         const calls = [];
         for (let i = 0; i < 50; i++) {
           const file = files[(round * 50 + i) % files.length];
           calls.push(track(file.path, ipc.invoke('read_book_content', { path: file.path }), (value) => typeof value === 'string' && value.length === file.length));
           if (i % 5 === 0) {
             const [command, callArgs] = malformed[(round + i) % malformed.length];
             calls.push(track(command + JSON.stringify(callArgs), ipc.invoke(command, callArgs), (value, error) => value === undefined && typeof error === 'string' && error.length > 0));
           }
           if (i % 10 === 0) {
             // Calls that bypass the bridge module: odd shapes, odd details, a large string.
             const posts = ['{"cmd":"get_library"}', 'text', 7, null, '[1,2]', '{"cmd":"greet","token":"forged","args":{"name":"x"}}', 'y'.repeat(1 << 20)];
             calls.push(track('raw', handOver(posts[(round + i) % posts.length]), () => true));
           }
         }
         await Promise.all(calls);
         return { total: outcomes.length, once: outcomes.filter((o) => o.settled === 1).length, right: outcomes.filter((o) => o.ok).length, wrong: [...new Set(outcomes.filter((o) => !o.ok).map((o) => o.what))] };`,
        files,
        malformed,
        round,
      );
      assert.deepEqual(result, { total: result.total, once: result.total, right: result.total, wrong: [] }, `round ${round}`);
      replies += 50;
    }
    assert.equal(replies, 1000);
    await alive();
    for (const i of files.keys()) await session().invoke('delete_book', { id: `reply-${i}` });
  });

  test('a 2,000-book library added at once and listed a hundred times', async () => {
    const paths = [];
    for (let i = 0; i < 2000; i++) {
      const path = join(books, `Soak book ${String(i).padStart(4, '0')}.txt`);
      writeFileSync(path, `Book ${i}\n`);
      paths.push(path);
    }
    // All started together, as a drop of a folder's files is.
    const added = await session().evaluate(
      `const ipc = window.__LECTERN_IPC__;
       const results = await Promise.all(args[0].map((path) =>
         ipc.invoke('scan_book', { path }).then((book) => ipc.invoke('add_book', { book })).then(() => 'ok', (error) => String(error))));
       return { ok: results.filter((r) => r === 'ok').length, failures: [...new Set(results.filter((r) => r !== 'ok'))].slice(0, 3) };`,
      paths,
    );
    assert.deepEqual(added, { ok: 2000, failures: [] });
    for (let i = 0; i < 100; i += 10) {
      const counts = await session().evaluate(
        `const counts = [];
         for (let j = 0; j < 10; j++) counts.push((await window.__LECTERN_IPC__.invoke('get_library', {})).length);
         return counts;`,
      );
      assert.deepEqual(counts, Array(10).fill(2000));
    }
    await alive();
    // The books go again: the library is empty once more.
    const removed = await session().evaluate(
      `const ipc = window.__LECTERN_IPC__;
       const library = await ipc.invoke('get_library', {});
       const soak = library.filter((b) => b.title.startsWith('Soak book'));
       await Promise.all(soak.map((b) => ipc.invoke('delete_book', { id: b.id })));
       return (await ipc.invoke('get_library', {})).length;`,
    );
    assert.equal(removed, 0);
  });
});
