// A large library in the real program: the grid draws only the cards near the visible part of
// its pane, yet every book is reached by scrolling (wheel, keys), in order and in its place, and
// a card scrolled into view opens its book.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { clickCard, clickFound, programRunner, signIn, waitForAnimations } from './appFlows.mjs';
import { textBookBody } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';

const COUNT = 240;
const title = (i) => `Shelf Book ${String(i).padStart(3, '0')}`;
const PANE = '[data-testid="library-view"] [role="region"]';

// The cards in the page: title, index and place on screen, with the pane's own place.
const drawnCards = (session) =>
  session.execute(
    `
    const pane = document.querySelector(arguments[0]);
    const p = pane.getBoundingClientRect();
    return {
      pane: { top: p.top, bottom: p.bottom, scrollTop: pane.scrollTop, scrollHeight: pane.scrollHeight, clientHeight: pane.clientHeight },
      cards: [...document.querySelectorAll('[data-testid="book-card"]')].map((c) => {
        const r = c.getBoundingClientRect();
        return { title: c.querySelector('h3').textContent, index: Number(c.dataset.index), top: r.top, bottom: r.bottom, left: r.left };
      }),
    };`,
    PANE,
  );

const nextFrame = (session) => session.evaluate('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;');

describe('large library', () => {
  const dataHome = freshDataHome('large-library');
  const program = programRunner(dataHome);

  before(async () => {
    await controlServices('reset');
    const path = join(dataHome, 'shelf book.txt');
    writeFileSync(path, textBookBody);
    await program.start();
    await signIn(program.session, demo);
    await program.session.evaluate(
      `const [path, count] = args;
       const now = Math.floor(Date.now() / 1000);
       for (let i = 0; i < count; i++) {
         await window.__LECTERN_IPC__.invoke('add_book', { book: {
           id: crypto.randomUUID(), title: 'Shelf Book ' + String(i).padStart(3, '0'), author: i % 3 ? null : 'Scribe ' + i,
           path, cover: null, format: 'txt', size: 120, added_at: now - i, current_page: i % 4, total_pages: i % 5 } });
       }
       return true;`,
      path,
      COUNT,
    );
    await program.restart();
    await program.session.waitFor('[data-testid="book-card"]', 20000);
  });
  after(() => program.stop());

  test('draws only the cards near the view, and scrolling reaches every book in order and in place', async () => {
    const { session } = program;
    // the cards' entrance moves them; places are compared once it is over
    await waitForAnimations(session, 10000);
    const first = await drawnCards(session);
    assert.ok(first.cards.length < COUNT / 3, `${first.cards.length} cards drawn of ${COUNT}`);
    assert.deepEqual(
      first.cards.slice(0, 5).map((c) => c.title),
      [0, 1, 2, 3, 4].map(title),
    );

    const seen = new Map();
    let previousBottom = -Infinity;
    for (let top = 0; ; top += Math.floor(first.pane.clientHeight * 0.9)) {
      await session.execute('document.querySelector(arguments[0]).scrollTop = arguments[1]; return 1;', PANE, top);
      await nextFrame(session);
      const { pane, cards } = await drawnCards(session);
      // Every card drawn is its own book, in list order, and those on screen are where the
      // unwindowed grid would put them: row after row, with no gap or overlap at the window's edge.
      for (const card of cards) {
        assert.equal(card.title, title(card.index));
        if (card.bottom > pane.top && card.top < pane.bottom) seen.set(card.index, card);
      }
      const rows = [...new Set(cards.map((c) => Math.round(c.top)))].sort((a, b) => a - b);
      const steps = rows.slice(1).map((r, i) => r - rows[i]);
      assert.ok(
        steps.every((s) => Math.abs(s - steps[0]) <= 1),
        `rows evenly spaced: ${steps}`,
      );
      assert.ok(pane.scrollTop >= previousBottom || pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1);
      previousBottom = pane.scrollTop;
      if (pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 1) break;
    }
    assert.equal(seen.size, COUNT, `books seen on screen while scrolling: ${seen.size}`);
  });

  test('End and Home on the focused pane go to the last and the first book; a card scrolled to opens its book', async () => {
    const { session } = program;
    const pane = await session.find(PANE);
    await session.execute('document.querySelector(arguments[0]).focus(); return 1;', PANE);
    await session.type(pane, '\uE010'); // End
    await session.waitUntil(
      `const pane = document.querySelector(arguments[0]);
       const last = [...document.querySelectorAll('[data-testid="book-card"]')].find((c) => c.dataset.index === String(arguments[1]));
       if (!last) return false;
       const r = last.getBoundingClientRect(), p = pane.getBoundingClientRect();
       return r.bottom <= p.bottom + 1 && r.top >= p.top - 1;`,
      10000,
      PANE,
      COUNT - 1,
    );
    await session.screenshot(join(artifacts, 'large-library-end.png'));
    await session.type(pane, '\uE011'); // Home
    await session.waitUntil(
      'return document.querySelector(arguments[0]).scrollTop === 0 && document.querySelector(\'[data-testid="book-card"]\')?.dataset.index === "0";',
      10000,
      PANE,
    );

    await session.type(pane, '\uE010');
    await session.waitUntil(
      `return !![...document.querySelectorAll('[data-testid="book-card"] h3')].find((h) => h.textContent === arguments[0]);`,
      10000,
      title(COUNT - 1),
    );
    await clickCard(session, title(COUNT - 1));
    await session.waitFor('[data-testid="reader-view"]', 20000);
    assert.match(await session.execute('return document.body.innerText;'), new RegExp(title(COUNT - 1)));
    await clickFound(session, 'return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Back to Library") || null;');
    await session.waitFor('[data-testid="book-card"]', 20000);
  });

  test('back from a book, the grid is where it was, with the opened card in view', async () => {
    const { session } = program;
    const opened = 150;
    const paneTop = () => session.execute('return document.querySelector(arguments[0]).scrollTop;', PANE);
    // A place in the middle of the grid, with the book's card on screen.
    await session.execute(
      `const pane = document.querySelector(arguments[0]);
       pane.scrollTop = pane.scrollHeight * arguments[1] / arguments[2] - pane.clientHeight / 3; return 1;`,
      PANE,
      opened,
      COUNT,
    );
    await session.waitUntil(
      `return !![...document.querySelectorAll('[data-testid="book-card"] h3')].find((h) => h.textContent === arguments[0]);`,
      10000,
      title(opened),
    );
    await waitForAnimations(session, 10000);
    const before = await paneTop();
    assert.ok(before > 2000, `scrolled to ${before}`);
    await clickCard(session, title(opened));
    await session.waitFor('[data-testid="reader-view"]', 20000);
    await clickFound(session, 'return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Back to Library") || null;');
    await session.waitFor('[data-testid="book-card"]', 20000);
    await nextFrame(session);
    assert.equal(await paneTop(), before);
    await waitForAnimations(session, 10000);
    const { pane, cards } = await drawnCards(session);
    const card = cards.find((c) => c.index === opened);
    assert.ok(card && card.top >= pane.top - 1 && card.bottom <= pane.bottom + 1, `the opened card in view: ${JSON.stringify(card)}`);
    await session.screenshot(join(artifacts, 'large-library-back.png'));
  });

  test('fast bursts of the wheel keep moving the pane, down and up', async () => {
    const { session } = program;
    const paneTop = () => session.execute('return document.querySelector(arguments[0]).scrollTop;', PANE);
    const box = await session.execute(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };',
      PANE,
    );
    await session.execute('document.querySelector(arguments[0]).scrollTop = 0; return 1;', PANE);
    await nextFrame(session);
    const windowId = program.windowId;
    const geometry = await x11('xdotool', 'getwindowgeometry', '--shell', windowId);
    const at = Object.fromEntries(geometry.split('\n').map((line) => line.split('=')));
    await x11('xdotool', 'mousemove', '--sync', String(Number(at.X) + Math.round(box.x)), String(Number(at.Y) + Math.round(box.y)));
    let last = await paneTop();
    for (const [button, direction] of [
      ['5', 1],
      ['5', 1],
      ['5', 1],
      ['4', -1],
      ['5', 1],
      ['4', -1],
      ['4', -1],
    ]) {
      await x11('xdotool', 'click', '--repeat', '25', '--delay', '4', button);
      await sleep(400);
      const now = await paneTop();
      assert.ok((now - last) * direction > 0, `a burst of ${direction > 0 ? 'down' : 'up'} notches moved the pane from ${last} to ${now}`);
      last = now;
    }
  });
});
