// Opening real PDFs in the real program, the way a reader does: card click to the first page drawn,
// the longest stall of the page's script thread meanwhile, PSS of the whole process tree with the
// book open, page turns at 175 % with the next-page button, and PSS across ten open-close cycles
// of the large PDF, each time after the engine has been asked to give memory back.
// Files: the folder LECTERN_BENCH_FILES names (text.pdf, a 1.4 MB 397-page manual; big.pdf, about
// 110 MB), else generated PDFs of about the same size. Prints figures only.
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { addBooks, clickButtonWithText, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { writeLargePdf, writePdf } from '../../tests/e2e/fixtures.mjs';
import { demo, freshDataHome, sleep, startProgram } from '../../tests/e2e/harness.mjs';

const MB = 1024 * 1024;
const ROUNDS = Number(process.env.LECTERN_BENCH_ROUNDS || 3);
const TURNS = Number(process.env.LECTERN_BENCH_TURNS || 30);
const CYCLES = 10;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
};
const median = (values) => percentile(values, 50);
const ms = (v) => `${Math.round(v)} ms`;
const mb = (v) => `${Math.round(v)} MB`;
const range = (values, show) => `${show(median(values))} (${show(Math.min(...values))}–${show(Math.max(...values))})`;

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

function nameOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
}

// The lectern process under this run's driver and everything below it (web, network processes).
function tree(program) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), parentOf(entry));
    } catch {
      // gone meanwhile
    }
  }
  const ui = [...parents].find(([pid, parent]) => parent === program.driver.child.pid && nameOf(pid) === 'lectern');
  if (!ui) throw new Error('the lectern process was not found under its driver');
  const found = [ui[0]];
  for (let i = 0; i < found.length; i++) for (const [pid, parent] of parents) if (parent === found[i]) found.push(pid);
  return found;
}

