// Reader benchmarks in the real program: opening a 10 MB and a 100 MB PDF to the first page drawn,
// the longest main-thread stall while the 100 MB one opens, a page turn at 175 % zoom, and the
// memory of the UI and web processes after ten open-close cycles of the 100 MB PDF.
// Prints figures only; nothing here passes or fails.
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { addBooks, clickButtonWithText, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { writeLargePdf } from '../../tests/e2e/fixtures.mjs';
import { demo, freshDataHome, sleep, startProgram } from '../../tests/e2e/harness.mjs';

const MB = 1024 * 1024;
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const median = (values) => percentile(values, 50);
const fmt = (ms) => `${ms.toFixed(0)} ms`;

// The program's own processes: the lectern child of this run's driver, and its web processes.
function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const parent = Number(stat.slice(close + 2).split(' ')[1]);
      if (parent === pid) found.push({ pid: Number(entry), name });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function rssMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024;
}

function processes(program) {
  const ui = childrenOf(program.driver.child.pid).find((p) => p.name === 'lectern');
  if (!ui) throw new Error('the lectern process was not found under its driver');
  const web = childrenOf(ui.pid).filter((p) => p.name.startsWith('WebKitWebProces'));
  return { ui: ui.pid, web: web.map((p) => p.pid) };
}

function memory(program) {
  const { ui, web } = processes(program);
  return { ui: rssMb(ui), web: web.reduce((sum, pid) => sum + rssMb(pid), 0) };
}

// Clicks the card in the page and waits, polling every few milliseconds, until the PDF's page
// (the first, or the one the book was left on) has been drawn (canvas sized and the text layer built). The poll doubles as the stall
// monitor: the longest gap between two polls is the longest the page script was busy.
const OPEN_AND_WAIT = `
  const [title, pageText] = args;
  const card = [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.querySelector('h3')?.textContent === title);
  if (!card) throw new Error('no card ' + title);
  let longest = 0;
  let frames = 0;
  let lastFrame = performance.now();
  let frameGap = 0;
  let watching = true;
  const onFrame = (now) => {
    frameGap = Math.max(frameGap, now - lastFrame);
    lastFrame = now;
    frames++;
    if (watching) (window.originalRequestAnimationFrame || requestAnimationFrame).call(window, onFrame);
  };
  (window.originalRequestAnimationFrame || requestAnimationFrame).call(window, onFrame);
  const started = performance.now();
  let readerShown = 0;
  card.click();
  await new Promise((resolve, reject) => {
    let last = performance.now();
    const check = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (!readerShown && document.querySelector('[data-testid="reader-view"]')) readerShown = now - started;
      const layer = document.querySelector('[data-testid="pdf-view"] .textLayer');
      const canvas = document.querySelector('[data-testid="pdf-view"] canvas');
      if (canvas && canvas.width > 0 && layer && pageText.test(layer.textContent)) return resolve();
      const failure = document.querySelector('[data-testid="pdf-view"] [role="alert"], [role="alert"]');
      if (failure && !document.querySelector('[data-testid="reader-view"]') && failure.textContent.includes('Could not load')) return reject(new Error(failure.textContent));
      if (failure && document.querySelector('[data-testid="pdf-view"] [role="alert"]')) return reject(new Error(failure.textContent));
      if (now - started > 60000) return reject(new Error('the first page was not drawn within 60 s'));
      setTimeout(check, 2);
    };
    check();
  });
  watching = false;
  return { openMs: performance.now() - started, readerShownMs: readerShown, longestTaskGapMs: longest, longestFrameGapMs: frameGap };
`;

async function open(session, title) {
  return session.evaluate(`args[1] = new RegExp(args[1]); ${OPEN_AND_WAIT}`, title, 'Page \\d+ text');
}

// The Back to Library pill (its label is set in capitals), then the library screen.
async function close(session) {
  await clickButtonWithText(session, 'BACK TO LIBRARY');
  await session.waitFor('[data-testid="library-view"]');
}

// The parts of an opening on their own: the native read crossing the bridge, then the decode.
async function parts(session, path) {
  return session.evaluate(
    `const [path] = args;
     let longest = 0, last = performance.now(), on = true;
     const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (on) setTimeout(tick, 2); };
     tick();
     const t0 = performance.now();
     const text = await window.__LECTERN_IPC__.invoke('read_book_content', { path });
     const t1 = performance.now();
     const readGap = longest; longest = 0;
     await new Promise((r) => setTimeout(r, 20));
     last = performance.now();
     const t2 = performance.now();
     const bytes = typeof Uint8Array.fromBase64 === 'function' ? Uint8Array.fromBase64(text) : Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
     const t3 = performance.now();
     await new Promise((r) => setTimeout(r, 20));
     on = false;
     return { readMs: t1 - t0, readGapMs: readGap, decodeMs: t3 - t2, decodeGapMs: longest, nativeDecoder: typeof Uint8Array.fromBase64 === 'function', bytes: bytes.length };`,
    path,
  );
}

