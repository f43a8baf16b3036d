// Region snip benchmark in the real program: from the release of a snip dragged with the real
// pointer over a PDF page at 175 % to the moment the analysis request is handed to the network
// (the page's fetch called), with the size of the JPEG sent. Prints figures only.
import { join } from 'node:path';

import { addBooks, clickCard, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { writeBookFixtures } from '../../tests/e2e/fixtures.mjs';
import { demo, freshDataHome, startProgram } from '../../tests/e2e/harness.mjs';

const RUNS = 15;
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const fmt = (ms) => `${ms.toFixed(1)} ms`;

// Records the time of the snip's release and of the first /illuminate request after it.
const WATCH = `
  if (!window.__snipWatch) {
    const watch = { released: 0, sent: 0, bytes: 0 };
    window.__snipWatch = watch;
    window.addEventListener('pointerup', () => { watch.released = performance.now(); watch.sent = 0; }, true);
    const original = window.fetch.bind(window);
    window.fetch = (input, init) => {
      if (String(input).endsWith('/illuminate') && !watch.sent) {
        watch.sent = performance.now();
        watch.bytes = typeof init?.body === 'string' ? init.body.length : 0;
      }
      return original(input, init);
    };
  }
  window.__snipWatch.released = 0;
  window.__snipWatch.sent = 0;
  return 1;`;

async function main() {
  const dataHome = freshDataHome('bench-snip');
  const books = await writeBookFixtures(join(dataHome, 'books'), { pdf: 'pages.pdf' });
  let program = await startProgram(dataHome);
  await signIn(program.session, demo);
  await addBooks(program.session, [books.pdf]);
  await program.stop();
  program = await startProgram(dataHome);
  const { session } = program;
  try {
    await waitForCards(session, 1);
    await clickCard(session, 'pages.pdf');
    await session.waitUntil(
      `const v = document.querySelector('[data-testid="pdf-view"]');
      return !!v && v.dataset.drawn === '0' && document.querySelector('[data-testid="zoom-level"]')?.textContent === '175%';`,
      20000,
    );
    const times = [];
    let bytes = 0;
    for (let run = 0; run < RUNS; run++) {
      await session.execute(WATCH);
      await session.click(await session.waitFor('[data-testid="reader-toolbar"] button[title="The Alchemist"]'));
      await session.waitFor('[data-testid="snip-overlay"]');
      const box = await session.execute(
        'const b = document.querySelector(\'[data-testid="pdf-view"] canvas\').getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width };',
      );
      const x0 = Math.round(box.x + box.w * 0.05);
      const y0 = Math.round(box.y + 20);
      const x1 = Math.round(box.x + box.w * 0.7);
      const y1 = Math.round(box.y + 420);
      await session.call('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              { type: 'pointerMove', origin: 'viewport', x: x0, y: y0, duration: 0 },
              { type: 'pointerDown', button: 0 },
              { type: 'pointerMove', origin: 'viewport', x: x1, y: y1, duration: 60 },
              { type: 'pointerUp', button: 0 },
            ],
          },
        ],
      });
      await session.call('DELETE', '/actions');
      const watched = await session.waitUntil(
        'const w = window.__snipWatch; return w.sent && w.released ? { ms: w.sent - w.released, bytes: w.bytes } : null;',
        20000,
      );
      times.push(watched.ms);
      bytes = watched.bytes;
      // The answer arrives before the next snip.
      await session.waitUntil('return /JPEG/.test(document.querySelector(\'[data-testid="alchemist-answer"]\')?.textContent ?? "");', 20000);
    }
    console.log(
      `snip on a 175 % PDF page (a ${Math.round(0.65 * 612 * 1.75)} × 400 px region), release to analysis request sent: median ${fmt(percentile(times, 50))}, p95 ${fmt(percentile(times, 95))}, max ${fmt(Math.max(...times))} over ${times.length} snips; request body ${(bytes / 1024).toFixed(0)} KB (goal under 150 ms)`,
    );
  } finally {
    await program.stop();
  }
}

await main();
