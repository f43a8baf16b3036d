// Alchemist benchmarks in the browser engine, on the page of tests/e2e/pages/alchemist under the
// app's content policy: a 12 KB answer rendered in the panel (main-thread time of the render and
// of the layout after it) and a 60-node sketch drawn by the sketch viewer (time to the drawing
// and the longest stretch in which the page could run nothing else), with the drawing code's own
// loading apart.
// Prints figures only; nothing here passes or fails.
import { openAlchemistPage } from '../../tests/e2e/pages/alchemistPage.mjs';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

function answerOf(bytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < bytes; i++) {
    const line =
      i % 7 === 0
        ? `**Section ${i}**`
        : i % 3 === 0
          ? `• **Term ${i}** — a one-line explanation of the term with a few more words to read.`
          : `A line of plain prose number ${i}, with a **bold phrase** inside it and some more text after it.`;
    lines.push(line);
    size += Buffer.byteLength(line) + 1;
  }
  return lines.join('\n');
}

function sketchOf(nodes) {
  const lines = ['graph TD'];
  for (let i = 1; i < nodes; i++) {
    const parent = Math.floor((i - 1) / 3);
    lines.push(`N${parent}[Step ${parent}] --> N${i}[Step ${i}]`);
  }
  for (let i = 5; i < nodes; i += 9) lines.push(`N${i} -.->|back| N${i - 4}`);
  return lines.join('\n');
}

const page = await openAlchemistPage();
const { session } = page;
try {
  const answer = answerOf(12 * 1024);
  const sources = { groundingChunks: Array.from({ length: 8 }, (_, i) => ({ web: { uri: `https://source${i}.example/page`, title: `Source ${i}` } })) };
  const runs = [];
  for (let i = 0; i < 21; i++) {
    await session.execute('window.alchemistPage.hide();');
    runs.push(
      await session.execute('return window.alchemistPage.showPanel(arguments[0]);', {
        selectedText: 'a passage',
        explanation: answer,
        groundingMetadata: sources,
      }),
    );
  }
  const [first, ...warm] = runs;
  console.log(`panel, ${(Buffer.byteLength(answer) / 1024).toFixed(1)} KB answer (${answer.split('\n').length} lines), goal < 16 ms:`);
  console.log(`  first: render ${fmt(first.render)}, layout ${fmt(first.layout)}`);
  console.log(
    `  warm (median of ${warm.length}): render ${fmt(median(warm.map((r) => r.render)))}, layout ${fmt(median(warm.map((r) => r.layout)))}, render + layout ${fmt(median(warm.map((r) => r.render + r.layout)))}`,
  );

  const sketch = sketchOf(60);
  const loaded = await session.evaluate('return await window.alchemistPage.preload();');
  const drawn = [];
  for (let i = 0; i < 11; i++) {
    drawn.push(await session.evaluate('return await window.alchemistPage.showSketch(arguments[0], arguments[1]);', sketch, i % 2 === 1));
  }
  const [firstDrawing, ...rest] = drawn;
  const totals = rest.map((r) => r.total);
  const stalls = rest.map((r) => r.longest);
  console.log(`sketch, ${firstDrawing.nodes} nodes, goal < 500 ms with no stall > 100 ms:`);
  console.log(`  loading the sketch drawing code (done while the sketch is requested): ${fmt(loaded.total)}, longest stall ${fmt(loaded.longest)}`);
  console.log(`  first drawing: ${fmt(firstDrawing.total)}, longest stall ${fmt(firstDrawing.longest)}`);
  console.log(
    `  next ${rest.length} (light and dark in turn): median ${fmt(median(totals))}, best ${fmt(Math.min(...totals))}, worst ${fmt(Math.max(...totals))}; longest stall median ${fmt(median(stalls))}, worst ${fmt(Math.max(...stalls))}`,
  );
  const violations = await session.execute('return window.alchemistPage.violations;');
  console.log(`  policy violations: ${violations.length}`);
} finally {
  await page.close();
}