async function pageTurns(session, turns) {
  return session.evaluate(
    `const [turns] = args;
     const next = document.querySelector('[data-testid="reader-toolbar"] button[title="Next Page"]');
     const zoom = document.querySelector('[data-testid="zoom-level"]').textContent;
     const times = [];
     for (let i = 0; i < turns; i++) {
       const wanted = 'Page ' + (i + 2) + ' text';
       const started = performance.now();
       next.click();
       await new Promise((resolve) => {
         const check = () => {
           const layer = document.querySelector('[data-testid="pdf-view"] .textLayer');
           if (layer && layer.textContent.includes(wanted)) resolve(); else setTimeout(check, 1);
         };
         check();
       });
       times.push(performance.now() - started);
       await new Promise((r) => setTimeout(r, 50));
     }
     return { zoom, times };`,
    turns,
  );
}

async function main() {
  const dataHome = freshDataHome('bench-reader');
  const folder = join(dataHome, 'books');
  const { mkdirSync, statSync } = await import('node:fs');
  mkdirSync(folder, { recursive: true });
  const small = join(folder, 'ten.pdf');
  const large = join(folder, 'hundred.pdf');
  await writeLargePdf(small, 10);
  await writeLargePdf(large, 100);
  const sizeOf = (file) => statSync(file).size / MB;
  console.log(
    `generated PDFs: ${sizeOf(small).toFixed(1)} MB (10 pages), ${sizeOf(large).toFixed(1)} MB (100 pages), each page one incompressible 1 MB image and a line of text`,
  );

  let program = await startProgram(dataHome);
  await signIn(program.session, demo);
  await addBooks(program.session, [small, large]);
  await program.stop();
  program = await startProgram(dataHome);
  const { session } = program;
  try {
    await session.call('POST', '/timeouts', { script: 180000 });
    await session.waitFor('[data-testid="library-view"]', 20000);
    await waitForCards(session, 2);
    await sleep(1000);

    const memoryBefore = memory(program);

    for (const [label, title, goal] of [
      ['10 MB', 'ten.pdf', 1000],
      ['100 MB', 'hundred.pdf', 3000],
    ]) {
      const runs = [];
      for (let i = 0; i < 3; i++) {
        runs.push(await open(session, title));
        await close(session);
        await sleep(500);
      }
      const opens = runs.map((r) => r.openMs);
      console.log(
        `open ${label} PDF to first page drawn: median ${fmt(median(opens))}, runs ${opens.map(fmt).join(', ')} (goal under ${goal} ms); reading screen shown after median ${fmt(median(runs.map((r) => r.readerShownMs)))}`,
      );
      console.log(
        `  longest main-thread stall while opening ${label}: ${fmt(Math.max(...runs.map((r) => r.longestTaskGapMs)))} by task gaps, ${fmt(Math.max(...runs.map((r) => r.longestFrameGapMs)))} by frame gaps${label === '100 MB' ? ' (goal under 300 ms)' : ''}`,
      );
    }

    // Page turns at the opening zoom of 175 %.
    await open(session, 'hundred.pdf');
    await sleep(500);
    const turns = await pageTurns(session, 30);
    console.log(
      `page turn at ${turns.zoom} zoom (100 MB PDF, next button to page drawn with its text layer): p95 ${fmt(percentile(turns.times, 95))}, median ${fmt(median(turns.times))}, max ${fmt(Math.max(...turns.times))} over ${turns.times.length} turns (goal p95 under 200 ms)`,
    );
    await close(session);
    await sleep(1500);

    // Memory across ten open-close cycles of the 100 MB PDF.
    const startMem = memory(program);
    const cycles = [];
    for (let i = 0; i < 10; i++) {
      const run = await open(session, 'hundred.pdf');
      await close(session);
      await sleep(300);
      const m = memory(program);
      cycles.push(`${run.openMs.toFixed(0)} ms/${(m.ui + m.web).toFixed(0)} MB`);
    }
    console.log(`  the ten cycles (open time / UI + web RSS after closing): ${cycles.join(', ')}`);
    const rightAfter = memory(program);
    await sleep(5000);
    const settled = memory(program);
    await sleep(10000);
    const later = memory(program);
    const show = (m) => `UI ${m.ui.toFixed(0)} MB, web ${m.web.toFixed(0)} MB`;
    console.log(
      `memory (RSS): at library start ${show(memoryBefore)}; before the cycles ${show(startMem)}; after ten open-close cycles of the 100 MB PDF ${show(rightAfter)}; 5 s later ${show(settled)}; 15 s later ${show(later)}`,
    );
    const grown = later.ui + later.web - (startMem.ui + startMem.web);
    const sinceStart = later.ui + later.web - (memoryBefore.ui + memoryBefore.web);
    console.log(
      `  growth over the cycles, 15 s after the last: ${grown.toFixed(0)} MB (goal within the file's ${sizeOf(large).toFixed(0)} MB); since the library screen first showed: ${sinceStart.toFixed(0)} MB`,
    );

    // Parts of the road on their own (warm file cache), last because they leave garbage behind:
    // the native read crossing the bridge, then the engine's base64 decode in one piece.
    for (const [label, path] of [
      ['10 MB', small],
      ['100 MB', large],
    ]) {
      await parts(session, path);
      const p = await parts(session, path);
      console.log(
        `${label} parts: read_book_content over the bridge ${fmt(p.readMs)} (longest stall ${fmt(p.readGapMs)}); base64 decode ${fmt(p.decodeMs)} with ${p.nativeDecoder ? 'Uint8Array.fromBase64' : 'atob'} (one task)`,
      );
    }
  } finally {
    await program.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

await main();

// The same on a real manual and a large PDF (or stand-ins of their size): open, memory, page turns.
await import('./books.mjs');
