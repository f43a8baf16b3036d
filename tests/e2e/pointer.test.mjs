// Real pointer and keyboard input from the X server (xdotool) on the real window under openbox:
// the library's grid scrolls in its own pane by wheel, keys and scroll bar while the header
// stays, in either writing direction; the title bar moves the window only on press-and-move, a
// click alone does nothing, a double press toggles maximize, and a press on an unmarked child in
// the bar does neither.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { addBooks, clickCard, openPreferences, programRunner, signIn, waitForAnimations, waitForCards, waitForFullscreen } from './appFlows.mjs';
import { textBookBody } from './fixtures.mjs';
import { artifacts, controlServices, demo, freshDataHome, sleep, x11 } from './harness.mjs';

const LIBRARY = '[data-testid="library-view"]';
// The grid's own scroll pane, found by the tests and marked for the queries that follow.
const PANE = '[data-e2e-pane]';
const READER = '[data-testid="reader-view"]';
const BOOKS = 40; // enough to scroll, fewer than the grid draws in windows

async function geometry(id) {
  const fields = Object.fromEntries((await x11('xdotool', 'getwindowgeometry', '--shell', id)).split('\n').map((l) => l.split('=')));
  return { x: Number(fields.X), y: Number(fields.Y), width: Number(fields.WIDTH), height: Number(fields.HEIGHT) };
}

async function maximized(id) {
  const state = await x11('xprop', '-id', id, '_NET_WM_STATE');
  return state.includes('_NET_WM_STATE_MAXIMIZED_VERT') && state.includes('_NET_WM_STATE_MAXIMIZED_HORZ');
}

async function waitForGeometry(id, wanted, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  let seen;
  while (Date.now() < deadline) {
    seen = await geometry(id);
    if (Object.entries(wanted).every(([k, v]) => Math.abs(seen[k] - v) <= 2)) return seen;
    await sleep(100);
  }
  throw new Error(`window geometry ${JSON.stringify(seen)}, wanted ${JSON.stringify(wanted)}`);
}

async function waitForMaximized(id, wanted, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if ((await maximized(id)) === wanted) return;
    await sleep(100);
  }
  throw new Error(`the window should ${wanted ? '' : 'not '}be maximized`);
}

const pointer = {
  move: (x, y) => x11('xdotool', 'mousemove', '--sync', String(Math.round(x)), String(Math.round(y))),
  down: () => x11('xdotool', 'mousedown', '1'),
  up: () => x11('xdotool', 'mouseup', '1'),
  click: () => x11('xdotool', 'click', '1'),
  doubleClick: (delayMs) => x11('xdotool', 'click', '--repeat', '2', '--delay', String(delayMs), '1'),
  wheelDown: (notches) => x11('xdotool', 'click', '--repeat', String(notches), '--delay', '30', '5'),
  // A person's drag: the pointer travels in a few steps while the button is held.
  async drag(from, by, { release = true } = {}) {
    await this.move(from.x, from.y);
    await this.down();
    for (const share of [0.1, 0.4, 0.7, 1]) {
      await sleep(80);
      await this.move(from.x + by.x * share, from.y + by.y * share);
    }
    await sleep(150);
    if (release) await this.up();
  },
};

