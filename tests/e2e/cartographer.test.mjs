// The Cartographer in the real program against the stand-ins: the knowledge graph of a PDF page
// drawn by React Flow under the page's content policy, the neighbourhood lit under the pointer, a
// node's quote found in the page, a page turned and back served from the native cache without a
// second request, hostile labels shown as text, and the overlay in dark mode and in Arabic.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, programRunner, signIn, waitForAnimations, waitForCards } from './appFlows.mjs';
import { writeBookFixtures } from './fixtures.mjs';
import { appDataFolder, artifacts, controlServices, demo, freshDataHome, services, sleep } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const OVERLAY = '[data-testid="cartographer-overlay"]';
const TOOLBAR = '[data-testid="reader-toolbar"]';
const toolButton = (title) => `${TOOLBAR} button[title="${title}"]`;
const sha256Hex = (text) => createHash('sha256').update(text, 'utf8').digest('hex');

describe('the Cartographer', () => {
  const dataHome = freshDataHome('cartographer');
  const program = programRunner(dataHome);
  let bookId;

  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, timeoutMs = 20000, ...args) => session().waitUntil(script, timeoutMs, ...args);
  const click = async (css) => session().click(await session().waitFor(css));
  const shot = async (name) => {
    await waitForAnimations(session());
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
    await session().screenshot(join(artifacts, `cartographer-${name}.png`));
  };
  const ai = (switches) => controlServices({ ai: switches }, services.backend);
  // The rows of the native cache, read from the library database itself.
  const cacheRows = () =>
    execFileSync('sqlite3', ['-json', join(appDataFolder(dataHome), 'library.db'), 'SELECT context_hash, graph_data, created_at FROM cartographer_cache'], {
      encoding: 'utf8',
    }).trim();
  const rows = () => JSON.parse(cacheRows() || '[]');

  const nodeLabels = () => js('return [...document.querySelectorAll(".react-flow__node")].map((n) => n.textContent);');
  const waitForPdfPage = (n) =>
    waitJs(
      `const layer = document.querySelector('[data-testid="pdf-view"] .textLayer');
       const input = document.querySelector('input[aria-label="Page number"]');
       return !!(input && input.value === String(arguments[0]) && layer && layer.textContent.includes('Page ' + arguments[0] + ' text'));`,
      20000,
      n,
    );
  const openBook = async () => {
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), 1);
    await clickCard(session(), 'tides.pdf');
    await session().waitFor(READER);
    await waitForAnimations(session());
  };
  // Opens the overlay and waits until the graph view shows nodes that React Flow has measured.
  const openOverlay = async (count) => {
    await click(toolButton('The Cartographer'));
    await session().waitFor(OVERLAY);
    await waitJs(
      `const nodes = [...document.querySelectorAll('.react-flow__node')];
       return nodes.length === arguments[0] && nodes.every((n) => n.getBoundingClientRect().width > 0 && getComputedStyle(n).visibility !== 'hidden')
         && document.querySelectorAll('.react-flow__edge path.react-flow__edge-path').length > 0;`,
      30000,
      count,
    );
  };
  const openOverlayShown = (count) =>
    waitJs(
      `const nodes = [...document.querySelectorAll('.react-flow__node')];
       return nodes.length === arguments[0] && nodes.every((n) => n.getBoundingClientRect().width > 0 && getComputedStyle(n).visibility !== 'hidden');`,
      30000,
      count,
    );
  const closeOverlay = async () => {
    await click(`${OVERLAY} button[aria-label="Close"]`);
    await waitJs('return !document.querySelector(arguments[0]);', 5000, OVERLAY);
  };
  const turn = async (title, page) => {
    await click(toolButton(title));
    await waitForPdfPage(page);
  };
  const hoverNode = async (label) => {
    const box = await js(
      `const n = [...document.querySelectorAll('.react-flow__node')].find((x) => x.textContent === arguments[0]);
       const b = n.getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`,
      label,
    );
    await session().call('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', origin: 'viewport', x: box.x, y: box.y, duration: 50 }],
        },
      ],
    });
    await session().call('DELETE', '/actions');
  };
  // The reading position is saved a second after the last page turn: wait for it before restarting.
  const setPreferences = async (values) => {
    await sleep(1500);
    await js('for (const [k, v] of Object.entries(arguments[0])) localStorage.setItem(k, v); return 1;', values);
    await program.restart();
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
  });
  after(() => program.stop());

  test('draws the page graph under the content policy, lights a neighbourhood, and serves a turned-back page from the cache', async () => {
    await openBook();
    await waitForPdfPage(1);
    await js(`window.__violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
      return 1;`);

    await openOverlay(6);
    // The stand-in's tree of the page's telling words: the root and its three children, two more below the first.
    assert.deepEqual(await nodeLabels(), ['Page', 'text', 'quick', 'brown', 'fox', 'jumps']);
    const layout = await js(`const at = (l) => [...document.querySelectorAll('.react-flow__node')].find((n) => n.textContent === l).getBoundingClientRect();
      return { root: at('Page').bottom, child: at('quick').top, grandchild: at('fox').top, childBottom: at('text').bottom };`);
    assert.ok(layout.root < layout.child && layout.childBottom < layout.grandchild, `top-to-bottom tree: ${JSON.stringify(layout)}`);
    assert.equal(await js('return document.querySelectorAll(".react-flow__attribution").length;'), 0);
    assert.deepEqual(await js('return [...document.querySelectorAll(\'[data-testid="cartographer-edge-label"]\')].map((l) => l.textContent);'), [
      'has',
      'uses',
      'includes',
      'enables',
      'creates',
    ]);
    await waitJs('return window.__violations !== undefined;');
    assert.deepEqual(await js('return window.__violations;'), []);

    // Stored once under the SHA-256 of the context id.
    let stored = rows();
    assert.equal(stored.length, 1);
    assert.equal(stored[0].context_hash, sha256Hex(`${bookId}-0`));
    assert.deepEqual(
      JSON.parse(stored[0].graph_data).nodes.map((n) => n.data.label),
      ['Page', 'text', 'quick', 'brown', 'fox', 'jumps'],
    );

    await shot('light');

    // A leaf under the pointer: it, its parent and their edge stay lit; the rest fades.
    await hoverNode('brown');
    await waitJs(
      `const op = (l) => getComputedStyle([...document.querySelectorAll('.react-flow__node')].find((n) => n.textContent === l)).opacity;
      return op('brown') === '1' && op('Page') === '1' && op('fox') === '0.3' && op('text') === '0.3';`,
      5000,
    );
    const lit = await js(`return [...document.querySelectorAll('.react-flow__edge')].map((e) => ({
      animated: e.classList.contains('animated'), stroke: getComputedStyle(e.querySelector('.react-flow__edge-path')).stroke,
      width: getComputedStyle(e.querySelector('.react-flow__edge-path')).strokeWidth }));`);
    assert.deepEqual(
      lit.filter((e) => e.animated).map((e) => e.stroke),
      ['rgb(197, 160, 101)'],
    );
    assert.equal(lit.filter((e) => !e.animated).length, 4);
    assert.ok(
      lit.every((e) => e.width === '2px'),
      JSON.stringify(lit),
    );
    await shot('hover');

    // Page 2 and back with the overlay closed; every further answer would now fail, so a graph
    // shown again on page 1 can only come from the cache.
    const firstSaved = stored[0].created_at;
    await closeOverlay();
    await ai({ fault: 'error500' });
    await turn('Next Page', 2);
    await turn('Previous Page', 1);
    await openOverlay(6);
    assert.deepEqual(await nodeLabels(), ['Page', 'text', 'quick', 'brown', 'fox', 'jumps']);
    stored = rows();
    assert.equal(stored.length, 1, 'no other page was stored');
    assert.equal(stored[0].created_at, firstSaved, 'page 1 was not generated again');
    await closeOverlay();

    // Shown on page 2 while the service fails: the cause is said with a way to try again, nothing
    // is stored; once the service answers again, the next opening asks again and stores the page.
    await turn('Next Page', 2);
    await click(toolButton('The Cartographer'));
    await waitJs(
      `return /The AI service is unavailable right now/.test(document.querySelector('${OVERLAY} [data-testid="cartographer-failure"] [role="alert"]')?.textContent ?? '');`,
    );
    assert.ok(
      await js(`return [...document.querySelectorAll('${OVERLAY} [data-testid="cartographer-failure"] button')].some((b) => b.textContent === 'Try again');`),
    );
    await shot('failure');
    assert.equal(rows().length, 1);
    await closeOverlay();
    await ai({ fault: 'none' });
    await openOverlay(6);
    assert.deepEqual(
      rows()
        .map((r) => r.context_hash)
        .sort(),
      [sha256Hex(`${bookId}-0`), sha256Hex(`${bookId}-1`)].sort(),
    );
    await closeOverlay();
  });

  test('a node with a quote finds it in the page and closes the overlay; hostile labels stay text', async () => {
    await waitForPdfPage(2);
    // A stored map for page 3 whose node carries a passage of that page.
    const map = {
      nodes: [
        {
          id: '1',
          position: { x: 200, y: 50 },
          data: { label: 'Fox', quote: 'quick brown fox' },
          style: { width: 220, height: 100, fontSize: '18px', fontWeight: 'bold' },
          type: 'default',
          targetPosition: 'top',
          sourcePosition: 'bottom',
        },
        {
          id: '2',
          position: { x: 60, y: 290 },
          data: { label: 'Dog' },
          style: { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' },
          type: 'default',
          targetPosition: 'top',
          sourcePosition: 'bottom',
        },
      ],
      edges: [
        {
          id: 'e1_2',
          source: '1',
          target: '2',
          label: 'jumps over',
          type: 'smart',
          animated: false,
          style: { stroke: '#C5A065' },
          markerEnd: { type: 'arrowclosed', color: '#C5A065' },
        },
      ],
    };
    const saved = await session().invoke('save_cartographer_cache', { contextHash: sha256Hex(`${bookId}-2`), graphData: JSON.stringify(map) });
    assert.equal(saved.ok, true, saved.error);
    await turn('Next Page', 3);
    await openOverlay(2);
    await js('getSelection().removeAllRanges(); return 1;');
    await session().click(await session().find('.react-flow__node[data-id="1"]'));
    await waitJs('return !document.querySelector(arguments[0]);', 5000, OVERLAY);
    assert.equal(await js('return getSelection().toString();'), 'quick brown fox');
    assert.ok(await js('return !!getSelection().anchorNode?.parentElement?.closest(".textLayer");'), 'the passage is selected in the page');

    // Hostile answers on page 4: markup in labels and quotes shows as text and never runs.
    await ai({ fault: 'hostile' });
    await turn('Next Page', 4);
    await click(toolButton('The Cartographer'));
    await waitJs('return document.querySelectorAll(".react-flow__node").length >= 3;', 30000);
    const labels = await nodeLabels();
    assert.ok(labels.includes('<script>window.__pwned=1</script>'), JSON.stringify(labels));
    assert.equal(await js('return document.querySelectorAll(".react-flow img, .react-flow script, .react-flow iframe, .react-flow svg [onload]").length;'), 0);
    await shot('hostile');
    for (const node of await session().findAll('.react-flow__node'))
      await session()
        .click(node)
        .catch(() => undefined);
    assert.equal(await js('return window.__pwned ?? null;'), null);
    await ai({ fault: 'none' });
    if (await js('return !!document.querySelector(arguments[0]);', OVERLAY)) await closeOverlay();
    await turn('Previous Page', 3);
    await turn('Previous Page', 2);
    await turn('Previous Page', 1);
  });

  test('looks right in dark mode and in Arabic', async () => {
    await setPreferences({ darkMode: 'true' });
    await openBook();
    await waitForPdfPage(1);
    await openOverlay(6);
    assert.equal(
      await js('return getComputedStyle(document.querySelector(\'[data-testid="cartographer-overlay"] [role="dialog"]\')).backgroundColor;'),
      'rgb(26, 24, 22)',
    );
    assert.equal(await js('return getComputedStyle(document.querySelector(".react-flow__node")).backgroundColor;'), 'rgb(36, 33, 32)');
    await shot('dark');

    await setPreferences({ darkMode: 'false', alchemistLanguage: 'عربي' });
    await openBook();
    await waitForPdfPage(1);
    await openOverlay(6);
    assert.equal(await js('return document.querySelector(arguments[0]).dir;', OVERLAY), 'rtl');
    assert.match(await js('return document.querySelector(arguments[0]).innerText;', OVERLAY), /التضاريس السردية/);
    await shot('arabic');
    await closeOverlay();

    // A map with Arabic labels (page 3), as an answer in Arabic gives them.
    const node = (id, label, x, y, big) => ({
      id,
      position: { x, y },
      data: { label },
      type: 'default',
      targetPosition: 'top',
      sourcePosition: 'bottom',
      style: big ? { width: 220, height: 100, fontSize: '18px', fontWeight: 'bold' } : { width: 150, height: 80, fontSize: '14px', fontWeight: 'normal' },
    });
    const edge = (source, target, label) => ({
      id: `e${source}_${target}`,
      source,
      target,
      label,
      type: 'smart',
      animated: false,
      style: { stroke: '#C5A065' },
      markerEnd: { type: 'arrowclosed', color: '#C5A065' },
    });
    const arabicMap = {
      nodes: [node('1', 'الثعلب البني', 215, 70, true), node('2', 'القفز', 70, 330), node('3', 'الكلب الكسول', 360, 330)],
      edges: [edge('1', '2', 'يقوم بـ'), edge('1', '3', 'يتجاوز')],
    };
    const saved = await session().invoke('save_cartographer_cache', { contextHash: sha256Hex(`${bookId}-2`), graphData: JSON.stringify(arabicMap) });
    assert.equal(saved.ok, true, saved.error);
    await turn('Next Page', 2);
    await turn('Next Page', 3);
    await openOverlay(3);
    assert.deepEqual(await nodeLabels(), ['الثعلب البني', 'القفز', 'الكلب الكسول']);
    await shot('arabic-labels');

    // Refresh: the spinner while the service answers slowly, then the new tree replaces the stored one.
    await ai({ delayMs: 2500 });
    await click(`${OVERLAY} button[title="Regenerate Graph"]`);
    await session().waitFor('[data-testid="cartographer-generating"]', 5000);
    await shot('generating');
    await openOverlayShown(6);
    await ai({ delayMs: 0 });
    const row = rows().find((r) => r.context_hash === sha256Hex(`${bookId}-2`));
    assert.deepEqual(
      JSON.parse(row.graph_data).nodes.map((n) => n.data.label),
      await nodeLabels(),
    );
  });
});
