// The real program's resident size over many bridge calls from its page: fuzzed calls (good,
// malformed and refused ones, events, window queries, raw posts) in rounds, with the size of the
// program's own process printed after each round. Prints figures, asserts nothing.
//
//   bash tests/e2e/run.sh bench/shell/bridge_rss.mjs      (LECTERN_RSS_CALLS, default 1000000)
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { freshDataHome, startProgram, x11 } from '../../tests/e2e/harness.mjs';

const total = Number(process.env.LECTERN_RSS_CALLS || 1000000);
const perRound = 20000;
const dataHome = freshDataHome('bridge-rss');
const book = join(dataHome, 'a book.txt');
writeFileSync(book, 'A small book.\n'.repeat(100));

const program = await startProgram(dataHome);
// The reads serve the library's books only.
await program.session.invoke('add_book', {
  book: { id: 'bench', title: 'Bench', author: null, path: book, cover: null, format: 'bin', size: 0, added_at: 0, current_page: 0, total_pages: 0 },
});
const [pid] = (await x11('pgrep', '-P', String(program.driver.child.pid))).split('\n').filter(Boolean);
const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
console.log(`${'calls'.padStart(10)} ${'rss_kib'.padStart(10)} ${'seconds'.padStart(8)}`);
console.log(`${'0'.padStart(10)} ${String(rss()).padStart(10)} ${'0.0'.padStart(8)}`);
const started = Date.now();
for (let sent = 0; sent < total; sent += perRound) {
  await program.session.evaluate(
    `const [count, book, seed] = args;
     const ipc = window.__LECTERN_IPC__;
     // Calls handed straight to the bridge's world, past the page's bridge object (no reply is
     // waited for: each is answered or dropped there).
     const handOver = (detail) => {
       document.dispatchEvent(new CustomEvent('lectern-bridge-call', { detail }));
       return Promise.resolve();
     };
     let state = seed;
     const random = (n) => { state = (state * 1103515245 + 12345) >>> 0; return state % n; };
     const texts = ['', 'x', book, '/dev/null', '\\uD800', 'y'.repeat(3000), 'https://example.org/'];
     const calls = [
       () => ipc.invoke('greet', { name: texts[random(texts.length)] }),
       () => ipc.invoke('get_library', {}),
       () => ipc.invoke('scan_book', { path: texts[random(texts.length)] }),
       () => ipc.invoke('read_book_content', { path: book }),
       () => ipc.invoke('read_book_bytes', { path: book }),
       () => ipc.invoke('update_progress', { id: 'none', currentPage: random(9), totalPages: 'x' }),
       () => ipc.invoke('no_such_command', { a: [1, { b: 2 }] }),
       () => ipc.invoke('plugin:event|listen', { event: 'e' + random(50), handler: random(1000) }),
       () => ipc.invoke('plugin:event|unlisten', { event: 'e' + random(50), eventId: random(1000) }),
       () => ipc.invoke('plugin:event|emit', { event: 'e' + random(50), payload: { n: random(9) } }),
       () => ipc.invoke('plugin:window|is_fullscreen', { label: 'main' }),
       () => ipc.invoke('plugin:nowhere|x', {}),
       () => ipc.invoke('plugin:fs|close', { rid: random(5) }),
       () => handOver('x' + random(1000) + ' {"cmd":"greet","token":"forged","args":{}}'),
       () => handOver(random(2) ? 'text' : [1, 2, 3]),
     ];
     const pending = [];
     for (let i = 0; i < count; i++) {
       pending.push(calls[random(calls.length)]().catch(() => undefined));
       if (pending.length >= 500) await Promise.all(pending.splice(0));
     }
     await Promise.all(pending);
     return 1;`,
    Math.min(perRound, total - sent),
    book,
    sent + 1,
  );
  const done = Math.min(total, sent + perRound);
  if (done % 100000 === 0 || done === total)
    console.log(`${String(done).padStart(10)} ${String(rss()).padStart(10)} ${((Date.now() - started) / 1000).toFixed(1).padStart(8)}`);
}
await program.stop();
