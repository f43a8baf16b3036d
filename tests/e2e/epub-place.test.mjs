// Real EPUB books keep their place: paged by the Next button, closed, reopened and reopened after a
// restart, each shows the words it was left at on the very first screen it draws (never its title
// page first), with the same number in the page box; and the box follows the text while paging.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickButtonWithText, clickCard, programRunner, signIn, waitForCards } from './appFlows.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep } from './harness.mjs';
import { realBook } from './realBooks.mjs';

const LIBRARY = '[data-testid="library-view"]';
const READER = '[data-testid="reader-view"]';
const NEXT = '[data-testid="reader-toolbar"] button[title="Next Page"]';

// The first words drawn in the book's page area, or null while no page is visible; the page box
// with its total alongside. Words count only where they lie inside the rendition's visible area.
const SEEN = `
  const view = document.querySelector('[data-testid="epub-view"]');
  const container = view && view.querySelector('.epub-container');
  if (!container) return null;
  for (let el = container; el; el = el.parentElement) {
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return null;
  }
  const area = container.getBoundingClientRect();
  const words = [];
  let shown = false;
  for (const frame of container.querySelectorAll('iframe')) {
    const doc = frame.contentDocument;
    if (!doc || !doc.body || getComputedStyle(frame).visibility === 'hidden') continue;
    const at = frame.getBoundingClientRect();
    if (at.right <= area.left || at.left >= area.right) continue;
    shown = true;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    const range = doc.createRange();
    for (let node = walker.nextNode(); node && words.length < 8; node = walker.nextNode()) {
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width === 0 || at.left + box.right <= area.left || at.left + box.left >= area.right) continue;
      const re = /\\S+/g;
      let m;
      while ((m = re.exec(node.data)) && words.length < 8) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const r = range.getBoundingClientRect();
        const x = at.left + r.left + r.width / 2;
        const y = at.top + r.top + r.height / 2;
        if (r.width > 0 && x > area.left && x < area.right && y > area.top && y < area.bottom) words.push(m[0]);
      }
    }
  }
  if (!shown) return null;
  const box = document.querySelector('input[aria-label="Page number"]');
  const total = document.querySelector('[data-testid="page-total"]');
  return { words: words.join(' '), box: box ? box.value : null, total: total ? total.textContent : null };`;

// Boxes of the shown sections wider than a page: their lines would run on under the next page.
const WIDER_THAN_PAGE = `
  const wide = [];
  for (const frame of document.querySelectorAll('[data-testid="epub-view"] iframe')) {
    const doc = frame.contentDocument;
    if (!doc || !doc.body) continue;
    const page = parseFloat(getComputedStyle(doc.body).columnWidth);
    if (!(page > 0)) throw new Error('no page width: ' + getComputedStyle(doc.body).columnWidth);
    for (const el of doc.body.querySelectorAll('*')) {
      const over = [...el.getClientRects()].find((r) => r.width > page + 1);
      if (over) wide.push(el.tagName.toLowerCase() + (el.className ? '.' + el.className : '') + ' ' + Math.round(over.width) + ' > ' + page);
    }
  }
  return wide.slice(0, 5);`;

// Records, frame by frame from the opening on, the first screen the book draws.
const WATCH_FIRST = `
  window.__firstScreen = null;
  const seen = () => { ${SEEN} };
  const tick = () => {
    const now = seen();
    if (now) window.__firstScreen = now;
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return 1;`;

describe('real EPUB books keep their place', () => {
  const dataHome = freshDataHome('epub-place');
  const program = programRunner(dataHome);
  const session = () => program.session;
  const js = (script, ...args) => session().execute(script, ...args);
  const seen = () => js(SEEN);
  let books;

  before(async () => {
    await controlServices('reset');
    books = [await realBook('novel'), await realBook('guide'), await realBook('live')];
    await program.start();
    await signIn(session(), demo);
    await addBooks(
      session(),
      books.map((b) => b.path),
    );
    await program.restart();
    await session().waitFor(LIBRARY, 20000);
    await waitForCards(session(), books.length);
  });
  after(() => program.stop());

  const open = async (book) => {
    await session().waitFor(LIBRARY, 20000);
    await js(WATCH_FIRST);
    await clickCard(session(), book.path.split('/').pop());
    await session().waitFor(READER, 20000);
  };
  const close = async () => {
    await clickButtonWithText(session(), 'BACK TO LIBRARY');
    await session().waitFor(LIBRARY, 20000);
  };
  const waitFor = async (check, what, ms = 30000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const now = await seen();
      if (now && check(now)) return now;
      assert.ok(Date.now() < deadline, `${what} (now ${JSON.stringify(now)})`);
      await sleep(50);
    }
  };
  // The first screen drawn after opening, and that nothing else showed first.
  const firstScreen = async () => {
    await session().waitUntil('return window.__firstScreen !== null;', 30000);
    return js('return window.__firstScreen;');
  };

  for (const [i, turns] of [
    [0, 6],
    [1, 8],
    [2, 7],
  ]) {
    test(`book ${i + 1}: the place left is the first screen on reopening and after a restart`, async () => {
      const book = books[i];
      // A book left open by a failed test before is closed first.
      if (await js('return !!document.querySelector(arguments[0]);', READER)) await close();
      const name = book.path
        .split('/')
        .pop()
        .replace(/\.epub$/, '');
      await open(book);
      // The box has a number once the book is shown (its total may still be an estimate, "~n");
      // each turn moves the box.
      let at = await waitFor((s) => /^\/ ~?\d+$/.test(s.total ?? ''), 'the book shows its page number', 30000);
      for (let turn = 1; turn <= turns; turn++) {
        await session().click(await session().find(NEXT));
        const before = at;
        at = await waitFor((s) => s.words !== before.words, `page turn ${turn} shows new words`);
        // A moment for the place to be reported, then the box must have followed the text.
        at = await waitFor((s) => s.words === at.words && s.box !== before.box, `page turn ${turn} moves the page box from ${before.box}`, 3000);
        assert.ok(Number(at.box) > Number(before.box), `turn ${turn}: the box moves forward (${before.box} → ${at.box})`);
      }
      assert.deepEqual(await js(WIDER_THAN_PAGE), [], 'every block fits its page');
      await sleep(1500); // the place is saved a second after the last turn
      at = await seen();
      await session().screenshot(join(artifacts, `epub-place-${name}-left.png`));
      await close();

      for (const how of ['reopened', 'restarted']) {
        if (how === 'restarted') {
          await program.restart();
          await session().waitFor(LIBRARY, 20000);
          await waitForCards(session(), books.length);
        }
        await open(book);
        const first = await firstScreen();
        await session().screenshot(join(artifacts, `epub-place-${name}-${how}.png`));
        assert.equal(first.words, at.words, `${how}: the first screen shows the words left`);
        assert.equal(first.box, at.box, `${how}: the first screen's page box`);
        // And it stays there: no late jump moves the book or the box.
        await sleep(2500);
        const later = await seen();
        assert.deepEqual({ words: later.words, box: later.box }, { words: at.words, box: at.box }, `${how}: the place holds`);
        // A count still being made is marked as such and may still move; a finished one stays.
        if (!later.total.includes('~') && !at.total.includes('~')) assert.equal(later.total, at.total, `${how}: the count holds`);
        await close();
      }
    });
  }
});
