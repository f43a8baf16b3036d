// The host's resident size over many listings of a large library, as every Back to Library makes
// one: 10,000 books (a 2 MB listing) listed 450 times, several at once as the page may ask, then
// the size after the engine was asked to give memory back and a pause. A second case lists 300
// books with 60 KB titles (an 18 MB listing) 60 times. Prints figures, asserts nothing.
//
//   bash tests/e2e/run.sh bench/library/listings_rss.mjs
import { readFileSync } from 'node:fs';

import { freshDataHome, sleep, startProgram, x11 } from '../../tests/e2e/harness.mjs';

const report = (line) => console.log(`[bench listings] ${line}`);

async function measure(label, books, titleLength, listings) {
  const dataHome = freshDataHome('bench-listings');
  const program = await startProgram(dataHome);
  try {
    const [pid] = (await x11('pgrep', '-P', String(program.driver.child.pid))).split('\n').filter(Boolean);
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
    await program.session.evaluate(
      `const [count, titleLength] = args;
       const ipc = window.__LECTERN_IPC__;
       const pending = [];
       for (let i = 0; i < count; i++) {
         const title = ('Book ' + i + ' ').padEnd(titleLength, 'x');
         pending.push(ipc.invoke('add_book', { book: { id: 'listing-' + i, title, author: 'Scribe', path: '/books/' + i + '.txt',
           cover: null, format: 'txt', size: 1, added_at: i, current_page: 0, total_pages: 0 } }));
         if (pending.length >= 50) await Promise.all(pending.splice(0));
       }
       await Promise.all(pending);
       return 1;`,
      books,
      titleLength,
    );
    // At most eight listings per script, so that even the largest stay within the driver's time-out.
    const list = async (count) => {
      let bytes = 0;
      for (let done = 0; done < count; done += 8) bytes = await listSome(Math.min(8, count - done));
      return bytes;
    };
    const listSome = (count) =>
      program.session.evaluate(
        `const [count] = args;
         const ipc = window.__LECTERN_IPC__;
         let bytes = 0;
         // Four at a time, so that several blocking threads build listings side by side.
         for (let i = 0; i < count; i += 4) {
           const answers = await Promise.all(Array.from({ length: Math.min(4, count - i) }, () => ipc.invoke('get_library', {})));
           bytes = answers[0].length;
         }
         return bytes;`,
        count,
      );
    await list(4);
    await sleep(1000);
    const start = rss();
    const points = [];
    const step = Math.max(1, Math.floor(listings / 6));
    const started = performance.now();
    for (let done = 0; done < listings; done += step) {
      await list(Math.min(step, listings - done));
      points.push(`${Math.min(listings, done + step)}: ${rss().toFixed(0)}`);
    }
    const seconds = (performance.now() - started) / 1000;
    await program.session.invoke('release_memory', {});
    await sleep(15000);
    const idle = rss();
    report(
      `${label}: host RSS ${start.toFixed(0)} MB before, after listings ${points.join(', ')} MB; 15 s idle after release_memory ${idle.toFixed(0)} MB (${idle - start >= 0 ? '+' : ''}${(idle - start).toFixed(1)} MB; goal within +20 MB); ${listings} listings in ${seconds.toFixed(1)} s`,
    );
  } finally {
    await program.stop();
  }
}

const only = process.env.LECTERN_LISTINGS_CASE; // "large" or "titles" runs one case
if (only !== 'titles') await measure('10,000 books, 450 listings', 10000, 20, 450);
if (only !== 'large') await measure('300 books with 60 KB titles, 60 listings', 300, 60000, 60);
