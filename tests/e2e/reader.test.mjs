// The reading screen in the real program: a PDF with a text layer, an EPUB, a text book and a
// picture opened from the library; paging by buttons, zones, drag and the page box; zoom,
// fullscreen, the lens held with M, text selection on a PDF page, and the reading position kept
// across closing the book and restarting the program.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, typePage, waitForAnimations, waitForCards, waitForFullscreen } from './appFlows.mjs';
import { epubChapters, pdfPageText, textBookBody, writeBookFixtures } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const TOOLBAR = '[data-testid="reader-toolbar"]';
const toolButton = (title) => `${TOOLBAR} button[title="${title}"]`;
const zone = (title) => `${READER} div[title="${title}"]`;

describe('reading screen', () => {
  const dataHome = freshDataHome('reader');
  const program = programRunner(dataHome);
  let pdfId;

  const session = () => program.session;
  // Screenshots wait until transitions and slides have ended and two frames have been painted.
  const settle = async () => {
    await waitForAnimations(session());
    await session().evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');
  };
  const shot = async (name) => {
    await settle();
    await session().screenshot(join(artifacts, `reader-${name}.png`));
  };
  const js = (script, ...args) => session().execute(script, ...args);
  const waitJs = (script, ...args) => session().waitUntil(script, 15000, ...args);
  const click = async (css) => session().click(await session().waitFor(css));

  // W3C actions; the input state is released afterwards unless told to keep it (a held key).
  const perform = async (actions, { keep = false } = {}) => {
    await session().call('POST', '/actions', { actions });
    if (!keep) await session().call('DELETE', '/actions');
  };

  const openCard = async (title) => {
    await session().waitFor(LIBRARY);
    await clickCard(session(), title);
    await session().waitFor(READER);
    // The toolbar's buttons end their entrance before anything is clicked.
    await waitJs(
      `const r = document.querySelector(arguments[0]); return r && r.getAnimations({ subtree: true }).every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity);`,
      READER,
    );
  };

  // The pill's label is set in capitals.
  const backToLibrary = async () => {
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY);
  };

  // Types into the page box as a reader does: focus it, select what it shows, type, Enter.
  const enterPage = (text) => typePage(session(), text);

  // Each test starts from the library, or from the given book already open.
  const ensureLibrary = async () => {
    if (await js('return !!document.querySelector(arguments[0]);', READER)) await backToLibrary();
  };
  const ensureOpen = async (title) => {
    const open = await js('return document.querySelector(\'[data-testid="title-bar"] span\')?.textContent ?? null;');
    if (open === title && (await js('return !!document.querySelector(arguments[0]);', READER))) return;
    await ensureLibrary();
    await openCard(title);
  };

  const pageBox = () => js('return document.querySelector(\'input[aria-label="Page number"]\')?.value;');
  const zoomShown = () => js('return document.querySelector(\'[data-testid="zoom-level"]\')?.textContent;');

  // The PDF view shows page n: page box, text layer and a canvas with ink on it.
  const waitForPdfPage = (n) =>
    waitJs(
      `const n = arguments[0];
       const layer = document.querySelector('[data-testid="pdf-view"] .textLayer');
       const canvas = document.querySelector('[data-testid="pdf-view"] canvas');
       const input = document.querySelector('input[aria-label="Page number"]');
       const view = document.querySelector('[data-testid="pdf-view"]');
       return !!(input && input.value === String(n) && canvas && canvas.width > 0 && layer && layer.textContent.includes('Page ' + n + ' text')
         && view && view.dataset.drawn === String(n - 1));`,
      n,
    );

  // Share of dark pixels on the PDF canvas: the drawn words, not a blank page.
  const canvasInk = () =>
    js(`const canvas = document.querySelector('[data-testid="pdf-view"] canvas');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let dark = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 300 && data[i + 3] > 0) dark++;
      return dark / (canvas.width * canvas.height);`);

  // Puts the screen into (or out of) its fullscreen look with its own button: one press does
  // what the button shows, the window following the look.
  const readerFullscreen = async (wanted) => {
    const look = () => js('return !document.querySelector(\'[data-testid="title-bar"]\');');
    if ((await look()) !== wanted) await click(toolButton('Toggle Fullscreen'));
    await session().waitUntil('return !document.querySelector(\'[data-testid="title-bar"]\') === arguments[0];', 5000, wanted);
    await waitForFullscreen(session(), program.windowId, wanted);
    assert.equal(await look(), wanted, `fullscreen look ${wanted}`);
  };

  // Holds M with the pointer over the given words of the PDF (or the page area's upper middle),
  // reads the lens and releases M before returning. The lens is centred on the pointer and shows
  // the page point under the pointer at its centre, enlarged 1.5 times.
  const holdLens = async (name, over = null) => {
    await settle();
    const point = await js(
      `const target = arguments[0] ? [...document.querySelectorAll('[data-testid="pdf-view"] .textLayer span')].find((s) => s.textContent.startsWith(arguments[0])) : null;
      const box = (target ?? document.querySelector('[data-testid="reader-view"] > div.flex-1')).getBoundingClientRect();
      return target ? { x: Math.round(box.left + box.width * 0.4), y: Math.round(box.top + box.height / 2) } : { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 3) };`,
      over,
    );
    const mouse = (x, y, duration) => ({
      type: 'pointer',
      id: 'mouse',
      parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', origin: 'viewport', x, y, duration }],
    });
    await perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: 'm' }] }, mouse(point.x - 12, point.y - 8, 0)], { keep: true });
    await perform([mouse(point.x, point.y, 100)], { keep: true });
    const lens = await waitJs(
      `const lens = document.querySelector('.magnifier-lens');
      if (!lens || !lens.style.backgroundImage.includes('data:image/png')) return null;
      const box = lens.getBoundingClientRect();
      if (Math.abs(box.left + box.width / 2 - arguments[0]) > 1 || Math.abs(box.top + box.height / 2 - arguments[1]) > 1) return null;
      const bitmap = document.querySelector('[data-testid="pdf-view"] canvas, [data-testid="manga-view"] img').getBoundingClientRect();
      const [bx, by] = lens.style.backgroundPosition.split(' ').map(parseFloat);
      // The page point under the pointer, as drawn in the lens: back from the lens centre.
      const seen = { x: (box.width / 2 - bx) / 1.5, y: (box.height / 2 - by) / 1.5 };
      return { width: box.width, label: lens.textContent, pressed: document.querySelector('button[title="The Lens (Hold M)"]')?.getAttribute('aria-pressed'),
        seen, wanted: { x: arguments[0] - bitmap.left, y: arguments[1] - bitmap.top } };`,
      point.x,
      point.y,
    );
    if (name) await shot(name);
    await perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: 'm' }] }]);
    await waitJs('return !document.querySelector(".magnifier-lens");');
    assert.ok(Math.abs(lens.seen.x - lens.wanted.x) < 4 && Math.abs(lens.seen.y - lens.wanted.y) < 4, `lens centre shows ${JSON.stringify(lens)}`);
    return lens;
  };

  before(async () => {
    await controlServices('reset');
    const books = await writeBookFixtures(join(dataHome, 'books'), {
      pdf: 'pages.pdf',
      epub: 'lantern.epub',
      txt: 'evening.txt',
      png: 'plate.png',
    });
    await program.start();
    await signIn(session(), demo);
    [{ id: pdfId }] = await addBooks(session(), [books.pdf, books.epub, books.txt, books.png]);
    // The library screen lists what get_library answers at start.
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), 4);
  });
  after(() => program.stop());

  test('PDF: pages turn by button, zone, drag and page box; zoom redraws sharply; the lens magnifies the canvas', async () => {
    await ensureLibrary();
    await openCard('pages.pdf');
    await waitForPdfPage(1);
    assert.equal(await js('return document.querySelector(\'[data-testid="page-total"]\').textContent;'), '/ 5');
    assert.equal(await zoomShown(), '175%');
    assert.ok((await canvasInk()) > 0.001, "the canvas shows the page's words");
    assert.equal(await js(`return document.querySelector(arguments[0]).disabled;`, toolButton('Previous Page')), true);
    await shot('pdf');

    await click(toolButton('Next Page'));
    await waitForPdfPage(2);
    await click(zone('Next Page'));
    await waitForPdfPage(3);
    await click(zone('Previous Page'));
    await waitForPdfPage(2);

    // A drag of more than 100 px to the left over the page (below its words) asks for the next page.
    const below = await js(`const box = document.querySelector('[data-testid="pdf-view"] canvas').getBoundingClientRect();
      return { x: Math.round(box.left + box.width * 0.6), y: Math.round(Math.min(box.bottom, innerHeight - 120) - 40) };`);
    await perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: below.x, y: below.y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'viewport', x: below.x - 80, y: below.y, duration: 80 },
          { type: 'pointerMove', origin: 'viewport', x: below.x - 160, y: below.y, duration: 80 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    await waitForPdfPage(3);

    // The page box: a valid number with trailing letters goes there; a number out of range is put back.
    await enterPage('5th');
    await waitForPdfPage(5);
    assert.equal(await js(`return document.querySelector(arguments[0]).disabled;`, toolButton('Next Page')), true);
    await enterPage('9');
    await waitJs('return document.activeElement?.getAttribute("aria-label") === "Page number";');
    assert.equal(await pageBox(), '5');
    await enterPage('1');
    await waitForPdfPage(1);

    // Zoom: the percentage changes at once, the sharp redraw follows with the new canvas size.
    const width175 = await js('return parseFloat(document.querySelector(\'[data-testid="pdf-view"] canvas\').style.width);');
    assert.equal(width175, Math.floor(612 * 1.75));
    await click(toolButton('Zoom In'));
    await click(toolButton('Zoom In'));
    assert.equal(await zoomShown(), '225%');
    await waitJs('return parseFloat(document.querySelector(\'[data-testid="pdf-view"] canvas\').style.width) === arguments[0];', Math.floor(612 * 2.25));
    await waitForPdfPage(1);
    assert.ok((await canvasInk()) > 0.001);
    await shot('pdf-zoomed');
    await click(toolButton('Reset Zoom'));
    assert.equal(await zoomShown(), '150%');
    await click(toolButton('Zoom Out'));
    assert.equal(await zoomShown(), '125%');
    await waitJs('return parseFloat(document.querySelector(\'[data-testid="pdf-view"] canvas\').style.width) === arguments[0];', Math.floor(612 * 1.25));

    // The lens while M is held: a 280 px circle over a snapshot of the canvas, labelled 1.5×.
    const lens = await holdLens('pdf-lens', 'The quick brown fox');
    assert.equal(lens.width, 280);
    assert.equal(lens.label, '1.5×');
    assert.equal(lens.pressed, 'true');
  });

  test("PDF: a drag over the text layer selects the page's words without turning the page", async () => {
    await ensureOpen('pages.pdf');
    if ((await pageBox()) !== '1') await enterPage('1');
    await waitForPdfPage(1);
    const span = await js(
      `const s = [...document.querySelectorAll('[data-testid="pdf-view"] .textLayer span')].find((x) => x.textContent === arguments[0]);
      const b = s.getBoundingClientRect(); return { left: b.left, right: b.right, y: b.top + b.height / 2 };`,
      pdfPageText(1),
    );
    const y = Math.round(span.y);
    await perform([
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', x: Math.floor(span.left) + 1, y, duration: 0 },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'viewport', x: Math.round((span.left + span.right) / 2), y, duration: 100 },
          { type: 'pointerMove', origin: 'viewport', x: Math.ceil(span.right) - 1, y, duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ]);
    const selected = await js('return window.getSelection().toString();');
    assert.match(selected, /^Page 1 tex/);
    // The selection lies in the text layer, and the drag turned no page.
    assert.equal(await js('return !!window.getSelection().anchorNode?.parentElement?.closest(".textLayer");'), true);
    await waitForPdfPage(1);
    await shot('pdf-selection');
    await perform([
      {
        type: 'key',
        id: 'keyboard',
        actions: [
          { type: 'keyDown', value: '\uE00C' },
          { type: 'keyUp', value: '\uE00C' },
        ],
      },
    ]);
    await js('window.getSelection().removeAllRanges(); return 1;');
  });

  // The next page is drawn ahead into a canvas off screen and copied in when the reader turns to
  // it: that copy must be the very picture a fresh drawing of that page gives, at every zoom.
  test('PDF: a page reached by Next shows the same picture as that page drawn afresh, also after a zoom', async () => {
    await ensureOpen('pages.pdf');
    if ((await pageBox()) !== '1') await enterPage('1');
    await waitForPdfPage(1);
    const picture = () =>
      js(`const canvas = document.querySelector('[data-testid="pdf-view"] canvas');
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        let h = 2166136261;
        for (let i = 0; i < data.length; i++) h = Math.imul(h ^ data[i], 16777619);
        return canvas.width + 'x' + canvas.height + ':' + (h >>> 0);`);
    const turnedTo = async (n) => {
      await click(toolButton('Next Page'));
      await waitForPdfPage(n);
      return picture();
    };
    const drawnAfresh = async (n, away) => {
      await enterPage(String(away));
      await waitForPdfPage(away);
      await enterPage(String(n));
      await waitForPdfPage(n);
      return picture();
    };
    const first = await picture();
    const second = await turnedTo(2);
    assert.notEqual(second, first);
    assert.equal(await drawnAfresh(2, 4), second);

    // A zoom while the next page is being made ready: that page is drawn again at the new zoom.
    await click(toolButton('Zoom In'));
    const zoomed = Number.parseInt(await zoomShown(), 10) / 100;
    await waitJs('return parseFloat(document.querySelector(\'[data-testid="pdf-view"] canvas\').style.width) === arguments[0];', Math.floor(612 * zoomed));
    await waitForPdfPage(2);
    const third = await turnedTo(3);
    assert.match(third, new RegExp(`^${Math.floor(612 * zoomed * (await js('return window.devicePixelRatio || 1;')))}x`));
    assert.equal(await drawnAfresh(3, 5), third);
    await click(toolButton('Zoom Out'));
  });

  test('the fullscreen button: one press gives the reading fullscreen, the next one takes it away', async () => {
    await ensureOpen('pages.pdf');
    // Since sign-in the window itself is fullscreen; the screen opens with its title bar.
    await waitForFullscreen(session(), program.windowId, true);
    const titleBar = () => js('return !!document.querySelector(\'[data-testid="title-bar"]\');');
    assert.equal(await titleBar(), true);
    await click(toolButton('Toggle Fullscreen'));
    await session().waitUntil('return !document.querySelector(\'[data-testid="title-bar"]\');', 5000);
    await waitForFullscreen(session(), program.windowId, true);
    await click(toolButton('Toggle Fullscreen'));
    await session().waitUntil('return !!document.querySelector(\'[data-testid="title-bar"]\');', 5000);
    await waitForFullscreen(session(), program.windowId, false);
    assert.equal(await titleBar(), true);
  });

  test('PDF: fullscreen shows the page without the title bar at 150 %, and the reading position survives closing and a restart', async () => {
    await ensureOpen('pages.pdf');
    if ((await pageBox()) !== '1') await enterPage('1');
    await readerFullscreen(true);
    assert.equal(await zoomShown(), '150%');
    await waitJs('return parseFloat(document.querySelector(\'[data-testid="pdf-view"] canvas\').style.width) === arguments[0];', Math.floor(612 * 1.5));
    await waitForPdfPage(1);
    await shot('pdf-fullscreen');
    await readerFullscreen(false);

    await click(toolButton('Next Page'));
    await click(toolButton('Next Page'));
    await waitForPdfPage(3);
    await backToLibrary();
    const stored = async () => {
      const library = await session().invoke('get_library', {});
      return library.value.find((b) => b.id === pdfId);
    };
    assert.deepEqual([(await stored()).current_page, (await stored()).total_pages], [2, 5]);

    await openCard('pages.pdf');
    await waitForPdfPage(3);
    await backToLibrary();

    await program.restart();
    await waitForCards(session(), 4);
    await openCard('pages.pdf');
    await waitForPdfPage(3);
    assert.equal(await pageBox(), '3');
    await backToLibrary();
  });

  test('EPUB: the book opens at its first chapter and the buttons, zones and page box move through it', async () => {
    await ensureLibrary();
    await openCard('lantern.epub');
    const shown = () =>
      js(`return [...document.querySelectorAll('[data-testid="epub-view"] iframe')]
        .map((f) => f.contentDocument?.body?.innerText ?? '').join('\\n');`);
    const waitForChapter = (i) =>
      waitJs(
        `return [...document.querySelectorAll('[data-testid="epub-view"] iframe')].some((f) => (f.contentDocument?.body?.innerText ?? '').includes(arguments[0]));`,
        epubChapters[i].text,
      );
    await waitForChapter(0);
    assert.match(await shown(), /Chapter One/);
    // No zoom for EPUB books; paging is never disabled.
    assert.equal(await zoomShown(), null);
    assert.equal(await js('return document.querySelector(arguments[0]).disabled;', toolButton('Previous Page')), false);
    await shot('epub');

    await click(toolButton('Next Page'));
    await waitForChapter(1);
    await click(zone('Next Page'));
    await waitForChapter(2);
    await click(toolButton('Previous Page'));
    await waitForChapter(1);
    await enterPage('1');
    await waitForChapter(0);

    await readerFullscreen(true);
    await waitForChapter(0);
    await shot('epub-fullscreen');
    await readerFullscreen(false);
    await backToLibrary();
  });

  test('text: the sheet shows the title and the whole text, with no paging or zoom; fullscreen keeps it readable', async () => {
    await ensureLibrary();
    await openCard('evening.txt');
    const sheet = await waitJs('const a = document.querySelector(\'[data-testid="text-view"] article\'); return a && a.innerText;');
    assert.match(sheet, /evening\.txt/);
    assert.ok(sheet.replace(/\s+/g, ' ').includes(textBookBody.replace(/\s+/g, ' ')), 'the whole text');
    const tools = await js(`return [...document.querySelectorAll(arguments[0] + ' button')].map((b) => b.title);`, TOOLBAR);
    assert.deepEqual(tools, ['The Cartographer', 'The Archivist', 'Toggle Fullscreen']);
    // The sheet has no bitmap for the lens to magnify: holding M arms nothing over the words.
    await perform(
      [
        {
          type: 'key',
          id: 'keyboard',
          actions: [
            { type: 'keyDown', value: 'm' },
            { type: 'pause', duration: 300 },
          ],
        },
      ],
      { keep: true },
    );
    assert.equal(await js('return !!document.querySelector(".magnifier-lens");'), false);
    await perform([{ type: 'key', id: 'keyboard', actions: [{ type: 'keyUp', value: 'm' }] }]);
    await shot('text');
    await readerFullscreen(true);
    await shot('text-fullscreen');
    await readerFullscreen(false);
    await backToLibrary();
  });

  test('picture: the PNG is shown, zooms from its top edge and the lens magnifies it', async () => {
    await ensureLibrary();
    await openCard('plate.png');
    await waitJs('const img = document.querySelector(\'[data-testid="manga-view"] img\'); return img && img.complete && img.naturalWidth === 480;');
    assert.equal(await js('return document.querySelector(\'[data-testid="manga-view"] img\').alt;'), 'Page 1');
    assert.equal(await zoomShown(), '175%');
    await shot('png');
    await click(toolButton('Zoom In'));
    assert.equal(await zoomShown(), '200%');
    await waitJs('return document.querySelector(\'[data-testid="manga-view"] img\').getBoundingClientRect().width > 900;');
    await waitJs('return document.querySelector(\'[data-testid="manga-view"] img\').getAnimations().length === 0;');
    await shot('png-zoomed');
    const lens = await holdLens('png-lens');
    assert.equal(lens.label, '1.5×');
    await readerFullscreen(true);
    assert.equal(await zoomShown(), '150%');
    await shot('png-fullscreen');
    await readerFullscreen(false);
    await backToLibrary();
  });
});