describe('real pointer input', () => {
  const dataHome = freshDataHome('pointer');
  const program = programRunner(dataHome);
  const js = (script, ...args) => program.session.execute(script, ...args);
  const shot = (name) => program.session.screenshot(join(artifacts, `pointer-${name}.png`));
  const rect = (css) =>
    js(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };',
      css,
    );
  // A point of the page (CSS pixels, at scale 1) on the screen.
  const onScreen = async (x, y) => {
    const g = await geometry(program.windowId);
    return { x: g.x + x, y: g.y + y };
  };

  before(async () => {
    await controlServices('reset');
    await program.start();
    await signIn(program.session, demo);
    const paths = [];
    for (let i = 1; i <= BOOKS; i++) {
      const path = join(dataHome, `Volume ${String(i).padStart(2, '0')}.txt`);
      writeFileSync(path, textBookBody);
      paths.push(path);
    }
    await addBooks(program.session, paths);
    // The library is read at start: a restart shows all of them.
    await program.restart();
    await program.session.waitFor(LIBRARY, 20000);
    await waitForCards(program.session, BOOKS);
    await waitForAnimations(program.session, 10000);
  });
  after(() => program.stop());

  test('the library grid scrolls in its own pane by wheel, keys and scroll bar; the header and account menu stay usable', async () => {
    const lastCard = '[data-testid="book-card"]:last-child';
    const hasPane = await js(`let e = document.querySelector('[data-testid="book-grid"]');
      while (e && !['auto', 'scroll'].includes(getComputedStyle(e).overflowY)) e = e.parentElement;
      if (e) e.dataset.e2ePane = '';
      return !!e && !e.contains(document.querySelector('${LIBRARY} header'));`);
    assert.ok(hasPane, 'the grid scrolls in a pane of its own, apart from the header');
    const headerBefore = await rect('h1');
    const pane = await rect(PANE);
    assert.ok((await rect(lastCard)).top > pane.bottom, 'the last card starts below the pane');
    // The document itself never scrolls; the pane does.
    assert.ok(await js('return document.documentElement.scrollHeight <= innerHeight;'));
    assert.ok(
      await js('const p = document.querySelector(arguments[0]); return p.scrollHeight > p.clientHeight && p.offsetWidth > p.clientWidth;', PANE),
      'the pane has a scroll bar',
    );

    // The wheel over the grid, until the last card is in view.
    const centre = await onScreen((pane.left + pane.right) / 2, (pane.top + pane.bottom) / 2);
    await pointer.move(centre.x, centre.y);
    const lastInView = async () => {
      const card = await rect(lastCard);
      return card.bottom <= pane.bottom + 1 && card.top >= pane.top - 1;
    };
    const deadline = Date.now() + 60000;
    while (!(await lastInView()) && Date.now() < deadline) {
      await pointer.wheelDown(10);
      await sleep(300);
    }
    assert.ok(await lastInView(), 'the wheel brought the last card into view');
    assert.deepEqual(await rect('h1'), headerBefore, 'the header stayed in place');
    assert.equal(await js('return window.scrollY + document.documentElement.scrollTop;'), 0);
    // The card is really there to be pressed: nothing lies over its middle.
    assert.ok(
      await js(
        `const card = document.querySelector(arguments[0]); const r = card.getBoundingClientRect();
      return card.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));`,
        lastCard,
      ),
    );
    await shot('library-scrolled');

    // The account menu opens over the scrolled grid, and its buttons are on top.
    await program.session.click(await program.session.find(`${LIBRARY} header button[aria-expanded]`));
    await program.session.waitFor('[data-testid="account-menu"]');
    assert.ok(
      await js(`const menu = document.querySelector('[data-testid="account-menu"]');
      const button = [...menu.querySelectorAll('button')].pop(); const r = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));`),
    );
    await program.session.click(await program.session.find(`${LIBRARY} header button[aria-expanded]`));

    // Keys scroll the focused pane.
    const scrollTop = () => js('return document.querySelector(arguments[0]).scrollTop;', PANE);
    const atBottom = () => js('const p = document.querySelector(arguments[0]); return p.scrollTop + p.clientHeight >= p.scrollHeight - 2;', PANE);
    await x11('xdotool', 'windowactivate', '--sync', program.windowId).catch(() => x11('xdotool', 'windowfocus', '--sync', program.windowId));
    await js('document.querySelector(arguments[0]).focus(); return 1;', PANE);
    await x11('xdotool', 'key', 'Home');
    await program.session.waitUntil('return document.querySelector(arguments[0]).scrollTop === 0;', 5000, PANE);
    await x11('xdotool', 'key', 'Page_Down');
    await program.session.waitUntil('return document.querySelector(arguments[0]).scrollTop > 0;', 5000, PANE);
    await x11('xdotool', 'key', 'End');
    await program.session.waitUntil(`const p = document.querySelector(arguments[0]); return p.scrollTop + p.clientHeight >= p.scrollHeight - 2;`, 5000, PANE);
    await x11('xdotool', 'key', 'Home');
    await program.session.waitUntil('return document.querySelector(arguments[0]).scrollTop === 0;', 5000, PANE);

    // The scroll bar's thumb, dragged from the top to the bottom of the pane.
    const top = await onScreen(pane.right - 3, pane.top + 8);
    await pointer.drag(top, { x: 0, y: pane.height - 12 });
    await program.session.waitUntil(`const p = document.querySelector(arguments[0]); return p.scrollTop + p.clientHeight >= p.scrollHeight - 2;`, 5000, PANE);
    assert.ok((await scrollTop()) > 0 && (await atBottom()));

    // Laid out right to left the pane still scrolls only up and down: no horizontal scroll bar.
    await openPreferences(program.session);
    await program.session.click(await program.session.find('select option[value="عربي"]'));
    await program.session.waitUntil('return document.querySelector(arguments[0]).dir === "rtl";', 5000, LIBRARY);
    const bars = await js(
      'const p = document.querySelector(arguments[0]); return { horizontal: p.offsetHeight - p.clientHeight, vertical: p.offsetWidth - p.clientWidth };',
      PANE,
    );
    assert.equal(bars.horizontal, 0);
    assert.ok(bars.vertical > 0);
    await program.session.click(await program.session.find('select option[value="English"]'));
    await program.session.waitUntil('return document.querySelector(arguments[0]).dir === "ltr";', 5000, LIBRARY);
    await program.session.click(await program.session.find('button[title="Preferences"]'));
  });

  describe('title bar', () => {
    const id = () => program.windowId;
    const normal = { x: 100, y: 100, width: 1000, height: 700 };
    // A point of the bar (window coordinates) on the screen, from where the window is now.
    const barPoint = async (x) => {
      const g = await geometry(id());
      return { x: g.x + x, y: g.y + 20 };
    };

    before(async () => {
      await program.session.invoke('plugin:window|set_fullscreen', { label: 'main', value: false });
      await waitForFullscreen(program.session, id(), false);
      await x11('xdotool', 'windowsize', id(), String(normal.width), String(normal.height));
      await x11('xdotool', 'windowmove', id(), String(normal.x), String(normal.y));
      await waitForGeometry(id(), normal);
      await program.session.waitFor('[data-testid="title-bar"]');
    });

    // Puts the window back where the tests expect it, whatever the one before did.
    const place = async () => {
      if (await maximized(id())) await x11('wmctrl', '-i', '-r', id(), '-b', 'remove,maximized_vert,maximized_horz');
      await waitForMaximized(id(), false);
      await x11('xdotool', 'windowmove', id(), String(normal.x), String(normal.y));
      await waitForGeometry(id(), normal);
      await sleep(500); // past the double-press time, so the next press starts afresh
    };

    test('press and move on the bar or its empty centre slot moves the window; the move ends with the release', async () => {
      for (const [where, x] of [
        ['the bar itself', 8],
        ['the empty centre slot', 300],
      ]) {
        await place();
        await pointer.drag(await barPoint(x), { x: 160, y: 90 });
        await waitForGeometry(id(), { x: normal.x + 160, y: normal.y + 90, width: normal.width }).catch((error) => {
          throw new Error(`a drag from ${where}: ${error.message}`);
        });
        // Released: the window no longer follows the pointer.
        const { x: px, y: py } = await barPoint(x);
        await pointer.move(px + 120, py + 140);
        await sleep(500);
        await waitForGeometry(id(), { x: normal.x + 160, y: normal.y + 90 });
      }
    });

    test('a click alone does nothing: the window stays put as the pointer moves, and the next click reaches the page', async () => {
      await place();
      const from = await barPoint(300);
      await pointer.move(from.x, from.y);
      await pointer.click();
      for (const step of [40, 100, 160]) {
        await sleep(80);
        await pointer.move(from.x + step, from.y + step);
      }
      await sleep(600);
      await waitForGeometry(id(), normal);
      assert.equal(await maximized(id()), false);

      await js('window.__pageClicks = 0; document.addEventListener("click", () => window.__pageClicks++); return 1;');
      const heading = await rect('h1');
      const target = await onScreen((heading.left + heading.right) / 2, (heading.top + heading.bottom) / 2);
      await pointer.move(target.x, target.y);
      await pointer.click();
      await program.session.waitUntil('return window.__pageClicks === 1;', 3000);
      await waitForGeometry(id(), normal);
    });

    for (const delay of [40, 100, 250]) {
      test(`a double press ${delay} ms apart maximizes, and a second one restores`, async () => {
        await place();
        // Past the double-press time, so the test before's presses do not count into these.
        await sleep(700);
        await js(
          'window.__presses = []; if (!window.__pressProbe) { window.__pressProbe = true; document.addEventListener("mousedown", (e) => window.__presses.push([e.detail, Math.round(e.timeStamp)]), true); } return 1;',
        );
        const presses = async () => JSON.stringify(await js('return window.__presses;'));
        let at = await barPoint(300);
        await pointer.move(at.x, at.y);
        await pointer.doubleClick(delay);
        await waitForMaximized(id(), true).catch(async (e) => {
          throw new Error(`${e.message}; presses ${await presses()}`);
        });
        await waitForGeometry(id(), { x: 0, y: 0, width: 1440, height: 900 });
        await sleep(600);
        at = await barPoint(300);
        await pointer.move(at.x, at.y);
        await pointer.doubleClick(delay);
        await waitForMaximized(id(), false).catch(async (e) => {
          throw new Error(`${e.message}; presses ${await presses()}`);
        });
        await waitForGeometry(id(), normal);
      });
    }

    // The engine counts presses on while each follows the one before closely enough, so a double
    // press soon after the one that maximized arrives as a third and fourth press.
    test('a second double press right after the first restores the window', async () => {
      await place();
      await sleep(700);
      await js(
        'window.__presses = []; if (!window.__pressProbe) { window.__pressProbe = true; document.addEventListener("mousedown", (e) => window.__presses.push([e.detail, Math.round(e.timeStamp)]), true); } return 1;',
      );
      const at = await barPoint(300);
      await pointer.move(at.x, at.y);
      await pointer.doubleClick(40);
      await waitForMaximized(id(), true);
      const again = await barPoint(300);
      await pointer.move(again.x, again.y);
      await pointer.doubleClick(40);
      await waitForMaximized(id(), false).catch(async (e) => {
        throw new Error(`${e.message}; presses ${JSON.stringify(await js('return window.__presses;'))}`);
      });
      await waitForGeometry(id(), normal);
    });

    test('on the reading screen a press on the book title in the bar neither moves nor maximizes the window', async () => {
      await place();
      await clickCard(program.session, `Volume ${BOOKS}.txt`);
      await program.session.waitFor(READER);
      await program.session.waitFor('[data-testid="title-bar"] span');
      await waitForAnimations(program.session).catch(() => undefined);
      const title = await rect('[data-testid="title-bar"] span');
      assert.equal(await js('return document.querySelector(\'[data-testid="title-bar"] span\').textContent;'), `Volume ${BOOKS}.txt`);
      const centre = await onScreen((title.left + title.right) / 2, (title.top + title.bottom) / 2);

      await pointer.drag(centre, { x: 160, y: 90 });
      await sleep(500);
      await waitForGeometry(id(), normal);
      await sleep(300);
      await pointer.move(centre.x, centre.y);
      await pointer.doubleClick(100);
      await sleep(1000);
      assert.equal(await maximized(id()), false);
      await waitForGeometry(id(), normal);

      // Beside the title, the slot itself still moves the window.
      await sleep(500);
      await pointer.drag({ x: centre.x - title.width / 2 - 60, y: centre.y }, { x: 80, y: 40 });
      await waitForGeometry(id(), { x: normal.x + 80, y: normal.y + 40 });
      await shot('reader-moved');
    });
  });
});
