// The Alchemist and the Inquisitor in the real program, against the back-end stand-in: a selection
// on a PDF page explained, a region snipped with the real pointer and analysed, its flowchart drawn,
// its claims verified with their sources, a picture in an EPUB book and a page double-click, a spent
// allowance, and the card laid out right to left in Arabic; screenshots light and dark.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, flip, openPreferences, programRunner, signIn, waitForAnimations, waitForCards } from './appFlows.mjs';
import { pdfPageText, pngBytes, writeBookFixtures, writeEpubBook } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, services } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const CARD = '[data-testid="alchemist-card"]';
const ANSWER = '[data-testid="alchemist-answer"]';
const VIEWER = '[data-testid="sketch-viewer"]';
const toolButton = (title) => `[data-testid="reader-toolbar"] button[title="${title}"]`;

describe('the Alchemist and the Inquisitor', () => {
  const dataHome = freshDataHome('alchemist');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, ...args) => session().waitUntil(script, 20000, ...args);
  const click = async (css) => session().click(await session().waitFor(css));
  const settle = async () => {
    await waitForAnimations(session()).catch(() => undefined);
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
  };
  const shot = async (name, { pause = 0 } = {}) => {
    await settle();
    // The engine's snapshot can lag a frame or two behind a full-window overlay that just appeared.
    if (pause) await new Promise((resolve) => setTimeout(resolve, pause));
    await session().screenshot(join(artifacts, `alchemist-${name}.png`));
  };
  const perform = async (actions, { keep = false } = {}) => {
    await session().call('POST', '/actions', { actions });
    if (!keep) await session().call('DELETE', '/actions');
  };
  const mouse = (...actions) => [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }];
  const move = (x, y, duration = 0) => ({ type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration });
  const pressKey = (value) =>
    perform([
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value },
          { type: 'keyUp', value },
        ],
      },
    ]);
  const ESCAPE = '\uE00C';

  const answerText = () => js('return document.querySelector(arguments[0])?.textContent ?? null;', ANSWER);
  const waitForAnswer = (pattern) =>
    waitJs(
      `const card = document.querySelector(arguments[0]);
       const answer = document.querySelector(arguments[1]);
       return !!card && !!answer && new RegExp(arguments[2]).test(answer.textContent);`,
      CARD,
      ANSWER,
      pattern,
    );

  const openBook = async (title) => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) {
      await session().click(await session().find('[data-testid="alchemist-panel"] > button'));
      await session().waitFor(LIBRARY);
    }
    await clickCard(session(), title);
    await session().waitFor(READER);
    await waitJs(
      `const r = document.querySelector(arguments[0]); return r && r.getAnimations({ subtree: true }).every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`,
      READER,
    );
  };
  const waitForPdfPage = () =>
    waitJs(
      `const view = document.querySelector('[data-testid="pdf-view"]');
      const layer = view?.querySelector('.textLayer');
      return !!view && view.dataset.drawn === '0' && !!layer && layer.textContent.includes(arguments[0]);`,
      pdfPageText(1),
    );

  // Drags across the first words of the PDF's text layer with the real pointer.
  const selectPdfWords = async () => {
    const span = await js(
      `const s = [...document.querySelectorAll('[data-testid="pdf-view"] .textLayer span')].find((x) => x.textContent === arguments[0]);
      const b = s.getBoundingClientRect(); return { left: b.left, right: b.right, y: b.top + b.height / 2 };`,
      pdfPageText(1),
    );
    await perform(
      mouse(
        move(span.left + 1, span.y),
        { type: 'pointerDown', button: 0 },
        move((span.left + span.right) / 2, span.y, 100),
        move(span.right - 1, span.y, 100),
        { type: 'pointerUp', button: 0 },
      ),
    );
  };

  // Arms the snip with the toolbar button and drags a rectangle over the page canvas, in page
  // fractions; `hold` keeps the button down (for the overlay's screenshot) until `release`.
  const canvasBox = () =>
    js(
      'const b = document.querySelector(\'[data-testid="pdf-view"] canvas\').getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width, height: b.height };',
    );
  const snipRegion = async ({ from, to }, hold = null) => {
    const shown = await canvasBox();
    await click(toolButton('The Alchemist'));
    await session().waitFor('[data-testid="snip-overlay"]');
    const box = await canvasBox();
    // Arming the snip leaves the page where the reader saw it.
    assert.deepEqual(box, shown);
    const at = ([fx, fy]) => [box.left + box.width * fx, box.top + Math.min(box.height, 700) * fy];
    const [x0, y0] = at(from);
    const [x1, y1] = at(to);
    await perform(mouse(move(x0, y0), { type: 'pointerDown', button: 0 }, move((x0 + x1) / 2, (y0 + y1) / 2, 80), move(x1, y1, 80)), { keep: true });
    if (hold) await hold({ x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) });
    await perform(mouse({ type: 'pointerUp', button: 0 }));
  };

  // The preferences live on the library screen.
  const preference = async (change) => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) {
      await session().click(await session().find('[data-testid="alchemist-panel"] > button'));
    }
    await session().waitFor(LIBRARY);
    await openPreferences(session());
    await change();
    await session().click(await session().find('button[title="Preferences"]'));
  };

  let books;
  before(async () => {
    await controlServices('reset');
    await controlServices('reset', services.backend);
    books = await writeBookFixtures(join(dataHome, 'books'), { pdf: 'pages.pdf', epub: 'lantern.epub', txt: 'evening.txt', png: 'plate.png' });
    books.plates = join(dataHome, 'books', 'plates.epub');
    await writeEpubBook(books.plates, {
      title: 'Plates',
      sections: [
        {
          href: 'plate.xhtml',
          markup: `<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Plate</title></head>
<body><p>The first plate.</p><img src="plate.png" alt="A plate" style="width: 240px"/></body></html>`,
        },
      ],
      resources: [{ href: 'plate.png', data: pngBytes(240, 160), mediaType: 'image/png' }],
    });
    await program.start();
    await signIn(session(), demo);
    await addBooks(session(), [books.pdf, books.plates, books.png]);
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), 3);
  });
  after(async () => {
    await controlServices('reset', services.backend).catch(() => undefined);
    await program.stop();
  });

  test('a selection on a PDF page is explained in the card', async () => {
    await openBook('pages.pdf');
    await waitForPdfPage();
    await selectPdfWords();
    await waitForAnswer('Overview');
    const card = await js(
      `const card = document.querySelector(arguments[0]);
      return { subject: card.querySelector('[data-testid="alchemist-subject"]')?.textContent ?? '', text: card.textContent };`,
      CARD,
    );
    assert.match(card.subject, /Page 1 tex/);
    assert.match(card.text, /Key Points/);
    assert.doesNotMatch(card.text, /\*\*/);
    // The selected words stay invisible over the drawn ones: only the highlight shows.
    const selected = await js(`const span = document.querySelector('[data-testid="pdf-view"] .textLayer span');
      return getComputedStyle(span, '::selection').color;`);
    assert.equal(selected, 'rgba(0, 0, 0, 0)');
    await shot('selection-light');
    // Escape hides the card; the page and the selection stay.
    await pressKey(ESCAPE);
    await waitJs('return !document.querySelector(arguments[0]);', CARD);
    await js('window.getSelection().removeAllRanges(); return 1;');
  });

  test('a snipped region is analysed, sketched and verified', async () => {
    await openBook('pages.pdf');
    await waitForPdfPage();
    await snipRegion({ from: [0.05, 0.02], to: [0.6, 0.2] }, async (rect) => {
      const drawn = await waitJs(`const overlay = document.querySelector('[data-testid="snip-overlay"]');
        const r = overlay?.firstElementChild?.getBoundingClientRect();
        return r && r.width > 10 ? { x: r.left, y: r.top, w: r.width, h: r.height, toolbar: !!document.querySelector('[data-testid="reader-toolbar"]'),
          hint: document.body.innerText.includes('DRAG TO SELECT REGION') || document.body.textContent.includes('Drag to Select Region') } : null;`);
      assert.ok(Math.abs(drawn.x - rect.x) <= 1 && Math.abs(drawn.w - rect.w) <= 1, `rectangle ${JSON.stringify(drawn)} over ${JSON.stringify(rect)}`);
      assert.equal(drawn.toolbar, false);
      assert.equal(drawn.hint, true);
      await shot('snip-light');
    });
    await waitForAnswer('JPEG');
    const image = await js(
      `const img = document.querySelector(arguments[0] + ' img[alt="Analyzed Region"]');
      return img ? { src: img.src.slice(0, 23), width: img.naturalWidth, height: img.naturalHeight } : null;`,
      CARD,
    );
    assert.equal(image?.src, 'data:image/jpeg;base64,');
    assert.ok(image.width > 100 && image.height > 50, `the cut ${JSON.stringify(image)}`);
    await shot('analysis-light');

    await click(`${CARD} button[title="Sketch this concept"]`);
    await waitJs(
      'const svg = document.querySelector(arguments[0] + \' [data-testid="sketch-host"] svg\'); return !!svg && svg.querySelectorAll(".node").length >= 3;',
      VIEWER,
    );
    const labels = await js('return [...document.querySelectorAll(arguments[0] + " .node")].map((n) => n.textContent.trim());', VIEWER);
    assert.ok(labels.includes('Start Here') && labels.includes('Finally This'), `flowchart labels ${labels}`);
    await shot('sketch-light', { pause: 700 });
    // Escape closes the viewer only; the card with the analysis stays.
    await pressKey(ESCAPE);
    await waitJs('return !document.querySelector(arguments[0]);', VIEWER);
    assert.match(await answerText(), /JPEG/);

    await click(`${CARD} button[title="Consult The Inquisitor"]`);
    await waitForAnswer('Verdict');
    const links = await js(
      'return [...document.querySelectorAll(\'[data-testid="alchemist-sources"] a\')].map((a) => ({ href: a.href, target: a.target, text: a.textContent }));',
    );
    assert.ok(links.length > 0 && links.every((l) => l.href.startsWith('https://') && l.target === '_blank'), JSON.stringify(links));
    await shot('verify-light');

    // Sketch after the verification draws the region's analysis again: the stored page sketch.
    await click(`${CARD} button[title="Sketch this concept"]`);
    await waitJs('return !!document.querySelector(arguments[0] + " svg .node");', VIEWER);
    await pressKey(ESCAPE);
    await waitJs('return !document.querySelector(arguments[0]);', VIEWER);
  });

  test('a page double-click and a picture in an EPUB book reach the Alchemist', async () => {
    await openBook('pages.pdf');
    await waitForPdfPage();
    const box = await canvasBox();
    // On the grey margin above the page: a double-click over the text layer selects the nearest word.
    const doubleClickMargin = () =>
      perform(
        mouse(
          move(box.left + box.width / 2, box.top - 8),
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ),
      );
    const NOTICE = 'Full page analysis for PDF is coming soon\\. Try snipping a region!';
    const closeCard = async () => {
      const at = await js(
        'const b = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 };',
        `${CARD} button[aria-label="Close"]`,
      );
      await perform(mouse(move(at.x, at.y), { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }));
    };
    await doubleClickMargin();
    await waitForAnswer(NOTICE);
    // Every later double-click says it again. The one after Escape lands where the one before did,
    // mostly within the engine's double-press time, so that its presses come as the run's third and
    // fourth, with no dblclick for them.
    for (const [name, dismiss] of [
      ['Close', closeCard],
      ['Escape', () => pressKey(ESCAPE)],
    ]) {
      await dismiss();
      await waitJs('return !document.querySelector(arguments[0]);', CARD);
      await doubleClickMargin();
      await waitForAnswer(NOTICE).catch((error) => {
        throw new Error(`no notice after ${name}: ${error.message}`);
      });
    }
    await shot('page-notice-again');

    await openBook('plates.epub');
    const picture = await waitJs(`const frame = document.querySelector('[data-testid="epub-view"] iframe');
      const img = frame?.contentDocument?.querySelector('img');
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      const f = frame.getBoundingClientRect(); const b = img.getBoundingClientRect();
      return { x: f.left + b.left + b.width / 2, y: f.top + b.top + b.height / 2 };`);
    await perform(
      mouse(
        move(picture.x, picture.y),
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ),
    );
    await waitForAnswer('PNG');
    assert.equal(await js('return document.querySelector(arguments[0] + \' img[alt="Analyzed Region"]\')?.src.startsWith("blob:");', CARD), true);
  });

  test("a picture book: a double-click on the picture arms the snip, and the region comes out at the rectangle's size", async () => {
    await openBook('plate.png');
    const img = await waitJs(`const img = document.querySelector('[data-testid="manga-view"] img');
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      const b = img.getBoundingClientRect(); return { left: b.left, top: b.top, width: b.width };`);
    const x = img.left + img.width * 0.3;
    const y = img.top + 120;
    await perform(
      mouse(
        move(x, y),
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ),
    );
    await session().waitFor('[data-testid="snip-overlay"]');
    await perform(mouse(move(x, y), { type: 'pointerDown', button: 0 }, move(x + 100, y + 50, 80), { type: 'pointerUp', button: 0 }));
    await waitForAnswer('JPEG');
    const cut = await js(
      'const i = document.querySelector(arguments[0] + \' img[alt="Analyzed Region"]\'); return i && { w: i.naturalWidth, h: i.naturalHeight };',
      CARD,
    );
    assert.deepEqual(cut, { w: 100, h: 50 });
  });

  test('the toolbar stays above a side panel: its Archivist and fullscreen buttons can be reached', async () => {
    await openBook('pages.pdf');
    await click(toolButton('The Archivist'));
    await session().waitFor('[data-testid="archivist-panel"]');
    const onTop = await js(`return ['The Archivist', 'Toggle Fullscreen'].map((title) => {
      const button = document.querySelector('[data-testid="reader-toolbar"] button[title="' + title + '"]');
      const b = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2));
    });`);
    assert.deepEqual(onTop, [true, true]);
    await shot('archivist-open');
    await click('[data-testid="archivist-panel"] button[aria-label="Close"]');
  });

  test('a spent allowance is named', async () => {
    await controlServices({ ai: { dailyAllowance: 0 } }, services.backend);
    try {
      await openBook('pages.pdf');
      await waitForPdfPage();
      await snipRegion({ from: [0.1, 0.05], to: [0.5, 0.2] });
      await waitForAnswer("Today's allowance of AI requests is used up\\.");
      // Sketch refuses to draw the failure text: nothing is sent, and the reader is told why.
      await click(`${CARD} button[title="Sketch this concept"]`);
      await waitForAnswer('Please generate a new analysis to sketch\\.');
      await selectPdfWords();
      await waitForAnswer("Today's allowance of AI requests is used up\\.");
      await js('window.getSelection().removeAllRanges(); return 1;');
      await shot('allowance-spent');
    } finally {
      await controlServices({ ai: { dailyAllowance: 200, resetUsage: true } }, services.backend);
    }
  });

  // Each AI action and companion against a back end that fails (500), refuses (429), cannot be
  // reached or is slow: a readable message each time, and the companions ask again once it is back.
  const FAULTS = [
    {
      name: '500',
      set: { ai: { fault: 'error500' } },
      alchemist: 'The Alchemist is currently unavailable\\. Please try again later\\.',
      verify: 'I cannot verify this right now\\.',
      companion: 'The AI service is unavailable right now\\.',
    },
    {
      name: '429',
      set: { ai: { dailyAllowance: 0 } },
      alchemist: "Today's allowance of AI requests is used up\\.",
      verify: "Today's allowance of AI requests is used up\\.",
      companion: "Today's allowance of AI requests is used up\\.",
    },
    {
      name: 'unreachable',
      set: { mode: 'unreachable' },
      alchemist: 'I cannot reach the Alchemist at this moment\\.',
      verify: 'I cannot reach the verification service\\.',
      companion: 'The AI service cannot be reached\\.',
    },
    {
      name: 'answering-with-nothing',
      set: { ai: { fault: 'noText' } },
      alchemist: 'The Alchemist answered with nothing\\. Please try again\\.',
      verify: 'The verification service answered with nothing\\.',
      companion: 'The AI service answered with nothing\\.',
    },
    {
      name: 'answering-not-in-JSON',
      set: { ai: { fault: 'notJson' } },
      alchemist: 'The Alchemist answered, but the answer could not be read\\.',
      verify: 'The verification service answered, but the answer could not be read\\.',
      companion: 'The AI service answered, but its answer could not be read\\.',
    },
    { name: 'slow', set: { ai: { delayMs: 3000 } }, alchemist: 'Overview', verify: 'Verdict', companion: null },
  ];
  const NORMAL = { mode: 'normal', ai: { fault: 'none', delayMs: 0, dailyAllowance: 200, routes: ['illuminate', 'archivist'], resetUsage: true } };
  const countRequests = () =>
    js(`if (window.__aiSettled !== undefined) return 1;
      window.__aiSettled = 0;
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        const url = typeof input === 'string' ? input : input.url;
        const reply = send(input, init);
        if (url.endsWith('/illuminate') || url.endsWith('/archivist')) reply.then(() => window.__aiSettled++, () => window.__aiSettled++);
        return reply;
      };
      return 1;`);
  const settled = () => js('return window.__aiSettled;');
  const afterRequest = async (action, pattern) => {
    const before = await settled();
    await action();
    await waitJs('return window.__aiSettled > arguments[0];', before);
    await waitForAnswer(pattern);
  };
  const CARTO = '[data-testid="cartographer-overlay"]';
  const closeCartographer = async () => {
    await click(`${CARTO} button[aria-label="Close"]`);
    await waitJs('return !document.querySelector(arguments[0]);', CARTO);
  };

  for (const [round, fault] of FAULTS.entries()) {
    test(`a back end that is ${fault.name}: every action and companion says so, and asks again once it is back`, async () => {
      await controlServices(NORMAL, services.backend);
      await openBook('pages.pdf');
      await waitForPdfPage();
      await countRequests();
      await controlServices(fault.set, services.backend);
      try {
        await selectPdfWords();
        if (fault.name === 'slow') await waitJs('return /The alchemists are working/.test(document.querySelector(arguments[0])?.textContent ?? "");', CARD);
        await waitForAnswer(fault.alchemist);
        await afterRequest(() => click(`${CARD} button[title="Consult The Inquisitor"]`), fault.verify);
        await js('window.getSelection().removeAllRanges(); return 1;');
        await pressKey(ESCAPE);
        await snipRegion({ from: [0.1, 0.05], to: [0.5, 0.2] });
        await waitForAnswer(fault.name === 'slow' ? 'JPEG' : fault.alchemist);
        if (fault.name === 'slow') {
          await click(`${CARD} button[title="Sketch this concept"]`);
          await waitJs('return !!document.querySelector(arguments[0] + " svg .node");', VIEWER);
          await pressKey(ESCAPE);
        } else {
          await pressKey(ESCAPE);
          await selectPdfWords();
          await waitForAnswer(fault.alchemist);
          await afterRequest(() => click(`${CARD} button[title="Sketch this concept"]`), fault.alchemist);
          assert.equal(await js('return !!document.querySelector(arguments[0]);', VIEWER), false);
          await js('window.getSelection().removeAllRanges(); return 1;');
        }
        await shot(`fault-${fault.name}-alchemist`);
        await pressKey(ESCAPE);

        // The Cartographer: its message with a way to try again; the map once the service is back.
        await click(toolButton('The Cartographer'));
        await session().waitFor(CARTO);
        if (round > 0) await click(`${CARTO} button[title="Regenerate Graph"]`);
        if (fault.companion) {
          await waitJs(
            `const alert = document.querySelector(arguments[0] + ' [data-testid="cartographer-failure"] [role="alert"]');
            return !!alert && new RegExp(arguments[1]).test(alert.textContent);`,
            CARTO,
            fault.companion,
          );
          await shot(`fault-${fault.name}-cartographer`);
          await controlServices(NORMAL, services.backend);
          await closeCartographer();
          await click(toolButton('The Cartographer'));
        } else {
          await session().waitFor('[data-testid="cartographer-generating"]', 5000);
        }
        await waitJs('return document.querySelectorAll(".react-flow__node").length > 0;');
        await closeCartographer();
      } finally {
        await controlServices(NORMAL, services.backend);
      }
    });
  }

  test('dark: the card, the snip overlay and the sketch viewer', async () => {
    await preference(() => flip(session(), 'Dark Mode', 'true'));
    try {
      await openBook('pages.pdf');
      await waitForPdfPage();
      await snipRegion({ from: [0.05, 0.02], to: [0.6, 0.2] }, () => shot('snip-dark'));
      await waitForAnswer('JPEG');
      await shot('analysis-dark');
      await click(`${CARD} button[title="Sketch this concept"]`);
      await waitJs('return !!document.querySelector(arguments[0] + " svg .node");', VIEWER);
      await shot('sketch-dark', { pause: 700 });
      await pressKey(ESCAPE);
      await click(`${CARD} button[title="Consult The Inquisitor"]`);
      await waitForAnswer('Verdict');
      await shot('verify-dark');
    } finally {
      await preference(() => flip(session(), 'Dark Mode', 'false'));
    }
  });

  test('in Arabic the answer is laid out right to left', async () => {
    await preference(async () => session().click(await session().find('select option[value="عربي"]')));
    try {
      await openBook('pages.pdf');
      await waitForPdfPage();
      await selectPdfWords();
      await waitForAnswer('بالعربي|Overview');
      const look = await js(
        `const answer = document.querySelector(arguments[0]);
        return { dir: getComputedStyle(answer).direction, align: getComputedStyle(answer).textAlign };`,
        ANSWER,
      );
      assert.equal(look.dir, 'rtl');
      assert.match(look.align, /right|start/);
      await shot('arabic');
      await js('window.getSelection().removeAllRanges(); return 1;');
    } finally {
      await preference(async () => session().click(await session().find('select option[value="English"]')));
    }
  });
});
