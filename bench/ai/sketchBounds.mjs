// Sketches from the smallest to the bounds (ui/companions/alchemist/sketchText.ts: 60 nodes, 150
// lines), short and long labels, drawn by the sketch viewer in the browser engine on the page of
// tests/e2e/pages/alchemist under the app's content policy. Each shape is drawn three times
// (light and dark in turn); the figures are the median and the worst longest stall (the longest
// time in which the page could run nothing else; on a busy machine it holds the machine's own
// delays too) and the median time to the drawing (the layout runs in the layout worker).
// Goal: no stall over 200 ms for any sketch within the bounds.
// Prints figures only; nothing here passes or fails.
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';

import { openAlchemistPage } from '../../tests/e2e/pages/alchemistPage.mjs';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${Math.round(ms)} ms`;
const RUNS = Number(process.env.SKETCH_RUNS ?? 3);

/** A label of `length` characters: words of a long step name. */
const label = (i, length) => `Step ${i} ${'of the way along'.repeat(Math.ceil(length / 16))}`.slice(0, Math.max(6, length));

/**
 * A flowchart of `nodes` nodes: a tree (each node under the one at a third of its index), then
 * links back up the tree until it has `links` links, every label `labelLength` characters long.
 */
function sketchOf(nodes, links, labelLength = 14) {
  const lines = ['graph TD'];
  let count = 0;
  for (let i = 1; i < nodes; i++, count++) {
    const parent = Math.floor((i - 1) / 3);
    lines.push(`N${parent}[${label(parent, labelLength)}] --> N${i}[${label(i, labelLength)}]`);
  }
  for (let step = 2; count < links; step++) {
    for (let i = step; i < nodes && count < links; i += 1, count++) lines.push(`N${i} -.->|back| N${(i * 7 + step) % i}`);
  }
  return lines.join('\n');
}

const SHAPES = (process.env.SKETCH_SHAPES ?? '6x5,10x9,12x12,15x20,15x30,20x19,20x30,25x40,30x29,30x60,45x44,60x59,60x148')
  .split(',')
  .map((shape) => shape.split('x').map(Number));

const page = await openAlchemistPage();
const { session } = page;
try {
  await session.evaluate('return await window.alchemistPage.preload();');
  // One drawing first, so that first-use costs (the layout worker's start) are not counted in the first shape.
  await session.evaluate('return await window.alchemistPage.showSketch(arguments[0], false);', sketchOf(4, 3));
  console.log(`sketches drawn, ${RUNS} runs each (goal: no stall > 200 ms for any sketch within the bounds):`);
  for (const [nodes, links] of SHAPES) {
    for (const labelLength of [14, 60]) {
      const runs = [];
      for (let i = 0; i < RUNS; i++) {
        runs.push(
          await session.evaluate('return await window.alchemistPage.showSketch(arguments[0], arguments[1]);', sketchOf(nodes, links, labelLength), i % 2 === 1),
        );
      }
      const stalls = runs.map((run) => run.longest);
      const outcome = runs[0].drawn ? `${runs[0].nodes} nodes drawn` : 'refused with its message';
      console.log(
        `  ${String(nodes).padStart(2)} nodes, ${String(links).padStart(3)} links, labels of ${labelLength}: longest stall median ${fmt(median(stalls))}, worst ${fmt(Math.max(...stalls))}; drawing ${fmt(median(runs.map((run) => run.total)))}; ${outcome}`,
      );
    }
  }
} finally {
  await page.close();
}
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`machine load average while measured: ${load} (${availableParallelism()} cores)`);
