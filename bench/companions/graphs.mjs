// Oversized model answers: the Cartographer given a knowledge graph of 1,000 and of 10,000 nodes
// by the back-end stand-in (from the answer's arrival, read from the page's resource timing, to
// the map drawn, and the longest stall of the page meanwhile; then the stored map drawn again on
// a later visit), and the sketch viewer given a 450-node flowchart and one at the node bound.
// The goal: any graph or sketch answers within 1 s of its arrival, with no stall over 200 ms.
// Prints figures only; nothing here passes or fails.
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';

import { hugeSketch } from '../../tools/dev-services/ai-answers.mjs';
import { addBooks, clickCard, signIn, waitForCards } from '../../tests/e2e/appFlows.mjs';
import { writePdf } from '../../tests/e2e/fixtures.mjs';
import { controlServices, demo, freshDataHome, services, startProgram } from '../../tests/e2e/harness.mjs';
import { openAlchemistPage } from '../../tests/e2e/pages/alchemistPage.mjs';

const fmt = (ms) => `${Math.round(ms)} ms`;
const GOAL = '(goal: answer < 1000 ms after arrival, no stall > 200 ms)';

// Opens the Cartographer and resolves when its map is drawn, with the times on the page's clock:
// the click, the arrival of the last /illuminate answer (if one was asked for), the drawing, and
// the longest gap between zero-delay timers meanwhile.
const OPEN_MAP = `
  const [count] = arguments;
  let longest = 0, last = performance.now(), ticking = true;
  const tick = () => { const now = performance.now(); longest = Math.max(longest, now - last); last = now; if (ticking) setTimeout(tick, 0); };
  setTimeout(tick, 0);
  const asked = performance.getEntriesByType('resource').filter((e) => e.name.includes('/illuminate')).length;
  const clicked = performance.now();
  document.querySelector('[data-testid="reader-toolbar"] button[title="The Cartographer"]').click();
  const drawn = () => {
    const nodes = [...document.querySelectorAll('.react-flow__node')];
    return nodes.length === count && nodes.every((n) => n.getBoundingClientRect().width > 0);
  };
  while (!drawn()) {
    if (performance.now() - clicked > 240000) throw new Error('the map was not drawn');
    await new Promise((r) => requestAnimationFrame(r));
  }
  const shown = performance.now();
  await new Promise((r) => setTimeout(r, 300));
  ticking = false;
  const answers = performance.getEntriesByType('resource').filter((e) => e.name.includes('/illuminate'));
  const arrival = answers.length > asked ? answers[answers.length - 1].responseEnd : null;
  return { clicked, arrival, shown, longest, cut: document.querySelector('[data-testid="cartographer-cut"]')?.textContent ?? '' };
`;

const dataHome = freshDataHome('bench-graphs');
mkdirSync(join(dataHome, 'books'), { recursive: true });
const pdf = join(dataHome, 'books', 'atlas.pdf');
await writePdf(pdf, { pages: 4, lines: (page) => [`Atlas page ${page + 1}: rivers, roads and the towns between them.`] });
const program = await startProgram(dataHome);
try {
  const { session } = program;
  await signIn(session, demo);
  await addBooks(session, [pdf]);
  await session.execute('location.reload();');
  await session.waitFor('[data-testid="library-view"]', 20000);
  await waitForCards(session, 1);
  await clickCard(session, 'atlas.pdf');
  await session.waitFor('[data-testid="reader-view"]');
  await session.evaluate('await new Promise((r) => setTimeout(r, 2000)); return 1;');
  const close = async () => {
    await session.click(await session.find('[data-testid="cartographer-overlay"] button[aria-label="Close"]'));
    await session.waitUntil('return !document.querySelector(\'[data-testid="cartographer-overlay"]\');', 5000);
  };
  const turn = async (title) => {
    await session.click(await session.find(`[data-testid="reader-toolbar"] button[title="${title}"]`));
    await session.evaluate('await new Promise((r) => setTimeout(r, 1500)); return 1;');
  };

  console.log(`Cartographer ${GOAL}:`);
  for (const [index, size] of [1000, 10000].entries()) {
    if (index > 0) await turn('Next Page');
    await controlServices({ ai: { fault: 'huge', hugeSize: size } }, services.backend);
    const first = await session.evaluate(OPEN_MAP, 60);
    await close();
    await controlServices({ ai: { fault: 'none', hugeSize: 0 } }, services.backend);
    console.log(
      `  ${size.toLocaleString('en')}-node graph: answer ${fmt(first.shown - first.arrival)} after its arrival (${fmt(first.shown - first.clicked)} after the click), longest stall ${fmt(first.longest)}; "${first.cut}"`,
    );
    // A later visit: the page turned away and back, the stored map drawn from the native cache.
    await turn(index > 0 ? 'Previous Page' : 'Next Page');
    await turn(index > 0 ? 'Next Page' : 'Previous Page');
    const again = await session.evaluate(OPEN_MAP, 60);
    await close();
    console.log(`    later visit, stored map: drawn ${fmt(again.shown - again.clicked)} after the click, longest stall ${fmt(again.longest)}`);
  }
} finally {
  await controlServices('reset', services.backend).catch(() => undefined);
  await program.stop();
  rmSync(dataHome, { recursive: true, force: true });
}

const page = await openAlchemistPage();
try {
  const { session } = page;
  await session.evaluate('return await window.alchemistPage.preload();');
  console.log(`Sketch viewer ${GOAL}:`);
  for (const [nodes, name] of [
    [450, 'refused'],
    [60, 'at the bound'],
  ]) {
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await session.evaluate('return await window.alchemistPage.showSketch(arguments[0], false);', hugeSketch(nodes)));
    const last = runs[runs.length - 1];
    const worst = runs.reduce((a, b) => (b.longest > a.longest ? b : a));
    console.log(
      `  ${nodes}-node sketch (${name}): answer ${fmt(last.total)} after its arrival, longest stall ${fmt(last.longest)} (worst of ${runs.length}: ${fmt(worst.longest)}); ${last.drawn ? `${last.nodes} nodes drawn` : 'refused with its message'}`,
    );
  }
} finally {
  await page.close();
}
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`machine load average while measured: ${load} (${availableParallelism()} cores)`);
