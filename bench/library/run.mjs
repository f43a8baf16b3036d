// Figures for the library in the real program (no pass or fail on time):
//  1. importing 500 files through the real commands, scan_book then add_book for each file:
//     driven from the test process one call at a time (session.invoke), from a loop in the page,
//     and all at once as a drop of 500 files would start them (goal: under 10 s);
//  2. the time from a reload of a 2,000-book library to 2,000 cards in the page: measured in the
//     page from the get_library call, and from its answer arriving, until the grid holds all
//     2,000 cards (goal: under 1 s).
// Needs the X display and the local stand-ins that tests/e2e/run.sh provides:
//   LECTERN_BINARY=$PWD/build-e2e/lectern bash tests/e2e/run.sh bench/library/run.mjs
import { copyFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { addBooks, signIn } from '../../tests/e2e/appFlows.mjs';
import { textBookBody, writePdf, writePng } from '../../tests/e2e/fixtures.mjs';
import { demo, freshDataHome, startProgram } from '../../tests/e2e/harness.mjs';

const IMPORTS = 500;
const GRID_BOOKS = 2000;

const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
const report = (line) => console.log(`[bench library] ${line}`);

// One small book of each kind, written once into dir and copied for every import.
async function writeTemplates(dir) {
  const templates = { txt: join(dir, 'template.txt'), pdf: join(dir, 'template.pdf'), png: join(dir, 'template.png') };
  writeFileSync(templates.txt, textBookBody);
  await writePdf(templates.pdf, { pages: 1 });
  writePng(templates.png, 16, 16);
  return Object.entries(templates);
}

function writeImportFiles(dir, templates, count, prefix) {
  const paths = [];
  for (let i = 0; i < count; i++) {
    const [ext, template] = templates[i % templates.length];
    const path = join(dir, `${prefix} ${String(i).padStart(4, '0')}.${ext}`);
    copyFileSync(template, path);
    paths.push(path);
  }
  return paths;
}

test('library benchmark', { timeout: 15 * 60 * 1000 }, async () => {
  // 1. Imports.
  {
    const dataHome = freshDataHome('bench-import');
    const templates = await writeTemplates(freshDataHome('bench-import-templates'));
    const viaDriver = writeImportFiles(dataHome, templates, IMPORTS, 'driver');
    const inPage = writeImportFiles(dataHome, templates, IMPORTS, 'loop');
    const together = writeImportFiles(dataHome, templates, IMPORTS, 'together');
    const program = await startProgram(dataHome);
    try {
      const { session } = program;
      const start = performance.now();
      await addBooks(session, viaDriver);
      const driverMs = performance.now() - start;

      const loopMs = await session.evaluate(
        `const ipc = window.__LECTERN_IPC__;
         const start = performance.now();
         for (const path of args[0]) {
           const book = await ipc.invoke('scan_book', { path });
           await ipc.invoke('add_book', { book });
         }
         return performance.now() - start;`,
        inPage,
      );
      const togetherMs = await session.evaluate(
        `const ipc = window.__LECTERN_IPC__;
         const start = performance.now();
         await Promise.all(args[0].map(async (path) => ipc.invoke('add_book', { book: await ipc.invoke('scan_book', { path }) })));
         return performance.now() - start;`,
        together,
      );
      const stored = await session.invoke('get_library', {});
      if (!stored.ok || stored.value.length !== 3 * IMPORTS) {
        throw new Error(`expected ${3 * IMPORTS} stored books, got ${stored.ok ? stored.value.length : stored.error}`);
      }
      report(`import ${IMPORTS} files, one call at a time through WebDriver (session.invoke): ${seconds(driverMs)} (goal < 10 s)`);
      report(`import ${IMPORTS} files, sequential loop in the page: ${seconds(loopMs)} (goal < 10 s)`);
      report(`import ${IMPORTS} files, all started at once in the page (as a drop): ${seconds(togetherMs)} (goal < 10 s)`);
    } finally {
      await program.stop();
    }
  }

  // 2. A 2,000-book list arriving to 2,000 cards in the grid.
  {
    const dataHome = freshDataHome('bench-grid');
    const textPath = join(dataHome, 'Grid Book.txt');
    writeFileSync(textPath, textBookBody);
    const program = await startProgram(dataHome);
    try {
      const { session } = program;
      await signIn(session, demo);
      await session.evaluate(
        `const ipc = window.__LECTERN_IPC__;
         const [path, count] = args;
         const now = Math.floor(Date.now() / 1000);
         for (let i = 0; i < count; i++) {
           await ipc.invoke('add_book', { book: {
             id: crypto.randomUUID(), title: 'Grid Book ' + i + '.txt', author: null, path, cover: null,
             format: 'txt', size: 120, added_at: now - i, current_page: 0, total_pages: 0 } });
         }
         return true;`,
        textPath,
        GRID_BOOKS - 1,
      );
      // The list reloads when the reading screen closes. One more book, dropped on the window,
      // makes the 2,000th and the one card to open; going back from it reloads the list.
      await session.execute('window.__LECTERN_IPC__.emit("drag-drop", { paths: [arguments[0]], position: { x: 0, y: 0 } }); return 1;', textPath);
      await session.waitFor('[data-testid="book-card"]');
      await session.execute('document.querySelector(\'[data-testid="book-card"]\').click(); return 1;');
      await session.waitFor('[data-testid="reader-view"]', 20000);
      const figures = await session.evaluate(
        `const count = args[0];
         // The bridge object is frozen, so the answer's arrival is taken from loadLibrary's own
         // console line, written as soon as get_library has answered.
         const original = console.log;
         const marks = {};
         console.log = function (...parts) {
           if (parts[0] === 'Loaded books:' && marks.arrived === undefined) {
             marks.arrived = performance.now();
             marks.length = Array.isArray(parts[1]) ? parts[1].length : -1;
           }
           return original.apply(this, parts);
         };
         try {
           const done = new Promise((resolve, reject) => {
             const check = () => {
               if (document.querySelectorAll('[data-testid="book-card"]').length === count) {
                 observer.disconnect();
                 marks.inDom = performance.now();
                 requestAnimationFrame(() => { marks.frame = performance.now(); resolve(); });
               }
             };
             const observer = new MutationObserver(check);
             observer.observe(document.body, { childList: true, subtree: true });
             setTimeout(() => reject(new Error('the grid did not reach ' + count + ' cards')), 60000);
           });
           const back = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('Back to Library'));
           if (!back) throw new Error('no Back to Library button');
           // Closing the reading screen calls loadLibrary at once.
           marks.called = performance.now();
           back.click();
           await done;
         } finally {
           console.log = original;
         }
         return marks;`,
        GRID_BOOKS,
      );
      if (figures.length !== GRID_BOOKS) throw new Error(`get_library answered ${figures.length} books`);
      report(
        `reload of ${GRID_BOOKS} books, Back to Library (loadLibrary called) to ${GRID_BOOKS} cards in the DOM: ${(figures.inDom - figures.called).toFixed(0)} ms (goal < 1000 ms)`,
      );
      report(`  of which until get_library had answered: ${(figures.arrived - figures.called).toFixed(0)} ms`);
      report(
        `list arrived to ${GRID_BOOKS} cards in the DOM: ${(figures.inDom - figures.arrived).toFixed(0)} ms (goal < 1000 ms); to the next frame: ${(figures.frame - figures.arrived).toFixed(0)} ms`,
      );
    } finally {
      await program.stop();
    }
  }
});