function pssMb(program) {
  let total = 0;
  for (const pid of tree(program)) {
    try {
      total += Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1]) / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// Asks the engine to give memory back (the same request the page makes after closing a book),
// then lets its scavengers run.
async function freeMemory(session) {
  await session.evaluate('await window.__LECTERN_IPC__.invoke("release_memory", {}).catch(() => undefined);');
  await sleep(3000);
}

// Clicks the card and polls every few ms until the page is drawn; the longest gap between two
// polls is the longest the page's script thread was busy.
const OPEN = `
  const [title] = args;
  const card = [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === title);
  if (!card) throw new Error('no card ' + title);
  let longest = 0;
  let drawnAt = 0;
  // The moment the view marks its page drawn, apart from when the poll below notices it.
  const watch = new MutationObserver(() => {
    if (!drawnAt && document.querySelector('[data-testid="pdf-view"][data-drawn]')) drawnAt = performance.now();
  });
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-drawn'] });
  const started = performance.now();
  card.click();
  await new Promise((resolve, reject) => {
    let last = performance.now();
    const check = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (document.querySelector('[data-testid="pdf-view"][data-drawn]')) return resolve();
      if (document.querySelector('[role="alert"]')) return reject(new Error(document.querySelector('[role="alert"]').textContent));
      if (now - started > 90000) return reject(new Error('no page drawn within 90 s'));
      setTimeout(check, 2);
    };
    check();
  });
  watch.disconnect();
  return { openMs: (drawnAt || performance.now()) - started, stallMs: longest };
`;

const TURN = `
  const [turns] = args;
  const view = document.querySelector('[data-testid="pdf-view"]');
  const next = document.querySelector('[data-testid="reader-toolbar"] button[title="Next Page"]');
  const zoom = document.querySelector('[data-testid="zoom-level"]').textContent;
  const times = [];
  let longest = 0;
  for (let i = 0; i < turns; i++) {
    const wanted = String(Number(view.getAttribute('data-drawn')) + 1);
    let drawnAt = 0;
    const watch = new MutationObserver(() => {
      if (!drawnAt && view.getAttribute('data-drawn') === wanted) drawnAt = performance.now();
    });
    watch.observe(view, { attributes: true, attributeFilter: ['data-drawn'] });
    const started = performance.now();
    next.click();
    await new Promise((resolve) => {
      let last = performance.now();
      const check = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (view.getAttribute('data-drawn') === wanted) resolve(); else setTimeout(check, 1);
      };
      check();
    });
    watch.disconnect();
    times.push((drawnAt || performance.now()) - started);
    // A reader looks at a page for a moment before turning it.
    await new Promise((r) => setTimeout(r, 400));
  }
  return { zoom, times, stallMs: longest };
`;

async function close(session) {
  await clickButtonWithText(session, 'BACK TO LIBRARY');
  await session.waitFor('[data-testid="library-view"]');
}

async function files(folder) {
  const given = process.env.LECTERN_BENCH_FILES || '';
  if (given && existsSync(join(given, 'text.pdf')) && existsSync(join(given, 'big.pdf')))
    return { text: join(given, 'text.pdf'), big: join(given, 'big.pdf'), real: true };
  const text = join(folder, 'text.pdf');
  const big = join(folder, 'big.pdf');
  await writePdf(text, { pages: 397, imageBytesPerPage: 3300 });
  await writeLargePdf(big, 105);
  return { text, big, real: false };
}

async function main() {
  const dataHome = freshDataHome('bench-books');
  const folder = join(dataHome, 'books');
  mkdirSync(folder, { recursive: true });
  const { text, big, real } = await files(folder);
  const titleOf = (path) => path.split('/').pop();
  console.log(
    `files: ${titleOf(text)} ${(statSync(text).size / MB).toFixed(1)} MB, ${titleOf(big)} ${(statSync(big).size / MB).toFixed(1)} MB${real ? '' : ' (generated stand-ins)'}`,
  );

  let program = await startProgram(dataHome);
  await signIn(program.session, demo);
  await addBooks(program.session, [text, big]);
  await program.stop();
  program = await startProgram(dataHome);
  const { session } = program;
  try {
    await session.call('POST', '/timeouts', { script: 300000 });
    await session.waitFor('[data-testid="library-view"]', 20000);
    await waitForCards(session, 2);
    await sleep(2000);
    const library = pssMb(program);
    console.log(`PSS, library shown: ${mb(library)}`);

    for (const path of [text, big]) {
      const runs = [];
      const open = [];
      for (let i = 0; i < ROUNDS; i++) {
        runs.push(await session.evaluate(OPEN, titleOf(path)));
        await sleep(5000);
        open.push(pssMb(program));
        await close(session);
        await sleep(1000);
      }
      const label = `${titleOf(path)} (${(statSync(path).size / MB).toFixed(1)} MB)`;
      console.log(
        `card click → first page drawn, ${label}: ${range(
          runs.map((r) => r.openMs),
          ms,
        )}`,
      );
      console.log(
        `  longest stall of the page while opening: ${range(
          runs.map((r) => r.stallMs),
          ms,
        )}`,
      );
      console.log(`  PSS 5 s after the first page, ${label} open: ${range(open, mb)}`);
    }

    await session.evaluate(OPEN, titleOf(text));
    await sleep(1000);
    const turns = await session.evaluate(TURN, TURNS);
    console.log(
      `page turn at ${turns.zoom}, next button → next page drawn (${titleOf(text)}): p50 ${ms(median(turns.times))}, p95 ${ms(percentile(turns.times, 95))}, max ${ms(Math.max(...turns.times))} over ${turns.times.length} turns; longest stall ${ms(turns.stallMs)}`,
    );
    await close(session);

    await freeMemory(session);
    const before = pssMb(program);
    const after = [];
    for (let i = 0; i < CYCLES; i++) {
      await session.evaluate(OPEN, titleOf(big));
      await close(session);
      await freeMemory(session);
      after.push(pssMb(program));
    }
    console.log(
      `PSS over ${CYCLES} open-close cycles of ${titleOf(big)}, each after freeing memory: before ${mb(before)}; after each ${after.map(mb).join(', ')}`,
    );
    console.log(
      `  growth: ${mb(after[after.length - 1] - before)} (goal within 50 MB); over the library first shown: ${mb(after[after.length - 1] - library)}`,
    );
  } finally {
    await program.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

await main();
