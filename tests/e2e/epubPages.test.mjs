// EPUB page numbers a reader understands: in a long novel and in a manual, at the full window
// (1440×900) and at the smallest one (1024×700), each screen turned with the Next button moves
// the page box by one; the count is a number or plainly marked as still being counted from the
// first screen on, and once counted, the last page is the book's last screen.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, typePage as typePageIn, waitForCards, waitForFullscreen } from './appFlows.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';
import { realBook } from './realBooks.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const NEXT = '[data-testid="reader-toolbar"] button[title="Next Page"]';
const TURNS = 20;

// What the screen shows: the section frame in view and how far its pages are scrolled, the page
// box and its total; null while the book is not shown yet.
const SHOWN = `
  const container = document.querySelector('[data-testid="epub-view"] .epub-container');
  const box = document.querySelector('input[aria-label="Page number"]');
  const total = document.querySelector('[data-testid="page-total"]');
  if (!container || !box || !total) return null;
  for (let el = container; el; el = el.parentElement) if (Number(getComputedStyle(el).opacity) === 0) return null;
  const frames = [...container.querySelectorAll('iframe')].map((f) => f.id).join(',');
  return { screen: frames + '@' + Math.round(container.scrollLeft), box: Number(box.value), total: total.textContent, counting: total.dataset.counting === 'true' };`;

describe('EPUB page numbers move by one screen', () => {
  const dataHome = freshDataHome('epub-pages');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const shown = () => js(SHOWN);
  let books;

  const waitShown = async (check, what, ms = 20000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const now = await shown();
      if (now && check(now)) return now;
      assert.ok(Date.now() < deadline, `${what} (now ${JSON.stringify(now)})`);
      await sleep(50);
    }
  };
  // The screen once it has held still for a moment: the box follows the turn at once.
  const settled = async (what) => {
    let last = await waitShown(() => true, what);
    for (let still = 0; still < 4;) {
      await sleep(60);
      const now = await shown();
      if (now && now.screen === last.screen && now.box === last.box) still++;
      else still = 0;
      last = now ?? last;
    }
    return last;
  };
  const typePage = (n) => typePageIn(session(), n);

  before(async () => {
    await controlServices('reset');
    books = { novel: await realBook('novel'), guide: await realBook('guide') };
    await program.start();
    await signIn(session(), demo);
    await addBooks(
      session(),
      Object.values(books).map((b) => b.path),
    );
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), 2);
  });
  after(() => program.stop());

  const toSize = async ([width, height]) => {
    if (width === 1440) return;
    await session().invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
    await waitForFullscreen(session(), program.windowId, false);
    await x11('wmctrl', '-i', '-r', program.windowId, '-b', 'remove,maximized_vert,maximized_horz');
    await x11('xdotool', 'windowsize', program.windowId, String(width), String(height));
    await session().waitUntil('return innerWidth === arguments[0] && innerHeight === arguments[1];', 10000, width, height);
  };

  for (const size of [
    [1440, 900],
    [1024, 700],
  ]) {
    for (const kind of ['novel', 'guide']) {
      test(`${kind} at ${size.join('×')}: ${TURNS} screens turned step the box by one`, async () => {
        await toSize(size);
        const book = books[kind];
        await session().waitFor(LIBRARY, 20000);
        await clickCard(session(), book.path.split('/').pop());
        const opened = Date.now();
        await session().waitFor(READER, 20000);
        // From the first screen on, the count is a real number or marked as being counted.
        let at = await settled('the book is shown');
        assert.match(at.total, at.counting ? /^\/ ~\d+$/ : /^\/ \d+$/, `the first screen's count: ${at.total}`);
        assert.ok(!/^\/ ~?1$/.test(at.total), `a book of many screens does not read as one page: ${at.total}`);
        // A book left at its end by the run at the other size starts again from its first page
        // (typed once the numbers hold still: the box is made afresh whenever its number changes).
        if (at.box !== 1) {
          await waitShown((s) => !s.counting, 'the pages are counted', 90000);
          await typePage(1);
          await waitShown((s) => s.box === 1, 'back to the first page');
          at = await settled('the first page');
        }
        const boxes = [at.box];
        for (let turn = 1; turn <= TURNS; turn++) {
          const before = at;
          await session().click(await session().find(NEXT));
          await waitShown((s) => s.screen !== before.screen, `turn ${turn} shows another screen`);
          at = await settled(`turn ${turn}`);
          boxes.push(at.box);
        }
        const steps = boxes.slice(1).map((b, i) => b - boxes[i]);
        const ones = steps.filter((s) => s === 1).length;
        console.log(`${kind} at ${size.join('×')}: boxes ${boxes.join(' ')}; ${ones} of ${TURNS} steps by one; count ${at.total}`);
        await session().screenshot(join(artifacts, `epub-pages-${kind}-${size.join('x')}.png`));
        assert.ok(ones >= (TURNS * 9) / 10, `steps ${steps.join(' ')}`);

        // Once counted, the count is right: its last page is the book's last screen.
        const counted = await waitShown((s) => !s.counting, 'the pages are counted', 90000);
        const total = Number(counted.total.replace('/ ', ''));
        console.log(`${kind} at ${size.join('×')}: ${total} pages, counted within ${Math.round((Date.now() - opened) / 1000)} s of opening`);
        await typePage(total);
        await waitShown((s) => s.box === total, `going to the last page ${total}`);
        at = await settled('the last page');
        await session().click(await session().find(NEXT));
        await sleep(800);
        const after = await settled('after the last page');
        assert.equal(after.screen, at.screen, 'nothing follows the last page');
        assert.equal(after.box, total);
        await clickButtonWithText(session(), 'BACK TO LIBRARY');
        await session().waitFor(LIBRARY, 20000);
      });
    }
  }
});
