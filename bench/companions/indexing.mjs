// The longest main-thread stall while the Archivist indexes the first chunk of a 200-page PDF in
// the background (goal: under 50 ms), in the real program against the back-end stand-in. Stalls are
// the gaps of a chain of zero-delay timers in the page (the engine offers no long-task entries).
// Prints figures only; nothing here passes or fails.
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';

import { addBooks, clickCard, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { writePdf } from '../../tests/e2e/fixtures.mjs';
import { demo, freshDataHome, startProgram } from '../../tests/e2e/harness.mjs';

const PAGES = 200;
const CHUNK = 50;

const WATCH = `
  const [chunk, limitMs] = args;
  const gaps = [];
  let last = performance.now();
  let running = true;
  const tick = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (running) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const started = performance.now();
  const ready = () => (document.querySelector('[data-testid="archivist-status"]')?.textContent ?? '').includes('(p.' + chunk + ')');
  while (!ready() && performance.now() - started < limitMs) await new Promise((r) => setTimeout(r, 200));
  running = false;
  gaps.sort((a, b) => a - b);
  return { ms: performance.now() - started, reached: ready(), max: gaps[gaps.length - 1], p99: gaps[Math.floor(gaps.length * 0.99)], over50: gaps.filter((g) => g > 50).length, ticks: gaps.length };
`;

const dataHome = freshDataHome('bench-indexing');
const books = join(dataHome, 'books');
mkdirSync(books, { recursive: true });
const file = join(books, 'saga.pdf');
await writePdf(file, {
  pages: PAGES,
  lines: (page) => [
    `Page ${page}: Mara Vell crossed the Drowned Forest with the Lantern Guild at dusk.`,
    `Oskar Brandt kept the ledger at Ashford Keep while the Order of Ashes gathered.`,
  ],
});
const program = await startProgram(dataHome);
try {
  const { session } = program;
  await signIn(session, demo);
  await addBooks(session, [file]);
  await session.execute('location.reload();');
  await session.waitFor('[data-testid="library-view"]', 20000);
  await waitForCards(session, 1);
  await clickCard(session, 'saga.pdf');
  await session.waitFor('[data-testid="reader-view"]');
  // Watching starts once the first page is drawn (the opening is measured elsewhere) and before
  // the indexer's first batch, which waits 2 s after the page count is known.
  await session.waitUntil('return !!document.querySelector(\'[data-testid="pdf-view"] .textLayer span\');', 20000);
  // The panel is opened to read its status; the indexer runs whether it is shown or not.
  await session.click(await session.waitFor('button[title="The Archivist"]'));
  const watched = await session.evaluate(WATCH, CHUNK, 120000);
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(
    `indexing pages 1-${CHUNK} of a ${PAGES}-page PDF: ${watched.reached ? 'done' : 'not done'} after ${(watched.ms / 1000).toFixed(1)} s; ` +
      `longest stall ${watched.max.toFixed(0)} ms (goal < 50 ms), p99 ${watched.p99.toFixed(0)} ms, ${watched.over50} stalls over 50 ms in ${watched.ticks} timer turns`,
  );
  console.log(`machine load average while measured: ${load} (${availableParallelism()} cores)`);
} finally {
  await program.stop();
  rmSync(dataHome, { recursive: true, force: true });
}
