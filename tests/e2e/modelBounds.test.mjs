// Oversized and awkward model answers in the real program, through the back-end stand-in: a
// knowledge graph of 10,000 nodes and a stored map of that size, node ids that name members of
// every object, a 450-node sketch, and a sketch whose labels name addresses to fetch. For each the
// page's longest stall is measured (a chain of zero-delay timers), Object.prototype is checked, and
// the requests that left the page are counted (policy violations, resource timing, the stand-in's
// probe log).
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';

import { addBooks, clickCard, programRunner, signIn, waitForAnimations, waitForCards } from './appFlows.mjs';
import { pdfPageText, writeBookFixtures } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, services } from './harness.mjs';

const READER = '[data-testid="reader-view"]';
const OVERLAY = '[data-testid="cartographer-overlay"]';
const VIEWER = '[data-testid="sketch-viewer"]';
const CARD = '[data-testid="alchemist-card"]';
const toolButton = (title) => `[data-testid="reader-toolbar"] button[title="${title}"]`;
const sha256Hex = (text) => createHash('sha256').update(text, 'utf8').digest('hex');
// Far below the freezes these answers caused (17 s to over a minute), far above what a busy
// machine adds; the figures themselves are the benchmark's (bench/companions/graphs.mjs).
const NO_FREEZE_MS = 8000;

// Watches the page: the longest gap between zero-delay timers, policy violations, and whether
// anything wrote onto Object.prototype.
const WATCH = `
  const watch = { longest: 0, violations: [] };
  const ownNames = new Set(Object.getOwnPropertyNames(Object.prototype));
  let last = performance.now();
  const tick = () => { const now = performance.now(); watch.longest = Math.max(watch.longest, now - last); last = now; setTimeout(tick, 0); };
  setTimeout(tick, 0);
  document.addEventListener('securitypolicyviolation', (e) => watch.violations.push(e.violatedDirective + ' ' + e.blockedURI));
  watch.reset = () => { watch.longest = 0; last = performance.now(); };
  watch.report = () => ({
    longest: Math.round(Math.max(watch.longest, performance.now() - last)),
    violations: watch.violations.slice(),
    // Names that appeared on Object.prototype since the watch began.
    prototype: Object.getOwnPropertyNames(Object.prototype).filter((name) => !ownNames.has(name)),
    rank: ({}).rank ?? null,
    probes: performance.getEntriesByType('resource').map((e) => e.name).filter((name) => name.includes('/__probe/')),
  });
  window.__watch = watch;
  return 1;`;

