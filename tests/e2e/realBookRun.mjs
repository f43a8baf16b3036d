// One real book in the real program: opened, paged fifty times, then opened and closed twenty
// times in a row, with the program (and its page) still alive at the end and after a quiet spell.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';
import { realBook } from './realBooks.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const NEXT = '[data-testid="reader-toolbar"] button[title="Next Page"]';

// What shows that a book is on screen, and that a page turn has moved it.
const views = {
  // The PDF view has drawn page n (1-based).
  manual: {
    place: `const view = document.querySelector('[data-testid="pdf-view"]');
      const canvas = view && view.querySelector('canvas');
      return view && canvas && canvas.width > 0 && view.dataset.drawn ? view.dataset.drawn : null;`,
  },
  // The EPUB rendition's section views and how far its pages are scrolled.
  novel: {
    place: `const view = document.querySelector('[data-testid="epub-view"]');
      const container = view && view.querySelector('.epub-container');
      if (!container || !view.querySelector('iframe')) return null;
      return [...container.querySelectorAll('.epub-view')].map((v) => v.getAttribute('ref')).join(',') + ':' + container.scrollLeft;`,
    // The book opens on its cover, a lone picture: it sits in the middle of the page, not at its top.
    opened: `const container = document.querySelector('[data-testid="epub-view"] .epub-container');
      const frame = container.querySelector('iframe');
      const picture = frame.contentDocument.querySelector('img, svg');
      const page = container.getBoundingClientRect();
      const inner = picture.getBoundingClientRect();
      const offset = frame.getBoundingClientRect();
      const centre = { x: offset.left + inner.left + inner.width / 2, y: offset.top + inner.top + inner.height / 2 };
      return { dx: Math.round(centre.x - (page.left + page.width / 2)), dy: Math.round(centre.y - (page.top + page.height / 2)) };`,
  },
};

export function describeBookRun(kind, { name, quietMs }) {
  describe(`a real book: ${name}`, () => {
    const dataHome = freshDataHome(`book-${kind}`);
    const program = programRunner(dataHome);
    const session = () => program.session;
    const js = (script, ...args) => session().execute(script, ...args);
    const place = () => js(views[kind].place);
    let book;
    let programPid;

    // The program is a child of the driver. A crash of the program shows as a changed pid, one of
    // its web process (which the shell reloads) as a lost mark in the page.
    const programPids = async () => (await x11('pgrep', '-P', String(program.program.driver.child.pid)).catch(() => '')).split('\n').filter(Boolean);
    const assertAlive = async (when) => {
      assert.deepEqual(await programPids(), [programPid], `the program is alive ${when}`);
      assert.equal(await js('return window.__bookRunMark ?? null;'), 'set', `the page was not reloaded ${when}`);
    };
    const waitForPlace = async (unlike, what) => {
      const deadline = Date.now() + 30000;
      let now;
      while ((now = await place()) === null || now === unlike) {
        assert.ok(Date.now() < deadline, `${what} (still at ${now})`);
        await sleep(50);
      }
      return now;
    };
    const open = async () => {
      await clickCard(session(), book.path.split('/').pop());
      await session().waitFor(READER, 20000);
    };
    const close = async () => {
      await clickButtonWithText(session(), 'BACK TO LIBRARY');
      await session().waitFor(LIBRARY, 20000);
    };

    before(async () => {
      await controlServices('reset');
      book = await realBook(kind);
      await program.start();
      await signIn(session(), demo);
      await addBooks(session(), [book.path]);
      await program.restart();
      await session().waitFor(LIBRARY, 20000);
      await waitForCards(session(), 1);
      [programPid] = await programPids();
      assert.ok(programPid, 'the program runs');
      await js('window.__bookRunMark = "set"; return 1;');
    });
    after(() => program.stop());

    test('fifty page turns, then twenty openings and closings in a row', async () => {
      await open();
      await waitForPlace(null, 'the book shows its first page');
      // A moment for the book to settle (sections and fonts still loading move nothing later).
      await sleep(1000);
      let at = await place();
      await session().screenshot(join(artifacts, `book-${kind}-opened.png`));
      if (views[kind].opened) {
        const off = await js(views[kind].opened);
        assert.ok(Math.abs(off.dx) < 24 && Math.abs(off.dy) < 24, `centred on the page: ${JSON.stringify(off)}`);
      }
      for (let turn = 1; turn <= 50; turn++) {
        await session().click(await session().find(NEXT));
        at = await waitForPlace(at, `page turn ${turn} moves the book`);
      }
      await session().screenshot(join(artifacts, `book-${kind}-turned.png`));
      await close();
      await assertAlive('after fifty page turns');
      for (let round = 0; round < 20; round++) {
        await open();
        await waitForPlace(null, `opening ${round + 1} shows the book`);
        await close();
      }
      await sleep(quietMs);
      await assertAlive('after twenty openings and a quiet spell');
    });
  });
}
