// The real program's resident size over a long day of bridge calls from its page: fuzzed calls
// (good, malformed and refused ones, events, subscriptions made and ended as the app's own are,
// window queries, raw posts) in rounds, with the size of the program's own process and of its web
// process printed every 100,000 calls, then again after a rest. Each sample is taken as it stands
// and again after the program's own release of memory (a full collection in the web process and
// freed memory handed back by both): what the second keeps growing is kept, not garbage yet to be
// collected. Prints figures, asserts nothing.
//
//   bash tests/e2e/run.sh bench/shell/bridge_rss.mjs      (LECTERN_RSS_CALLS, default 1500000)
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { freshDataHome, sleep, startProgram, x11 } from '../../tests/e2e/harness.mjs';

const total = Number(process.env.LECTERN_RSS_CALLS || 1500000);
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
const rssOf = (id) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${id}/status`, 'utf8'))[1]);
// The web process is the program's child of that name (looked up at each sample: a page process
// that ended and was started again is a new one).
function webPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      if (stat.slice(stat.indexOf('(') + 1, close).startsWith('WebKitWebProces') && stat.slice(close + 2).split(' ')[1] === pid) return entry;
    } catch {
      // gone meanwhile
    }
  }
  return null;
}
const samples = [];
const started = Date.now();
const sizes = () => {
  const web = webPid();
  return { host: rssOf(pid), web: web === null ? NaN : rssOf(web), webPid: web };
};
async function sample(calls, label = String(calls)) {
  const raw = sizes();
  // The release runs at most once a second; the engine's collection follows its message.
  await program.session.invoke('release_memory', {});
  await sleep(1500);
  const collected = sizes();
  const row = { calls, host: raw.host, web: raw.web, hostKept: collected.host, webKept: collected.web, webPid: collected.webPid };
  samples.push(row);
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  const columns = [label, row.host, row.web, row.hostKept, row.webKept].map((value, i) => String(value).padStart(i ? 13 : 10));
  console.log(`${columns.join(' ')} ${seconds.padStart(8)}`);
}
console.log(
  `${'calls'.padStart(10)} ${['host_rss_kib', 'web_rss_kib', 'host_kept_kib', 'web_kept_kib'].map((name) => name.padStart(13)).join(' ')} ${'seconds'.padStart(8)}`,
);
await sample(0);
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
       () => {
         const event = 'e' + random(50);
         const id = ipc.addListener(event, () => undefined);
         return ipc.invoke('plugin:event|listen', { event, handler: id }).finally(() => {
           ipc.removeListener(id);
           return ipc.invoke('plugin:event|unlisten', { event, eventId: id });
         });
       },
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
  if (done % 100000 === 0 || done === total) await sample(done);
}
await sleep(10000);
await sample(total, 'rested');
// What the rest leaves, against the size once warm (after the first 100,000 calls), is what the
// calls kept; single samples swing with the collector's timing.
const warm = samples.find((row) => row.calls >= Math.min(100000, total));
const [half, end, rested] = [samples.find((row) => row.calls >= total / 2), samples.at(-2), samples.at(-1)];
const mib = (kib) => (kib / 1024).toFixed(1);
for (const [side, name] of [
  ['host', 'host'],
  ['web', 'web'],
  ['hostKept', 'host, released'],
  ['webKept', 'web, collected'],
]) {
  const kept = rested[side] - warm[side];
  console.log(
    `${name}: ${mib(samples[0][side])} MiB at start, ${mib(warm[side])} at ${warm.calls} calls, ${mib(half[side])} at ${half.calls}, ` +
      `${mib(end[side])} at ${end.calls}, ${mib(rested[side])} rested (${kept >= 0 ? '+' : ''}${mib(kept)} against ${warm.calls} calls)`,
  );
}
if (new Set(samples.map((row) => row.webPid)).size > 1) console.log('web: the web process was started again during the run');
await program.stop();