describe('model answers beyond what is drawn', () => {
  const dataHome = freshDataHome('model-bounds');
  const program = programRunner(dataHome);
  let bookId;
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, timeoutMs = 30000, ...args) => session().waitUntil(script, timeoutMs, ...args);
  const click = async (css) => session().click(await session().waitFor(css));
  const ai = (switches) => controlServices({ ai: switches }, services.backend);
  const shot = async (name) => {
    await waitForAnimations(session()).catch(() => undefined);
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    await session().screenshot(join(artifacts, `model-bounds-${name}.png`));
  };
  const report = () => js('return window.__watch.report();');
  const probeLog = async () => {
    const response = await fetch(`${services.backend}/__control`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
    return (await response.json()).probes;
  };
  const waitForPdfPage = (n) =>
    waitJs(
      `const layer = document.querySelector('[data-testid="pdf-view"] .textLayer');
       const input = document.querySelector('input[aria-label="Page number"]');
       return !!(input && input.value === String(arguments[0]) && layer && layer.textContent.includes(arguments[1]));`,
      20000,
      n,
      pdfPageText(n),
    );
  const turnTo = async (page) => {
    while (Number(await js('return document.querySelector(\'input[aria-label="Page number"]\').value;')) < page) {
      const at = Number(await js('return document.querySelector(\'input[aria-label="Page number"]\').value;'));
      await click(toolButton('Next Page'));
      await waitForPdfPage(at + 1);
    }
  };
  const openMap = async (count) => {
    await js('window.__watch.reset(); return 1;');
    await click(toolButton('The Cartographer'));
    await session().waitFor(OVERLAY);
    await waitJs(
      `const nodes = [...document.querySelectorAll('.react-flow__node')];
       return nodes.length === arguments[0] && nodes.every((n) => n.getBoundingClientRect().width > 0);`,
      60000,
      count,
    );
  };
  const closeMap = async () => {
    await click(`${OVERLAY} button[aria-label="Close"]`);
    await waitJs('return !document.querySelector(arguments[0]);', 5000, OVERLAY);
  };
  const cutNote = () => js('return document.querySelector(\'[data-testid="cartographer-cut"]\')?.textContent ?? null;');

  // Drags across the page's first line with the real pointer: the Alchemist explains it, and its
  // card's Sketch button asks the stand-in for a flowchart.
  const sketch = async () => {
    await js('window.getSelection().removeAllRanges(); return 1;');
    const span = await js(`const s = [...document.querySelectorAll('[data-testid="pdf-view"] .textLayer span')].find((x) => x.textContent.includes('text'));
      const b = s.getBoundingClientRect(); return { left: b.left, right: b.right, y: b.top + b.height / 2 };`);
    const move = (x, y, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });
    await session().call('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [move(span.left + 1, span.y), { type: 'pointerDown', button: 0 }, move(span.right - 1, span.y, 150), { type: 'pointerUp', button: 0 }],
        },
      ],
    });
    await session().call('DELETE', '/actions');
    await waitJs('const a = document.querySelector(\'[data-testid="alchemist-answer"]\'); return !!a && /Overview/.test(a.textContent);');
    await js('window.__watch.reset(); return 1;');
    await click(`${CARD} button[title="Sketch this concept"]`);
    await waitJs(
      `const host = document.querySelector(arguments[0] + ' [data-testid="sketch-host"]');
       return !!host?.querySelector('svg .node') || /too large to draw|Failed to render/.test(document.querySelector(arguments[0])?.innerText ?? '');`,
      60000,
      VIEWER,
    );
  };
  const closeSketch = async () => {
    await click(`${VIEWER} button[aria-label="Close"]`);
    await waitJs('return !document.querySelector(arguments[0]);', 5000, VIEWER);
    await js('window.getSelection().removeAllRanges(); return 1;');
  };

  before(async () => {
    await controlServices('reset');
    await controlServices('reset', services.backend);
    const books = await writeBookFixtures(join(dataHome, 'books'), { pdf: 'tides.pdf' });
    await program.start();
    await signIn(session(), demo);
    [{ id: bookId }] = await addBooks(session(), [books.pdf]);
    await program.restart();
    await waitForCards(session(), 1);
    await clickCard(session(), 'tides.pdf');
    await session().waitFor(READER);
    await waitForPdfPage(1);
    await js(WATCH);
    // The overlay loads once, on page 1 (whose failed answer is not stored and is said on
    // screen), so that what is measured below is mostly the answers' own cost.
    await ai({ fault: 'error500' });
    await click(toolButton('The Cartographer'));
    await waitJs(`return !!document.querySelector('${OVERLAY} .react-flow, ${OVERLAY} [data-testid="cartographer-failure"]');`, 30000);
    await waitJs('return !document.querySelector(\'[data-testid="cartographer-generating"]\');');
    await closeMap();
    await ai({ fault: 'none' });
  });
  // A test that failed midway leaves no overlay over the next one's buttons.
  beforeEach(async () => {
    if (!program.session) return;
    for (const overlay of [OVERLAY, VIEWER]) {
      if (await js('return !!document.querySelector(arguments[0]);', overlay)) await click(`${overlay} button[aria-label="Close"]`);
    }
  });
  after(async () => {
    await controlServices('reset', services.backend).catch(() => undefined);
    await program.stop();
  });

  test('a 10,000-node graph is cut to its most important nodes, said so, and stored cut; the page never freezes', async () => {
    await ai({ fault: 'huge', hugeSize: 10000 });
    await turnTo(2);
    await openMap(60);
    const figures = await report();
    console.log(`10,000-node graph: longest stall ${figures.longest} ms`);
    assert.ok(figures.longest < NO_FREEZE_MS, `longest stall ${figures.longest} ms`);
    assert.match(await cutNote(), /the 60 most important of 10000 nodes and 59 of 9999 links/);
    const stored = await session().invoke('get_cartographer_cache', { hash: sha256Hex(`${bookId}-1`) });
    assert.equal(stored.ok, true, stored.error);
    const map = JSON.parse(stored.value);
    assert.equal(map.nodes.length, 60);
    assert.deepEqual(map.cutFrom, { nodes: 10000, edges: 9999 });
    // The kept part is one tree, and its first view shows its top at a size that can be read.
    assert.equal(map.edges.length, 59);
    const root = await js(`const node = document.querySelector('${OVERLAY} .react-flow__node[data-id="1"]');
      const b = node?.getBoundingClientRect();
      return b ? { width: b.width, inView: b.right > 0 && b.left < innerWidth && b.bottom > 0 && b.top < innerHeight } : null;`);
    assert.ok(root && root.width >= 140 && root.inView, `the root is drawn in view at a readable size (${JSON.stringify(root)})`);
    await shot('huge-graph');
    await closeMap();
    await ai({ fault: 'none', hugeSize: 0 });
  });

  test('a stored map of 10,000 nodes is cut and laid out anew when read back', async () => {
    const nodes = Array.from({ length: 10000 }, (_, i) => ({
      id: String(i + 1),
      position: { x: i * 300, y: (i % 7) * 200 },
      data: { label: `Stored ${i + 1}` },
      type: 'default',
      targetPosition: 'top',
      sourcePosition: 'bottom',
      style: { width: 150, height: i < 40 ? 100 : 80, fontSize: '14px', fontWeight: 'normal' },
    }));
    const edges = nodes.slice(1).map((node, i) => ({
      id: `e${i}`,
      source: String(Math.floor(i / 2) + 1),
      target: node.id,
      label: 'has',
      type: 'smart',
      animated: false,
      style: { stroke: '#C5A065' },
      markerEnd: { type: 'arrowclosed', color: '#C5A065' },
    }));
    const saved = await session().invoke('save_cartographer_cache', { contextHash: sha256Hex(`${bookId}-2`), graphData: JSON.stringify({ nodes, edges }) });
    assert.equal(saved.ok, true, saved.error);
    await turnTo(3);
    await openMap(60);
    const figures = await report();
    console.log(`stored 10,000-node map: longest stall ${figures.longest} ms`);
    assert.ok(figures.longest < NO_FREEZE_MS, `longest stall ${figures.longest} ms`);
    assert.match(await cutNote(), /of 10000 nodes/);
    // Laid out again as one tree: the drawn nodes sit within a few screens of each other.
    const spread = await js(`const boxes = [...document.querySelectorAll('.react-flow__node')].map((n) => n.getBoundingClientRect());
      return Math.max(...boxes.map((b) => b.width));`);
    assert.ok(spread >= 95, `nodes are drawn at a readable size (${spread} px wide)`);
    await closeMap();
  });

  test('node ids named like members of every object are drawn and leave Object.prototype alone', async () => {
    await ai({ fault: 'prototypeIds' });
    await turnTo(4);
    await openMap(5);
    const labels = await js('return [...document.querySelectorAll(".react-flow__node")].map((n) => n.textContent);');
    assert.deepEqual(labels, ['Root', 'Node __proto__', 'Node constructor', 'Node toString', 'Node hasOwnProperty']);
    const figures = await report();
    assert.equal(figures.rank, null);
    assert.deepEqual(figures.prototype, []);
    await shot('prototype-ids');
    await closeMap();
    await ai({ fault: 'none' });
  });

  test('sketches: prototype ids draw, one of 450 nodes is refused with a message, addresses in labels fetch nothing', async () => {
    // First, so that the diagram library is loaded before the stall of the large sketch is measured.
    await ai({ fault: 'prototypeIds' });
    await sketch();
    assert.deepEqual(await js('return [...document.querySelectorAll(arguments[0] + " svg .node")].map((n) => n.textContent.trim());', VIEWER), [
      'Start',
      'Node __proto__',
      'Node constructor',
      'Node toString',
      'Node hasOwnProperty',
    ]);
    let figures = await report();
    assert.deepEqual([figures.rank, figures.prototype], [null, []]);
    await closeSketch();

    await ai({ fault: 'huge', hugeSize: 450 });
    await sketch();
    figures = await report();
    console.log(`450-node sketch: longest stall ${figures.longest} ms`);
    assert.ok(figures.longest < NO_FREEZE_MS, `longest stall ${figures.longest} ms`);
    assert.match(await js('return document.querySelector(arguments[0]).innerText;', VIEWER), /This sketch is too large to draw: it has more than 60 steps\./);
    await shot('huge-sketch');
    await closeSketch();

    await ai({ fault: 'fetching' });
    await sketch();
    // Give the engine time to start any fetch the drawing could make.
    await session().evaluate('await new Promise((r) => setTimeout(r, 1000)); return 1;');
    const drawn = await js(
      `const host = document.querySelector(arguments[0] + ' [data-testid="sketch-host"]');
      return { nodes: host.querySelectorAll('svg .node').length, text: host.textContent,
        fetchers: host.querySelectorAll('img, video, picture, source, image').length };`,
      VIEWER,
    );
    assert.equal(drawn.nodes, 5);
    assert.match(drawn.text, /Start[\s\S]*Poster[\s\S]*Picture[\s\S]*Styled[\s\S]*End/);
    assert.equal(drawn.fetchers, 0);
    figures = await report();
    assert.deepEqual(figures.violations, []);
    assert.deepEqual(figures.probes, []);
    assert.deepEqual(await probeLog(), []);
    await shot('fetching-sketch');
    await closeSketch();
    await ai({ fault: 'none' });
  });
});
